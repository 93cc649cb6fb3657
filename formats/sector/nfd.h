// NFD images (revision 0): a fixed 68112-byte header with a comment and an ID
// table of 163 tracks x 26 sector entries that keep each sector's controller
// status, result bytes ST0..ST2 and drive type; the sector data follows in entry
// order.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/disk_image.h"
#include "core/sector_walk.h"

namespace zota {

inline constexpr std::uint32_t NFD_HEADER_SIZE = 68112;
inline constexpr std::uint32_t NFD_TRACK_SLOTS = 163;
inline constexpr std::uint32_t NFD_SECTOR_SLOTS = 26;
inline constexpr std::uint32_t NFD_COMMENT_SIZE = 256;
// The writer leaves the comment field NUL-terminated.
inline constexpr std::uint32_t NFD_COMMENT_WRITTEN = 255;

// Drive-type codes.
inline constexpr std::uint8_t NFD_DRIVE_2DD = 0x10;
inline constexpr std::uint8_t NFD_DRIVE_2HD_18X512 = 0x30;
inline constexpr std::uint8_t NFD_DRIVE_2HD = 0x90;

ResultCode open_nfd(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out);

inline constexpr WriterCapacity NFD_CAPACITY{NFD_TRACK_SLOTS, NFD_SECTOR_SLOTS, 7};

// The IDs an entry can hold: H 0 or 1, and C not 0xFF (the mark of an empty
// entry), and a drive type it has a code for (revision 1's 0, "by the sector
// size", has none). False when a present sector of the source has another; the
// writer's row runs this before any output exists, and nfd_why_not says where.
bool nfd_can_hold(DiskImage& source);
bool nfd_why_not(DiskImage& source, LayoutMismatch& out);

// Output type 3, with the source's comment (up to 255 bytes).
ResultCode write_nfd(FileStream& out, DiskImage& source);

// The density an NFD image reports, by the counted bytes of its fullest track (an
// FM sector counts twice): 6656 or more 2HD, 4096 or more 2DD, else 2D.
std::int32_t nfd_density_from_track_bytes(std::uint64_t fullest_track_bytes);

// The drive type written for a source sector without NFD detail.
std::uint8_t nfd_drive_type_for(std::int32_t density, std::int32_t sectors_per_track, std::int32_t sector_size);

}  // namespace zota
