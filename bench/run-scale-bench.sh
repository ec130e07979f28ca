#!/usr/bin/env bash
# Measures compose-dir at scale on a generated site (100,000 or 1,000,000
# pages in one folder), each figure against its bound or its one-shot run
# taken in the same run, and says which targets hold.
#
#   bench/run-scale-bench.sh                    100,000 pages; about half an hour, alone on the machine
#   bench/run-scale-bench.sh --pages 1000000    a million pages: some hours, 12 GB of disk at its most
#   bench/run-scale-bench.sh --quick            2,000 pages, in seconds; judges nothing
#
# Options: --head-saves N (the saves of head.kel after the 500 edits; 100, or
# 10 above 100,000 pages), --save-budget SECONDS (stop those saves once they
# took that long in one mode; none unless given), --work DIR (where the site
# is written; $TMPDIR or /tmp otherwise). The site is removed on any exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pages=100000
quick=0
head_saves=
save_budget=
work_parent=${TMPDIR:-/tmp}
while [ $# -gt 0 ]; do
  case $1 in
    --pages) pages=$2; shift 2 ;;
    --quick) quick=1; shift ;;
    --head-saves) head_saves=$2; shift 2 ;;
    --save-budget) save_budget=$2; shift 2 ;;
    --work) work_parent=$2; shift 2 ;;
    *) echo "usage: $0 [--pages N | --quick] [--head-saves N] [--save-budget SECONDS] [--work DIR]" >&2; exit 2 ;;
  esac
done
cores=$(nproc)
# shellcheck disable=SC2034  # read by timing.sh
smoke=$quick
if [ $quick = 1 ]; then
  pages=2000; runs=1; edits=20; saves=5; head_runs=1; head_saves=${head_saves:-3}; jobs_list=(1 2 "$cores")
else
  if [ "$pages" -le 100000 ]; then runs=3; head_runs=3; else runs=1; head_runs=1; fi
  edits=500; saves=5; head_saves=${head_saves:-$([ "$pages" -le 100000 ] && echo 100 || echo 10)}
  jobs_list=(1 2 4 "$cores")
fi
tiny_pages=100
# A run, a save or a first composition that takes longer than this is no
# answer: 60 s and 0.5 ms a page, six times the one-core run of today's code.
limit=$((60 + pages / 2000))

work=$(mktemp -d "$work_parent/kel-scale-bench.XXXXXX")
# Each compose-dir runs in a session of its own (under /usr/bin/time too),
# so that all it started can be ended by its group on any exit.
started=()
end_started() {
  local pid
  for pid in "${started[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  started=()
}
forget() {
  local kept=() pid
  for pid in "${started[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  started=("${kept[@]}")
}
trap 'end_started; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

build="$root/build/bench"
cmake -S "$root/bench" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" >/dev/null
kel_bench="$build/kel_bench"
site_bound="$build/site_bound"
compose_dir="$build/kelmora/compose-dir/compose-dir"
one_core=()
command -v taskset >/dev/null && one_core=(taskset -c 0)
[ -x /usr/bin/time ] || { echo "run-scale-bench: /usr/bin/time is needed (Debian's package time)" >&2; exit 1; }
last_100k="$build/last-scale-100000.txt"

# shellcheck disable=SC2034  # read by timing.sh
median_places=4
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"

per_page() { awk -v kb="$1" -v n="$2" 'BEGIN { printf "%.0f", kb * 1024 / n }'; }
mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }
# The target of a row, or "(for information)" where the issue gives none at this size.
at_100k() { if [ "$pages" = 100000 ] || [ $quick = 1 ]; then holds "$@"; else echo "(for information)"; fi; }

# run_once OUTPUT COMMAND...: one run of the command on a synced disk with
# its output removed first (unless OUTPUT is --over); sets $took (seconds, or
# "timeout") and $peak_kb (its peak resident memory, /usr/bin/time's %M).
run_once() {
  local output=$1; shift
  [ "$output" = --over ] || rm -rf "$output"
  sync
  local start end pid status=0
  start=$(date +%s.%N)
  setsid timeout -s TERM "$limit" /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1 &
  pid=$!
  started+=("$pid")
  wait "$pid" || status=$?
  end=$(date +%s.%N)
  forget "$pid"
  peak_kb=$(tail -n 1 "$work/peak" 2>/dev/null | awk '/^[0-9]+$/ { print; exit }')
  peak_kb=${peak_kb:-0}
  if [ $status = 124 ]; then took=timeout; else took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'); fi
}

