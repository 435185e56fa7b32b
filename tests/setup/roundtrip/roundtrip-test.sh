#!/usr/bin/env bash
# Install, then uninstall, in a Wine prefix of its own on a display of its
# own: a driver program clicks through the real setup program and the real
# uninstaller while this script snapshots the prefix before the installation
# and after the removal, and takes a screenshot of each uninstaller page.
#   roundtrip-test.sh <wine> <roundtrip_driver.exe> <installer.exe> <uninstall.exe> <output folder>
# Exit code 77 (skipped) when the installer has not been built.
set -uo pipefail
. "$(dirname "$0")/../gui/gui.sh"
gui_own_display "$0" "$@"
wine=$1 driver=$2 installer=$3 uninstaller=$4 out=$5
if [ ! -f "$installer" ]; then
  echo "SKIPPED: no installer at $installer (build the installer tree first)"
  exit 77
fi
gui_own_prefix roundtrip

# The prefix as files (type, path, size) and as registry (machine and user),
# both taken while the driver's Wine session runs.
wine_display_keys='^\[HKEY_LOCAL_MACHINE\\(Hardware\\DEVICEMAP\\VIDEO|System\\CurrentControlSet\\(Control\\(Video|DeviceClasses|Class|ServiceCurrent)|Hardware Profiles|Enum)\\?)|^\[HKEY_CURRENT_USER\\Software\\Wine\\Temporary System Parameters'
snapshot() { # <name>
  local dir=$out/snapshot-$1
  mkdir -p "$dir"
  (cd "$WINEPREFIX/drive_c" && find . -printf '%y %p %s\n' | LC_ALL=C sort) > "$dir/files.txt"
  local hive
  for hive in HKLM HKCU; do
    "$wine" reg export "$hive" "$(winepath -w "$dir/$hive.reg" 2>/dev/null)" /y >/dev/null 2>&1 \
      || fail "registry export of $hive failed"
    # One line per value, each after the name of its key; continuation lines
    # are joined. Wine registers the display adapter and monitor again when
    # a session's display starts, and counts its service sessions: those
    # keys are left out.
    iconv -f UTF-16LE -t UTF-8 "$dir/$hive.reg" 2>/dev/null | tr -d '\r' \
      | sed -e ':a' -e '/\\$/N; s/\\\n  //; ta' \
      | awk '/^\[/ { key = $0 } NF { print key "\t" $0 }' \
      | grep -Ev "$wine_display_keys" > "$dir/$hive.txt"
  done
}

gui_start_driver "$driver" "$(winepath -w "$installer" 2>/dev/null)" "$(winepath -w "$uninstaller" 2>/dev/null)" \
  "$(winepath -w "$out/exchange" 2>/dev/null)"

for step in before start progress finish after; do
  if ! wait_ready "$step"; then
    fail "the driver never reached the $step step"
    break
  fi
  case $step in
  before)
    snapshot before
    ;;
  after)
    snapshot after
    ;;
  start)
    shoot_until start 555 510 007AFF
    expect_size start 1060 680
    expect_px start 555 510 007AFF "cancel button"
    expect_px start 350 510 FFFFFF "uninstall button"
    expect_ink start 180x40+338+490 "uninstall button caption"
    expect_ink start 434x44+328+344 "caption with the product name"
    reject_px start 900 472 E5EAF0 "progress track shown"
    ;;
  progress)
    # The driver holds the page as its click handler drew it, at 0 % (the
    # bar's growth per tick is checked by the uninstaller's unit tests): the
    # track runs from end to end, under "正在卸载0%".
    shoot_until progress 900 472 E5EAF0
    expect_px progress 147 472 E5EAF0 "progress track, left end"
    expect_px progress 900 472 E5EAF0 "progress track, right end"
    reject_px progress 555 510 007AFF "cancel button still shown"
    expect_ink progress 300x28+380+503 "percentage"
    expect_ink progress 270x44+395+344 "product name"
    ;;
  finish)
    shoot_until finish 530 240 22C55E
    expect_size finish 1060 792
    expect_px finish 530 240 22C55E "finish picture"
    expect_px finish 455 510 007AFF "done button (moved)"
    reject_px finish 900 472 E5EAF0 "progress track still shown"
    expect_ink finish 414x44+323+344 "thanks text"
    ;;
  esac
  step_done "$step"
done

gui_finish_driver

# The prefix after the removal against the one before the installation. The
# only expected differences: the uninstaller's temporary copy in a folder of
# its own and their deletion scheduled for the next restart, and the setup
# program's own log (written by the installer, not part of the installation).
if [ -f "$out/snapshot-after/files.txt" ]; then
  copy='\./windows/temp/kqx[0-9a-f]+'
  allowed='^[<>] (d '"$copy"' [0-9]+|f '"$copy"'/kqx[0-9a-f]+\.tmp\.exe [0-9]+|f \./users/[^/]+/AppData/Roaming/installer\.log [0-9]+|\[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Session Manager\]	"PendingFileRenameOperations"=.*)$'
  : > "$out/diff-unexpected.txt"
  for part in files HKLM HKCU; do
    diff "$out/snapshot-before/$part.txt" "$out/snapshot-after/$part.txt" > "$out/diff-$part.txt"
    grep -E '^[<>] ' "$out/diff-$part.txt" | grep -Ev "$allowed" >> "$out/diff-unexpected.txt"
  done
  grep -Eq "^> f $copy/kqx" "$out/diff-files.txt" \
    || fail "no temporary copy of the uninstaller was left for the restart"
  grep -q '"PendingFileRenameOperations"=' "$out/diff-HKLM.txt" \
    || fail "no deletion scheduled for the restart"
  if [ -s "$out/diff-unexpected.txt" ]; then
    fail "the prefix differs from its state before the installation:"
    cut -c1-300 "$out/diff-unexpected.txt"
  fi
else
  fail "no snapshot after the removal"
fi
if [ "$failures" -ne 0 ]; then
  echo "round trip: $failures failure(s); screenshots and snapshots in $out"
  exit 1
fi
echo "round trip: prefix restored; screenshots in $out"
