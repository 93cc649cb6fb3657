// HFE track images (revision 0): raw bit-cell streams of both sides, interleaved
// in 512-byte blocks, decoded to sectors at open. Read and written (output type 8).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/disk_image.h"
#include "core/sector_walk.h"

namespace zota {

ResultCode open_hfe(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out);

// 128 cylinders of two sides (one block of track list), sizes up to N = 6 (the
// largest a decoder takes). How many sectors a track holds is a matter of its
// length, which hfe_can_write() checks.
inline constexpr WriterCapacity HFE_CAPACITY{256, 0xFFFFFFFFu, 6};

// The disk's tracks fit one revolution each at the speed chosen for it, with gaps
// shortened where needed; sector sizes are 128 << N.
bool hfe_can_write(DiskImage& source);

// Output type 8: every track encoded in MFM or FM as its first sector is, with
// the recorded gaps and CRCs of SLF and bit-stream sources, standard ones
// otherwise; CRC errors, deleted marks and missing data fields as the statuses say.
ResultCode write_hfe(FileStream& out, DiskImage& source);

// Output type 10: the same tracks as revision 3 ("HXCHFEV3"): each side starts
// with INDEX and BITRATE, ends in NOPs; a weak sector's data field is RAND.
ResultCode write_hfe3(FileStream& out, DiskImage& source);

}  // namespace zota
