#!/usr/bin/env bash
# two-dc-start.sh [--background] [--stop-with PID] STATE_DIR
#
# Two Active Directory domains, each served by its own Samba AD DC, joined by a
# two-way trust, in a network namespace of their own (lo only, nothing leaves it):
#   a.test  NetBIOS A  dca.a.test  127.0.0.11  the namespace's DNS; forwards other names to B
#   b.test  NetBIOS B  dcb.b.test  127.0.0.12
# Provisions both into STATE_DIR the first time, at the same time (later runs reuse
# them), loads the directory tests' fixture (fixture_ldif.py) into each, starts both
# samba processes, makes the trust (two_dc_trust.py), adds a reverse zone with the
# DCs' PTR records to A's DNS, checks that alice of A searches B with her own Kerberos
# ticket through the trust (or cannot, without one), and writes the settings for
# clients to STATE_DIR/two-dc.env (sourceable TWO_DC_* variables). Run clients with
#   testenv/netns.sh exec "$TWO_DC_NETNS" COMMAND...
# Both domains hold the same fixture objects; the account "alice" has the same
# password in both.
#
# STATE_DIR/.lock is held while a start runs; two-dc.env exists only after a start
# that succeeded. --background returns at once and starts in the background (output
# in STATE_DIR/start.log): a client takes a shared lock of .lock to wait for it.
# --stop-with PID (with --background): stops the pair once process PID is gone.
#
# Environment:
#   TWO_DC_TRUST_TYPE    forest (default), external, or none; changing it on a running
#                        pair replaces the trust (about 2 s)
#   TWO_DC_NETNS         namespace name (default fnk-twodc-<checksum of STATE_DIR>)
#   TWO_DC_WAIT_SECONDS  bound for the DCs to answer LDAPS and DNS (default 120)
# Needs root and the packages of scripts/setup-debian.sh (samba, ldb-tools, ldap-utils,
# krb5-user, libsasl2-modules-gssapi-mit, iproute2, openssl). Stop with two-dc-stop.sh.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
T0=$SECONDS
log() { printf '[two-dc start %3d s] %s\n' "$((SECONDS - T0))" "$*" >&2; }
die() { log "ERROR: $*"; exit 1; }

BACKGROUND=0
STOP_WITH=""
while [ $# -gt 1 ]; do
  case $1 in
    --background) BACKGROUND=1; shift ;;
    --stop-with) STOP_WITH=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] && [ -n "$1" ] || { echo "usage: $0 [--background] [--stop-with PID] STATE_DIR" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || die "needs root (network namespace, ports 53, 88, 389 and 636)"
[ -z "$STOP_WITH" ] || [[ $STOP_WITH =~ ^[0-9]+$ ]] || die "--stop-with needs a process id"
mkdir -p "$1"
STATE=$(cd "$1" && pwd)

if [ "$BACKGROUND" = 1 ]; then
  # The lock is taken here, before this returns, and passes to the background start.
  exec 9>"$STATE/.lock"
  flock 9
  rm -f "$STATE/two-dc.env"
  TWO_DC_LOCK_HELD=1 setsid "$0" ${STOP_WITH:+--stop-with "$STOP_WITH"} "$STATE" \
    </dev/null >"$STATE/start.log" 2>&1 &
  echo "[two-dc start] starting in the background (log $STATE/start.log)" >&2
  exit 0
fi
if [ "${TWO_DC_LOCK_HELD:-}" != 1 ]; then
  exec 9>"$STATE/.lock"
  flock 9
fi
unset TWO_DC_LOCK_HELD
rm -f "$STATE/two-dc.env"

stop_later() {  # with --stop-with: stop the pair once that process is gone
  [ -n "$STOP_WITH" ] || return 0
  flock -u 9
  exec 9>&-
  while kill -0 "$STOP_WITH" 2>/dev/null; do sleep 1; done
  "$HERE/two-dc-stop.sh" "$STATE"
}
trap 'rc=$?; trap - EXIT; [ $rc -eq 0 ] || stop_later; exit $rc' EXIT

for tool in ip samba samba-tool samba_spnupdate ldbmodify ldapsearch kinit openssl getent /usr/bin/python3; do
  command -v "$tool" >/dev/null 2>&1 || die "missing $tool (run scripts/setup-debian.sh)"
done

NS=${TWO_DC_NETNS:-fnk-twodc-$(printf '%s' "$STATE" | cksum | cut -d' ' -f1)}
[[ $NS =~ ^[A-Za-z0-9_-]{1,40}$ ]] || die "bad namespace name '$NS'"
TRUST_TYPE=${TWO_DC_TRUST_TYPE:-forest}
case $TRUST_TYPE in forest|external|none) ;; *) die "TWO_DC_TRUST_TYPE must be forest, external or none" ;; esac
WAIT=${TWO_DC_WAIT_SECONDS:-120}
USER_NAME=alice

