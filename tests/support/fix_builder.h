// FIX files described in test code: a header with its comment and track records of
// the three record types, each with its sector headers and data, laid out one after
// the other behind the 1280-byte header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/memory_file.h"

namespace zota::test {

struct FixSector {
    std::uint8_t c = 0, h = 0, r = 1, n = 1;
    std::uint8_t flags = 0;                 // 0x80 FM, 0x40 deleted, 0x20 data CRC error, 0x01 no data mark
    Bytes data;                             // empty: the pattern of its ID (sector_bytes)
    std::optional<std::uint16_t> position;  // data position value; default: where the builder lays the data
};

struct FixTrack {
    bool absent = false;       // offset 0
    bool unformatted = false;  // FF FF at the offset
    std::uint8_t type = 6;     // 6, 10 or 20
    std::vector<FixSector> sectors;
    std::optional<std::pair<std::uint8_t, std::uint8_t>> counts;  // default: the sectors, split in two
    std::uint16_t record_mark = 0xFFFF;
    std::optional<std::uint32_t> offset;  // the table's value; default: where the record is laid
};

struct FixDisk {
    std::uint8_t flag = 0;
    std::string comment;  // at most 224 bytes, NUL-terminated when shorter
    std::vector<FixTrack> tracks;  // by slot, at most 256
};

// Where the data of sector l of a record at O with k sectors lies for position v.
std::uint32_t fix_data_offset(std::uint8_t type, std::uint32_t o, std::uint32_t k, std::uint32_t l,
                              std::uint16_t v);

Bytes fix_sector_data(const FixSector& sector);

// cylinders x heads tracks of `sectors` MFM sectors of 128 << n bytes numbered 1..sectors.
FixDisk fix_uniform(int cylinders, int heads, int sectors, int n, std::uint8_t type = 6);

Bytes fix_bytes(const FixDisk& disk);

}  // namespace zota::test
