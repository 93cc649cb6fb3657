// IMD: every mode and data record type, cylinder and head maps, size maps, blank
// and repeated track records, stray bytes at the end.
#include "formats/sector/imd.h"
#include "fuzz/target.h"
#include "support/imd_builder.h"

namespace {

using namespace zota::test;

ImdFile mixed_file() {
    ImdFile file;
    file.comment = "FUZZ SEED\r\nsecond line";
    ImdTrack fm;
    fm.mode = 0;
    fm.size_code = 0;
    // The record type also gives the sector number, so types 0 to 8 become sectors 1 to 9.
    for (std::uint8_t type = 0; type <= 8; ++type) {
        ImdSector s;
        s.r = static_cast<std::uint8_t>(type + 1);
        s.type = type;
        s.fill = 0xE5;
        fm.sectors.push_back(s);
    }
    fm.sectors[2].c = 7;
    fm.sectors[3].h = 1;
    file.tracks.push_back(fm);
    ImdTrack sizes;
    sizes.mode = 5;
    sizes.head = 1;
    sizes.size_code = 0xFF;
    // Sector and size are added in the same pass, which keeps the map as long as the sector list.
    // Sizes run from 128 << 0 = 128 to 128 << 6 = 8192; odd codes (256, 1024, 4096) are filled
    // records, even ones normal.
    for (std::uint8_t n = 0; n <= 6; ++n) {
        ImdSector s;
        s.r = static_cast<std::uint8_t>(n + 1);
        s.type = n % 2 ? IMD_FILLED : IMD_NORMAL;
        sizes.sectors.push_back(s);
        sizes.size_map.push_back(static_cast<std::uint16_t>(128u << n));
    }
    file.tracks.push_back(sizes);
    ImdTrack blank;
    blank.cylinder = 3;
    file.tracks.push_back(blank);
    return file;
}

}  // namespace

ZOTA_FUZZ_READER(zota::open_imd) {
    seeds.add(imd_bytes(imd_uniform(2, 2, 9, 2)));
    seeds.add(imd_bytes(imd_uniform(3, 1, 26, 0, 0)));
    seeds.add(imd_bytes(mixed_file()));
    ImdFile repeated = imd_uniform(2, 1, 4, 1, 4);
    // The copy has the cylinder and head of the first track, so that track is recorded twice.
    // push_back may take an element of its own vector, even when it has to reallocate.
    repeated.tracks.push_back(repeated.tracks[0]);
    repeated.trailing = {1, 2, 3};
    seeds.add(imd_bytes(repeated));
}
