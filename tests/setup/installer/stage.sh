#!/usr/bin/env bash
# Stages the test product: the real product folder (the staged product with
# its uninstaller, or the windows tree's build/windows/product: the Qt and
# FFmpeg libraries, plug-ins, config/, adb.exe, sndcpy.bat, scrcpy-server),
# and stand-ins only where a test needs a program that records how it was
# started: the main program (the finish page starts it, the unattended
# installation must not), the post-install programs and, when the folder has
# no uninstaller, the uninstaller. A key map as a product could ship one is added (the user
# may change it). With --python, also the stand-in download program of the
# product with the local AI model, where the real one lives
# ("resources\env-ai\python.exe" and its script).
#   stage.sh <stage dir> <stand-in .exe> <source root> --product <folder> [--python <.exe>]
set -euo pipefail
out=$1 standin=$2 root=$3
shift 3
product= python=
while [ $# -gt 0 ]; do
  case $1 in
  --product) product=$2 ;;
  --python) python=$2 ;;
  *) echo "stage.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
[ -f "$product/mirovia.exe" ] || { echo "stage.sh: no product folder at '$product'" >&2; exit 1; }
[ -f "$root/config/config.ini" ] || { echo "stage.sh: no source tree at '$root'" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out"
cp -r "$product/." "$out/"
mkdir -p "$out/tools" "$out/keymap"
cp "$standin" "$out/mirovia.exe"
[ -f "$out/uninstall.exe" ] || cp "$standin" "$out/uninstall.exe"
cp "$standin" "$out/Launcher.exe"
cp "$standin" "$out/tools/post.exe"
printf '{ "switchKey": "Key_QuoteLeft" }\n' > "$out/keymap/sample.json"
if [ -n "$python" ]; then
  mkdir -p "$out/resources/env-ai" "$out/resources/service"
  cp "$python" "$out/resources/env-ai/python.exe"
  printf 'compiled download script stand-in\n' > "$out/resources/service/download_console.pyc"
fi
touch "$out/.staged"
