# Sourced by the checks of this folder. expected_files PREFIX prints, sorted,
# the files that installing Kelmora puts under PREFIX: the four programs, one
# gzipped manual page each, the preview's module that compose-dir --serve
# loads, and the guide, the copyright file and the
# changelog under share/doc/kelmora/.
programs="compose-dir compose-page minify-js bundle-js"
expected_files() {
  {
    for program in $programs; do
      echo "$1/bin/$program"
      echo "$1/share/man/man1/$program.1.gz"
    done
    echo "$1/libexec/kelmora/libkelmora-preview.so"
    for doc in changelog.gz copyright template-language.md; do
      echo "$1/share/doc/kelmora/$doc"
    done
  } | LC_ALL=C sort
}

# check_programs_run BIN_DIR SCRATCH: each program, called without arguments,
# prints its usage line and exits 1; compose-page composes a page, and
# compose-dir serves one.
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
  # compose-dir finds the preview's module where the install put it.
  mkdir -p "$2/site" && cp "$2/page.kel" "$2/site/"
  "$1/compose-dir" --serve=127.0.0.1:0 "$2/site/" "$2/served/" >"$2/serve.txt" 2>&1 &
  serving=$!
  for _ in $(seq 100); do
    grep -q "Ctrl-C ends" "$2/serve.txt" && break
    sleep 0.05
  done
  kill -INT "$serving"
  wait "$serving"
  grep -q "serving $2/served/ at http://127.0.0.1:" "$2/serve.txt" || fail "compose-dir --serve did not serve: $(cat "$2/serve.txt")"
}

# check_docs DOC_DIR SOURCE_DIR VERSION: the guide as it stands in docs/, the
# copyright file carrying LICENSE word for word (each line indented by one
# space, an empty line as " ."), and the changelog, whose latest entry is
# this version.
check_docs() {
  cmp -s "$1/template-language.md" "$2/docs/template-language.md" \
    || fail "$1/template-language.md differs from docs/template-language.md"
  sed 's/^$/./; s/^/ /' "$2/LICENSE" >"$scratch/licence.txt"
  grep -qx 'License: Expat' "$1/copyright" 2>/dev/null || fail "$1/copyright names no Expat (MIT) licence"
  awk '/^License: Expat$/ { n++; next } n == 2' "$1/copyright" >"$scratch/licence-in-copyright.txt" 2>/dev/null
  diff -u "$scratch/licence.txt" "$scratch/licence-in-copyright.txt" \
    || fail "$1/copyright does not carry LICENSE in its second License: Expat paragraph"
  first=$(gzip -dc "$1/changelog.gz" 2>/dev/null | head -n 1)
  [ "$first" = "kelmora ($3) unstable; urgency=medium" ] || fail "changelog.gz begins with: $first"
}

# check_hardening BIN_DIR: each program was built with Debian's hardening
# flags: full RELRO (a GNU_RELRO segment and BIND_NOW), the stack protector
# and the fortified functions, as readelf shows them.
check_hardening() {
  for program in $programs; do
    readelf -lW "$1/$program" | grep -q GNU_RELRO || fail "$program: no GNU_RELRO segment (-Wl,-z,relro)"
    readelf -dW "$1/$program" | grep -q 'BIND_NOW' || fail "$program: not bound at load time (-Wl,-z,now)"
    readelf -sW --dyn-syms "$1/$program" >"$scratch/symbols.txt"
    grep -q ' __stack_chk_fail' "$scratch/symbols.txt" || fail "$program: no stack protector (-fstack-protector-strong)"
    grep -Eq ' __[a-z_]+_chk(@| )' "$scratch/symbols.txt" || fail "$program: no fortified function (-D_FORTIFY_SOURCE=2)"
  done
}

# check_stripped BIN_DIR: no debug information, nor the .comment section that
# Debian's stripping removes.
check_stripped() {
  for program in $programs; do
    sections=$(readelf -SW "$1/$program" | grep -Eo ' \.(debug_[a-z]+|comment|symtab) ' | tr -d ' ' | tr '\n' ' ')
    [ -z "$sections" ] || fail "$program is not stripped: it has $sections"
  done
}
