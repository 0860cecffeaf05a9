#!/usr/bin/env bash
# Measures the table load beside the official JavaScript client, Python's urllib + json.loads and
# curl, against the same loopback server, for each row count.
#   bench/tableload/compare.sh [build-dir]      ROWS=1000,100000 RUNS=5 to change the defaults
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}

[ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target tableload >/dev/null
if [ ! -d "$here/peers/node_modules/@supabase/postgrest-js" ]; then
  npm install --prefix "$here/peers" --no-audit --no-fund >/dev/null
fi
exec python3 "$here/compare.py" --tableload "$build/bench/tableload/tableload" \
  --rows "${ROWS:-1000,100000,1000000}" --runs "${RUNS:-5}"
