// The one table of readers and the one table of writers. Adding a container is a
// row here plus its own source pair.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/disk_image.h"
#include "core/format_selection.h"
#include "core/sector_walk.h"

namespace zota {

// In extension order; each row carries its place in the probing order.
std::span<const ReaderRow> reader_table();

struct WriterRow {
    std::uint32_t output_type;
    WriterFunction write;              // null while the container is not built
    bool (*check)(DiskImage& source);  // the image fits the output type; null: always
    WriterCapacity capacity;           // what the container can hold of any source
    WriterHolds holds;                 // what it keeps of what it holds, checked by reading it back
    std::u16string_view name;          // the output type's name on the command line
    std::u16string_view extension;     // the usual extension of its files
    // Where check refuses a source: what does not fit, told under -VERBOSE;
    // null: the refusal is told without a reason.
    bool (*why_not)(DiskImage& source, LayoutMismatch& out) = nullptr;
    const char* reader = nullptr;      // the reader row of its files where its name is not one
    // Other extensions of its files: an output named so is of this type too, and
    // each is also a name of the type on the command line.
    std::span<const std::u16string_view> other_extensions = {};
};

// Output types run from 0 to writer_count() - 1.
std::uint32_t writer_count();
// The row of an output type; a row without writer (null write) for a number
// that names none.
const WriterRow& writer_row(std::uint32_t output_type);
// The reader of the container an output type writes (its row has the writer's
// name); null when there is none.
const ReaderRow* reader_for_output(std::uint32_t output_type);

}  // namespace zota
