#!/bin/bash
# run.sh BUILD_DIR [ROUNDS] [OUT_FILE]: fnksrv in a namespaced systemd (testenv/systemd-start.sh),
# beside the stand-in server run as a plain Type=simple unit. Prints its table and, with
# OUT_FILE, writes it there too (never over the committed RESULTS.md). Per round:
#   start to ready: from systemd's own monotonic timestamps of the unit, the start job
#     begins until the unit is active (fnksrv: at READY=1);
#   stop request to the server's exit: `systemctl stop` until the stand-in, which exits
#     on FNK_SERVER_STOP, logged the event;
#   stop request to the unit inactive: until `systemctl stop` returns, once with that
#     server, which obeys the stop event and ends, and once with a second stand-in that
#     stays (so the census still sees a server).
# Prints medians and maxima in ms and each target with "met" or "NOT met". Needs root.
set -euo pipefail
build=$(cd "$1" && pwd); rounds=${2:-10}; out=${3:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "run.sh: needs root" >&2; exit 3; }
state=$(mktemp -d /tmp/fnk-bench-systemd-XXXXXX)
module=$(mktemp -d /tmp/fnk-bench-fnksrv-XXXXXX); chmod 755 "$module"
cleanup() { "$root/testenv/systemd-stop.sh" "$state" || true; rm -rf "$state" "$module"; }
trap cleanup EXIT
"$root/testenv/systemd-start.sh" "$state"
pid1=$(cat "$state/pid1")
inside() { nsenter -t "$pid1" -a "$@"; }
ms() { echo $(( $(date +%s%N) / 1000000 )); }
# start job to active, in ms, from the unit's monotonic timestamps (microseconds)
stamp() { inside systemctl show -p "$2" --value "$1"; }
started() { echo $(( ($(stamp "$1" ActiveEnterTimestampMonotonic) - $(stamp "$1" InactiveExitTimestampMonotonic)) / 1000 )); }
cp "$build/fnksrv/fnksrv" "$build/fnksrv/fnkserver.exe" "$module/"
touch "$module/fnkserver.exit-on-stop"
rc=0; inside "$module/fnksrv" /install || rc=$?
[ "$rc" -eq 1 ] || { echo "install failed ($rc)" >&2; exit 1; }
printf '[Service]\nType=simple\nExecStart=%s/fnkserver.exe\nKillMode=process\n' "$module" \
  | inside sh -c 'cat > /etc/systemd/system/fnk-standin.service'
inside systemctl daemon-reload

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
maximum() { sort -n | tail -1; }
declare -a fn_ready sa_ready fn_server fn_obeys fn_stays sa_inactive
wait_log() { for _ in $(seq 1 100); do grep -q -- "$1" "$module/fnkserver.log" 2>/dev/null && return 0; sleep 0.05; done; return 1; }
start_with_server() {  # sets server: the pid of the server that the service started
  rm -f "$module/fnkserver.log"
  inside systemctl start fennick-service; fn_ready+=($(started fennick-service))
  wait_log 'args=$' || { echo "the service started no server" >&2; exit 1; }
  server=$(awk '$1=="start" {print $2; exit}' "$module/fnkserver.log")
}
for ((i = 0; i < rounds; i++)); do
  # the server obeys the stop event and ends
  start_with_server
  t0=$(ms); inside systemctl stop fennick-service; t1=$(ms)
  stop_seen=$(awk -v p="$server" '$1=="FNK_SERVER_STOP" && $2==p {print $3}' "$module/fnkserver.log")
  [ -n "$stop_seen" ] || { echo "round $i: the server did not see FNK_SERVER_STOP" >&2; exit 1; }
  fn_server+=($(( stop_seen - t0 ))); fn_obeys+=($(( t1 - t0 )))
  # a second server that stays keeps the census happy
  start_with_server
  inside sh -c "setsid -f '$module/fnkserver.exe' --stay </dev/null >/dev/null 2>&1"
  wait_log 'args=--stay$'
  t0=$(ms); inside systemctl stop fennick-service; fn_stays+=($(( $(ms) - t0 )))
  inside kill "$(awk '$1=="start" && /--stay$/ {print $2; exit}' "$module/fnkserver.log")"
  # the stand-in as a plain unit
  inside systemctl start fnk-standin; sa_ready+=($(started fnk-standin))
  t0=$(ms); inside systemctl stop fnk-standin; sa_inactive+=($(( $(ms) - t0 )))
done
row() { printf '%-44s %-30s %8s %8s\n' "$1" "$2" "$(printf '%s\n' "${@:3}" | median)" "$(printf '%s\n' "${@:3}" | maximum)"; }
verdict() { [ "$1" -eq 1 ] && echo met || echo "NOT met"; }
med_ready=$(printf '%s\n' "${fn_ready[@]}" | median)
max_server=$(printf '%s\n' "${fn_server[@]}" | maximum)
max_obeys=$(printf '%s\n' "${fn_obeys[@]}" | maximum)
{
  echo "fnksrv benchmark: $rounds rounds, $(nproc) processors, $(uname -r), $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  printf '%-44s %-30s %8s %8s\n' measure unit "median ms" "max ms"
  row "start to ready" "fnksrv (Type=notify)" "${fn_ready[@]}"
  row "start to ready" "stand-in (Type=simple)" "${sa_ready[@]}"
  row "stop request to the server's event" "fnksrv" "${fn_server[@]}"
  row "stop request to the unit inactive" "fnksrv, the server obeys it" "${fn_obeys[@]}"
  row "stop request to the unit inactive" "fnksrv, a second server stays" "${fn_stays[@]}"
  row "stop request to the unit inactive" "stand-in (Type=simple)" "${sa_inactive[@]}"
  echo
  echo "Targets:"
  echo "  start to ready <= 50 ms (median): $(verdict $(( med_ready <= 50 ))) ($med_ready ms)"
  echo "  stop request to the server's event < 1000 ms (max): $(verdict $(( max_server < 1000 ))) ($max_server ms)"
  echo "  stop of the service whose server obeys the stop event < 2000 ms (max): $(verdict $(( max_obeys < 2000 ))) ($max_obeys ms)"
  echo "  (the stop sequence itself takes at least 1100 ms: two events 500 ms apart, 2 x 50 ms)"
} | if [ -n "$out" ]; then tee "$out"; else cat; fi
