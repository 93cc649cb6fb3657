// The entry of fuzz_<reader>: the one target linked in, opened with its reader and
// the extensions of that reader's row in the program's reader table.
#include <cstdio>
#include <cstdlib>

#include "core/format_selection.h"
#include "formats/registry.h"
#include "fuzz/drive.h"
#include "fuzz/target.h"

namespace {

const zota::fuzz::ReaderTarget* target = nullptr;
const zota::ReaderRow* row = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto& targets = zota::fuzz::reader_targets();
    if (targets.size() != 1) {
        std::fprintf(stderr, "a reader fuzz target links exactly one target file, not %zu\n", targets.size());
        std::exit(1);
    }
    target = targets.front();
    for (const zota::ReaderRow& r : zota::reader_table())
        if (r.open == target->reader) row = &r;
    if (!row) {
        std::fprintf(stderr, "the reader of %s is not in the reader table\n", target->file);
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    zota::fuzz::InputFiles files;
    if (target->split)
        target->split(input, files);
    else
        zota::fuzz::single_file(input, row->extensions, false, files);
    if (!files.empty()) zota::fuzz::open_and_drive(row->open, files);
    return 0;
}
