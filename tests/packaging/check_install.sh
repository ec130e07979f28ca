#!/bin/sh
# Installs the build with `cmake --install --prefix` into a fresh folder and
# checks that it holds exactly the four programs, their manual pages, the
# guide, the copyright file and the changelog; that the programs carry the
# hardening flags and run from there, and that man finds the pages.
#   check_install.sh PAGES_BUILT CMAKE BUILD_DIR SOURCE_DIR VERSION HARDENED
dir=${0%/*}
. "$dir/missing.sh"
. "$dir/expected_files.sh"
require_pages "$1"
cmake=$2 build=$3 source=$4 version=$5 hardened=$6
command -v readelf >/dev/null 2>&1 || missing "readelf not found (apt-get install binutils)"

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
failed=0
fail() { echo "$1"; failed=1; }

if ! "$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log"
  echo "cmake --install failed"
  exit 1
fi
find "$prefix" ! -type d | LC_ALL=C sort >"$scratch/actual.txt"
expected_files "$prefix" >"$scratch/expected.txt"
diff -u "$scratch/expected.txt" "$scratch/actual.txt" || fail "installed files differ from the expected list"

check_programs_run "$prefix/bin" "$scratch"
[ "$hardened" = ON ] && check_hardening "$prefix/bin"
check_docs "$prefix/share/doc/kelmora" "$source" "$version"
if command -v man >/dev/null 2>&1; then
  found=$(MANPATH=$prefix/share/man man -w compose-dir 2>&1)
  [ "$found" = "$prefix/share/man/man1/compose-dir.1.gz" ] || fail "man -w compose-dir found: $found"
fi
exit $failed