# timed OUTPUT COMMAND...: the median of $runs runs; sets $time_s and $peak_kb
# (the median peak), or $time_s "timeout" when any run took over $limit s.
timed() {
  local times=() peaks=()
  for _ in $(seq "$runs"); do
    run_once "$@"
    if [ "$took" = timeout ]; then time_s=timeout; return; fi
    times+=("$took"); peaks+=("$peak_kb")
  done
  time_s=$(median "${times[@]}")
  peak_kb=$(median_places=0 median "${peaks[@]}")
}

# A kel_bench bound timed by itself, median of $runs, each into a fresh folder.
bound_of() {
  local times=()
  for _ in $(seq "$runs"); do rm -rf bound; sync; times+=("$("$@")"); done
  rm -rf bound
  median "${times[@]}"
}

ratio_or() { if [ "$1" = timeout ] || [ "$2" = timeout ]; then echo "?"; else ratio "$1" "$2"; fi; }
judged() { # judged VALUE OP LIMIT: holds, or "no answer" for a run that timed out
  if [ "$1" = timeout ] || [ "$1" = "?" ]; then echo "no answer within $limit s"; else holds "$@"; fi
}
row() { printf '%-58s %s\n' "$1" "$2"; }

"$kel_bench" scale-site "$work/tiny" "$tiny_pages"
"$kel_bench" scale-site "$work/site" "$pages"
sidebar_count=$(wc -l <"$work/site/sidebar-pages.txt")
# Pages taken from the middle of the listing, none with the sidebar.
listed() { sed -n "$1p" "$work/site/listing.txt"; }
one_page=$(listed $((pages / 2 + 2)))
renamed_page=$(listed $((pages / 2 + 4)))
html_of() { echo "${1%.kel}.html"; }

printf 'Kelmora scale benchmark, %s, %s cores, %s pages (%s with the sidebar, spread through the listing)%s\n' \
  "$(date -u +%Y-%m-%d)" "$cores" "$pages" "$sidebar_count" "$([ $quick = 1 ] && echo ', quick mode')"
printf 'runs: median of %s; a run, first composition or save over %s s is no answer\n\n' "$runs" "$limit"

echo "== Fresh runs, each against its read+create bound =="
cd "$work/tiny"
runs_saved=$runs; runs=3
timed out "${one_core[@]}" "$compose_dir" src/ out/
tiny_peak=$peak_kb
runs=$runs_saved
cd "$work/site"
bound_one=()
for _ in $(seq "$runs"); do
  run_once bound "${one_core[@]}" "$site_bound" fresh src bound
  bound_one+=("$took")
done
rm -rf bound
bound_one_s=$(median "${bound_one[@]}")
bound_all_s=$(bound_of "$kel_bench" copy-pages-at-once src bound "$cores")
row "read+create bound, one core (site_bound)" "$bound_one_s s"
row "read+create bound, $cores threads (copy-pages-at-once)" "$bound_all_s s"
row "tiny site ($tiny_pages pages), one core, peak" "$(mb "$tiny_peak") MB"
timed out "${one_core[@]}" "$compose_dir" src/ out/
r=$(ratio_or "$time_s" "$bound_one_s")
row "compose-dir, one core" "$time_s s, / bound $r (<= 1.3: $(judged "$r" "<=" 1.3))"
above=$(awk -v p="$peak_kb" -v t="$tiny_peak" -v n="$pages" 'BEGIN { printf "%.0f", (p - t) * 1024 / n }')
row "  its peak" "$(mb "$peak_kb") MB, $(per_page "$peak_kb" "$pages") B a page, $above B a page above the tiny site's (<= 64: $(judged "$above" "<=" 64))"
timed out "$compose_dir" src/ out/
shared_s=$time_s
row "compose-dir, not pinned (the shared watch's one-shot run)" "$time_s s, peak $(mb "$peak_kb") MB"
jobs1_peak=
for jobs in "${jobs_list[@]}"; do
  timed out "$compose_dir" --isolated --jobs "$jobs" src/ out/
  r=$(ratio_or "$time_s" "$bound_all_s")
  verdict="for information"
  [ "$jobs" = "$cores" ] && verdict="<= 1.3: $(judged "$r" "<=" 1.3)"
  row "compose-dir --isolated --jobs $jobs" "$time_s s, / bound on every core $r ($verdict)"
  if [ "$time_s" = timeout ]; then row "  its peak" "no answer within $limit s"; continue; fi
  [ "$jobs" = 1 ] && jobs1_peak=$peak_kb
  memory="$(mb "$peak_kb") MB, $(per_page "$peak_kb" "$pages") B a page"
  if [ "$jobs" != 1 ] && [ -n "$jobs1_peak" ]; then
    r=$(ratio "$peak_kb" "$jobs1_peak")
    memory="$memory, / --jobs 1 $r (<= 1.5: $(holds "$r" "<=" 1.5))"
  fi
  row "  its peak" "$memory"
