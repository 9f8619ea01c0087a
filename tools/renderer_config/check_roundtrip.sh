#!/bin/sh
# Runs lumo_config_roundtrip on a fresh directory and on hand-written files.
set -u
tool="$1"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$tool" "$T" > "$T/out.txt" || fail "round trip exited $?"
[ -f "$T/lumo.json" ] || fail "no lumo.json written"
cmp -s "$T/out.txt" "$T/lumo.json" || fail "printed text differs from the file"
head -c 48 "$T/lumo.json" | grep -q '^{' || fail "not a JSON object"
grep -q '^        "antialiasing": "None",$' "$T/lumo.json" || fail "antialiasing member"
tail -c 2 "$T/lumo.json" | od -c | grep -q '}  \\n' || fail "one newline after the document"

"$tool" --check "$T/lumo.json" > "$T/check.txt" 2> "$T/err.txt" || fail "check of the written file"
cmp -s "$T/check.txt" "$T/lumo.json" || fail "check of the default file prints another record"
[ -s "$T/err.txt" ] && fail "check of a good file wrote to standard error"

printf '{"configuration": {"refreshRateTarget": 5000, "graphicsAPI": "Metal", "displayBuffering": 7}}' > "$T/a.json"
"$tool" --check "$T/a.json" > "$T/check.txt" 2> "$T/err.txt" || fail "check of a valid file"
grep -q '"refreshRateTarget": 1000,' "$T/check.txt" || fail "refresh rate not clamped"
grep -q '"graphicsAPI": "Automatic",' "$T/check.txt" || fail "Metal not turned into Automatic"
grep -q '"displayBuffering": 1,' "$T/check.txt" || fail "display buffering not validated"

printf '{"configuration": {' > "$T/bad.json"
"$tool" --check "$T/bad.json" > "$T/check.txt" 2> "$T/err.txt" && fail "a malformed file loaded"
grep -q '^JSON parsing error: ' "$T/err.txt" || fail "no parsing error line"
cmp -s "$T/check.txt" "$T/lumo.json" || fail "malformed file did not give the defaults"

"$tool" "$T/no/such/dir" > /dev/null 2>&1 && fail "wrote into a missing directory"
echo "config round trip check passed"
