#!/bin/bash
# message_box_smoke shows the error box; the check finds it by the program name,
# presses Return and expects exit status 0 and "[ERROR] <text>" on standard output.
set -u
tool=$1
text="Some text"
. "$(dirname "$0")/find_window.sh"
out=$(mktemp)
"$tool" "$text" >"$out" &
pid=$!
if ! win=$(find_window "Tavrin Message Box Smoke"); then
    echo "the message box did not appear"
    kill "$pid"
    exit 1
fi
# Return until the box is gone (the first key may arrive before the box takes input).
for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    xdotool windowfocus --sync "$win" 2>/dev/null
    xdotool key --window "$win" Return 2>/dev/null
    sleep 0.2
done
wait "$pid"
status=$?
expected=$(printf '[ERROR] %s\n_' "$text")
actual=$(cat "$out"; printf _)
rm -f "$out"
if [ "$status" -ne 0 ]; then echo "exit status $status"; exit 1; fi
if [ "$actual" != "$expected" ]; then echo "standard output was: ${actual%_}"; exit 1; fi
echo "message box check passed"
