#!/bin/sh
# murex-fc by the name it is started as: a folder early on PATH holding a
# link named like the compiler (gfortran -> murex-fc), as ccache is put in
# front of a compiler, builds tests/dropin with make unchanged; the compiler
# that link runs is the first of its name along PATH that is no murex-fc,
# through folders of links to two murex-fc (the installed one and the build
# tree's) in either order, and for a link called by its path off PATH; and
# murex-fc itself, given an option where the compiler's name should stand,
# prints its usage.
# Usage: fc_links_test.sh BUILD_DIR FIXTURE_DIR
. "$(dirname "$0")/installed.sh"
build=$(cd "$1" && pwd)
fixture=$2
. "$(dirname "$0")/dropin_checks.sh"

# Two folders of links, each to another murex-fc; a link to a link; one off PATH.
links=$tmp/links other=$tmp/other-links off=$tmp/off
mkdir "$links" "$other" "$off"
ln -s "$tmp/prefix/bin/murex-fc" "$links/gfortran"
ln -s "$build/murex-fc" "$other/gfortran"
ln -s "$links/gfortran" "$off/gfortran"
real=$(command -v gfortran)

# The fixture's Makefile runs gfortran by name.
tree=$(fresh make)
check_build make "$tree" "src/legacy.o " "$tree/dropin" env PATH="$links:$PATH" make -C "$tree" -j2

# A macro inside an INCLUDEd file, which the real gfortran alone leaves
# undeclared; a loop between the two murex-fc would never end.
mkdir "$tmp/p"
cd "$tmp/p"
printf "      INTEGER N\n      PARAMETER (N = SIZE)\n" > size.inc
printf "      INCLUDE 'size.inc'\n      PRINT '(I0)', N\n      END\n" > p.F
! "$real" -cpp -DSIZE=3 p.F -o p 2>/dev/null || fail "gfortran alone built p.F"
for row in "$links:$other:$PATH gfortran" "$other:$links:$PATH gfortran" "$links:$PATH $off/gfortran"; do
  path=${row% *} compiler=${row##* }
  rm -f p
  PATH=$path timeout 60 "$compiler" -DSIZE=3 p.F -o p 2>"$tmp/err" || fail "$compiler, PATH=$path: $(cat "$tmp/err")"
  prints ./p 3
done
version=$(PATH=$links:$PATH gfortran --version) || fail "gfortran --version through the link"
[ "$version" = "$("$real" --version)" ] || fail "gfortran --version through the link printed: $version"

# murex-fc itself: an option or nothing where the compiler's name stands.
usage='Usage: murex-fc COMPILER [ARGUMENTS...], or murex-COMPILER [ARGUMENTS...]'
for args in "" "-c p.F" "-DSIZE=3 p.F"; do
  if murex-fc $args >"$tmp/out" 2>"$tmp/err"; then fail "murex-fc $args succeeded"; fi
  [ "$(cat "$tmp/err")" = "$usage" ] && [ ! -s "$tmp/out" ] || fail "murex-fc $args printed: $(cat "$tmp/err")"
done
for option in -h --help; do
  murex-fc $option >"$tmp/out" 2>"$tmp/err" || fail "murex-fc $option failed"
  head -1 "$tmp/out" | grep -q '^Usage: murex-fc COMPILER' && [ ! -s "$tmp/err" ] ||
    fail "murex-fc $option printed: $(cat "$tmp/out" "$tmp/err")"
done
echo "fc_links: 1 passed, 0 failed"
