// ImageDisk (IMD) images: a text header whose lines after the first are the
// comment, then one record per track with its sector IDs and, per sector, its data
// (whole or as one repeated byte), deleted mark and data CRC error.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/disk_image.h"
#include "core/sector_walk.h"

namespace zota {

ResultCode open_imd(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out);

// Cylinders 0..255 on two heads, 255 sectors per track, sizes up to N = 6.
inline constexpr WriterCapacity IMD_CAPACITY{512, 255, 6};
// The writer keeps a source's comment up to this many bytes (the format has no
// limit; the bound keeps one comment from costing more than a track).
inline constexpr std::uint32_t IMD_COMMENT_KEPT = 65536;

// What a record can say of a track: one cylinder 0..255 and head 0 or 1 per track
// slot, one encoding and one size code for all its sectors (a size map is read but
// not written: most readers refuse it). False when a track of the source has
// something else; the writer's row runs this before any output exists.
bool imd_can_hold(DiskImage& source);

// Output type 9. The header's first line carries the time of writing.
ResultCode write_imd(FileStream& out, DiskImage& source);

}  // namespace zota
