// HFE track images (revision 0): raw bit-cell streams of both sides, interleaved
// in 512-byte blocks, decoded to sectors at open. Read only.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/disk_image.h"

namespace zota {

ResultCode open_hfe(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out);

}  // namespace zota
