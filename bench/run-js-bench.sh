#!/usr/bin/env bash
# Benchmark of minify-js and bundle-js against their peers, side by side in
# one run, as ratios.
#
# usage: bench/run-js-bench.sh [--smoke]
#
# The full run installs the pinned libraries and peers (npm ci in bench/js),
# builds a corpus of about 50 MB of real, non-minified JavaScript and trees of
# 20,000 small and 50 large files, and prints every figure with its peer's,
# the ratio and whether each target holds. --smoke runs every part on a few
# megabytes of generated JavaScript in seconds, without the peers, and judges
# nothing but that the tools ran and wrote what they should.
#
# The tools come from $KELMORA_BUILD_DIR (default: build/), built there when
# missing. Scratch files go to a fresh directory under ${TMPDIR:-/tmp}.
set -euo pipefail
export LC_ALL=C
repo=$(cd "$(dirname "$0")/.." && pwd)
here=$repo/bench/js
smoke=0
case ${1:-} in
  --smoke) smoke=1 ;;
  '') ;;
  *) echo "usage: $0 [--smoke]" >&2; exit 2 ;;
esac

build=${KELMORA_BUILD_DIR:-$repo/build}
minify=$build/jstools/minify-js
bundle=$build/jstools/bundle-js
if [ ! -x "$minify" ] || [ ! -x "$bundle" ]; then
  (cd "$repo" && cmake --preset default >/dev/null && cmake --build "$build" --target minify-js bundle-js >/dev/null)
fi
if [ ! -x /usr/bin/time ]; then
  apt-get update >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends time >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelmora-js-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck source=js/measure.sh
. "$here/measure.sh"

# ---- the inputs ----

if [ "$smoke" = 1 ]; then
  # Every kind of text the minifier knows, repeated to a few megabytes.
  snippet=$work/snippet.js
  cat > "$snippet" <<'JS'
/**
 * A block comment, the way libraries document their functions.
 * @param {string} name
 */
function greet(name, count) {
    // A line comment.
    var message = 'Hello, ' + name + "!\t" + `and ${count} more`;
    var pattern = /^[a-z\/]+\d*$/gi, n = count - -1, m = n + +count;
    if (pattern.test(name) && n > 0) { return message.replace(/\s+/g, ' '); }
    return [message, n, m].join(",\r\n");
}
JS
  corpus=$work/corpus.js
  cp "$snippet" "$corpus"
  for ((i = 0; i < 13; i++)); do cat "$corpus" "$corpus" > "$work/twice.js" && mv "$work/twice.js" "$corpus"; done
  small_count=200 small_bytes=4000 large_count=3 large_bytes=$((2 * 1024 * 1024))
  fast_runs=1 peer_runs=0
