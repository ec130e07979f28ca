#!/usr/bin/env bash
# check-format.sh against small files in a scratch folder: the house style
# passes, each habit it does not keep is listed with its count of lines, and
# a file it cannot check stops it.
dir=$(cd "$(dirname "$0")" && pwd)
. "$dir/../support/missing.sh"
check=$dir/check-format.sh

found=
for candidate in ${CLANG_FORMAT:-} clang-format-14 clang-format; do
  case $("$candidate" --version 2>/dev/null) in
    *"clang-format version 14."*) found=$candidate; break ;;
  esac
done
[ -n "$found" ] || missing "clang-format 14 is not installed (apt-get install clang-format-14)"
export CLANG_FORMAT=$found

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $1"; failed=1; }

# expect WHAT STATUS OUTPUT FILE...: runs the check on the files and compares
# its exit status and its standard output with the ones given.
expect() {
  local what=$1 status=$2 output=$3
  shift 3
  local got got_status
  got=$("$check" "$@" 2>"$scratch/stderr")
  got_status=$?
  [ "$got_status" -eq "$status" ] || fail "$what: exit status $got_status, expected $status"
  [ "$got" = "$output" ] || fail "$what: output
$got
expected
$output"
}

# The layout the code is written in: its own header first, then system
# headers, GoogleTest and the project's headers; four-space indents; switch
# labels at the level of the switch with short cases on one line; short
# functions, ifs and loops on one line; 120 columns.
cat >"$scratch/house.cpp" <<'EOF'
#include "house.h"

#include <cstdio>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kelvar.h"
#include "tape.h"

namespace {

class counter {
public:
    explicit counter(int start) : value_(start) {}
    int next() { return ++value_; }

private:
    int value_;
};

int kind_of(char c) {
    switch (c) {
    case 'a': return 1;
    case 'b': {
        const int twice = 2 * c;
        return twice;
    }
    default: return 0;
    }
}

void report(const std::string& name, int first_value, int second_value, int third_value, int fourth_value,
            int fifth_value) {
    if (first_value < 0) return;
    for (int i = 0; i < second_value; ++i) std::printf("%s %d %d %d\n", name.c_str(), third_value, fourth_value, i);
    if (fifth_value == 0) {
        std::puts("none");
    } else {
        std::puts("some");
    }
}

}  // namespace
EOF
expect "the house style" 0 "all 1 files are formatted" "$scratch/house.cpp"

# Each file strays from the house style in one way. The count is of the lines
# the change touches: a line moved is one taken out and one put in.
cat >"$scratch/gtest_first.cpp" <<'EOF'
#include <gtest/gtest.h>
#include <string>

#include "tape.h"
EOF
cat >"$scratch/project_first.cpp" <<'EOF'
#include "tape.h"

#include <string>
EOF
cat >"$scratch/two_spaces.cpp" <<'EOF'
int f() {
  return 1;
}
EOF
cat >"$scratch/indented_case.cpp" <<'EOF'
int f(int c) {
    switch (c) {
        case 1: return 2;
        default: return 0;
    }
}
EOF
cat >"$scratch/long_line.cpp" <<'EOF'
int sum(int first_value, int second_value, int third_value, int fourth_value, int fifth_value, int sixth_value) { return 0; }
EOF
cat >"$scratch/tab.cpp" <<EOF
int f(int a) {
$(printf '\t')if (a < 0) a = 0;
    return a;
}
EOF
expect "habits it does not keep" 1 "$scratch/gtest_first.cpp: 3 lines would change
$scratch/project_first.cpp: 4 lines would change
$scratch/two_spaces.cpp: 3 lines would change
$scratch/indented_case.cpp: 2 lines would change
$scratch/long_line.cpp: 1 line would change
$scratch/tab.cpp: 1 line would change
6 of 7 files are not formatted (14 lines); $CLANG_FORMAT -i FILE... formats them" \
  "$scratch/gtest_first.cpp" "$scratch/house.cpp" "$scratch/project_first.cpp" "$scratch/two_spaces.cpp" \
  "$scratch/indented_case.cpp" "$scratch/long_line.cpp" "$scratch/tab.cpp"

# A file it formats is formatted the next time: the count is of real changes.
cp "$scratch/two_spaces.cpp" "$scratch/fixed.cpp"
"$CLANG_FORMAT" --style="file:$dir/../../.clang-format" -i "$scratch/fixed.cpp"
expect "a file once formatted" 0 "all 1 files are formatted" "$scratch/fixed.cpp"

expect "a file that does not exist" 2 "" "$scratch/house.cpp" "$scratch/missing.cpp"
grep -q "cannot read" "$scratch/stderr" || fail "a file that does not exist: no reason given"

CLANG_FORMAT=/bin/true expect "a clang-format that is not version 14" 2 "" "$scratch/house.cpp"
grep -q "needs clang-format 14" "$scratch/stderr" || fail "a clang-format that is not version 14: no reason given"

exit $failed
