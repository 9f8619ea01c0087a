#!/bin/sh
# Runs ui_rif_demo and checks its screenshot (X root window): the boxes' colours, the rounded
# border, text pixels in the text's box, the queued image's corner colour and the empty
# placeholder of an image nobody queued. Needs a display (xvfb-run) and ImageMagick.
#   check_screenshot.sh <ui_rif_demo> <work directory>
set -eu
demo=$1
dir=$2
mkdir -p "$dir"
shot="$dir/rif.png"
rm -f "$shot"
"$demo" --frames 30 --screenshot "$shot"

pixel() { convert "$shot" -format "%[hex:p{$1,$2}]" info: | cut -c1-6; }
expect() {
    got=$(pixel "$1" "$2")
    echo "($1, $2): $got, expected $3 ($4)"
    [ "$got" = "$3" ] || { echo "FAILED: $4"; exit 1; }
}
background=202830
expect 90 80 E03020 "red box"
expect 230 80 30C050 "green box"
expect 370 80 2040E0 "blue box"
expect 463 80 F0C020 "left edge of the rounded border"
expect 534 74 304060 "inside the rounded border"
expect 461 41 "$background" "outside the rounded corner"
expect 10 10 "$background" "background"
expect 42 302 FF00FF "the queued image's top-left corner"
expect 100 360 00FFFF "the queued image's far corner"
expect 172 332 "$background" "the placeholder of an image nobody queued"
colours=$(convert "$shot" -crop 300x60+40+200 +repage -format %k info:)
echo "colours in the text's box: $colours"
[ "$colours" -gt 2 ] || { echo "FAILED: no text in its box"; exit 1; }
echo "ui render interface screenshot check passed"
