#!/usr/bin/env bash
# Batches next to cp -r in one run: 200 disks of 1.44 MB converted into each
# sector container and back, one job at a time and with the default jobs; the
# same into HFE; one batch at 1, 2, 4, 8 and 15 jobs; the peer tools' 57 MB SCP
# capture into raw next to cp of it; and the peak memory of a conversion and of
# a batch. Each figure is the quickest of three rounds taken in turn with its cp,
# so that a noisy machine slows both alike; it is printed beside its limit, which
# is a goal, not a test.
#
# Usage: bench/batch_bench.sh [build dir (default: build)] [disks (default: 200)]
set -euo pipefail

build=${1:-build}
disks=${2:-200}
zota=$build/zota
for tool in zota make_sample make_bench_disks run_batch; do
    if [[ ! -x $build/$tool ]]; then
        echo "batch_bench: build the $tool target in $build first" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/make_sample" "$work/sample.hdm"
"$build/make_bench_disks" "$work/sample.hdm" "$work" >/dev/null
mkdir "$work/raw"
for ((k = 0; k < disks; ++k)); do cp "$work/hd14.hdm" "$(printf '%s/raw/d%03d.hdm' "$work" "$k")"; done

# Output type and extension of each sector container written.
SECTOR=("1 d88" "2 fdd" "3 nfd" "4 slf" "5 dcp" "6 dip" "7 fdi" "9 imd" "12 dim")

wall_us() { "$build/run_batch" 1 "$@" | cut -d' ' -f1; }
peak_kib() { "$build/run_batch" 1 "$@" | cut -d' ' -f3; }
bytes_of() { du -sb "$1" | cut -f1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }'; }

# The quickest of three rounds of a batch into $work/out and of cp -r of the
# folder $1 (the larger of input and output) into $work/copy, in turn.
# Prints: label, zota ms, cp -r ms, ratio, limit.
figure() {
    local label=$1 limit=$2 copied=$3
    shift 3
    local bz=0 bc=0 w k
    for k in 1 2 3; do
        rm -rf "$work/out" && mkdir "$work/out"
        w=$(wall_us "$@")
        ((bz == 0 || w < bz)) && bz=$w
        rm -rf "$work/copy"
        w=$(wall_us cp -r "$copied" "$work/copy")
        ((bc == 0 || w < bc)) && bc=$w
    done
    printf '%-34s %8.1f %8.1f %7s  %6s\n' "$label" "$(awk -v a=$bz 'BEGIN{print a/1000}')" \
        "$(awk -v a=$bc 'BEGIN{print a/1000}')" "$(ratio $bz $bc)" "$limit"
}

larger() { if (($(bytes_of "$1") > $(bytes_of "$2"))); then echo "$1"; else echo "$2"; fi; }

printf 'load average: %s; %d cores; %d disks of 1.44 MB a batch; the quickest of three rounds\n' \
    "$(cut -d' ' -f1-3 /proc/loadavg)" "$(nproc)" "$disks"
printf '%-34s %8s %8s %7s  %6s\n' batch "zota ms" "cp ms" ratio limit

