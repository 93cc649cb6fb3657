// FDI images: a raw sector image behind a 4096-byte header whose first 32 bytes are
// eight little-endian 32-bit fields, among them the disk's geometry.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/disk_image.h"
#include "core/sector_walk.h"

namespace zota {

inline constexpr std::uint32_t FDI_HEADER_SIZE = 4096;
// The data area must be smaller than this.
inline constexpr std::uint64_t FDI_DATA_LIMIT = 4121440;

ResultCode open_fdi(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out);

struct FdiGeometry {
    std::uint32_t present_tracks = 0;  // track slots holding sectors (one per cylinder when one-sided)
    std::uint32_t heads = 0;           // 1 or 2
    std::uint32_t sectors = 0;         // per present track
    std::uint32_t sector_size = 0;
};

// The source's geometry when it is uniform: present track slots contiguous from 0
// (every other slot when one-sided), each with the same number of present sectors,
// all of one size, none after an absent slot. Nothing otherwise.
std::optional<FdiGeometry> fdi_uniform_geometry(DiskImage& source);

// The driver's check for output type 7: the geometry is uniform and an FDI header
// can state it in a form this reader takes back.
bool can_write_fdi(DiskImage& source);

// 0x10, 0x30, 0x50 or 0x90 by track size, track count and sector size.
std::uint32_t fdi_media_type(const FdiGeometry& geometry);

// What a header can state (cylinders up to 256, sectors up to 255, N up to 7); the
// check above is the real limit.
inline constexpr WriterCapacity FDI_CAPACITY{512, 255, 7};

// Output type 7: the header stating the source's geometry, then its linear view.
// A source that can_write_fdi refuses gives RESULT_NO_MATCH and nothing written.
ResultCode write_fdi(FileStream& out, DiskImage& source);

}  // namespace zota
