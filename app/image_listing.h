// zota -INFO FILE...: what each image holds, as format selection finds it.
#pragma once

#include <string_view>
#include <vector>

#include "app/command_line.h"

namespace zota {

// Prints each file's container, entries, protection, density, comment, geometry
// and a map of its tracks. 0 when every file was recognised and read, else 3.
int run_listing(const CommandOptions& options, const std::vector<std::u16string_view>& files);

}  // namespace zota
