// D88 files described in test code: disks of tracks of sectors, with switches for
// the fields that bad inputs get wrong.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/disk_image.h"
#include "support/disk_builder.h"
#include "support/memory_file.h"

namespace zota::test {

struct D88Sector {
    std::uint8_t c = 0, h = 0, r = 1, n = 1;
    bool fm = false;
    bool deleted = false;
    std::uint8_t status = STATUS_OK;
    Bytes data;                               // empty: the pattern of its ID (sector_bytes)
    std::optional<std::uint16_t> count;       // sector-count field; default: the track's sectors
    std::optional<std::uint16_t> size_field;  // data-size field; default: the data's length
};

struct D88Track {
    std::vector<D88Sector> sectors;  // none: the slot's offset is 0
};

struct D88Disk {
    std::string name;  // up to 17 bytes, NUL-padded
    std::uint8_t write_protect = 0;
    std::uint8_t media = 0x20;
    std::vector<D88Track> tracks;     // by track slot
    std::uint32_t first_track = 688;  // 0x2A0 for a 160-slot table
    std::uint32_t gap_after_each_track = 0;
    std::optional<std::uint32_t> disk_size;    // default: the bytes written
    std::map<std::uint32_t, std::uint32_t> offsets;  // slot -> offset, over the computed ones
};

// The data a D88 sector carries.
Bytes d88_sector_data(const D88Sector& sector);

// cylinders x heads tracks of `sectors` sectors of 128 << n bytes numbered 1..sectors.
D88Disk d88_uniform(int cylinders, int heads, int sectors, int n, std::uint8_t media = 0x20);

Bytes d88_bytes(const D88Disk& disk);
// Disks back to back.
Bytes d88_file(const std::vector<D88Disk>& disks);

// The first disk of a D88 file as a test reads it, without the program's reader:
// its media byte and the sectors of each track slot in track order, with data.
struct ParsedD88 {
    std::uint8_t media = 0;
    std::map<std::uint32_t, std::vector<D88Sector>> tracks;
};
ParsedD88 parse_d88(const Bytes& file);

}  // namespace zota::test
