# Sourced by the smoke checks. find_window <title regex>: prints the id of the first
# top-level window whose name matches, waiting up to 30 s for it to appear. Xvfb has no
# window manager, so windows are found in the root window's tree.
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
