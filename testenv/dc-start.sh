#!/usr/bin/env bash
# dc-start.sh [STATE_DIR]
#
# Starts the Samba Active Directory domain controller of the directory tests
# on 127.0.0.1 (LDAP 389, LDAPS 636, Kerberos 88), provisioning it and loading
# the fixture objects into STATE_DIR the first time (later runs reuse them).
# Gets a Kerberos ticket for the fixture user "alice" and writes the settings
# for the tests to STATE_DIR/dc.env (sourceable, FNK_DC_* variables).
# STATE_DIR defaults to testenv/state (git-ignored).
#
# DC_BULK_USERS=N adds OU=Bulk,OU=Corp with N users and N computers in nested
# OUs once (for the benchmark); STATE_DIR/.bulk records count and layout.
# Stop the server with dc-stop.sh STATE_DIR.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
STATE=${1:-$HERE/state}
BULK=${DC_BULK_USERS:-0}
REALM=CORP.EXAMPLE.TEST
NETBIOS=CORP
HOST=DC1
ADDR=127.0.0.1
DNS=corp.example.test
BASE=DC=corp,DC=example,DC=test
WAIT_SECONDS=120

log() { printf '[dc-start] %s\n' "$*" >&2; }
die() { log "ERROR: $*"; exit 1; }

for tool in samba samba-tool ldbmodify ldapsearch kinit openssl python3; do
  command -v "$tool" >/dev/null 2>&1 || die "missing $tool (run scripts/setup-debian.sh)"
done

mkdir -p "$STATE"
STATE=$(cd "$STATE" && pwd)
DC=$STATE/dc
CONF=$DC/etc/smb.conf
SAM=$DC/private/sam.ldb
TLS=$STATE/tls
PIDFILE=$STATE/samba.pid
export KRB5_CONFIG=$STATE/krb5.conf