for row in "${SECTOR[@]}"; do
    read -r type ext <<< "$row"
    rm -rf "$work/$ext" && mkdir "$work/$ext"
    "$zota" -S "$type" -OUTDIR "$work/$ext" "$work"/raw/*.hdm
    big=$(larger "$work/raw" "$work/$ext")
    figure "raw -> $ext, -JOBS 1" 1.5x "$big" "$zota" -S -JOBS 1 "$type" -OUTDIR "$work/out" "$work"/raw/*.hdm
    figure "raw -> $ext, default jobs" 0.35x "$big" "$zota" -S "$type" -OUTDIR "$work/out" "$work"/raw/*.hdm
    figure "$ext -> raw, -JOBS 1" 1.5x "$big" "$zota" -S -JOBS 1 0 -OUTDIR "$work/out" "$work/$ext"/*."$ext"
    figure "$ext -> raw, default jobs" 0.35x "$big" "$zota" -S 0 -OUTDIR "$work/out" "$work/$ext"/*."$ext"
    # Every batch gives what one conversion gives.
    "$zota" -S "$type" "$work/raw/d000.hdm" "$work/one.$ext"
    # (IMD and DIM files carry the time they were written.)
    [[ $ext == imd || $ext == dim ]] || cmp -s "$work/one.$ext" "$work/$ext/d000.$ext" ||
        { echo "batch_bench: the batch's $ext differs from one conversion's" >&2; exit 1; }
    rm -rf "$work/$ext"
done

rm -rf "$work/hfe" && mkdir "$work/hfe"
"$zota" -S hfe -OUTDIR "$work/hfe" "$work"/raw/*.hdm
figure "raw -> hfe, default jobs" 0.5x "$work/hfe" "$zota" -S hfe -OUTDIR "$work/out" "$work"/raw/*.hdm
rm -rf "$work/hfe"

# Scaling: one batch at several job counts; 8 jobs should be at least 4x
# quicker than 1.
line="raw -> d88 at 1/2/4/8/15 jobs (ms):"
declare -A best
for k in 1 2 3; do
    for jobs in 1 2 4 8 15; do
        rm -rf "$work/out" && mkdir "$work/out"
        w=$(wall_us "$zota" -S -JOBS $jobs d88 -OUTDIR "$work/out" "$work"/raw/*.hdm)
        [[ -z ${best[$jobs]:-} || $w -lt ${best[$jobs]} ]] && best[$jobs]=$w
    done
done
for jobs in 1 2 4 8 15; do line+=" $(awk -v a=${best[$jobs]} 'BEGIN{printf "%.0f", a/1000}')"; done
printf '%s; 8 jobs %s quicker than 1 (limit: at least 4x)\n' "$line" "$(ratio ${best[1]} ${best[8]})"

# Flux: the peer tools' SCP capture of a 1.44 MB disk, 57 MB, into raw.
fixtures=$(cd "$(dirname "$0")/.." && pwd)/../shared/fixtures
if [[ -f $fixtures/flux/fat1440_gw.scp.gz ]]; then
    gzip -dc "$fixtures/flux/fat1440_gw.scp.gz" > "$work/fat1440.scp"
    bz=0 bc=0
    for k in 1 2 3 4 5; do
        w=$(wall_us "$zota" -S 0 "$work/fat1440.scp" "$work/flux.img"); ((bz == 0 || w < bz)) && bz=$w
        w=$(wall_us cp "$work/fat1440.scp" "$work/flux.copy"); ((bc == 0 || w < bc)) && bc=$w
    done
    one=0
    for k in 1 2 3; do
        w=$(wall_us "$zota" -S -JOBS 1 0 "$work/fat1440.scp" "$work/flux.img"); ((one == 0 || w < one)) && one=$w
    done
    printf 'fat1440 scp -> raw: %.1f ms, cp %.1f ms: %s (limit 1.0x); on one thread %.1f ms\n' \
        "$(awk -v a=$bz 'BEGIN{print a/1000}')" "$(awk -v a=$bc 'BEGIN{print a/1000}')" "$(ratio $bz $bc)" \
        "$(awk -v a=$one 'BEGIN{print a/1000}')"
    scp_peak=$(peak_kib "$zota" -S 0 "$work/fat1440.scp" "$work/flux.img")
    rm -f "$work/flux.img" "$work/flux.copy"
else
    echo "scp: skipped, the peer fixtures are not beside the project ($fixtures)"
fi

# Peak memory: a conversion holds its input and output and a constant; a batch
# as many of those as it runs at once.
one_peak=$(peak_kib "$zota" -S d88 "$work/raw/d000.hdm" "$work/one.d88")
small=$(peak_kib "$zota" -S 0 "$work/one.d88" "$work/one.hdm")
printf '\npeak memory (KiB): raw -> d88 of one disk %d (input + output %d), of one sector %d\n' "$one_peak" \
    $(( ($(stat -c %s "$work/raw/d000.hdm") + $(stat -c %s "$work/one.d88")) / 1024 )) "$small"
for jobs in 1 4 15; do
    rm -rf "$work/out" && mkdir "$work/out"
    printf '  batch at %2d jobs: %d (jobs x one conversion: %d)\n' $jobs \
        "$(peak_kib "$zota" -S -JOBS $jobs d88 -OUTDIR "$work/out" "$work"/raw/*.hdm)" $((jobs * one_peak))
done
[[ -n ${scp_peak:-} ]] && printf '  fat1440 scp -> raw: %d (the capture is %d)\n' "$scp_peak" \
    $(($(stat -c %s "$work/fat1440.scp") / 1024))
exit 0
