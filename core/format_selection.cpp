/*
 * Picks the reader for a file by trying them in turn. Each attempt goes through one helper that
 * clears the noted refusal, calls the reader and records its answer; a local lambda then decides
 * whether that answer ends the search. Both passes, by extension and by rank, share that lambda,
 * so a damaged image set aside in the first is still held during the second and is handed over
 * only when both run out.
 */
#include "core/format_selection.h"

#include <algorithm>
#include <vector>

#include "text/text.h"
#include "text/utf16.h"

namespace zota {

// The split runs on a UTF-16LE copy, and its byte offset is halved to index the caller's text: in
// "a.img" the extension starts at byte 4, so unit 2. The result views the caller's path, not the
// local copy, and lives only as long as that path's storage.
std::u16string_view path_extension(std::u16string_view path) {
    std::vector<std::uint8_t> bytes = utf16le_bytes(path);
    TextView ext;
    path_split_extension(view_of(bytes), nullptr, nullptr, &ext, ENC_UTF16LE);
    std::size_t start = static_cast<std::size_t>(ext.data - bytes.data()) / 2;
    return path.substr(std::min(start, path.size()), ext.length / 2);
}

bool extension_equals(std::u16string_view a, std::u16string_view b) {
    std::vector<std::uint8_t> x = utf16le_bytes(a), y = utf16le_bytes(b);
    return text_compare(view_of(x), view_of(y), 0xFFFFFFFFu, true, ENC_UTF16LE) == 0;
}

static bool ends_search(ResultCode r) { return r == RESULT_OK || r == RESULT_STOP || r == RESULT_OPEN_FAILED; }

static ResultCode try_reader(const ReaderRow& row, OpenCallback open, std::uint64_t user_data,
                             std::u16string_view path, bool read_only, DiskImagePtr& out,
                             std::vector<ReaderAttempt>* trace, const ToldLayout* told) {
    // Cleared first, so that the reason read below cannot be left over from an earlier reader.
    clear_refusal();
    ResultCode r = told && told->any() && row.open_told ? row.open_told(open, user_data, path, read_only, *told, out)
                                                        : row.open(open, user_data, path, read_only, out);
    if (trace) trace->push_back(ReaderAttempt{&row, r, r == RESULT_OK ? REFUSED_UNSPECIFIED : last_refusal()});
    return r;
}

ResultCode open_image(std::span<const ReaderRow> readers, OpenCallback open, std::uint64_t user_data,
                      std::u16string_view path, bool read_only, DiskImagePtr& out,
                      std::vector<ReaderAttempt>* trace, const ToldLayout* told) {
    // A damaged image (what a reader could read of a file cut short) is taken
    // only when no reader takes the file whole: a reader that reads damaged
    // files must not take one that is another reader's.
    DiskImagePtr damaged;
    const ReaderRow* damaged_row = nullptr;
    // True when the search ends with r.
    auto ask = [&](const ReaderRow& row, ResultCode& r) {
        DiskImagePtr image;
        r = try_reader(row, open, user_data, path, read_only, image, trace, told);
        if (r == RESULT_OK && image && !image->damage().empty()) {
            // The first damaged image wins: the extension's reader comes before the probed ones,
            // then the lowest rank.
            if (!damaged) {
                damaged = std::move(image);
                damaged_row = &row;
            }
            return false;
        }
        // A reader has already opened the file, so a later failure to open it must not lose the
        // image held.
        if (r == RESULT_OPEN_FAILED && damaged) return false;
        if (r == RESULT_OK) out = std::move(image);
        return ends_search(r);
    };

    std::u16string_view ext = path_extension(path);
    for (const ReaderRow& row : readers) {
        bool listed = std::any_of(row.extensions.begin(), row.extensions.end(), [&](std::u16string_view e) {
            return extension_equals(e, ext);
        });
        if (!listed) continue;
        ResultCode r = RESULT_NO_MATCH;
        if (row.open && ask(row, r)) return r;
        // Later rows listing the same extension get their turn only in the probing below.
        break;
    }

    std::vector<const ReaderRow*> probe;
    for (const ReaderRow& row : readers) probe.push_back(&row);
    // Stable, so rows of equal rank keep their table order.
    std::stable_sort(probe.begin(), probe.end(),
                     [](const ReaderRow* a, const ReaderRow* b) { return a->probe_rank < b->probe_rank; });
    // The extension's reader is asked again here, so a trace can hold two answers from it.
    for (const ReaderRow* row : probe) {
        if (!row->open) continue;
        ResultCode r = RESULT_NO_MATCH;
        if (ask(*row, r)) return r;
    }
    if (damaged) {
        // The trace's last answer names the reader of the image given.
        if (trace) trace->push_back(ReaderAttempt{damaged_row, RESULT_OK, REFUSED_UNSPECIFIED});
        out = std::move(damaged);
        return RESULT_OK;
    }
    return RESULT_NO_MATCH;
}

}  // namespace zota
