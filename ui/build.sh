#!/bin/sh
# Builds the interface into OUTDIR and writes the resource list XML that the C++ build compiles
# into the executable. Installs the locked npm packages first when they are missing or stale.
# Usage: ui/build.sh OUTDIR XML
set -eu
cd "$(dirname "$0")"
if ! command -v npm >/dev/null 2>&1; then
  echo "Building the interface needs Node.js and npm: run scripts/setup first." >&2
  exit 1
fi
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
exec node scripts/build.mjs "$1" "$2"