done
timed out "$compose_dir" --isolated src/ out/
isolated_s=$time_s
row "compose-dir --isolated (the isolated watch's one-shot run)" "$time_s s, peak $(mb "$peak_kb") MB"

# The watch's standard error, less the line of each page that succeeded: a
# save of head.kel writes one a page, and a hundred such saves would fill
# the disk. The lines of the batches' counts stay.
watcher=
err="$work/watch.err"
batches() { grep -c "composed in" "$err" 2>/dev/null || true; }
stop_watch() {
  [ -n "$watcher" ] || return 0
  kill -TERM -- "-$watcher" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  forget "$watcher"
  watcher=
}
# start_watch [OPTION...]: a watch on a fresh out/; sets $first_s, the time
# from its start to its "watching" line, or "timeout".
start_watch() {
  stop_watch
  rm -rf out
  sync
  : >"$err"
  local start end
  start=$(date +%s.%N)
  setsid "$compose_dir" --watch "$@" src/ out/ 2> >(grep --line-buffered -v ' SUCCESS!$' >"$err") &
  watcher=$!
  started+=("$watcher")
  until grep -q "Ctrl-C ends" "$err" 2>/dev/null; do
    if ! kill -0 "$watcher" 2>/dev/null ||
      awk -v a="$start" -v b="$(date +%s.%N)" -v l="$limit" 'BEGIN { exit !(b - a > l) }'; then
      first_s=timeout
      return
    fi
    sleep 0.01
  done
  end=$(date +%s.%N)
  first_s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
}
status_kb() { awk -v f="$1:" '$1 == f { print $2 }' "/proc/$watcher/status" 2>/dev/null || echo 0; }
# save [--rename] FILE COUNT [PAGE|@NAMES]: one save timed by kel_bench
# watch, then the batch's count line waited for, so that no save meets the
# batch of the last; sets $took, or "timeout", after which the watch is
# started again so that the next row meets a watch at rest.
save() {
  local rename=()
  [ "$1" = --rename ] && { rename=(--rename); shift; }
  local file=$1 before status=0
  shift
  before=$(batches)
  took=$(timeout "$limit" "$kel_bench" watch "${rename[@]}" "$file" out "$@") || status=$?
  if [ $status != 0 ]; then
    took=timeout
    start_watch "${watch_options[@]}"
    return
  fi
  local waited=0
  while [ "$(batches)" -le "$before" ] && [ $waited -lt 1000 ]; do sleep 0.01; waited=$((waited + 1)); done
}
saves_median() { # saves_median N [--rename] FILE COUNT [PAGE]: the median of N saves
  local n=$1 times=()
  shift
  for _ in $(seq "$n"); do
    save "$@"
    [ "$took" = timeout ] && { echo timeout; return; }
    times+=("$took")
  done
  median "${times[@]}"
}

