#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the main job: two
# transports in two processes on 127.0.0.1 ask each other with CheckPort,
# exchange messages with attached files through all four send functions, and
# print the records they received and both logs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "$(id -u)" -eq 0 ]; then scripts/setup-debian.sh; else sudo scripts/setup-debian.sh; fi
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" -j"$(nproc)"

exec "$root/build/Transport/net/tr_peer" demo
