#!/usr/bin/env bash
# The main job: installs what is missing, builds only what it shows, and
# shows each part of the system at work, a few lines each:
#   1. Transport: two programs exchange messages with files over 127.0.0.1.
#   2. FNKTOOLS: user, computer, container and domain lists from the test domain
#      controller of testenv/ (started here and stopped at the end).
#   3. FNK_SA: a scan list, and (as root, in network namespaces of its own)
#      the route table, a range ping and a mail through the test DNS and SMTP
#      servers of testenv/.
#   4. FNKRI.exe: restarts a stand-in server program (as root in a PID
#      namespace of its own, so that programs of the machine do not count).
#   5. fnksrv: installed into a systemd booted in namespaces of its own, the
#      service starts a stand-in server program and stops it.
# Build and server logs go to files under build/; a failed build shows its log.
# A step that takes more than a few seconds says what it waits for.
#
# FNK_DC_STATE=DIR uses the domain controller state in DIR (default
# build/main-dc). A controller that already runs for DIR is used as it is
# and left running: only one that this script started is stopped.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build
. demo/waiting.sh
mkdir -p "$build"
work=$(mktemp -d "${TMPDIR:-/tmp}/fnk-main.XXXXXX")
cleanup_steps=("rm -rf '$work'")
cleanup() { local step; for step in "${cleanup_steps[@]}"; do eval "$step" || true; done; }
trap cleanup EXIT

failed=()
section() { printf '\n== %s\n' "$*"; }
quiet() {  # quiet [-s SHORT] WHAT LOG COMMAND...: waiting, and LOG shown on failure
  local short=() what log
  if [ "$1" = -s ]; then short=(-s "$2"); shift 2; fi
  what=$1 log=$2; shift 2
  if ! waiting "${short[@]}" "$what" "$log" "$@"; then
    cat "$log"; echo "main: failed: $* (log: $log)" >&2; return 1
  fi
}

section "Setting up (packages, configure, build; logs in build/main-*.log)"
if [ "$(id -u)" -eq 0 ]; then setup=(scripts/setup-debian.sh); else setup=(sudo scripts/setup-debian.sh); fi
quiet "checking the Debian packages (scripts/setup-debian.sh installs what is missing)" \
  "$build/main-setup.log" "${setup[@]}"
quiet "configuring build/" "$build/main-configure.log" cmake -S "$root" -B "$build" -G Ninja
targets=(tr_peer dir_list sa_demo FNKRI)
[ -f fnksrv/CMakeLists.txt ] && targets+=(fnksrv fnksrv_standin_server)
quiet -s building "building ${targets[*]} and the libraries they load (minutes the first time)" \
  "$build/main-build.log" cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
echo "built"
echo "Result files and folders named below are temporary: the job deletes them at its end."

section "1. Transport (libTransport.so): messages with attached files between two programs"
"$build/Transport/net/tr_peer" demo || failed+=(transport)

section "2. FNKTOOLS (libFNKTOOLS.so): lists from the test domain controller"
dc_state=${FNK_DC_STATE:-$build/main-dc}
dc_running() {  # a samba runs for this state folder
  local pid
  [ -f "$dc_state/samba.pid" ] || return 1
  pid=$(tr -dc '0-9' <"$dc_state/samba.pid")
  [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = samba ]
}
dc_ready=no
if dc_running && [ -f "$dc_state/dc.env" ]; then
  echo "using the domain controller already running for $dc_state (left running)"
  dc_ready=yes
elif waiting "starting the test domain controller (Samba AD on 127.0.0.1, state $dc_state; about 30 s the first time)" \
    "$build/main-dc.log" testenv/dc-start.sh "$dc_state"; then
  cleanup_steps=("echo 'stopping the test domain controller'; testenv/dc-stop.sh '$dc_state' >>'$build/main-dc.log' 2>&1"
                 "${cleanup_steps[@]}")
  echo "started (it is stopped at the end)"
  dc_ready=yes
else
  echo "the test domain controller could not start (log: build/main-dc.log); directory lists skipped"
fi
if [ "$dc_ready" = yes ] && ! (
    set -a; . "$dc_state/dc.env"; set +a
    node="OU=Corp,$FNK_DC_BASE_DN"
    echo "domain $FNK_DC_DNS_DOMAIN, Kerberos ticket of a fixture user; NODE = $node"
    echo "(each call answers {{status}}{{result file}}{{line count}}; the first lines of each file,"
    echo " which dir_list then deletes as a host does:)"
    TMPDIR=$work KRB5_CONFIG=$FNK_DC_KRB5_CONFIG KRB5CCNAME=$FNK_DC_CCACHE \
      FNKTOOLS_LDAP_URI=$FNK_DC_LDAP_URI LDAPSASL_NOCANON=on "$build/demo/dir_list" "$node" 3
); then
  failed+=(directory)
fi

