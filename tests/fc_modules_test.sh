#!/bin/sh
# Module files in the rules murex-fc writes for flang, which writes none: a
# tree of modules (a submodule, a USE inside an included file, USEs chosen
# by #ifndef and #if under -D macros) built by make -j and by Ninja through murex-fc
# and each flang installed. After an include that changes a module
# changes, exactly the module's users rebuild, after it, and the program
# prints the new value.
# Usage: fc_modules_test.sh BUILD_DIR
. "$(dirname "$0")/installed.sh"
TMPDIR=$tmp/scratch
export TMPDIR
mkdir "$TMPDIR"

compilers=
for flang in flang-22 flang-new-19; do
  if command -v $flang >/dev/null; then compilers="$compilers $flang"; else echo "$flang is not installed: skipped"; fi
done
[ -n "$compilers" ] || { echo "no flang is installed: skipped"; exit 77; }

tree() {  # $1: a fresh directory
  mkdir -p "$1/src" "$1/inc" "$1/mods"
  printf "  integer, parameter :: nstep = 4\n" > "$1/inc/n.inc"
  printf "  use grid\n" > "$1/inc/uses.inc"
  printf "module grid\n  implicit none\n  include 'n.inc'\n  interface\n    module subroutine show()\n    end subroutine\n  end interface\nend module grid\n" \
    > "$1/src/grid.F90"
  printf "submodule (grid) gridsub\ncontains\n  module subroutine show()\n    print '(A,I0)', 'sub ', nstep\n  end subroutine\nend submodule gridsub\n" \
    > "$1/src/gridsub.F90"
  printf "module other\n  integer, parameter :: unrelated = 1\nend module other\n" > "$1/src/other.F90"
  printf "module a\n  use grid\n  integer, parameter :: a_steps = nstep\nend module a\n" > "$1/src/a.F90"
  printf "module b\n  include 'uses.inc'\n  integer, parameter :: b_steps = nstep\nend module b\n" > "$1/src/b.F90"
  printf "module c\n#if GRID_LEVEL > 1\n  use grid\n#else\n  use other\n#endif\n  integer, parameter :: c_steps = nstep\nend module c\n" \
    > "$1/src/c.F90"
  printf "module d\n#ifndef WITH_GRID\n  use grid\n#endif\n  use other\n  integer, parameter :: d_one = unrelated\nend module d\n" \
    > "$1/src/d.F90"
  printf "program main\n  use grid\n  use a\n  use b\n  use c\n  use d\n  print '(4(I0,1X),I0)', nstep, a_steps, b_steps, c_steps, d_one\n  call show()\nend program main\n" \
    > "$1/src/main.F90"
}

# The sources compiled, in the order the tool started them, from its output.
compiled() { grep -o 'src/[a-z]*\.F90' "$1" | sed 's|src/||; s|\.F90||' | tr '\n' ' '; }

check_rebuild() {  # $1: what, $2: the build's log, $3: its folder
  got=$(compiled "$2")
  case $got in
    "grid "*) ;;
    *) fail "$1: grid did not rebuild first: $got" ;;
  esac
  [ "$(echo $got | tr ' ' '\n' | sort | tr '\n' ' ')" = "a b c grid gridsub main " ] ||
    fail "$1 rebuilt $got, not exactly grid and its users: $(cat "$3"/*.d 2>/dev/null)"
  out=$("$3/main") || fail "$1: main failed"
  [ "$out" = "8 8 8 8 1
sub 8" ] || fail "$1: main printed $out"
}

for compiler in $compilers; do
  fc="murex-fc $compiler"
  flags="-Iinc -Jmods -DWITH_GRID -DGRID_LEVEL=2"

  dir=$tmp/make-$compiler
  tree "$dir"
  cat > "$dir/Makefile" <<MAKE
OBJS = grid.o gridsub.o other.o a.o b.o c.o d.o main.o
main: \$(OBJS)
	$fc -o \$@ \$(OBJS)
# A compile writes the object and the module of the source's name; the
# order of a clean build is given, the rules give the rest.
%.o mods/%.mod: src/%.F90
	$fc $flags -MMD -MP -c \$< -o \$@
gridsub.o a.o b.o: | grid.o
c.o d.o: | grid.o other.o
main.o: | a.o b.o c.o d.o
-include \$(OBJS:.o=.d)
MAKE
  make -j4 -C "$dir" >"$tmp/make.log" 2>&1 || fail "make ($compiler): $(cat "$tmp/make.log")"
  grep -q 'mods/grid.mod' "$dir/b.d" || fail "b.d ($compiler) names no module: $(cat "$dir/b.d")"
  make -q -C "$dir" || fail "make ($compiler): not up to date after a build"
  age "$dir"; printf "  integer, parameter :: nstep = 8\n" > "$dir/inc/n.inc"
  make -j4 -C "$dir" >"$tmp/make.log" 2>&1 || fail "make ($compiler) after a change: $(cat "$tmp/make.log")"
  check_rebuild "make -j4 ($compiler)" "$tmp/make.log" "$dir"

  dir=$tmp/ninja-$compiler
  tree "$dir"
  cat > "$dir/build.ninja" <<NINJA
rule fc
  command = $fc $flags -MMD -MF \$out.d -c \$in -o \$out
  depfile = \$out.d
  deps = gcc
rule link
  command = $fc -o \$out \$in
build grid.o | mods/grid.mod: fc src/grid.F90
build gridsub.o: fc src/gridsub.F90 || mods/grid.mod
build other.o | mods/other.mod: fc src/other.F90
build a.o | mods/a.mod: fc src/a.F90 || mods/grid.mod
build b.o | mods/b.mod: fc src/b.F90 || mods/grid.mod
build c.o | mods/c.mod: fc src/c.F90 || mods/grid.mod mods/other.mod
build d.o | mods/d.mod: fc src/d.F90 || mods/grid.mod mods/other.mod
build main.o: fc src/main.F90 || mods/a.mod mods/b.mod mods/c.mod mods/d.mod
build main: link grid.o gridsub.o other.o a.o b.o c.o d.o main.o
NINJA
  ninja -C "$dir" >"$tmp/ninja.log" 2>&1 || fail "ninja ($compiler): $(cat "$tmp/ninja.log")"
  ninja -C "$dir" -n | grep -q "no work to do" || fail "ninja ($compiler): not up to date after a build"
  age "$dir"; printf "  integer, parameter :: nstep = 8\n" > "$dir/inc/n.inc"
  ninja -v -j4 -C "$dir" >"$tmp/ninja.log" 2>&1 || fail "ninja ($compiler) after a change: $(cat "$tmp/ninja.log")"
  check_rebuild "ninja ($compiler)" "$tmp/ninja.log" "$dir"
done
