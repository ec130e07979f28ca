# Sourced by run-js-bench.sh: timing and peak memory of one command.
#
# measure RUNS OUT_FILE STDOUT_TO_OUT COMMAND...
#   Runs COMMAND RUNS times, each time on a fresh OUT_FILE (removed, and the
#   disk synced, before the run; with STDOUT_TO_OUT=1 the command's standard
#   output goes there).
#   Sets best_seconds to the shortest wall time and peak_kb to the largest
#   peak resident set (as /usr/bin/time -v reports it). Standard error goes
#   to $work/stderr.log; a failing run stops the benchmark.
measure() {
  local runs=$1 out=$2 to_out=$3
  shift 3
  best_seconds="" peak_kb=0
  local r start end seconds kb
  for ((r = 0; r < runs; r++)); do
    rm -f "$out"
    # Written-back data of the run before would otherwise share the disk
    # with this one.
    sync
    start=$EPOCHREALTIME
    if [ "$to_out" = 1 ]; then
      /usr/bin/time -v -o "$work/time.log" "$@" > "$out" 2> "$work/stderr.log"
    else
      /usr/bin/time -v -o "$work/time.log" "$@" 2> "$work/stderr.log"
    fi
    end=$EPOCHREALTIME
    seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
    kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.log")
    if [ -z "$best_seconds" ] || awk -v a="$seconds" -v b="$best_seconds" 'BEGIN { exit !(a < b) }'; then
      best_seconds=$seconds
    fi
    [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
  done
  return 0
}

# ratio A B: A / B with two decimals.
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

# megabytes_per_second BYTES SECONDS
megabytes_per_second() {
  awk -v n="$1" -v s="$2" 'BEGIN { printf "%.1f", n / 1e6 / s }'
}

# holds EXPRESSION: "held" when the awk expression is true, else "NOT held".
holds() {
  if awk "BEGIN { exit !($1) }"; then echo held; else echo "NOT held"; fi
}
