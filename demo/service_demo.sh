#!/usr/bin/env bash
# service_demo.sh BUILD_DIR: fnksrv installs the Fennick service into a systemd
# booted in namespaces of its own (testenv/systemd-start.sh), the service
# starts a stand-in fnkserver.exe, and its stop signals the server's stop
# events. Prints one line when systemd cannot start here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/demo/waiting.sh"
build=$1
unit=fennick-service.service
work=$(mktemp -d /tmp/fnksrv-main-XXXXXX)
state=$work/systemd
module=$work/module
log=$build/main-systemd.log
stop_systemd() {
  [ -f "$state/pid1" ] && echo "stopping the namespaced systemd"
  bash "$root/testenv/systemd-stop.sh" "$state" >>"$log" 2>&1 || true
  rm -rf "$work"
}
trap stop_systemd EXIT

if ! waiting "booting a systemd in namespaces of its own" "$log" bash "$root/testenv/systemd-start.sh" "$state"; then
  echo "the service needs systemd booted in namespaces (root, cgroup v2); it could not start" \
       "(log: build/main-systemd.log); skipped"
  exit 0
fi
mkdir -p "$module"
chmod 755 "$work" "$module"
cp "$build/fnksrv/fnksrv" "$build/fnksrv/fnkserver.exe" "$module/"
pid1=$(cat "$state/pid1")
inside() { nsenter -t "$pid1" -a "$@"; }
property() { inside systemctl show -p "$1" --value "$unit"; }
server_log() { cat "$module/fnkserver.log" 2>/dev/null || true; }

inside mkdir -p "/var/lib/Quillon/Fennick Server"
rc=0; inside "$module/fnksrv" /install || rc=$?
echo "  fnksrv /install -> $rc (1: installed as the systemd unit $unit)"
inside systemctl start "$unit"
echo "  systemctl start $unit -> $(property ActiveState), status \"$(property StatusText)\""
echo "  (its watch starts the server 2 s after the service)"
for _ in $(seq 100); do server_log | grep -q '^start' && break; sleep 0.1; done
echo "  the service started the server: $(server_log | awk '$1 == "start" {print "fnkserver.exe pid " $2 ", " $5}')"
waiting "  systemctl stop $unit (the stop events take 1 s)" "$work/stop.log" inside systemctl stop "$unit"
echo "  -> $(property ActiveState); the server received:" \
     "$(server_log | awk '$1 != "start" {print $1}' | paste -sd' ')"
echo "  (the server outlives the service and ends when it chooses)"
echo "  the service's journal lines:"
inside journalctl -o cat --no-pager -t "Fennick Service" | sed 's/^/    /'
rc=0; inside "$module/fnksrv" /uninstall || rc=$?
echo "  fnksrv /uninstall -> $rc (1: removed)"
