# Sourced by the shell tests: installs the build in BUILD_DIR ($1) into a
# temporary prefix removed at exit, puts it first on PATH, and gives fail.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cmake --install "$1" --prefix "$tmp/prefix" >/dev/null
PATH="$tmp/prefix/bin:$PATH"
export PATH

# What a build wrote, and its sources, two seconds older: a file changed next
# is then newer than all of it, whatever the file system's time resolution,
# without waiting for the clock.
age() { for d in "$@"; do find "$d" -exec touch -h -d '2 seconds ago' {} +; done; }
