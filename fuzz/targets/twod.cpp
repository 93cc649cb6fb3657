// 2D/2DD/2HD pairs: an input is the index and its data file (split_two); the
// three version texts, stored and fill sectors, FM and MFM tracks, empty tracks.
#include "formats/sector/twod.h"
#include "fuzz/target.h"
#include "support/twod_builder.h"

namespace {

using namespace zota::test;

void split_pair(std::span<const std::uint8_t> input, zota::fuzz::InputFiles& out) {
    zota::fuzz::split_two(input, u"disk.2hd", u"disk.DAT", out);
}

zota::fuzz::Bytes joined(const TwoDDisk& disk) {
    const TwoDFiles f = twod_files(disk);
    return zota::fuzz::join_two(f.index, f.data);
}

TwoDDisk mixed_disk() {
    TwoDDisk disk;
    disk.version = TWOD_VERSION_2D;
    disk.tracks.resize(5);
    disk.tracks[0].mfm = false;
    for (std::uint8_t r = 1; r <= 6; ++r) {
        TwoDSector s;
        s.r = r;
        s.n = static_cast<std::uint8_t>(r % 4);
        if (r % 2 == 0) s.fill = static_cast<std::uint8_t>(0x11 * r);
        s.deleted = r == 3;
        disk.tracks[0].sectors.push_back(s);
    }
    // tracks[1]: no sectors
    TwoDSector big;
    big.c = 1, big.r = 1, big.n = 7, big.fill = 0xE5;
    disk.tracks[2].sectors.push_back(big);
    disk.tracks[3] = twod_uniform(1, 1, 26, 0).tracks[0];
    disk.tracks[4] = twod_uniform(1, 1, 2, 1).tracks[0];
    disk.tracks[4].sectors[1].r = 1;  // one R twice
    return disk;
}

}  // namespace

ZOTA_FUZZ_READER_SPLIT(zota::open_2d, split_pair) {
    seeds.add(joined(twod_uniform(2, 2, 8, 3)));
    seeds.add(joined(twod_uniform(2, 2, 16, 1, TWOD_VERSION_2DD)));
    seeds.add(joined(mixed_disk()));
}
