// SCP flux images: per track side, revolutions of 16-bit flux times, decoded to
// sectors at open. Read only.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/disk_image.h"

namespace zota {

ResultCode open_scp(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out);

}  // namespace zota
