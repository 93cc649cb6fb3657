// DIM files described in test code: a disk type, the flag of each track slot,
// the comment and the clock bytes, and what each stored track holds (by default
// a pattern of its slot), with switches for what bad files get wrong. Also the
// disks a writer is handed: the type's own IDs on chosen tracks.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/disk_builder.h"
#include "support/memory_file.h"

namespace zota::test {

// The six disk types, by the byte of the header.
enum DimType : std::uint8_t {
    DIM_2HD = 0x00,   // 8 x 1024, R 1..8
    DIM_2HS = 0x01,   // 9 x 1024, R 10..18; the disk's first sector R 1
    DIM_2HC = 0x02,   // 15 x 512, R 1..15
    DIM_2HDE = 0x03,  // 9 x 1024, R 1..9 on head 0x80 + side; the disk's first sector on head 0
    DIM_2HQ = 0x09,   // 18 x 512, R 1..18
    DIM_N88 = 0x11,   // 26 x 256, R 1..26; track slot 0: 26 x 128 FM in the first half of its room
};

struct DimFile {
    std::uint8_t type = DIM_2HD;
    std::vector<std::uint8_t> flags;  // by track slot; missing slots are 0 (not stored)
    std::string signature = "DIFC HEADER  ";
    std::array<std::uint8_t, 8> date_time{};  // 0xBA..0xC1
    std::string comment;                      // bytes from 0xC2 on, up to 61 of them
    std::uint8_t byte_fe = 0;                 // the comment field's last byte, when the comment leaves it
    std::uint8_t over_track = 0;
    std::map<std::uint32_t, Bytes> data;  // a stored track's bytes by slot; else its pattern
    std::size_t cut = 0;                  // bytes left off the end
    Bytes trailing;                       // bytes after the last track
};

// What one stored track of the type takes in the file.
std::uint32_t dim_track_bytes(std::uint8_t type);
// The type's sectors on track slot t, in the order the file stores them: C, H,
// R, N and FM, data empty.
std::vector<TestSector> dim_sector_ids(std::uint8_t type, std::uint32_t slot);

// The bytes a stored track of the file holds: its own, or a pattern of its slot.
Bytes dim_track_data(const DimFile& file, std::uint32_t slot);

// Track slots 0 .. tracks - 1 stored, each with its pattern.
DimFile dim_uniform(std::uint8_t type, std::uint32_t tracks);

Bytes dim_bytes(const DimFile& file);

// A disk as a writer gets it: the type's IDs on track slots 0 .. tracks - 1
// (absent slots in `skip`), each sector's data a pattern of its ID.
TestDisk dim_disk(std::uint8_t type, std::uint32_t tracks, std::int32_t density = DENSITY_2HD,
                  const std::vector<std::uint32_t>& skip = {});

}  // namespace zota::test
