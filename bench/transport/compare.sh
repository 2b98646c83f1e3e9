#!/bin/sh
# Runs the transport benchmarks side by side and prints one table.
# Builds nothing: run it on a build tree (default ./build).
#
#   bench/transport/compare.sh [BUILD_DIR]
#
# TR_BENCH_MESSAGES (100000), TR_BENCH_MIB (256), TR_BENCH_BIG_MIB (1024) and
# TR_BENCH_SENDERS (4 processes sending TR_BENCH_MIB each to one receiver)
# change the sizes. The test files live in one temporary folder, each removed
# once its rows are done (at most about 3 x TR_BENCH_BIG_MIB on disk).
set -eu

BUILD=${1:-build}
LIB=$BUILD/Transport/net/libTransport.so
TR=$BUILD/bench/transport/tr_bench
ZMQ=$BUILD/bench/transport/zmq_bench
ZLIB=$BUILD/bench/transport/zlib_bench
COUNT=${TR_BENCH_MESSAGES:-100000}
MIB=${TR_BENCH_MIB:-256}
BIG_MIB=${TR_BENCH_BIG_MIB:-1024}
SENDERS=${TR_BENCH_SENDERS:-4}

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
row() { printf '%-28s %-24s %5s %14s %10s %12s\n' "$@"; }

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# N x (gzip | nc -> nc | gunzip) over loopback at once; level 0 has no gzip:
# cat on both ends. Prints "MB/s sender_kb receiver_kb": all bytes over the
# wall time, and the largest peak of each side.
pipelines() {  # count file level
  count=$1 file=$2 level=$3
  if [ "$level" = 0 ]; then pack="cat" unpack="cat"; else pack="gzip -$level -c" unpack="gzip -dc"; fi
  ports=""
  i=1
  while [ $i -le "$count" ]; do
    port=$(free_port)
    /usr/bin/time -f %M -o "$WORK/recv$i.kb" sh -c "nc -l 127.0.0.1 $port | $unpack > '$WORK/out$i'" &
    ports="$ports $port"
    i=$((i + 1))
  done
  sleep 0.3  # nc listens; a probe connection would be taken as the transfer
  start=$(date +%s.%N)
  i=1
  for port in $ports; do
    /usr/bin/time -f %M -o "$WORK/send$i.kb" sh -c "$pack < '$file' | nc -N 127.0.0.1 $port" &
    i=$((i + 1))
  done
  wait
  end=$(date +%s.%N)
  size=$(stat -c %s "$file")
  i=1
  while [ $i -le "$count" ]; do
    [ "$(stat -c %s "$WORK/out$i")" = "$size" ] || { echo "pipeline lost data" >&2; exit 1; }
    rm -f "$WORK/out$i"
    i=$((i + 1))
  done
  sk=$(for f in "$WORK"/send*.kb; do tail -1 "$f"; done | sort -n | tail -1)
  rk=$(for f in "$WORK"/recv*.kb; do tail -1 "$f"; done | sort -n | tail -1)
  rm -f "$WORK"/send*.kb "$WORK"/recv*.kb
  awk -v s="$start" -v e="$end" -v n="$size" -v k="$count" -v sk="$sk" -v rk="$rk" \
      'BEGIN { printf "%.1f %d %d\n", n * k / (e - s) / 1e6, sk, rk }'
}

targets=""
# Adds "NAME: met (DETAIL)" or "NAME: NOT met (DETAIL)".
target() {  # name awk_condition_over_t_and_c detail_format t c detail_expression
  targets="$targets
  $1: $(awk -v t="$4" -v c="$5" "BEGIN { printf \"%s ($3)\", ($2) ? \"met\" : \"NOT met\", $6 }")"
}

memory_targets() {  # what sender_kb receiver_kb
  target "peak memory of the sender <= 96 MiB ($1)" "t <= 96 * 1024" "%.0f MiB" "$2" 0 "t / 1024"
  target "peak memory of the receiver <= 96 MiB ($1)" "t <= 96 * 1024" "%.0f MiB" "$3" 0 "t / 1024"
}

# The rows of one file at levels 0, 1 and 6: zlib in memory, the transport,
# and the pipeline.
file_rows() {  # mib kind
  size=$1 kind=$2 file="$WORK/$2.dat"
  for level in 0 1 6; do
    set -- $("$ZLIB" memory "$file" "$level")
    deflate=$1
    row "$size MiB $kind" "zlib in memory deflate" "$level" "$1 MB/s" "-" "-"
    row "$size MiB $kind" "zlib deflate+inflate" "$level" "$2 MB/s" "-" "-"
    set -- $("$TR" "$LIB" file "$file" "$level")
    tr=$1 trs=$2 trr=$3
    row "$size MiB $kind" "Transport" "$level" "$tr MB/s" "$(mib $trs)" "$(mib $trr)"
    set -- $(pipelines 1 "$file" "$level")
    if [ "$level" = 0 ]; then name="cat | nc (no gzip -0)"; else name="gzip | nc | gunzip"; fi
    row "$size MiB $kind" "$name" "$level" "$1 MB/s" "$(mib $2)" "$(mib $3)"
    memory_targets "$size MiB $kind, level $level" "$trs" "$trr"
    if [ "$level" = 0 ]; then
      target "level-0 throughput >= 0.8 x cat | nc ($size MiB $kind)" "t >= 0.8 * c" "%.2f x" "$tr" "$1" "t / c"
    elif [ "$level" = 1 ]; then
      target "level-1 throughput >= 2.0 x zlib's one-thread deflate ($size MiB $kind)" "t >= 2.0 * c" \
        "%.2f x" "$tr" "$deflate" "t / c"
    fi
  done
}

# SENDERS processes send the file at once to one receiver; the pipelines run
# as many pairs at once.
senders_rows() {  # mib kind
  size=$1 kind=$2 file="$WORK/$2.dat"
  for level in 0 1; do
    set -- $("$TR" "$LIB" file "$file" "$level" "$SENDERS")
    tr=$1 trs=$2 trr=$3
    row "$SENDERS x $size MiB $kind" "Transport, one receiver" "$level" "$tr MB/s" "$(mib $trs)" "$(mib $trr)"
    set -- $(pipelines "$SENDERS" "$file" "$level")
    if [ "$level" = 0 ]; then name="$SENDERS x cat | nc"; else name="$SENDERS x gzip | nc | gunzip"; fi
    row "$SENDERS x $size MiB $kind" "$name" "$level" "$1 MB/s" "$(mib $2)" "$(mib $3)"
    memory_targets "$SENDERS senders x $size MiB $kind, level $level" "$trs" "$trr"
    if [ "$level" = 0 ]; then
      target "level-0 throughput >= 0.8 x cat | nc ($SENDERS senders x $size MiB $kind)" "t >= 0.8 * c" \
        "%.2f x" "$tr" "$1" "t / c"
    fi
  done
}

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
target "small-message rate >= ZeroMQ" "t >= c" "%.0f%%" "$tr_rate" "$1" "100 * t / c"

"$ZLIB" text "$WORK/text.dat" "$MIB"
file_rows "$MIB" text
rm -f "$WORK/text.dat"
"$ZLIB" random "$WORK/random.dat" "$MIB"
file_rows "$MIB" random
senders_rows "$MIB" random
rm -f "$WORK/random.dat"
for kind in text random; do
  "$ZLIB" "$kind" "$WORK/$kind.dat" "$BIG_MIB"
  file_rows "$BIG_MIB" "$kind"
  rm -f "$WORK/$kind.dat"
done

echo
echo "Targets:$targets"
