#!/bin/sh
# An MPI program whose included file takes a -D macro, which mpifort alone
# (Open MPI over gfortran) cannot build: murex-fc knows the wrapper for
# gfortran by its --version and builds it; so does CMake with find_package(MPI)
# and MPI::MPI_Fortran through the rules file, with each generator, again
# after the included file changes.
# Usage: mpi_test.sh BUILD_DIR (status 77: no mpifort)
. "$(dirname "$0")/installed.sh"
skip() { echo "mpi: skipped, $1"; exit 77; }
command -v mpifort >/dev/null || skip "mpifort not installed"
printf "program q\ninclude 'mpif.h'\nend program q\n" > "$tmp/q.f90"
(cd "$tmp" && mpifort -c q.f90) >/dev/null 2>&1 || skip "mpifort builds nothing here (no MPI library to build with)"
# Open MPI refuses to start as root unless told it may; a test machine's
# user often is root.
OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export OMPI_ALLOW_RUN_AS_ROOT OMPI_ALLOW_RUN_AS_ROOT_CONFIRM
rules=$1/murex-fortran.cmake

src=$tmp/src
mkdir -p "$src/inc"
cat > "$src/p.F90" <<'FORTRAN'
program p
  include 'mpif.h'
  include 'n.inc'
  integer :: ierr, rank
  call MPI_Init(ierr)
  call MPI_Comm_rank(MPI_COMM_WORLD, rank, ierr)
  print '(i0,1x,i0)', rank, n
  call MPI_Finalize(ierr)
end program p
FORTRAN
printf "integer, parameter :: n = N_VALUE\n" > "$src/inc/n.inc"

(cd "$src" && mpifort -Iinc -DN_VALUE=3 p.F90 -o alone) >/dev/null 2>&1 && fail "mpifort alone built it"
(cd "$src" && murex-fc mpifort -Iinc -DN_VALUE=3 p.F90 -o p) || fail "murex-fc mpifort"
prints "$src/p" "0 3"

cat > "$src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.18)
project(p Fortran)
find_package(MPI REQUIRED COMPONENTS Fortran)
add_executable(p p.F90)
target_include_directories(p PRIVATE inc)
target_compile_definitions(p PRIVATE N_VALUE=4)
target_link_libraries(p PRIVATE MPI::MPI_Fortran)
CMAKE
for generator in Ninja "Unix Makefiles"; do
  build=$tmp/build-$(echo $generator | tr -d ' ')
  printf "integer, parameter :: n = N_VALUE\n" > "$src/inc/n.inc"
  cmake -S "$src" -B "$build" -G "$generator" -DCMAKE_USER_MAKE_RULES_OVERRIDE_Fortran="$rules" >"$tmp/cmake.log" 2>&1 ||
    fail "cmake ($generator): $(cat "$tmp/cmake.log")"
  cmake --build "$build" >"$tmp/build.log" 2>&1 || fail "cmake --build ($generator): $(cat "$tmp/build.log")"
  prints "$build/p" "0 4"
  age "$src" "$build"
  printf "integer, parameter :: n = 2 * N_VALUE\n" > "$src/inc/n.inc"
  cmake --build "$build" >"$tmp/build.log" 2>&1 || fail "cmake --build ($generator) again: $(cat "$tmp/build.log")"
  prints "$build/p" "0 8"
done
echo "mpi: 1 passed, 0 failed"
