#!/usr/bin/env bash
# Draws the desktop icon (tembrix.png, 256x256): the brand image of ../images/make_brand.sh in a
# rounded square, as the desktop shows application icons. tembrix.svg is the same drawing.
# Needs ImageMagick.
set -euo pipefail
out="${1:-$(dirname "$0")/tembrix.png}"
convert -size 512x512 -define gradient:angle=135 gradient:'#4A8CF0'-'#0038A0' \
  \( -size 512x512 xc:none -fill 'rgba(255,255,255,0.10)' -draw 'circle 120,110 120,-150' \) -composite \
  -fill white -stroke none \
  -draw 'polygon 96,176 176,110 176,150 336,150 336,110 416,176 336,242 336,202 176,202 176,242' \
  -draw 'roundrectangle 228,170 284,404 28,28' \
  \( -size 512x512 xc:none -fill white -draw 'roundrectangle 0,0 511,511 112,112' \) \
  -alpha set -compose DstIn -composite \
  -resize 256x256 -depth 8 -strip -define png:color-type=6 "$out"
