#!/usr/bin/env bash
# run.sh [BUILD_DIR] [ROUNDS]   (root: network namespaces)
# 1. A namespace with 10,000 routes: GetIPRouteTable against `ip route`.
# 2. The SMB fixture (three servers, one workgroup): the first resource pass
#    against smbtree and against `smbclient -L` of each server, in the client
#    namespace.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
rounds=${2:-7}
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
/usr/bin/python3 "$root/testenv/smb_fixture.py" start "$work/smb" "$work/layout.json"
set -a; . "$work/smb/smb.env"; set +a
mkdir -p "$work/resources"
"$netns" exec "$FNK_SMB_CLIENT_NS" env TMPDIR="$work/resources" "$bench" resources "$rounds"
