// NFD: every drive type, controller status and result bytes, FM sectors, deleted
// marks, empty slots, one head, a comment filling its field and a data area that
// starts behind the header.
#include "formats/sector/nfd.h"
#include "fuzz/target.h"
#include "support/nfd_builder.h"

namespace {

using namespace zota::test;

NfdDisk mixed_disk() {
    NfdDisk disk;
    disk.comment = std::string(256, 'N');
    disk.write_protect = 1;
    disk.data_offset = 0x10A10 + 64;
    NfdTrack fm;
    for (std::uint8_t r = 1; r <= 4; ++r)
        fm.sectors.push_back(NfdSector{.r = r, .n = 0, .fm = true, .drive_type = 0x10});
    fm.sectors[1].deleted = true;
    fm.sectors[1].status = 0x10;
    fm.sectors[2].status = 0xB0;
    fm.sectors[2].st0 = 0x40;
    fm.sectors[2].st1 = 0x20;
    fm.sectors[2].st2 = 0x20;
    fm.sectors[3].empty = true;
    disk.tracks.push_back(fm);
    disk.tracks.push_back(NfdTrack{});  // no track in slot 1
    NfdTrack sizes;
    for (std::uint8_t n = 0; n <= 7; ++n)
        sizes.sectors.push_back(NfdSector{.c = 1, .r = static_cast<std::uint8_t>(n + 1), .n = n, .drive_type = 0x30});
    disk.tracks.push_back(sizes);
    return disk;
}

}  // namespace

ZOTA_FUZZ_READER(zota::open_nfd) {
    seeds.add(nfd_bytes(nfd_uniform(2, 2, 8, 3)));
    seeds.add(nfd_bytes(mixed_disk()));
    NfdDisk one_head = nfd_uniform(3, 2, 16, 1, 0x10);
    one_head.heads = 1;
    for (std::size_t t = 1; t < one_head.tracks.size(); t += 2) one_head.tracks[t].sectors.clear();
    seeds.add(nfd_bytes(one_head));
}
