// FIX images: up to 256 track records of 32-byte sector headers and data, found
// through a 1280-byte file header that also holds a comment. Read only.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/disk_image.h"

namespace zota {

inline constexpr std::uint32_t FIX_HEADER_SIZE = 1280;
inline constexpr std::uint32_t FIX_MAX_TRACKS = 256;
inline constexpr std::uint32_t FIX_MAX_COMMENT = 240;

ResultCode open_fix(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out);

}  // namespace zota
