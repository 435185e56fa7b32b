#!/usr/bin/env bash
# Stages the test product: stand-ins for the main program, the uninstaller
# (unless a real one is given) and the post-install programs, with the
# shipped configuration files and a few data files.
#   stage.sh <stage dir> <stand-in .exe> <source root> [<uninstall.exe>]
set -euo pipefail
out=$1 standin=$2 root=$3 uninstall=${4:-$2}
rm -rf "$out"
mkdir -p "$out/config" "$out/tools" "$out/platforms"
cp "$standin" "$out/mirovia.exe"
cp "$uninstall" "$out/uninstall.exe"
cp "$standin" "$out/Launcher.exe"
cp "$standin" "$out/tools/post.exe"
cp "$standin" "$out/platforms/qwindows.dll"
cp "$root/config/config.ini" "$root/config/userdata.ini" "$out/config/"
seq 1 20000 > "$out/scrcpy-server"
printf '@echo off\r\nrem audio forwarding\r\n' > "$out/sndcpy.bat"
touch "$out/.staged"
