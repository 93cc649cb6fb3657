// HxC MFM: MFM and FM tracks (at the MFM cell rate) on one and two sides, packed
// and block-aligned tables, and a file of the writer's own.
#include "formats/track/mfm.h"
#include "fuzz/target.h"
#include "support/disk_builder.h"
#include "support/memory_file.h"
#include "support/mfm_builder.h"
#include "support/track_encoder.h"

namespace {

using namespace zota::test;

EncTrack small(bool fm, int c, int h) {
    return standard_track(fm, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 4, fm ? 0 : 1);
}

}  // namespace

ZOTA_FUZZ_READER(zota::open_mfm) {
    seeds.add(build_mfm(mfm_disk(2, 2, [](int c, int h) { return small(false, c, h); })));
    MfmDisk packed = mfm_disk(2, 1, [](int c, int h) { return small(true, c, h); });
    packed.packed = true;
    seeds.add(build_mfm(packed));
    MemoryDisk disk(uniform_disk(2, 2, 9, 2, false, zota::DENSITY_2DD));
    Bytes out;
    write_to_memory(zota::write_mfm, disk, out);
    seeds.add(out);
}
