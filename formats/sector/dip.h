// DIP images: a raw sector image behind a 16-byte big-endian header and a free
// comment that runs up to the data offset.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/disk_image.h"
#include "core/raw_image.h"
#include "core/sector_walk.h"

namespace zota {

inline constexpr std::uint32_t DIP_HEADER_SIZE = 16;
inline constexpr std::uint32_t DIP_WRITTEN_DATA_OFFSET = 256;

ResultCode open_dip(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out);
// The same with the data read in the layout the user tells.
ResultCode open_dip_told(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                         const ToldLayout& told, DiskImagePtr& out);

// The data is the source's linear view, which carries every present sector.
inline constexpr WriterCapacity DIP_CAPACITY{};

// Output type 6: a 256-byte header with the source's comment, then the linear view.
ResultCode write_dip(FileStream& out, DiskImage& source);
// A DIP file keeps no geometry: its reader takes the layout from the data's size,
// so a disk whose size no layout has would be a file nothing reads.
bool dip_can_write(DiskImage& source);

}  // namespace zota
