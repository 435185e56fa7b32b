#!/usr/bin/env bash
# Draws the skin images of the setup program or the uninstaller with
# ImageMagick: make-skin.sh <installer|uninstall> <output dir>
# Every picture is built from shapes here; nothing is taken from elsewhere.
set -euo pipefail
set_name=$1
out=$2
mkdir -p "$out"
cd "$out"

BLUE='#007AFF'

# card <w> <h> <name>: white card with rounded corners, a blue title band,
# a soft blue wash below it and a faint outline, on a transparent ground.
card() {
  local w=$1 h=$2 name=$3
  convert -size "${w}x${h}" xc:none \
    \( -size "${w}x${h}" xc:none -fill white -draw "roundrectangle 0,0 $((w-1)),$((h-1)) 14,14" \) -composite \
    \( -size "${w}x300" gradient:'#D8E8FF-#FFFFFF' \) -geometry +0+44 -compose SrcAtop -composite \
    \( -size "44x${w}" gradient:'#1565F0-#3B8CFF' -rotate -90 \) -geometry +0+0 -compose SrcAtop -composite \
    -compose Over -fill none -stroke '#D0D7E2' -strokewidth 1 \
    -draw "roundrectangle 0,0 $((w-1)),$((h-1)) 14,14" "PNG32:$name"
}

# plain_card <w> <h> <name>: white card without the wash.
plain_card() {
  local w=$1 h=$2 name=$3
  convert -size "${w}x${h}" xc:none -fill white -stroke '#D0D7E2' -strokewidth 1 \
    -draw "roundrectangle 0,0 $((w-1)),$((h-1)) 10,10" "PNG32:$name"
}

# logo <size> <name>: blue rounded square with a phone and a screen wave.
logo() {
  local s=$1 name=$2
  local r=$((s / 5)) pw=$((s * 36 / 100)) ph=$((s * 58 / 100))
  local px=$(((s - pw) / 2)) py=$(((s - ph) / 2))
  convert \( -size "${s}x${s}" gradient:'#4FA3FF-#0051D4' -alpha set \) \
    \( -size "${s}x${s}" xc:none -fill white -draw "roundrectangle 0,0 $((s-1)),$((s-1)) $r,$r" \) \
    -compose DstIn -composite -compose Over \
    -fill none -stroke white -strokewidth $((s / 30 + 1)) \
    -draw "roundrectangle $px,$py $((px+pw)),$((py+ph)) $((s/20)),$((s/20))" \
    -fill white -stroke none \
    -draw "circle $((s/2)),$((py+ph-s/12)) $((s/2+s/40+1)),$((py+ph-s/12))" \
    -fill none -stroke '#BFE0FF' -strokewidth $((s / 40 + 1)) \
    -draw "polyline $((px+pw/6)),$((py+ph/2)) $((px+pw/3)),$((py+ph/3)) $((px+pw/2)),$((py+ph/2)) $((px+2*pw/3)),$((py+ph/3)) $((px+5*pw/6)),$((py+ph/2))" \
    "PNG32:$name"
}

# finish <size> <name>: green disc with a white tick.
finish() {
  local s=$1 name=$2 c=$(($1 / 2))
  convert -size "${s}x${s}" xc:none -fill '#22C55E' -draw "circle $c,$c $c,4" \
    -fill none -stroke white -strokewidth $((s / 14)) -draw "stroke-linecap round stroke-linejoin round" \
    -draw "polyline $((s*30/100)),$((s*52/100)) $((s*44/100)),$((s*66/100)) $((s*71/100)),$((s*38/100))" \
    "PNG32:$name"
}

# button <w> <h> <name> <fill x4> [outline]: four state frames side by side.
button() {
  local w=$1 h=$2 name=$3; shift 3
  local fills=("$1" "$2" "$3" "$4") outline=${5:-none}
  local frames=()
  for i in 0 1 2 3; do
    convert -size "${w}x${h}" xc:none -fill "${fills[$i]}" -stroke "$outline" -strokewidth 2 \
      -draw "roundrectangle 1,1 $((w-2)),$((h-2)) 14,14" "PNG32:_f$i.png"
    frames+=("_f$i.png")
  done
  convert "${frames[@]}" +append "PNG32:$name"
  rm -f "${frames[@]}"
}

# glyph_button <name> <draw>: 24x24 frames: normal, hover, pressed, disabled.
glyph_button() {
  local name=$1 draw=$2
  local bgs=(none 'rgba(255,255,255,0.22)' 'rgba(255,255,255,0.38)' none)
  local fgs=('#E8F1FF' '#FFFFFF' '#FFFFFF' '#8FB3EE')
  local frames=()
  for i in 0 1 2 3; do
    convert -size 24x24 xc:none -fill "${bgs[$i]}" -draw "roundrectangle 0,0 23,23 5,5" \
      -fill none -stroke "${fgs[$i]}" -strokewidth 2 -draw "$draw" "PNG32:_g$i.png"
    frames+=("_g$i.png")
  done
  convert "${frames[@]}" +append "PNG32:$name"
  rm -f "${frames[@]}"
}

