#!/usr/bin/env bash
# The installer window end to end on a display of its own: a driver program
# clicks through the pages of the real installer under Wine while this script
# takes a screenshot of each page and checks what it shows.
#   window-test.sh <wine> <window_driver.exe> <installer.exe> <output folder>
# The screenshots stay in the output folder (<page>.png, cropped to the
# window).
set -uo pipefail
if [ -z "${MIROVIA_WINDOW_TEST_DISPLAY:-}" ]; then
  export MIROVIA_WINDOW_TEST_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash "$0" "$@"
fi
wine=$1 driver=$2 installer=$3 out=$4

export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/mirovia-window.XXXXXX)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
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

# px <png> <x> <y>: the colour of one pixel as RRGGBB.
px() { convert "$1" -format "%[hex:p{$2,$3}]" info: 2>/dev/null | cut -c1-6; }
# near <RRGGBB> <RRGGBB>: each channel within 24.
near() {
  local a=$1 b=$2 i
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
# Text is drawn in an area when some of its pixels are dark.
expect_ink() { # <page> <w>x<h>+<x>+<y> <what>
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

# The display shows a change a little after the window has it: shoot again
# until a pixel that marks the page appears (at most 20 s).
shoot_until() { # <page> <x> <y> <RRGGBB>
  local i
  shoot "$1"
  for i in $(seq 1 20); do
    near "$(px "$out/$1.png" "$2" "$3")" "$4" && return 0
    sleep 1
    shoot "$1"
  done
}

wait_ready() { # <page>
  local i
  for i in $(seq 1 2400); do
    [ -f "$out/exchange/$1.ready" ] && return 0
    kill -0 "$driver_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

"$wine" "$driver" "$(winepath -w "$installer" 2>/dev/null)" "$(winepath -w "$out/exchange" 2>/dev/null)" \
  > "$out/driver.log" 2>&1 &
driver_pid=$!

for page in welcome quitbox options progress finish; do
  if ! wait_ready "$page"; then
    fail "the driver never reached the $page page"
    break
  fi
  case $page in
  welcome)
    shoot_until welcome 440 470 007AFF
    [ "$(cat "$out/welcome.size")" = "1076 696" ] || fail "welcome: window is $(cat "$out/welcome.size")"
    expect_px welcome 440 470 007AFF "install button"
    expect_ink welcome 200x30+440+455 "install button caption"
    expect_ink welcome 600x44+238+340 "product name"
    expect_ink welcome 300x23+365+587 "agreement line"
    reject_px welcome 900 472 E5EAF0 "progress track shown"
    ;;
  quitbox)
    shoot_until quitbox 240 120 007AFF
    [ "$(cat "$out/quitbox.size")" = "396 187" ] || fail "quitbox: box is $(cat "$out/quitbox.size")"
    expect_px quitbox 240 120 007AFF "confirm button"
    expect_ink quitbox 352x81+24+25 "question"
    ;;
  options)
    shoot_until options 295 547 F5F5F5
    [ "$(cat "$out/options.size")" = "1076 756" ] || fail "options: window is $(cat "$out/options.size")"
    expect_px options 295 547 F5F5F5 "path box"
    expect_ink options 440x32+299+549 "install folder"
    expect_px options 294 663 007AFF "checked autostart box"
    expect_ink options 200x44+320+634 "autostart label"
    # The background grows in its middle band without a seam.
    for y in 650 654 655 656 690 700 710 714 715 716 720 740; do
      expect_px options 100 "$y" FFFFFF "background row $y"
    done
    ;;
  progress)
    shoot_until progress 900 472 E5EAF0
    expect_px progress 900 472 E5EAF0 "progress track"
    reject_px progress 440 470 007AFF "install button still shown"
    expect_ink progress 300x28+388+503 "percentage"
    ;;
  finish)
    # The page follows a few timer ticks after the worker.
    shoot_until finish 538 240 22C55E
    expect_px finish 538 240 22C55E "finish picture"
    expect_px finish 440 470 007AFF "open button"
    expect_ink finish 200x30+440+455 "open button caption"
    expect_ink finish 144x44+465+344 "finish text"
    reject_px finish 900 472 E5EAF0 "progress track still shown"
    ;;
  esac
  touch "$out/exchange/$page.done"
done

wait "$driver_pid"
rc=$?
driver_pid=
cat "$out/driver.log"
[ "$rc" -eq 0 ] || fail "driver exit code $rc"
if [ "$failures" -ne 0 ]; then
  echo "installer window: $failures failure(s); screenshots in $out"
  exit 1
fi
echo "installer window: all pages as expected; screenshots in $out"
