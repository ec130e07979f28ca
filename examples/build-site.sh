#!/usr/bin/env bash
# Builds the programs, composes the example site into the folder given (site/
# when none is given), and bundles and minifies its scripts there.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(dirname "$here")"
out="${1:-site/}"
case "$out" in */) ;; *) out="$out/" ;; esac

cmake --preset default -S "$top" >/dev/null
cmake --build "$top/build" >/dev/null

mkdir -p "$out"
out="$(cd "$out" && pwd)/"
bin="$top/build"
# Templates include each other by paths relative to the site's folder.
cd "$here/site"
"$bin/compose-dir/compose-dir" ./ "$out"
"$bin/jstools/bundle-js" "${out}js/site.js" js/ .js
"$bin/jstools/minify-js" "${out}js/site.js" "${out}site.min.js"
cp style.css "$out"
echo "composed the example site into $out"
