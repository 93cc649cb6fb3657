// IMD files described in test code: a header with its comment, then track records
// of sectors with their data record types, with switches for what bad inputs get
// wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/disk_builder.h"
#include "support/memory_file.h"

namespace zota::test {

// Data record types.
enum ImdType : std::uint8_t {
    IMD_NO_DATA = 0,
    IMD_NORMAL = 1,
    IMD_FILLED = 2,
    IMD_DELETED = 3,
    IMD_DELETED_FILLED = 4,
    IMD_ERROR = 5,
    IMD_ERROR_FILLED = 6,
    IMD_DELETED_ERROR = 7,
    IMD_DELETED_ERROR_FILLED = 8,
};

struct ImdSector {
    std::uint8_t r = 1;
    std::optional<std::uint8_t> c, h;  // set: the record carries a cylinder (head) map
    std::uint8_t type = IMD_NORMAL;
    std::uint8_t fill = 0;  // the byte of the filled types
    Bytes data;             // the normal types: empty gives the pattern of the ID
};

struct ImdTrack {
    std::uint8_t mode = 3;  // MFM 500 kbit/s
    std::uint8_t cylinder = 0, head = 0;
    std::uint8_t size_code = 1;        // 0xFF: the sizes come from size_map
    std::vector<std::uint16_t> size_map;  // one per sector, for size code 0xFF
    std::vector<ImdSector> sectors;
    std::uint8_t extra_head_bits = 0;  // ORed into the head byte (bad inputs)
};

struct ImdFile {
    std::string first_line = "IMD 1.18: 02/03/2024 04:05:06";
    std::string comment;  // lines as given; CR LF and 0x1A follow
    bool terminated = true;  // false: no 0x1A ends the header
    std::vector<ImdTrack> tracks;
    Bytes trailing;  // bytes after the last record
};

// The bytes a sector of the record stands for, 128 << n of them.
Bytes imd_sector_data(const ImdTrack& track, std::size_t sector);

// cylinders x heads tracks of `sectors` sectors numbered 1..sectors, size code n.
ImdFile imd_uniform(int cylinders, int heads, int sectors, int n, std::uint8_t mode = 3);

Bytes imd_bytes(const ImdFile& file);

}  // namespace zota::test
