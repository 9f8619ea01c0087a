#!/bin/sh
# texdump_demo writes the six dump files of one base, and texpack_tool hash on that base prints
# the 16 digits of its name.
#   check_texdump.sh <texdump_demo> <texpack_tool> <work folder>
set -eu
demo=$1
tool=$2
dir=$3
rm -rf "$dir"
base=$("$demo" "$dir")
for suffix in .tmem .rice.rdram .rice.json .rice.palette.rdram .rice.palette.json .tile.json; do
  [ -f "$base$suffix" ] || { echo "missing $base$suffix"; exit 1; }
done
[ "$(ls "$dir" | wc -l)" -eq 6 ] || { echo "other files in $dir"; exit 1; }
name=$(basename "$base")
digits=${name%.v5}
hash=$("$tool" hash "$base")
[ "$hash" = "$digits" ] || { echo "texpack_tool hash printed $hash for $name"; exit 1; }
echo "texture dump check passed"
