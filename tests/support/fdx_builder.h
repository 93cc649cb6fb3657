// FDX files from a readable description: header fields by name, one track block
// per cylinder and head holding its bit count and stream.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "support/memory_file.h"
#include "support/track_encoder.h"

namespace zota::test {

struct FdxHeader {
    std::uint8_t version = 3;
    std::uint32_t disk_type = 2;
    std::optional<std::uint32_t> cylinders;  // unset: tracks / heads
    std::uint32_t heads = 2;
    std::uint32_t bit_rate = 500;
    std::uint32_t rpm = 360;
    std::uint32_t flag = 0;
    std::optional<std::uint32_t> block_size;  // unset: the longest track, rounded up to 256
};

struct FdxTrack {
    Bytes stream;                       // as fdx_stream() makes it
    std::optional<std::uint32_t> bits;  // unset: 8 per stream byte
};

struct FdxDisk {
    FdxHeader header;
    std::vector<FdxTrack> tracks;  // block order: cylinder * heads + head
};

// One track's stream: most significant bit first, no phase shift.
Bytes fdx_stream(const EncTrack& track);
FdxDisk fdx_disk(int cylinders, int heads, const std::function<EncTrack(int c, int h)>& make);

// Blocks are laid for every described track; the header may claim others.
Bytes build_fdx(const FdxDisk& disk);
std::uint32_t fdx_block_size(const FdxDisk& disk);
// File offset of the first stream byte of block k.
std::uint64_t fdx_stream_offset(const FdxDisk& disk, std::uint32_t k);

}  // namespace zota::test
