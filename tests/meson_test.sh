#!/bin/sh
# meson with FC=murex-gfortran builds tests/dropin from the fixture's
# meson.build, whose modules declared in or used from included files are a
# library of their own, and builds nothing more when nothing changed.
# Usage: meson_test.sh BUILD_DIR FIXTURE_DIR (status 77: meson not installed)
. "$(dirname "$0")/installed.sh"
fixture=$2
. "$(dirname "$0")/dropin_checks.sh"
command -v meson >/dev/null || { echo "meson: skipped, not installed"; exit 77; }

tree=$(fresh meson)
# With CC unset meson puts a ccache or sccache it finds in front of the C
# compiler, whose server this test would then depend on and leave behind.
CC=cc FC=murex-gfortran meson setup "$tmp/build" "$tree" >"$tmp/setup.log" 2>&1 || fail "meson setup: $(cat "$tmp/setup.log")"
grep -q "Fortran compiler for the host machine: murex-gfortran (gcc" "$tmp/setup.log" ||
  fail "meson did not take murex-gfortran for gfortran: $(cat "$tmp/setup.log")"
ninja -C "$tmp/build" >"$tmp/build.log" 2>&1 || fail "ninja: $(cat "$tmp/build.log")"
out=$("$tmp/build/dropin") || fail "dropin failed"
[ "$out" = "$first" ] || fail "dropin printed: $out"
ninja -C "$tmp/build" -n | grep -q "no work to do" || fail "ninja: not up to date after a build"
echo "meson: 1 passed, 0 failed"