# check <name> <on>: 20x20 frames of a check box.
check() {
  local name=$1 on=$2
  local borders=('#9AA4B2' "$BLUE" '#0057C2' '#D0D5DC') fills=("$BLUE" '#2B8CFF' '#0057C2' '#A9C9F0')
  local frames=()
  for i in 0 1 2 3; do
    if [ "$on" = 1 ]; then
      convert -size 20x20 xc:none -fill "${fills[$i]}" -draw "roundrectangle 1,1 18,18 4,4" \
        -fill none -stroke white -strokewidth 2 -draw "polyline 5,10 8,13 14,6" "PNG32:_c$i.png"
    else
      convert -size 20x20 xc:none -fill white -stroke "${borders[$i]}" -strokewidth 1.5 \
        -draw "roundrectangle 1,1 18,18 4,4" "PNG32:_c$i.png"
    fi
    frames+=("_c$i.png")
  done
  convert "${frames[@]}" +append "PNG32:$name"
  rm -f "${frames[@]}"
}

common() {
  glyph_button IDR_PNG_MINI.png "line 7,12 17,12"
  glyph_button IDR_PNG_CLOSE.png "line 7,7 17,17 line 17,7 7,17"
  convert -size 772x10 xc:none -fill '#E5EAF0' -draw "roundrectangle 0,0 771,9 4,4" PNG32:IDR_PNG_PROGRESS_BG.png
  convert -size 396x187 xc:none -fill white -stroke '#D0D7E2' -strokewidth 1 \
    -draw "roundrectangle 0,0 395,186 10,10" PNG32:IDR_PNG_BG4.png
  convert -size 24x24 xc:none -fill '#F59E0B' -draw "circle 12,12 12,2" \
    -fill white -draw "roundrectangle 11,6 13,14 1,1" -draw "circle 12,17.5 12,16.2" PNG32:IDR_PNG_WARN.png
  logo 256 _icon256.png
  convert _icon256.png -define icon:auto-resize=48,32,16 IDI_ICON1.ico
  rm -f _icon256.png
}

case "$set_name" in
installer)
  common
  card 1076 696 IDR_PNG_BG.png
  plain_card 1076 696 IDR_PNG_BGG.png
  logo 148 IDR_PNG_LOGO.png
  finish 160 IDR_PNG_FINISH.png
  button 220 60 IDR_PNG_XIAZAI_BG.png "$BLUE" '#2B8CFF' '#0062CC' '#9CC5F5'
  convert -size 20x20 xc:none -fill none -stroke "$BLUE" -strokewidth 2 -draw "polyline 5,8 10,13 15,8" PNG32:IDR_PNG_BELOW.png
  convert -size 20x20 xc:none -fill none -stroke "$BLUE" -strokewidth 2 -draw "polyline 5,12 10,7 15,12" PNG32:IDR_PNG_ABOVE.png
  check IDR_PNG_CHECK.png 0
  check IDR_PNG_CHECK_ON.png 1
  # Browse button: a folder on a light key, its right end inside the path box.
  convert -size 90x32 xc:none -fill '#E3EDFB' -draw "roundrectangle 50,2 87,29 6,6" \
    -fill "$BLUE" -draw "polygon 58,10 65,10 67,12 79,12 79,23 58,23" PNG32:IDR_PNG_BROW.png
  # The model download window: the question card, the card of the download
  # page (with its title band), its logo, and its taller message box.
  plain_card 408 384 IDR_PNG_BG3.png
  card 408 464 IDR_PNG_BG5.png
  logo 76 IDR_LOGO2.png
  convert -size 396x250 xc:none -fill white -stroke '#D0D7E2' -strokewidth 1 \
    -draw "roundrectangle 0,0 395,249 10,10" PNG32:IDR_PNG_BG6.png
  ;;
uninstall)
  common
  card 1060 680 IDR_PNG_BG.png
  plain_card 1060 680 IDR_PNG_BGG.png
  logo 148 IDR_PNG_LOGO.png
  finish 132 IDR_PNG_FINISH.png
  # Start picture: the product logo with a red removal badge.
  logo 120 _ljt.png
  convert -size 132x132 xc:none _ljt.png -geometry +0+6 -composite -fill '#EF4444' -draw "circle 108,24 108,4" \
    -fill none -stroke white -strokewidth 4 -draw "line 98,24 118,24" PNG32:IDR_PNG_LJT.png
  rm -f _ljt.png
  button 180 60 IDR_PNG_START.png white '#EFF6FF' '#DBEAFE' '#F3F4F6' "$BLUE"
  button 180 60 IDR_PNG_CANCEL.png "$BLUE" '#2B8CFF' '#0062CC' '#9CC5F5'
  ;;
*)
  echo "unknown image set: $set_name" >&2
  exit 2
  ;;
esac
