#!/usr/bin/env bash
# Measures compose-dir --serve on a generated blog: a save to the load of the
# reloaded tab in headless Chromium, beside hugo server's; the requests a
# second one client gets over keep-alive; the watch's latency and peak memory
# with a tab connected, beside --watch's. Says which targets hold.
#
#   bench/run-serve-bench.sh           10,000 and 100,000 pages; installs chromium, wrk and hugo
#                                      where missing; some minutes, alone on the machine
#   bench/run-serve-bench.sh --smoke   1,000 pages, in seconds, with what happens to be
#                                      installed (skips the rest); judges nothing
#
# The reload's clock is bench/reload_bench.py's: the save's CLOCK_MONOTONIC
# just before its close() begins, against the timestamp of the tab's
# Page.loadEventFired, which Chromium takes on the same clock; the page's own
# performance timing against the save's CLOCK_REALTIME is printed beside it
# as a cross-check.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
smoke=0
[ "${1:-}" = --smoke ] && smoke=1
if [ $smoke = 1 ]; then
  sizes=(1000); saves=2; watch_saves=2; hugo_pages=200; wrk_seconds=1
else
  sizes=(10000 100000); saves=10; watch_saves=5; hugo_pages=10000; wrk_seconds=5
fi
# shellcheck disable=SC2034 # read by bench/timing.sh
runs=1
cores=$(nproc)

if [ $smoke = 0 ]; then
  # shellcheck source=tools/need-packages.sh
  . "$root/tools/need-packages.sh"
  # shellcheck disable=SC2016 # expanded by the shell that need runs
  need chromium sh -c 'command -v chromium || [ -n "${KELMORA_CHROMIUM:-}" ]'
  need_program python3 python3
  need_program wrk wrk
  need_program hugo hugo
  need_program curl curl
  need_program util-linux taskset
  install_needed
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kel-serve-bench.XXXXXX")
server='' holder='' hugo_server=''
stop() { # stop PID: SIGTERM, then waits for it
  [ -n "$1" ] || return 0
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
trap 'stop "$holder"; stop "$server"; stop "$hugo_server"; rm -rf "$work"' EXIT

build="$root/build/bench"
cmake -S "$root/bench" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" >/dev/null
kel_bench="$build/kel_bench"
compose_dir="$build/kelmora/compose-dir/compose-dir"
bound_server="$build/serve_bound"

median_places=4
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"

if [ -n "${KELMORA_CHROMIUM:-}" ]; then chromium=$KELMORA_CHROMIUM; else chromium=$(command -v chromium || true); fi
python=$(command -v python3 || true)
browser=1
[ -n "$chromium" ] && [ -n "$python" ] || browser=0
reload_bench() { "$python" -B "$root/bench/reload_bench.py" "$@" --chromium "$chromium"; }
kel_ready="document.readyState === 'complete' && !!window.kelmoraEvents && window.kelmoraEvents.readyState === 1"
hugo_ready="document.readyState === 'complete' && !!window.LiveReload && !!LiveReload.connector && LiveReload.connector.protocol > 0"

fail() { echo "run-serve-bench.sh: $*" >&2; exit 1; }
# Waits until file $1 matches the extended pattern $2, while process $3 lives
# (at most ten minutes: a 100,000-page site composes first).
wait_for() {
  local end=$((SECONDS + 600))
  until grep -Eq "$2" "$1" 2>/dev/null; do
    kill -0 "$3" 2>/dev/null || fail "$(basename "$1") never said '$2':"$'\n'"$(tail -5 "$1")"
    [ $SECONDS -lt $end ] || fail "$(basename "$1"): no '$2' in ten minutes"
    sleep 0.05
  done
}
# Starts compose-dir --serve (or --watch, the first argument) in the current
# blog on a free loopback port, every page composed again; sets $server and $url.
start() {
  rm -rf out
  if [ "$1" = --serve ]; then "$compose_dir" --serve=127.0.0.1:0 src/ out/ 2>"$work/server.err" &
  else "$compose_dir" --watch src/ out/ 2>"$work/server.err" &
  fi
  server=$!
  wait_for "$work/server.err" "Ctrl-C ends" "$server"
  url=$(sed -n 's/.*serving out\/ at \(http:[^ ]*\).*/\1/p' "$work/server.err" | head -1)
}
# Opens a tab on page $1 of the server and keeps it open; sets $holder.
hold_tab() {
  # Not through reload_bench: a function run in the background is a shell of
  # its own, and $! would be that shell's, not the browser's driver's.
  "$python" -B "$root/bench/reload_bench.py" hold --url "$url$1" --ready "$kel_ready" --chromium "$chromium" \
    >"$work/hold.out" 2>&1 &
  holder=$!
  wait_for "$work/hold.out" "^ready" "$holder"
}
resident_mb() { awk '/^VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$server/status"; }
# Prints a reload row from reload_bench's two lines in file $1: label $2, then
# the judgement $3 of the median.
reload_row() {
  local low mid high
  read -r low mid high < <(sed -n 1p "$1")
  printf '%-58s %s / %s / %s s  %s\n' "$2" "$low" "$mid" "$high" "$3"
  read -r low mid high < <(sed -n 2p "$1")
  printf '%-58s %s / %s / %s s  (cross-check)\n' "  the same by the page's performance timing" "$low" "$mid" "$high"
  local told asked received loaded counted
  read -r told asked received loaded counted < <(sed -n 3p "$1")
  printf '%-58s %s + %s + %s + %s s  (of %s saves)\n' "  medians: -> message, -> page asked, -> page in, -> load" \
    "$told" "$asked" "$received" "$loaded" "$counted"
}
median_of() { sed -n 1p "$1" | awk '{ print $2 }'; }
# A template of about 10 KB, the head and footer included as every post's.
ten_kb_template() {
  printf '<@?s kel_include_path parts/@><@?s title Ten kilobytes@><@?i head@>\n'
  awk 'BEGIN { for (n = 0; written < 10000; ++n) {
      line = sprintf("<p>Paragraph %d: the quick brown fox jumps over the lazy dog, again and again.</p>", n)
      print line; written += length(line) + 1 } }'
  printf '<@?i footer@>\n'
}
# The requests a second of wrk -t1 -c1 on URL $1 for $wrk_seconds seconds,
# run under the command given after it, if any; every answer must be a 200.
requests_a_second() {
  local page=$1; shift
  "$@" wrk -t1 -c1 -d"${wrk_seconds}s" "$page" >"$work/wrk.txt"
  grep -q "Non-2xx" "$work/wrk.txt" && fail "wrk got answers other than 200:"$'\n'"$(cat "$work/wrk.txt")"
  awk '/^Requests\/sec:/ { printf "%.0f", $2 }' "$work/wrk.txt"
}
# The median of $1 saves of file $2, each waiting for page $3 (kel_bench watch).
latency() {
  local times=()
  for _ in $(seq "$1"); do times+=("$("$kel_bench" watch "$2" out 1 "$3")"); sleep 0.2; done
  median "${times[@]}"
}

