// DIP images: a raw sector image behind a 16-byte big-endian header and a free
// comment that runs up to the data offset.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/disk_image.h"
#include "core/sector_walk.h"

namespace zota {

inline constexpr std::uint32_t DIP_HEADER_SIZE = 16;
inline constexpr std::uint32_t DIP_WRITTEN_DATA_OFFSET = 256;

ResultCode open_dip(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out);

// The data is the source's linear view, which carries every present sector.
inline constexpr WriterCapacity DIP_CAPACITY{};

// Output type 6: a 256-byte header with an empty comment, then the linear view.
ResultCode write_dip(FileStream& out, DiskImage& source);

}  // namespace zota
