#!/usr/bin/env bash
# Installs what is missing, builds, and starts a server on the defaults in the current directory.
set -euo pipefail
here=$(pwd)
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh" >&2
cd "$here"
exec "$root/build/yarv" -s "$@"
