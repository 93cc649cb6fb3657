// FDD: fill entries and data entries, both version strings, a comment, mixed
// media flags, FM sectors, deleted marks, empty slots and a sector only in the
// last slot of its track.
#include "formats/sector/fdd.h"
#include "fuzz/target.h"
#include "support/fdd_builder.h"

namespace {

using namespace zota::test;

FddDisk mixed_disk() {
    FddDisk disk;
    disk.version = "VFD1.01";
    disk.comment = "FUZZ SEED";
    disk.write_protect = 1;
    disk.header_word = 0x1234;
    FddTrack fm;
    for (std::uint8_t r = 1; r <= 4; ++r) fm.sectors.push_back(FddSector{.r = r, .n = 0, .fm = true, .media = 0});
    fm.sectors[1].deleted = true;
    fm.sectors[2].fill = 0xE5;
    disk.tracks.push_back(fm);
    disk.tracks.push_back(FddTrack{});  // no track in slot 1
    FddTrack sizes;
    for (std::uint8_t n = 0; n <= 7; ++n)
        sizes.sectors.push_back(FddSector{.c = 1, .r = static_cast<std::uint8_t>(n + 1), .n = n});
    sizes.sectors[3].fill = 0x00;
    disk.tracks.push_back(sizes);
    FddTrack last(FddTrack{std::vector<FddSector>(26, FddSector{.empty = true})});
    last.sectors[25] = FddSector{.c = 1, .h = 1, .r = 9, .n = 2};
    disk.tracks.push_back(last);
    return disk;
}

}  // namespace

ZOTA_FUZZ_READER(zota::open_fdd) {
    seeds.add(fdd_bytes(fdd_uniform(2, 2, 8, 2)));
    seeds.add(fdd_bytes(mixed_disk()));
    FddDisk filled = fdd_uniform(3, 2, 26, 0, 0);
    for (FddTrack& t : filled.tracks)
        for (FddSector& s : t.sectors) s.fill = s.r;
    seeds.add(fdd_bytes(filled));  // the header alone
}
