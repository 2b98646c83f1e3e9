#!/bin/bash
# systemd-stop.sh STATE_DIR: powers off the systemd that systemd-start.sh booted (about
# 2 s), kills its PID 1 when it does not go, and removes its cgroup.
state=$1
[ -f "$state/launcher.pid" ] || exit 0
launcher=$(cat "$state/launcher.pid")
pid1=$(cat "$state/pid1" 2>/dev/null || true)
if [ -n "$pid1" ]; then
  nsenter -t "$pid1" -a systemctl poweroff 2>/dev/null || kill -KILL "$pid1" 2>/dev/null
fi
for _ in $(seq 1 100); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$launcher" 2>/dev/null; then
  [ -n "$pid1" ] && kill -KILL "$pid1" 2>/dev/null
  sleep 0.5
fi
# processes left in the cgroup (the tests' stand-in servers) go with it
if [ -f "$state/cgroup" ] && [ -d "$(cat "$state/cgroup")" ]; then
  cg=$(cat "$state/cgroup")
  [ -f "$cg/cgroup.kill" ] && echo 1 > "$cg/cgroup.kill"
  for _ in $(seq 1 50); do
    [ -z "$(find "$cg" -name cgroup.procs -exec cat {} + 2>/dev/null)" ] && break
    sleep 0.1
  done
  find "$cg" -depth -type d -exec rmdir {} \; 2>/dev/null
fi
rm -f "$state/launcher.pid" "$state/pid1" "$state/cgroup"
exit 0
