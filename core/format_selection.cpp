#include "core/format_selection.h"

#include <algorithm>
#include <vector>

#include "core/platform.h"

namespace zota {

std::u16string_view path_extension(std::u16string_view path) {
    std::size_t sep = path.rfind(platform::path_separator);
    std::u16string_view name = sep == std::u16string_view::npos ? path : path.substr(sep + 1);
    std::size_t dot = name.rfind(u'.');
    return dot == std::u16string_view::npos ? name.substr(name.size()) : name.substr(dot + 1);
}

bool extension_equals(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

static bool ends_search(ResultCode r) { return r == RESULT_OK || r == RESULT_STOP || r == RESULT_OPEN_FAILED; }

ResultCode open_image(std::span<const ReaderRow> readers, OpenCallback open, std::uint64_t user_data,
                      std::u16string_view path, bool read_only, DiskImagePtr& out) {
    std::u16string_view ext = path_extension(path);
    for (const ReaderRow& row : readers) {
        bool listed = std::any_of(row.extensions.begin(), row.extensions.end(), [&](std::u16string_view e) {
            return !e.empty() && extension_equals(e, ext);
        });
        if (!listed) continue;
        if (row.open) {
            ResultCode r = row.open(open, user_data, path, read_only, out);
            if (ends_search(r)) return r;
        }
        break;
    }

    std::vector<const ReaderRow*> probe;
    for (const ReaderRow& row : readers) probe.push_back(&row);
    std::stable_sort(probe.begin(), probe.end(),
                     [](const ReaderRow* a, const ReaderRow* b) { return a->probe_rank < b->probe_rank; });
    bool any_reader = false;
    for (const ReaderRow* row : probe) {
        if (!row->open) continue;
        any_reader = true;
        ResultCode r = row->open(open, user_data, path, read_only, out);
        if (ends_search(r)) return r;
    }
    if (!any_reader) {
        // Without readers the file is still opened once, so that a missing input is
        // told apart from an unrecognised one.
        FileStreamPtr stream;
        ResultCode r = open_through(open, user_data, path, read_only, stream);
        if (r != RESULT_OK) return r;
    }
    return RESULT_NO_MATCH;
}

}  // namespace zota
