// KryoFlux stream sets: one file per track side, NAMEcc.s.raw, decoded to
// sectors at open. Any file of the set opens the whole set. Read only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/disk_image.h"

namespace zota {

// The part of a stream file's name before "cc.s.raw" ("disk1_" of
// "disk1_00.0.raw"); false for a name of no stream set.
bool kryoflux_stream_prefix(std::u16string_view name, std::u16string& prefix);

ResultCode open_kryoflux(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                         DiskImagePtr& out);

}  // namespace zota
