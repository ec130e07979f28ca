#!/usr/bin/env bash
# Measures the template engine against its peers and says which targets hold.
#
#   bench/run-bench.sh           the full benchmark: installs the peers (hugo, m4,
#                                mustache, handlebars) where missing; some minutes
#   bench/run-bench.sh --smoke   every part on tiny inputs, in seconds, with the
#                                peers that happen to be installed; judges nothing
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
smoke=0
[ "${1:-}" = --smoke ] && smoke=1

if [ $smoke = 1 ]; then
  text_bytes=$((2 * 1024 * 1024)); pages=50; var_sizes=1000,10000; runs=1
else
  text_bytes=$((256 * 1024 * 1024)); pages=5000; var_sizes=1000,10000,100000,1000000; runs=5
fi

# The loop whose passes each report twice, after text that places must count.
if [ $smoke = 1 ]; then loop_text_bytes=65536; loop_passes=200; else loop_text_bytes=$((1024 * 1024)); loop_passes=20000; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

install_peers() {
  local need=()
  command -v hugo >/dev/null || need+=(hugo)
  command -v m4 >/dev/null || need+=(m4)
  [ -x /usr/bin/time ] || need+=(time)
  command -v strace >/dev/null || need+=(strace)
  command -v node >/dev/null || need+=(nodejs npm)
  if [ ${#need[@]} -gt 0 ]; then
    apt-get update >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}" >/dev/null
  fi
  (cd "$root/bench/node" && npm ci --no-audit --no-fund >/dev/null)
}
[ $smoke = 1 ] || install_peers

build="$root/build/bench"
cmake -S "$root/bench" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" >/dev/null
kel_bench="$build/kel_bench"
copy_bound="$build/copy_bound"
site_bound="$build/site_bound"
compose_page="$build/kelmora/compose-page/compose-page"
compose_dir="$build/kelmora/compose-dir/compose-dir"

# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"

# A site row judged by its ratio: judged_row LABEL SECONDS BEFORE RATIO OF
# LIMIT prints "BEFORE RATIOx OF; target <= LIMIT" and whether it holds.
judged_row() {
  printf '%-34s %8s   %s%sx %s; target <= %s: %s\n' "$1" "$2" "${3:+$3 }" "$4" "$5" "$6" "$(holds "$4" "<=" "$6")"
}

# Peak resident memory, in kB, of one run of the command.
peak_kb() {
  local output=$1; shift
  rm -rf "$output"
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1
    cat "$work/peak"
  else
    echo "?"
  fi
}

printf 'Kelmora benchmark, %s, %s cores%s\n\n' "$(date -u +%Y-%m-%d)" "$(nproc)" "$([ $smoke = 1 ] && echo ', smoke mode')"

echo "== Text: compose-page against the copy bound, $((text_bytes / 1024 / 1024)) MB, median of $runs =="
# The copy bound reads the template in 2 MiB blocks and writes each one out,
# then cuts the page to its length: into a new file, or over the page's last
# version, first cut to its first byte as compose-page cuts it (so that a
# kill never leaves new bytes over an old tail). cat, and the copy written
# over the last version without that first cut, are shown for information.
printf '%-31s %9s %9s %7s %10s  %s\n' figure kelmora bound ratio peak-kB target
"$kel_bench" text "$work/plain.kel" "$text_bytes" plain
"$kel_bench" text "$work/blocks.kel" "$text_bytes" blocks
for kind in plain blocks; do
  limit=$([ $kind = plain ] && echo 1.2 || echo 1.6)
  kel_s=$(seconds "$work/$kind.html" "$compose_page" "$work/$kind.kel" "$work/$kind.html")
  bound_s=$(seconds "$work/copy.out" "$copy_bound" "$work/$kind.kel" "$work/copy.out")
  peak=$(peak_kb "$work/$kind.html" "$compose_page" "$work/$kind.kel" "$work/$kind.html")
  memory=$([ "$peak" != "?" ] && [ "$peak" -lt 16384 ] && echo "memory < 16 MB" || echo "memory >= 16 MB")
  r=$(ratio "$kel_s" "$bound_s")
  printf '%-31s %9s %9s %7s %10s  time/bound <= %s: %s; %s\n' "$kind text, a new page" "$kel_s" "$bound_s" "$r" "$peak" \
    "$limit" "$(holds "$r" "<=" "$limit")" "$memory"
  kel_s=$(seconds --over "$compose_page" "$work/$kind.kel" "$work/$kind.html")
  bound_s=$(seconds --over "$copy_bound" --cut-first "$work/$kind.kel" "$work/copy.out")
  r=$(ratio "$kel_s" "$bound_s")
  printf '%-31s %9s %9s %7s %10s  time/bound <= %s: %s\n' "$kind text, over its last page" "$kel_s" "$bound_s" "$r" "" \
    "$limit" "$(holds "$r" "<=" "$limit")"
done
cat_s=$(seconds "$work/cat.out" sh -c "cat '$work/plain.kel' > '$work/cat.out'")
printf '%-31s %9s   (for information)\n' "cat, a new file" "$cat_s"
bare_s=$(seconds --over "$copy_bound" "$work/plain.kel" "$work/copy.out")
printf '%-31s %9s   (for information: written in place, over old bytes)\n' "copy over the last page, uncut" "$bare_s"
rm -f "$work/copy.out" "$work/cat.out"
if command -v m4 >/dev/null; then
  m4_s=$(seconds "$work/m4.out" sh -c "m4 -P '$work/plain.kel' > '$work/m4.out'")
  kel_s=$(seconds "$work/plain.html" "$compose_page" "$work/plain.kel" "$work/plain.html")
  printf '%-22s %9s %9s %7s %10s  (for information)\n' "plain text vs m4" "$kel_s" "$m4_s" "$(ratio "$kel_s" "$m4_s")" ""
fi
rm -f "$work"/*.kel "$work"/*.html "$work"/*.out

echo
echo "== Places: a loop of $loop_passes passes, two unset gets each, after $((loop_text_bytes / 1024)) kB of text, median of $((4 * runs + 1)) =="
# Each pass reports its two gets at places before the last one asked, far
# from the start of the file: what --where pays is the reports themselves
# (each written at once, in one write), never a count of the text again.
awk -v bytes="$loop_text_bytes" -v passes="$loop_passes" 'BEGIN {
    for (i = 0; written < bytes; ++i) {
      line = sprintf("<p>line %d of the text before the loop</p>", i)
      print line
      written += length(line) + 1
    }
    printf "<@?s n %d@><@?s one 1@><@?w n <@\n  <@?g first@> <@?g second@><@?r- n one@>@>@>\n", passes
  }' > "$work/loop.kel"
loop_plain=$(runs=$((4 * runs + 1)) seconds "$work/loop.html" "$compose_page" "$work/loop.kel" "$work/loop.html")
loop_where=$(runs=$((4 * runs + 1)) seconds "$work/loop.html" "$compose_page" --where "$work/loop.kel" "$work/loop.html")
printf '%-34s %8s\n' "compose-page, no options" "$loop_plain"
r=$(ratio "$loop_where" "$loop_plain")
printf '%-34s %8s   %sx the run without it (%s warnings); target <= 2: %s\n' "compose-page --where" "$loop_where" "$r" \
  "$((2 * loop_passes))" "$(holds "$r" "<=" 2)"
rm -f "$work/loop.kel" "$work/loop.html"

echo
echo "== Site: $pages pages, ten variables each, shared header and footer, median of $runs =="
"$kel_bench" site "$work/site" "$pages"
site="$work/site"
one_core=()
command -v taskset >/dev/null && one_core=(taskset -c 0)
kel_site=$(cd "$site/kelmora" && seconds "$work/out-kel" "${one_core[@]}" "$compose_dir" pages/ "$work/out-kel/")
printf '%-34s %8s\n' "kelmora compose-dir (one core)" "$kel_site"
kel_again=$(cd "$site/kelmora" && seconds --over "${one_core[@]}" "$compose_dir" pages/ "$work/out-kel/")
printf '%-34s %8s   (for information: over the pages of the run before)\n' "kelmora, the site rebuilt in place" "$kel_again"
# The read+create bound: the sources listed, each opened, read and closed,
# each page created, written and closed, or, over the last build, opened, cut
# to its first byte, written, cut to its length and closed; nothing composed.
bound_fresh=$(seconds "$work/out-bound" "${one_core[@]}" "$site_bound" fresh "$site/kelmora/pages" "$work/out-bound")
bound_over=$(seconds --over "${one_core[@]}" "$site_bound" over "$site/kelmora/pages" "$work/out-bound")
judged_row "read+create bound, fresh" "$bound_fresh" "compose-dir is" "$(ratio "$kel_site" "$bound_fresh")" \
  "the bound" 1.3
judged_row "read+create bound, over" "$bound_over" "compose-dir is" "$(ratio "$kel_again" "$bound_over")" \
  "the bound" 1.3
# System calls a page, counted by strace -c: every call of a run, less those
# of the same program's run over an empty directory (its start and end),
# divided by the pages, to a tenth: what is left of a run's own calls (the
# listing read, its memory grown) is then not counted as a page's.
calls_of() {
  strace -c -f -o "$work/strace" "$@" >/dev/null 2>&1
  awk '$NF == "total" { print $4 }' "$work/strace"
}
calls_per_page() { # calls_per_page CALLS_OF_THE_RUN CALLS_OF_AN_EMPTY_RUN
  awk -v run="$1" -v empty="$2" -v pages="$pages" 'BEGIN { printf "%.1f", (run - empty) / pages }'
}
if command -v strace >/dev/null; then
  mkdir -p "$work/empty"
  kel_empty=$(cd "$work" && calls_of "$compose_dir" empty/ "$work/out-empty/")
  bound_empty=$(calls_of "$site_bound" fresh "$work/empty" "$work/out-empty-bound")
  for way in fresh over; do
    [ $way = fresh ] && rm -rf "$work/out-kel" "$work/out-bound"
    kel_calls=$(calls_per_page "$(cd "$site/kelmora" && calls_of "$compose_dir" pages/ "$work/out-kel/")" "$kel_empty")
    bound_calls=$(calls_per_page "$(calls_of "$site_bound" $way "$site/kelmora/pages" "$work/out-bound")" "$bound_empty")
    verdict=$(holds "$(awk -v a="$kel_calls" -v b="$bound_calls" 'BEGIN { printf "%.1f", a - b }')" "<=" 2)
    printf '%-34s %8s   the bound %s; target: at most 2 above it: %s\n' "system calls a page, $way" "$kel_calls" \
      "$bound_calls" "$verdict"
  done
  rm -rf "$work/empty" "$work/out-empty" "$work/out-empty-bound"
else echo "strace: not installed, system calls not counted"; fi
# The options that tell the author more: places on every diagnostic and the
# warnings, and a dependency file of the run. The site's times move by a
# third from run to run on a busy machine, so the three runs take turns, each
# from an empty directory on a synced disk, and each is judged by the median
# of its own times against the median of the runs without options taken
# between them.
option_times() {
  local plain=() where=() deps=()
  for _ in $(seq $((2 * runs + 1))); do
    for way in plain where deps; do
      local options=()
      [ $way = where ] && options=(--where)
      [ $way = deps ] && options=(--deps "$work/site.d")
      rm -rf "$work/out-kel" "$work/site.d"
      sync
      local start end
      start=$(date +%s.%N)
      (cd "$site/kelmora" && "${one_core[@]}" "$compose_dir" "${options[@]}" pages/ "$work/out-kel/" >/dev/null 2>&1)
      end=$(date +%s.%N)
      local t
      t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
      case $way in plain) plain+=("$t") ;; where) where+=("$t") ;; deps) deps+=("$t") ;; esac
    done
  done
  echo "$(median "${plain[@]}") $(median "${where[@]}") $(median "${deps[@]}")"
}
read -r taking_turns kel_where kel_deps < <(option_times)
printf '%-34s %8s   (taking turns with the two below)\n' "kelmora compose-dir, no options" "$taking_turns"
judged_row "kelmora compose-dir --where" "$kel_where" "" "$(ratio "$kel_where" "$taking_turns")" \
  "the run without it" 1.2
judged_row "kelmora compose-dir --deps" "$kel_deps" "" "$(ratio "$kel_deps" "$taking_turns")" \
  "the run without it" 1.1
rm -f "$work/site.d"
# The median of $runs runs of kel_bench MODE FROM TO, which prints its own
# time: MODE write-pages creates the same page files from memory, what the
# file system alone costs; copy-pages also reads each page's source just
# before, what any composer that reads templates from files and writes pages
# into files must do. No composer of this site can go below either.
bound() {
  local mode=$1 from=$2 to=$3 times=()
  for _ in $(seq "$runs"); do
    rm -rf "$to"
    sync
    times+=("$("${one_core[@]}" "$kel_bench" "$mode" "$from" "$to")")
  done
  median "${times[@]}"
}
floor=$(bound write-pages "$work/out-kel" "$work/out-floor")
printf '%-34s %8s   (the file system alone: creating and writing the same pages)\n' "page files only (one core)" "$floor"
least=$(bound copy-pages "$site/kelmora/pages" "$work/out-floor")
printf '%-34s %8s   (each source read, then its page written: composing nothing)\n' "sources and pages only (one core)" "$least"
best=""; best_name=""
peer() { # peer NAME OUTPUT COMMAND...
  local name=$1 output=$2; shift 2
  local s
  s=$(seconds "$output" "$@")
  printf '%-34s %8s   kelmora is %sx faster\n' "$name" "$s" "$(ratio "$s" "$kel_site")"
  if [ -z "$best" ] || awk "BEGIN { exit !($s < $best) }"; then best=$s; best_name=$name; fi
}
if command -v hugo >/dev/null; then
  peer "hugo (all cores)" "$work/out-hugo" hugo --quiet -s "$site/hugo" -d "$work/out-hugo"
else echo "hugo: not installed, skipped"; fi
if command -v m4 >/dev/null; then
  peer "m4 (one process)" "$work/out-m4" sh -c "cd '$site/m4' && m4 -P all.m4 > '$work/out-m4'"
else echo "m4: not installed, skipped"; fi
if command -v node >/dev/null && [ -d "$root/bench/node/node_modules/mustache" ]; then
  peer "mustache (Node.js)" "$work/out-mu" node "$root/bench/node/render-site.js" mustache "$site/mustache" "$work/out-mu"
  peer "handlebars (Node.js)" "$work/out-hb" node "$root/bench/node/render-site.js" handlebars "$site/mustache" "$work/out-hb"
else echo "mustache, handlebars: bench/node not installed, skipped"; fi
if [ -n "$best" ]; then
  r=$(ratio "$best" "$kel_site")
  printf 'fastest peer: %s; kelmora %sx faster; target >= 3x: %s\n' "$best_name" "$r" "$(holds "$r" ">=" 3)"
  printf 'a composer that did no work at all would be %sx faster (sources and pages only)\n' "$(ratio "$best" "$least")"
fi

# The ways a site can be rebuilt over its last build, against a fresh build
# into an empty directory. Each run starts on a synced disk, as above, and the
# sync right after it is timed too: a file emptied or renamed over may have
# its new blocks written out at close or at the rename (ext4's auto_da_alloc),
# and what one way leaves in the page cache the disk still has to take.
# "run sync" of the median of $runs runs: kel_bench rebuild-pages WAY FEED
# FROM TO, or, with WAY compose-dir or compose-dir-over, the composer itself.
rebuild() {
  local way=$1 feed=$2 from=$3 to=$4 times=() syncs=() t
  rm -rf "$to"
  case $way in
    fresh|compose-dir) ;;
    compose-dir-over) (cd "$site/kelmora" && "$compose_dir" pages/ "$to/" 2>/dev/null) ;;
    *) "$kel_bench" rebuild-pages fresh "$feed" "$from" "$to" >/dev/null || return 1 ;;
  esac
  for _ in $(seq "$runs"); do
    case $way in fresh|compose-dir) rm -rf "$to" ;; esac
    sync
    local start end
    start=$(date +%s.%N)
    case $way in
      compose-dir*) (cd "$site/kelmora" && "${one_core[@]}" "$compose_dir" pages/ "$to/" >/dev/null 2>&1) ;;
      *) t=$("${one_core[@]}" "$kel_bench" rebuild-pages "$way" "$feed" "$from" "$to") || return 1; times+=("$t") ;;
    esac
    end=$(date +%s.%N)
    case $way in compose-dir*) times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')") ;; esac
    start=$(date +%s.%N)
    sync
    end=$(date +%s.%N)
    syncs+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')")
  done
  echo "$(median "${times[@]}") $(median "${syncs[@]}")"
}
echo
echo "Rebuilding the $pages pages over the last build, against a fresh build (for information; one core, median of $runs):"
printf '%-40s %17s %17s\n' "" "pages from memory" "each source read"
printf '%-40s %8s %8s %8s %8s\n' "way" run sync run sync
for way in fresh in-place o-trunc ftruncate ftruncate-1 rename-random rename-fixed; do
  case $way in
    fresh) label="fresh, into an empty directory" ;;
    in-place) label="over: written in place, cut at the end" ;;
    o-trunc) label="over: emptied at open (O_TRUNC)" ;;
    ftruncate) label="over: opened, then ftruncate(fd, 0)" ;;
    ftruncate-1) label="over: opened, then ftruncate(fd, 1)" ;;
    rename-random) label="over: new file renamed over, random name" ;;
    rename-fixed) label="over: new file renamed over, fixed name" ;;
  esac
  mem=$(rebuild "$way" memory "$work/out-kel" "$work/out-rebuild")
  src=$(rebuild "$way" sources "$site/kelmora/pages" "$work/out-rebuild")
  read -r mem_run mem_sync <<<"$mem"
  read -r src_run src_sync <<<"$src"
  printf '%-40s %8s %8s %8s %8s\n' "$label" "$mem_run" "$mem_sync" "$src_run" "$src_sync"
done
kel=$(rebuild compose-dir - - "$work/out-rebuild")
read -r kel_run kel_sync <<<"$kel"
printf '%-40s %17s %8s %8s\n' "compose-dir, into an empty directory" "" "$kel_run" "$kel_sync"
kel=$(rebuild compose-dir-over - - "$work/out-rebuild")
read -r kel_run kel_sync <<<"$kel"
printf '%-40s %17s %8s %8s\n' "compose-dir, over the last build" "" "$kel_run" "$kel_sync"
rm -rf "$site" "$work"/out-*

echo
echo "== Variables: time per operation through templates, and by direct calls =="
"$kel_bench" variables "$var_sizes" | tee "$work/variables"
smallest=${var_sizes%%,*}; largest=${var_sizes##*,}
echo
printf '%-18s %10s %10s %7s  %s\n' operation "$smallest" "$largest" ratio "target: ratio <= 2"
awk -v small="$smallest" -v large="$largest" 'NR > 1 {
    op = $2; for (i = 3; i < NF; ++i) op = op " " $i
    if ($1 == small) a[op] = $NF; if ($1 == large) b[op] = $NF; order[op] = NR
  } END { for (op in a) printf "%d\t%s\t%s\t%s\n", order[op], op, a[op], b[op] }' "$work/variables" |
  sort -n | while IFS=$'\t' read -r _ op a b; do
    r=$(ratio "$b" "$a")
    # Names read in no order leave nothing for the cache to reuse, whatever
    # the table does: shown beside the rest, not judged.
    verdict=$([ "$op" = "get, random order" ] && echo "(for information)" || holds "$r" "<=" 2)
    printf '%-18s %10s %10s %7s  %s\n' "$op" "$a" "$b" "$r" "$verdict"
  done

if [ -x "$root/bench/run-js-bench.sh" ]; then
  echo
  "$root/bench/run-js-bench.sh" "$@"
fi
