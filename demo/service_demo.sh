#!/usr/bin/env bash
# service_demo.sh BUILD_DIR: fnksrv installs the Fennick service into a systemd
# booted in namespaces of its own (testenv/systemd-start.sh), the service
# starts a stand-in fnkserver.exe, and its stop signals the server's stop
# events. Prints one line when systemd cannot start here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
unit=fennick-service.service
work=$(mktemp -d /tmp/fnksrv-main-XXXXXX)
state=$work/systemd
module=$work/module
log=$build/main-systemd.log
trap 'bash "$root/testenv/systemd-stop.sh" "$state" >>"$log" 2>&1 || true; rm -rf "$work"' EXIT

if ! bash "$root/testenv/systemd-start.sh" "$state" >"$log" 2>&1; then
  echo "the service needs systemd booted in namespaces (root, cgroup v2); it could not start" \
       "(log: build/main-systemd.log); skipped"
  exit 0
fi
mkdir -p "$module"
chmod 755 "$work" "$module"
cp "$build/fnksrv/fnksrv" "$build/fnksrv/fnkserver.exe" "$module/"
touch "$module/fnkserver.exit-on-stop"  # the stand-in ends when told to stop
pid1=$(cat "$state/pid1")
inside() { nsenter -t "$pid1" -a "$@"; }
property() { inside systemctl show -p "$1" --value "$unit"; }
server_log() { cat "$module/fnkserver.log" 2>/dev/null || true; }

inside mkdir -p "/var/lib/Quillon/Fennick Server"
rc=0; inside "$module/fnksrv" /install || rc=$?
echo "  fnksrv /install -> $rc (1: installed as the systemd unit $unit)"
inside systemctl start "$unit"
echo "  systemctl start $unit -> $(property ActiveState), status \"$(property StatusText)\""
for _ in $(seq 100); do server_log | grep -q '^start' && break; sleep 0.1; done
echo "  the service started the server: $(server_log | awk '$1 == "start" {print "fnkserver.exe pid " $2 ", " $5}')"
inside systemctl stop "$unit"
echo "  systemctl stop $unit -> $(property ActiveState); the server received:" \
     "$(server_log | awk '$1 != "start" {print $1}' | paste -sd' ')"
echo "  the service's journal lines:"
inside journalctl -o cat --no-pager -t "Fennick Service" | sed 's/^/    /'
rc=0; inside "$module/fnksrv" /uninstall || rc=$?
echo "  fnksrv /uninstall -> $rc (1: removed)"
