#!/bin/sh
# Runs ui_overlay_demo --game-started (a game start is requested, so closing the window asks
# first) and drives it through the X server: a close request brings up the quit prompt (its
# header is drawn), a click on Cancel takes it away and the demo keeps running; a second close
# request and a click on Quit end the demo with status 0. Clicks, not keys: closing the window
# puts the UI in mouse mode. Needs a display (xvfb-run), xdotool and ImageMagick.
#   check_quit_prompt.sh <ui_overlay_demo> <close_window> <work directory>
set -u
demo=$1
close_window=$2
dir=$3
mkdir -p "$dir"
out="$dir/quit_prompt.txt"
rm -f "$out" "$dir/quit_prompt.png"
"$demo" --frames 3600 --game-started > "$out" 2>&1 &
pid=$!
fail() {
  echo "$1"
  cat "$out"
  kill "$pid" 2> /dev/null
  wait "$pid" 2> /dev/null
  exit 1
}
wait_count() { # pattern, count
  for i in $(seq 1 150); do
    [ "$(grep -c "$1" "$out")" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}
wait_count "^ready" 1 || fail "the demo did not come up"
origin=$(sed -n 's/^window at //p' "$out")
ox=${origin%,*}
oy=${origin#*,}
win=$(xdotool search --name "UI overlay demo" | head -1)
[ -n "$win" ] || fail "no demo window"

centre() { # rect "x,y,w,h" -> "X Y" on the screen
  echo "$1" | awk -F, -v ox="$ox" -v oy="$oy" '{ printf "%d %d", ox + $1 + $3 / 2, oy + $2 + $4 / 2 }'
}
field() { # nth "prompt open" line, field name
  grep "^prompt open: " "$out" | sed -n "$1p" | sed "s/.* $2 \([0-9,]*\).*/\1/"
}

"$close_window" "$win"
wait_count "^prompt open: " 1 || fail "closing the window did not open the quit prompt"
sleep 1
import -display "$DISPLAY" -window root "$dir/quit_prompt.png" || fail "screenshot failed"
if [ -n "${LUMO_TEST_PNG_DIR:-}" ]; then
  mkdir -p "$LUMO_TEST_PNG_DIR"
  cp "$dir/quit_prompt.png" "$LUMO_TEST_PNG_DIR/ui_quit_prompt.png"
fi
header=$(field 1 header)
hx=$(echo "$header" | cut -d, -f1); hy=$(echo "$header" | cut -d, -f2)
hw=$(echo "$header" | cut -d, -f3); hh=$(echo "$header" | cut -d, -f4)
bright=$(convert "$dir/quit_prompt.png" -crop "${hw}x${hh}+$((hx + ox))+$((hy + oy))" +repage -colorspace Gray \
  -threshold 60% -format "%[fx:int(mean*w*h+0.5)]" info:)
echo "header $header: $bright bright pixels"
[ "$bright" -gt 50 ] || fail "the prompt's header text is not drawn"

xdotool mousemove $(centre "$(field 1 cancel)")
sleep 0.3
xdotool click 1
wait_count "^prompt closed" 1 || fail "Cancel did not close the prompt"
sleep 0.5
kill -0 "$pid" 2> /dev/null || fail "the demo ended after Cancel"

"$close_window" "$win"
wait_count "^prompt open: " 2 || fail "the second close request did not open the prompt"
xdotool mousemove $(centre "$(field 2 confirm)")
sleep 0.3
xdotool click 1
for i in $(seq 1 100); do
  kill -0 "$pid" 2> /dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2> /dev/null && fail "Quit did not end the demo"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the demo ended with status $status"
echo "quit prompt check passed"
