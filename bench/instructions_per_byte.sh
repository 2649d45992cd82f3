#!/usr/bin/env bash
# Instructions per byte of PortSendText through the emulated bus to a buffered simulated wire:
# callgrind counts of 11,000 and of 1,000 texts of 81 bytes, the difference per byte sent.
# Needs valgrind. Usage: bench/instructions_per_byte.sh [BUILD] [COM number, default 1]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
com=${2:-1}
count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$build/port_bus_count" "$1" "$com" 2>&1 |
    awk '/refs:/ { gsub(",", "", $4); print $4 }'
}
small=$(count 1000)
large=$(count 11000)
python3 -c "print('port bus, COM$com: %.1f instructions per byte' % (($large - $small) / (10000 * 81)))"
