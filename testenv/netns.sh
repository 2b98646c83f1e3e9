#!/usr/bin/env bash
# The tests' one network-namespace helper. Needs root and iproute2.
#
#   netns.sh check                      exit 0 when namespaces can be made here; else
#                                       says why on stderr and exits 77 (skip)
#   netns.sh add NS [--dns ADDR] [--hosts FILE]
#                                       new namespace with lo up; commands run by "exec"
#                                       see /etc/resolv.conf naming ADDR (default 127.0.0.1,
#                                       so a lookup never leaves the namespace) and FILE
#                                       as /etc/hosts when given
#   netns.sh veth NS1 IF1 NS2 IF2 [BRIDGE]
#                                       veth pair IF1 (in NS1) - IF2 (in NS2), both up; with
#                                       BRIDGE, IF2 joins that bridge of NS2 (made when missing)
#   netns.sh addr NS IF CIDR            adds an address (IPv4 or IPv6) to an interface
#   netns.sh exec NS CMD [ARG...]       runs a command inside (own mount namespace with
#                                       the files above)
#   netns.sh pids NS                    the processes inside, one a line
#   netns.sh del NS                     stops every process inside by its id (TERM, then
#                                       KILL after 5 s) and removes the namespace
#   netns.sh clean PREFIX               del for every namespace whose name starts with PREFIX
#
# Names: a namespace name holds letters, digits, "-" and "_" (at most 40); an
# interface name at most 15 of them. Tests name their namespaces "fnk-<pid>-<tag>".
set -euo pipefail

die() { echo "netns.sh: $*" >&2; exit 1; }
valid_name() { [[ $1 =~ ^[A-Za-z0-9_-]{1,$2}$ ]] || die "bad name '$1'"; }

check() {
  [ "$(id -u)" -eq 0 ] || { echo "network namespaces need root (running as uid $(id -u))" >&2; exit 77; }
  command -v ip >/dev/null || { echo "network namespaces need iproute2 (ip)" >&2; exit 77; }
  local probe="fnk-probe-$$"
  if ! ip netns add "$probe" 2>/dev/null; then
    echo "network namespaces cannot be made here (ip netns add failed)" >&2; exit 77
  fi
  ip netns del "$probe"
}

add() {
  local ns=$1; shift
  valid_name "$ns" 40
  local dns=127.0.0.1 hosts=""
  while [ $# -gt 0 ]; do
    case $1 in
      --dns) dns=$2; shift 2 ;;
      --hosts) hosts=$2; shift 2 ;;
      *) die "add: unknown option $1" ;;
    esac
  done
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  mkdir -p "/etc/netns/$ns"
  printf 'nameserver %s\noptions timeout:1 attempts:1\n' "$dns" >"/etc/netns/$ns/resolv.conf"
  if [ -n "$hosts" ]; then cp "$hosts" "/etc/netns/$ns/hosts"; fi
}

veth() {
  local ns1=$1 if1=$2 ns2=$3 if2=$4 bridge=${5:-}
  valid_name "$ns1" 40; valid_name "$ns2" 40; valid_name "$if1" 15; valid_name "$if2" 15
  ip -n "$ns1" link add "$if1" type veth peer name "$if2" netns "$ns2"
  ip -n "$ns1" link set "$if1" up
  if [ -n "$bridge" ]; then
    valid_name "$bridge" 15
    if ! ip -n "$ns2" link show "$bridge" >/dev/null 2>&1; then
      ip -n "$ns2" link add "$bridge" type bridge
      ip -n "$ns2" link set "$bridge" up
    fi
    ip -n "$ns2" link set "$if2" master "$bridge"
  fi
  ip -n "$ns2" link set "$if2" up
}

addr() {
  valid_name "$1" 40; valid_name "$2" 15
  ip -n "$1" addr add "$3" dev "$2" nodad 2>/dev/null || ip -n "$1" addr add "$3" dev "$2"
}

del() {
  local ns=$1 pids left i
  valid_name "$ns" 40
  if ip netns list | awk '{print $1}' | grep -qx -- "$ns"; then
    pids=$(ip netns pids "$ns" || true)
    if [ -n "$pids" ]; then
      # shellcheck disable=SC2086
      kill -TERM $pids 2>/dev/null || true
      for i in $(seq 50); do
        left=$(ip netns pids "$ns" || true)
        [ -z "$left" ] && break
        sleep 0.1
      done
      left=$(ip netns pids "$ns" || true)
      # shellcheck disable=SC2086
      [ -z "$left" ] || kill -KILL $left 2>/dev/null || true
    fi
    ip netns del "$ns"
  fi
  rm -rf "/etc/netns/$ns"
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case $cmd in
  check) check ;;
  add) [ $# -ge 1 ] || die "add NS"; add "$@" ;;
  veth) [ $# -ge 4 ] || die "veth NS1 IF1 NS2 IF2 [BRIDGE]"; veth "$@" ;;
  addr) [ $# -eq 3 ] || die "addr NS IF CIDR"; addr "$@" ;;
  exec) [ $# -ge 2 ] || die "exec NS CMD..."; valid_name "$1" 40; ns=$1; shift; exec ip netns exec "$ns" "$@" ;;
  pids) [ $# -eq 1 ] || die "pids NS"; valid_name "$1" 40; ip netns pids "$1" ;;
  del) [ $# -eq 1 ] || die "del NS"; del "$1" ;;
  clean)
    [ $# -eq 1 ] || die "clean PREFIX"
    valid_name "$1" 40
    for ns in $(ip netns list | awk '{print $1}'); do
      case $ns in "$1"*) del "$ns" ;; esac
    done ;;
  *) die "usage: netns.sh check|add|veth|addr|exec|pids|del|clean (see the top of this file)" ;;
esac
