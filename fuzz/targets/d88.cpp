// D88: single and multi-disk files, FM and MFM sectors of every accepted size,
// deleted and damaged marks, empty tracks, the short track table.
#include "formats/sector/d88.h"
#include "fuzz/target.h"
#include "support/d88_builder.h"

namespace {

using namespace zota::test;

D88Disk mixed_disk() {
    D88Disk disk;
    disk.name = "FUZZ SEED";
    disk.write_protect = 0x10;
    disk.media = 0x00;
    D88Track fm;
    for (std::uint8_t r = 1; r <= 4; ++r) fm.sectors.push_back(D88Sector{.r = r, .n = 0, .fm = true});
    fm.sectors[1].deleted = true;
    fm.sectors[2].status = 0xB0;
    disk.tracks.push_back(fm);
    disk.tracks.push_back(D88Track{});  // no track in slot 1
    D88Track sizes;
    for (std::uint8_t n = 0; n <= 6; ++n)
        sizes.sectors.push_back(D88Sector{.c = 1, .h = 0, .r = static_cast<std::uint8_t>(n + 1), .n = n});
    disk.tracks.push_back(sizes);
    D88Track uncounted;  // its first header counts no sector
    uncounted.sectors.push_back(D88Sector{.c = 1, .h = 1, .r = 1, .n = 1, .count = 0});
    disk.tracks.push_back(uncounted);
    return disk;
}

}  // namespace

ZOTA_FUZZ_READER(zota::open_d88) {
    seeds.add(d88_bytes(d88_uniform(2, 2, 8, 1)));
    seeds.add(d88_file({d88_uniform(3, 2, 4, 1), d88_uniform(2, 1, 2, 3, 0x10)}));
    seeds.add(d88_bytes(mixed_disk()));
    D88Disk short_table = d88_uniform(2, 1, 3, 2, 0x30);
    short_table.first_track = 0x2A0;
    seeds.add(d88_bytes(short_table));
    D88Disk repeated = d88_uniform(1, 2, 5, 1);
    repeated.tracks[1].sectors[3].r = 1;  // a sector number twice on one track
    seeds.add(d88_file({repeated, mixed_disk(), d88_uniform(1, 1, 1, 0)}));
}
