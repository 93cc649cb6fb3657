// FDI files described in test code: the eight header fields, each settable to what
// a bad input holds, over raw sector data.
#pragma once

#include <cstdint>
#include <optional>

#include "support/memory_file.h"

namespace zota::test {

struct FdiFile {
    std::uint32_t reserved = 0;
    std::uint32_t media_type = 0x90;
    std::uint32_t header_size = 4096;
    std::optional<std::uint32_t> data_size;  // default: the data's length
    std::uint32_t sector_size = 0;
    std::uint32_t sectors = 0;
    std::uint32_t heads = 0;
    std::uint32_t cylinders = 0;
    Bytes data;
};

// A header stating cylinders x heads x sectors x sector_size over the given data.
FdiFile fdi_file(std::uint32_t cylinders, std::uint32_t heads, std::uint32_t sectors, std::uint32_t sector_size,
                 Bytes data);

// The header takes 4096 bytes whatever header_size says.
Bytes fdi_bytes(const FdiFile& file);

}  // namespace zota::test
