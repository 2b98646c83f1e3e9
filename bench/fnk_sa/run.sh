#!/usr/bin/env bash
# run.sh [BUILD_DIR] [ROUNDS] [RESULTS_FILE]   (root: network namespaces)
# Every FNK_SA benchmark, side by side with the standard tools:
# 1. A namespace with 10,000 routes: GetIPRouteTable against `ip route`.
# 2. The SMB fixture (three servers, one workgroup): the first resource pass
#    against smbtree and against `smbclient -L` of each server, in the client
#    namespace.
# 3. ping_mail_bench.py: the range ping against fping, SendEMail's rate against
#    smtplib, and the peak memory of a 100 MiB attachment beside smtplib's.
# Each prints its ratios and "met" or "NOT met" per target. Everything goes to
# stdout and to RESULTS_FILE (default BUILD_DIR/bench/fnk_sa/results.txt); the
# committed RESULTS.md is never written.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-7}
results=${3:-$build/bench/fnk_sa/results.txt}
case $(realpath -m "$results") in
  "$root"/bench/*/RESULTS.md) echo "run.sh: will not write over the committed $results" >&2; exit 2 ;;
esac
bench=$build/bench/fnk_sa/fnk_sa_bench
netns=$root/testenv/netns.sh
work=$(mktemp -d /tmp/fnk-sa-bench-XXXXXX)
chmod 711 "$work"
ns=fnk-$$-bench
cleanup() {
  "$netns" del "$ns" || true
  /usr/bin/python3 "$root/testenv/smb_fixture.py" stop "$work/smb" || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$(dirname "$results")"
exec > >(tee "$results") 2>&1
echo "# FNK_SA benchmark (bench/fnk_sa/run.sh, $rounds rounds), $(nproc) processors, $(date -u '+%Y-%m-%d %H:%M UTC')"

"$netns" add "$ns"
"$netns" exec "$ns" ip link add r0 type veth peer name r0p
"$netns" exec "$ns" ip link set r0 up
"$netns" exec "$ns" ip link set r0p up
"$netns" exec "$ns" ip addr add 10.0.0.1/16 dev r0
for i in $(seq 0 9999); do
  echo "route add 172.$((16 + i / 256)).$((i % 256)).0/24 via 10.0.0.254 metric $((i % 50))"
done >"$work/routes.batch"
"$netns" exec "$ns" ip -batch "$work/routes.batch"
mkdir -p "$work/routes"
"$netns" exec "$ns" env TMPDIR="$work/routes" "$bench" routes "$rounds"

cat >"$work/layout.json" <<'JSON'
{"workgroup": "BENCH", "servers": [{"name": "MASTER", "comment": "one"},
 {"name": "SECOND", "comment": "two"}, {"name": "THIRD", "comment": "three"}]}
JSON
echo "waiting for the SMB fixture's browse list (up to about 75 s)"
/usr/bin/python3 "$root/testenv/smb_fixture.py" start "$work/smb" "$work/layout.json"
set -a; . "$work/smb/smb.env"; set +a
mkdir -p "$work/resources"
"$netns" exec "$FNK_SMB_CLIENT_NS" env TMPDIR="$work/resources" "$bench" resources "$rounds"

/usr/bin/python3 "$root/bench/fnk_sa/ping_mail_bench.py" "$build" "$rounds"
echo "results: $results"
