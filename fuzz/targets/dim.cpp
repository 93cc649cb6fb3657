// DIM: every disk type, tracks not stored between stored ones, odd flag values,
// the over-track flag, a comment without NUL, a cut last track, trailing bytes.
#include "formats/sector/dim.h"
#include "fuzz/target.h"
#include "support/dim_builder.h"

namespace {

using namespace zota::test;

}  // namespace

ZOTA_FUZZ_READER(zota::open_dim) {
    for (std::uint8_t type : {DIM_2HD, DIM_2HS, DIM_2HC, DIM_2HDE, DIM_2HQ, DIM_N88}) seeds.add(dim_bytes(dim_uniform(type, 2)));
    DimFile gaps;
    gaps.type = DIM_2HS;
    gaps.flags = {1, 0, 0x7F, 0, 0, 1};
    gaps.comment = std::string(61, 'c');
    gaps.over_track = 1;
    seeds.add(dim_bytes(gaps));
    DimFile cut = dim_uniform(DIM_2HDE, 3);
    cut.cut = 5000;
    seeds.add(dim_bytes(cut));
    DimFile longer = dim_uniform(DIM_2HQ, 1);
    longer.trailing = {1, 2, 3};
    longer.flags.resize(170, 0);
    longer.flags[169] = 1;
    seeds.add(dim_bytes(longer));
}
