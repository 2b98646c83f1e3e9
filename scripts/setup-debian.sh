#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Idempotent and non-interactive; run as root (or through sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3
  clang libclang-rt-14-dev
  libboost-dev libpugixml-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # directory tools: libldap with SASL/GSSAPI, and a Samba AD domain controller for the tests
  libldap-dev libsasl2-dev libsasl2-modules-gssapi-mit libkrb5-dev krb5-user
  samba samba-ad-provision ldb-tools ldap-utils samba-dsdb-modules samba-vfs-modules openssl
  # benchmarks
  libzmq3-dev netcat-openbsd curl time
  # transport benchmark: the igzip (ISA-L) and pigz pipelines beside gzip
  isal pigz
  # scan library: mail and ICMP tests, the ping benchmark
  python3-aiosmtpd fping media-types tzdata iproute2
  # network scan: libsmbclient (loaded at run time; its header for the build), smbclient, namespaces
  smbclient libsmbclient-dev iproute2
  # network tools: the download (libcurl), the download benchmark (nginx-light)
  libcurl4-openssl-dev nginx-light
  # process census tests: ps, pgrep and unshare
  procps util-linux
  # service tests: a systemd booted in namespaces, kill with a sigqueue value, nsenter
  systemd procps util-linux
  # transport: ISA-L's inflate on the receiving side
  libisal-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && { echo "setup: all packages present"; exit 0; }

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

# Package scripts must not start any daemon (samba would listen on every interface).
policy=/usr/sbin/policy-rc.d
added_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  added_policy=1
fi
cleanup() { [ "$added_policy" = 1 ] && $SUDO rm -f "$policy"; return 0; }
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: installed ${missing[*]}"
