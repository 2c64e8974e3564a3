#!/bin/sh
# The drop-in on an unchanged project (tests/dropin) that gfortran alone
# cannot build: a module in an included file, a USE chosen by #if inside an
# INCLUDEd file, constants from -D inside included files, free and fixed
# form, and C. It is built through the CMake rules file (from the install
# and from the build tree) with Ninja and with Unix Makefiles, with make's
# built-in rules and FC=murex-gfortran, and with autoconf, automake and
# libtool (configured with murex-gfortran, and configured with gfortran and
# given murex-gfortran by make); each build must print the right values, build nothing more when
# nothing changed, and after an include changes rebuild exactly its
# includer, whose new value the program then prints.
# Usage: dropin_test.sh BUILD_DIR FIXTURE_DIR
. "$(dirname "$0")/installed.sh"
build=$(cd "$1" && pwd)
fixture=$2
. "$(dirname "$0")/dropin_checks.sh"

# autoconf, automake and libtool take the longest: they run beside the
# rest. libtool compiles each source twice (with -fPIC into .libs/) and
# links a shared library with $(FC) -shared.
if command -v autoreconf >/dev/null && command -v libtoolize >/dev/null; then
  (
    trap wait EXIT  # for the tree configured alone, should this one fail
    tree=$(fresh autotools)
    rm "$tree/Makefile"
    (cd "$tree" && autoreconf -fi) >"$tmp/autoreconf.log" 2>&1 || fail "autoreconf: $(cat "$tmp/autoreconf.log")"
    # Configured with the compiler alone, which is what configure records
    # (in the Makefiles, and in files such as nf-config); make is given
    # murex-gfortran. Beside the tree configured with murex-gfortran.
    plain=$tmp/autotools-plain
    cp -r "$tree" "$plain"
    (
      (cd "$plain" && ./configure FC=gfortran F77=gfortran) >"$tmp/plain.log" 2>&1 || fail "configure: $(cat "$tmp/plain.log")"
      grep -q '^FC = gfortran$' "$plain/Makefile" || fail "configure recorded $(grep '^FC =' "$plain/Makefile")"
      check_build autotools-plain "$plain" "src/.libs/legacy.o src/legacy.o " "$plain/dropin" \
        make -C "$plain" -j2 FC=murex-gfortran F77=murex-gfortran
    ) &
    fc=$tmp/prefix/bin/murex-gfortran
    (cd "$tree" && ./configure FC="$fc" F77="$fc") >"$tmp/configure.log" 2>&1 || fail "configure: $(cat "$tmp/configure.log")"
    grep -q "^wl=\"-Wl,\"" "$tree/libtool" || fail "libtool did not take murex-gfortran for GNU Fortran"
    check_build autotools "$tree" "src/.libs/legacy.o src/legacy.o " "$tree/dropin" make -C "$tree" -j2
    wait $! || exit 1
  ) &
  autotools=$!
  # A failure below waits for it before its files go.
  trap '[ -z "$autotools" ] || wait $autotools; rm -rf "$tmp"' EXIT
else
  echo "autotools: skipped, autoreconf or libtoolize is missing"
  autotools=
fi

# make's built-in rules, murex-gfortran found along PATH.
tree=$(fresh make)
check_build make "$tree" "src/legacy.o " "$tree/dropin" make -C "$tree" -j2 FC=murex-gfortran

# CMake: the installed rules file with Unix Makefiles, the build tree's with Ninja.
for generator in "Unix Makefiles" Ninja; do
  name=cmake-$(echo $generator | tr -d ' ')
  rules=$tmp/prefix/lib/cmake/murex/murex-fortran.cmake
  [ "$generator" = Ninja ] && rules=$build/murex-fortran.cmake
  tree=$(fresh "$name")
  cmake -S "$tree" -B "$tree/build" -G "$generator" -DCMAKE_USER_MAKE_RULES_OVERRIDE_Fortran="$rules" \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$tmp/$name.configure.log" 2>&1 \
    || fail "$name: configure: $(cat "$tmp/$name.configure.log")"
  # Every Fortran compile, and no C compile, goes through murex-fc.
  python3 - "$tree/build/compile_commands.json" <<'PY' || fail "$name: compile commands"
import json, sys
for entry in json.load(open(sys.argv[1])):
    if ("murex-fc" in entry["command"]) == entry["file"].endswith(".c"):
        sys.exit("wrong compiler for %s: %s" % (entry["file"], entry["command"]))
PY
  check_build "$name" "$tree" "build/CMakeFiles/dropin.dir/src/legacy.F.o " "$tree/build/dropin" \
    cmake --build "$tree/build" -j2
done

# flang through the same rules file, in both generators, where it is
# installed: flang 22 alone gives no macros to INCLUDEd files, and with Ninja
# rebuilds nothing after an include changes (CMake reads no #line "f" N).
for flang in flang-new-19 flang-22; do
  if ! command -v $flang >/dev/null; then
    echo "$flang: skipped, not installed"
    continue
  fi
  for generator in "Unix Makefiles" Ninja; do
    name=$flang-$(echo $generator | tr -d ' ')
    tree=$(fresh "$name")
    cmake -S "$tree" -B "$tree/build" -G "$generator" -DCMAKE_Fortran_COMPILER=$flang \
      -DCMAKE_USER_MAKE_RULES_OVERRIDE_Fortran="$build/murex-fortran.cmake" >"$tmp/$name.configure.log" 2>&1 \
      || fail "$name: configure: $(cat "$tmp/$name.configure.log")"
    grep -q "Fortran compiler identification is LLVMFlang" "$tmp/$name.configure.log" \
      || fail "$name: CMake did not take $flang for flang"
    check_build "$name" "$tree" "build/CMakeFiles/dropin.dir/src/legacy.F.o " "$tree/build/dropin" \
      cmake --build "$tree/build" -j2
  done
done

if [ -n "$autotools" ]; then
  status=0
  wait $autotools || status=$?
  autotools=
  [ $status -eq 0 ] || exit 1
fi
echo "dropin: 1 passed, 0 failed"
