#!/usr/bin/env bash
# usage: make-corpus.sh MODULES_DIR MINIFY_JS OUT_FILE
# Concatenates the libraries listed in corpus-files.txt, each followed by a
# newline, ";" and a newline, into OUT_FILE, leaving out every file that
# minify-js fails on (each one named on standard error).
set -euo pipefail
export LC_ALL=C
modules=$1 minify=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
: > "$out"
while read -r pattern; do
  case $pattern in ''|'#'*) continue ;; esac
  # The glob is expanded here, in byte order.
  for file in $(cd "$modules" && printf '%s\n' $pattern); do
    if "$minify" "$modules/$file" "$scratch/check.js" 2>"$scratch/err"; then
      cat "$modules/$file" >> "$out"
      printf '\n;\n' >> "$out"
    else
      echo "left out $file: $(cat "$scratch/err")" >&2
    fi
  done
done < "$here/corpus-files.txt"
