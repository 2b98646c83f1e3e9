#!/usr/bin/env bash
# The main job: installs what is missing, builds only what it shows, and
# shows each part of the system at work, a few lines each:
#   1. Transport: two programs exchange messages with files over 127.0.0.1.
#   2. FNKTOOLS: user, computer and container lists from the test domain
#      controller of testenv/ (started here and stopped at the end).
# Build and server logs go to files under build/; a failed build shows its log.
#
# FNK_DC_STATE=DIR uses the domain controller state in DIR (default
# build/main-dc). A controller that already runs for DIR is used as it is
# and left running: only one that this script started is stopped.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build
mkdir -p "$build"
work=$(mktemp -d "${TMPDIR:-/tmp}/fnk-main.XXXXXX")
cleanup_steps=("rm -rf '$work'")
cleanup() { local step; for step in "${cleanup_steps[@]}"; do eval "$step" || true; done; }
trap cleanup EXIT

failed=()
section() { printf '\n== %s\n' "$*"; }
quiet() {  # quiet LOG COMMAND...: runs the command with its output in LOG; shows LOG on failure
  local log=$1; shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log"; echo "main: failed: $* (log: $log)" >&2; return 1
  fi
}

section "Setting up (packages, configure, build; logs in build/main-*.log)"
if [ "$(id -u)" -eq 0 ]; then setup=(scripts/setup-debian.sh); else setup=(sudo scripts/setup-debian.sh); fi
quiet "$build/main-setup.log" "${setup[@]}"
quiet "$build/main-configure.log" cmake -S "$root" -B "$build" -G Ninja
targets=(tr_peer dir_list)
quiet "$build/main-build.log" cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
echo "built: ${targets[*]} and the libraries they load"

section "1. Transport (libTransport.so): messages with attached files between two programs"
"$build/Transport/net/tr_peer" demo || failed+=(transport)

section "2. FNKTOOLS (libFNKTOOLS.so): lists from the test domain controller"
dc_state=${FNK_DC_STATE:-$build/main-dc}
dc_running() {  # a samba runs for this state folder
  local pid
  pid=$(tr -dc '0-9' <"$dc_state/samba.pid" 2>/dev/null) || return 1
  [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = samba ]
}
dc_ready=no
if dc_running && [ -f "$dc_state/dc.env" ]; then
  echo "using the domain controller already running for $dc_state (left running)"
  dc_ready=yes
elif testenv/dc-start.sh "$dc_state" >"$build/main-dc.log" 2>&1; then
  cleanup_steps=("testenv/dc-stop.sh '$dc_state' >>'$build/main-dc.log' 2>&1" "${cleanup_steps[@]}")
  echo "started a Samba AD domain controller on 127.0.0.1 (state $dc_state; stopped at the end)"
  dc_ready=yes
else
  echo "the test domain controller could not start (log: build/main-dc.log); directory lists skipped"
fi
if [ "$dc_ready" = yes ] && ! (
    set -a; . "$dc_state/dc.env"; set +a
    node="OU=Corp,$FNK_DC_BASE_DN"
    echo "domain $FNK_DC_DNS_DOMAIN, Kerberos ticket of a fixture user; NODE = $node"
    echo "(each call answers {{status}}{{result file}}{{line count}}; the first lines of each file:)"
    TMPDIR=$work KRB5_CONFIG=$FNK_DC_KRB5_CONFIG KRB5CCNAME=$FNK_DC_CCACHE \
      FNKTOOLS_LDAP_URI=$FNK_DC_LDAP_URI LDAPSASL_NOCANON=on "$build/demo/dir_list" "$node" 3
); then
  failed+=(directory)
fi

# --- later parts: add a section above this line

echo
if [ ${#failed[@]} -eq 0 ]; then echo "main: done"; else echo "main: failed: ${failed[*]}"; exit 1; fi
