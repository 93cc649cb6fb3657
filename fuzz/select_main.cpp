// The entry of fuzz_select: one file offered to format selection over the whole
// reader table, under any extension a row lists or none.
#include <string_view>
#include <vector>

#include "core/format_selection.h"
#include "formats/registry.h"
#include "fuzz/drive.h"

namespace {

const std::vector<std::u16string_view>& all_extensions() {
    static const std::vector<std::u16string_view> all = [] {
        std::vector<std::u16string_view> out;
        for (const zota::ReaderRow& row : zota::reader_table())
            out.insert(out.end(), row.extensions.begin(), row.extensions.end());
        return out;
    }();
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zota::fuzz::InputFiles files;
    zota::fuzz::single_file(std::span<const std::uint8_t>(data, size), all_extensions(), true, files);
    zota::fuzz::select_and_drive(files);
    return 0;
}
