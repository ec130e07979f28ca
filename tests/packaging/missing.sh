# Sourced by the checks of this folder. missing REASON ends the check as
# skipped (77, which the test registrations read as skipped); under CI, where
# .ci/run installs every tool, it fails instead.
missing() {
  if [ -n "${CI:-}" ]; then
    echo "$1; failing, since CI installs it"
    exit 1
  fi
  echo "$1; skipping"
  exit 77
}

# The manual pages are only made when scdoc was found at configure time.
require_pages() {
  [ "$1" = ON ] || missing "scdoc was not found when the build was configured, so there are no manual pages"
}
