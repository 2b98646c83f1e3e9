#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. the normal build, all tests;
#   2. ASan+UBSan (clang), all tests;
#   3. TSan, the concurrency tests;
#   4. the libFuzzer targets (clang, ASan+UBSan), sharing one time budget (300 s),
#      side by side on the processors.
# Ends with one line "tests: N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "$(id -u)" -eq 0 ]; then scripts/setup-debian.sh; else sudo scripts/setup-debian.sh; fi

jobs=$(nproc)
# A test whose fixture cannot start fails here instead of skipping.
export FNK_REQUIRE_FIXTURES=1
fuzz_budget=${FUZZ_TOTAL_SECONDS:-300}  # all targets together; each gets at least 10 s
passed=0
failed=0

# "== phase: NAME N s" after each step, so that a log shows where the time went.
phase_start=$SECONDS
phase() {  # phase NAME: ends the phase that began at the previous call
  echo "== phase: $1 $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}

build() {  # build DIR [cmake args...] [-- build args...]
  local dir=$1; shift
  local configure=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do configure+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  cmake -S "$root" -B "$dir" -G Ninja "${configure[@]}" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" -j"$jobs" "$@"
}

run_ctest() {  # run_ctest DIR [ctest args...]
  local dir=$1; shift
  local log="$dir.ctest.log" rc=0
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 600 "$@" 2>&1 | tee "$log" || rc=$?
  local line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -z "$line" ]; then
    # "No tests were found" counts as nothing run; anything else is a failure
    grep -q 'No tests were found' "$log" && return 0
    failed=$((failed + 1)); return 0
  fi
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*tests passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad)); failed=$((failed + bad))
  [ "$rc" -eq 0 ] || [ "$bad" -gt 0 ] || failed=$((failed + 1))
}

# --- directory test environment: begin
# A Samba AD domain controller on 127.0.0.1 for the directory tests (ctest
# label "directory"); its settings are exported as FNK_DC_*, and it is
# stopped when this script ends. Without it those tests skip.
dc_state=${FNK_DC_STATE:-$root/testenv/state}
if testenv/dc-start.sh "$dc_state"; then
  trap 'testenv/dc-stop.sh "$dc_state" || true' EXIT
  set -a; . "$dc_state/dc.env"; set +a
else
  echo "directory test environment failed to start; the directory tests skip" >&2
  failed=$((failed + 1))
fi
# --- directory test environment: end
# --- two-domain test environment: begin
# Two AD domains with a trust, in a network namespace of their own, for the tests
# labelled "two_domains": started beside the build, awaited by those tests
# (FNK_TWO_DC_STATE), stopped when this script ends.
export FNK_TWO_DC_STATE=${FNK_TWO_DC_STATE:-$root/testenv/state/two-dc}
testenv/two-dc-start.sh --background --stop-with $$ "$FNK_TWO_DC_STATE" || failed=$((failed + 1))
# --- two-domain test environment: end
phase "setup and directory servers"

# Builds from scratch: the test programs with a precompiled GoogleTest header, each
# compiled as one unit. Debug information only where a report reads it: the
# sanitizers' and the fuzzers' stacks need file and line (-g1, -gline-tables-only),
# the normal build none (it is a quarter of the compile time).
test_build_flags=(-DFNK_PCH=ON -DFNK_UNITY=ON)
echo "== normal build"
build "$root/build" "${test_build_flags[@]}" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g0 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g0 -DNDEBUG"
phase "normal build"
run_ctest "$root/build"
phase "normal tests"

# Sanitizer builds at -O1, as the sanitizers recommend: about half the compile time.
sanitizer_flags=("${test_build_flags[@]}" -DFNK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1")

# clang compiles it in half the time g++ takes.
echo "== ASan+UBSan build"
build "$root/build-asan" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFNK_SANITIZE=address "${sanitizer_flags[@]}"
phase "ASan+UBSan build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest "$root/build-asan"
phase "ASan+UBSan tests"

echo "== TSan build (concurrency tests)"
# Only the test programs that hold tests labelled "concurrency" (as the normal build lists them).
mapfile -t tsan_targets < <(ctest --test-dir "$root/build" -N -L concurrency --show-only=json-v1 |
  python3 -c 'import json, os, sys; print("\n".join(sorted({os.path.basename(t["command"][0]) for t in json.load(sys.stdin)["tests"]})))')
build "$root/build-tsan" -DFNK_SANITIZE=thread "${sanitizer_flags[@]}" -- --target "${tsan_targets[@]}"
phase "TSan build"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest "$root/build-tsan" -L concurrency
phase "TSan tests"

CC=clang CXX=clang++ build "$root/build-fuzz" -DFNK_FUZZ=ON -DFNK_SANITIZE=address -DFNK_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" -- --target fuzz
phase "fuzz build"
mapfile -t fuzz_targets < <(find "$root/build-fuzz" -type f -name 'fuzz_*' -perm -u+x | sort)
fuzz_seconds=${FUZZ_SECONDS:-$(( fuzz_budget / (${#fuzz_targets[@]} > 0 ? ${#fuzz_targets[@]} : 1) ))}
[ "$fuzz_seconds" -ge 10 ] || fuzz_seconds=10
echo "== ${#fuzz_targets[@]} fuzz targets, ${fuzz_seconds} s each, $jobs at a time"
fuzz_one() {  # fuzz_one TARGET: runs it for its seconds; its exit status into build-fuzz/NAME.rc
  local target=$1 name corpus_src work rc=0
  name=$(basename "$target")
  rm -f "$root/build-fuzz/$name.rc"
  corpus_src=$(find "$root" -path "$root/build*" -prune -o -type d -path "*/fuzz/corpus/$name" -print | head -1)
  work="$root/build-fuzz/corpus/$name"
  mkdir -p "$work"
  [ -n "$corpus_src" ] && cp -r "$corpus_src/." "$work/"
  "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$root/build-fuzz/$name-" "$work" >"$root/build-fuzz/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$root/build-fuzz/$name.rc"
}
# Each target runs alone on one processor (libFuzzer uses one), so they run side by side.
running=0
for target in "${fuzz_targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait
for target in "${fuzz_targets[@]}"; do
  name=$(basename "$target")
  echo "-- $name"
  if [ "$(cat "$root/build-fuzz/$name.rc" 2>/dev/null)" = 0 ]; then
    passed=$((passed + 1)); tail -1 "$root/build-fuzz/$name.log"
  else
    failed=$((failed + 1)); tail -40 "$root/build-fuzz/$name.log"
  fi
done
phase "fuzz runs"
echo "== total: $SECONDS s"

echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
