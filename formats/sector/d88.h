// D88 images: up to 32 disks per file, each a 688-byte header with a table of track
// offsets, followed by its tracks of 16-byte sector headers and data.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/disk_image.h"
#include "core/sector_walk.h"

namespace zota {

inline constexpr std::uint32_t D88_HEADER_SIZE = 688;
inline constexpr std::uint32_t D88_SECTOR_HEADER_SIZE = 16;
inline constexpr std::uint32_t D88_MAX_DISKS = 32;

// The names D88 files go by. Under these the reader repairs what collections'
// files get wrong; a file found by probing is read strictly.
inline constexpr std::u16string_view D88_EXTENSIONS[] = {u"d88", u"d77", u"d68", u"d98", u"88d", u"d8u", u"1dd"};

ResultCode open_d88(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out);

// 164 track slots, a 16-bit sector count per track, sizes up to N = 6: the
// reader takes no larger N, so a D88 of one would not read back. (The writer
// called directly still writes an N = 7 sector whole.)
inline constexpr WriterCapacity D88_CAPACITY{164, 0xFFFF, 6};

// Output type 1: one disk holding every present sector of the source.
ResultCode write_d88(FileStream& out, DiskImage& source);

// The media byte both ways. A media byte of 0x00 means 1D when at most 42 track
// slots hold sectors.
std::int32_t d88_density_from_media(std::uint8_t media, std::uint32_t tracks_with_sectors);
std::uint8_t d88_media_from_density(std::int32_t density);

}  // namespace zota
