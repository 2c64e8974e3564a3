#!/bin/sh
# murex-gfortran as a build's Fortran compiler, installed as a user installs
# it: make with -MD -MP rules and CMake with Ninja (whose -E step murex-fc
# expands) and with Unix Makefiles build a program whose included files take
# a -D macro, stay up to date, and rebuild after a nested include changes;
# as CMake's RULE_LAUNCH_COMPILE, murex-fc leaves C compiles as they are.
# Usage: fc_build_test.sh BUILD_DIR
. "$(dirname "$0")/installed.sh"
TMPDIR=$tmp/scratch  # where murex-fc's copies go, and must be gone from
export TMPDIR
mkdir "$TMPDIR"

tree() {  # $1: a fresh directory with a module and a program that includes
  mkdir -p "$1/src" "$1/inc"
  printf "module m\n  integer, parameter :: k = 2\nend module m\n" > "$1/src/m.F90"
  printf "program p\n  use m\n  include 'mid.inc'\n  print '(I0)', n * k\nend program p\n" > "$1/src/p.F90"
  printf "  include 'deep.inc'\n" > "$1/inc/mid.inc"
  printf "  integer, parameter :: n = VAL\n" > "$1/inc/deep.inc"
}

# make, with the compiler's own dependency files
dir=$tmp/make
tree "$dir"
cat > "$dir/Makefile" <<'MAKE'
FC = murex-gfortran
p: m.o p.o
	$(FC) -o $@ m.o p.o
p.o: m.o
%.o: src/%.F90
	$(FC) -Iinc -DVAL=10 -MD -MP -c $< -o $@
-include m.d p.d
MAKE
make -s -j4 -C "$dir" >/dev/null || fail "make"
prints "$dir/p" 20
grep -q 'inc/deep.inc' "$dir/p.d" || fail "p.d does not list inc/deep.inc: $(cat "$dir/p.d")"
make -q -C "$dir" || fail "make: not up to date after a build"
age "$dir"; printf "  integer, parameter :: n = 3 * VAL\n" > "$dir/inc/deep.inc"
make -s -C "$dir" >/dev/null || fail "make after a change"
prints "$dir/p" 60
# The nested include goes away; the empty rules of -MP keep make going.
printf "  integer, parameter :: n = 4\n" > "$dir/inc/mid.inc"
rm "$dir/inc/deep.inc"
make -s -C "$dir" >/dev/null 2>"$tmp/make.err" || fail "make after a deleted include: $(cat "$tmp/make.err")"
prints "$dir/p" 8

# CMake, with each generator: the compiler is found, identified and used by
# its name; Ninja preprocesses with -E, make compiles the sources themselves
for generator in Ninja "Unix Makefiles"; do
  src=$tmp/cmake-$(echo $generator | tr -d ' ')
  tree "$src"
  cat > "$src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.18)
project(p Fortran)
add_executable(p src/p.F90 src/m.F90)
target_include_directories(p PRIVATE inc)
target_compile_definitions(p PRIVATE VAL=7)
CMAKE
  cmake -S "$src" -B "$src/build" -G "$generator" -DCMAKE_Fortran_COMPILER=murex-gfortran >"$tmp/cmake.log" 2>&1 ||
    fail "cmake ($generator): $(cat "$tmp/cmake.log")"
  grep -q "Fortran compiler identification is GNU" "$tmp/cmake.log" ||
    fail "cmake ($generator) did not identify gfortran: $(cat "$tmp/cmake.log")"
  cmake --build "$src/build" >"$tmp/build.log" 2>&1 || fail "cmake --build ($generator): $(cat "$tmp/build.log")"
  prints "$src/build/p" 14
  age "$src"; printf "  integer, parameter :: n = VAL + 1\n" > "$src/inc/deep.inc"
  cmake --build "$src/build" >"$tmp/build.log" 2>&1 ||
    fail "cmake --build ($generator) after a change: $(cat "$tmp/build.log")"
  prints "$src/build/p" 16
done
(cd "$tmp/cmake-Ninja/build" && ninja -n | grep -q "no work to do") || fail "ninja: not up to date after a build"
# murex-fc as the launcher of every compile, C ones too
src=$tmp/launcher
tree "$src"
printf "int twice(int k) { return 2 * k; }\n" > "$src/src/twice.c"
printf "module m\n  interface\n    integer(4) function twice(k) bind(c)\n      integer(4), value :: k\n    end function\n  end interface\n  integer, parameter :: k = 3\nend module m\n" \
  > "$src/src/m.F90"
cat > "$src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.18)
project(p Fortran C)
set_property(GLOBAL PROPERTY RULE_LAUNCH_COMPILE murex-fc)
add_executable(p src/p.F90 src/m.F90 src/twice.c)
target_include_directories(p PRIVATE inc)
target_compile_definitions(p PRIVATE VAL=5)
CMAKE
sed -i 's/n \* k/twice(n * k)/' "$src/src/p.F90"
cmake -S "$src" -B "$src/build" -G Ninja >"$tmp/cmake.log" 2>&1 || fail "cmake (launcher): $(cat "$tmp/cmake.log")"
cmake --build "$src/build" >"$tmp/build.log" 2>&1 || fail "cmake --build (launcher): $(cat "$tmp/build.log")"
prints "$src/build/p" 30

[ -z "$(ls "$TMPDIR")" ] || fail "left behind: $(ls "$TMPDIR")"
echo "fc_build: 1 passed, 0 failed"
