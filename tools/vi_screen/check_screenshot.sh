#!/bin/sh
# Runs lumo_vi_demo and checks, on a screenshot of the X root window taken while its window was
# up, that the 320x240 bar pattern fills the window's height scaled 3x into columns 160 to 1119,
# black beside it. Bar centres must hold the pattern's colours within one 8-bit step. Needs a
# xvfb-run and ImageMagick: the demo runs on an X server of its own with a 1280x720 screen, so
# the window covers the whole screen whatever display the test run has.
#   check_screenshot.sh <lumo_vi_demo> <work directory> <depth 16|32> <filter>
set -eu
demo=$1
dir=$2
depth=$3
filter=$4
mkdir -p "$dir"
shot="$dir/lumo_vi_demo_${depth}_${filter}.png"
rm -f "$shot"

out=$(xvfb-run -a -s "-screen 0 1280x720x24" "$demo" --pattern bars --depth "$depth" --filter "$filter" --seconds 3 --screenshot "$shot")
echo "$out"
if [ -n "${LUMO_TEST_PNG_DIR:-}" ]; then
  mkdir -p "$LUMO_TEST_PNG_DIR"
  cp "$shot" "$LUMO_TEST_PNG_DIR/lumo_vi_demo_${depth}_${filter}.png"
fi

origin=$(echo "$out" | sed -n 's/^window at //p')
[ -n "$origin" ] || { echo "no window position reported"; exit 1; }
ox=${origin%,*}
oy=${origin#*,}
pixel() { convert "$shot" -format "%[hex:p{$(($1 + ox)),$(($2 + oy))}]" info: | cut -c1-6; }
# Each channel within one step of the expected value.
near() {
  e=$1 v=$2
  for i in 1 3 5; do
    a=$(printf '%d' "0x$(echo "$e" | cut -c$i-$((i + 1)))")
    b=$(printf '%d' "0x$(echo "$v" | cut -c$i-$((i + 1)))")
    d=$((a - b))
    [ $d -lt 0 ] && d=$((-d))
    [ $d -le 8 ] || return 1
  done
  return 0
}
bar=0
while [ $bar -lt 8 ]; do
  expected=$(echo "$out" | sed -n "s/^bar $bar //p")
  x=$((160 + bar * 120 + 60))
  for y in 10 360 710; do
    v=$(pixel $x $y)
    near "$expected" "$v" || { echo "bar $bar at ($x, $y): $v, not $expected"; exit 1; }
  done
  bar=$((bar + 1))
done
for p in "0 360" "159 0" "159 719" "1120 360" "1279 719"; do
  v=$(pixel $p)
  [ "$v" = "000000" ] || { echo "border at $p: $v, not black"; exit 1; }
done
# The picture reaches both edges of its columns and both rows.
for p in "160 0" "1119 719" "160 719" "1119 0"; do
  v=$(pixel $p)
  [ "$v" != "000000" ] || { echo "picture edge at $p is black"; exit 1; }
done
echo "screenshot check passed"
