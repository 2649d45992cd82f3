#!/usr/bin/env bash
# Runs every benchmark against the build in $1 (default: build), each figure beside its
# reference in the same run.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for bench in "$build"/*_bench; do
  [ -x "$bench" ] || continue
  # The caller's line has a 60 s idle figure: it runs once, below.
  [ "$(basename "$bench")" = serial_line_bench ] && continue
  echo "== $(basename "$bench")"
  "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
done
if [ -x "$build/serial_line_bench" ]; then
  echo "== caller's line: PortSendText beside cat into a pty; 60 s idle beside a blocked read"
  "$build/serial_line_bench" --benchmark_filter='ToPty' --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true
  "$build/serial_line_bench" --benchmark_filter='IdleOnPty'
fi
if command -v valgrind >/dev/null; then
  echo "== instructions per byte, counted (callgrind)"
  [ -x "$build/port_bus_count" ] && bash "$here/instructions_per_byte.sh" "$build"
  /usr/bin/python3 "$here/page_instructions.py" "$build"
fi
echo "== whole visit"
/usr/bin/python3 "$here/visit_bench.py" "$build"
if [ -x "$build/catalogue_bench" ]; then
  echo "== catalogue beside ls -f of the same folders (medians)"
  TAVLIN_BENCH_DIR="$build/catalogue-bench-home" "$build/catalogue_bench" --benchmark_repetitions=9 \
    --benchmark_report_aggregates_only=true | grep -E '^Benchmark|_median'
fi
