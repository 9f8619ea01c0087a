#!/bin/sh
# Runs lumo_window_demo with a mid-run resize and checks, on a screenshot of the X root
# window, that the resized window shows the demo's last colour and that the area the window
# left does not. Needs a display (xvfb-run) and ImageMagick.
#   check_screenshot.sh <lumo_window_demo> <work directory>
set -eu
demo=$1
dir=$2
mkdir -p "$dir"
shot="$dir/lumo_window_demo.png"
rm -f "$shot"

out=$("$demo" --frames 24 --resize 800x600 --screenshot "$shot")
echo "$out"
expected=$(echo "$out" | sed -n 's/^last colour #//p')
echo "$out" | grep -q "size 800x600" || { echo "swap chain did not follow the resize"; exit 1; }
[ -n "$expected" ] || { echo "no last colour reported"; exit 1; }

pixel() { convert "$shot" -format "%[hex:p{$1,$2}]" info: | cut -c1-6; }
inside=$(pixel 400 300)
corner=$(pixel 790 590)
outside=$(pixel 1000 650)
echo "expected $expected, inside $inside, corner $corner, outside $outside"
[ "$inside" = "$expected" ] || { echo "window centre is not the last colour"; exit 1; }
[ "$corner" = "$expected" ] || { echo "window corner is not the last colour"; exit 1; }
[ "$outside" != "$expected" ] || { echo "the area outside the resized window shows the colour"; exit 1; }
echo "screenshot check passed"
