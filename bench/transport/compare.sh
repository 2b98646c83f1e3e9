#!/usr/bin/env bash
# Runs the transport benchmarks side by side and prints one table with the
# targets, each "met" or "NOT met". Builds nothing: run it on a build tree
# (default ./build) made for measuring, a Release build:
#
#   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
#   ninja -C build-release Transport tr_bench zmq_bench zlib_bench
#   bench/transport/compare.sh build-release /tmp/transport-results.txt
#
# The table goes to standard output and, when OUTPUT is given, to that file
# as well; the committed RESULTS.md is changed only by hand, from such a file.
# TR_BENCH_MESSAGES (100000), TR_BENCH_SMALL_RUNS (7 of each, taken in turns,
# quiet and again beside two busy processes), TR_BENCH_MIB (256),
# TR_BENCH_BIG_MIB (1024), TR_BENCH_SENDERS (4 processes sending TR_BENCH_MIB
# each to one receiver) and TR_BENCH_PIGZ_THREADS (6) change the sizes. The
# test files live in one temporary folder, each removed once its rows are
# done (at most about 3 x TR_BENCH_BIG_MIB on disk).
set -euo pipefail

BUILD=${1:-build}
OUTPUT=${2:-}
LIB=$BUILD/Transport/net/libTransport.so
TR=$BUILD/bench/transport/tr_bench
ZMQ=$BUILD/bench/transport/zmq_bench
ZLIB=$BUILD/bench/transport/zlib_bench
COUNT=${TR_BENCH_MESSAGES:-100000}
RUNS=${TR_BENCH_SMALL_RUNS:-7}
MIB=${TR_BENCH_MIB:-256}
BIG_MIB=${TR_BENCH_BIG_MIB:-1024}
SENDERS=${TR_BENCH_SENDERS:-4}
PIGZ_THREADS=${TR_BENCH_PIGZ_THREADS:-6}

for f in "$LIB" "$TR" "$ZMQ" "$ZLIB"; do
  [ -e "$f" ] || { echo "missing $f: build the tree first" >&2; exit 2; }
done
for tool in nc gzip igzip pigz python3; do
  command -v $tool >/dev/null || { echo "missing $tool (scripts/setup-debian.sh installs it)" >&2; exit 2; }
done

WORK=$(mktemp -d /tmp/tr_compare_XXXXXX)
BUSY=""
cleanup() {
  for pid in $BUSY; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
export TMPDIR="$WORK"

mib() { awk -v kb="$1" 'BEGIN { printf "%.0f", kb / 1024 }'; }
# Processor seconds per GiB of `bytes`.
per_gib() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.2f s/GiB", s / (n / 1073741824) }'; }
# Processor microseconds per message.
per_msg() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.2f us/msg", s * 1e6 / n }'; }
row() { printf '%-30s %-30s %5s %14s %7s %9s %14s %14s\n' "$@"; }

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# What a pipeline of `tool` runs on each side at `level`.
pack_command() {  # tool level
  case $1 in
    cat) echo "cat" ;;
    gzip) echo "gzip -$2 -c" ;;
    igzip) echo "igzip -$2 -c" ;;
    pigz) echo "pigz -$2 -p $PIGZ_THREADS -c" ;;
  esac
}
unpack_command() {  # tool
  case $1 in
    cat) echo "cat" ;;
    gzip) echo "gzip -dc" ;;
    igzip) echo "igzip -dc" ;;
    pigz) echo "pigz -dc" ;;
  esac
}

# N x (pack | nc -> nc | unpack) over loopback at once. Prints "MB/s
# sender_kb receiver_kb sender_cpu receiver_cpu": all bytes over the wall
# time, the largest peak of each side, and the processor seconds of all
# senders and of all receivers.
pipelines() {  # count file tool level
  local count=$1 file=$2 pack unpack ports="" i port start end size sk rk sc rc
  pack=$(pack_command "$3" "$4")
  unpack=$(unpack_command "$3")
  i=1
  while [ $i -le "$count" ]; do
    port=$(free_port)
    /usr/bin/time -f '%M %U %S' -o "$WORK/recv$i.time" sh -c "nc -l 127.0.0.1 $port | $unpack > '$WORK/out$i'" &
    ports="$ports $port"
    i=$((i + 1))
  done
  sleep 0.3  # nc listens; a probe connection would be taken as the transfer
  start=$(date +%s.%N)
  i=1
  for port in $ports; do
    /usr/bin/time -f '%M %U %S' -o "$WORK/send$i.time" sh -c "$pack < '$file' | nc -N 127.0.0.1 $port" &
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
  read -r sk sc < <(tail -qn1 "$WORK"/send*.time | awk '{ if ($1 > m) m = $1; s += $2 + $3 } END { print m, s }')
  read -r rk rc < <(tail -qn1 "$WORK"/recv*.time | awk '{ if ($1 > m) m = $1; s += $2 + $3 } END { print m, s }')
  rm -f "$WORK"/send*.time "$WORK"/recv*.time
  awk -v s="$start" -v e="$end" -v n="$size" -v k="$count" -v sk="$sk" -v rk="$rk" -v sc="$sc" -v rc="$rc" \
      'BEGIN { printf "%.1f %d %d %.3f %.3f\n", n * k / (e - s) / 1e6, sk, rk, sc, rc }'
}

