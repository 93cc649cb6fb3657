// The entry of fuzz_select: one file offered to format selection over the whole
// reader table, under any extension a row lists or none. The input's first bytes,
// read as a UTF-16 path of any content, also go through the extension lookup.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/format_selection.h"
#include "formats/registry.h"
#include "fuzz/drive.h"

namespace {

std::u16string in_capitals(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

// The extension is a piece of the path; an ASCII extension matches itself in
// capitals.
void drive_path(const std::uint8_t* data, std::size_t size) {
    std::u16string path(std::min<std::size_t>(size, 128) / 2, u'\0');
    for (std::size_t i = 0; i < path.size(); ++i)
        path[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    const std::u16string_view ext = zota::path_extension(path);
    ZOTA_FUZZ_CHECK(ext.empty() || (ext.data() >= path.data() && ext.data() + ext.size() <= path.data() + path.size()));
    for (std::u16string_view listed : zota::fuzz::reader_extensions()) (void)zota::extension_equals(listed, ext);
    if (std::all_of(ext.begin(), ext.end(), [](char16_t c) { return c < 0x80; }))
        ZOTA_FUZZ_CHECK(zota::extension_equals(ext, in_capitals(ext)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    drive_path(data, size);
    zota::fuzz::InputFiles files;
    zota::fuzz::single_file(std::span<const std::uint8_t>(data, size), zota::fuzz::reader_extensions(), true, files);
    zota::fuzz::select_and_drive(files);
    return 0;
}
