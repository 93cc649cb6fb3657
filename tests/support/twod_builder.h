// 2D/2DD/2HD index-and-data pairs described in test code: the index's version text
// and track records of sector entries, and the data file of the stored sectors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/memory_file.h"

namespace zota::test {

inline constexpr const char* TWOD_VERSION_2D = "2D  ver1.0";
inline constexpr const char* TWOD_VERSION_2DD = "2DD ver1.0";
inline constexpr const char* TWOD_VERSION_2HD = "ver 1.10  ";

struct TwoDSector {
    std::uint8_t c = 0, h = 0, r = 1, n = 1;
    std::optional<std::uint8_t> fill;     // not stored: every byte is this one (data flag 1)
    bool deleted = false;
    Bytes data;                           // stored data; empty: the pattern of its ID (sector_bytes)
    std::optional<std::uint8_t> n_again;  // entry byte 6; default n
    std::optional<std::uint8_t> data_flag, deleted_flag;  // the raw bytes, over the fields above
};

struct TwoDTrack {
    bool mfm = true;
    std::vector<TwoDSector> sectors;
    std::optional<std::uint8_t> count, mfm_flag;  // the raw bytes, over the fields above
};

struct TwoDDisk {
    std::string version = TWOD_VERSION_2HD;  // 10 bytes
    // Unset: enough for the tracks described, padded with empty records to 2 x c.
    // Set: the byte as given, and only the records described.
    std::optional<std::uint8_t> cylinders;
    std::vector<TwoDTrack> tracks;  // by track slot
};

struct TwoDFiles {
    Bytes index;
    Bytes data;
};

// The data a stored sector carries.
Bytes twod_sector_data(const TwoDSector& sector);

// cylinders x heads tracks of `sectors` MFM sectors of 128 << n bytes numbered 1..sectors.
TwoDDisk twod_uniform(int cylinders, int heads, int sectors, int n, const char* version = TWOD_VERSION_2HD);

TwoDFiles twod_files(const TwoDDisk& disk);

}  // namespace zota::test
