#!/usr/bin/env bash
# Runs a fuzz target, or all of them one after another, for SECONDS each over
# its committed corpus. New inputs go to a scratch corpus, never into the
# committed one; crashing inputs are kept under the scratch directory, which is
# printed at the end. Exits non-zero when any target found anything.
#
#   tests/fuzz/run-fuzz.sh TARGET|all SECONDS [JOBS]
#
# TARGET: fuzz_compose, fuzz_readers, fuzz_jsmin or fuzz_jsbundle. JOBS > 1
# runs that many fuzzing processes side by side for the whole time, sharing
# the scratch corpus. Further corpus directories can be given in
# KELMORA_FUZZ_EXTRA_CORPUS (separated by spaces), read like the committed one.
# The targets are taken from build-fuzz/ (cmake --workflow --preset fuzz), or
# from KELMORA_FUZZ_BUILD. KELMORA_FUZZ_BUDGET_LOG2 sets the engine targets'
# work per input (see engine_sandbox.cpp).
set -euo pipefail
shopt -s nullglob
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${KELMORA_FUZZ_BUILD:-$root/build-fuzz}
targets=(fuzz_compose fuzz_readers fuzz_jsmin fuzz_jsbundle)

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 TARGET|all SECONDS [JOBS]" >&2
  exit 1
fi
seconds=$2
jobs=${3:-1}
if [ "$1" = all ]; then chosen=("${targets[@]}"); else chosen=("$1"); fi

# The engine's inputs are templates and a few files: 1 KiB holds plenty, and
# keeps each input short enough for thousands of runs a second.
max_len() {
  case $1 in
  fuzz_compose | fuzz_readers) echo 1024 ;;
  fuzz_jsbundle) echo 1024 ;;
  *) echo 4096 ;;
  esac
}

dictionary() {
  case $1 in
  fuzz_compose | fuzz_readers) echo "-dict=$here/compose.dict" ;;
  fuzz_jsmin) echo "-dict=$here/jsmin.dict" ;;
  esac
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelmora-fuzz-run-XXXXXX")
failed=0
for target in "${chosen[@]}"; do
  program=$build/tests/fuzz/$target
  [ -x "$program" ] || { echo "$program is missing: build with cmake --workflow --preset fuzz" >&2; exit 1; }
  mkdir -p "$scratch/$target/corpus" "$scratch/$target/artifacts"
  parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
  # Standard output and error of the programs are closed: the engine reports
  # every template error there, and the fuzzer's own report goes elsewhere.
  set +e
  # With several jobs, libFuzzer writes each one's log as fuzz-N.log in the working directory.
  cd "$scratch/$target"
  # shellcheck disable=SC2086
  "$program" "$scratch/$target/corpus" "$here/corpus/$target" ${KELMORA_FUZZ_EXTRA_CORPUS:-} $(dictionary "$target") \
    -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=25 -rss_limit_mb=2048 -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="$scratch/$target/artifacts/" "${parallel[@]}" \
    >"$scratch/$target/log" 2>&1
  status=$?
  cd "$root"
  set -e
  # One job's final statistics are in its log: the main log with one job, each
  # job's own fuzz-N.log with several (the main log then repeats them).
  logs=("$scratch/$target/log")
  [ "$jobs" -gt 1 ] && logs=("$scratch/$target"/fuzz-*.log)
  executions=$(cat "${logs[@]}" /dev/null |
    grep -o 'stat::number_of_executed_units: [0-9]*' | awk '{s += $2} END {print s + 0}')
  found=$(find "$scratch/$target/artifacts" -type f | wc -l)
  echo "$target: $executions executions in $seconds s, exit status $status, $found crashing inputs"
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    failed=1
    tail -n 60 "$scratch/$target/log" "$scratch/$target"/fuzz-*.log 2>/dev/null | tail -n 80
  fi
done
echo "logs, new inputs and crashing inputs: $scratch"
exit $failed
