#!/usr/bin/env bash
# run.sh [BUILD_DIR]
# Runs the census benchmark as PID 1 of a new PID namespace (needs root) and
# keeps its table in bench/census/RESULTS.md.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
[ "$(id -u)" -eq 0 ] || { echo "run.sh needs root (unshare --pid)" >&2; exit 1; }
{ echo '```'; unshare --pid --fork --mount-proc --kill-child "$build/bench/census/census_bench"; echo '```'; } \
  | tee "$here/RESULTS.md.new"
mv "$here/RESULTS.md.new" "$here/RESULTS.md"