targets=""
# Adds "NAME: met (DETAIL)" or "NAME: NOT met (DETAIL)".
target() {  # name awk_condition_over_t_and_c detail_format t c detail_expression
  targets="$targets
  $1: $(awk -v t="$4" -v c="$5" "BEGIN { printf \"%s ($3)\", ($2) ? \"met\" : \"NOT met\", $6 }")"
}

memory_targets() {  # what sender_kb receiver_kb
  target "peak memory of the sender <= 96 MiB ($1)" "t <= 96 * 1024" "%.1f MiB" "$2" 0 "t / 1024"
  target "peak memory of the receiver <= 96 MiB ($1)" "t <= 96 * 1024" "%.1f MiB" "$3" 0 "t / 1024"
}

# One table row of a transfer: rate, peaks and processor time per GiB.
transfer_row() {  # scenario tool level bytes rate sender_kb receiver_kb sender_cpu receiver_cpu
  row "$1" "$2" "$3" "$5 MB/s" "$(mib "$6")" "$(mib "$7")" "$(per_gib "$8" "$4")" "$(per_gib "$9" "$4")"
}

# The pipelines of one file at one level, one row each; sets pipe_rate_TOOL
# and pipe_cpu_TOOL (both sides' processor seconds).
pipeline_rows() {  # scenario file level count tools...
  local scenario=$1 file=$2 level=$3 count=$4 tool bytes name out
  shift 4
  bytes=$(( $(stat -c %s "$file") * count ))
  for tool in "$@"; do
    out=$(pipelines "$count" "$file" "$tool" "$level")
    set -- $out
    if [ "$tool" = cat ]; then name="cat | nc"; else name="$tool -$level | nc | $tool -d"; fi
    [ "$count" = 1 ] || name="$count x $name"
    transfer_row "$scenario" "$name" "$level" "$bytes" "$@"
    printf -v "pipe_rate_$tool" '%s' "$1"
    printf -v "pipe_cpu_$tool" '%s' "$(awk -v a="$4" -v b="$5" 'BEGIN { print a + b }')"
  done
}

# The rows of one file at levels 0, 1 and 6: zlib in memory, the transport,
# and the pipelines.
file_rows() {  # mib kind
  local size=$1 kind=$2 file="$WORK/$2.dat" level deflate tr trs trr trcpu bytes scenario out
  scenario="$size MiB $kind"
  bytes=$(stat -c %s "$file")
  for level in 0 1 6; do
    out=$("$ZLIB" memory "$file" "$level")
    set -- $out
    deflate=$1
    row "$scenario" "zlib in memory deflate" "$level" "$1 MB/s" "-" "-" "-" "-"
    row "$scenario" "zlib deflate+inflate" "$level" "$2 MB/s" "-" "-" "-" "-"
    out=$("$TR" "$LIB" file "$file" "$level")
    set -- $out
    tr=$1 trs=$2 trr=$3 trcpu=$(awk -v a="$4" -v b="$5" 'BEGIN { print a + b }')
    transfer_row "$scenario" "Transport" "$level" "$bytes" "$@"
    memory_targets "$scenario, level $level" "$trs" "$trr"
    case $level in
      0)
        pipeline_rows "$scenario" "$file" 0 1 cat
        target "level-0 throughput >= 0.8 x cat | nc ($scenario)" "t >= 0.8 * c" "%.3f x" "$tr" "$pipe_rate_cat" "t / c"
        ;;
      1)
        pipeline_rows "$scenario" "$file" 1 1 gzip igzip pigz
        if [ "$kind" = text ]; then
          target "level-1 throughput >= 2.0 x the igzip pipeline ($scenario)" "t >= 2.0 * c" "%.3f x" \
            "$tr" "$pipe_rate_igzip" "t / c"
        else
          target "level-1 throughput >= 1.0 x the igzip pipeline ($scenario)" "t >= 1.0 * c" "%.3f x" \
            "$tr" "$pipe_rate_igzip" "t / c"
        fi
        target "level-1 processor time <= the igzip pipeline's, both sides ($scenario)" "t <= c" \
          "%.3f x" "$trcpu" "$pipe_cpu_igzip" "t / c"
        target "level-1 throughput >= 2.0 x zlib's one-thread deflate ($scenario)" "t >= 2.0 * c" \
          "%.3f x" "$tr" "$deflate" "t / c"
        ;;
      6)
        pipeline_rows "$scenario" "$file" 6 1 gzip pigz
        ;;
    esac
  done
}

