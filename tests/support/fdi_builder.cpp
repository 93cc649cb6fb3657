/*
 * Writes an FDI file as a 4096-byte header with little-endian fields, followed by the data.
 * fdi_file fills in a consistent geometry, and a test may then change single fields before
 * fdi_bytes lays them down unchecked.
 */
#include "support/fdi_builder.h"

#include <algorithm>

#include "base/bytes.h"

namespace zota::test {

FdiFile fdi_file(std::uint32_t cylinders, std::uint32_t heads, std::uint32_t sectors, std::uint32_t sector_size,
                 Bytes data) {
    FdiFile f;
    f.cylinders = cylinders;
    f.heads = heads;
    f.sectors = sectors;
    f.sector_size = sector_size;
    f.data = std::move(data);
    return f;
}

Bytes fdi_bytes(const FdiFile& file) {
    Bytes out(4096 + file.data.size(), 0);
    // The data stays at 4096 even when header_size states another value, so the two can be made to
    // disagree.
    std::copy(file.data.begin(), file.data.end(), out.begin() + 4096);
    put_le32(out.data(), 0x00, file.reserved);
    put_le32(out.data(), 0x04, file.media_type);
    put_le32(out.data(), 0x08, file.header_size);
    put_le32(out.data(), 0x0C, file.data_size.value_or(static_cast<std::uint32_t>(file.data.size())));
    put_le32(out.data(), 0x10, file.sector_size);
    put_le32(out.data(), 0x14, file.sectors);
    put_le32(out.data(), 0x18, file.heads);
    put_le32(out.data(), 0x1C, file.cylinders);
    return out;
}

}  // namespace zota::test
