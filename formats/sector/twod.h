// 2D/2DD/2HD images: an index file (version text, cylinder count, per track the
// sector IDs and flags) and a data file beside it, same name with ".DAT", holding
// the stored sectors back to back. Sectors of one repeated byte may be left out of
// the data file. Read only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/disk_image.h"

namespace zota {

inline constexpr std::uint32_t TWOD_MAX_SECTORS = 26;

ResultCode open_2d(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                   DiskImagePtr& out);

// The index's directory and base name (up to the last full stop of its name)
// followed by extension, e.g. ".DAT".
std::u16string twod_data_path(std::u16string_view index_path, std::u16string_view extension);

}  // namespace zota