# SENDERS processes send the file at once to one receiver; the pipelines run
# as many pairs at once.
senders_rows() {  # mib kind
  local size=$1 kind=$2 file="$WORK/$2.dat" level tr trs trr scenario bytes out
  scenario="$SENDERS x $size MiB $kind"
  bytes=$(( $(stat -c %s "$file") * SENDERS ))
  for level in 0 1; do
    out=$("$TR" "$LIB" file "$file" "$level" "$SENDERS")
    set -- $out
    tr=$1 trs=$2 trr=$3
    transfer_row "$scenario" "Transport, one receiver" "$level" "$bytes" "$@"
    memory_targets "$SENDERS senders x $size MiB $kind, level $level" "$trs" "$trr"
    if [ "$level" = 0 ]; then
      pipeline_rows "$scenario" "$file" 0 "$SENDERS" cat
      target "level-0 throughput >= 0.8 x cat | nc ($scenario)" "t >= 0.8 * c" "%.3f x" "$tr" "$pipe_rate_cat" "t / c"
    else
      pipeline_rows "$scenario" "$file" 1 "$SENDERS" gzip igzip
    fi
  done
}

# Small messages: RUNS runs of each, taken in turns so that a burst of other
# load hits both alike; the rows show the medians. Every pair of runs is
# listed, and the ratio of the medians is judged.
small_rows() {  # label
  local label=$1 i
  : > "$WORK/tr_small"
  : > "$WORK/zmq_small"
  for ((i = 0; i < RUNS; i++)); do
    "$TR" "$LIB" small "$COUNT" 1 >> "$WORK/tr_small"
    "$ZMQ" "$COUNT" 1 >> "$WORK/zmq_small"
  done
  runs="$runs
  $label: Transport $(cut -d' ' -f1 "$WORK/tr_small" | tr '\n' ' ')msg/s
  $label: ZeroMQ    $(cut -d' ' -f1 "$WORK/zmq_small" | tr '\n' ' ')msg/s"
  local middle=$(( (RUNS + 1) / 2 ))
  set -- $(sort -n "$WORK/tr_small" | sed -n "${middle}p")
  local tr_rate=$1
  row "$COUNT x 100 B, $label" "Transport" 1 "$1 msg/s" "$(mib "$2")" "$(mib "$3")" \
    "$(per_msg "$4" "$COUNT")" "$(per_msg "$5" "$COUNT")"
  set -- $(sort -n "$WORK/zmq_small" | sed -n "${middle}p")
  row "$COUNT x 100 B, $label" "ZeroMQ PUSH/PULL+zlib" 1 "$1 msg/s" "$(mib "$2")" "$(mib "$3")" \
    "$(per_msg "$4" "$COUNT")" "$(per_msg "$5" "$COUNT")"
  target "small-message rate >= 1.5 x ZeroMQ, medians of $RUNS runs each ($label)" "t >= 1.5 * c" \
    "%.3f x" "$tr_rate" "$1" "t / c"
}

main() {
  local build_type flags started
  trap cleanup EXIT
  started=$(date +%s)
  build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD/CMakeCache.txt" 2>/dev/null || true)
  flags=$(sed -n "s/^CMAKE_CXX_FLAGS_$(echo "${build_type:-none}" | tr a-z A-Z):[A-Z]*=//p" \
    "$BUILD/CMakeCache.txt" 2>/dev/null || true)
  echo "Transport benchmark: $(nproc) processors, $(uname -r), $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "Build: ${build_type:-unknown} ($flags), $BUILD"
  [ "$build_type" = Release ] || echo "Not a Release build: these figures are not for RESULTS.md."
  echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  row "scenario" "tool" "level" "rate" "sender" "receiver" "sender" "receiver"
  row "" "" "" "" "MiB" "MiB" "processor" "processor"
  row "--------" "----" "-----" "----" "------" "--------" "---------" "---------"

  runs=""
  small_rows "quiet"
  # Two processes that keep a processor each busy.
  for i in 1 2; do
    sh -c 'while :; do :; done' &
    BUSY="$BUSY $!"
  done
  small_rows "beside 2 busy"
  for pid in $BUSY; do kill "$pid" 2>/dev/null || true; done
  BUSY=""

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
  echo "Small-message runs, in the order taken:$runs"
  echo
  echo "Targets:$targets"
  echo
  echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); $(( $(date +%s) - started )) s in all."
}

if [ -n "$OUTPUT" ]; then
  main | tee "$OUTPUT"
else
  main
fi
