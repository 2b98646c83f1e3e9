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
# Last, the structure scan of the other domain of testenv/two-dc-start.sh.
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

# The structure scan of another domain, reached across a trust: b.test of the
# two-domain environment (its own state and namespace), as alice of a.test.
two=$root/testenv/state/bench-two-dc
"$root/testenv/two-dc-start.sh" "$two"
trap '"$root/testenv/dc-stop.sh" "$state"; "$root/testenv/two-dc-stop.sh" "$two"' EXIT
(
  set -a; . "$two/two-dc.env"; set +a
  export KRB5_CONFIG=$TWO_DC_KRB5_CONFIG KRB5CCNAME=FILE:$two/bench.ccache
  "$root/testenv/netns.sh" exec "$TWO_DC_NETNS" kinit -k -t "$TWO_DC_A_KEYTAB" "$TWO_DC_USER@$TWO_DC_A_REALM"
  # Each round is a new process: it binds to a.test's controller first, to
  # learn that a.test is the default domain, then locates b.test's.
  "$root/testenv/netns.sh" exec "$TWO_DC_NETNS" env FNK_DC_LDAP_URI="$TWO_DC_A_LDAP_URI" \
    FNK_DC_KRB5_CONFIG="$KRB5_CONFIG" FNK_DC_CCACHE="$KRB5CCNAME" \
    "$build/bench/fnktools/fnktools_structure_bench" "${2:-5}" "$TWO_DC_B_DNS_DOMAIN" "$TWO_DC_B_LDAP_URI" \
    "$TWO_DC_B_BASE_DN"
)
