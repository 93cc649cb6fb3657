// FDI: headers stating geometries the reader numbers itself, one side and two, a
// size the raw size table does not know, and one it leaves to the table.
#include "formats/sector/fdi.h"
#include "fuzz/target.h"
#include "support/fdi_builder.h"

namespace {

using namespace zota::test;

Bytes fdi_over(std::uint32_t cylinders, std::uint32_t heads, std::uint32_t sectors, std::uint32_t size) {
    Bytes data(std::size_t{cylinders} * heads * sectors * size);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 11 + (i >> 10));
    return fdi_bytes(fdi_file(cylinders, heads, sectors, size, std::move(data)));
}

}  // namespace

ZOTA_FUZZ_READER(zota::open_fdi) {
    seeds.add(fdi_over(77, 2, 8, 1024));   // 2HD
    seeds.add(fdi_over(40, 1, 16, 256));   // one side
    seeds.add(fdi_over(77, 2, 26, 256));   // not in the size table
    seeds.add(fdi_over(308, 4, 1, 1024));  // four heads: the size table decides
    seeds.add(fdi_over(2, 2, 3, 128));     // tiny, refused by the raw core
}
