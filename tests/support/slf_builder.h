// SLF files described in test code: track slots with their layout fields and
// sectors with every header field, laid out in slot order behind the track table.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/memory_file.h"

namespace zota::test {

struct SlfSector {
    std::uint8_t c = 0, h = 0, r = 1, n = 1;
    std::uint32_t status = 0;
    std::uint16_t sync = 192, gap2 = 352, gap2_sync = 192, gap3 = 1856;
    std::uint16_t id_crc = 0x1234, data_crc = 0x5678;
    std::uint32_t id_mark = 0xFEA1A1A1u, data_mark = 0xFBA1A1A1u;
    Bytes data;                               // empty: the pattern of its ID (sector_bytes)
    std::optional<std::uint32_t> data_offset;  // default: where the builder lays the data
};

struct SlfTrack {
    bool absent = false;  // block offset 0xFFFFFFFF
    std::uint32_t rate = 1660;
    std::uint16_t encoding = 2;
    std::uint32_t gap4a = 1232, sync = 192, gap1 = 800, reserved = 0;
    std::vector<SlfSector> sectors;
    std::optional<std::uint16_t> count;         // default: the sectors described
    std::optional<std::uint32_t> block_offset;  // default: where the block is laid
};

struct SlfDisk {
    std::vector<SlfTrack> tracks;  // by slot; slots beyond are absent
    std::uint32_t version = 0x00010000;
};

// The data an SLF sector carries.
Bytes slf_sector_data(const SlfSector& sector);

// cylinders x heads tracks of `sectors` MFM sectors of 128 << n bytes numbered 1..sectors.
SlfDisk slf_uniform(int cylinders, int heads, int sectors, int n);

Bytes slf_bytes(const SlfDisk& disk);

}  // namespace zota::test
