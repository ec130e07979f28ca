#!/bin/sh
# Runs browser_check.py with the headless Chromium found in KELMORA_CHROMIUM or
# on the PATH; the arguments are passed on. Exits 77, which the test
# registration reads as skipped, when Python or Chromium is missing; under CI,
# where .ci/run installs both, that fails.
dir=${0%/*}
. "$dir/../support/missing.sh"
python=$(command -v python3) || missing "python3 not found"
if [ -n "${KELMORA_CHROMIUM:-}" ]; then
  chromium=$KELMORA_CHROMIUM
  [ -x "$chromium" ] || chromium=$(command -v "$chromium") || missing "KELMORA_CHROMIUM=$KELMORA_CHROMIUM is no program"
else
  chromium=$(command -v chromium || command -v chromium-browser) \
    || missing "chromium not found (apt-get install chromium, or set KELMORA_CHROMIUM)"
fi
exec "$python" "$dir/browser_check.py" --chromium "$chromium" "$@"