# key realm netbios host address forwarder
DOMAINS="a A.TEST A DCA 127.0.0.11 127.0.0.12
b B.TEST B DCB 127.0.0.12 -"
set_domain() {  # set_domain KEY: the variables of one domain
  local line
  line=$(printf '%s\n' "$DOMAINS" | awk -v k="$1" '$1 == k')
  read -r KEY REALM NETBIOS HOST ADDR FWD <<<"$line"
  DNSDOM=${REALM,,}
  BASE="DC=${DNSDOM//./,DC=}"
  FQDN=${HOST,,}.$DNSDOM
  DIR=$STATE/$KEY
  CONF=$DIR/etc/smb.conf
}
inns() { ip netns exec "$NS" "$@"; }

secret() {  # secret FILE: a generated password, readable by its owner only
  [ -s "$1" ] || (umask 077; printf 'Tdc-%s-9a' "$(openssl rand -hex 10)" > "$1")
}

# --- namespace: A's DNS for its clients; the machine's own name in hosts, so that
# lookups of it never wait for DNS time-outs -----------------------------------------
if ! ip netns list | awk '{print $1}' | grep -qx -- "$NS"; then
  printf '127.0.0.1\tlocalhost %s\n::1\tlocalhost\n' "$(hostname)" > "$STATE/hosts"
  "$HERE/netns.sh" add "$NS" --dns 127.0.0.11 --hosts "$STATE/hosts"
  echo "$NS" > "$STATE/netns.created"
  log "made network namespace $NS"
fi
echo "$NS" > "$STATE/netns"

