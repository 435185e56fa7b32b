#!/usr/bin/env bash
# Runs one case of the Windows-face tests: a state directory of its own, the
# relay of the host tree's Linux adb serving it, and the Windows test program
# under Wine with the relay's port in its environment.
#   run-case.sh <linux adb> <wine64> <tests.exe> <windows tool dir> <tree prefix> <case>
# Uses WINEPREFIX when the environment gives one, else <tree prefix> (made by
# prefix.sh). Passes when the case ran and passed.
set -uo pipefail
adb=$1 wine=$2 tests=$3 tools=$4 treeprefix=$5 case=$6

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=${WINEPREFIX:-$treeprefix}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "no Wine prefix at $WINEPREFIX (run the devicesim_windows_prefix test first)"
  exit 1
fi
if [ ! -x "$adb" ]; then
  echo "the host tree's Linux adb stand-in is missing: $adb (build the host tree's devicesim target)"
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dsimwin.XXXXXX")
export DEVICESIM_HOME=$work/home
mkdir -p "$DEVICESIM_HOME" "$work/scratch"
relay_pid=
cleanup() {
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null && wait "$relay_pid" 2>/dev/null
  "$adb" kill-server >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

"$adb" devicesim relay --port-file "$work/relay.port" 2>"$work/relay.log" &
relay_pid=$!
for _ in $(seq 100); do
  [ -s "$work/relay.port" ] && break
  sleep 0.1
done
if [ ! -s "$work/relay.port" ]; then
  echo "the relay did not start:"; cat "$work/relay.log"
  exit 1
fi
export DEVICESIM_RELAY_PORT
DEVICESIM_RELAY_PORT=$(cat "$work/relay.port")
export DSIM_WIN_TOOLS=$tools DSIM_WIN_WORK=$work/scratch

"$wine" "$tests" --test-case="$case" --no-colors > "$work/tests.out" 2>&1
rc=$?
cat "$work/tests.out"
echo "--- relay log"
cat "$work/relay.log"
if [ "$rc" -ne 0 ]; then
  echo "FAILED: the test program exited with $rc"
  exit 1
fi
if ! grep -Eq 'test cases: +1 \| +1 passed \| +0 failed' "$work/tests.out"; then
  echo "FAILED: case '$case' did not run and pass exactly once"
  exit 1
fi
exit 0
