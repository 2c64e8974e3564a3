#!/bin/sh
# The recipes in examples/, as a user copies them: make and CMake (with
# Ninja and with Unix Makefiles) build the program with and without DEBUG,
# build again after an included file changes, and gfortran reports an error
# in an included file at that file's name and line.
# Usage: examples_test.sh BUILD_DIR EXAMPLES_DIR
. "$(dirname "$0")/installed.sh"
examples=$2
result=' N =  8  T(mid) =  0.526509'
smaller=' N =  6  T(mid) =  0.567627'

check_output() {  # $1: the program, $2: debug or plain, $3: the result line
  out=$("$1") || fail "$1 failed"
  case "$out" in *"$3"*) ;; *) fail "$1 printed: $out" ;; esac
  case "$2:$out" in
    debug:*"step   100"*|debug:*"step    75"*|plain:*) ;;
    *) fail "$1 ($2) printed: $out" ;;
  esac
  case "$2:$out" in plain:*step*) fail "$1 (plain) printed debug lines" ;; esac
}

break_state() {  # an error on line 3 of the included state.inc
  printf 'C     broken on purpose\n      DOUBLE PRECISION T(0:N+1)\n      T = = 1\n      COMMON /FIELD/ T\n' \
    > "$1/include/state.inc"
}

# An included file changes: the next build must use it.
shrink() { sed -i 's/NX 8/NX 6/' "$1/include/params.inc"; }

for config in plain debug; do
  dir=$tmp/make-$config
  cp -r "$examples" "$dir"
  debug=; [ $config = debug ] && debug=DEBUG=1
  make -s -C "$dir" $debug >/dev/null || fail "make ($config)"
  check_output "$dir/heat" $config "$result"
  [ -f "$dir/src/heat.f" ] || fail "make removed the generated src/heat.f"
  [ -z "$(make -s -C "$dir" $debug)" ] || fail "make ($config) rebuilt what was up to date"
  age "$dir"; shrink "$dir"
  make -s -C "$dir" $debug >/dev/null || fail "make ($config) after a change"
  check_output "$dir/heat" $config "$smaller"

  on=OFF; [ $config = debug ] && on=ON
  for generator in Ninja "Unix Makefiles"; do
    src=$tmp/cmake-src-$config-$(echo $generator | tr -d ' ')
    bin=$src-build
    cp -r "$examples" "$src"
    cmake -S "$src" -B "$bin" -G "$generator" -DCMAKE_PREFIX_PATH="$tmp/prefix" -DHEAT_DEBUG=$on >/dev/null \
      || fail "cmake configure ($config, $generator)"
    cmake --build "$bin" >/dev/null || fail "cmake build ($config, $generator)"
    check_output "$bin/heat" $config "$result"
    age "$src" "$bin"; shrink "$src"
    cmake --build "$bin" >/dev/null || fail "cmake build ($config, $generator) after a change"
    check_output "$bin/heat" $config "$smaller"
  done
done

cp -r "$examples" "$tmp/broken"
break_state "$tmp/broken"
[ "$(sed -n 3p "$tmp/broken/include/state.inc")" = "      T = = 1" ] || fail "could not break state.inc"
if make -s -C "$tmp/broken" >/dev/null 2>"$tmp/make.err"; then fail "make built a broken program"; fi
grep -q "include/state.inc:3:" "$tmp/make.err" || fail "make: $(cat "$tmp/make.err")"
[ ! -e "$tmp/broken/heat" ] || fail "make left a program"

cmake -S "$tmp/broken" -B "$tmp/cmake-broken" -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
if cmake --build "$tmp/cmake-broken" >"$tmp/cmake.err" 2>&1; then fail "cmake built a broken program"; fi
grep -q "include/state.inc:3:" "$tmp/cmake.err" || fail "cmake: $(cat "$tmp/cmake.err")"
echo "examples: 1 passed, 0 failed"
