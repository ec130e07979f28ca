#!/usr/bin/env bash
# Adversarial inputs through the four programs: nesting a hundred thousand
# deep, lines of a gigabyte, values of a hundred megabytes, bytes 0 and 255
# everywhere. Each run must end by itself with the expected status and notices,
# never by a signal, and touch nothing in the scratch tree but its destination.
#
#   tests/stress/run-stress.sh [--quick] [--stack KIB] [BUILD_DIR]
#
# BUILD_DIR defaults to build/. --quick leaves out the gigabyte inputs (for
# slow builds such as the sanitizer build). The deep nesting runs twice: with
# the stack limit as it is, and with a stack of KIB kibibytes (default 1024,
# an eighth of the usual 8 MiB), to show that the bound leaves a wide margin.
# Needs bash, perl and coreutils.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
quick=0
small_stack=1024
while [ $# -gt 0 ]; do
  case $1 in
  --quick) quick=1 ;;
  --stack) small_stack=$2; shift ;;
  *) break ;;
  esac
  shift
done
build=$(cd "${1:-$root/build}" && pwd)
compose_page=$build/compose-page/compose-page
compose_dir=$build/compose-dir/compose-dir
minify_js=$build/jstools/minify-js
bundle_js=$build/jstools/bundle-js
for program in "$compose_page" "$compose_dir" "$minify_js" "$bundle_js"; do
  [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kelmora-stress-XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/tree
failures=0
checks=0

fail() {
  echo "FAIL: $current: $*"
  failures=$((failures + 1))
}

# Every entry of the tree, except the destination: files with their size,
# mode, time and checksum, directories with their mode (creating the
# destination changes its directory's time, and rightly so).
snapshot() {
  (cd "$tree" && find . -path "./$1" -prune -o -type d -printf '%p %m\n' -o -printf '%p %y %s %m %T@\n' | sort &&
    find . -path "./$1" -prune -o -type f -print0 | sort -z | xargs -0 -r md5sum)
}

# run NAME DESTINATION EXPECTED_STATUS STACK_KIB PROGRAM ARG...: runs PROGRAM in
# the tree with standard output and error in $work/out and $work/err. A
# STACK_KIB of 0 keeps the stack limit as it is.
run() {
  current=$1
  local destination=$2 expected=$3 stack=$4
  shift 4
  checks=$((checks + 1))
  snapshot "$destination" >"$work/before"
  local status=0
  (
    cd "$tree"
    [ "$stack" -eq 0 ] || ulimit -s "$stack"
    exec timeout -s KILL 600 "$@"
  ) >"$work/out" 2>"$work/err" </dev/null || status=$?
  if [ "$status" -gt 128 ] && [ "$status" -ne 255 ]; then
    fail "ended by signal $((status - 128)) (status $status): $(tail -c 300 "$work/err")"
  elif [ "$status" -ne "$expected" ]; then
    fail "status $status, expected $expected: $(tail -c 300 "$work/err")"
  fi
  snapshot "$destination" >"$work/after"
  cmp -s "$work/before" "$work/after" || fail "files other than $destination changed: $(diff "$work/before" "$work/after" | head -5)"
}

# count FILE TEXT EXPECTED: the number of lines of FILE holding TEXT.
count() {
  local n
  n=$(grep -caF -- "$2" "$1" || true)
  [ "$n" -eq "$3" ] || fail "$(basename "$1") holds \"$2\" $n times, expected $3"
}

# same FILE EXPECTED_BYTES_FILE
same() {
  cmp -s "$1" "$2" || fail "$(basename "$1") differs from what was expected: $(cmp "$1" "$2" 2>&1 | head -1)"
}

repeat() { perl -e 'print $ARGV[0] x $ARGV[1]' "$1" "$2"; }

# expect_bundle_size BUNDLE DIR NAME...: a header and the bytes of each part.
expect_bundle_size() {
  local bundle=$1 dir=$2 size=0 name
  shift 2
  for name in "$@"; do
    size=$((size + $(printf '\n/* %s */\n' "$dir$name" | wc -c) + $(stat -c %s "$tree/$dir$name")))
  done
  [ "$(stat -c %s "$bundle")" -eq $size ] || fail "the bundle is $(stat -c %s "$bundle") bytes, expected $size"
}

# only_x_and FILE BYTE: FILE holds nothing but x and, once, the byte given in octal.
only_x_and() {
  [ "$(tr -d x <"$1" | od -An -to1 | tr -d ' ')" = "$2" ] || fail "$(basename "$1") holds more than x and \\$2"
}

nested_refusal='Kelmora nesting error: commands nested more than 256 deep'
nested_diagnostic='[tape] kel_command_processor: commands nested more than 256 deep'

rm -rf "$tree"
mkdir -p "$tree/src" "$tree/keep"
echo "the user's own notes" >"$tree/keep/notes.txt"
echo '<@?s kept 1@>a template that must stay as it is' >"$tree/src/keep.kel"

# ---- nesting -------------------------------------------------------------
for stack in "$small_stack" 0; do
  { printf 'a<@'; repeat '?u 0,99,' 100000; printf 'x@>b\n'; } >"$tree/src/cuts.kel"
  run "100000 commands nested in arguments (stack $stack KiB)" out.html 0 $stack "$compose_page" src/cuts.kel out.html
  count "$tree/out.html" "$nested_refusal" 389
  count "$work/err" "$nested_diagnostic" 389
  [ "$(tail -c 3 "$tree/out.html")" = "xb " ] || fail "the page does not end with the last chain's x and b"

  { printf '<@?s one 1@>a<@'; repeat '?f one <@' 5000; printf '?g one@>'; repeat '@>' 5000; printf 'b\n'; } >"$tree/src/ifs.kel"
  run "5000 nested true ifs (stack $stack KiB)" out.html 0 $stack "$compose_page" src/ifs.kel out.html
  count "$tree/out.html" "$nested_refusal" 19
  { printf 'a'; for _ in $(seq 19); do
    printf '\nKelmora nesting error: commands nested more than 256 deep, command f not run.\n'
    printf '\nKelmora command handler for f returned an error code.\n\nKelmora command processor error.\n'
  done; printf 1; repeat '@>' 4883; printf 'b '; } >"$work/expected"
  same "$tree/out.html" "$work/expected"

  { printf '<@?s n 1@>a'; repeat '<@?w n <@' 5000; printf '<@?s n 0@>'; repeat '@>@>' 5000; printf 'b\n'; } >"$tree/src/loops.kel"
  run "5000 nested loops (stack $stack KiB)" out.html 0 $stack "$compose_page" src/loops.kel out.html
  printf 'a\nKelmora nesting error: commands nested more than 256 deep, command w not run.\n%s%sb ' \
    $'\nKelmora command handler for w returned an error code.\n' $'\nKelmora command processor error.\n' >"$work/expected"
  same "$tree/out.html" "$work/expected"

  # Each level of this include runs an if, a cut and a loop around the next:
  # four commands a level, so the dispatcher's bound comes before the include's.
  printf '<@?f one <@?u 0,99,?w m <@<@?i src/deep@>@>@>@>\n' >"$tree/src/deep.kel"
  printf '<@?s one 1@><@?s m 1@>a<@?i src/deep@>b\n' >"$tree/src/mixed.kel"
  run "includes, ifs, arguments and loops nested in each other (stack $stack KiB)" out.html 0 $stack \
    "$compose_page" src/mixed.kel out.html
  printf 'a\nKelmora nesting error: commands nested more than 256 deep, command i not run.\n%s%sb ' \
    $'\nKelmora command handler for i returned an error code.\n' $'\nKelmora command processor error.\n' >"$work/expected"
  same "$tree/out.html" "$work/expected"
done

{ printf 'a<@'; repeat '?f no <@' 100000; repeat '@>' 100000; printf '@>b\n'; } >"$tree/src/skipped.kel"
run "100000 nested false ifs are skipped without recursion" out.html 0 0 "$compose_page" src/skipped.kel out.html
printf 'ab ' >"$work/expected"
same "$tree/out.html" "$work/expected"

printf '<@?i src/self@>' >"$tree/src/self.kel"
printf '<@?i src/b@>' >"$tree/src/a.kel"
printf '<@?i src/a@>' >"$tree/src/b.kel"
printf '<@?s n 3@><@?s one 1@><@?w n <@<@?i src/self@><@?i src/a@><@?r- n one@>@>@>\n' >"$tree/src/includes.kel"
run "includes of themselves and of each other, inside a loop" out.html 0 0 "$compose_page" src/includes.kel out.html
count "$tree/out.html" 'includes nested more than 64 deep' 6

# ---- large values ----------------------------------------------------------
big=$((100 << 20))
{ printf '<@?s v '; repeat x $big; printf '@><@?u 0,5,?g v@>|<@?g v@>|<@?u -3,9,?g v@>\n'; } >"$tree/src/value.kel"
run "a value of 100 MiB" out.html 0 0 "$compose_page" src/value.kel out.html
[ "$(stat -c %s "$tree/out.html")" -eq $((5 + 1 + big + 1 + 3 + 1)) ] || fail "the page is $(stat -c %s "$tree/out.html") bytes"
[ "$(tr -d x <"$tree/out.html")" = '|| ' ] || fail "the page holds more than the value's x, two bars and a space"
[ "$(head -c 6 "$tree/out.html")" = 'xxxxx|' ] || fail "the page does not begin with the cut and a bar"

printf '<@?s a xxxxxxxxxxxxxxxx@><@?s n 23@><@?s one 1@><@?w n <@<@?j a a@><@?r- n one@>@>@><@?u 0,3,?g a@>|<@?e a ?","@><@?g a[#]@>\n' \
  >"$tree/src/doubled.kel"
run "a value doubled to 128 MiB and exploded" out.html 0 0 "$compose_page" src/doubled.kel out.html
printf '%sxxx|1 ' "$(repeat ' ' 23)" >"$work/expected"
same "$tree/out.html" "$work/expected"

# ---- bytes 0 and 255 everywhere -------------------------------------------
# Token soup from a fixed seed: the same inputs on every run.
mkdir -p "$tree/soup"
perl -e '
  srand(20251221);
  my @tokens = ("<@", "@>", "?s ", "?g ", "?f ", "?i ", "?u ", "?e ", "?j ", "?r+", "?m ", "?= ", "?\"", "?b ",
                "\"", "#", "\n", " ", ",", ";", "\0", "\xff", "a", "b", "1", "kel://v/a", "KEL_STRING_", "?");
  for my $n (1 .. 40) {
    open(my $f, ">", "$ARGV[0]/page$n.kel") or die;
    binmode $f;
    print $f (rand() < 0.5 ? $tokens[int(rand(@tokens))] : chr(int(rand(256)))) for 1 .. 20000;
    close $f;
  }' "$tree/soup"
run "40 pages of token soup with bytes 0 and 255" soup-out 0 0 "$compose_dir" soup/ soup-out/
count "$work/err" 'SUCCESS!' 40
rm -rf "$tree/soup-out"
for n in 1 2 3; do
  run "token soup page $n alone" out.html 0 0 "$compose_page" "soup/page$n.kel" out.html
done

perl -e 'srand(7); binmode STDOUT; print chr(int(rand(256))) for 1 .. 2000000' >"$tree/soup/random.js"
run "two megabytes of random bytes minified" out.min.js 1 0 "$minify_js" soup/random.js out.min.js
grep -q '^JSMIN Error: ' "$work/err" || fail "no JSMIN error for random bytes"
perl -e 'binmode STDOUT; print "var s = \"\xff\0\xff\"; // \0\n", "x\xff\0y = 1;\n" x 100000' >"$tree/soup/bytes.js"
run "bytes 0 and 255 in script text" out.min.js 0 0 "$minify_js" soup/bytes.js out.min.js
cp "$tree/soup/random.js" "$tree/soup/z.js"
run "random bytes bundled" bundle.js 0 0 "$bundle_js" bundle.js soup/ .js
expect_bundle_size "$tree/bundle.js" soup/ bytes.js random.js z.js
rm -f "$tree/soup/z.js" "$tree/bundle.js"

# ---- a gigabyte without a newline ------------------------------------------
if [ $quick -eq 0 ]; then
  gig=$((1 << 30))
  gigabyte() { head -c $gig /dev/zero | tr '\0' "$1"; }
  gigabyte x >"$tree/src/line.kel"
  run "a line of a gigabyte" out.html 0 0 "$compose_page" src/line.kel out.html
  [ "$(stat -c %s "$tree/out.html")" -eq $gig ] || fail "the page is $(stat -c %s "$tree/out.html") bytes"
  only_x_and "$tree/out.html" 040
  [ "$(tail -c 1 "$tree/out.html")" = ' ' ] || fail "the page does not end with a space"
  rm -f "$tree/out.html"

  run "a line of a gigabyte minified" out.min.js 0 0 "$minify_js" src/line.kel out.min.js
  [ "$(stat -c %s "$tree/out.min.js")" -eq $((gig + 1)) ] || fail "the script is $(stat -c %s "$tree/out.min.js") bytes"
  only_x_and "$tree/out.min.js" 012
  [ "$(head -c 1 "$tree/out.min.js" | od -An -to1 | tr -d ' ')" = 012 ] || fail "the script does not begin with a newline"
  rm -f "$tree/out.min.js"

  { printf '#'; gigabyte c; printf '\n<@?f no <@'; gigabyte s; printf '@> @>B\n'; } >"$tree/src/skip.kel"
  run "a comment line and a skipped body of a gigabyte each" out.html 0 0 "$compose_page" src/skip.kel out.html
  printf 'B ' >"$work/expected"
  same "$tree/out.html" "$work/expected"
  rm -f "$tree/src/skip.kel"

  mkdir -p "$tree/big"
  truncate -s $gig "$tree/big/zeros.js"
  run "a gigabyte of NUL bytes bundled" bundle.js 0 0 "$bundle_js" bundle.js big/ .js
  expect_bundle_size "$tree/bundle.js" big/ zeros.js
  rm -f "$tree/bundle.js"
  run "a gigabyte of NUL bytes composed" out.html 0 0 "$compose_page" big/zeros.js out.html
  [ "$(stat -c %s "$tree/out.html")" -eq $gig ] || fail "the page is $(stat -c %s "$tree/out.html") bytes"
  rm -rf "$tree/out.html" "$tree/big" "$tree/src/line.kel"
fi

echo "stress: $checks runs, $failures failures"
[ $failures -eq 0 ]
