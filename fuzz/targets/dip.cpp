// DIP: comments of several lengths, the smallest data offset, and data areas the
// raw core reads as different layouts.
#include "formats/sector/dip.h"
#include "fuzz/target.h"
#include "support/dip_builder.h"

namespace {

using namespace zota::test;

Bytes dip_over(std::size_t data_size, std::uint16_t data_offset, Bytes comment = {}) {
    DipFile f;
    f.data_offset = data_offset;
    f.comment = std::move(comment);
    f.data.resize(data_size);
    for (std::size_t i = 0; i < data_size; ++i) f.data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    return dip_bytes(f);
}

}  // namespace

ZOTA_FUZZ_READER(zota::open_dip) {
    seeds.add(dip_over(737280, 256));                       // 160 x 9 x 512
    seeds.add(dip_over(163840, 16));                        // one side, no comment
    seeds.add(dip_over(1021696, 0x200, Bytes(40, 'C')));    // Disk BASIC 2HD, a comment
    seeds.add(dip_over(368640, 0x40, {'A', 0, 'B', 'C'}));  // a zero inside the comment
}
