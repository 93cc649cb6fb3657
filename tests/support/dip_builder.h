// DIP files described in test code: the header, with switches for the fields that
// bad inputs get wrong, a comment and raw sector data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "support/memory_file.h"

namespace zota::test {

struct DipFile {
    std::uint16_t signature = 0x0108;
    std::optional<std::uint32_t> size_field;  // default: the file's length
    std::uint16_t data_offset = 256;
    std::array<std::uint8_t, 8> reserved{};
    Bytes comment;  // from offset 16, zero-padded (or cut) up to the data offset
    Bytes data;
};

Bytes dip_bytes(const DipFile& file);

}  // namespace zota::test
