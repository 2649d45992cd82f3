#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds on
# its corpus (fuzz/corpus/<target>/). New inputs found go to a scratch directory, so the
# corpora in the repository stay small. `make fuzz` runs a minute each; `make test` a few
# seconds each, as a smoke run.
set -euo pipefail
seconds=${1:-60}
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-fuzz"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVLIN_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for target in "$build"/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$top/fuzz/corpus/$name"
  mkdir -p "$scratch/$name"
  echo "== $name ($seconds s)"
  if ! ASAN_OPTIONS=detect_leaks=1 "$target" -max_total_time="$seconds" -max_len=4096 \
      -print_final_stats=0 "$scratch/$name" "$corpus" >"$scratch/$name.log" 2>&1; then
    tail -n 60 "$scratch/$name.log"
    status=1
  else
    grep -E '^(#[0-9]+ +DONE|Done)' "$scratch/$name.log" | tail -n 1 || true
  fi
done
exit $status
