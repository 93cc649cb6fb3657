// The HxC MFM image: a header, a table of one entry per track side, and each
// side's cells as a run of bytes of its own, first cell in the most significant
// bit. Read and written (output type 11).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/disk_image.h"
#include "core/sector_walk.h"

namespace zota {

ResultCode open_mfm(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out);

// What its writer can hold: the tracks of the HFE writer's plan.
inline constexpr WriterCapacity MFM_CAPACITY{256, 0xFFFFFFFFu, 6};
bool mfm_can_write(DiskImage& source);

// Output type 11: every track side as the HFE writer records it, one revolution
// from the index, MSB first, FM at the MFM cell rate.
ResultCode write_mfm(FileStream& out, DiskImage& source);

}  // namespace zota
