#!/usr/bin/env bash
# The model download window of the product with the local AI model, end to
# end on a display of its own: a driver program installs the product through
# the real installer under Wine and clicks through the download window while
# this script takes a screenshot of each state and checks what it shows.
#   download-test.sh <wine> <download_driver.exe> <installer.exe> <output folder>
set -uo pipefail
. "$(dirname "$0")/../gui/gui.sh"
gui_own_display "$0" "$@"
wine=$1 driver=$2 installer=$3 out=$4
gui_own_prefix download

gui_start_driver "$driver" "$(winepath -w "$installer" 2>/dev/null)" "$(winepath -w "$out/exchange" 2>/dev/null)"

for step in installer70 question downloading finish; do
  if ! wait_ready "$step"; then
    fail "the driver never reached the $step step"
    break
  fi
  case $step in
  installer70)
    # The installer hands over at 70 %: the bar stops at 487 of 772 pixels.
    shoot_until installer70 620 472 007AFF
    expect_px installer70 620 472 007AFF "progress bar at 70 %"
    expect_px installer70 700 472 E5EAF0 "progress track beyond 70 %"
    expect_ink installer70 300x28+388+503 "percentage"
    ;;
  question)
    shoot_until question 200 348 007AFF
    expect_size question 408 466
    expect_px question 200 348 007AFF "download button"
    expect_ink question 300x24+116+168 "title"
    expect_ink question 332x40+34+212 "description"
    expect_ink question 60x20+34+272 "size label"
    expect_ink question 60x20+100+272 "size"
    reject_px question 168 80 FFFFFF "logo"
    ;;
  downloading)
    # The download page has a card with a title band at the top.
    shoot_until downloading 204 10 2878F7
    expect_px downloading 204 10 2878F7 "title band of the download page"
    # The progress line of the download program is longer than the
    # placeholder: ink to the right of the placeholder's end.
    for i in $(seq 1 100); do
      shoot downloading
      mean=$(convert "$out/downloading.png" -crop 120x16+200+172 +repage -colorspace gray -threshold 60% \
        -format '%[fx:mean]' info:)
      awk -v m="$mean" 'BEGIN { exit !(m < 0.995) }' && break
      sleep 0.2
    done
    expect_ink downloading 120x16+200+172 "progress line of the download program"
    reject_px downloading 200 348 007AFF "download button still shown"
    expect_ink downloading 100x20+30+224 "first step"
    expect_ink downloading 100x20+30+324 "third step"
    expect_ink downloading 300x24+40+138 "title moved up"
    ;;
  finish)
    shoot_until finish 538 240 22C55E
    expect_px finish 538 240 22C55E "finish picture"
    expect_px finish 440 470 007AFF "open button"
    ;;
  esac
  step_done "$step"
done

gui_finish_driver
if [ "$failures" -ne 0 ]; then
  echo "download window: $failures failure(s); screenshots in $out"
  exit 1
fi
echo "download window: all states as expected; screenshots in $out"
