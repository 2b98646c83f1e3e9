#!/bin/bash
# run.sh BUILD_DIR [ROUNDS]: fnksrv in a namespaced systemd (testenv/systemd-start.sh),
# beside the stand-in server run as a plain Type=simple unit. Per round:
#   start to ready: from systemd's own monotonic timestamps of the unit, the start job
#     begins until the unit is active (fnksrv: at READY=1);
#   stop request to the server's exit: `systemctl stop` until the stand-in, which exits
#     on FNK_SERVER_STOP, logged the event;
#   stop request to the unit inactive: until `systemctl stop` returns, with a second
#     stand-in that stays (so the census still sees a server), and once without it (the
#     watch thread then finishes its absence check first).
# Prints medians and maxima in ms and the targets. Needs root.
set -euo pipefail
build=$(cd "$1" && pwd); rounds=${2:-10}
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
declare -a fn_ready sa_ready fn_server fn_inactive fn_gone sa_inactive
wait_log() { for _ in $(seq 1 100); do grep -q -- "$1" "$module/fnkserver.log" 2>/dev/null && return 0; sleep 0.05; done; return 1; }
for ((i = 0; i <= rounds; i++)); do
  rm -f "$module/fnkserver.log"
  inside systemctl start fennick-service; fn_ready+=($(started fennick-service))
  wait_log 'args=$' || { echo "round $i: the service started no server" >&2; exit 1; }
  server=$(awk '$1=="start" {print $2; exit}' "$module/fnkserver.log")
  if [ "$i" -lt "$rounds" ]; then  # a second server that stays keeps the census happy
    inside sh -c "setsid -f '$module/fnkserver.exe' --stay </dev/null >/dev/null 2>&1"
    wait_log 'args=--stay$'
  fi
  t0=$(ms); inside systemctl stop fennick-service; t1=$(ms)
  stop_seen=$(awk -v p="$server" '$1=="FNK_SERVER_STOP" && $2==p {print $3}' "$module/fnkserver.log")
  [ -n "$stop_seen" ] || { echo "round $i: the server did not see FNK_SERVER_STOP" >&2; exit 1; }
  if [ "$i" -eq "$rounds" ]; then fn_gone+=($(( t1 - t0 ))); continue; fi
  fn_server+=($(( stop_seen - t0 ))); fn_inactive+=($(( t1 - t0 )))
  inside kill "$(awk '$1=="start" && /--stay$/ {print $2; exit}' "$module/fnkserver.log")"
  inside systemctl start fnk-standin; sa_ready+=($(started fnk-standin))
  t0=$(ms); inside systemctl stop fnk-standin; sa_inactive+=($(( $(ms) - t0 )))
done
row() { printf '%-44s %-26s %8s %8s\n' "$1" "$2" "$(printf '%s\n' "${@:3}" | median)" "$(printf '%s\n' "${@:3}" | maximum)"; }
echo "fnksrv benchmark: $rounds rounds, $(nproc) processors, $(uname -r), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
printf '%-44s %-26s %8s %8s\n' measure unit "median ms" "max ms"
row "start to ready" "fnksrv (Type=notify)" "${fn_ready[@]}"
row "start to ready" "stand-in (Type=simple)" "${sa_ready[@]}"
row "stop request to the server's event" "fnksrv" "${fn_server[@]}"
row "stop request to the unit inactive" "fnksrv, a server stays" "${fn_inactive[@]}"
row "stop request to the unit inactive" "fnksrv, the server gone" "${fn_gone[@]}"
row "stop request to the unit inactive" "stand-in (Type=simple)" "${sa_inactive[@]}"
echo
med_ready=$(printf '%s\n' "${fn_ready[@]}" | median); med_server=$(printf '%s\n' "${fn_server[@]}" | maximum)
echo "Targets:"
[ "$med_ready" -le 50 ] && r=met || r="NOT met"; echo "  start to ready <= 50 ms (median): $r ($med_ready ms)"
[ "$med_server" -lt 1000 ] && r=met || r="NOT met"; echo "  stop request to the server's exit < 1 s (max): $r ($med_server ms)"
echo "  stop to inactive (printed): the stop sequence waits at least 1.1 s (two events 500 ms apart,"
echo "  2 x 50 ms) plus up to 200 ms of the watch thread's poll, plus up to 30 s of absence check"
echo "  when the server has gone."

