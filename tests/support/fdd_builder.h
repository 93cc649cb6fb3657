// FDD files described in test code: tracks of sector entries, with fill entries,
// media flags and the header fields by name. Bad inputs patch the bytes built
// (fdd_entry_at says where an entry lies).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/disk_builder.h"
#include "support/memory_file.h"

namespace zota::test {

struct FddSector {
    std::uint8_t c = 0, h = 0, r = 1, n = 1;
    bool fm = false;
    bool deleted = false;
    std::uint8_t media = 1;            // entry byte 7
    std::optional<std::uint8_t> fill;  // a fill entry: no data, this byte repeated
    Bytes data;                        // empty: the pattern of its ID (sector_bytes)
    bool empty = false;                // an empty entry: no sector in this slot
};

struct FddTrack {
    std::vector<FddSector> sectors;  // by sector slot, at most 26
};

struct FddDisk {
    std::string version = "VFD1.00";  // written with a NUL behind it
    std::string comment;              // up to 128 bytes
    std::uint16_t write_protect = 0;
    std::uint16_t header_word = 0xFFFF;
    std::vector<FddTrack> tracks;  // by track slot, at most 160
};

// The data a sector stands for: its fill byte repeated, its own data or its pattern.
Bytes fdd_sector_data(const FddSector& sector);

// cylinders x heads tracks of `sectors` sectors of 128 << n bytes numbered 1..sectors.
FddDisk fdd_uniform(int cylinders, int heads, int sectors, int n, std::uint8_t media = 1);

// The file: header, then the data of the entries without fill, in entry order.
Bytes fdd_bytes(const FddDisk& disk);

// File offset of the entry of track slot t, sector slot s.
std::size_t fdd_entry_at(std::uint32_t t, std::uint32_t s);

}  // namespace zota::test
