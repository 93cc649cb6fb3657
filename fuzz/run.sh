#!/usr/bin/env bash
# Runs fuzz targets of a fuzz build for a set time each, at most <parallel> at
# once, and fails when any of them finds a crash, a leak, a timeout or an
# allocation over the limits.
#
#   fuzz/run.sh <build dir> <seconds> <parallel> [target ...]   (default: all)
#
# Each target starts from its generated seeds (<build>/seeds/<t>) and keeps what
# it learns in <build>/corpus/<t>, so later runs go on from there. Findings land in
# <build>/findings/<t>/, the full output in <build>/logs/<t>.log.
set -uo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 <build dir> <seconds> <parallel> [target ...]" >&2
  exit 2
fi
build=$1 seconds=$2 parallel=$3
shift 3

# Limits for one floppy image. The largest a reader meets is a 2.88 MB raw image
# or a track image of some megabytes; no single allocation needs more than a few
# times that, so 64 MB leaves a wide margin and still catches any size taken from a
# header on trust. The process as a whole also holds libFuzzer's corpus and the
# sanitizer's quarantine (up to 256 MB): 1 GB is half of libFuzzer's default.
# Every input, the largest seeds included, is driven in well under a second.
MALLOC_LIMIT_MB=${FUZZ_MALLOC_LIMIT_MB:-64}
RSS_LIMIT_MB=${FUZZ_RSS_LIMIT_MB:-1024}
TIMEOUT_S=${FUZZ_TIMEOUT:-10}
# More libFuzzer flags for every target, e.g. FUZZ_FLAGS=-use_value_profile=1.
read -r -a extra_flags <<<"${FUZZ_FLAGS:-}"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for exe in "$build"/fuzz_*; do
    name=${exe##*/fuzz_}
    [ "$name" = seeds ] && continue
    [ -x "$exe" ] && targets+=("$name")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build" >&2
  exit 1
fi

mkdir -p "$build/logs"
run_one() {
  local t=$1
  local exe="$build/fuzz_$t" seeds="$build/seeds/$t"
  if [ ! -x "$exe" ] || [ ! -d "$seeds" ]; then
    echo "fuzz_$t or its seeds $seeds are missing" >"$build/logs/$t.log"
    return 1
  fi
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  # Inputs as large as the largest seed: a raw image's size is what selects its layout.
  local max_len
  max_len=$(find "$seeds" -type f -printf '%s\n' | sort -n | tail -n 1)
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$exe" "$build/corpus/$t" "$seeds" \
    -max_total_time="$seconds" -timeout="$TIMEOUT_S" -max_len="${max_len:-4096}" \
    -rss_limit_mb="$RSS_LIMIT_MB" -malloc_limit_mb="$MALLOC_LIMIT_MB" \
    -artifact_prefix="$build/findings/$t/" -print_final_stats=1 "${extra_flags[@]}" \
    >"$build/logs/$t.log" 2>&1
}

running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
  ( run_one "$t"; echo $? >"$build/logs/$t.rc" ) &
  running=$((running + 1))
done
wait

failed=0
printf '%-10s %-8s %12s %8s %8s\n' target result executions cov ft
for t in "${targets[@]}"; do
  rc=$(cat "$build/logs/$t.rc" 2>/dev/null || echo 1)
  log="$build/logs/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  if [ "$rc" = 0 ]; then result=ok; else result=FAILED; failed=1; fi
  printf '%-10s %-8s %12s %8s %8s\n' "$t" "$result" "${execs:--}" "${cov:--}" "${ft:--}"
done
if [ "$failed" != 0 ]; then
  echo "a fuzz target failed: see $build/logs/<target>.log and $build/findings/<target>/" >&2
  for t in "${targets[@]}"; do
    rc=$(cat "$build/logs/$t.rc" 2>/dev/null || echo 1)
    [ "$rc" = 0 ] || { echo "--- $t"; grep -E 'ERROR|SUMMARY|broken promise|out-of-memory|timeout|missing' "$build/logs/$t.log" | head -n 5; } >&2
  done
  exit 1
fi
