// FDD images: a fixed 50172-byte header with a comment and an ID table of 160
// tracks x 26 sector entries, then the data of the sectors that are not one byte
// repeated (those keep only their fill byte).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/disk_image.h"
#include "core/sector_walk.h"

namespace zota {

inline constexpr std::uint32_t FDD_HEADER_SIZE = 50172;
inline constexpr std::uint32_t FDD_TRACK_SLOTS = 160;
inline constexpr std::uint32_t FDD_SECTOR_SLOTS = 26;
inline constexpr std::uint32_t FDD_COMMENT_SIZE = 128;

ResultCode open_fdd(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out);

inline constexpr WriterCapacity FDD_CAPACITY{FDD_TRACK_SLOTS, FDD_SECTOR_SLOTS, 7};

// The IDs an entry can hold: H 0 or 1, and C not 0xFF (which the reader takes for
// an empty entry or refuses). False when a present sector of the source has
// another; the writer's row runs this before any output exists.
bool fdd_can_hold(DiskImage& source);

// Output type 2. Sectors whose data is one byte repeated are stored as fill
// entries without data.
ResultCode write_fdd(FileStream& out, DiskImage& source);

// The media flag of an entry: 1 for high-density (2HD) media, 0 for double
// density. The writer's flag for a source sector that carries none.
std::uint8_t fdd_media_flag_for(std::int32_t density);

}  // namespace zota
