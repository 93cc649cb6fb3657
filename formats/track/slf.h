// SLF images: 160 track slots of sector headers and data that also keep each
// track's and sector's physical layout (encoding, gap and sync lengths, address
// marks, both CRCs, an error status). Read and written (output type 4).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/disk_image.h"
#include "core/sector_walk.h"

namespace zota {

inline constexpr std::uint32_t SLF_TRACK_SLOTS = 160;
inline constexpr std::uint32_t SLF_MAX_SECTORS = 26;

ResultCode open_slf(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out);

// 160 track slots of at most 26 sectors, sizes up to N = 7.
inline constexpr WriterCapacity SLF_CAPACITY{SLF_TRACK_SLOTS, SLF_MAX_SECTORS, 7};

// The writer's check: every present sector's H is 0 or 1, the heads an SLF
// sector header records (its reader takes no other). slf_why_not says where not.
bool slf_can_write(DiskImage& source);
bool slf_why_not(DiskImage& source, LayoutMismatch& out);

// Output type 4. Layout details come from an SLF source, from a decoded bit stream
// (byte counts x 32), or are the fixed defaults with CRCs computed here.
ResultCode write_slf(FileStream& out, DiskImage& source);

// Status bits of a sector header and SectorStatus codes, both ways. Combinations
// of bits read as STATUS_OK; codes without bits write 0.
std::uint8_t slf_status_code(std::uint32_t bits);
std::uint32_t slf_status_bits(std::uint8_t status);

// A 2D disk's 40 cylinders lie on the even SLF cylinders, cylinders 40 to 79 on the
// odd ones: the SLF slot of a 2D track slot (0..159), and back.
std::uint32_t slf_slot_of_2d_track(std::uint32_t track);
std::uint32_t slf_2d_track_of_slot(std::uint32_t slot);

}  // namespace zota
