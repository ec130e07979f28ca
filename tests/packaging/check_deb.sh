#!/bin/sh
# Makes the Debian package with `cpack -G DEB` and checks its name, its
# control fields and its contents list: exactly the four programs, their
# manual pages, the guide, the copyright file and the changelog under /usr,
# plus their directories. Unpacks it: the programs are stripped, carry the
# hardening flags and run from there. lintian --pedantic, informational tags
# included, finds nothing but the tags explained in packaging/lintian.md.
#   check_deb.sh PAGES_BUILT CPACK BUILD_DIR VERSION SOURCE_DIR HARDENED
dir=${0%/*}
. "$dir/missing.sh"
. "$dir/expected_files.sh"
require_pages "$1"
cpack=$2 build=$3 version=$4 source=$5 hardened=$6
command -v dpkg-deb >/dev/null 2>&1 || missing "dpkg-deb not found (apt-get install dpkg)"
command -v readelf >/dev/null 2>&1 || missing "readelf not found (apt-get install binutils)"
command -v lintian >/dev/null 2>&1 || missing "lintian not found (apt-get install lintian)"

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "$1"; failed=1; }

if ! "$cpack" -G DEB -B "$scratch/deb" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "cpack failed"
  exit 1
fi
deb=$scratch/deb/kelmora_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$scratch/deb"; echo "no $deb"; exit 1; }

[ "$(dpkg-deb -f "$deb" Package)" = kelmora ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version: $(dpkg-deb -f "$deb" Version)"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends lacks libc6: $(dpkg-deb -f "$deb" Depends)"

# Every file, and every directory above one, as dpkg-deb lists them.
{
  expected_files ./usr
  printf '%s\n' ./usr/ ./usr/bin/ ./usr/libexec/ ./usr/libexec/kelmora/ ./usr/share/ ./usr/share/doc/ ./usr/share/doc/kelmora/ ./usr/share/man/ \
    ./usr/share/man/man1/
} | LC_ALL=C sort >"$scratch/expected.txt"
dpkg-deb -c "$deb" | awk '{ print $6 }' | LC_ALL=C sort >"$scratch/actual.txt"
diff -u "$scratch/expected.txt" "$scratch/actual.txt" || fail "the package's contents differ from the expected list"

dpkg-deb -x "$deb" "$scratch/root"
check_programs_run "$scratch/root/usr/bin" "$scratch"
[ "$hardened" = ON ] && check_hardening "$scratch/root/usr/bin"
check_stripped "$scratch/root/usr/bin"
check_docs "$scratch/root/usr/share/doc/kelmora" "$source" "$version"

# Each tag lintian gives, against the tags that packaging/lintian.md explains
# in its lines "- `tag`: why".
{
  sed -n 's/^- `\([a-z0-9-]*\)`:.*/\1/p' "$source/packaging/lintian.md"
  # A build without the hardening flags is no build to package.
  [ "$hardened" = ON ] || printf '%s\n' hardening-no-bindnow hardening-no-fortify-functions hardening-no-relro
} | LC_ALL=C sort -u >"$scratch/explained.txt"
lintian --pedantic --display-info --fail-on none "$deb" >"$scratch/lintian.txt" 2>"$scratch/lintian-errors.txt" \
  || { cat "$scratch/lintian-errors.txt"; fail "lintian could not check the package"; }
awk -F': ' '/^[EWIPX]: kelmora[ :]/ { split($3, words, " "); print words[1] }' "$scratch/lintian.txt" \
  | LC_ALL=C sort -u >"$scratch/tags.txt"
unexplained=$(LC_ALL=C comm -23 "$scratch/tags.txt" "$scratch/explained.txt")
if [ -n "$unexplained" ]; then
  cat "$scratch/lintian.txt"
  fail "lintian tags not explained in packaging/lintian.md: $(echo $unexplained)"
fi
exit $failed
