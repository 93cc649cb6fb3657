#!/usr/bin/env bash
# Times conversions of a 1.2 MB 2HD disk (77 x 2 x 8 x 1024) into and out of every
# container zota writes, next to a plain cp of the same file, process start
# included, so that any per-byte work in a reader or writer shows; and out of the
# containers zota only reads, made from the sample. Every round trip must also
# give the sample back byte for byte.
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

# Output type and extension of each container written; one row per writer.
WRITTEN=(
    "1 d88"
    "2 fdd"
    "3 nfd"
    "4 slf"
    "5 dcp"
    "6 dip"
    "7 fdi"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$make_sample" "$work/sample.hdm"

# Microseconds taken by one command.
elapsed_us() {
    local start end
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}

# Mean microseconds of a command over the runs.
mean_us() {
    local sum=0 i
    for ((i = 0; i < runs; i++)); do sum=$((sum + $(elapsed_us "$@"))); done
    echo $((sum / runs))
}

printf 'sample: 2HD 77 x 2 x 8 x 1024, %d bytes; mean of %d runs\n' "$(stat -c %s "$work/sample.hdm")" "$runs"
printf '%-6s %14s %14s %12s %14s\n' format "raw->fmt us" "fmt->raw us" "cp fmt us" "size"
for row in "${WRITTEN[@]}"; do
    read -r type ext <<< "$row"
    "$zota" -S "$type" "$work/sample.hdm" "$work/sample.$ext"
    into=$(mean_us "$zota" -S "$type" "$work/sample.hdm" "$work/out.$ext")
    out=$(mean_us "$zota" -S 0 "$work/sample.$ext" "$work/back.hdm")
    copy=$(mean_us cp "$work/sample.$ext" "$work/copy.$ext")
    printf '%-6s %14d %14d %12d %14d\n' "$ext" "$into" "$out" "$copy" "$(stat -c %s "$work/sample.$ext")"
    cmp -s "$work/back.hdm" "$work/sample.hdm" || { echo "convert_bench: $ext -> raw differs from the sample" >&2; exit 1; }
    cmp -s "$work/out.$ext" "$work/sample.$ext" || { echo "convert_bench: raw -> $ext is not repeatable" >&2; exit 1; }
done
printf '%-6s %14s %14s %12d\n' raw - "$(mean_us "$zota" -S 0 "$work/sample.hdm" "$work/back.hdm")" \
    "$(mean_us cp "$work/sample.hdm" "$work/copy.hdm")"

# Containers only read, made from the sample: reading them into raw, next to a cp
# of the file that holds the data (the data file of an index-and-data pair).
READ_ONLY=(
    "fix sample.fix"
    "2hd sample.DAT"
)
if [[ -x $build/make_read_only_samples ]] && "$build/make_read_only_samples" "$work/sample.hdm" "$work"; then
    for row in "${READ_ONLY[@]}"; do
        read -r ext data <<< "$row"
        out=$(mean_us "$zota" -S 0 "$work/sample.$ext" "$work/back.hdm")
        copy=$(mean_us cp "$work/$data" "$work/copy.$ext")
        printf '%-6s %14s %14d %12d %14d\n' "$ext" - "$out" "$copy" "$(stat -c %s "$work/$data")"
        cmp -s "$work/back.hdm" "$work/sample.hdm" || { echo "convert_bench: $ext -> raw differs from the sample" >&2; exit 1; }
    done
fi

# Peak memory of one conversion of a D88 holding a single track of 65535 sectors.
if [[ -x $build/make_long_track && -x /usr/bin/time ]] && "$build/make_long_track" "$work/long.d88"; then
    kib=$(/usr/bin/time -f %M "$zota" -S 0 "$work/long.d88" "$work/long.hdm" 2>&1 >/dev/null | tail -1)
    printf 'long track: %d bytes of D88 (65535 sectors on one track) -> raw, peak %d KiB\n' \
        "$(stat -c %s "$work/long.d88")" "$kib"
fi
