#!/bin/bash
# Screenshots of the preset windows in lumo_inspector_demo, driven with xdotool under Xvfb:
#   preset_shots.sh <build directory> <work directory>
# The demo starts with the fixture libraries of tests/lumo_presets/fixtures. F1 opens the
# inspector (presets.png: the four windows over the frame); the "street" light preset's header
# opens and a click on the "spot" light's marker picks it; the panel's next frames show the radius
# spheres, the gizmo and the spot cones (picked.png); the gizmo's X handle is dragged by 100
# pixels; in "Material library" "New preset" adds "glossy" and "Save library" writes it to the
# file the dialog script names. On exit the demo saves its libraries to out/: the spot light moved
# along x only.
set -u
build=$1
T=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
demo="$build/tools/lumo_inspector_demo"
mkdir -p "$T"
T=$(cd "$T" && pwd)
rm -rf "$T/.lumo" "$T/.config" "$T"/*.png "$T/layout.txt" "$T/demo.out" "$T/out" "$T/material.json"*
export HOME="$T" GSETTINGS_BACKEND=memory
out="$T/demo.out"
layout="$T/layout.txt"
printf '%s\n' "$T/material.json" >"$T/dialogs.txt"

"$demo" --presets "$source_dir/tests/lumo_presets/fixtures" --layout "$layout" --dialog-script "$T/dialogs.txt" \
    --dump-presets "$T/out" --seconds 240 >"$out" 2>"$T/demo.err" &
pid=$!
fail() {
    echo "FAILED: $*"
    echo "--- demo output"; cat "$out"; echo "--- demo errors"; cat "$T/demo.err"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exit 1
}
source "$(dirname "$0")/shots_lib.sh"
# rect <name>: "x y w h" of a layout entry, as integers (points have w = h = 0).
rect() { grep -F "$1 " "$layout" 2>/dev/null | grep -E "^.* [-0-9.e]+ [-0-9.e]+ [-0-9.e]+ [-0-9.e]+$" |
    awk -v n="$1" '{ name = $0; sub(/ [^ ]+ [^ ]+ [^ ]+ [^ ]+$/, "", name); if (name == n) print }' | tail -1 |
    awk '{ printf "%d %d %d %d\n", $(NF-3), $(NF-2), $(NF-1), $NF }'; }
has() { [ -n "$(rect "$1")" ]; }
shot() {
    sleep 0.5
    import -window root "$T/$1" || fail "screenshot $1"
}
click_at() { # <x> <y> in window coordinates
    xdotool mousemove $((ox + $1)) $((oy + $2))
    sleep 0.3
    xdotool click 1
    sleep 0.4
}
click_item() { # <layout name>
    wait_for 20 has "$1" || fail "no item $1"
    local x y w h
    read -r x y w h <<<"$(rect "$1")"
    click_at $((x + w / 2)) $((y + h / 2))
}

wait_for 60 grep -q "^window at " "$out" || fail "the demo did not come up"
origin=$(sed -n 's/^window at //p' "$out")
ox=${origin%,*}
oy=${origin#*,}
win=$(demo_window)
[ -n "$win" ] || fail "no window named Lumo"
xdotool mousemove $((ox + 640)) $((oy + 700))
xdotool windowfocus --sync "$win"
sleep 1

xdotool key F1
for w in "Draw call library" "Material library" "Light library" "Scene library"; do
    wait_for 20 has "$w" || fail "F1 did not open $w"
done
shot presets.png

# Open the light preset and pick the spot light by its marker.
click_item "Light library/street"
wait_for 20 has "light:street/spot" || fail "no marker for the spot light"
read -r mx my _ _ <<<"$(rect "light:street/spot")"
click_at "$mx" "$my"
wait_for 20 has "gizmo:x" || fail "picking the marker did not select the light"
shot picked.png

# Drag the gizmo's X handle by 100 pixels.
read -r gx gy _ _ <<<"$(rect "gizmo:x")"
xdotool mousemove $((ox + gx)) $((oy + gy))
sleep 0.3
xdotool mousedown 1
sleep 0.2
for i in $(seq 1 10); do
    xdotool mousemove $((ox + gx + i * 10)) $((oy + gy))
    sleep 0.05
done
sleep 0.3
xdotool mouseup 1
sleep 0.5

# A new material, saved through the dialog.
click_item "Material library/New preset"
click_item "New preset name/Name"
xdotool type --delay 50 glossy
sleep 0.5
click_item "New preset name/OK"
click_item "Material library/Save library"
wait_for 20 test -f "$T/material.json" || fail "Save library wrote no $T/material.json"
grep -q '"name": "glossy"' "$T/material.json" || fail "$T/material.json holds no glossy preset"

xdotool key Escape
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the demo exited with $status"

python3 - "$source_dir/tests/lumo_presets/fixtures/light.json" "$T/out/light.json" <<'EOF' || fail "the spot light did not move along x only"
import json, sys
def spot(path):
    for preset in json.load(open(path))["presets"]:
        if preset["name"] == "street":
            for light in preset["lights"]:
                if light["name"] == "spot":
                    return light["description"]["position"]
before, after = spot(sys.argv[1]), spot(sys.argv[2])
print("spot", before, "->", after)
sys.exit(0 if after[0] != before[0] and after[1:] == before[1:] else 1)
EOF

if [ -n "${LUMO_TEST_PNG_DIR:-}" ]; then
    mkdir -p "$LUMO_TEST_PNG_DIR"
    for f in presets picked; do cp "$T/$f.png" "$LUMO_TEST_PNG_DIR/preset_$f.png"; done
fi
echo "preset shots passed"
