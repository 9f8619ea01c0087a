#!/bin/sh
# Runs ui_overlay_demo and checks, on a screenshot of the X root window taken while its
# window was up, the demo's three boxes at their places in their colours, and text pixels
# of the primary font in the launcher's title over its dark background. Needs a display
# (xvfb-run) and ImageMagick. Run in the build folder (the demo reads "assets" there).
#   check_overlay.sh <ui_overlay_demo> <work directory>
set -eu
demo=$1
dir=$2
mkdir -p "$dir"
shot="$dir/ui_overlay.png"
rm -f "$shot"

out=$("$demo" --frames 40 --screenshot "$shot")
echo "$out"
echo "$out" | grep -q "launcher shown 1" || { echo "the launcher was not shown"; exit 1; }

if [ -n "${LUMO_TEST_PNG_DIR:-}" ]; then
  mkdir -p "$LUMO_TEST_PNG_DIR"
  cp "$shot" "$LUMO_TEST_PNG_DIR/ui_overlay.png"
fi

origin=$(echo "$out" | sed -n 's/^window at //p')
[ -n "$origin" ] || { echo "no window position reported"; exit 1; }
ox=${origin%,*}
oy=${origin#*,}
pixel() { convert "$shot" -format "%[hex:p{$(($1 + ox)),$(($2 + oy))}]" info: | cut -c1-6; }
check() {
  v=$(pixel $1 $2)
  [ "$v" = "$3" ] || { echo "at $1,$2: $v, not $3"; exit 1; }
}
for p in "101 301" "200 350" "298 398"; do check $p FF0000; done
for p in "401 301" "500 350" "598 398"; do check $p 00FF00; done
for p in "701 301" "800 350" "898 398"; do check $p 0000FF; done
# Between the boxes: the launcher's dark background.
check 350 350 020712
check 1200 650 020712

# The title (centred above the boxes): bright glyph pixels and the background around them
# in the title's band.
convert "$shot" -crop "600x60+$((340 + ox))+$((150 + oy))" +repage "$dir/title.png"
bright=$(convert "$dir/title.png" -colorspace Gray -threshold 20% -format "%[fx:int(mean*w*h+0.5)]" info:)
total=36000
echo "title band: $bright bright pixels of $total"
[ "$bright" -gt 300 ] || { echo "no text in the title band"; exit 1; }
[ "$bright" -lt $((total / 2)) ] || { echo "the title band is not text over the background"; exit 1; }
echo "overlay check passed"
