#!/usr/bin/env bash
# two-dc-stop.sh [--keep-netns] STATE_DIR
#
# Stops the two samba processes that two-dc-start.sh started for STATE_DIR: only the
# pids in STATE_DIR/a.pid and b.pid, and only while such a process is samba running in
# STATE_DIR/a or STATE_DIR/b. SIGTERM (repeated), a bounded wait, then SIGKILL of that
# pid. Then removes the network namespace when two-dc-start.sh made it (netns.sh del:
# whatever else still runs inside is stopped by its id). The databases stay for the
# next start.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
KEEP_NETNS=0
[ "${1:-}" = --keep-netns ] && { KEEP_NETNS=1; shift; }
[ $# -eq 1 ] && [ -n "$1" ] || { echo "usage: $0 [--keep-netns] STATE_DIR" >&2; exit 2; }
STATE=$(cd "$1" 2>/dev/null && pwd) || { echo "two-dc stop: no folder $1" >&2; exit 0; }
rc=0

stop_one() {  # stop_one KEY
  local k=$1 pidfile pid i
  pidfile=$STATE/$k.pid
  [ -f "$pidfile" ] || return 0
  pid=$(tr -dc '0-9' < "$pidfile")
  alive() { kill -0 "$pid" 2>/dev/null && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ]; }
  ours() { [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = samba ] && [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$STATE/$k" ]; }
  if [ -z "$pid" ] || ! alive; then rm -f "$pidfile"; return 0; fi
  # right after the start the pid may still be the shell or "ip netns exec" about to exec samba
  for _ in $(seq 50); do ours && break; alive || break; sleep 0.1; done
  if alive && ! ours; then
    echo "two-dc stop: pid $pid is not the samba of $STATE/$k; not touching it" >&2
    rm -f "$pidfile"; rc=1; return 0
  fi
  for i in $(seq 300); do
    alive || break
    # a SIGTERM that arrives while samba is still starting can be lost: repeat it
    [ $((i % 20)) = 1 ] && { kill -TERM "$pid" 2>/dev/null || true; }
    sleep 0.1
  done
  if alive; then kill -KILL "$pid" 2>/dev/null || true; echo "two-dc stop: pid $pid needed SIGKILL" >&2; fi
  rm -f "$pidfile"
  echo "two-dc stop: stopped samba pid $pid ($k)" >&2
}

stop_one a
stop_one b
rm -f "$STATE/two-dc.env"

NS=$(cat "$STATE/netns.created" 2>/dev/null || true)
if [ "$KEEP_NETNS" = 0 ] && [ -n "$NS" ]; then
  "$HERE/netns.sh" del "$NS"
  rm -f "$STATE/netns.created" "$STATE/netns"
  echo "two-dc stop: removed namespace $NS" >&2
fi
exit "$rc"
