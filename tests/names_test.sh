#!/bin/sh
# The names in murex's dependency rules as the real make and Ninja read them:
# a source includes files whose names hold the bytes murex escapes, and
# others it keeps; make (-MP) finds the output out of date when any one of
# them alone changes, and `ninja -t deps` lists exactly the names included.
# Usage: names_test.sh BUILD_DIR
. "$(dirname "$0")/installed.sh"

# One name a line. With '%' a name cannot be a target, as -MP makes each
# include, so that one is only in the Ninja build.
names="a b.inc
two  blanks.inc
back\\ slash.inc
back\\slash.inc
c\$d.inc
e#f.inc
g:h.inc
:lead.inc
k[l.inc
m(n).inc
x~y.inc
odd!@+,{}]-.inc
$(printf '\303\251t\303\251.inc')"
pattern='pct%.inc'

includes() {  # $1: directory, $2: names, one a line: p.F includes each, which exists
  printf '%s\n' "$2" | while IFS= read -r name; do
    printf "      INCLUDE '%s'\n" "$name" >> "$1/p.F"
    : > "$1/$name"
  done
}

dir=$tmp/make
mkdir "$dir"
includes "$dir" "$names"
printf 'p.f: p.F\n\tmurex -MD -MP $< -o $@\n-include p.d\n' > "$dir/Makefile"
make -s -C "$dir" 2>"$tmp/err" || fail "make: $(cat "$tmp/err")"
make -sq -C "$dir" || fail "make: p.f not up to date after a build"
printf '%s\n' "$names" | while IFS= read -r name; do
  touch -d '2001-01-01' "$dir/p.F" "$dir/p.f"
  printf '%s\n' "$names" | while IFS= read -r other; do touch -d '2000-01-01' "$dir/$other"; done
  make -sq -C "$dir" || fail "make: p.f out of date before $name changed"
  touch "$dir/$name"
  if make -sq -C "$dir"; then fail "make: p.f up to date after $name changed"; fi
done

dir=$tmp/ninja
mkdir "$dir"
includes "$dir" "$names
$pattern"
cat > "$dir/build.ninja" <<'NINJA'
rule murex
  command = murex -MD -MF $out.d $in -o $out
  depfile = $out.d
  deps = gcc
build p.f: murex p.F
NINJA
(cd "$dir" && ninja >/dev/null) || fail "ninja"
expected=$(printf 'p.F\n%s\n%s\n' "$names" "$pattern" | sed 's/^/    /')
listed=$(cd "$dir" && ninja -t deps p.f | sed -n '2,$p' | sed '/^$/d')
[ "$listed" = "$expected" ] || fail "ninja -t deps lists
$listed
not
$expected"
echo "names: 1 passed, 0 failed"
