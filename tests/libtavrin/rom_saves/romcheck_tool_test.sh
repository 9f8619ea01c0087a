#!/usr/bin/env bash
# The image-check tool on the synthetic image in each byte order: the result is 0 (Good)
# and the stored copy equals the big-endian image. A 4-byte file with the big-endian
# magic is 2 (NotARom).
set -euo pipefail
tools="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
hash="$("$tools/make_test_image" "$work/image.z64" --print-hash)"
for order in z64 v64 n64; do
    "$tools/make_test_image" "$work/in.$order" --order "$order"
    mkdir -p "$work/app.$order"
    result="$("$tools/romcheck" "$work/in.$order" "$work/app.$order" --hash "$hash")"
    [ "$result" = 0 ] || { echo "$order: result $result"; exit 1; }
    cmp "$work/app.$order/pellvane.vxa.us.1.0.z64" "$work/image.z64"
done
printf '\x80\x37\x12\x40' > "$work/four"
result="$("$tools/romcheck" "$work/four" "$work/app.z64" --hash "$hash")"
[ "$result" = 2 ] || { echo "four bytes: result $result"; exit 1; }
echo ok
