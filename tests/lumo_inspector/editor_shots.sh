#!/bin/bash
# The inspector's "Game editor" window of lumo_inspector_demo driven with xdotool under Xvfb
# (1280x720):
#   editor_shots.sh <build directory> <work directory>
# The demo runs the F3DEX2 fixture list (<build>/fixtures/dl/f3dex2_scene.dl) with --layout, a copy
# of the texture pack <build>/fixtures/packs/a loaded as a single directory (--pack), an empty
# dialog script (every file dialog is cancelled) and the preset libraries saved into <work>/out on
# exit. The inspector's settings file is seeded: the Game editor right of the image's middle (so
# that the draw points stay free), the four preset libraries' windows collapsed in the left column.
#
# F1, then each tab in turn, with a screenshot and checks of what it shows:
#   configuration.png  the user configuration's controls, no debugger items;
#   textures.png       the pack's buttons, editable ("Remove unused entries") and loaded ("Unload
#                      textures");
#   debugger.png       the counts of the fixture's first full sync, the pair header opened (its
#                      projections listed);
#   render.png         the "Frametimes" plot: "Present" in its colour, "Update Screen (API)"
#                      hidden, and lines of the timers' colours in the data area.
# Then a right click at a recorded draw point opens the picked-call popup; a click on its first
# entry gives focus.png: the "Debugger" tab selected, the path to the call open and its header at
# the top. "Create draw call mod" expands "Draw call library" with the "New preset name" popup; a
# name typed and "OK" add the preset, and on exit <work>/out/drawcall.json must hold it with the
# key the demo printed for that draw (DrawCallKey::fromDrawCall) and every mask all ones.
# The PNGs go to $LUMO_TEST_PNG_DIR as well when it is set (as editor_<name>.png).
set -u
build=$1
T=$2
demo="$build/tools/lumo_inspector_demo"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# An absolute work directory, or nothing at all (the names below are removed first).
mkdir -p "$T" && T=$(cd "$T" && pwd) && [ -n "$T" ] && [ "$T" != / ] || { echo "FAILED: no work directory $2"; exit 1; }
rm -rf "$T/.lumo" "$T/.config" "$T"/*.png "$T/layout.txt" "$T/demo.out" "$T/demo.err" "$T/out" "$T/a"
export HOME="$T" GSETTINGS_BACKEND=memory
out="$T/demo.out"
layout="$T/layout.txt"

fixture="$build/fixtures/dl/f3dex2_scene.dl"
golden="$source_dir/fixtures/dl/f3dex2_scene.txt"
pack="$build/fixtures/packs/a"
for f in "$fixture" "$golden" "$pack/lumo.json"; do
    [ -e "$f" ] || { echo "FAILED: no $f (build the dl_fixtures and lumo_cache_packs_fixture targets)"; exit 1; }
done
cp -r "$pack" "$T/a"
: >"$T/dialogs.txt"
# The Game editor is short enough that a focused call's header can scroll to the top of it (the
# scroll stops at the end of the content).
mkdir -p "$T/.lumo"
{
    printf '[Window][Game editor]\nPos=700,10\nSize=570,430\nCollapsed=0\n\n'
    y=10
    for library in "Draw call" Material Light Scene; do
        printf '[Window][%s library]\nPos=10,%d\nSize=360,300\nCollapsed=1\n\n' "$library" $y
        y=$((y + 30))
    done
} >"$T/.lumo/lumo-imgui.ini"

"$demo" --dl "$fixture" --layout "$layout" --pack "$T/a" --dialog-script "$T/dialogs.txt" \
    --dump-presets "$T/out" --animate --seconds 240 >"$out" 2>"$T/demo.err" &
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
# The layout's lines are "name x y w h"; names are matched whole (fixed strings).
rect() { awk -v n="$1" '{ name = $0; sub(/ [^ ]+ [^ ]+ [^ ]+ [^ ]+$/, "", name); if (name == n) r = $0 }
    END { if (r != "") { split(r, f, " "); k = length(f); printf "%d %d %d %d\n", f[k-3], f[k-2], f[k-1], f[k] } }' \
    "$layout" 2>/dev/null; }
has() { [ -n "$(rect "$1")" ]; }
lacks() { [ -f "$layout" ] && ! has "$1"; }
# pixel <file> <x> <y>: "R G B" (decimal) at a window point.
pixel() { convert "$1" -format "%[fx:int(255*p{$(($2 + ox)),$(($3 + oy))}.r)] %[fx:int(255*p{$(($2 + ox)),$(($3 + oy))}.g)] %[fx:int(255*p{$(($2 + ox)),$(($3 + oy))}.b)]" info:; }
shot() {
    sleep 0.7 # a few presents after the change
    import -window root "$T/$1" || fail "screenshot $1"
}
move_to() { # <layout name>: the pointer to the middle of the entry
    local x y w h
    read -r x y w h <<<"$(rect "$1")"
    xdotool mousemove $((ox + x + w / 2)) $((oy + y + h / 2))
    sleep 0.3
}
# click <layout name> <name that must appear>: clicks until the second name is listed (ImGui
# 1.86 samples the mouse once per frame: on a slow software device a click can fall between two).
click_until() {
    wait_for 20 has "$1" || fail "no item $1"
    for _ in 1 2 3 4 5; do
        move_to "$1"
        xdotool click 1
        wait_for 4 has "$2" && return 0
    done
    fail "clicking $1 did not show $2"
}

wait_for 60 grep -q "^window at " "$out" || fail "the demo did not come up"
grep -q "^pack loaded $T/a$" "$out" || fail "the pack was not loaded"
origin=$(sed -n 's/^window at //p' "$out")
ox=${origin%,*}
oy=${origin#*,}
draws=$(sed -n 's/^  draw calls //p' "$golden" | head -1)
pairs=$(sed -n 's/^  framebuffer pairs //p' "$golden" | head -1)
win=$(demo_window)
[ -n "$win" ] || fail "no window named Lumo"
xdotool mousemove $((ox + 20)) $((oy + 700))
xdotool windowfocus --sync "$win"
# The first frame waits for the renderer's shaders.
wait_for 120 test -f "$layout" || fail "no frame was drawn"

xdotool key F1
wait_for 30 has "Game editor" || fail "F1 did not open the Game editor"
for tab in Configuration Textures Debugger Render; do
    wait_for 10 has "tab:$tab" || fail "no tab $tab"
done
read -r gx gy gw gh <<<"$(rect "Game editor")"
echo "Game editor at $gx,$gy size ${gw}x$gh"

# Configuration.
click_until "tab:Configuration" "Graphics API"
for item in "Resolution Mode" "Color Format" "Post Blend Noise" "Scale LOD"; do
    has "$item" || fail "the Configuration tab has no $item"
done
has "Load pack" && fail "the Configuration tab shows the Textures tab's buttons"
shot configuration.png
# No sample-locations capability here: "Antialiasing" is drawn disabled (dimmed), its neighbours not.
frame_pixel() { local x y w h; read -r x y w h <<<"$(rect "$1")"; pixel "$T/configuration.png" $((x + 3)) $((y + 3)); }
aa=$(frame_pixel "Antialiasing")
filtering=$(frame_pixel "Filtering")
echo "combo frames: Antialiasing $aa, Filtering $filtering, Resolution Mode $(frame_pixel "Resolution Mode")"
[ "$filtering" = "$(frame_pixel "Resolution Mode")" ] || fail "the enabled combos differ"
[ "$aa" != "$filtering" ] || fail "the Antialiasing combo is not disabled"

# Textures: the pack folder is editable and loaded.
click_until "tab:Textures" "Load pack"
for item in "Load directory" "Save directory" "Start dumping textures" "Remove unused entries" \
    "Unload textures" "Load packs" "Load directories"; do
    has "$item" || fail "the Textures tab has no $item"
done
shot textures.png

# Debugger: the fixture's counts; the pair header opened lists the projections.
click_until "tab:Debugger" "Framebuffers #0"
wait_for 10 has "Draw calls: $draws" || fail "the debugger does not count $draws draw calls"
has "Framebuffer Pairs: $pairs" || fail "the debugger does not count $pairs framebuffer pairs"
click_until "Framebuffers #0" "Rectangle #0"
xdotool mousemove $((ox + 20)) $((oy + 710))
shot debugger.png
# Hovering the open pair's header colours every draw under it: the image turns magenta.
move_to "Framebuffers #0"
shot pair_hover.png
xdotool mousemove $((ox + 20)) $((oy + 710))
read -r r0 g0 b0 <<<"$(pixel "$T/debugger.png" 560 600)"
read -r r1 g1 b1 <<<"$(pixel "$T/pair_hover.png" 560 600)"
echo "image $r0 $g0 $b0 -> pair header hovered $r1 $g1 $b1"
[ $(((r1 + b1) / 2 - g1)) -gt $(((r0 + b0) / 2 - g0 + 40)) ] || fail "hovering the pair header does not colour its draws"

# Render: the plot and its lines.
click_until "tab:Render" "plot:Frametimes"
wait_for 10 has "plot:Frametimes/Present" || fail "the plot has no Present line"
shot render.png
read -r px py pw ph <<<"$(rect "plot:Frametimes")"
read -r lx ly _ _ <<<"$(rect "plot:Frametimes/Present")"
read -r hx hy _ _ <<<"$(rect "plot:Frametimes/Update Screen (API)")"
[ -n "$hx" ] || fail "the plot has no Update Screen (API) entry"
swatch=$(pixel "$T/render.png" $((lx + 3)) $((ly + 3)))
hidden=$(pixel "$T/render.png" $((hx + 3)) $((hy + 3)))
echo "legend: Present $swatch, Update Screen (API) $hidden"
[ "$swatch" = "76 114 176" ] || fail "the Present entry is not in its colour"
read -r hr hg hb <<<"$hidden"
[ $((hr - hg)) -le 8 ] && [ $((hg - hr)) -le 8 ] && [ $((hb - hg)) -le 8 ] && [ $((hg - hb)) -le 8 ] ||
    fail "Update Screen (API) is not hidden at first"
# Line pixels: the data area left of the legend, pixels close to a timer's colour.
lines=$(convert "$T/render.png" -crop "$((lx - px - 4))x$((ph - 2))+$((ox + px + 1))+$((oy + py + 1))" txt:- |
    python3 -c '
import re, sys
palette = [(76, 114, 176), (221, 132, 82), (85, 168, 104), (196, 78, 82), (129, 114, 179),
           (147, 120, 96), (218, 139, 195), (204, 185, 116), (100, 181, 205)]
seen = {}
for line in sys.stdin:
    m = re.search(r"\((\d+),(\d+),(\d+)", line)
    if not m or line.startswith("#"):
        continue
    c = tuple(int(v) for v in m.groups())
    for i, p in enumerate(palette):
        if sum(abs(a - b) for a, b in zip(c, p)) <= 24:
            seen[i] = seen.get(i, 0) + 1
print(len(seen), sum(seen.values()))
')
read -r colours count <<<"$lines"
echo "plot lines: $colours colours, $count pixels"
[ "${colours:-0}" -ge 3 ] && [ "${count:-0}" -ge 200 ] || fail "the plot draws no lines"

# A draw to pick: a recorded draw point in the image and outside the Game editor.
target=""
while read -r name x y _; do
    x=${x%.*}
    y=${y%.*}
    [ "$x" -ge 0 ] && [ "$x" -lt 1270 ] && [ "$y" -ge 0 ] && [ "$y" -lt 710 ] || continue
    if [ "$x" -lt $((gx - 10)) ] || [ "$y" -gt $((gy + gh + 10)) ]; then
        target="$name $x $y"
        break
    fi
done < <(grep -E "^draw:[0-9]+/[0-9]+/[0-9]+ " "$layout")
[ -n "$target" ] || fail "no draw point in the image outside the Game editor"
read -r name dx dy <<<"$target"
echo "right click at $name ($dx,$dy)"
popup='^Framebuffers #[0-9]+ - [A-Za-z]+ #[0-9]+ - Call #[0-9]+ '
entries=""
for _ in 1 2 3 4 5; do
    xdotool mousemove $((ox + dx)) $((oy + dy))
    sleep 0.3
    xdotool click 3
    wait_for 4 grep -q -E "$popup" "$layout" && { entries=1; break; }
done
[ -n "$entries" ] || fail "the right click opened no popup"
# The popup's first entry: the topmost.
first=$(grep -E "$popup" "$layout" | awk '{ y = $(NF-2); name = $0; sub(/ [^ ]+ [^ ]+ [^ ]+ [^ ]+$/, "", name);
    if (best == "" || y < besty) { best = name; besty = y } } END { print best }')
[[ $first =~ ^Framebuffers\ \#([0-9]+)\ -\ ([A-Za-z]+)\ \#([0-9]+)\ -\ Call\ \#([0-9]+)$ ]] ||
    fail "cannot read the popup entry '$first'"
fp=${BASH_REMATCH[1]}
fkind=${BASH_REMATCH[2]}
fj=${BASH_REMATCH[3]}
fk=${BASH_REMATCH[4]}
echo "popup's first entry: $first"
shot popup.png
click_until "$first" "Create draw call mod"
lacks "$first" || fail "clicking the entry did not close the popup"
shot focus.png
# The Debugger tab is selected: its items are listed, the other tabs' are not, and its tab has the
# selected tab's colour.
has "Draw calls: $draws" || fail "the focus did not select the Debugger tab"
has "Load pack" && fail "the focus left the Textures tab's items"
has "plot:Frametimes" && fail "the focus left the Render tab's plot"
read -r tx ty tw th <<<"$(rect "tab:Debugger")"
read -r rx ry rw rh <<<"$(rect "tab:Render")"
[ "$(pixel "$T/focus.png" $((tx + 4)) $((ty + th - 3)))" != "$(pixel "$T/focus.png" $((rx + 4)) $((ry + th - 3)))" ] ||
    fail "the Debugger tab does not look selected"
# The path is open: the pair, the projection and the call, the call's header at the top.
has "Framebuffers #$fp" && has "$fkind #$fj" && has "Call #$fk" || fail "the path to $first is not open"
read -r cx cy cw ch <<<"$(rect "Call #$fk")"
echo "focused header Call #$fk at y $cy (tab bar bottom $((ty + th)))"
[ "$cy" -ge $((ty + th)) ] && [ "$cy" -le $((ty + th + 40)) ] || fail "the focused call's header is not at the top"

# The draw's preset: "Create draw call mod" expands the collapsed library window with its name popup.
read -r _ _ _ lh <<<"$(rect "Draw call library")"
[ -n "$lh" ] && [ "$lh" -lt 40 ] || fail "the Draw call library window is not collapsed at first"
click_until "Create draw call mod" "New preset name/Name"
read -r _ _ _ lh <<<"$(rect "Draw call library")"
echo "Draw call library height $lh"
[ "$lh" -gt 100 ] || fail "Create draw call mod did not expand the Draw call library window"
move_to "New preset name/Name"
xdotool click 1
sleep 0.3
xdotool type --delay 60 picked
sleep 0.5
for _ in 1 2 3 4 5; do
    has "New preset name/OK" || break
    move_to "New preset name/OK"
    xdotool click 1
    wait_for 3 lacks "New preset name/OK" && break
done
lacks "New preset name/OK" || fail "OK did not close the name popup"
shot preset.png

key=$(sed -n "s|^draw key $fp/$fj/$fk ||p" "$out" | tail -1)
[ -n "$key" ] || fail "the demo printed no key for draw $fp/$fj/$fk"
xdotool key Escape
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the demo exited with $status"
python3 - "$T/out/drawcall.json" "$key" <<'EOF' || fail "drawcall.json holds no preset 'picked' with the draw's key and full masks"
import json, sys
fields = [int(v) for v in sys.argv[2].split()]
want = {"combineL": fields[0], "combineH": fields[1], "otherModeL": fields[2], "otherModeH": fields[3],
        "geometryMode": fields[4], "tmemHashes": fields[5:13]}
for preset in json.load(open(sys.argv[1]))["presets"]:
    if preset["name"] != "picked":
        continue
    print("preset key", preset["key"], "mask", preset["mask"])
    ones = {"otherModeL": 2**32 - 1, "otherModeH": 2**32 - 1, "geometryMode": 2**32 - 1, "attribute": 2**64 - 1}
    sys.exit(0 if preset["key"] == want and preset["mask"] == ones else 1)
print("no preset named picked")
sys.exit(1)
EOF

if [ -n "${LUMO_TEST_PNG_DIR:-}" ]; then
    mkdir -p "$LUMO_TEST_PNG_DIR"
    for f in configuration textures debugger render focus; do
        cp "$T/$f.png" "$LUMO_TEST_PNG_DIR/editor_$f.png"
    done
fi
echo "editor shots passed"