section "3. FNK_SA (libFNK_SA.so): scan list, route table, ping and mail"
sa_demo=$build/demo/sa_demo
echo "(the files lie in FNK3.TMP of the job's temporary folder)"
TMPDIR=$work "$sa_demo" scan 10.30.0.1 10.30.0.20 8 || failed+=(scan)
if reason=$(bash testenv/netns.sh check 2>&1); then
  ns=fnk-$$-main hosts=fnk-$$-mainhosts netns=(bash "$root/testenv/netns.sh")
  cleanup_steps=("${netns[*]} del $ns >>'$build/main-netns.log' 2>&1; ${netns[*]} del $hosts >>'$build/main-netns.log' 2>&1"
                 "${cleanup_steps[@]}")
  servers() {  # two namespaces: ours (DNS at 10.20.0.1) and one with the hosts and the SMTP server
    "${netns[@]}" add "$ns" --dns 10.20.0.1 && "${netns[@]}" add "$hosts" &&
      "${netns[@]}" veth "$ns" t0 "$hosts" h0 &&
      "${netns[@]}" addr "$ns" t0 10.20.0.1/24 && "${netns[@]}" addr "$hosts" h0 10.20.0.2/24 &&
      ip -n "$ns" route add 10.30.0.0/24 via 10.20.0.2 && ip -n "$ns" route add 10.50.0.0/24 via 10.20.0.2 &&
      ip -n "$hosts" route add local 10.30.0.0/24 dev lo && ip -n "$hosts" addr add 10.50.0.25/32 dev lo || return 1
    { for i in 1 2 3; do echo "10.30.0.$i PTR host-$i.main.test"; done
      echo "mail.test MX 10 mx1.mail.test"; echo "mx1.mail.test A 10.50.0.25"; } >"$work/dns.table"
    mkdir -p "$work/smtp"
    "${netns[@]}" exec "$ns" /usr/bin/python3 testenv/dns_server.py --table "$work/dns.table" \
      --address 10.20.0.1 >"$work/dns.out" 2>&1 &
    "${netns[@]}" exec "$hosts" /usr/bin/python3 testenv/smtp_server.py --address 10.50.0.25 \
      --record "$work/smtp" >"$work/smtp.out" 2>&1 &
    for _ in $(seq 100); do
      grep -q READY "$work/dns.out" && grep -q READY "$work/smtp.out" && return 0
      sleep 0.1
    done
    return 1
  }
  if waiting "starting the test DNS and SMTP servers in two network namespaces" "$build/main-netns.log" servers; then
    echo "namespaces: ours has the DNS server 10.20.0.1; hosts 10.30.0.1-254 and the SMTP server"
    echo "10.50.0.25 (MX of mail.test) answer from a second namespace behind it"
    in_ns() { TMPDIR=$work "${netns[@]}" exec "$ns" "$@"; }
    in_ns "$sa_demo" routes || failed+=(routes)
    echo "  (the range ping waits for answers until 1.5 s pass without one)"
    in_ns "$sa_demo" ping 10.30.0.1 10.30.0.3 || failed+=(ping)
    printf 'attached file\n' >"$work/report.txt"
    in_ns "$sa_demo" mail mail.test a@mail.test "$work/report.txt" || failed+=(mail)
    echo "  the SMTP server recorded:"
    sed 's/^/    /' "$work/smtp/events" 2>/dev/null || true
  else
    echo "the test DNS and SMTP servers could not start (log: build/main-netns.log); ping and mail skipped"
  fi
else
  echo "ping and mail run in network namespaces: ${reason//$'\n'/ }; skipped"
fi

section "4. FNKRI.exe: the restart program"
mkdir -p "$work/fnkri"
cp "$build/FNKRI/FNKRI.exe" "$work/fnkri/"
printf '#!/bin/sh\necho "fnkserver.exe started with: $*" >"%s"\n' "$work/fnkri/started" >"$work/fnkri/fnkserver.exe"
chmod +x "$work/fnkri/fnkserver.exe"
echo "a stand-in fnkserver.exe beside FNKRI.exe writes how it was started"
restart=(timeout 30 "$work/fnkri/FNKRI.exe" /restart)
if [ "$(id -u)" -eq 0 ] && unshare --pid --fork --mount-proc true 2>/dev/null; then
  # pid 1 of the namespace waits for the stand-in, whose end would end it
  restart=(unshare --pid --fork --mount-proc sh -c \
    '"$@"; status=$?; for _ in $(seq 50); do [ -s "$0" ] && break; sleep 0.1; done; exit $status' \
    "$work/fnkri/started" "${restart[@]}")
  echo "(in a PID namespace of its own: a fnkserver.exe elsewhere on the machine does not count)"
elif others=$(pgrep -d' ' '^fnkserve'); then
  echo "(fnkserver.exe runs already here, pid $others: FNKRI.exe waits until it ends, at most 30 s)"
fi
if waiting "running FNKRI.exe /restart" "$work/fnkri/output" "${restart[@]}"; then
  for _ in $(seq 50); do [ -s "$work/fnkri/started" ] && break; sleep 0.1; done
  echo "  FNKRI.exe /restart -> 0 (no server ran, so it started one at once)"
  sed 's/^/    /' "$work/fnkri/started" 2>/dev/null || { echo "    the server did not start"; failed+=(FNKRI); }
else
  echo "  FNKRI.exe /restart failed or waited over 30 s (another fnkserver.exe runs?)"; failed+=(FNKRI)
fi

if [ -f fnksrv/CMakeLists.txt ]; then
  section "5. fnksrv: the Fennick service starts and stops the server program"
  bash demo/service_demo.sh "$build" || failed+=(fnksrv)
fi

# --- later parts: add a section above this line

cleanup
trap - EXIT
echo
if [ ${#failed[@]} -eq 0 ]; then echo "main: done"; else echo "main: failed: ${failed[*]}"; exit 1; fi
