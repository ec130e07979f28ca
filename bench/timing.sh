# The timing helpers of the benchmark scripts, sourced by each. They read
# $runs (how many runs a figure takes the median of), $smoke (1: judge
# nothing) and $median_places (the places a median is given to, 3 unless set).

# The middle one of the times given.
median() {
  printf '%s\n' "$@" | sort -g |
    awk -v places="${median_places:-3}" '{ t[NR] = $1 } END { printf "%.*f", places, t[int((NR + 1) / 2)] }'
}

# The median wall time, in seconds, of $runs runs of the command; the output
# directory or file named first is removed before each run, so that every run
# writes fresh files (unless it is named "--over", and each run writes over
# what the last one left), and the disk is synced, so that no run pays for
# writing back what an earlier one left in the page cache.
seconds() {
  local output=$1; shift
  local times=()
  for _ in $(seq "$runs"); do
    [ "$output" = --over ] || rm -rf "$output"
    sync
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')")
  done
  median "${times[@]}"
}

ratio() { echo "$1 $2" | awk '{ if ($2 > 0) printf "%.2f", $1 / $2; else print "?" }'; }

holds() { # holds VALUE OP LIMIT
  [ "$smoke" = 1 ] && { echo "(smoke: not judged)"; return; }
  echo "$1 $2 $3" | awk '{ ok = ($2 == "<=") ? ($1 <= $3) : ($1 >= $3); print (ok ? "HOLDS" : "DOES NOT HOLD") }'
}
