# Shell side of the window tests, sourced by their scripts: a display and a
# Wine prefix of the test's own, the hand-over with the driver program
# (guidriver.h), screenshots cropped to a window and checks of their pixels.
#
#   gui_own_display "$0" "$@"   first line of a script: runs it again under
#                               its own Xvfb unless it already has one
#   gui_own_prefix <tag>        a fresh Wine prefix, removed at exit
#   gui_start_driver <log> <driver.exe> <args...>   (Windows paths) in the
#                               background; its pid is $driver_pid
#   wait_ready <step>           until the driver hands over <step>
#   shoot / shoot_until         screenshots of the handed-over window
#   expect_px / reject_px / expect_ink   checks that count into $failures
#   gui_finish_driver           waits for the driver, prints its log and
#                               counts its exit code
# $out is the test's output folder; $out/exchange is shared with the driver.

gui_own_display() { # <script> <args...>
  if [ -z "${MIROVIA_GUI_TEST_DISPLAY:-}" ]; then
    export MIROVIA_GUI_TEST_DISPLAY=1
    exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash "$@"
  fi
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

driver_pid=
gui_cleanup() {
  [ -n "$driver_pid" ] && kill "$driver_pid" 2>/dev/null
  wineserver -k 2>/dev/null
  rm -rf "$WINEPREFIX"
}

gui_own_prefix() { # <tag>
  export WINEPREFIX
  WINEPREFIX=$(mktemp -d "/tmp/mirovia-$1.XXXXXX")
  # No menu builder: shortcuts stay inside the prefix instead of reaching this
  # machine's desktop menus (and Wine's records of them stay out of the registry).
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  trap gui_cleanup EXIT
  rm -rf "$out"
  mkdir -p "$out/exchange"
  "$wine" wineboot -i >/dev/null 2>&1
  wineserver -w 2>/dev/null
}

gui_start_driver() { # <driver.exe> <args...>
  "$wine" "$@" > "$out/driver.log" 2>&1 &
  driver_pid=$!
}

gui_finish_driver() {
  wait "$driver_pid"
  local rc=$?
  driver_pid=
  cat "$out/driver.log"
  [ "$rc" -eq 0 ] || fail "driver exit code $rc"
}

# px <png> <x> <y>: the colour of one pixel as RRGGBB.
px() { convert "$1" -format "%[hex:p{$2,$3}]" info: 2>/dev/null | cut -c1-6; }
# near <RRGGBB> <RRGGBB>: each channel within 24.
near() {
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
# Text is drawn in an area when some of its pixels are dark.
expect_ink() { # <page> <w>x<h>+<x>+<y> <what>
  local mean
  mean=$(convert "$out/$1.png" -crop "$2" +repage -colorspace gray -threshold 60% -format '%[fx:mean]' info:)
  awk -v m="$mean" 'BEGIN { exit !(m < 0.995) }' || fail "$1: $3 has no text (mean $mean)"
}

shoot() { # <page> -> $out/<page>.png cropped to the window of the hand-over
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
  for i in $(seq 1 100); do
    near "$(px "$out/$1.png" "$2" "$3")" "$4" && return 0
    sleep 0.2
    shoot "$1"
  done
}

expect_size() { # <page> <w> <h>
  [ "$(cat "$out/$1.size")" = "$2 $3" ] || fail "$1: window is $(cat "$out/$1.size"), expected $2 $3"
}

wait_ready() { # <step>: false when the driver ended first or after 5 minutes
  local i
  for i in $(seq 1 6000); do
    [ -f "$out/exchange/$1.ready" ] && return 0
    kill -0 "$driver_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

step_done() { # <step>
  touch "$out/exchange/$1.done"
}