printf 'Kelmora preview benchmark, %s, %s cores, %s pages%s\n' "$(date -u +%Y-%m-%d)" "$cores" \
  "$(IFS=,; echo "${sizes[*]}")" "$([ $smoke = 1 ] && echo ', smoke mode')"
[ $browser = 1 ] || echo "(no chromium or python3: the rows with a browser are skipped)"

kel_10k='' ten_kb_page=''
for pages in "${sizes[@]}"; do
  blog="$work/blog-$pages"
  "$kel_bench" blog "$blog" "$pages"
  ten_kb_template >"$blog/src/ten-kb.kel"
  cd "$blog"
  start --serve
  echo
  echo "== compose-dir --serve, $pages pages =="
  if [ $browser = 1 ]; then
    reload_bench reload --url "${url}p000500.html" --ready "$kel_ready" --save src/p000500.kel --saves "$saves" \
      >"$work/reload.txt"
    verdict="(for information)"
    if [ "$pages" = 100000 ] || [ $smoke = 1 ]; then
      verdict="(median <= 0.050: $(holds "$(median_of "$work/reload.txt")" "<=" 0.050))"
    fi
    reload_row "$work/reload.txt" "page saved -> load of its tab, min/median/max of $saves" "$verdict"
    [ "$pages" = 10000 ] && kel_10k=$(median_of "$work/reload.txt")
  fi
  if [ "$pages" = "${sizes[0]}" ]; then
    if command -v wrk >/dev/null && command -v curl >/dev/null; then
      curl -s "${url}ten-kb.html" >"$work/ten-kb-served.html"
      served=$(wc -c <"$work/ten-kb-served.html")
      rate=$(requests_a_second "${url}ten-kb.html")
      # The bound: the same answer from a server that only reads each
      # request and writes the answer made beforehand, timed in this run.
      "$bound_server" "$work/ten-kb-served.html" >"$work/bound-port.txt" &
      bound_pid=$!
      until [ -s "$work/bound-port.txt" ]; do sleep 0.05; done
      bound_rate=$(requests_a_second "http://127.0.0.1:$(cat "$work/bound-port.txt")/ten-kb.html")
      kill "$bound_pid"; wait "$bound_pid" 2>/dev/null || true
      r=$(ratio "$rate" "$bound_rate")
      # 20,000 a second where the machine's own round trip allows it; where
      # even the bound falls short, within 0.8 of the bound.
      if awk -v b="$bound_rate" 'BEGIN { exit !(b >= 25000) }'; then verdict=$(holds "$rate" ">=" 20000)
      else verdict="the machine does not allow it; / bound $r (>= 0.8: $(holds "$r" ">=" 0.8))"; fi
      printf '%-58s %8s /s (>= 20000: %s)\n' "$served-byte page, wrk -t1 -c1 over keep-alive, ${wrk_seconds} s" \
        "$rate" "$verdict"
      printf '%-58s %8s /s\n' "  bound: a server that reads and answers, nothing else" "$bound_rate"
      # One client's requests take turns with their answers: each one wakes
      # the server's thread and then wrk's, on other cores unless pinned.
      # The same with both on one core tells what those wake-ups cost.
      taskset -a -p -c 0 "$server" >/dev/null
      rate=$(requests_a_second "${url}ten-kb.html" taskset -c 0)
      taskset -a -p -c "0-$((cores - 1))" "$server" >/dev/null
      printf '%-58s %8s /s (for information)\n' "  the same, server and wrk pinned to one core" "$rate"
      ten_kb_page="$blog/out/ten-kb.html"
    else
      echo "(no wrk or curl: the serving row is skipped)"
    fi
  fi
  stop "$server"; server=
  cd "$work"
