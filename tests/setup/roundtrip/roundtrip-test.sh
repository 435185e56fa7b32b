#!/usr/bin/env bash
# Install, then uninstall, in a Wine prefix of its own on a display of its
# own: a driver program clicks through the real setup program and the real
# uninstaller while this script snapshots the prefix before the installation
# and after the removal, and takes a screenshot of each uninstaller page.
#   roundtrip-test.sh <wine> <roundtrip_driver.exe> <installer.exe> <uninstall.exe> <output folder>
# Exit code 77 (skipped) when the installer has not been built.
set -uo pipefail
if [ -z "${MIROVIA_ROUNDTRIP_DISPLAY:-}" ]; then
  export MIROVIA_ROUNDTRIP_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash "$0" "$@"
fi
wine=$1 driver=$2 installer=$3 uninstaller=$4 out=$5
if [ ! -f "$installer" ]; then
  echo "SKIPPED: no installer at $installer (build the installer tree first)"
  exit 77
fi

export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/mirovia-roundtrip.XXXXXX)
# No menu builder: shortcuts stay inside the prefix instead of reaching this
# machine's desktop menus (and Wine's records of them stay out of the registry).
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
driver_pid=
cleanup() {
  [ -n "$driver_pid" ] && kill "$driver_pid" 2>/dev/null
  wineserver -k 2>/dev/null
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

rm -rf "$out"
mkdir -p "$out/exchange"
"$wine" wineboot -i >/dev/null 2>&1
wineserver -w 2>/dev/null

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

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

# px <png> <x> <y>: the colour of one pixel as RRGGBB.
px() { convert "$1" -format "%[hex:p{$2,$3}]" info: 2>/dev/null | cut -c1-6; }
near() { # each channel within 24
  local a=$1 b=$2 i
  [ ${#a} -eq 6 ] || return 1
  for i in 0 2 4; do
    local d=$(( 16#${a:$i:2} - 16#${b:$i:2} ))
    [ ${d#-} -le 24 ] || return 1
  done
}
expect_px() { # <page> <x> <y> <RRGGBB> <what>
  local c
  c=$(px "$out/$1.png" "$2" "$3")
  near "$c" "$4" || fail "$1: $5 (pixel $2,$3 is $c, expected $4)"
}
reject_px() { # <page> <x> <y> <RRGGBB> <what>
  local c
  c=$(px "$out/$1.png" "$2" "$3")
  near "$c" "$4" && fail "$1: $5 (pixel $2,$3 is $c)"
}
expect_ink() { # <page> <w>x<h>+<x>+<y> <what>: some dark pixels (text)
  local mean
  mean=$(convert "$out/$1.png" -crop "$2" +repage -colorspace gray -threshold 60% -format '%[fx:mean]' info:)
  awk -v m="$mean" 'BEGIN { exit !(m < 0.995) }' || fail "$1: $3 has no text (mean $mean)"
}
shoot() { # <page> -> $out/<page>.png cropped to the window
  local page=$1 x y w h
  read -r x y w h < "$out/exchange/$page.ready"
  import -window root -display "$DISPLAY" "$out/$page-screen.png"
  convert "$out/$page-screen.png" -crop "${w}x${h}+${x}+${y}" +repage "$out/$page.png"
  rm -f "$out/$page-screen.png"
  echo "$w $h" > "$out/$page.size"
}
# The display shows a change a little after the window has it.
shoot_until() { # <page> <x> <y> <RRGGBB>
  local i
  shoot "$1"
  for i in $(seq 1 50); do
    near "$(px "$out/$1.png" "$2" "$3")" "$4" && return 0
    sleep 0.1
    shoot "$1"
  done
}
wait_ready() { # <step>
  local i
  for i in $(seq 1 6000); do
    [ -f "$out/exchange/$1.ready" ] && return 0
    kill -0 "$driver_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

"$wine" "$driver" "$(winepath -w "$installer" 2>/dev/null)" "$(winepath -w "$uninstaller" 2>/dev/null)" \
  "$(winepath -w "$out/exchange" 2>/dev/null)" > "$out/driver.log" 2>&1 &
driver_pid=$!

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
    [ "$(cat "$out/start.size")" = "1060 680" ] || fail "start: window is $(cat "$out/start.size")"
    expect_px start 555 510 007AFF "cancel button"
    expect_px start 350 510 FFFFFF "uninstall button"
    expect_ink start 180x40+338+490 "uninstall button caption"
    expect_ink start 434x44+328+344 "caption with the product name"
    reject_px start 900 472 E5EAF0 "progress track shown"
    ;;
  progress)
    # The bar grows from one pixel at the first tick of the timer.
    shoot_until progress 150 472 007AFF
    # The track shows, or the bar already covers it (a loaded machine may
    # take the picture after the removal has ended).
    c=$(px "$out/progress.png" 900 472)
    near "$c" E5EAF0 || near "$c" 007AFF || fail "progress: no progress track (pixel 900,472 is $c)"
    expect_px progress 147 472 007AFF "progress bar"
    reject_px progress 555 510 007AFF "cancel button still shown"
    expect_ink progress 300x28+380+503 "percentage"
    expect_ink progress 270x44+395+344 "product name"
    ;;
  finish)
    shoot_until finish 530 240 22C55E
    [ "$(cat "$out/finish.size")" = "1060 792" ] || fail "finish: window is $(cat "$out/finish.size")"
    expect_px finish 530 240 22C55E "finish picture"
    expect_px finish 455 510 007AFF "done button (moved)"
    reject_px finish 900 472 E5EAF0 "progress track still shown"
    expect_ink finish 414x44+323+344 "thanks text"
    ;;
  esac
  touch "$out/exchange/$step.done"
done

wait "$driver_pid"
rc=$?
driver_pid=
cat "$out/driver.log"
[ "$rc" -eq 0 ] || fail "driver exit code $rc"

# The prefix after the removal against the one before the installation. The
# only expected differences: the uninstaller's temporary copy and its
# deletion scheduled for the next restart, and the setup program's own log
# (written by the installer, not part of the installation).
if [ -f "$out/snapshot-after/files.txt" ]; then
  allowed='^[<>] (f \./users/[^/]+/(AppData/Local/)?Temp/kqx[0-9A-Fa-f]+\.tmp\.exe [0-9]+|f \./users/[^/]+/AppData/Roaming/installer\.log [0-9]+|\[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Session Manager\]	"PendingFileRenameOperations"=.*)$'
  : > "$out/diff-unexpected.txt"
  for part in files HKLM HKCU; do
    diff "$out/snapshot-before/$part.txt" "$out/snapshot-after/$part.txt" > "$out/diff-$part.txt"
    grep -E '^[<>] ' "$out/diff-$part.txt" | grep -Ev "$allowed" >> "$out/diff-unexpected.txt"
  done
  grep -Eq '^> f \./users/[^/]+/(AppData/Local/)?Temp/kqx' "$out/diff-files.txt" \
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
