#!/bin/bash
# Screenshots of lumo_inspector_demo with its test window, driven with xdotool under Xvfb:
#   inspector_shots.sh <build directory> <work directory>
# HOME is the work directory, so the user directory and its "lumo-imgui.ini" lie under it. F1
# opens the inspector (open.png: the frame with "Inspector test" over it), a click on "Count"
# raises the counter, a click outside every ImGui window (the frame state's own windows are open as
# well) reaches the demo, a drag of the title
# bar moves the window, F1 closes it (closed.png: the frame alone) and F1 opens a fresh inspector
# that reads the settings file and puts the window where it was moved (reopened.png). The demo
# writes the rectangles of its windows and items to layout.txt ("name x y w h").
set -u
build=$1
T=$2
demo="$build/tools/lumo_inspector_demo"
mkdir -p "$T"
T=$(cd "$T" && pwd)
rm -rf "$T/.lumo" "$T/.config" "$T"/*.png "$T/layout.txt" "$T/demo.out"
export HOME="$T" GSETTINGS_BACKEND=memory
out="$T/demo.out"
layout="$T/layout.txt"

"$demo" --test-window --layout "$layout" --seconds 120 >"$out" 2>"$T/demo.err" &
pid=$!
fail() {
    echo "FAILED: $*"
    echo "--- demo output"; cat "$out"; echo "--- demo errors"; cat "$T/demo.err"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exit 1
}
source "$(dirname "$0")/shots_lib.sh"
window_line() { grep -E "^Inspector test [-0-9.]+ [-0-9.]+ [-0-9.]+ [-0-9.]+$" "$layout" 2>/dev/null | tail -1; }
has_window() { [ -n "$(window_line)" ]; }
no_window() { [ -f "$layout" ] && [ -z "$(window_line)" ]; }
# rect <name>: "x y w h" of a layout entry, as integers.
rect() { grep -E "^$1 [-0-9.]+ [-0-9.]+ [-0-9.]+ [-0-9.]+$" "$layout" | tail -1 |
    awk '{ printf "%d %d %d %d\n", $(NF-3), $(NF-2), $(NF-1), $NF }'; }
printed() { grep -q -x "$1" "$out"; }
# pixel <file> <x> <y>: RRGGBB at a point of the demo's window.
pixel() { convert "$1" -format "%[hex:p{$(($2 + ox)),$(($3 + oy))}]" info: | cut -c1-6; }
shot() {
    sleep 0.5 # a few presents after the change
    import -window root "$T/$1" || fail "screenshot $1"
    cp "$layout" "$T/$1.layout" 2>/dev/null
}
# covered <layout file> <x> <y>: whether one of the inspector's windows in the layout holds the
# point (items are left out: they are listed unclipped).
windows='^(Game editor|Draw call library|Material library|Light library|Scene library|Inspector test) '
covered() {
    [ -f "$1" ] && grep -E "$windows" "$1" | awk -v x="$2" -v y="$3" 'NF >= 5 && $(NF-1) > 0 && $NF > 0 &&
        x >= $(NF-3) && x < $(NF-3) + $(NF-1) && y >= $(NF-2) && y < $(NF-2) + $NF { found = 1 }
        END { exit !found }'
}
# free_point: the first of a few window points that no window of the current layout covers.
free_point() {
    for p in "1000 150" "640 600" "640 380" "1100 600" "200 680" "880 700"; do
        # shellcheck disable=SC2086
        covered "$layout" $p || { echo "$p"; return 0; }
    done
    return 1
}

wait_for 60 grep -q "^window at " "$out" || fail "the demo did not come up"
origin=$(sed -n 's/^window at //p' "$out")
ox=${origin%,*}
oy=${origin#*,}
win=$(demo_window)
[ -n "$win" ] || fail "no window named Lumo"
xdotool mousemove $((ox + 640)) $((oy + 600))
xdotool windowfocus --sync "$win"
sleep 1

# F1: the test window over the frame.
xdotool key F1
wait_for 20 has_window || fail "F1 did not open the inspector"
sleep 0.5
read -r wx wy ww wh <<<"$(rect "Inspector test")"
shot open.png

# The counter button.
read -r bx by bw bh <<<"$(rect "Count")"
xdotool mousemove $((ox + bx + bw / 2)) $((oy + by + bh / 2))
sleep 0.3
xdotool click 1
wait_for 10 printed "counter 1" || fail "a click on Count did not raise the counter"
# Outside every ImGui window (and away from the gizmo): the demo's own handler.
read -r fx fy <<<"$(free_point)"
[ -n "${fx:-}" ] || fail "no point outside the inspector's windows"
xdotool mousemove $((ox + fx)) $((oy + fy))
sleep 0.3
xdotool click 1
wait_for 10 printed "click $fx $fy" || fail "a click outside the inspector's windows did not reach the demo"
if grep -q "^click $((bx + bw / 2)) " "$out"; then fail "the click on Count reached the demo as well"; fi

# Drag the title bar by (200, 100).
xdotool mousemove $((ox + wx + 80)) $((oy + wy + 8))
sleep 0.3
xdotool mousedown 1
sleep 0.2
for i in $(seq 1 10); do
    xdotool mousemove $((ox + wx + 80 + i * 20)) $((oy + wy + 8 + i * 10))
    sleep 0.05
done
sleep 0.3
xdotool mouseup 1
sleep 0.5
read -r mx my mw mh <<<"$(rect "Inspector test")"
[ "$mx" -eq $((wx + 200)) ] && [ "$my" -eq $((wy + 100)) ] ||
    fail "dragging the title bar moved the window from $wx,$wy to $mx,$my, not by 200,100"

# F1 closes: the frame alone.
xdotool mousemove $((ox + 640)) $((oy + 600))
xdotool key F1
wait_for 20 no_window || fail "F1 did not close the inspector"
shot closed.png
ini="$T/.lumo/lumo-imgui.ini"
[ -f "$ini" ] || fail "closing did not write $ini"
grep -q "^\[Window\]\[Inspector test\]" "$ini" || fail "$ini has no entry for the test window"

# F1 again: a fresh inspector with the window where it was moved.
xdotool key F1
wait_for 20 has_window || fail "F1 did not open the inspector again"
read -r rx ry rw rh <<<"$(rect "Inspector test")"
shot reopened.png
[ "$rx" -eq "$mx" ] && [ "$ry" -eq "$my" ] || fail "the reopened window is at $rx,$ry, not at $mx,$my"

xdotool key Escape
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the demo exited with $status"

if [ -n "${LUMO_TEST_PNG_DIR:-}" ]; then
    mkdir -p "$LUMO_TEST_PNG_DIR"
    for f in open closed reopened; do cp "$T/$f.png" "$LUMO_TEST_PNG_DIR/inspector_$f.png"; done
fi

# Pixels: the fixture's rectangles and background are the same in every shot wherever no window
# of that shot covers them (the closed shot shows all of them); inside the test window's rectangle
# the open shots differ from the closed one.
checked=0
for f in open closed reopened; do
    for c in "1100 600 FF8000 orange rectangle" "160 640 00C040 green rectangle" "600 40 204060 background" \
        "640 600 204060 background" "1000 150 204060 background"; do
        read -r x y want what <<<"$c"
        [ "$f" != closed ] && covered "$T/$f.png.layout" "$x" "$y" && continue
        v=$(pixel "$T/$f.png" "$x" "$y")
        [ "$v" = "$want" ] || fail "$f.png: the $what at $x,$y is $v"
        checked=$((checked + 1))
    done
done
[ "$checked" -ge 7 ] || fail "only $checked fixture pixels lie outside the windows"
differs() { # <shot> <x> <y>: the shot differs from closed.png there
    [ "$(pixel "$T/$1" "$2" "$3")" != "$(pixel "$T/closed.png" "$2" "$3")" ]
}
for p in "$((wx + ww / 2)) $((wy + wh / 2))" "$((wx + 10)) $((wy + wh - 10))" "$((wx + ww / 2)) $((wy + 5))"; do
    differs open.png $p || fail "open.png equals closed.png inside the window at $p"
done
for p in "$((rx + rw / 2)) $((ry + rh / 2))" "$((rx + rw / 2)) $((ry + 5))"; do
    differs reopened.png $p || fail "reopened.png equals closed.png inside the moved window at $p"
done
echo "inspector shots passed"
