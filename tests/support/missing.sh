# Sourced by the test scripts. missing REASON ends a check whose tool is not
# installed as skipped (77, which the test registrations read as skipped);
# under CI, where .ci/run installs every tool, it fails instead.
missing() {
  if [ -n "${CI:-}" ]; then
    echo "$1; failing, since CI installs it"
    exit 1
  fi
  echo "$1; skipping"
  exit 77
}
