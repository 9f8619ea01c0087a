#!/bin/sh
# A quit event posted after 10 of 1000 frames: the demo stops there and exits 0.
#   check_quit.sh <lumo_window_demo>
set -eu
out=$("$1" --frames 1000 --quit-after 10)
echo "$out"
echo "$out" | grep -q "^presented 10, skipped 0," || { echo "the run did not stop at the quit event"; exit 1; }
