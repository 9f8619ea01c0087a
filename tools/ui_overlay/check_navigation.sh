#!/bin/sh
# Runs ui_overlay_demo --debug-mode and drives it through the X server with xdotool: a key
# switches to keyboard mode (focus on the first button), Down twice moves the focus to the
# third button; then, with the pointer over the second button, F8 shows the debugger's
# overlay (the picture around that button changes) and F8 again hides it (the first picture
# is back). Needs a display (xvfb-run), xdotool and ImageMagick. Run in the build folder.
#   check_navigation.sh <ui_overlay_demo> <work directory>
set -u
demo=$1
dir=$2
mkdir -p "$dir"
out="$dir/navigation.txt"
rm -f "$out" "$dir"/debugger_*.png
"$demo" --frames 1200 --debug-mode > "$out" 2>&1 &
pid=$!
fail() {
  echo "$1"
  cat "$out"
  kill "$pid" 2> /dev/null
  wait "$pid" 2> /dev/null
  exit 1
}
wait_for() {
  for i in $(seq 1 100); do
    grep -q "$1" "$out" && return 0
    sleep 0.1
  done
  return 1
}
wait_for "^ready" || fail "the demo did not come up"
origin=$(sed -n 's/^window at //p' "$out")
ox=${origin%,*}
oy=${origin#*,}
win=$(xdotool search --name "UI overlay demo" | head -1)
[ -n "$win" ] || fail "no demo window"
xdotool windowfocus --sync "$win"
sleep 0.5

# Keyboard mode first: the pointer's arrival made the UI take the mouse.
xdotool key shift
wait_for "^focus: button1" || fail "a key did not focus the first button"
xdotool key Down
wait_for "^focus: button2" || fail "Down did not move the focus to the second button"
xdotool key Down
wait_for "^focus: button3" || fail "Down did not move the focus to the third button"

# The second button is at (100, 280) 300x60 in the window.
xdotool mousemove $((ox + 250)) $((oy + 310))
sleep 0.5
shot() { sleep 1.5; import -display "$DISPLAY" -window root "$dir/$1" || fail "screenshot failed"; }
shot debugger_before.png
xdotool key F8
wait_for "^debugger: shown" || fail "F8 did not show the debugger"
shot debugger_shown.png
xdotool key F8
wait_for "^debugger: hidden" || fail "F8 did not hide the debugger"
shot debugger_after.png
kill "$pid" 2> /dev/null
wait "$pid" 2> /dev/null

if [ -n "${LUMO_TEST_PNG_DIR:-}" ]; then
  mkdir -p "$LUMO_TEST_PNG_DIR"
  cp "$dir/debugger_shown.png" "$LUMO_TEST_PNG_DIR/ui_debugger_overlay.png"
fi
# Around the button: 8 px beyond its border box on each side.
region="316x76+$((ox + 92))+$((oy + 272))"
diff_pixels() {
  compare -metric AE -crop "$region" "$dir/$1" "$dir/$2" null: 2>&1 | cut -d' ' -f1
}
shown=$(diff_pixels debugger_before.png debugger_shown.png)
after=$(diff_pixels debugger_before.png debugger_after.png)
echo "pixels changed around the button: with the debugger $shown, after hiding it $after"
[ "$shown" -gt 100 ] || fail "F8 did not draw the overlay around the button"
[ "$after" -eq 0 ] || fail "the second F8 did not bring the first picture back"
echo "navigation check passed"
