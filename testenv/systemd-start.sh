#!/bin/bash
# systemd-start.sh STATE_DIR
# Boots Debian's systemd as PID 1 in cgroup, PID, mount, network, UTS and IPC namespaces
# of its own, for the service tests. It sees only a few stock units (boot and shutdown
# targets, journald and its sockets) and a test target, and gets a private /dev (basic
# nodes, own pts, shm and mqueue, no kmsg), /run, /var/lib and /etc/systemd/system; no
# unit of the machine starts and nothing lands in the machine's /dev. Needs root and
# cgroup v2. Writes STATE_DIR/pid1 (act inside with: nsenter -t "$(cat STATE_DIR/pid1)" -a
# COMMAND), STATE_DIR/launcher.pid and STATE_DIR/cgroup. Stop it with systemd-stop.sh.
set -euo pipefail

if [ "${1:-}" = --inside ]; then
  # PID 1 of the new namespaces: prepare the mounts, then become systemd.
  mount --make-rprivate /
  mount -t tmpfs -o mode=755,nosuid,nodev tmpfs /run
  umount -R /sys/fs/cgroup 2>/dev/null || true
  mount -t cgroup2 -o nosuid,nodev,noexec none /sys/fs/cgroup
  dev=/run/fnk-dev
  mkdir -m 755 $dev; mount -t tmpfs -o mode=755,nosuid tmpfs $dev
  for n in null zero full random urandom tty; do touch $dev/$n; mount --bind /dev/$n $dev/$n; done
  mkdir $dev/pts $dev/shm $dev/mqueue
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts $dev/pts
  ln -s pts/ptmx $dev/ptmx; ln -s /proc/self/fd $dev/fd
  ln -s /proc/self/fd/0 $dev/stdin; ln -s /proc/self/fd/1 $dev/stdout; ln -s /proc/self/fd/2 $dev/stderr
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs $dev/shm
  mount -t mqueue mqueue $dev/mqueue
  mount --move $dev /dev
  rmdir $dev 2>/dev/null || true
  for d in /etc/systemd/system /var/lib; do mount -t tmpfs -o mode=755 tmpfs "$d"; done
  mkdir -p /run/fnk-empty
  units=/etc/systemd/system
  for f in sysinit.target basic.target multi-user.target shutdown.target poweroff.target final.target \
           umount.target systemd-poweroff.service sockets.target timers.target paths.target slices.target \
           local-fs.target swap.target systemd-journald.service systemd-journald.socket \
           systemd-journald-dev-log.socket; do
    cp /lib/systemd/system/$f $units/
  done
  printf '[Unit]\nDescription=Service test boot target\nWants=systemd-journald.socket systemd-journald-dev-log.socket systemd-journald.service\n' \
    > $units/fnk-test.target
  exec env -i container=fnk-test SYSTEMD_UNIT_PATH=$units SYSTEMD_GENERATOR_PATH=/run/fnk-empty \
    SYSTEMD_ENVIRONMENT_GENERATOR_PATH=/run/fnk-empty \
    /lib/systemd/systemd --unit=fnk-test.target --log-target=console --show-status=no
fi

[ $# -eq 1 ] || { echo "usage: $0 STATE_DIR" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "systemd-start.sh: needs root" >&2; exit 3; }
[ -x /lib/systemd/systemd ] || { echo "systemd-start.sh: /lib/systemd/systemd is missing" >&2; exit 3; }
self=$(readlink -f "$0")
state=$1
mkdir -p "$state"
cg2=$(awk '$3=="cgroup2"{print $2; exit}' /proc/self/mounts)
[ -n "$cg2" ] || { echo "systemd-start.sh: no cgroup2 mount" >&2; exit 3; }
own=$(sed -n 's/^0:://p' /proc/self/cgroup)
cgroup="$cg2${own%/}/fnk-systemd-$$"
mkdir "$cgroup"
echo "$cgroup" > "$state/cgroup"
( echo $BASHPID > "$cgroup/cgroup.procs"
  exec unshare --cgroup --pid --fork --mount --mount-proc --net --uts --ipc "$self" --inside ) > "$state/boot.log" 2>&1 &
echo $! > "$state/launcher.pid"
for _ in $(seq 1 400); do
  pid1=$(pgrep -P "$(cat "$state/launcher.pid")" || true)
  if [ -n "$pid1" ] && nsenter -t "$pid1" -a systemctl is-system-running >/dev/null 2>&1; then
    echo "$pid1" > "$state/pid1"
    exit 0
  fi
  kill -0 "$(cat "$state/launcher.pid")" 2>/dev/null || { cat "$state/boot.log" >&2; exit 1; }
  sleep 0.05
done
echo "systemd-start.sh: systemd did not come up" >&2
exit 1
