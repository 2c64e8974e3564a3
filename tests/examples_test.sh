#!/bin/sh
# The two recipes in examples/, as a user copies them: make and CMake each
# build the program with and without DEBUG, and gfortran reports an error in
# an included file at that file's name and line.
# Usage: examples_test.sh BUILD_DIR EXAMPLES_DIR
set -eu
build=$1
examples=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
PATH="$tmp/prefix/bin:$PATH"
export PATH
result=' N =  8  T(mid) =  0.526509'

check_output() {  # $1: the program, $2: debug or plain
  out=$("$1") || fail "$1 failed"
  case "$out" in *"$result"*) ;; *) fail "$1 printed: $out" ;; esac
  case "$2:$out" in
    debug:*"step   100"*|plain:*) ;;
    *) fail "$1 ($2) printed: $out" ;;
  esac
  case "$2:$out" in plain:*step*) fail "$1 (plain) printed debug lines" ;; esac
}

break_state() {  # an error on line 3 of the included state.inc
  printf 'C     broken on purpose\n      DOUBLE PRECISION T(0:N+1)\n      T = = 1\n      COMMON /FIELD/ T\n' \
    > "$1/include/state.inc"
}

for config in plain debug; do
  cp -r "$examples" "$tmp/make-$config"
  debug=; [ $config = debug ] && debug=DEBUG=1
  make -s -C "$tmp/make-$config" $debug >/dev/null || fail "make ($config)"
  check_output "$tmp/make-$config/heat" $config

  on=OFF; [ $config = debug ] && on=ON
  cmake -S "$examples" -B "$tmp/cmake-$config" -DHEAT_DEBUG=$on >/dev/null || fail "cmake configure ($config)"
  cmake --build "$tmp/cmake-$config" >/dev/null || fail "cmake build ($config)"
  check_output "$tmp/cmake-$config/heat" $config
done

cp -r "$examples" "$tmp/broken"
break_state "$tmp/broken"
[ "$(sed -n 3p "$tmp/broken/include/state.inc")" = "      T = = 1" ] || fail "could not break state.inc"
if make -s -C "$tmp/broken" >/dev/null 2>"$tmp/make.err"; then fail "make built a broken program"; fi
grep -q "include/state.inc:3:" "$tmp/make.err" || fail "make: $(cat "$tmp/make.err")"
[ ! -e "$tmp/broken/heat" ] || fail "make left a program"

cmake -S "$tmp/broken" -B "$tmp/cmake-broken" >/dev/null
if cmake --build "$tmp/cmake-broken" >"$tmp/cmake.err" 2>&1; then fail "cmake built a broken program"; fi
grep -q "include/state.inc:3:" "$tmp/cmake.err" || fail "cmake: $(cat "$tmp/cmake.err")"
echo "examples: 1 passed, 0 failed"