done

echo
echo "== hugo server, $hugo_pages pages: its defaults, live reload on =="
if ! command -v hugo >/dev/null || [ $browser = 0 ]; then
  echo "(no hugo, chromium or python3: skipped)"
else
  "$kel_bench" site "$work/site" "$hugo_pages"
  # The serving row's page, as a file of its own that it serves as it is.
  [ -n "$ten_kb_page" ] && mkdir -p "$work/site/hugo/static" && cp "$ten_kb_page" "$work/site/hugo/static/"
  cd "$work/site/hugo"
  # Only the port is chosen, so that a server of the user's on 1313 does not
  # stand in; it serves the pages from memory, in its Fast Render Mode, as
  # by default.
  port=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  hugo server --port "$port" >"$work/hugo.out" 2>&1 &
  hugo_server=$!
  wait_for "$work/hugo.out" "Web Server is available" "$hugo_server"
  printf 'hugo: %s\n' "$(grep -o "Serving pages from [a-z]*" "$work/hugo.out" || echo "where it serves from, unsaid")"
  # Its pages carry Last-Modified in whole seconds and it answers 304 to a
  # page made again within the same second: saves a second apart.
  reload_bench reload --url "http://localhost:$port/p$((hugo_pages / 20)).html" --ready "$hugo_ready" \
    --save "content/p$((hugo_pages / 20)).html" --saves "$saves" --settle 1.2 >"$work/hugo-reload.txt"
  hugo_mid=$(median_of "$work/hugo-reload.txt")
  reload_row "$work/hugo-reload.txt" "content saved -> load of its tab, min/median/max of $saves" \
    "(for information)"
  [ -n "$kel_10k" ] && printf '%-58s %8s x\n' "hugo server / compose-dir --serve, medians at 10,000" \
    "$(ratio "$hugo_mid" "$kel_10k")"
  if [ -n "$ten_kb_page" ]; then
    rate=$(requests_a_second "http://127.0.0.1:$port/ten-kb.html")
    printf '%-58s %8s /s (for information)\n' "the serving row's page, wrk -t1 -c1, ${wrk_seconds} s" "$rate"
  fi
  stop "$hugo_server"; hugo_server=
  cd "$work"
fi

pages=${sizes[-1]}
cd "$work/blog-$pages"
echo
echo "== the watch with a tab connected, $pages pages, median of $watch_saves saves =="
start --watch
watch_latency=$(latency "$watch_saves" src/p000500.kel p000500.html)
watch_memory=$(resident_mb)
stop "$server"; server=
printf '%-58s %8s s\n' "--watch: one page saved -> its page" "$watch_latency"
if [ $browser = 1 ]; then
  start --serve
  hold_tab p000500.html
  serve_latency=$(latency "$watch_saves" src/p000500.kel p000500.html)
  serve_memory=$(resident_mb)
  stop "$holder"; holder=
  stop "$server"; server=
  printf '%-58s %8s s  (for information)\n' "--serve, its tab open: one page saved -> its page" "$serve_latency"
fi
printf '%-58s %8s MB\n' "peak memory of the watching process" "$watch_memory"
[ $browser = 1 ] && printf '%-58s %8s MB (for information)\n' "peak memory of the serving process, a tab open" \
  "$serve_memory"
exit 0
