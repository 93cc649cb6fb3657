// Teledisk (TD0) images: a 12-byte header, then (in "td" files compressed as a
// whole) an optional comment, and tracks of sector headers with their data coded
// raw, as repeated pairs or as runs of literal and repeated blocks.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/disk_image.h"

namespace zota {

// The most a TD0 disk may hold, as decompressed bytes and as sector data.
inline constexpr std::uint64_t TD0_LIMIT = MAX_DECODED_BYTES;

ResultCode open_td0(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out);

// Teledisk's CRC-16: polynomial 0xA097, preset 0, most significant bit first.
std::uint16_t td0_crc(const std::uint8_t* data, std::size_t length, std::uint16_t crc = 0);

}  // namespace zota
