#!/usr/bin/env bash
# usage: make-bundle-trees.sh SOURCE_FILE OUT_DIR SMALL_COUNT SMALL_BYTES LARGE_COUNT LARGE_BYTES
# Fills OUT_DIR/small with SMALL_COUNT files of SMALL_BYTES each and
# OUT_DIR/large with LARGE_COUNT files of LARGE_BYTES each, all cut from
# SOURCE_FILE, taken round again where it runs out.
set -euo pipefail
source_file=$1 out=$2 small_count=$3 small_bytes=$4 large_count=$5 large_bytes=$6
mkdir -p "$out/small" "$out/large"
size=$(stat -c %s "$source_file")
long="$out/long.js"
: > "$long"
need=$((small_count * small_bytes > 2 * large_bytes ? small_count * small_bytes : 2 * large_bytes))
while [ "$(stat -c %s "$long")" -lt "$need" ]; do cat "$source_file" >> "$long"; done
head -c $((small_count * small_bytes)) "$long" |
  split -b "$small_bytes" -d -a 5 --additional-suffix=.js - "$out/small/part-"
for ((i = 0; i < large_count; i++)); do
  dd if="$long" of="$(printf '%s/large/lib-%02d.js' "$out" "$i")" bs=1M iflag=skip_bytes,count_bytes \
    skip=$(((i * 1000003) % size)) count="$large_bytes" status=none
done
rm -f "$long"
