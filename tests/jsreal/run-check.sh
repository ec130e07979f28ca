#!/bin/sh
# Runs check-minified.js with the minify-js given as $1. Exits 77, which the
# test registration reads as skipped, when Node.js or the installed
# libraries are missing; under CI, where .ci/run installs both, that fails.
dir=${0%/*}
. "$dir/../support/missing.sh"
command -v node >/dev/null 2>&1 || missing "node not found"
[ -d "$dir/node_modules" ] || missing "$dir/node_modules is missing (run npm ci there)"
exec node "$dir/check-minified.js" "$@"
