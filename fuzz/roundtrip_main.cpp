// The entry of fuzz_roundtrip: one whole conversion, as the driver makes it. The
// input is opened by format selection under any extension a reader lists (or
// none); every writer that takes the image (its check and its capacity) writes
// it into memory; what it wrote is opened by its container's reader under the
// writer's usual extension and compared with the image in everything the
// container keeps. A writer that takes an image must give a file that reads back
// equal: else the conversion would be refused only after the writing, for a
// reason a capacity refusal should have said.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/format_selection.h"
#include "core/memory_stream.h"
#include "core/read_back.h"
#include "formats/registry.h"
#include "fuzz/drive.h"

namespace {

using zota::ResultCode;

struct Written {
    std::u16string path;
    zota::OutputStream* stream;
};

int open_written(std::u16string_view path, bool, zota::FileStreamPtr& out, std::uint64_t user_data) {
    const auto* file = reinterpret_cast<const Written*>(static_cast<std::uintptr_t>(user_data));
    if (path != file->path) return -1;
    out = zota::read_back_stream(*file->stream);
    return out ? 0 : -1;
}

void write_and_read_back(zota::DiskImage& source, std::uint32_t type) {
    const zota::WriterRow& row = zota::writer_row(type);
    if (!row.write) return;
    if (row.check && !row.check(source)) return;
    if (!zota::source_fits(source, row.capacity)) return;
    // In memory, as the driver builds and reads back an image.
    zota::MemoryOutputStream out;
    const ResultCode w = zota::guard_no_memory([&] { return row.write(out, source); });
    if (w != zota::RESULT_OK) return;
    const zota::ReaderRow* reader = zota::reader_for_output(type);
    ZOTA_FUZZ_CHECK(reader && reader->open);
    Written written{u"out." + std::u16string(row.extension), &out};
    zota::DiskImagePtr image;
    const ResultCode r =
        reader->open(open_written, reinterpret_cast<std::uintptr_t>(&written), written.path, true, image);
    // Said before a broken promise ends the run: which writer, and what.
    const std::string name(row.name.begin(), row.name.end());
    zota::ReadBackResult result;
    if ((r != zota::RESULT_OK || !image) && (row.holds.fields & zota::HOLDS_BARE_VIEW)) {
        ZOTA_FUZZ_CHECK(zota::compare_bare_view(source, out, row.holds, result) == zota::RESULT_OK);
    } else {
        // What a writer took, its reader must take back.
        if (r != zota::RESULT_OK || !image)
            std::fprintf(stderr, "%s: the file written is refused by its reader: %d, reason %d\n", name.c_str(), r,
                         zota::last_refusal());
        ZOTA_FUZZ_CHECK(r == zota::RESULT_OK && image);
        ZOTA_FUZZ_CHECK(zota::compare_read_back(source, *image, row.holds, result) == zota::RESULT_OK);
    }
    const zota::ReadBackDifference& d = result.difference;
    if (d.found)
        std::fprintf(stderr, "%s: read back, track %u sector %lld, %s: %llu in the source, %llu read back\n",
                     name.c_str(), d.track, static_cast<long long>(d.sector), d.field.c_str(),
                     static_cast<unsigned long long>(d.source_value), static_cast<unsigned long long>(d.written_value));
    ZOTA_FUZZ_CHECK(!d.found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zota::fuzz::InputFiles files;
    zota::fuzz::single_file(std::span<const std::uint8_t>(data, size), zota::fuzz::reader_extensions(), true, files);
    zota::DiskImagePtr image;
    if (zota::fuzz::select(files, image) != zota::RESULT_OK || !image) return 0;
    for (std::uint32_t type = 0; type < zota::writer_count(); ++type) write_and_read_back(*image, type);
    return 0;
}
