#!/bin/bash
# One-off check of the inspector demo's real GTK dialogs under Xvfb (not part of the test run):
#   xvfb-run -a -s "-screen 0 1280x720x24" tests/lumo_inspector/dialog_smoke.sh <build directory> <work directory>
# Open: typing an existing path with non-ASCII characters and Return prints that path; Escape
# prints an empty line. Save prints the path typed, folder the folder entered. save.png shows
# the save dialog with its "Image Files" filter.
set -u
demo="$1/tools/lumo_inspector_demo"
T=$2
mkdir -p "$T"
T=$(cd "$T" && pwd)
export HOME="$T" GSETTINGS_BACKEND=memory
dir="$T/Bilder ä"
mkdir -p "$dir"
printf 'x' >"$dir/tëst é.png"
failures=0

find_window() {
    local id=""
    for _ in $(seq 1 300); do
        id=$(xwininfo -root -tree 2>/dev/null | grep -E "\"$1\"" | head -1 | awk '{print $1}')
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# run <kind> <title> <keys: "type:<text>" or "escape"> <expected last line> [screenshot]
run() {
    local kind=$1 title=$2 action=$3 expected=$4 shot=${5:-}
    local out="$T/$kind.out"
    "$demo" --dialog "$kind" >"$out" 2>"$T/$kind.err" &
    local pid=$!
    local win
    if ! win=$(find_window "$title"); then
        echo "FAIL $kind: no dialog \"$title\""
        kill "$pid"
        failures=$((failures + 1))
        return
    fi
    sleep 1
    xdotool windowfocus --sync "$win"
    if [ "$action" = escape ]; then
        xdotool key Escape
    else
        xdotool key --delay 100 ctrl+l
        xdotool type --delay 40 "${action#type:}"
        sleep 0.5
        [ -n "$shot" ] && import -window root "$T/$shot"
        if [ "$kind" = folder ]; then
            # The folder chooser opens on Recent and a typed folder is only completed there:
            # go Home (the work directory), enter its one folder with a double click, and
            # Return chooses the folder shown.
            eval "$(xdotool getwindowgeometry --shell "$win")"
            xdotool mousemove $((X + 57)) $((Y + 60)) click 1
            sleep 1
            xdotool mousemove $((X + 208)) $((Y + 85)) click --repeat 2 --delay 80 1
            sleep 1
        fi
        xdotool key Return
    fi
    wait "$pid"
    local actual
    actual=$(tail -n 1 "$out")
    if [ "$actual" = "$expected" ]; then
        echo "ok   $kind ($action): \"$actual\""
    else
        echo "FAIL $kind ($action): \"$actual\", expected \"$expected\""
        failures=$((failures + 1))
    fi
}

run open "Open File" "type:$dir/tëst é.png" "$dir/tëst é.png"
run open "Open File" escape ""
run save "Save File" "type:$dir/neu ö.png" "$dir/neu ö.png" save.png
run folder "Select Folder" "type:$dir/" "$dir"
[ "$failures" -eq 0 ] && echo "dialog smoke passed"
exit "$failures"
