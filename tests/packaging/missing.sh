# Sourced by the checks of this folder: missing REASON (a failure naming the
# package to install) and the checks' common preconditions.
. "$dir/../support/missing.sh"  # $dir: the sourcing check's folder

# The manual pages are only made when scdoc was found at configure time.
require_pages() {
  [ "$1" = ON ] || missing "scdoc was not found when the build was configured, so there are no manual pages (apt-get install scdoc, then configure again)"
}
