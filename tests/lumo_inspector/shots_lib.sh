# Shared by the inspector's xdotool shot scripts (sourced, not run).

# wait_for <seconds> <command...>: polls the command every 0.1 s until it succeeds; fails when
# it never did within the time.
wait_for() {
    local tries=$(($1 * 10))
    shift
    for _ in $(seq 1 "$tries"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# demo_window: prints the id of the demo's window (named "Lumo") once it exists, within 10 s;
# prints nothing when it never appeared.
demo_window() {
    local found
    for _ in $(seq 1 100); do
        found=$(xdotool search --name '^Lumo$' 2>/dev/null | head -1)
        [ -n "$found" ] && break
        sleep 0.1
    done
    echo "$found"
}
