#!/bin/sh
# Turns one scdoc page into roff, and a gzipped copy for installing:
#   make_page.sh SCDOC SOURCE.1.scd PAGE.1 VERSION
# A line "; include FILE" (an scdoc comment, so that the page is valid scdoc on
# its own) is replaced by FILE, relative to the page's folder: the composers'
# pages share their language summary and template diagnostics that way.
# "@KELMORA_VERSION@" becomes VERSION.
set -eu
scdoc=$1 source=$2 page=$3 version=$4
folder=$(dirname "$source")

awk -v folder="$folder" -v version="$version" '
  /^; include / {
    part = folder "/" $3
    while ((status = (getline line < part)) > 0) print line
    if (status < 0) { print FILENAME ": cannot read " part > "/dev/stderr"; exit 1 }
    close(part)
    next
  }
  { gsub(/@KELMORA_VERSION@/, version); print }
' "$source" > "$page.scd"

# scdoc turns hyphenation off before .TH, which turns it back on; the
# diagnostics must read as the programs print them, so it is turned off again.
if ! "$scdoc" < "$page.scd" > "$page.roff"; then
  echo "scdoc failed on $source (assembled in $page.scd)" >&2
  exit 1
fi
sed '/^\.TH /a\
.nh' "$page.roff" > "$page"
# -n leaves the name and time out of the archive, so equal pages give equal files.
gzip -9 -n -c "$page" > "$page.gz"
