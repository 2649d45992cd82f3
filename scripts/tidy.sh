#!/usr/bin/env bash
# clang-tidy over the tree's sources, several files at once, with the compile commands of the
# build in $1 (configured is enough). Every warning is an error (.clang-tidy); only the
# tree's own headers are checked. The fuzz targets are compiled only in the fuzz build, so
# they are not among the compile commands. Usage: scripts/tidy.sh BUILD [JOBS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
jobs=${2:-$(nproc)}
cd "$top"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
# The optimised build compiles with GCC's -ffat-lto-objects, which clang does not know.
git ls-files 'app/*.cpp' 'door/*.cpp' 'support/*.cpp' 'platform/*/*.cpp' 'tests/*.cpp' \
  'bench/*.cpp' |
  xargs -P "$jobs" -n 2 clang-tidy -p "$build" --quiet \
    --extra-arg=-Wno-ignored-optimization-argument \
    --header-filter="^$top/(app|door|support|platform|tests|bench)/" >"$log" 2>&1 || status=$?
# clang-tidy counts the warnings it suppressed in system headers: not worth a line each.
grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "tidy: clang-tidy found problems (above)" >&2
fi
exit "$status"
