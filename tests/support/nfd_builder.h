// NFD files described in test code: tracks of sector entries with their status,
// result bytes and drive type, and the header fields by name. Bad inputs patch the
// bytes built (nfd_entry_at says where an entry lies).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/disk_builder.h"
#include "support/memory_file.h"

namespace zota::test {

struct NfdSector {
    std::uint8_t c = 0, h = 0, r = 1, n = 1;
    bool fm = false;
    bool deleted = false;
    std::uint8_t status = 0;
    std::uint8_t st0 = 0, st1 = 0, st2 = 0;
    std::uint8_t drive_type = 0x90;
    Bytes data;          // empty: the pattern of its ID (sector_bytes)
    bool empty = false;  // an empty entry: no sector in this slot
};

struct NfdTrack {
    std::vector<NfdSector> sectors;  // by sector slot, at most 26
};

struct NfdDisk {
    std::string comment;  // up to 256 bytes
    std::uint8_t write_protect = 0;
    std::uint8_t heads = 2;
    std::uint32_t data_offset = 0x10A10;  // larger: zero bytes between header and data
    std::vector<NfdTrack> tracks;         // by track slot, at most 163
};

Bytes nfd_sector_data(const NfdSector& sector);

// cylinders x heads tracks of `sectors` sectors of 128 << n bytes numbered 1..sectors.
NfdDisk nfd_uniform(int cylinders, int heads, int sectors, int n, std::uint8_t drive_type = 0x90);

// The file: header, then from the data offset the data of every entry in entry order.
Bytes nfd_bytes(const NfdDisk& disk);

// File offset of the entry of track slot t, sector slot s.
std::size_t nfd_entry_at(std::uint32_t t, std::uint32_t s);

}  // namespace zota::test
