#!/bin/sh
# Runs browser_check.py, or the check named by a first argument --check
# SCRIPT, with the headless Chromium found in KELMORA_CHROMIUM or on the PATH;
# the other arguments are passed on. Fails, naming the package to install,
# when Python or Chromium is missing.
dir=${0%/*}
check=browser_check.py
if [ "${1:-}" = --check ]; then
  check=$2
  shift 2
fi
. "$dir/../support/missing.sh"
python=$(command -v python3) || missing "python3 not found (apt-get install python3)"
if [ -n "${KELMORA_CHROMIUM:-}" ]; then
  chromium=$KELMORA_CHROMIUM
  [ -x "$chromium" ] || chromium=$(command -v "$chromium") || missing "KELMORA_CHROMIUM=$KELMORA_CHROMIUM is no program"
else
  chromium=$(command -v chromium || command -v chromium-browser) \
    || missing "chromium not found (apt-get install chromium, or set KELMORA_CHROMIUM)"
fi
# -B: the checks import a module of this folder, which must not leave its
# byte code in the source tree.
exec "$python" -B "$dir/$check" --chromium "$chromium" "$@"
