#!/bin/sh
# Makes the Debian package with `cpack -G DEB` and checks its name, its
# control fields and its contents list: exactly the four programs and their
# manual pages under /usr, plus their directories. Unpacks it and runs the
# programs from there.
#   check_deb.sh PAGES_BUILT CPACK BUILD_DIR VERSION
dir=${0%/*}
. "$dir/missing.sh"
. "$dir/expected_files.sh"
require_pages "$1"
cpack=$2 build=$3 version=$4
command -v dpkg-deb >/dev/null 2>&1 || missing "dpkg-deb not found"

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
  printf '%s\n' ./usr/ ./usr/bin/ ./usr/share/ ./usr/share/man/ ./usr/share/man/man1/
} | LC_ALL=C sort >"$scratch/expected.txt"
dpkg-deb -c "$deb" | awk '{ print $6 }' | LC_ALL=C sort >"$scratch/actual.txt"
diff -u "$scratch/expected.txt" "$scratch/actual.txt" || fail "the package's contents differ from the expected list"

dpkg-deb -x "$deb" "$scratch/root"
check_programs_run "$scratch/root/usr/bin" "$scratch"
exit $failed
