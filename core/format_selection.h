// Turns an input path into a DiskImage: the reader its extension names first,
// then every reader in the fixed probing order.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/disk_image.h"
#include "core/raw_image.h"

namespace zota {

// A reader of headerless data that the user can tell the layout of.
using ToldReaderFunction = ResultCode (*)(OpenCallback open, std::uint64_t user_data, std::u16string_view path,
                                          bool read_only, const ToldLayout& told, DiskImagePtr& out);

struct ReaderRow {
    const char* name;                              // for diagnostics and tests
    std::span<const std::u16string_view> extensions;
    ReaderFunction open;                           // null while the container is not built
    int probe_rank;                                // position in the probing order
    const char* title = nullptr;                   // the container as a report names it; null: name
    ToldReaderFunction open_told = nullptr;        // headerless data only: raw images, a DIP's data
};

// One reader's answer during a search, for a verbose report.
struct ReaderAttempt {
    const ReaderRow* row;
    ResultCode result;
    RefusalReason reason;  // what the reader noted, when it refused
};

// RESULT_OK with the image in out, RESULT_STOP, RESULT_OPEN_FAILED or
// RESULT_NO_MATCH. Rows are given in extension order; the first row listing the
// extension decides. Only success, a stop request and a failure to open the file
// end the search. A damaged image (see ImageDamage) is given only when no reader
// opens the file whole. With a trace, every reader's answer is appended to it in
// order, and the last names the reader of the image given. With a told layout
// (told->any()), the readers of headerless data read in it.
ResultCode open_image(std::span<const ReaderRow> readers, OpenCallback open, std::uint64_t user_data,
                      std::u16string_view path, bool read_only, DiskImagePtr& out,
                      std::vector<ReaderAttempt>* trace = nullptr, const ToldLayout* told = nullptr);

// The extension of the last path component, without its dot; empty when none.
std::u16string_view path_extension(std::u16string_view path);
// Whole-text comparison folding the ASCII letters only.
bool extension_equals(std::u16string_view a, std::u16string_view b);

}  // namespace zota