running_pid() {  # prints the pid of our samba, if it runs
  local pid
  pid=$(cat "$PIDFILE" 2>/dev/null) || return 1
  [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = samba ] &&
    [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$DC" ] &&
    [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] && echo "$pid"
}

secret() {  # secret FILE: a generated password, readable by its owner only
  [ -s "$1" ] || (umask 077; printf 'Fnk-%s-9a' "$(openssl rand -hex 12)" > "$1")
}

make_tls() {  # own CA and a server certificate for 127.0.0.1
  rm -rf "$TLS"; mkdir -p "$TLS"
  (
    cd "$TLS"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca-key.pem -out ca.pem -days 3650 \
      -subj "/CN=fnk test CA" -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign"
    openssl req -newkey rsa:2048 -nodes -keyout key.pem -out server.csr -subj "/CN=$HOST.$DNS"
    printf 'subjectAltName=DNS:%s.%s,DNS:localhost,DNS:%s,IP:%s\nextendedKeyUsage=serverAuth\n' \
      "$HOST" "$DNS" "$(hostname)" "$ADDR" > ext.cnf
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -out cert.pem \
      -days 3650 -extfile ext.cnf
    chmod 600 key.pem ca-key.pem
  ) >"$STATE/openssl.log" 2>&1 || die "openssl failed, see $STATE/openssl.log"
}

provision() {
  log "provisioning $REALM into $DC"
  rm -rf "$DC" "$STATE/.populated" "$STATE/.bulk"
  secret "$STATE/admin.pass"
  samba-tool domain provision --targetdir="$DC" --realm="$REALM" --domain="$NETBIOS" \
    --server-role=dc --dns-backend=NONE --host-name="$HOST" --host-ip="$ADDR" \
    --adminpass="$(cat "$STATE/admin.pass")" \
    --option="interfaces = $ADDR/8" --option="bind interfaces only = yes" \
    --option="server services = ldap, kdc" >"$STATE/provision.log" 2>&1 ||
    { tail -20 "$STATE/provision.log" >&2; die "provision failed"; }
  mkdir -p "$DC/run" "$DC/log"
  make_tls
  # paths that provision points outside the state folder, and our certificate
  local extra="	pid directory = $DC/run
	ncalrpc dir = $DC/run/ncalrpc
	winbindd socket directory = $DC/run/winbindd
	ntp signd socket directory = $DC/run/ntp_signd
	log file = $DC/log/samba.log
	tls enabled = yes
	tls keyfile = $TLS/key.pem
	tls certfile = $TLS/cert.pem
	tls cafile = $TLS/ca.pem
"
  awk -v extra="$extra" '/^[ \t]*log file *=/ { next } { print } /^\[global\]/ && !d { printf "%s", extra; d = 1 }' \
    "$CONF" > "$CONF.new" && mv "$CONF.new" "$CONF"
  touch "$STATE/.provisioned"
}

ldb_load() {  # ldbmodify FILE, checking the count (ldbmodify exits 0 on parse errors)
  local want out
  want=$(grep -c '^dn:' "$1")
  out=$(ldbmodify --configfile="$CONF" -H "$SAM" "$1" 2>&1) || { printf '%s\n' "$out" >&2; die "ldbmodify $1"; }
  printf '%s\n' "$out" | grep -q "^Modified $want records successfully" ||
    { printf '%s\n' "$out" | tail -5 >&2; die "ldbmodify $1: expected $want records"; }
}

populate() {
  log "loading the fixture objects"
  secret "$STATE/user.pass"
  samba-tool domain passwordsettings set --configfile="$CONF" -H "$SAM" --complexity=off \
    --min-pwd-age=0 --max-pwd-age=0 --history-length=0 >"$STATE/populate.log" 2>&1 ||
    { cat "$STATE/populate.log" >&2; die "passwordsettings failed"; }
  python3 "$HERE/fixture_ldif.py" "$BASE" "$DNS" "$HOST" 0 "$(cat "$STATE/user.pass")" > "$STATE/fixture.ldif"
  ldb_load "$STATE/fixture.ldif"
  rm -f "$STATE/alice.keytab"
  samba-tool domain exportkeytab --configfile="$CONF" --principal="alice@$REALM" "$STATE/alice.keytab" \
    >>"$STATE/populate.log" 2>&1 || die "exportkeytab failed"
  chmod 600 "$STATE/alice.keytab"
  touch "$STATE/.populated"
}

# The bulk marker names the count and the layout; a state with other bulk objects is provisioned again.
BULK_MARK="$BULK $(python3 "$HERE/fixture_ldif.py" --bulk-layout)"
bulk_mark() { cat "$STATE/.bulk" 2>/dev/null || echo 0; }

add_bulk() {
  [ "$(bulk_mark)" = "$BULK_MARK" ] && return 0
  [ "$(bulk_mark)" = 0 ] || die "$STATE holds other bulk objects ($(bulk_mark))"
  log "loading $BULK bulk users and computers"
  python3 "$HERE/fixture_ldif.py" "$BASE" "$DNS" "$HOST" "$BULK" x > "$STATE/bulk.ldif"
  ldb_load "$STATE/bulk.ldif"
  echo "$BULK_MARK" > "$STATE/.bulk"
}

cat > "$KRB5_CONFIG" <<EOF
[libdefaults]
	default_realm = $REALM
	dns_lookup_realm = false
	dns_lookup_kdc = false
	rdns = false
	dns_canonicalize_hostname = false
	udp_preference_limit = 0
[realms]
	$REALM = {
		kdc = $ADDR:88
	}
[domain_realm]
	.$DNS = $REALM
	$DNS = $REALM
EOF

pid=$(running_pid || true)
if [ "$BULK" != 0 ] && [ "$(bulk_mark)" != "$BULK_MARK" ]; then
  if [ -n "$pid" ]; then
    "$HERE/dc-stop.sh" "$STATE"   # the bulk load goes into the stopped database
    pid=""
  fi
  if [ "$(bulk_mark)" != 0 ]; then
    log "the state holds other bulk objects ($(bulk_mark)); provisioning again"
    rm -f "$STATE/.provisioned"
  fi
fi
if [ -z "$pid" ]; then
  [ -f "$STATE/.provisioned" ] || provision
  [ -f "$STATE/.populated" ] || populate
  [ "$BULK" = 0 ] || add_bulk
  if ldapsearch -x -LLL -o nettimeout=2 -H "ldap://$ADDR" -s base -b '' dn >/dev/null 2>&1; then
    die "something else answers LDAP on $ADDR:389"
  fi
  ( cd "$DC" && exec samba -F --no-process-group -M single -s "$CONF" ) </dev/null >>"$STATE/samba.out" 2>&1 &
  pid=$!
  echo "$pid" > "$PIDFILE"
  log "started samba, pid $pid"
fi

export LDAPTLS_CACERT=$TLS/ca.pem LDAPTLS_REQCERT=demand
t0=$SECONDS
until ldapsearch -x -LLL -o nettimeout=2 -H "ldaps://$ADDR" -s base -b '' dn >/dev/null 2>&1; do
  if ! kill -0 "$pid" 2>/dev/null; then
    tail -20 "$DC/log/samba.log" >&2 || true
    die "samba exited before LDAPS answered"
  fi
  if [ $((SECONDS - t0)) -ge $WAIT_SECONDS ]; then
    "$HERE/dc-stop.sh" "$STATE" || true
    die "LDAPS did not answer within $WAIT_SECONDS s"
  fi
  sleep 0.2
done

export KRB5CCNAME=FILE:$STATE/alice.ccache
kinit -k -t "$STATE/alice.keytab" "alice@$REALM" || die "kinit alice failed"

q() { printf "%s='%s'\n" "$1" "$2"; }
{
  q FNK_DC_LDAP_URI "ldap://$ADDR"
  q FNK_DC_LDAPS_URI "ldaps://$ADDR"
  q FNK_DC_BASE_DN "$BASE"
  q FNK_DC_DNS_DOMAIN "$DNS"
  q FNK_DC_REALM "$REALM"
  q FNK_DC_KRB5_CONFIG "$KRB5_CONFIG"
  q FNK_DC_CCACHE "$KRB5CCNAME"
  q FNK_DC_CA_CERT "$TLS/ca.pem"
  q FNK_DC_USER_DN "CN=Alice Tester,OU=Engineering,OU=Staff,OU=Corp,$BASE"
  q FNK_DC_USER_PASSWORD_FILE "$STATE/user.pass"
  q FNK_DC_SMB_CONF "$CONF"
  q FNK_DC_PID "$pid"
} > "$STATE/dc.env"
log "ready after $((SECONDS - t0)) s of waiting; settings in $STATE/dc.env"
