// DCP files described in test code: a disk type, which tracks are stored, and
// switches for the header bytes that bad inputs get wrong. Sector data tells its
// track, record and place, so a sector read from the wrong spot shows.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "support/memory_file.h"

namespace zota::test {

// The geometry of a disk type, a table of its own here so that a misreading of the
// reader's table cannot hide in both.
struct DcpShape {
    std::uint32_t track_slots = 0;
    std::uint32_t sectors = 0;
    std::uint32_t size_on_track0 = 0;
    std::uint32_t size = 0;  // on every other track
    bool interleaved = false;  // 0x11 and 0x19
};
DcpShape dcp_shape(std::uint8_t type);  // throws for a type that does not exist

// The data of the sector with record r on track slot t.
Bytes dcp_sector_data(std::uint32_t track, std::uint32_t r, std::uint32_t size);

struct DcpDisk {
    std::uint8_t type = 0x01;
    std::set<std::uint32_t> not_stored;           // flagged 0, their data left out
    std::map<std::uint32_t, std::uint8_t> flags;  // slot -> flag byte, over the computed ones
    std::uint8_t last_byte = 1;                   // offset 161
    Bytes extra;                                  // after the data
};

Bytes dcp_bytes(const DcpDisk& disk);

}  // namespace zota::test
