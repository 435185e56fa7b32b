#!/usr/bin/env bash
# Runs a Windows test program in a Wine prefix of its own, made for this run
# and removed afterwards: installations write to the machine-wide parts of
# the registry and to Program Files, which other tests must not see.
#   own-prefix.sh <wine> <program.exe> [args...]
set -uo pipefail
wine=$1; shift
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/mirovia-installer-e2e.XXXXXX)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() { wineserver -k 2>/dev/null; rm -rf "$WINEPREFIX"; }
trap cleanup EXIT
"$wine" wineboot -i >/dev/null 2>&1
wineserver -w 2>/dev/null
"$wine" "$@"
