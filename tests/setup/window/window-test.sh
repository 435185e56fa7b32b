#!/usr/bin/env bash
# The installer window end to end on a display of its own: a driver program
# clicks through the pages of the real installer under Wine while this script
# takes a screenshot of each page and checks what it shows.
#   window-test.sh <wine> <window_driver.exe> <installer.exe> <output folder>
# The screenshots stay in the output folder (<page>.png, cropped to the
# window).
set -uo pipefail
. "$(dirname "$0")/../gui/gui.sh"
gui_own_display "$0" "$@"
wine=$1 driver=$2 installer=$3 out=$4
gui_own_prefix window

gui_start_driver "$driver" "$(winepath -w "$installer" 2>/dev/null)" "$(winepath -w "$out/exchange" 2>/dev/null)"

for page in welcome quitbox options picked progress finish; do
  if ! wait_ready "$page"; then
    fail "the driver never reached the $page page"
    break
  fi
  case $page in
  welcome)
    shoot_until welcome 440 470 007AFF
    expect_size welcome 1076 696
    expect_px welcome 440 470 007AFF "install button"
    expect_ink welcome 200x30+440+455 "install button caption"
    expect_ink welcome 600x44+238+340 "product name"
    expect_ink welcome 300x23+365+587 "agreement line"
    reject_px welcome 900 472 E5EAF0 "progress track shown"
    ;;
  quitbox)
    shoot_until quitbox 240 120 007AFF
    expect_size quitbox 396 187
    expect_px quitbox 240 120 007AFF "confirm button"
    expect_ink quitbox 352x81+24+25 "question"
    ;;
  options|picked)
    shoot_until "$page" 295 547 F5F5F5
    if [ "$page" = picked ]; then
      # The chosen folder replaces the proposed one in the path box.
      for i in $(seq 1 100); do
        compare -metric AE "$out/options.png[440x32+299+549]" "$out/picked.png[440x32+299+549]" null: \
          >/dev/null 2>&1 || break
        sleep 0.2
        shoot picked
      done
      compare -metric AE "$out/options.png[440x32+299+549]" "$out/picked.png[440x32+299+549]" null: \
        >/dev/null 2>&1 && fail "picked: the path box shows the same text after a folder was chosen"
    fi
    expect_size "$page" 1076 756
    expect_px "$page" 295 547 F5F5F5 "path box"
    expect_ink "$page" 440x32+299+549 "install folder"
    expect_px "$page" 294 663 007AFF "checked autostart box"
    expect_ink "$page" 200x44+320+634 "autostart label"
    # The background grows in its middle band without a seam.
    for y in 650 654 655 656 690 700 710 714 715 716 720 740; do
      expect_px "$page" 100 "$y" FFFFFF "background row $y"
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
  step_done "$page"
done
gui_finish_driver
if [ "$failures" -ne 0 ]; then
  echo "installer window: $failures failure(s); screenshots in $out"
  exit 1
fi
echo "installer window: all pages as expected; screenshots in $out"
