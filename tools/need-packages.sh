# Sourced by the scripts that set a machine up: need PACKAGE CHECK... notes a
# Debian package when the shell command CHECK fails, and install_needed then
# installs every package noted, as root, or prints the one line that installs
# them and stops the script.

needed=()
need() {
  local package=$1
  shift
  "$@" >/dev/null 2>&1 || needed+=("$package")
}

# Each program the build and the tests run, and the package that brings it.
need_program() { need "$1" command -v "$2"; }

# The build: compiler, CMake, Ninja, GoogleTest and libmicrohttpd (the build folder's
# configuration looks for GoogleTest even when only the programs are built).
need_build_tools() {
  need_program g++ g++
  need_program cmake cmake
  need_program ninja-build ninja
  need libgtest-dev test -f /usr/include/gtest/gtest.h
  # compose-dir --serve's HTTP server.
  need_program pkg-config pkg-config
  need libmicrohttpd-dev test -f /usr/include/microhttpd.h
}

install_needed() {
  [ ${#needed[@]} -gt 0 ] || return 0
  if [ "$(id -u)" != 0 ]; then
    echo "$(basename "$0"): some Debian packages are missing; as root, run:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${needed[*]}" >&2
    exit 1
  fi
  echo "$(basename "$0"): installing ${needed[*]}" >&2
  apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${needed[@]}" >&2
  needed=()
}
