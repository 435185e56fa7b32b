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
#   install_vs_7zz <label> <installer.exe> <payload.7z> <folder> [command...]
#       one silent installation (`/S --install_path=<folder>/ours`, under
#       `command` when one is given, e.g. /usr/bin/time) and one `7zz x` of
#       the same payload into <folder>/ref, both into fresh folders; the
#       installation must be the payload plus its settings file. Sets
#       ours_s and ref_s to their seconds; ends the script on a failure.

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

install_vs_7zz() {
  local label=$1 installer=$2 payload=$3 dir=$4 t0 t1
  shift 4
  rm -rf "$dir/ours" "$dir/ref"; mkdir -p "$dir/ref"; sync
  t0=$(now)
  "$@" wine "$installer" /S --install_path="$(winpath "$dir/ours")" 2>>"$dir/wine.log" \
    || { echo "$label: the silent installation failed" >&2; exit 1; }
  t1=$(now)
  ours_s=$(calc "$t1 - $t0")
  sync
  t0=$(now)
  7zz x -bso0 -bsp0 -y -o"$dir/ref" "$payload" >/dev/null
  t1=$(now)
  ref_s=$(calc "$t1 - $t0")
  [ -f "$dir/ours/InstallSettings.ini" ] || { echo "$label: no settings file written" >&2; exit 1; }
  diff -r -x InstallSettings.ini "$dir/ours" "$dir/ref" >/dev/null || { echo "$label: trees differ" >&2; exit 1; }
}
