#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the main job: a message
# with attached files is encoded into one transport frame, decoded into a
# temporary directory, and the received-message record is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "$(id -u)" -eq 0 ]; then scripts/setup-debian.sh; else sudo scripts/setup-debian.sh; fi
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" -j"$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/out" "$work/received"
printf 'quarterly figures\n' > "$work/out/report & \"Q1\".txt"
printf 'Отчет за квартал\n' > "$work/out/Отчет.txt"
head -c 4096 /dev/urandom > "$work/out/TABLE.DBF"
head -c 1024 /dev/urandom > "$work/out/TABLE.FPT"

codec="$root/build/Transport/core/tr_codec"
text="$work/out/report & \"Q1\".txt|$work/out/Отчет.txt|$work/out/TABLE.DBF|$work/out/TABLE.FPT|;hello;|;world"
echo "== encode: $text"
"$codec" encode "$work/frame.bin" 1 "$text"
echo "== frame header (unmasked): $(head -c 20 "$work/frame.bin" | python3 -c 'import sys; print(bytes(b ^ 0x5A for b in sys.stdin.buffer.read()).decode())')"
echo "== decode into $work/received"
"$codec" decode "$work/frame.bin" "$work/received"
echo "== received files"
ls -l "$work/received"
