# Sourced by the benchmarks that time Windows programs under Wine against a
# native peer.
#
#   bench_wine_prefix <tag> [path...]
#       a throw-away Wine prefix of its own (exported as WINEPREFIX), set up
#       once, its server kept running between the timed runs as it is on
#       Windows; at exit the server is ended and the prefix and the given
#       paths are removed. Wine's own chatter and the prefix's first-start
#       extras (.NET, HTML, menu entries) are turned off.
#   winpath <linux path>    the same file as a Windows program names it
#   now                     seconds since the epoch, with nanoseconds
#   calc <expression>       floating-point arithmetic
#   lowest <number>...      the smallest of the numbers (none given: empty)

bench_wine_env() {
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
}

_bench_wine_remove=()
_bench_wine_cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "${_bench_wine_remove[@]}"
}

bench_wine_prefix() { # <tag> [path to remove at exit...]
  local tag=$1; shift
  bench_wine_env
  export WINEPREFIX
  WINEPREFIX=$(mktemp -d "/tmp/mirovia-bench-$tag.XXXXXX")
  _bench_wine_remove=("$WINEPREFIX" "$@")
  trap _bench_wine_cleanup EXIT
  xvfb-run -a wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
  wineserver -p 2>/dev/null || true
}

winpath() { echo "Z:$1" | tr / '\\'; }
now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
lowest() { [ $# -eq 0 ] || printf '%s\n' "$@" | sort -g | head -1; }
