#!/usr/bin/env bash
# zota next to cp in one run, process start included, so that any per-byte work
# in a reader or writer shows:
#
#   - a one-sector conversion (start-up alone);
#   - two disks, the 2HD sample (77 x 2 x 8 x 1024, mostly empty sectors) and a
#     1.44 MB disk (80 x 2 x 18 x 512, no two sectors alike), into and out of every
#     container zota writes, and out of the containers it only reads;
#   - both disks out of TD0 files, stored and compressed (those against cp of the
#     raw output, the larger file), and out of NFD revision 1 files with retried
#     sectors and diagnostic records;
#   - a 1.44 MB disk out of the bit-stream images HFE and FDX;
#   - the peak memory of reading each container, over what a one-sector
#     conversion takes, against the input's size.
#
# A figure is `runs` conversions back to back against `runs` copies of the larger
# of the input and the output with cp (the bytes that must move anyway), taken
# three times in turn; the quickest of each is kept, so that a noisy machine
# slows both sides alike. Every round trip must give the disk back byte for byte.
#
# Usage: bench/convert_bench.sh [build dir (default: build)] [runs (default: 20)]
set -euo pipefail

build=${1:-build}
runs=${2:-20}
zota=$build/zota
for tool in zota make_sample make_bench_disks make_track_images make_td0_samples make_nfd1_sample run_batch; do
    if [[ ! -x $build/$tool ]]; then
        echo "convert_bench: build the $tool target in $build first" >&2
        exit 1
    fi
done

# Output type and extension of each container written, one row per writer, the
# ratios to cp that writing and reading it must stay within when they are not
# 1.3x, and how many bytes at its start may differ from run to run (the time of
# writing: in a DIM header it ends at byte 194).
WRITTEN=(
    "1 d88"
    "2 fdd"
    "3 nfd"
    "4 slf"
    "5 dcp"
    "6 dip"
    "7 fdi"
    "8 hfe 1.8x 1.3x"
    "9 imd 1.3x 1.3x 31"
    "10 hfe3 1.8x 1.3x"
    "11 mfm 1.8x 1.3x"
    "12 dim 1.3x 1.3x 194"
)
# Containers only read, by extension, with the file that holds the data (the data
# file of an index-and-data pair); NAME stands for the disk's name.
READ_ONLY=(
    "fix NAME.fix"
    "2hd NAME.DAT"
)
DISKS=(sample hd14)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/make_sample" "$work/sample.hdm"
"$build/make_bench_disks" "$work/sample.hdm" "$work"
"$build/make_track_images" "$work"

# Wall and processor (user + system) microseconds of `runs` runs of a command.
batch_us() { "$build/run_batch" "$runs" "$@" | cut -d' ' -f1-2; }

size_of() { stat -c %s "$1"; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }'; }

# One figure: zota's command against cp of the larger file, three times in turn.
# Prints: label, per run the wall microseconds of zota and cp and their ratio, the
# same for processor time, the limit, the bytes cp copies.
figure() {
    local label=$1 limit=$2 input=$3 output=$4
    shift 4
    local big=$input
    [[ -e $output && $(size_of "$output") -gt $(size_of "$input") ]] && big=$output
    local wz=0 cz=0 wc=0 cc=0 w c k
    for k in 1 2 3; do
        read -r w c < <(batch_us "$@")
        ((wz == 0 || w < wz)) && wz=$w
        ((cz == 0 || c < cz)) && cz=$c
        read -r w c < <(batch_us cp "$big" "$work/copy.bin")
        ((wc == 0 || w < wc)) && wc=$w
        ((cc == 0 || c < cc)) && cc=$c
    done
    printf '%-24s %7d %7d %6s  %7d %7d %6s  %5s %9d\n' "$label" $((wz / runs)) $((wc / runs)) "$(ratio $wz $wc)" \
        $((cz / runs)) $((cc / runs)) "$(ratio $cz $cc)" "$limit" "$(size_of "$big")"
}

# Two files alike, past the first $4 bytes where given.
same() {
    cmp -s -i "${4:-0}" "$1" "$2" || { echo "convert_bench: $3" >&2; exit 1; }
}

printf 'load average: %s; %s runs per figure, the quickest of three; microseconds per run\n' \
    "$(cut -d' ' -f1-3 /proc/loadavg)" "$runs"
printf '%-24s %7s %7s %6s  %7s %7s %6s  %5s %9s\n' figure "wall" "cp" ratio "cpu" "cp" ratio limit "cp bytes"

"$zota" -S 0 "$work/one.d88" "$work/one.hdm"
figure "one sector d88 -> raw" 1.3x "$work/one.d88" "$work/one.hdm" "$zota" -S 0 "$work/one.d88" "$work/one.hdm"

