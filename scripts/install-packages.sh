#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that this machine lacks (sudo when not
# root). `install-packages.sh run` installs only what building and running the door needs.
set -euo pipefail
cd "$(dirname "$0")"
only="${1:-}"
need=()
while read -r pkg tag; do
  case "$pkg" in ''|'#'*) continue ;; esac
  if [ -n "$only" ] && [ "$tag" != "$only" ]; then continue; fi
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done < packages.txt
[ ${#need[@]} -eq 0 ] && exit 0
echo "Installing: ${need[*]}" >&2
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
    echo "install-packages: not root and no sudo; install these by hand: ${need[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -y
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${need[@]}"
