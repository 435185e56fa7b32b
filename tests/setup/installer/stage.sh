#!/usr/bin/env bash
# Stages the test product: stand-ins for the main program, the uninstaller
# (unless a real one is given) and the post-install programs, with the
# shipped configuration files and a few data files. With --python, also the
# stand-in download program of the product with the local AI model, where
# the real one lives ("resources\env-ai\python.exe" and its script).
#   stage.sh <stage dir> <stand-in .exe> <source root> [--python <.exe>] [<uninstall.exe>]
set -euo pipefail
out=$1 standin=$2 root=$3
shift 3
python=
if [ "${1:-}" = --python ]; then
  python=$2
  shift 2
fi
uninstall=${1:-$standin}
rm -rf "$out"
mkdir -p "$out/config" "$out/tools" "$out/platforms" "$out/keymap"
cp "$standin" "$out/mirovia.exe"
cp "$uninstall" "$out/uninstall.exe"
cp "$standin" "$out/Launcher.exe"
cp "$standin" "$out/tools/post.exe"
cp "$standin" "$out/platforms/qwindows.dll"
cp "$root/config/config.ini" "$root/config/userdata.ini" "$out/config/"
# A key map as a product could ship one; the user may change it.
printf '{ "switchKey": "Key_QuoteLeft" }\n' > "$out/keymap/sample.json"
seq 1 20000 > "$out/scrcpy-server"
printf '@echo off\r\nrem audio forwarding\r\n' > "$out/sndcpy.bat"
if [ -n "$python" ]; then
  mkdir -p "$out/resources/env-ai" "$out/resources/service"
  cp "$python" "$out/resources/env-ai/python.exe"
  printf 'compiled download script stand-in\n' > "$out/resources/service/download_console.pyc"
fi
touch "$out/.staged"
