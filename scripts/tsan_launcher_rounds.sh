#!/usr/bin/env bash
# Starts the program of a ThreadSanitizer build at the launcher and ends it, round after round:
# ROUNDS (default 5) times by closing its window (the close request a window manager sends) and
# ROUNDS times by SIGTERM. Each round waits until the launcher has drawn its first frame with
# text (tools/first_screen), then ends the program and waits for it. A round passes when the
# program ends with status 0 and wrote no ThreadSanitizer report.
#
#   scripts/tsan_launcher_rounds.sh [BUILD_DIR]     (default build-tsan; needs the targets
#                                                   pellvane and pellvane_first_screen built)
#
# Runs on a display of its own (xvfb-run) with a fresh application folder (HOME) and SDL's dummy
# audio driver. Reports stay in the work folder printed at the end when a round fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-tsan}" && pwd)
rounds=${ROUNDS:-5}
program=$build/src/main/pellvane
watcher=$build/tools/pellvane_first_screen
for f in "$program" "$watcher"; do
  [ -x "$f" ] || { echo "tsan_launcher_rounds: $f is not built" >&2; exit 2; }
done

work=$(mktemp -d /tmp/tsan_launcher_rounds.XXXXXX)
mkdir -p "$work/home"
failed=0
for end in close term; do
  # A shutdown under the sanitizer takes several seconds on a busy machine: wait long before
  # the watcher kills the program.
  TSAN_OPTIONS="suppressions=$root/scripts/tsan_suppressions.txt second_deadlock_stack=1 log_path=$work/tsan" \
    HOME=$work/home SDL_AUDIODRIVER=dummy \
    xvfb-run -a -s "-screen 0 1920x1080x24" \
    "$watcher" --runs "$rounds" --end "$end" --exit-wait 240 "$program" \
    >"$work/$end.out" 2>"$work/$end.err" || true
  n=0
  while read -r line; do
    case "$line" in run\ [0-9]*:\ pid\ *) ;; *) continue ;; esac
    n=$((n + 1))
    pid=$(sed -n 's/^run [0-9]*: pid \([0-9-]*\),.*/\1/p' <<<"$line")
    how=$(sed -n 's/.*ended after [0-9-]* ms: //p' <<<"$line")
    took=$(sed -n 's/.*ended after \([0-9-]*\) ms.*/\1/p' <<<"$line")
    text=$(sed -n 's/.*first frame with text \([0-9-]*\) ms.*/\1/p' <<<"$line")
    verdict=ok
    if [ "$text" = "-1" ]; then verdict="no frame with text"; fi
    if [ "$how" != "status 0" ]; then verdict="ended with $how"; fi
    if [ -s "$work/tsan.$pid" ]; then
      reports=$(grep -c '^WARNING: ThreadSanitizer' "$work/tsan.$pid" || true)
      verdict="$reports ThreadSanitizer report(s) in $work/tsan.$pid"
    fi
    printf 'round %s %d: first frame with text after %s ms, ended after %s ms with %s: %s\n' "$end" "$n" "$text" \
      "$took" "$how" "$verdict"
    [ "$verdict" = ok ] || failed=$((failed + 1))
  done <"$work/$end.out"
  if [ "$n" -ne "$rounds" ]; then
    echo "round $end: $n of $rounds rounds ran (see $work/$end.err)"
    failed=$((failed + rounds - n))
  fi
done
# Reports of the watcher itself (also built with the sanitizer) count too.
for f in "$work"/tsan.*; do
  [ -e "$f" ] || continue
  pid=${f##*.}
  grep -q "pid $pid," "$work/close.out" "$work/term.out" || {
    echo "ThreadSanitizer report outside the program: $f"
    failed=$((failed + 1))
  }
done
if [ "$failed" -ne 0 ]; then
  echo "tsan_launcher_rounds: $failed of $((2 * rounds)) rounds failed; output in $work"
  exit 1
fi
echo "tsan_launcher_rounds: all $((2 * rounds)) rounds ended with status 0 and no report"
rm -rf "$work"
