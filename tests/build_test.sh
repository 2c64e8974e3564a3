#!/bin/sh
# murex's dependency files in real builds, installed as a user installs it:
# make -j and ninja read them back, stay up to date, and rebuild after a
# nested include whose name holds a blank and a '$' changes; -MP keeps make
# going after an include is deleted; a fresh CMake project using
# find_package(murex) and murex_preprocess rebuilds, with either generator,
# after a nested include of a free-form source changes.
# Usage: build_test.sh BUILD_DIR
. "$(dirname "$0")/installed.sh"
deep='inc/deep $1 x.inc'

tree() {  # $1: a fresh directory with three programs sharing nested includes
  mkdir -p "$1/inc"
  for n in 1 2 3; do
    printf "      PROGRAM P$n\n      INCLUDE 'mid.inc'\n      PRINT '(I0)', N + $n\n      END\n" > "$1/p$n.F"
  done
  printf "      INTEGER N\n      INCLUDE 'deep \$1 x.inc'\n" > "$1/inc/mid.inc"
  printf "      PARAMETER (N = VAL)\n" > "$1/$deep"
}

prints() {  # $1: program, $2: expected output
  out=$("$1") || fail "$1 failed"
  [ "$out" = "$2" ] || fail "$1 printed $out, not $2"
}

# make, in parallel
dir=$tmp/make
tree "$dir"
cat > "$dir/Makefile" <<'MAKE'
PROGRAMS = p1 p2 p3
all: $(PROGRAMS)
%: %.f
	gfortran -o $@ $<
%.f: %.F
	murex -Iinc -DVAL=10 -MD -MP $< -o $@
%: %.F
.SECONDARY:
-include $(PROGRAMS:=.d)
MAKE
make -s -j4 -C "$dir" >/dev/null || fail "make"
prints "$dir/p2" 12
make -q -C "$dir" || fail "make: not up to date after a build"
age "$dir"; touch "$dir/$deep"
if make -q -C "$dir"; then fail "make: up to date after the nested include changed"; fi
printf "      PARAMETER (N = 2 * VAL)\n" > "$dir/$deep"
make -s -j4 -C "$dir" >/dev/null || fail "make after a change"
prints "$dir/p3" 23
# The nested include goes away; the empty rules of -MP keep make going.
printf "      INTEGER N\n      PARAMETER (N = 5)\n" > "$dir/inc/mid.inc"
rm "$dir/$deep"
make -s -j4 -C "$dir" >/dev/null 2>"$tmp/make.err" || fail "make after a deleted include: $(cat "$tmp/make.err")"
prints "$dir/p1" 6

# ninja, reading the dependency file into its own log
dir=$tmp/ninja
tree "$dir"
cat > "$dir/build.ninja" <<'NINJA'
rule murex
  command = murex -Iinc -DVAL=10 -MD -MF $out.d $in -o $out
  depfile = $out.d
  deps = gcc
rule fc
  command = gfortran -o $out $in
build p1.f: murex p1.F
build p1: fc p1.f
NINJA
(cd "$dir" && ninja >/dev/null) || fail "ninja"
prints "$dir/p1" 11
(cd "$dir" && ninja -n | grep -q "no work to do") || fail "ninja: not up to date after a build"
age "$dir"; printf "      PARAMETER (N = 3 * VAL)\n" > "$dir/$deep"
(cd "$dir" && ninja >/dev/null) || fail "ninja after a change"
prints "$dir/p1" 31

# A fresh CMake project, free form, with each generator
for generator in Ninja "Unix Makefiles"; do
  src=$tmp/cmake-$(echo $generator | tr -d ' ')
  mkdir -p "$src/inc"
  printf "program f\nimplicit none\ninclude 'mid.h'\ncall show(n)\ncontains\nsubroutine show(k)\ninteger :: k\nprint '(I0)', k\nend subroutine\nend program\n" \
    > "$src/f.F90"
  printf "integer :: n\ninclude 'deep.h'\n" > "$src/inc/mid.h"
  printf "parameter (n = VAL)\n" > "$src/inc/deep.h"
  cat > "$src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(fresh LANGUAGES Fortran)
find_package(murex REQUIRED)
murex_preprocess(generated f.F90 INCLUDE_DIRECTORIES inc DEFINITIONS VAL=7 OPTIONS -P)
add_executable(f ${generated})
CMAKE
  cmake -S "$src" -B "$src/build" -G "$generator" -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null \
    || fail "cmake configure ($generator)"
  cmake --build "$src/build" >/dev/null || fail "cmake build ($generator)"
  [ -f "$src/build/f.f90" ] || fail "murex_preprocess wrote no f.f90 ($generator)"
  prints "$src/build/f" 7
  age "$src"; printf "parameter (n = 2 * VAL)\n" > "$src/inc/deep.h"
  cmake --build "$src/build" >/dev/null || fail "cmake build after a change ($generator)"
  prints "$src/build/f" 14
done
echo "build: 1 passed, 0 failed"
