#!/bin/sh
# An installed murex: no program named cpp.exe on PATH, murex and its
# cpp.exe together in a private directory with bin/murex a link there; the
# link, a link to the link and PATH all find the cpp.exe beside murex and
# never a decoy; the man page and the CMake package are installed.
# Usage: install_test.sh BUILD_DIR
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in libexec/murex/murex libexec/murex/cpp.exe share/man/man1/murex.1 \
         lib/cmake/murex/murexConfig.cmake lib/cmake/murex/murexConfigVersion.cmake; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done
[ -L "$prefix/bin/murex" ] || fail "bin/murex is not a link"
[ "$(ls "$prefix/bin")" = murex ] || fail "bin holds more than murex: $(ls "$prefix/bin")"
warnings=$(groff -man -ww -z "$prefix/share/man/man1/murex.1" 2>&1)
[ -z "$warnings" ] || fail "man page warnings: $warnings"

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
echo "install: 1 passed, 0 failed"