for disk in "${DISKS[@]}"; do
    raw=$work/$disk.hdm
    for row in "${WRITTEN[@]}"; do
        read -r type ext limit read_limit stamp <<< "$row"
        limit=${limit:-1.3x}
        read_limit=${read_limit:-1.3x}
        "$zota" -S "$type" "$raw" "$work/$disk.$ext"
        figure "$disk raw -> $ext" "$limit" "$raw" "$work/$disk.$ext" "$zota" -S "$type" "$raw" "$work/out.$ext"
        same "$work/out.$ext" "$work/$disk.$ext" "raw -> $ext is not repeatable" "${stamp:-0}"
        figure "$disk $ext -> raw" "$read_limit" "$work/$disk.$ext" "$work/back.hdm" "$zota" -S 0 "$work/$disk.$ext" "$work/back.hdm"
        same "$work/back.hdm" "$raw" "$disk $ext -> raw differs from the disk"
    done
    figure "$disk raw -> raw" 1.3x "$raw" "$work/back.hdm" "$zota" -S 0 "$raw" "$work/back.hdm"
    # HFE is what floppy emulators take; a D88 is what most users hold.
    figure "$disk d88 -> hfe" 1.8x "$work/$disk.d88" "$work/$disk.hfe" "$zota" -S 8 "$work/$disk.d88" "$work/out.hfe"
    same "$work/out.hfe" "$work/$disk.hfe" "$disk d88 -> hfe differs from raw -> hfe"
    for row in "${READ_ONLY[@]}"; do
        read -r ext data <<< "$row"
        data=$work/${data/NAME/$disk}
        "$zota" -S 0 "$work/$disk.$ext" "$work/back.hdm"
        figure "$disk $ext -> raw" 1.3x "$data" "$work/back.hdm" "$zota" -S 0 "$work/$disk.$ext" "$work/back.hdm"
        same "$work/back.hdm" "$raw" "$disk $ext -> raw differs from the disk"
    done
    "$build/make_td0_samples" "$raw" "$work/$disk.td0" "$work/${disk}_td.td0"
    for td0 in "$disk.td0" "${disk}_td.td0"; do
        "$zota" -S 0 "$work/$td0" "$work/back.hdm"
        figure "${td0%.td0} td0 -> raw" 1.5x "$work/$td0" "$work/back.hdm" "$zota" -S 0 "$work/$td0" "$work/back.hdm"
        same "$work/back.hdm" "$raw" "$td0 -> raw differs from the disk"
    done
    "$build/make_nfd1_sample" "$raw" "$work/${disk}_r1.nfd"
    "$zota" -S 0 "$work/${disk}_r1.nfd" "$work/back.hdm"
    figure "$disk nfd r1 -> raw" 1.3x "$work/${disk}_r1.nfd" "$work/back.hdm" "$zota" -S 0 "$work/${disk}_r1.nfd" "$work/back.hdm"
    same "$work/back.hdm" "$raw" "$disk nfd r1 -> raw differs from the disk"
done

for ext in hfe fdx; do
    "$zota" -S 0 "$work/hd18.$ext" "$work/track.hdm"
    figure "hd18 $ext -> raw" 1.3x "$work/hd18.$ext" "$work/track.hdm" "$zota" -S 0 "$work/hd18.$ext" "$work/track.hdm"
done

# Flux: the peer tools' SCP capture of a 1.44 MB disk (two revolutions a track,
# 57 MB unpacked) into raw, five runs; the raw must be the disk the capture was
# made from.
fixtures=$(cd "$(dirname "$0")/.." && pwd)/../shared/fixtures
if [[ -f $fixtures/flux/fat1440_gw.scp.gz && -f $fixtures/src/fat1440.img.gz ]]; then
    gzip -dc "$fixtures/flux/fat1440_gw.scp.gz" > "$work/fat1440.scp"
    gzip -dc "$fixtures/src/fat1440.img.gz" > "$work/fat1440.img"
    "$zota" -S 0 "$work/fat1440.scp" "$work/flux.img"
    same "$work/flux.img" "$work/fat1440.img" "scp -> raw differs from its source"
    all_runs=$runs
    runs=5
    figure "fat1440 scp -> raw" 1.0x "$work/fat1440.scp" "$work/flux.img" "$zota" -S 0 "$work/fat1440.scp" "$work/flux.img"
    runs=$all_runs
else
    echo "scp: skipped, the peer fixtures are not beside the project ($fixtures)"
fi

# Peak memory: what reading each container costs beyond a one-sector conversion,
# as a multiple of the input (at most 2).
{
    peak_kib() { "$build/run_batch" 1 "$zota" -S 0 "$1" "$work/peak.hdm" | cut -d' ' -f3; }
    "$build/make_long_track" "$work/long.d88" 2>/dev/null || true
    base=$(peak_kib "$work/one.d88")
    printf '\npeak memory, reading into raw: beyond %d KiB (a one-sector conversion), against the input\n' "$base"
    printf '%-24s %10s %10s %8s\n' input "input KiB" "peak KiB" "beyond/in"
    inputs=("$work/hd14.hdm")
    for row in "${WRITTEN[@]}"; do
        read -r _ ext _ <<< "$row"
        inputs+=("$work/hd14.$ext")
    done
    for row in "${READ_ONLY[@]}"; do
        read -r ext _ <<< "$row"
        inputs+=("$work/hd14.$ext")
    done
    inputs+=("$work/hd14.td0" "$work/hd14_td.td0" "$work/hd14_r1.nfd" "$work/hd18.hfe" "$work/hd18.fdx")
    [[ -e $work/long.d88 ]] && inputs+=("$work/long.d88")
    [[ -e $work/fat1440.scp ]] && inputs+=("$work/fat1440.scp")
    for input in "${inputs[@]}"; do
        # An index-and-data pair is as large as both its files.
        bytes=$(size_of "$input")
        [[ $input == *.2hd ]] && bytes=$((bytes + $(size_of "${input%.2hd}.DAT")))
        kib=$(peak_kib "$input")
        printf '%-24s %10d %10d %8s\n' "$(basename "$input")" $((bytes / 1024)) "$kib" \
            "$(awk -v k="$kib" -v b="$base" -v i="$bytes" 'BEGIN { printf "%.2f", (k - b) * 1024 / i }')"
    done
}
