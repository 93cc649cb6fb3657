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
    std::u16string_view name;          // the output type's name on the command line
};

// The row of an output type 0..7.
const WriterRow& writer_row(std::uint32_t output_type);

}  // namespace zota
