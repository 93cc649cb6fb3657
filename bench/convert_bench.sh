#!/usr/bin/env bash
# Times D88 -> raw and raw -> D88 conversions of a 1.2 MB 2HD disk next to a plain
# cp of the same input, so that any per-byte work in a reader or writer shows.
#
# Usage: bench/convert_bench.sh [build dir (default: build)] [runs (default: 5)]
set -euo pipefail

build=${1:-build}
runs=${2:-5}
zota=$build/zota
make_sample=$build/make_sample
if [[ ! -x $zota || ! -x $make_sample ]]; then
    echo "convert_bench: build the zota and make_sample targets in $build first" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$make_sample" "$work/sample.hdm"
"$zota" -S 1 "$work/sample.hdm" "$work/sample.d88"

# Microseconds taken by one command.
elapsed_us() {
    local start end
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}

printf 'input: %s (%d bytes), %s (%d bytes)\n' sample.d88 "$(stat -c %s "$work/sample.d88")" \
    sample.hdm "$(stat -c %s "$work/sample.hdm")"
printf '%-4s %16s %12s %16s %12s\n' run "d88->raw us" "cp d88 us" "raw->d88 us" "cp raw us"

sum_to_raw=0 sum_cp_d88=0 sum_to_d88=0 sum_cp_raw=0
for ((i = 1; i <= runs; i++)); do
    to_raw=$(elapsed_us "$zota" -S 0 "$work/sample.d88" "$work/out.hdm")
    cp_d88=$(elapsed_us cp "$work/sample.d88" "$work/copy.d88")
    to_d88=$(elapsed_us "$zota" -S 1 "$work/sample.hdm" "$work/out.d88")
    cp_raw=$(elapsed_us cp "$work/sample.hdm" "$work/copy.hdm")
    printf '%-4d %16d %12d %16d %12d\n' "$i" "$to_raw" "$cp_d88" "$to_d88" "$cp_raw"
    sum_to_raw=$((sum_to_raw + to_raw))
    sum_cp_d88=$((sum_cp_d88 + cp_d88))
    sum_to_d88=$((sum_to_d88 + to_d88))
    sum_cp_raw=$((sum_cp_raw + cp_raw))
done
printf '%-4s %16d %12d %16d %12d\n' mean $((sum_to_raw / runs)) $((sum_cp_d88 / runs)) \
    $((sum_to_d88 / runs)) $((sum_cp_raw / runs))

# The conversions must also be right, not only fast.
cmp -s "$work/out.hdm" "$work/sample.hdm" || { echo "convert_bench: D88 -> raw differs from the sample" >&2; exit 1; }
cmp -s "$work/out.d88" "$work/sample.d88" || { echo "convert_bench: raw -> D88 differs from the first D88" >&2; exit 1; }
