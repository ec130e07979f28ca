#!/bin/sh
# Renders one manual page as a reader would, with man at 80 columns, and fails
# on any warning from man or groff, on a missing section, or when the
# installed gzipped copy reads differently.
#   check_man_page.sh PAGES_BUILT PAGE.1 NAME
dir=${0%/*}
. "$dir/missing.sh"
require_pages "$1"
page=$2 name=$3
command -v man >/dev/null 2>&1 || missing "man not found (apt-get install man-db)"
command -v groff >/dev/null 2>&1 || missing "groff not found (apt-get install groff-base)"

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
export MANWIDTH=80 LC_ALL=C.UTF-8
failed=0
fail() { echo "$name: $1"; failed=1; }

man --warnings -l "$page" >"$scratch/page.txt" 2>"$scratch/warnings.txt" || fail "man exited with status $?"
if [ -s "$scratch/warnings.txt" ]; then
  fail "man printed warnings:"
  cat "$scratch/warnings.txt"
fi
for section in NAME SYNOPSIS DESCRIPTION DIAGNOSTICS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  grep -qx "$section" "$scratch/page.txt" || fail "no section $section"
done
grep -q "^ *$name - " "$scratch/page.txt" || fail "no line \"$name - ...\" under NAME"
# A word split by hyphenation (U+2010) would break the diagnostics' texts.
if grep -n "$(printf '\342\200\220')" "$scratch/page.txt"; then fail "words hyphenated at line ends"; fi
man -l "$page.gz" >"$scratch/page-gz.txt" 2>&1 || fail "man cannot read $page.gz"
cmp -s "$scratch/page.txt" "$scratch/page-gz.txt" || fail "$page.gz reads differently from $page"
[ "$failed" = 0 ] || { echo "--- the page as rendered:"; cat "$scratch/page.txt"; }
exit $failed
