#!/bin/sh
# An installed murex: no program named cpp.exe on PATH, murex and its
# cpp.exe together in a private directory with bin/murex a link there; the
# link, a link to the link and PATH all find the cpp.exe beside murex and
# never a decoy; the man pages, the CMake package and the drop-in's rules
# file are installed; murex-fc and its murex-gfortran link stand in bin and
# compile through gfortran.
# Usage: install_test.sh BUILD_DIR
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in libexec/murex/murex libexec/murex/cpp.exe share/man/man1/murex.1 share/man/man1/murex-fc.1 \
         lib/cmake/murex/murexConfig.cmake lib/cmake/murex/murexConfigVersion.cmake \
         lib/cmake/murex/murex-fortran.cmake bin/murex-fc; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done
[ -L "$prefix/bin/murex" ] || fail "bin/murex is not a link"
[ "$(ls "$prefix/bin" | tr '\n' ' ')" = "murex murex-fc murex-gfortran " ] ||
  fail "bin holds other than murex, murex-fc and murex-gfortran: $(ls "$prefix/bin")"
[ "$(readlink "$prefix/bin/murex-gfortran")" = murex-fc ] || fail "bin/murex-gfortran is not a link to murex-fc"
for page in murex murex-fc; do
  warnings=$(groff -man -ww -z "$prefix/share/man/man1/$page.1" 2>&1)
  [ -z "$warnings" ] || fail "$page.1 warnings: $warnings"
done

mkdir -p "$tmp/elsewhere/bin" "$tmp/project"
ln -s "$prefix/bin/murex" "$tmp/elsewhere/bin/murex"
cd "$tmp/project"
printf '#!/bin/sh\ntouch "%s/decoy-ran"\nexit 7\n' "$tmp" > cpp.exe
chmod +x cpp.exe
printf "      X = VAL\n" > p.F

for murex in "$prefix/bin/murex" "$tmp/elsewhere/bin/murex" murex; do
  out=$(PATH="$tmp/project:$tmp/elsewhere/bin:/usr/bin:/bin" "$murex" -P -DVAL=3 p.F) || fail "$murex failed"
  [ "$out" = "      X = 3" ] || fail "$murex printed: $out"
done
[ ! -e "$tmp/decoy-ran" ] || fail "the cpp.exe in the working directory ran"

# A macro inside an INCLUDEd file, which gfortran alone leaves undefined.
printf "      INTEGER, PARAMETER :: N = VAL\n" > n.inc
printf "      PROGRAM Q\n      INCLUDE 'n.inc'\n      PRINT '(I0)', N\n      END\n" > q.F
"$prefix/bin/murex-gfortran" -DVAL=5 q.F -o q || fail "murex-gfortran failed"
[ "$(./q)" = 5 ] || fail "the program printed $(./q)"
echo "install: 1 passed, 0 failed"
