#!/usr/bin/env bash
# The Wine prefix of the Windows-face tests when the environment gives none:
#   prefix.sh setup <dir>     makes it unless it is there (its first start takes a while)
#   prefix.sh cleanup <dir>   ends the Wine processes of it
# With WINEPREFIX set, the tests use that prefix and this does nothing.
set -uo pipefail
what=$1 dir=$2
if [ -n "${WINEPREFIX:-}" ]; then
  echo "using WINEPREFIX=$WINEPREFIX from the environment"
  exit 0
fi
export WINEPREFIX=$dir WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case $what in
  setup)
    if [ -f "$dir/system.reg" ]; then
      echo "reusing the prefix $dir"
      exit 0
    fi
    rm -rf "$dir"
    mkdir -p "$(dirname "$dir")"
    xvfb-run -a wineboot -i >/dev/null 2>&1
    wineserver -w 2>/dev/null
    [ -f "$dir/system.reg" ] || { echo "wineboot did not make a prefix at $dir"; exit 1; }
    ;;
  cleanup)
    wineserver -k 2>/dev/null
    ;;
esac
exit 0
