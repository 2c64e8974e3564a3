# Sourced by the tests that build tests/dropin (FIXTURE_DIR, in $fixture)
# after installed.sh: what the program prints before and after legacy.inc
# changes, a fresh copy of the fixture, and check_build, which builds,
# builds again unchanged and again after an include changed.
first='sides 4
width wide
legacy 6
c 8'
second='sides 4
width wide
legacy 15
c 8'

# All files of a build get one time 2 seconds back, and a reference 1
# second back, so whatever is written afterwards is newer than the
# reference even where timestamps have whole seconds, and nothing is newer
# than anything else before the edit.
set_back() {  # $1: the reference file; the rest: the trees
  ref=$1; shift
  touch -d '2 seconds ago' "$ref.old"
  find "$@" -exec touch -h -r "$ref.old" {} +
  touch -d '1 second ago' "$ref"
}

rebuilt() {  # $1: reference, $2: tree; prints the objects newer than the reference
  find "$2" -name '*.o' -newer "$1" | sed "s|^$2/||" | sort | tr '\n' ' '
}

# $1: a name for messages, $2: the copy of the fixture the build writes
# into, $3: the objects of legacy.inc's includer, $4: the program; the rest:
# the build command. Builds, checks the program, builds again unchanged,
# edits legacy.inc and builds a third time.
check_build() {
  name=$1 tree=$2 objects=$3 program=$4; shift 4
  "$@" >"$tmp/$name.log" 2>&1 || fail "$name: $(cat "$tmp/$name.log")"
  out=$("$program") || fail "$name: $program failed"
  [ "$out" = "$first" ] || fail "$name printed: $out"
  set_back "$tmp/$name.ref" "$tree"
  "$@" >"$tmp/$name.log" 2>&1 || fail "$name again: $(cat "$tmp/$name.log")"
  [ -z "$(rebuilt "$tmp/$name.ref" "$tree")" ] || fail "$name rebuilt $(rebuilt "$tmp/$name.ref" "$tree") with nothing changed"
  sed -i 's/2 \* SCALE/5 * SCALE/' "$tree/include/legacy.inc"
  "$@" >"$tmp/$name.log" 2>&1 || fail "$name after an include changed: $(cat "$tmp/$name.log")"
  [ "$(rebuilt "$tmp/$name.ref" "$tree")" = "$objects" ] \
    || fail "$name rebuilt '$(rebuilt "$tmp/$name.ref" "$tree")', not '$objects', after legacy.inc changed"
  out=$("$program") || fail "$name: $program failed after a change"
  [ "$out" = "$second" ] || fail "$name printed after a change: $out"
}

fresh() { cp -r "$fixture" "$tmp/$1"; echo "$tmp/$1"; }
