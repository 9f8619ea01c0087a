#!/bin/sh
# Runs lumo_app_demo for a few seconds and checks, on a screenshot of the X root window taken
# while its window was up, that the window is black except for the draw hook's 200x100
# rectangle at (100, 100), that set-up printed the device, and that no renderer thread
# outlived `end`. Needs a display (xvfb-run) and ImageMagick.
#   check_screenshot.sh <lumo_app_demo> <work directory>
set -eu
demo=$1
dir=$2
mkdir -p "$dir"
shot="$dir/lumo_app_demo.png"
rm -f "$shot"

out=$("$demo" --seconds 3 --screenshot "$shot")
echo "$out"
echo "$out" | grep -q "^Device Name: " || { echo "no device name printed"; exit 1; }
echo "$out" | grep -q "^Device Vendor: 0x" || { echo "no device vendor printed"; exit 1; }
echo "$out" | grep -q "^Driver Version: 0x" || { echo "no driver version printed"; exit 1; }
echo "$out" | grep -q "^threads left: 0$" || { echo "renderer threads outlived end"; exit 1; }

if [ -n "${LUMO_TEST_PNG_DIR:-}" ]; then
  mkdir -p "$LUMO_TEST_PNG_DIR"
  cp "$shot" "$LUMO_TEST_PNG_DIR/lumo_app_demo.png"
fi

# The window is centred on the screen: pixel positions are the window's.
origin=$(echo "$out" | sed -n 's/^window at //p')
[ -n "$origin" ] || { echo "no window position reported"; exit 1; }
ox=${origin%,*}
oy=${origin#*,}
pixel() { convert "$shot" -format "%[hex:p{$(($1 + ox)),$(($2 + oy))}]" info: | cut -c1-6; }
for p in "100 100" "200 150" "299 199"; do
  v=$(pixel $p)
  [ "$v" = "FF8000" ] || { echo "inside the rectangle at $p: $v, not FF8000"; exit 1; }
done
for p in "99 100" "300 150" "200 200" "50 50" "640 400" "1270 710"; do
  v=$(pixel $p)
  [ "$v" = "000000" ] || { echo "outside the rectangle at $p: $v, not black"; exit 1; }
done
echo "screenshot check passed"
