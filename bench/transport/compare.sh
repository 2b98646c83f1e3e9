#!/bin/sh
# Runs the transport benchmarks side by side and prints one table.
# Builds nothing: run it on a build tree (default ./build).
#
#   bench/transport/compare.sh [BUILD_DIR]
#
# TR_BENCH_MESSAGES (100000) and TR_BENCH_MIB (256) change the sizes.
set -eu

BUILD=${1:-build}
LIB=$BUILD/Transport/net/libTransport.so
TR=$BUILD/bench/transport/tr_bench
ZMQ=$BUILD/bench/transport/zmq_bench
ZLIB=$BUILD/bench/transport/zlib_bench
COUNT=${TR_BENCH_MESSAGES:-100000}
MIB=${TR_BENCH_MIB:-256}

for f in "$LIB" "$TR" "$ZMQ" "$ZLIB"; do
  [ -e "$f" ] || { echo "missing $f: build the tree first" >&2; exit 2; }
done
for tool in nc gzip python3; do
  command -v $tool >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

WORK=$(mktemp -d /tmp/tr_compare_XXXXXX)
trap 'rm -rf "$WORK"' EXIT INT TERM
export TMPDIR="$WORK"

mib() { awk -v kb="$1" 'BEGIN { printf "%.0f", kb / 1024 }'; }
row() { printf '%-28s %-22s %5s %14s %12s %12s\n' "$@"; }

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# gzip | nc -> nc | gunzip over loopback; level 0 has no gzip: cat on both ends.
pipeline() {  # file level -> "MB/s sender_kb receiver_kb"
  file=$1 level=$2 port=$(free_port)
  if [ "$level" = 0 ]; then pack="cat" unpack="cat"; else pack="gzip -$level -c" unpack="gzip -dc"; fi
  /usr/bin/time -f %M -o "$WORK/recv.kb" sh -c "nc -l 127.0.0.1 $port | $unpack > '$WORK/out'" &
  receiver=$!
  sleep 0.3  # nc listens; a probe connection would be taken as the transfer
  start=$(date +%s.%N)
  /usr/bin/time -f %M -o "$WORK/send.kb" sh -c "$pack < '$file' | nc -N 127.0.0.1 $port"
  wait $receiver
  end=$(date +%s.%N)
  [ "$(stat -c %s "$WORK/out")" = "$(stat -c %s "$file")" ] || { echo "pipeline lost data" >&2; exit 1; }
  rm -f "$WORK/out"
  awk -v s="$start" -v e="$end" -v n="$(stat -c %s "$file")" \
      -v sk="$(tail -1 "$WORK/send.kb")" -v rk="$(tail -1 "$WORK/recv.kb")" \
      'BEGIN { printf "%.1f %d %d\n", n / (e - s) / 1e6, sk, rk }'
}

"$ZLIB" text "$WORK/text.dat" "$MIB"
"$ZLIB" random "$WORK/random.dat" "$MIB"

echo "Transport benchmark: $(nproc) processors, $(uname -r), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
row "scenario" "tool" "level" "rate" "sender MiB" "receiver MiB"
row "--------" "----" "-----" "----" "----------" "------------"

# Small messages: the median of five runs each, taken in turns so that a
# burst of other load on the machine hits both alike.
for i in 1 2 3 4 5; do
  "$TR" "$LIB" small "$COUNT" 1 >> "$WORK/tr_small"
  "$ZMQ" "$COUNT" 1 >> "$WORK/zmq_small"
done
TR_SMALL=$(sort -n "$WORK/tr_small" | sed -n 3p)
ZMQ_SMALL=$(sort -n "$WORK/zmq_small" | sed -n 3p)
set -- $TR_SMALL
row "$COUNT x 100 B messages" "Transport" 1 "$1 msg/s" "$(mib $2)" "$(mib $3)"
tr_rate=$1
set -- $ZMQ_SMALL
row "$COUNT x 100 B messages" "ZeroMQ PUSH/PULL+zlib" 1 "$1 msg/s" "$(mib $2)" "$(mib $3)"
zmq_rate=$1

targets=""
for kind in text random; do
  file="$WORK/$kind.dat"
  for level in 0 1 6; do
    set -- $("$ZLIB" memory "$file" "$level")
    deflate=$1 both=$2 packed=$3
    row "$MIB MiB $kind" "zlib in memory deflate" "$level" "$deflate MB/s" "-" "-"
    row "$MIB MiB $kind" "zlib deflate+inflate" "$level" "$both MB/s" "-" "-"
    set -- $("$TR" "$LIB" file "$file" "$level")
    tr=$1 trs=$2 trr=$3
    row "$MIB MiB $kind" "Transport" "$level" "$tr MB/s" "$(mib $trs)" "$(mib $trr)"
    set -- $(pipeline "$file" "$level")
    if [ "$level" = 0 ]; then name="cat | nc (no gzip -0)"; else name="gzip | nc | gunzip"; fi
    row "$MIB MiB $kind" "$name" "$level" "$1 MB/s" "$(mib $2)" "$(mib $3)"
    pipe_rate=$1
    for side in sender:$trs receiver:$trr; do
      targets="$targets
  peak memory of the ${side%%:*} side <= 96 MiB ($kind, level $level): $(awk -v k="${side#*:}" \
        'BEGIN { printf "%s (%.0f MiB)", (k <= 96 * 1024) ? "met" : "NOT met", k / 1024 }')"
    done
    if [ "$level" = 0 ]; then
      targets="$targets
  level-0 throughput >= 0.8 x cat | nc ($kind): $(awk -v t="$tr" -v c="$pipe_rate" \
        'BEGIN { printf "%s (%.2f x)", (t >= 0.8 * c) ? "met" : "NOT met", t / c }')"
    fi
    if [ "$level" = 1 ]; then
      targets="$targets
  level-1 throughput >= 2.0 x zlib's one-thread deflate ($kind): $(awk -v t="$tr" -v d="$deflate" \
        'BEGIN { printf "%s (%.2f x)", (t >= 2.0 * d) ? "met" : "NOT met", t / d }')"
    fi
  done
done

echo
echo "Targets:"
echo "  small-message rate >= ZeroMQ: $(awk -v t="$tr_rate" -v z="$zmq_rate" \
  'BEGIN { printf "%s (%.0f%%)", (t >= z) ? "met" : "NOT met", 100 * t / z }')$targets"
