#!/bin/bash
# The debugger of lumo_inspector_demo (the "Game editor"'s "Debugger" tab) driven with xdotool
# under Xvfb (1280x720):
#   debugger_shots.sh <build directory> <work directory>
# The demo runs with --layout --animate on the F3DEX2 fixture list
# (<build>/fixtures/dl/f3dex2_scene.dl through --dl; the expected counts are the first full sync's
# in the golden text fixtures/dl/f3dex2_scene.txt). With LUMO_DEBUGGER_FIXTURE=0 it runs the demo's
# own scene instead (--scene: fill rectangles through the frame state; the demo prints its counts).
# The inspector's settings file is seeded: the Game editor in the right part of the window, the
# preset libraries' windows collapsed in the left column (the left half of the image stays free). F1 opens the inspector and a click
# selects the "Debugger" tab (debugger.png); its "Draw calls" and "Framebuffer Pairs" lines must
# equal the expected counts. A right click at a recorded draw point opens the picked-call popup, which
# lists that draw; hovering its entry (hover.png) turns the draw's pixels towards magenta; a click
# closes the popup. F4 pauses ("Resume (F4)"): two screenshots a second apart are then identical,
# while they differed before (--animate). The sampler and transform-group views tint the draws
# that their highlighting rules tint, and "View Draw Call" 0 leaves only the first draw. The PNGs go to
# $LUMO_TEST_PNG_DIR as well when it is set.
set -u
build=$1
T=$2
demo="$build/tools/lumo_inspector_demo"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# An absolute work directory, or nothing at all (the names below are removed first).
mkdir -p "$T" && T=$(cd "$T" && pwd) && [ -n "$T" ] && [ "$T" != / ] || { echo "FAILED: no work directory $2"; exit 1; }
rm -rf "$T/.lumo" "$T/.config" "$T"/*.png "$T/layout.txt" "$T/demo.out"
mkdir -p "$T/.lumo"
{
    printf '[Window][Game editor]\nPos=700,10\nSize=570,700\nCollapsed=0\n\n'
    y=10
    for library in "Draw call" Material Light Scene; do
        printf '[Window][%s library]\nPos=10,%d\nSize=360,300\nCollapsed=1\n\n' "$library" $y
        y=$((y + 30))
    done
} >"$T/.lumo/lumo-imgui.ini"
export HOME="$T" GSETTINGS_BACKEND=memory
out="$T/demo.out"
layout="$T/layout.txt"

fixture="$build/fixtures/dl/f3dex2_scene.dl"
golden="$source_dir/fixtures/dl/f3dex2_scene.txt"
args=(--layout "$layout" --animate --seconds 240)
use_fixture=""
if [ "${LUMO_DEBUGGER_FIXTURE:-1}" != 0 ]; then
    [ -f "$fixture" ] || { echo "FAILED: no fixture $fixture (build the dl_fixtures target)"; exit 1; }
    [ -f "$golden" ] || { echo "FAILED: no golden text $golden"; exit 1; }
    use_fixture=1
    args+=(--dl "$fixture")
else
    args+=(--scene)
fi

"$demo" "${args[@]}" >"$out" 2>"$T/demo.err" &
pid=$!
fail() {
    echo "FAILED: $*"
    echo "--- demo output"; cat "$out"; echo "--- demo errors"; tail -20 "$T/demo.err"
    echo "--- layout"; cat "$layout" 2>/dev/null
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exit 1
}
source "$(dirname "$0")/shots_lib.sh"
# entry <name>: whether the layout lists it; rect <name>: its "x y w h" as integers.
entry() { grep -q -E "^$1 [-0-9.]+ [-0-9.]+ [-0-9.]+ [-0-9.]+$" "$layout" 2>/dev/null; }
no_entry() { [ -f "$layout" ] && ! entry "$1"; }
rect() { grep -E "^$1 [-0-9.]+ [-0-9.]+ [-0-9.]+ [-0-9.]+$" "$layout" | tail -1 |
    awk '{ printf "%d %d %d %d\n", $(NF-3), $(NF-2), $(NF-1), $NF }'; }
# pixel <file> <x> <y>: "R G B" (decimal) at a window point.
pixel() { convert "$1" -format "%[fx:int(255*p{$(($2 + ox)),$(($3 + oy))}.r)] %[fx:int(255*p{$(($2 + ox)),$(($3 + oy))}.g)] %[fx:int(255*p{$(($2 + ox)),$(($3 + oy))}.b)]" info:; }
# magenta <r> <g> <b>: how far a colour leans towards magenta, (r + b) / 2 - g.
magenta() { echo $((($1 + $3) / 2 - $2)); }
shot() {
    sleep 0.7 # a few presents after the change
    import -window root "$T/$1" || fail "screenshot $1"
}
move_to() { # move_to <name>: the pointer to the middle of a layout entry
    local x y w h
    read -r x y w h <<<"$(rect "$1")"
    xdotool mousemove $((ox + x + w / 2)) $((oy + y + h / 2))
    sleep 0.3
}
click_entry() {
    move_to "$1"
    xdotool click 1
}

wait_for 60 grep -q "^window at " "$out" || fail "the demo did not come up"
origin=$(sed -n 's/^window at //p' "$out")
ox=${origin%,*}
oy=${origin#*,}
if [ -n "$use_fixture" ]; then
    # The first full sync's counts ("  framebuffer pairs N", "  draw calls N").
    draws=$(sed -n 's/^  draw calls //p' "$golden" | head -1)
    pairs=$(sed -n 's/^  framebuffer pairs //p' "$golden" | head -1)
else
    wait_for 20 grep -q "^scene pairs " "$out" || fail "no scene counts"
    draws=$(sed -n 's/^scene draw calls //p' "$out")
    pairs=$(sed -n 's/^scene pairs //p' "$out")
fi
win=$(demo_window)
[ -n "$win" ] || fail "no window named Lumo"
xdotool mousemove $((ox + 20)) $((oy + 710))
xdotool windowfocus --sync "$win"
# The first frame waits for the renderer's shaders.
wait_for 120 test -f "$layout" || fail "no frame was drawn"

# F1: the Game editor over the frame; its Debugger tab with the frame's counts (a click that falls
# between two slow frames is repeated).
xdotool key F1
wait_for 30 entry "Game editor" || fail "F1 did not open the Game editor"
wait_for 10 entry "tab:Debugger" || fail "the Game editor has no Debugger tab"
for _ in 1 2 3 4 5; do
    click_entry "tab:Debugger"
    wait_for 4 entry "Draw calls: [0-9]+" && break
done
xdotool mousemove $((ox + 20)) $((oy + 710))
wait_for 10 entry "Draw calls: $draws" || fail "the debugger does not count $draws draw calls"
entry "Framebuffer Pairs: $pairs" || fail "the debugger does not count $pairs framebuffer pairs"
shot debugger.png

# A draw to pick: the last recorded draw point in the window and outside the Game editor (a
# triangle's point may lie far outside the image when it covers the whole image).
read -r dx dy dw dh <<<"$(rect "Game editor")"
target=""
while read -r name x y _; do
    x=${x%.*}
    y=${y%.*}
    [ "$x" -ge 0 ] && [ "$x" -lt 1270 ] && [ "$y" -ge 0 ] && [ "$y" -lt 710 ] || continue
    if [ "$x" -lt $((dx - 10)) ] || [ "$x" -gt $((dx + dw + 10)) ] || [ "$y" -gt $((dy + dh + 10)) ]; then
        target="$name $x $y"
    fi
done < <(grep -E "^draw:[0-9]+/[0-9]+/[0-9]+ " "$layout")
[ -n "$target" ] || fail "no draw point in the image outside the Game editor"
read -r name px py <<<"$target"
IFS=/ read -r pp pj pk <<<"${name#draw:}"
echo "picking draw $pp/$pj/$pk at $px,$py"
# The pixel looked at lies just above and left of the click, where the popup does not reach.
sx=$((px - 3))
sy=$((py - 3))
xdotool mousemove $((ox + px)) $((oy + py))
sleep 0.3
xdotool click 3
wait_for 10 grep -q "^Framebuffers #$pp - [A-Za-z]* #$pj - Call #$pk " "$layout" ||
    fail "the popup does not list draw $pp/$pj/$pk"
label=$(grep -o "^Framebuffers #$pp - [A-Za-z]* #$pj - Call #$pk" "$layout" | head -1)
shot popup.png
move_to "$label"
xdotool mousemove_relative 1 0
shot hover.png
read -r r0 g0 b0 <<<"$(pixel "$T/debugger.png" $sx $sy)"
read -r r1 g1 b1 <<<"$(pixel "$T/hover.png" $sx $sy)"
echo "draw pixel $r0 $g0 $b0 -> hovered $r1 $g1 $b1"
[ "$(magenta "$r1" "$g1" "$b1")" -gt $(($(magenta "$r0" "$g0" "$b0") + 40)) ] ||
    fail "hovering the entry does not turn the draw towards magenta"
click_entry "$label"
wait_for 10 no_entry "$label" || fail "clicking the entry did not close the popup"
# The picked call is focused: the debugger opened its header and scrolled it to the top. Wheel
# back up to the controls (over the window, away from the game image), until they show below
# the tab bar.
read -r _ tby _ tbh <<<"$(rect "tab:Debugger")"
xdotool mousemove $((ox + dx + dw / 2)) $((oy + dy + dh / 2))
for _ in $(seq 1 40); do
    read -r _ py _ _ <<<"$(rect "Pause \(F4\)")"
    [ -n "$py" ] && [ "$py" -ge $((tby + tbh)) ] && break
    xdotool click 4
    sleep 0.2
done

# Animated while running, still while paused (the image left of the Game editor).
xdotool mousemove $((ox + 20)) $((oy + 710))
# The animation repeats every 32 frames: a second shot may fall on the same phase, so a few
# shots at growing intervals are taken until one differs.
shot run1.png
changed=""
for wait in 0.3 0.5 0.9 1.3; do
    sleep "$wait"
    shot run2.png
    cmp -s <(convert "$T/run1.png" -crop 680x720+0+0 rgb:-) <(convert "$T/run2.png" -crop 680x720+0+0 rgb:-) ||
        { changed=1; break; }
done
[ -n "$changed" ] || fail "the animated frame did not change"
# ImGui 1.86 samples the key state once per frame (no input queue): on a slow software device a
# short press may fall between two frames, and a long one into the key repeat. Press until the
# button says so, then make sure it stays.
for _ in $(seq 1 10); do
    entry "Resume \(F4\)" && break
    xdotool keydown F4
    sleep 0.1
    xdotool keyup F4
    wait_for 1 entry "Resume \(F4\)"
done
sleep 0.5
entry "Resume \(F4\)" || fail "F4 did not pause"
shot paused1.png
sleep 1
shot paused2.png
cmp -s <(convert "$T/paused1.png" -crop 680x720+0+0 rgb:-) <(convert "$T/paused2.png" -crop 680x720+0+0 rgb:-) ||
    fail "the paused frame changed"

# Views, on the held frame.
read -r b0r b0g b0b <<<"$(pixel "$T/paused2.png" $sx $sy)"
for _ in 1 2 3; do
    click_entry "View Native Samplers"
    shot native.png
    [ "$(pixel "$T/native.png" $sx $sy)" != "$b0r $b0g $b0b" ] && break
done
read -r nr ng nb <<<"$(pixel "$T/native.png" $sx $sy)"
echo "native-sampler view: $b0r $b0g $b0b -> $nr $ng $nb"
[ "$nr $ng $nb" != "$b0r $b0g $b0b" ] || fail "the native-sampler view did not tint the draw"
# Off again: the held frame as before (a click that fell between two slow frames is repeated).
for _ in 1 2 3; do
    click_entry "View Native Samplers"
    shot plain.png
    [ "$(pixel "$T/plain.png" $sx $sy)" = "$b0r $b0g $b0b" ] && break
done
[ "$(pixel "$T/plain.png" $sx $sy)" = "$b0r $b0g $b0b" ] || fail "the native-sampler view did not switch off"
entry "Resume \(F4\)" || fail "the frame is no longer paused"
click_entry "View Transform Groups"
shot groups.png
read -r gr gg gb <<<"$(pixel "$T/groups.png" $sx $sy)"
echo "transform-group view: $b0r $b0g $b0b -> $gr $gg $gb"
if grep -q "^Rectangle" <<<"$(sed 's/^Framebuffers #[0-9]* - //' <<<"$label")"; then
    [ "$gr $gg $gb" = "$b0r $b0g $b0b" ] || fail "the transform-group view tinted a rectangle"
else
    [ "$gr $gg $gb" != "$b0r $b0g $b0b" ] || fail "the transform-group view did not tint the draw"
fi
click_entry "View Transform Groups"

# "View Draw Call" 0: only the first draw is left.
read -r vx vy vw vh <<<"$(rect "View Draw Call")"
xdotool mousemove $((ox + vx + vw / 4)) $((oy + vy + vh / 2))
sleep 0.3
xdotool keydown ctrl click 1 keyup ctrl
sleep 0.3
xdotool key --delay 200 ctrl+a 0 Return
xdotool mousemove $((ox + 20)) $((oy + 710))
shot first_draw.png
read -r fr fg fb <<<"$(pixel "$T/first_draw.png" $sx $sy)"
echo "view draw call 0: $b0r $b0g $b0b -> $fr $fg $fb"
if [ "$pk" != 0 ] || [ "$pj" != 0 ] || [ "$pp" != 0 ]; then
    [ "$fr $fg $fb" != "$b0r $b0g $b0b" ] || fail "View Draw Call 0 still shows draw $pp/$pj/$pk"
fi

if [ -n "${LUMO_TEST_PNG_DIR:-}" ]; then
    mkdir -p "$LUMO_TEST_PNG_DIR"
    cp "$T/debugger.png" "$LUMO_TEST_PNG_DIR/debugger_shots_debugger.png"
    cp "$T/hover.png" "$LUMO_TEST_PNG_DIR/debugger_shots_hover.png"
fi
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "debugger shots passed"
