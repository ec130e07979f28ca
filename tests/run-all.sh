#!/usr/bin/env bash
# Builds everything and runs every test, from a fresh clone on Debian 12. Run
# as root, it first installs the Debian packages that the build and the tests
# need; run as another user, it names the missing ones and stops. Then it
# fetches the JavaScript libraries that the tests minify from the npm registry
# into tests/jsreal/node_modules, when they are missing or their lock file has
# changed. Exits non-zero when any test fails; no test is skipped, since each
# tool a test runs is installed here.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
. tools/need-packages.sh

need_build_tools
need_program nodejs node                # the minified libraries run in Node.js
need_program npm npm                    # and are fetched with npm
need ca-certificates test -f /etc/ssl/certs/ca-certificates.crt
need_program scdoc scdoc                # the manual pages
need_program man-db man                 # their checks
need_program groff-base groff
need_program dpkg-dev dpkg-shlibdeps    # the Debian package's dependencies
need_program file file
need_program lintian lintian            # the package's check
need_program python3 python3            # the example site in a browser, the editors checks
need_program vim vim                    # the quickfix check of the located lines
need_program clang-format-14 clang-format-14  # the check of the format check
need_program make make                  # the example site's Makefile
need chromium sh -c 'command -v chromium || [ -n "${KELMORA_CHROMIUM:-}" ]'
install_needed

# The libraries, pinned by the lock file, fetched again only when it changed.
jsreal=tests/jsreal
if ! cmp -s "$jsreal/package-lock.json" "$jsreal/node_modules/.kelmora-lock.json"; then
  (cd "$jsreal" && npm ci --no-audit --no-fund)
  cp "$jsreal/package-lock.json" "$jsreal/node_modules/.kelmora-lock.json"
fi

cmake --workflow --preset default
