#!/usr/bin/env bash
# Lists the C++ files that clang-format would change under the project's
# .clang-format, with how many of their lines it would change.
#   check-format.sh [--diff] [FILE...]
# Without files it checks every C++ source and header of the programs, the
# tests and the benchmarks. Exits 0 when all are formatted, 1 with the list
# when some are not, 2 when it cannot check (no clang-format 14, a file that
# cannot be read). --diff also prints what would change.
# CLANG_FORMAT names the clang-format to use; otherwise clang-format-14, then
# clang-format.
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
style=$root/.clang-format
dirs=(engine util compose-dir compose-page jstools tests bench/src)

show_diff=0
if [ "${1:-}" = --diff ]; then
  show_diff=1
  shift
fi

# Each major version lays code out a little differently, so another version
# would report files that are formatted as not.
find_clang_format() {
  local candidate
  local candidates=(clang-format-14 clang-format)
  [ -n "${CLANG_FORMAT:-}" ] && candidates=("$CLANG_FORMAT")
  for candidate in "${candidates[@]}"; do
    case $("$candidate" --version 2>/dev/null) in
      *"clang-format version 14."*) echo "$candidate"; return 0 ;;
    esac
  done
  return 1
}
if ! clang_format=$(find_clang_format); then
  echo "check-format: needs clang-format 14 (Debian package clang-format-14); set CLANG_FORMAT to its path" >&2
  exit 2
fi
if [ ! -r "$style" ]; then
  echo "check-format: cannot read $style" >&2
  exit 2
fi

is_cpp() {
  case $1 in *.cpp | *.h) return 0 ;; *) return 1 ;; esac
}

files=()
if [ $# -gt 0 ]; then
  files=("$@")
elif git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Tracked and new files alike, so that a file not yet committed is checked too.
  while IFS= read -r -d '' f; do
    [ -f "$root/$f" ] && is_cpp "$f" && files+=("$root/$f")
  done < <(git -C "$root" ls-files -z --cached --others --exclude-standard -- "${dirs[@]}")
else
  while IFS= read -r -d '' f; do
    files+=("$f")
  done < <(find "${dirs[@]/#/$root/}" -name node_modules -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
             sort -z)
fi

scratch=$(mktemp -d) || exit 2
trap 'rm -rf "$scratch"' EXIT

unformatted=0
lines=0
for f in "${files[@]}"; do
  shown=${f#"$root/"}
  if [ ! -r "$f" ]; then
    echo "check-format: cannot read $shown" >&2
    exit 2
  fi
  # --style=file:PATH rather than the nearest .clang-format, so that a file
  # outside the tree is held to the project's style as well.
  if ! "$clang_format" --style="file:$style" "$f" >"$scratch/formatted" 2>"$scratch/error"; then
    echo "check-format: clang-format failed on $shown:" >&2
    cat "$scratch/error" >&2
    exit 2
  fi
  cmp -s "$f" "$scratch/formatted" && continue
  # Lines replaced or removed, and lines put in where nothing is replaced.
  changed=$(diff "$f" "$scratch/formatted" | awk '
    /^[0-9]/ {
      split($0, sides, /[acd]/)
      side = index($0, "a") ? sides[2] : sides[1]
      n = split(side, range, ",")
      total += n == 2 ? range[2] - range[1] + 1 : 1
    }
    END { print total + 0 }')
  [ "$changed" -eq 1 ] && noun=line || noun=lines
  echo "$shown: $changed $noun would change"
  [ "$show_diff" -eq 1 ] && diff -u --label "$shown" --label "$shown (formatted)" "$f" "$scratch/formatted"
  unformatted=$((unformatted + 1))
  lines=$((lines + changed))
done

if [ "$unformatted" -gt 0 ]; then
  echo "$unformatted of ${#files[@]} files are not formatted ($lines lines); $clang_format -i FILE... formats them"
  exit 1
fi
echo "all ${#files[@]} files are formatted"
