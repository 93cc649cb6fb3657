// FIX: the three record types, every flag, unformatted and empty tracks, a
// comment that runs into the offset table.
#include "formats/track/fix.h"
#include "fuzz/target.h"
#include "support/fix_builder.h"

namespace {

using namespace zota::test;

FixDisk mixed_disk() {
    FixDisk disk;
    disk.flag = 1;
    disk.comment = std::string(224, 'C');
    disk.tracks.resize(6);
    const std::uint8_t flags[] = {0x00, 0x80, 0x40, 0x20, 0x01, 0x21, 0xC0};
    for (std::uint8_t k = 0; k < 7; ++k) {
        FixSector s;
        s.r = static_cast<std::uint8_t>(k + 1);
        s.n = static_cast<std::uint8_t>(k % 4);
        s.flags = flags[k];
        disk.tracks[0].sectors.push_back(s);
    }
    disk.tracks[1].unformatted = true;
    disk.tracks[2].type = 10;  // present, no sectors
    disk.tracks[3].absent = true;
    disk.tracks[4] = fix_uniform(1, 1, 5, 2, 20).tracks[0];
    disk.tracks[5] = fix_uniform(1, 1, 26, 0, 10).tracks[0];
    disk.tracks[5].counts = std::make_pair(13, 13);
    return disk;
}

}  // namespace

ZOTA_FUZZ_READER(zota::open_fix) {
    seeds.add(fix_bytes(fix_uniform(2, 2, 8, 3)));
    seeds.add(fix_bytes(fix_uniform(2, 2, 16, 1, 10)));
    seeds.add(fix_bytes(fix_uniform(1, 2, 9, 2, 20)));
    seeds.add(fix_bytes(mixed_disk()));
}
