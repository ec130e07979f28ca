#!/usr/bin/env bash
# Measures compose-dir --watch and --isolated on a generated blog, against the
# one-core run and a parallel read+create bound, and says which targets hold.
#
#   bench/run-watch-bench.sh           100,000 pages; some minutes, alone on the machine
#   bench/run-watch-bench.sh --smoke   1,000 pages, in seconds; judges nothing
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
smoke=0
[ "${1:-}" = --smoke ] && smoke=1
if [ $smoke = 1 ]; then pages=1000; runs=1; else pages=100000; runs=3; fi
cores=$(nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/kel-watch-bench.XXXXXX")
watcher=
trap '[ -n "$watcher" ] && kill "$watcher" 2>/dev/null; rm -rf "$work"' EXIT

build="$root/build/bench"
cmake -S "$root/bench" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" >/dev/null
kel_bench="$build/kel_bench"
compose_dir="$build/kelmora/compose-dir/compose-dir"

median_places=4
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"

"$kel_bench" blog "$work/blog" "$pages"
cd "$work/blog"
printf 'Kelmora watch benchmark, %s, %s cores, %s pages%s\n\n' "$(date -u +%Y-%m-%d)" "$cores" "$pages" \
  "$([ $smoke = 1 ] && echo ', smoke mode')"

echo "== Full builds, median of $runs =="
one_core=$(seconds out "$compose_dir" src/ out/)
over=$(seconds --over "$compose_dir" src/ out/)
isolated=$(seconds out "$compose_dir" --isolated src/ out/)
bound=()
for _ in $(seq "$runs"); do rm -rf bound; sync; bound+=("$("$kel_bench" copy-pages-at-once src bound "$cores")"); done
bound_s=$(median "${bound[@]}")
one_bound=()
for _ in $(seq "$runs"); do rm -rf bound; sync; one_bound+=("$("$kel_bench" copy-pages src bound)"); done
one_bound_s=$(median "${one_bound[@]}")
rm -rf bound
printf '%-44s %8s s\n' "compose-dir, one core, fresh" "$one_core"
printf '%-44s %8s s\n' "compose-dir, one core, over its last build" "$over"
printf '%-44s %8s s\n' "read+create bound, one thread" "$one_bound_s"
printf '%-44s %8s s\n' "read+create bound, $cores threads" "$bound_s"
r=$(ratio "$isolated" "$bound_s")
printf '%-44s %8s s  / bound %s (<= 1.3: %s)\n' "compose-dir --isolated, $cores cores, fresh" "$isolated" "$r" \
  "$(holds "$r" "<=" 1.3)"
isolated_over=$(seconds --over "$compose_dir" --isolated src/ out/)
rebuild=()
for _ in $(seq "$runs"); do sync; rebuild+=("$("$kel_bench" rebuild-pages-at-once src out "$cores")"); done
rebuild_s=$(median "${rebuild[@]}")
one_rebuild=()
for _ in $(seq "$runs"); do sync; one_rebuild+=("$("$kel_bench" rebuild-pages-at-once src out 1)"); done
one_rebuild_s=$(median "${one_rebuild[@]}")
printf '%-44s %8s s\n' "rebuild bound over the last build, one thread" "$one_rebuild_s"
printf '%-44s %8s s\n' "rebuild bound over the last build, $cores threads" "$rebuild_s"
r=$(ratio "$isolated_over" "$rebuild_s")
printf '%-44s %8s s  / bound %s (for information)\n' "compose-dir --isolated, over its last build" "$isolated_over" "$r"
speedup=$(ratio "$one_core" "$isolated")
disk=$(ratio "$one_bound_s" "$bound_s")
# At least 5 times one core where the disk allows it: where creating files
# does not scale, the parallel read+create bound above judges the build.
if awk -v d="$disk" 'BEGIN { exit !(d >= 5) }'; then verdict=$(holds "$speedup" ">=" 5); else verdict="the disk does not allow it"; fi
printf '%-44s %8s x  (>= 5 where the disk allows: %s; the disk allows %s x)\n' \
  "speed-up of --isolated over one core, fresh" "$speedup" "$verdict" "$disk"
speedup_over=$(ratio "$over" "$isolated_over")
disk_over=$(ratio "$one_rebuild_s" "$rebuild_s")
printf '%-44s %8s x  (for information; the disk allows %s x)\n' "speed-up of --isolated over one core, rebuilt" \
  "$speedup_over" "$disk_over"

# Starts a watch with the options given and waits until it watches.
start_watch() {
  rm -rf out
  "$compose_dir" --watch "$@" src/ out/ 2>"$work/watch.err" &
  watcher=$!
  until grep -q "Ctrl-C ends" "$work/watch.err" 2>/dev/null; do sleep 0.05; done
}
stop_watch() { kill -TERM "$watcher"; wait "$watcher" || true; watcher=; }
# The median of $1 saves of file $2, each waiting for $3 pages (or the page $4).
latency() {
  local times=()
  for _ in $(seq "$1"); do times+=("$("$kel_bench" watch "$2" out "$3" ${4:+"$4"})"); sleep 0.2; done
  median "${times[@]}"
}
resident_kb() { awk '/^VmHWM/ { print $2 }' "/proc/$watcher/status"; }

echo
echo "== compose-dir --watch, median of 5 saves (1 of head.kel) =="
start_watch
one_page=$(latency 5 src/p000500.kel 1 p000500.html)
sidebar=$(latency 5 parts/news-sidebar.kel $((pages / 100)))
memory=$(resident_kb)
stop_watch
printf '%-44s %8s s  (<= 0.010: %s)\n' "one page saved -> its page" "$one_page" "$(holds "$one_page" "<=" 0.010)"
printf '%-44s %8s s  (<= 0.2: %s)\n' "news-sidebar saved -> its $((pages / 100)) pages" "$sidebar" \
  "$(holds "$sidebar" "<=" 0.2)"
memory_mb=$(echo "$memory" | awk '{ printf "%.1f", $1 / 1024 }')
printf '%-44s %8s MB (<= 64: %s)\n' "peak memory of the watching process" "$memory_mb" "$(holds "$memory_mb" "<=" 64)"
start_watch --isolated
head=$(latency 1 parts/head.kel "$pages")
stop_watch
fifth=$(echo "$one_core" | awk '{ printf "%.4f", $1 / 5 }')
printf '%-44s %8s s  (<= a fifth of one core, %s: %s)\n' "head.kel saved, --isolated -> every page" "$head" "$fifth" \
  "$(holds "$head" "<=" "$fifth")"
