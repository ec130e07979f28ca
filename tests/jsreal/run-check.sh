#!/bin/sh
# Runs check-minified.js with the minify-js given as $1. Exits 77, which the
# test registration reads as skipped, when Node.js or the installed
# libraries are missing.
dir=${0%/*}
if ! command -v node >/dev/null 2>&1; then
  echo "node not found; skipping"
  exit 77
fi
if [ ! -d "$dir/node_modules" ]; then
  echo "$dir/node_modules is missing (run npm ci there); skipping"
  exit 77
fi
exec node "$dir/check-minified.js" "$@"
