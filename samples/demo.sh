#!/bin/sh
# Converts the sample 2HD disk from raw to D88 and back, and checks that the round
# trip gives the sample back byte for byte.
set -eu
build=${1:-build}
work=$build/demo
rm -rf "$work"
mkdir -p "$work"

"$build/make_sample" "$work/sample.hdm"
echo "Sample disk: $work/sample.hdm ($(wc -c < "$work/sample.hdm") bytes, 77 cylinders x 2 sides x 8 x 1024 bytes, FAT12)"
echo
# The output's extension names the type (or name it first: zota d88 IN OUT).
echo "\$ zota sample.hdm sample.d88"
"$build/zota" "$work/sample.hdm" "$work/sample.d88"
echo "\$ zota sample.d88 roundtrip.hdm"
"$build/zota" "$work/sample.d88" "$work/roundtrip.hdm"
echo
if cmp -s "$work/sample.hdm" "$work/roundtrip.hdm"; then
  echo "Round trip raw -> D88 -> raw reproduces the sample byte for byte ($(wc -c < "$work/sample.d88") bytes of D88)."
else
  echo "Round trip differs!" >&2
  exit 1
fi
