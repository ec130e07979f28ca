# Sourced by the test scripts. missing REASON fails a check whose tool is not
# installed, with REASON naming the Debian package that brings it: a check
# that cannot run is a failure, never a skip, so that a passing run has
# checked everything (tests/run-all.sh installs every such package).
missing() {
  echo "$1; failing, since the check cannot run without it (tests/run-all.sh installs it)"
  exit 1
}
