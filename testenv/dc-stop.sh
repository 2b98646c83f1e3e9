#!/usr/bin/env bash
# dc-stop.sh [STATE_DIR]
#
# Stops the samba that dc-start.sh started for STATE_DIR: only the pid in
# STATE_DIR/samba.pid, and only when that process is samba running in
# STATE_DIR/dc. SIGTERM (repeated), a bounded wait, then SIGKILL of that pid.
# The database stays for the next start.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
STATE=$(cd "${1:-$HERE/state}" 2>/dev/null && pwd) || exit 0
PIDFILE=$STATE/samba.pid
[ -f "$PIDFILE" ] || exit 0
pid=$(tr -dc '0-9' < "$PIDFILE")
alive() { kill -0 "$pid" 2>/dev/null && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ]; }
ours() { [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = samba ] && [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$STATE/dc" ]; }

if [ -z "$pid" ] || ! alive; then rm -f "$PIDFILE"; exit 0; fi
# right after the start the pid may still be the shell that is about to exec samba
for _ in $(seq 50); do ours && break; alive || break; sleep 0.1; done
if ! ours; then
  echo "dc-stop: pid $pid is not the samba of $STATE; not touching it" >&2
  rm -f "$PIDFILE"; exit 1
fi
for i in $(seq 300); do
  alive || break
  # a SIGTERM that arrives while samba is still starting can be lost: repeat it
  [ $((i % 20)) = 1 ] && kill -TERM "$pid" 2>/dev/null || true
  sleep 0.1
done
if alive; then kill -KILL "$pid" 2>/dev/null || true; fi
rm -f "$PIDFILE"
echo "dc-stop: stopped samba pid $pid" >&2
