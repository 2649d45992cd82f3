#!/usr/bin/env bash
# The layout as docs/architecture.md gives it: no source directly in platform/, and no include
# from a lower layer or room to a higher one. Layers: platform < support < door < app; the
# platform's rooms: host < machine < line < local.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
for file in $(git ls-files 'platform/*.cpp' 'platform/*.h'); do
  if [ "$(dirname "$file")" = platform ]; then
    echo "check-layers: $file is directly in platform/ (it belongs in a room)" >&2
    status=1
  fi
done
rank() {
  case "$1" in
    platform/host) echo 0 ;; platform/machine) echo 1 ;; platform/line) echo 2 ;;
    platform/local) echo 3 ;; support) echo 4 ;; door) echo 5 ;; app) echo 6 ;; *) echo -1 ;;
  esac
}
# The layer or room of a path: platform/<room> for the platform, else its first directory.
place() {
  case "$1" in
    platform/*/*) echo "${1%%/*}/$(echo "$1" | cut -d/ -f2)" ;;
    *) echo "${1%%/*}" ;;
  esac
}
while IFS=: read -r file include; do
  from=$(place "$file")
  to=$(place "$include")
  if [ "$(rank "$to")" -gt "$(rank "$from")" ]; then
    echo "check-layers: $file ($from) includes $include ($to), which is above it" >&2
    status=1
  fi
done < <(git ls-files 'app/*' 'door/*' 'support/*' 'platform/*' |
  grep -E '\.(cpp|h)$' |
  xargs grep -oHE '^#include "(app|door|support|platform)/[^"]+"' |
  sed -E 's/#include "([^"]+)"/\1/')
exit $status
