#!/bin/sh
# What the tests need beyond murex's own build, checked before the README's
# test command builds them: as root on Debian or Ubuntu it installs what is
# missing; otherwise it prints the command that would and fails.
# Usage: tests/dependencies.sh (also called by .ci/run)
set -eu

# Debian package, then what shows it is there: a command, or a header.
needed='cmake:cmake g++:g++ cpp:cpp make:make ninja-build:ninja gfortran:gfortran python3:python3
groff-base:groff autoconf:autoreconf automake:automake libtool:libtoolize libgtest-dev:gtest/gtest.h'
# Without these, the tests of the launchers, meson, gfortran 11, flang and MPI
# are skipped.
optional='sccache:sccache ccache:ccache meson:meson gfortran-11:gfortran-11 flang-19:flang-new-19 flang-22:flang-22
openmpi-bin:mpifort libopenmpi-dev:mpifort'

present() {  # $1: a command, or a header under an include directory
  case $1 in
  */*) [ -f "/usr/include/$1" ] || [ -f "/usr/local/include/$1" ] ;;
  *) command -v "$1" >/dev/null 2>&1 ;;
  esac
}

missing() {  # $1: package:probe pairs; prints the packages whose probe fails
  list=
  for pair in $1; do
    present "${pair#*:}" || list="$list ${pair%%:*}"
  done
  echo "${list# }"
}

lacking=$(missing "$needed")
wanted=$(missing "$optional")
[ -n "$lacking$wanted" ] || exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  echo "tests/dependencies.sh: installing $lacking $wanted"
  apt-get update -qq
  [ -z "$lacking" ] || apt-get install -y -qq --no-install-recommends $lacking
  # One that this release lacks only skips its tests.
  [ -z "$wanted" ] || apt-get install -y -qq --no-install-recommends $wanted ||
    echo "tests/dependencies.sh: could not install $wanted; their tests will be skipped" >&2
  lacking=$(missing "$needed")
  [ -z "$lacking" ] || { echo "tests/dependencies.sh: still missing after apt-get: $lacking" >&2; exit 1; }
  exit 0
fi

if command -v apt-get >/dev/null 2>&1; then
  if [ -n "$lacking" ]; then
    printf 'tests/dependencies.sh: the tests need packages this machine lacks; install them with\n  sudo apt-get install %s\n' \
      "$lacking${wanted:+ $wanted}" >&2
    exit 1
  fi
  printf 'tests/dependencies.sh: the tests of %s are skipped without them; to run those too:\n  sudo apt-get install %s\n' \
    "$wanted" "$wanted" >&2
  exit 0
fi

if [ -n "$lacking" ]; then
  echo "tests/dependencies.sh: the tests need these (by their Debian names): $lacking${wanted:+ $wanted}" >&2
  exit 1
fi
echo "tests/dependencies.sh: the tests of $wanted are skipped without them" >&2
