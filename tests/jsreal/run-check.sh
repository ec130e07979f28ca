#!/bin/sh
# Runs check-minified.js with the minify-js given as $1. Fails, naming what
# to install, when Node.js or the installed libraries are missing.
dir=${0%/*}
. "$dir/../support/missing.sh"
command -v node >/dev/null 2>&1 || missing "node not found (apt-get install nodejs)"
[ -d "$dir/node_modules" ] || missing "$dir/node_modules is missing (apt-get install npm, then run npm ci there, as tests/run-all.sh does)"
exec node "$dir/check-minified.js" "$@"
