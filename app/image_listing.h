// zota -INFO FILE...: what each image holds, as format selection finds it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "core/disk_image.h"
#include "core/file_stream.h"

namespace zota {

// Prints each file's container, entries, protection, density, comment, geometry
// and a map of its tracks. 0 when every file was recognised and read, else 3.
int run_listing(const CommandOptions& options, const std::vector<std::u16string_view>& files);

// Where a listing opens its files: the command line's (no callback: each read
// once, as a conversion reads them), or any others (a page's files in memory).
struct ListedFiles {
    OpenCallback open = nullptr;
    std::uint64_t user_data = 0;
};

// The -INFO -JSON document of the named files, opened through `files`: 0 when
// every file was recognised and read, 3 when not, -1 in a build without JSON.
int json_listing(const CommandOptions& options, const std::vector<std::u16string_view>& names,
                 const ListedFiles& files, std::string& document);

}  // namespace zota
