#!/bin/bash
# file_dialog_smoke asks for the native open dialog from a worker thread. The check
# drives the chooser with xdotool: typing a file's path gives "ok <path>", Escape gives
# "cancelled", and with --multiple selecting every file of a folder gives one line each.
set -u
tool=$1
mode=$2
. "$(dirname "$0")/find_window.sh"
T=$(mktemp -d)
printf 'a' >"$T/first.bin"
printf 'b' >"$T/second.bin"
out=$(mktemp)
export GSETTINGS_BACKEND=memory
case "$mode" in
    multiple) "$tool" --multiple >"$out" 2>/dev/null & ;;
    *) "$tool" >"$out" 2>/dev/null & ;;
esac
pid=$!
if ! win=$(find_window "Open Files?"); then
    echo "the file chooser did not appear"
    kill "$pid"
    exit 1
fi
sleep 1
xdotool windowfocus --sync "$win"
case "$mode" in
    single)
        xdotool key --delay 100 ctrl+l
        xdotool type --delay 30 "$T/second.bin"
        sleep 0.5
        xdotool key Return
        expected="ok $T/second.bin"
        ;;
    cancel)
        xdotool key Escape
        expected="cancelled"
        ;;
    multiple)
        xdotool key --delay 100 ctrl+l
        xdotool type --delay 30 "$T/"
        sleep 0.5
        xdotool key Return
        sleep 1
        eval "$(xdotool getwindowgeometry --shell "$win")"
        xdotool mousemove $((X + WIDTH * 2 / 3)) $((Y + HEIGHT / 2)) click 1
        sleep 0.5
        xdotool key ctrl+a
        sleep 0.5
        xdotool key Return
        expected=$(printf 'ok %s\nok %s' "$T/first.bin" "$T/second.bin")
        ;;
esac
wait "$pid"
status=$?
actual=$(sort "$out")
rm -rf "$T" "$out"
if [ "$status" -ne 0 ]; then echo "exit status $status"; exit 1; fi
if [ "$actual" != "$expected" ]; then printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual"; exit 1; fi
echo "file dialog check passed"
