#!/usr/bin/env bash
# run.sh [BUILD_DIR] [OUT_FILE]
# Runs the census benchmark as PID 1 of a new PID namespace (needs root) with a /run of
# its own, prints its table and, with OUT_FILE, writes it there too (never over the
# committed RESULTS.md).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
out=${2:-}
[ "$(id -u)" -eq 0 ] || { echo "run.sh needs root (unshare --pid)" >&2; exit 1; }
bench=$(cd "$build" && pwd)/bench/census/census_bench
{ echo '```'
  unshare --pid --fork --mount-proc --mount --kill-child \
    /bin/sh -c 'mount -t tmpfs -o mode=755 tmpfs /run && exec "$0"' "$bench"
  echo '```'; } | if [ -n "$out" ]; then tee "$out"; else cat; fi
