#!/usr/bin/env bash
# Builds the programs and composes the example site into the folder given
# (site/ when none is given).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(dirname "$here")"
out="${1:-site/}"
case "$out" in */) ;; *) out="$out/" ;; esac

cmake --preset default -S "$top" >/dev/null
cmake --build "$top/build" >/dev/null

mkdir -p "$out"
out="$(cd "$out" && pwd)/"
# Templates include each other by paths relative to the site's folder.
cd "$here/site"
"$top/build/compose-dir/compose-dir" ./ "$out"
echo "composed the example site into $out"
