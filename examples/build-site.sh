#!/usr/bin/env bash
# Composes the example site into the folder given (site/ when none is given),
# and bundles and minifies its scripts there. The folder ends up holding only
# what a web server serves: the pages, site.min.js and style.css.
#
# The programs come from KELMORA_BIN_DIR when it is set (a folder holding
# compose-dir, bundle-js and minify-js, such as /usr/bin after installing the
# package); otherwise the script builds them in build/ first, installing the
# Debian packages the build needs when run as root, or naming them otherwise.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(dirname "$here")"
out="${1:-site/}"
case "$out" in */) ;; *) out="$out/" ;; esac

if [ -n "${KELMORA_BIN_DIR:-}" ]; then
  # Made absolute, since the programs run from inside the site's folder.
  bin="$(cd "$KELMORA_BIN_DIR" && pwd)"
  compose_dir="$bin/compose-dir"
  bundle_js="$bin/bundle-js"
  minify_js="$bin/minify-js"
else
  . "$top/tools/need-packages.sh"
  need_build_tools
  install_needed
  cmake --preset default -S "$top" >/dev/null
  cmake --build "$top/build" --target compose-dir bundle-js minify-js >/dev/null
  compose_dir="$top/build/compose-dir/compose-dir"
  bundle_js="$top/build/jstools/bundle-js"
  minify_js="$top/build/jstools/minify-js"
fi

# The bundle is only the minifier's input, so it is made outside the site.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$out"
out="$(cd "$out" && pwd)/"
# Templates include each other by paths relative to the site's folder.
cd "$here/site"
"$compose_dir" ./ "$out"
"$bundle_js" "$work/site.js" js/ .js
"$minify_js" "$work/site.js" "${out}site.min.js"
cp style.css "$out"
echo "composed the example site into $out"
