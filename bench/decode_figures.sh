#!/usr/bin/env bash
# The decoder's figures from one run of gbench_decode, each next to reading the
# same kind of stream from memory in that run, so that a busy machine slows both:
# raw stream bytes per second, that as a share of the memory read, and the floor
# each must reach.
#
# Usage: bench/decode_figures.sh [build dir (default: build)]
set -euo pipefail

build=${1:-build}
gbench=$build/gbench_decode
if [[ ! -x $gbench ]]; then
    echo "decode_figures: $gbench is not built (it needs Google Benchmark: apt-get install libbenchmark-dev)" >&2
    exit 1
fi

# Benchmark, what it measures, the floor in GB/s (- for none).
FIGURES=(
    "BM_MemoryRead|memory read (baseline)|-"
    "BM_DecodeMfmFast|clean MFM, 2HD 8 x 1024|2.0"
    "BM_DecodeMfmOneTrackFast|clean MFM, one track in the cache|-"
    "BM_Decode144Fast|clean MFM, 1.44 MB 18 x 512|2.0"
    "BM_DecodeFmFast|clean FM, 26 x 128|2.0"
    "BM_ScanSync4MFast|A1 syncs only|0.6"
    "BM_ScanIds4MFast|IDs without data|0.6"
    "BM_ScanIdsEveryOffsetFast|marks at every bit offset|0.6"
    "BM_ScanNoIndexMarkFast|no index mark (all by the scan)|-"
    "BM_ScanRandomFast|random bits|-"
    "BM_ReadSectorsFast|data fields read again|-"
    "BM_Crc16Clmul|CRC-16, carry-less multiplication|-"
    "BM_Crc16Table|CRC-16, slice-by-8 table|-"
)

filter=$(printf '%s\n' "${FIGURES[@]}" | cut -d'|' -f1 | paste -sd'|')
csv=$("$gbench" --benchmark_filter="^($filter)\$" --benchmark_format=csv 2>/dev/null)
rate() { awk -F, -v n="\"$1\"" '$1 == n { print $6 }' <<< "$csv"; }

memory=$(rate BM_MemoryRead)
printf '\nload average: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-36s %9s %10s %7s\n' "decoder figure" "GB/s" "of memory" floor
failed=0
for row in "${FIGURES[@]}"; do
    IFS='|' read -r name label floor <<< "$row"
    r=$(rate "$name")
    [[ -n $r ]] || { printf '%-36s %9s\n' "$label" "(not run)"; continue; }
    verdict=$(awk -v r="$r" -v f="$floor" 'BEGIN { if (f == "-") print ""; else print (r / 1e9 >= f ? "ok" : "BELOW") }')
    [[ $verdict == BELOW ]] && failed=1
    printf '%-36s %9.2f %9.1f%% %7s %s\n' "$label" "$(awk -v r="$r" 'BEGIN { print r / 1e9 }')" \
        "$(awk -v r="$r" -v m="$memory" 'BEGIN { print 100 * r / m }')" "$floor" "$verdict"
done
if ((failed)); then echo "decode_figures: a figure is below its floor (on a busy machine, see its share of the memory read)"; fi
