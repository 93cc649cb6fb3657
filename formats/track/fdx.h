// FDX track images (version 3): one fixed-size block per cylinder and head, each a
// bit count and a raw bit-cell stream, decoded to sectors at open. Read only.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/disk_image.h"

namespace zota {

ResultCode open_fdx(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out);

}  // namespace zota
