# Sourced by the checks of this folder. expected_files PREFIX prints, sorted,
# the files that installing Kelmora puts under PREFIX: the four programs and
# one gzipped manual page each.
programs="compose-dir compose-page minify-js bundle-js"
expected_files() {
  for program in $programs; do
    echo "$1/bin/$program"
    echo "$1/share/man/man1/$program.1.gz"
  done | LC_ALL=C sort
}

# check_programs_run BIN_DIR SCRATCH: each program, called without arguments,
# prints its usage line and exits 1; compose-page composes a page.
check_programs_run() {
  for program in $programs; do
    "$1/$program" >"$2/usage.txt" 2>&1
    status=$?
    [ "$status" = 1 ] || fail "$program without arguments exited $status, expected 1"
    case "$(head -n 1 "$2/usage.txt")" in
      "usage: $1/$program "*) ;;
      *) fail "$program printed no usage line: $(cat "$2/usage.txt")" ;;
    esac
  done
  printf '<@?s greeting Hello@><p><@?g greeting@></p>\n' >"$2/page.kel"
  "$1/compose-page" "$2/page.kel" "$2/out/page.html" || fail "compose-page exited $?"
  # The block writes nothing, the get writes the value, the final newline becomes one space.
  [ "$(cat "$2/out/page.html" 2>/dev/null)" = "<p>Hello</p> " ] || fail "compose-page wrote: $(cat "$2/out/page.html")"
}
