#!/bin/sh
# tests/dependencies.sh as a user who is not root meets it, on a machine
# where apt-get stands: with gfortran and Ninja missing it prints the one
# line that installs them (and the optional tools) and fails; with only the
# optional tools missing it says their tests are skipped and passes; it
# never runs apt-get itself.
# Usage: dependencies_test.sh SOURCE_DIR
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
script=$1/tests/dependencies.sh

# A PATH of links to the commands the machine has, but for those left out,
# with an id that says the user is not root and an apt-get that notes it ran.
fake_path() {  # $1: folder; the rest: the commands it holds
  dir=$1; shift
  mkdir "$dir"
  for name in "$@"; do ln -s "$(command -v "$name")" "$dir/$name"; done
  printf '#!/bin/sh\necho 1000\n' > "$dir/id"
  printf '#!/bin/sh\ntouch %s/apt-get-ran\nexit 1\n' "$tmp" > "$dir/apt-get"
  chmod 755 "$dir/id" "$dir/apt-get"
}
[ -f /usr/include/gtest/gtest.h ] || [ -f /usr/local/include/gtest/gtest.h ] || fail "GoogleTest is not installed"

fake_path "$tmp/some" sh cmake g++ cpp make python3 groff autoreconf automake libtoolize
if env PATH="$tmp/some" "$script" >"$tmp/out" 2>"$tmp/err"; then fail "passed without gfortran and Ninja"; fi
expected='tests/dependencies.sh: the tests need packages this machine lacks; install them with
  sudo apt-get install ninja-build gfortran sccache ccache meson gfortran-11 flang-19 flang-22 openmpi-bin libopenmpi-dev'
[ "$(cat "$tmp/err")" = "$expected" ] || fail "printed: $(cat "$tmp/err")"

fake_path "$tmp/all" sh cmake g++ cpp make ninja gfortran python3 groff autoreconf automake libtoolize
env PATH="$tmp/all" "$script" >"$tmp/out" 2>"$tmp/err" || fail "failed with only optional tools missing: $(cat "$tmp/err")"
grep -q '^  sudo apt-get install sccache ccache meson gfortran-11 flang-19 flang-22 openmpi-bin libopenmpi-dev$' "$tmp/err" || fail "printed: $(cat "$tmp/err")"
[ ! -e "$tmp/apt-get-ran" ] || fail "apt-get ran"
echo "dependencies: 1 passed, 0 failed"