watch_rows() { # watch_rows NAME ONE_SHOT_S OPTION...
  local name=$1 one_shot=$2; shift 2
  watch_options=("$@")
  echo
  echo "== compose-dir --watch${name:+ $name}: median of $saves saves ($head_runs of head.kel) =="
  start_watch "$@"
  local r
  r=$(ratio_or "$first_s" "$one_shot")
  row "first composition (start to its \"watching\" line)" \
    "$first_s s, / one-shot run $one_shot s $r (<= 1.2: $(judged "$r" "<=" 1.2))"
  [ "$first_s" = timeout ] && { stop_watch; return; }
  local first_rss first_hwm
  first_rss=$(status_kb VmRSS)
  first_hwm=$(status_kb VmHWM)
  row "memory after it, resident / peak" \
    "$(mb "$first_rss") / $(mb "$first_hwm") MB, $(per_page "$first_rss" "$pages") / $(per_page "$first_hwm" "$pages") B a page (<= 256: $(holds "$(per_page "$first_hwm" "$pages")" "<=" 256))"

  local one
  one=$(saves_median "$saves" "src/$one_page" 1 "$(html_of "$one_page")")
  local verdict
  verdict="<= 0.010: $(judged "$one" "<=" 0.010)"
  if [ "$pages" = 1000000 ] && [ "$one" != timeout ]; then
    local base
    base=$(awk -v m="$name" '$1 == "one-page" && $2 == (m == "" ? "shared" : "isolated") { print $3 }' "$last_100k" 2>/dev/null || true)
    if [ -n "$base" ]; then
      r=$(ratio "$one" "$base")
      verdict="$verdict; / the 100,000-page figure $base s (from $last_100k) $r (<= 2: $(holds "$r" "<=" 2))"
    else
      verdict="$verdict; no 100,000-page figure in $last_100k to compare with"
    fi
  fi
  row "one page saved -> its page" "$one s ($verdict)"
  [ "$pages" = 100000 ] && [ "$one" != timeout ] &&
    echo "one-page $([ -z "$name" ] && echo shared || echo isolated) $one" >>"$work/figures"

  local sidebar_limit
  sidebar_limit=$(awk -v n="$pages" 'BEGIN { printf "%g", 0.2 * n / 100000 }')
  local sidebar
  sidebar=$(saves_median "$saves" theme/sidebar.kel "$sidebar_count" "@$work/site/sidebar-pages.txt")
  row "sidebar saved -> its $sidebar_count pages, spread" "$sidebar s (<= $sidebar_limit: $(judged "$sidebar" "<=" "$sidebar_limit"))"

  local head
  head=$(saves_median "$head_runs" parts/head.kel "$pages")
  r=$(ratio_or "$head" "$one_shot")
  row "head.kel saved -> every page" "$head s, / one-shot run $one_shot s $r (<= 1: $(judged "$r" "<=" 1))"

  local renamed
  renamed=$(saves_median "$saves" --rename "src/$renamed_page" 1 "$(html_of "$renamed_page")")
  row "a page saved by a rename (as sed -i) -> its page" "$renamed s (<= 0.010: $(at_100k "$renamed" "<=" 0.010))"

  memory_rows "$first_rss"
  stop_watch
}

# After the rows above, on the same watch: 500 edits of pages spread
# through the listing, each waited for, then the saves of head.kel; resident
# memory against its size after the first composition.
memory_rows() {
  local base_rss=$1 edits_rss k page
  local failed=0
  for k in $(seq 0 $((edits - 1))); do
    page=$(listed $((k * (pages / edits) + 3)))
    save "src/$page" 1 "$(html_of "$page")"
    [ "$took" = timeout ] && failed=$((failed + 1))
  done
  edits_rss=$(status_kb VmRSS)
  local done_saves=0 start
  start=$(date +%s)
  while [ $done_saves -lt "$head_saves" ]; do
    if [ -n "$save_budget" ] && [ $(($(date +%s) - start)) -ge "$save_budget" ]; then break; fi
    save parts/head.kel "$pages"
    [ "$took" = timeout ] && failed=$((failed + 1))
    done_saves=$((done_saves + 1))
  done
  local spent=$(($(date +%s) - start)) after_rss r
  after_rss=$(status_kb VmRSS)
  r=$(ratio "$after_rss" "$base_rss")
  local note=""
  [ "$done_saves" -lt "$head_saves" ] && note=" (stopped at the budget of $save_budget s)"
  [ "$pages" -gt 100000 ] && [ $quick = 0 ] && [ "$head_saves" -lt 100 ] && note="$note (fewer than 100 at this size)"
  row "resident memory after the first composition" "$(mb "$base_rss") MB"
  row "  after $edits edits of pages" "$(mb "$edits_rss") MB"
  row "  after $done_saves saves of head.kel" \
    "$(mb "$after_rss") MB, / after the first composition $r (<= 1.2: $(holds "$r" "<=" 1.2)); $spent s$note"
  [ $failed = 0 ] || row "  saves that had no answer within $limit s" "$failed"
}

cd "$work/site"
watch_rows "" "$shared_s"
watch_rows "--isolated" "$isolated_s" --isolated
if [ "$pages" = 100000 ] && [ -s "$work/figures" ]; then cp "$work/figures" "$last_100k"; fi
