// KryoFlux stream sets: one file per track side, NAMEcc.s.raw, decoded to
// sectors at open. Any file of the set opens the whole set. Read only.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/disk_image.h"

namespace zota {

ResultCode open_kryoflux(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                         DiskImagePtr& out);

}  // namespace zota
