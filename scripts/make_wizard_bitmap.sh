#!/usr/bin/env bash
# Writes packaging/windows/wizard.bmp, the picture on the left of the
# installer's first and last page: the program's icon on a blue gradient,
# at twice the size that the page has at 96 dpi (164 x 314), so that it is
# sharp at 192 dpi and scaled down below. Needs ImageMagick; the bitmap is
# kept in the repository, so a build needs neither this nor ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
convert -size 328x628 gradient:'#1d4f7c'-'#0b2540' \
    \( 'win/kvt500_up_date.ico[0]' -resize 176x176 \) -gravity north -geometry +0+120 -composite \
    -fill white -font DejaVu-Sans -pointsize 30 -gravity north -annotate +0+340 'KVT500' \
    -pointsize 22 -annotate +0+384 'Firmware Update' \
    -colors 256 -type Palette -compress none BMP3:packaging/windows/wizard.bmp
echo "packaging/windows/wizard.bmp: $(identify -format '%wx%h %[type]' packaging/windows/wizard.bmp)"
