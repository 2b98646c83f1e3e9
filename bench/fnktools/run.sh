#!/usr/bin/env bash
# run.sh [BUILD_DIR] [ROUNDS] [USER_ROUNDS]
# Runs every directory tools benchmark: the node user list, the structure scan, the legacy
# lists and the user parameter lists, each against ldapsearch; each ratio is printed with three
# decimals and "met" or "NOT met". FNK_BENCH_OUT=FILE also writes everything printed into FILE
# (the committed RESULTS.md is never written).
# Starts a domain controller with 10,000 bulk users and computers (its own state folder,
# testenv/state/bench; nothing else may serve LDAP on 127.0.0.1), runs the
# benchmark and stops the controller again. Where another controller listens
# on 127.0.0.1, run it in a network namespace of its own:
#   unshare -n bash -c 'ip link set lo up; bench/fnktools/run.sh build'
# The first run loads 10,000 users and 10,000 computers (about 15 minutes).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
state=$root/testenv/state/bench
DC_BULK_USERS=10000 "$root/testenv/dc-start.sh" "$state"
trap '"$root/testenv/dc-stop.sh" "$state"' EXIT
set -a; . "$state/dc.env"; set +a
if [ -n "${FNK_BENCH_OUT:-}" ]; then exec > >(tee "$FNK_BENCH_OUT"); fi
echo "bench/fnktools/run.sh $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -r), $(nproc) processors, build $build"
"$build/bench/fnktools/fnktools_bench" "${2:-5}"
"$build/bench/fnktools/fnktools_structure_bench" "${2:-5}"
"$build/bench/fnktools/fnktools_legacy_bench" "${2:-5}"
"$build/bench/fnktools/user_params_bench" "${3:-3}"
