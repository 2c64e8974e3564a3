#!/bin/sh
# A compiler launcher the user set (sccache, ccache) together with the CMake
# rules file, with Ninja and with Unix Makefiles: the launcher stays first
# on every Fortran compile, takes what it finds for the compiler (sccache
# probes it with -E), and tests/dropin builds, builds nothing more when
# nothing changed, and rebuilds exactly the includer of a changed include.
# Neither launcher caches Fortran: both run the compile as it is.
# Usage: launcher_test.sh BUILD_DIR FIXTURE_DIR (status 77: no launcher installed)
. "$(dirname "$0")/installed.sh"
fixture=$2
. "$(dirname "$0")/dropin_checks.sh"

launchers=
for launcher in sccache ccache; do
  if command -v $launcher >/dev/null; then
    launchers="$launchers $launcher"
  else
    echo "$launcher: skipped, not installed"
  fi
done
[ -n "$launchers" ] || exit 77

# Each launcher keeps its cache here, and sccache its server on a port of
# this run's own, stopped at the end.
CCACHE_DIR=$tmp/ccache SCCACHE_DIR=$tmp/sccache SCCACHE_SERVER_PORT=$((20000 + $$ % 20000)) SCCACHE_IDLE_TIMEOUT=60
export CCACHE_DIR SCCACHE_DIR SCCACHE_SERVER_PORT SCCACHE_IDLE_TIMEOUT
trap 'case $launchers in *sccache*) sccache --stop-server >/dev/null 2>&1 ;; esac; rm -rf "$tmp"' EXIT

zero_stats() { $1 -z >/dev/null; }
fortran_calls() {  # $1: the launcher; what it counted of the compiles it could not cache
  case $1 in
  sccache) sccache --show-stats | sed -n 's/^Non-cacheable calls *//p' ;;
  ccache) ccache --print-stats | sed -n 's/^unsupported_source_language\t//p' ;;
  esac
}

for launcher in $launchers; do
  for generator in Ninja "Unix Makefiles"; do
    name=$launcher-$(echo $generator | tr -d ' ')
    tree=$(fresh "$name")
    # Given on the command line with Ninja, in the environment with Makefiles.
    option=-DCMAKE_Fortran_COMPILER_LAUNCHER=$launcher environment=
    [ "$generator" = Ninja ] || option= environment=CMAKE_Fortran_COMPILER_LAUNCHER=$launcher
    env $environment cmake -S "$tree" -B "$tree/build" -G "$generator" $option \
      -DCMAKE_USER_MAKE_RULES_OVERRIDE_Fortran="$tmp/prefix/lib/cmake/murex/murex-fortran.cmake" \
      >"$tmp/$name.configure.log" 2>&1 || fail "$name: configure: $(cat "$tmp/$name.configure.log")"
    # The launcher runs each Fortran compile: 6 sources, then legacy.F again.
    zero_stats $launcher
    check_build "$name" "$tree" "build/CMakeFiles/dropin.dir/src/legacy.F.o " "$tree/build/dropin" \
      cmake --build "$tree/build" -j2
    calls=$(fortran_calls $launcher)
    [ "$calls" = 7 ] || fail "$name: $launcher ran $calls Fortran compiles, not 7"
  done
done
echo "launcher: 1 passed, 0 failed"