# --- TLS: one CA, a server certificate for each DC ------------------------------------
TLS=$STATE/tls
if [ ! -s "$TLS/ca.pem" ] || [ ! -s "$TLS/dcb-cert.pem" ]; then
  rm -rf "$TLS"; mkdir -p "$TLS"
  (
    cd "$TLS"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca-key.pem -out ca.pem -days 3650 \
      -subj "/CN=two-domain test CA" -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign"
    for k in a b; do
      set_domain "$k"
      openssl req -newkey rsa:2048 -nodes -keyout "dc$k-key.pem" -out "dc$k.csr" -subj "/CN=$FQDN"
      printf 'subjectAltName=DNS:%s,DNS:%s,DNS:%s,IP:%s\nextendedKeyUsage=serverAuth\n' \
        "$FQDN" "$DNSDOM" "$HOST" "$ADDR" > "dc$k.ext"
      openssl x509 -req -in "dc$k.csr" -CA ca.pem -CAkey ca-key.pem -CAcreateserial \
        -out "dc$k-cert.pem" -days 3650 -extfile "dc$k.ext"
    done
    chmod 600 ./*key.pem
  ) >"$STATE/openssl.log" 2>&1 || die "openssl failed, see $STATE/openssl.log"
fi

# --- provision (both at once) -----------------------------------------------------------
write_conf() {  # our own smb.conf: no smbd, no winbindd; every path inside DIR
  local fwd=""
  [ "$FWD" = - ] || fwd="	dns forwarder = $FWD"
  cat > "$CONF" <<EOF
[global]
	netbios name = $HOST
	realm = $REALM
	workgroup = $NETBIOS
	server role = active directory domain controller
	server services = rpc, ldap, cldap, kdc, dns
	interfaces = $ADDR/8
	bind interfaces only = yes
$fwd
	private dir = $DIR/private
	lock directory = $DIR
	state directory = $DIR/state
	cache directory = $DIR/cache
	binddns dir = $DIR/bind-dns
	pid directory = $DIR/run
	ncalrpc dir = $DIR/run/ncalrpc
	winbindd socket directory = $DIR/run/winbindd
	ntp signd socket directory = $DIR/run/ntp_signd
	log file = $DIR/log/samba.log
	max log size = 1000
	load printers = no
	printing = bsd
	disable spoolss = yes
	tls enabled = yes
	tls keyfile = $TLS/dc$KEY-key.pem
	tls certfile = $TLS/dc$KEY-cert.pem
	tls cafile = $TLS/ca.pem
EOF
}

provision_one() {  # in the background; its output goes to DIR.provision.log
  set -e
  rm -rf "$DIR"
  samba-tool domain provision --targetdir="$DIR" --realm="$REALM" --domain="$NETBIOS" \
    --server-role=dc --dns-backend=SAMBA_INTERNAL --host-name="$HOST" --host-ip="$ADDR" \
    --adminpass="$(cat "$STATE/$KEY.admin.pass")" \
    --option="interfaces = $ADDR/8" --option="bind interfaces only = yes"
  mkdir -p "$DIR/run" "$DIR/log"
  write_conf
  # The DC's ldap/ SPNs: the "dnsupdate" service would add them at each start.
  samba_spnupdate --configfile="$CONF"
  samba-tool domain passwordsettings set --configfile="$CONF" -H "$DIR/private/sam.ldb" \
    --complexity=off --min-pwd-age=0 --max-pwd-age=0 --history-length=0
  /usr/bin/python3 "$HERE/fixture_ldif.py" "$BASE" "$DNSDOM" "$HOST" 0 "$(cat "$STATE/user.pass")" \
    > "$DIR/fixture.ldif"
  out=$(ldbmodify --configfile="$CONF" -H "$DIR/private/sam.ldb" "$DIR/fixture.ldif" 2>&1)
  printf '%s\n' "$out"
  # ldbmodify exits 0 after a record it cannot parse: check the count
  printf '%s\n' "$out" | grep -q "^Modified $(grep -c '^dn:' "$DIR/fixture.ldif") records successfully"
  rm -f "$STATE/$USER_NAME-$KEY.keytab"
  samba-tool domain exportkeytab --configfile="$CONF" --principal="$USER_NAME@$REALM" \
    "$STATE/$USER_NAME-$KEY.keytab"
  chmod 600 "$STATE/$USER_NAME-$KEY.keytab"
  touch "$DIR/.provisioned"
}

running_pid() {  # running_pid KEY: the pid of that domain's samba, if it runs
  local pid
  pid=$(tr -dc '0-9' 2>/dev/null < "$STATE/$1.pid") || return 1
  [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = samba ] &&
    [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$STATE/$1" ] &&
    [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] && echo "$pid"
}

secret "$STATE/user.pass"
pids=()
for k in a b; do
  set_domain "$k"
  [ -f "$DIR/.provisioned" ] && continue
  if running_pid "$k" >/dev/null; then
    "$HERE/two-dc-stop.sh" --keep-netns "$STATE" || die "could not stop the old samba of $REALM"
  fi
  rm -f "$STATE/a/.ptr"  # A's reverse zone names the DC addresses of both
  secret "$STATE/$k.admin.pass"
  log "provisioning $REALM into $DIR"
  provision_one >"$DIR.provision.log" 2>&1 9>&- &
  pids+=("$!:$k")
done
for p in "${pids[@]}"; do
  wait "${p%%:*}" || { tail -15 "$STATE/${p#*:}.provision.log" >&2; die "provision of ${p#*:} failed"; }
done
[ ${#pids[@]} -eq 0 ] || log "provisioned"

# --- start ------------------------------------------------------------------------------
for k in a b; do
  set_domain "$k"
  if pid=$(running_pid "$k"); then
    log "samba of $REALM runs (pid $pid)"
    continue
  fi
  if inns ldapsearch -x -LLL -o nettimeout=2 -H "ldap://$ADDR" -s base -b '' dn >/dev/null 2>&1; then
    die "something else answers LDAP on $ADDR:389 in namespace $NS"
  fi
  # cwd = DIR marks the process as ours for two-dc-stop.sh; "ip netns exec" execs samba,
  # so $! is samba's pid. The lock's descriptor stays out of samba.
  ( cd "$DIR" && exec ip netns exec "$NS" samba -F --no-process-group -M single -s "$CONF" ) \
    </dev/null >>"$STATE/$k.samba.out" 2>&1 9>&- &
  echo "$!" > "$STATE/$k.pid"
  log "started samba of $REALM, pid $!"
done

export LDAPTLS_CACERT=$TLS/ca.pem LDAPTLS_REQCERT=demand
t0=$SECONDS
for k in a b; do
  set_domain "$k"
  pid=$(tr -dc '0-9' < "$STATE/$k.pid")
  # LDAPS of this DC, and its DC name through the namespace's resolver (A, forwarding to B)
  until inns ldapsearch -x -LLL -o nettimeout=2 -H "ldaps://$FQDN" -s base -b '' dn >/dev/null 2>&1 &&
        inns getent hosts "$FQDN" >/dev/null 2>&1; do
    if ! kill -0 "$pid" 2>/dev/null; then
      tail -20 "$DIR/log/samba.log" >&2 || true
      die "samba of $REALM exited before LDAPS and DNS answered"
    fi
    if [ $((SECONDS - t0)) -ge "$WAIT" ]; then
      "$HERE/two-dc-stop.sh" --keep-netns "$STATE" || true
      die "$REALM did not answer LDAPS and DNS within $WAIT s"
    fi
    sleep 0.2
  done
done
log "both DCs answer LDAPS and DNS"

# --- trust and reverse zone ---------------------------------------------------------------
inns /usr/bin/python3 "$HERE/two_dc_trust.py" "$STATE/a/etc/smb.conf" "$STATE/b/etc/smb.conf" "$TRUST_TYPE" >&2 ||
  die "two_dc_trust.py failed"
if [ ! -f "$STATE/a/.ptr" ]; then
  set_domain a
  # the password through the environment, not the command line
  export PASSWD
  PASSWD=$(cat "$STATE/a.admin.pass")
  zone=0.0.127.in-addr.arpa
  inns samba-tool dns zonecreate "$ADDR" "$zone" -s "$CONF" -U Administrator >&2 || die "zonecreate $zone failed"
  for k in a b; do
    set_domain "$k"
    inns samba-tool dns add 127.0.0.11 "$zone" "${ADDR##*.}" PTR "$FQDN" -s "$STATE/a/etc/smb.conf" \
      -U Administrator >&2 || die "adding the PTR of $FQDN failed"
  done
  unset PASSWD
  touch "$STATE/a/.ptr"
  log "reverse zone made"
fi

# --- Kerberos: the KDCs found by DNS SRV, B's tickets by referral through the trust ------------
cat > "$STATE/krb5.conf" <<EOF
[libdefaults]
	default_realm = A.TEST
	dns_lookup_realm = false
	dns_lookup_kdc = true
	rdns = false
	dns_canonicalize_hostname = false
	udp_preference_limit = 0
EOF
for k in a b; do
  set_domain "$k"
  KRB5_CONFIG=$STATE/krb5.conf KRB5CCNAME=FILE:$STATE/$USER_NAME-$k.ccache \
    inns kinit -k -t "$STATE/$USER_NAME-$k.keytab" "$USER_NAME@$REALM" || die "kinit $USER_NAME@$REALM failed"
done

# --- the check: alice of A searches B with her A ticket (without a trust she cannot, and
# alice of B can) --------------------------------------------------------------------------
search_b() {  # search_b KEY: a GSSAPI search of B with alice's ticket of that domain
  KRB5_CONFIG=$STATE/krb5.conf KRB5CCNAME=FILE:$STATE/$USER_NAME-$1.ccache \
    inns ldapsearch -LLL -Y GSSAPI -H ldap://dcb.b.test -b DC=b,DC=test "(sAMAccountName=$USER_NAME)" dn 2>&1 || true
}
HIT='^dn: CN=Alice Tester,OU=Engineering,OU=Staff,OU=Corp,DC=b,DC=test'
if [ "$TRUST_TYPE" = none ]; then
  out=$(search_b b)
  printf '%s\n' "$out" | grep -q "$HIT" || { printf '%s\n' "$out" >&2; die "alice@B.TEST could not search B"; }
  out=$(search_b a)
  if printf '%s\n' "$out" | grep -q "$HIT"; then die "alice@A.TEST searched B without a trust"; fi
  log "checked: no trust; alice@B.TEST searches DC=b,DC=test, alice@A.TEST cannot"
else
  out=$(search_b a)
  printf '%s\n' "$out" | grep -q "$HIT" ||
    { printf '%s\n' "$out" >&2; die "alice@A.TEST could not search B through the trust"; }
  log "checked: alice@A.TEST searches DC=b,DC=test with GSSAPI through the $TRUST_TYPE trust"
fi

q() { printf "%s='%s'\n" "$1" "$2"; }
{
  q TWO_DC_NETNS "$NS"
  q TWO_DC_DNS_SERVER 127.0.0.11
  q TWO_DC_TRUST_TYPE "$TRUST_TYPE"
  q TWO_DC_KRB5_CONFIG "$STATE/krb5.conf"
  q TWO_DC_CA_CERT "$TLS/ca.pem"
  q TWO_DC_USER "$USER_NAME"
  q TWO_DC_USER_PASSWORD_FILE "$STATE/user.pass"
  for k in a b; do
    set_domain "$k"
    K=${k^^}
    q "TWO_DC_${K}_REALM" "$REALM"
    q "TWO_DC_${K}_NETBIOS" "$NETBIOS"
    q "TWO_DC_${K}_DNS_DOMAIN" "$DNSDOM"
    q "TWO_DC_${K}_BASE_DN" "$BASE"
    q "TWO_DC_${K}_DC_HOST" "$FQDN"
    q "TWO_DC_${K}_DC_ADDR" "$ADDR"
    q "TWO_DC_${K}_LDAP_URI" "ldap://$FQDN"
    q "TWO_DC_${K}_LDAPS_URI" "ldaps://$FQDN"
    q "TWO_DC_${K}_USER_DN" "CN=Alice Tester,OU=Engineering,OU=Staff,OU=Corp,$BASE"
    q "TWO_DC_${K}_KEYTAB" "$STATE/$USER_NAME-$k.keytab"
    q "TWO_DC_${K}_CCACHE" "FILE:$STATE/$USER_NAME-$k.ccache"
    q "TWO_DC_${K}_SMB_CONF" "$CONF"
    q "TWO_DC_${K}_PID" "$(tr -dc '0-9' < "$STATE/$k.pid")"
  done
} > "$STATE/two-dc.env.new"
mv "$STATE/two-dc.env.new" "$STATE/two-dc.env"
log "ready; settings in $STATE/two-dc.env"
stop_later
