#!/bin/sh
# An installed murex, started through a symlink from an unrelated working
# directory, finds the cpp.exe installed beside it and never a decoy; the
# man page is installed and well-formed.
# Usage: install_test.sh BUILD_DIR
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
for f in bin/murex bin/cpp.exe share/man/man1/murex.1; do
  [ -f "$tmp/prefix/$f" ] || fail "$f not installed"
done
warnings=$(groff -man -ww -z "$tmp/prefix/share/man/man1/murex.1" 2>&1)
[ -z "$warnings" ] || fail "man page warnings: $warnings"

mkdir -p "$tmp/elsewhere/bin" "$tmp/project"
ln -s "$tmp/prefix/bin/murex" "$tmp/elsewhere/bin/murex"
cd "$tmp/project"
printf '#!/bin/sh\ntouch "%s/decoy-ran"\nexit 7\n' "$tmp" > cpp.exe
chmod +x cpp.exe
printf "      X = VAL\n" > p.F

for murex in "$tmp/prefix/bin/murex" "$tmp/elsewhere/bin/murex" murex; do
  out=$(PATH="$tmp/project:$tmp/elsewhere/bin:/usr/bin:/bin" "$murex" -P -DVAL=3 p.F) || fail "$murex failed"
  [ "$out" = "      X = 3" ] || fail "$murex printed: $out"
done
[ ! -e "$tmp/decoy-ran" ] || fail "the cpp.exe in the working directory ran"
echo "install: 1 passed, 0 failed"