else
  if [ ! -d "$here/node_modules" ] || [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
    (cd "$here" && npm ci --no-audit --no-fund >/dev/null)
  fi
  corpus=$work/corpus.js
  "$here/make-corpus.sh" "$here/node_modules" "$minify" "$corpus"
  small_count=20000 small_bytes=4000 large_count=50 large_bytes=$((5 * 1024 * 1024))
  fast_runs=11 peer_runs=3
fi
corpus_bytes=$(stat -c %s "$corpus")
"$here/make-bundle-trees.sh" "$corpus" "$work/trees" "$small_count" "$small_bytes" "$large_count" "$large_bytes"

# ---- the runs ----

echo "Kelmora JavaScript tools benchmark, $(nproc) cores$([ "$smoke" = 1 ] && echo ', smoke mode: nothing judged')"
echo "corpus: $corpus_bytes bytes; bundles: $small_count files of $small_bytes bytes, $large_count of $large_bytes"
echo

measure "$fast_runs" "$work/out.min.js" 0 "$minify" "$corpus" "$work/out.min.js"
minify_s=$best_seconds minify_kb=$peak_kb
[ -s "$work/out.min.js" ] || { echo "minify-js wrote nothing" >&2; exit 1; }
measure "$fast_runs" "$work/out.cat.js" 1 cat "$corpus"
cat_s=$best_seconds cat_kb=$peak_kb

# In smoke mode the targets are named but not judged.
target() {
  if [ "$smoke" = 1 ]; then echo "$1: not judged"; else echo "$1: $(holds "$2")"; fi
}
row() { printf '%-34s %12s  %-30s %12s  %8s  %s\n' "$@"; }
row "figure" "value" "peer" "peer's value" "ratio" "target"
row "minify-js throughput (MB/s)" "$(megabytes_per_second "$corpus_bytes" "$minify_s")" \
  "cat (MB/s)" "$(megabytes_per_second "$corpus_bytes" "$cat_s")" "" ""
row "minify-js time (s)" "$minify_s" "cat (s)" "$cat_s" "$(ratio "$minify_s" "$cat_s")" \
  "$(target "at most 1.3" "$minify_s <= 1.3 * $cat_s")"
row "minify-js peak memory (KB)" "$minify_kb" "cat (KB)" "$cat_kb" "" \
  "$(target "under 16 MB" "$minify_kb < 16384")"

if [ "$peer_runs" -gt 0 ]; then
  bin=$here/node_modules/.bin
  measure "$peer_runs" "$work/out.esbuild.js" 0 "$bin/esbuild" --minify-whitespace --log-level=error "$corpus" "--outfile=$work/out.esbuild.js"
  row "minify-js time (s)" "$minify_s" "esbuild --minify-whitespace (s)" "$best_seconds" \
    "$(ratio "$best_seconds" "$minify_s")" "esbuild/minify-js at least 25: $(holds "$best_seconds >= 25 * $minify_s")"
  row "" "" "esbuild (MB/s, peak KB)" "$(megabytes_per_second "$corpus_bytes" "$best_seconds"), $peak_kb" "" ""
  for peer in terser uglifyjs; do
    # Neither compresses nor mangles unless asked to.
    measure 1 "$work/out.$peer.js" 0 "$bin/$peer" "$corpus" -o "$work/out.$peer.js"
    row "minify-js time (s)" "$minify_s" "$peer, no compress or mangle (s)" "$best_seconds" \
      "$(ratio "$best_seconds" "$minify_s")" "peer only"
    row "" "" "$peer (MB/s, peak KB)" "$(megabytes_per_second "$corpus_bytes" "$best_seconds"), $peak_kb" "" ""
  done
fi

# Each bundle holds every file after its header, in name order.
bundle_tree() {
  local tree=$1 label=$2
  local files=("$work/trees/$tree"/*.js)
  measure "$fast_runs" "$work/bundle.js" 0 "$bundle" "$work/bundle.js" "$work/trees/$tree/" .js
  local bundle_s=$best_seconds bundle_kb=$peak_kb
  # Each header is a newline, "/* ", the path, " */" and a newline.
  local expected f
  expected=$(stat -c %s -- "${files[@]}" | awk '{ n += $1 } END { print n }')
  for f in "${files[@]}"; do expected=$((expected + ${#f} + 8)); done
  [ "$(stat -c %s "$work/bundle.js")" = "$expected" ] || { echo "bundle of $tree has the wrong size" >&2; exit 1; }
  if [ "$smoke" = 1 ]; then
    for f in "${files[@]}"; do printf '\n/* %s */\n' "$f"; cat "$f"; done > "$work/expected.js"
    cmp -s "$work/bundle.js" "$work/expected.js" || { echo "bundle of $tree differs" >&2; exit 1; }
  fi
  measure "$fast_runs" "$work/bundle.cat.js" 1 cat "${files[@]}"
  row "bundle-js, $label (s)" "$bundle_s" "cat of the same files (s)" "$best_seconds" \
    "$(ratio "$bundle_s" "$best_seconds")" "$(target "at most 1.2" "$bundle_s <= 1.2 * $best_seconds")"
  row "bundle-js, $label (peak KB)" "$bundle_kb" "cat (peak KB)" "$peak_kb" "" ""
}
bundle_tree small "$small_count small files"
bundle_tree large "$large_count large files"

if [ "$smoke" = 1 ]; then
  echo
  echo "smoke run complete: every part ran; times are not judged"
fi
