// One conversion: open the input, select an entry, write the output, report.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "core/disk_image.h"

namespace zota {

inline constexpr std::uint32_t OUTPUT_TYPE_COUNT = 8;

// Returns the exit code: 0 done or stopped, 2 command-line error, 3 input not
// opened, recognised or fitting, 5 writer failed.
int run_conversion(const CommandOptions& options, const std::vector<std::u16string_view>& positional);

int dispatch_writer(std::u16string_view full_output_path, std::uint32_t output_type, bool silent,
                    DiskImage& source);

}  // namespace zota
