#!/usr/bin/env bash
# The download benchmark (the folder's only one): nginx (own configuration,
# sendfile) serves 256 MiB on 127.0.0.1; download_bench fetches it with
# InitDownload and with curl -o; the ratio is printed with three decimals and
# "met" or "NOT met" per target.
#   bench/download/run.sh BUILD_DIR
# FNK_BENCH_OUT=FILE also writes everything printed into FILE (the committed
# RESULTS.md is never written).
set -euo pipefail
build=${1:-build}
bench="$build/bench/download/download_bench"
work=$(mktemp -d /tmp/fnk-download-bench-XXXXXX)
trap '[ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/www" "$work/out"
head -c $((256 * 1024 * 1024)) /dev/urandom > "$work/www/big.bin"
chmod 755 "$work" "$work/www"  # nginx's workers run as another user when started by root
chmod 644 "$work/www/big.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<CONF
daemon on;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
mkdir -p "$work/tmp"
/usr/sbin/nginx -c "$work/nginx.conf" -p "$work"
for _ in $(seq 50); do [ -f "$work/nginx.pid" ] && break; sleep 0.1; done
if [ -n "${FNK_BENCH_OUT:-}" ]; then exec > >(tee "$FNK_BENCH_OUT"); fi
echo "bench/download/run.sh $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -r), $(nproc) processors, build $build"
env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY -u all_proxy \
  "$bench" "http://127.0.0.1:$port/big.bin" "$work/out"
