// NFD: every drive type, controller status and result bytes, FM sectors, deleted
// marks, empty slots, one head, a comment filling its field and a data area that
// starts behind the header; revision 1 with retries, diagnostic records, absent
// and empty tracks, blocks out of order and a file of one read per sector.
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

Nfd1Disk mixed_r1_disk() {
    Nfd1Disk disk = nfd1_uniform(2, 2, 4, 1);
    disk.comment = "R1 SEED";
    disk.write_protect = 1;
    disk.tracks[0].sectors[1].ddam = 1;
    disk.tracks[0].sectors[1].status = 0x10;
    disk.tracks[1].sectors[0].mfm = 0;
    disk.tracks[1].sectors[0].n = 0;
    disk.tracks[1].sectors[2].status = 0xB0;
    disk.tracks[1].sectors[2].retries = {Bytes(256, 1), Bytes(256, 2)};
    disk.tracks[1].diagnostics.push_back(
        Nfd1Diagnostic{.c = 0, .h = 1, .r = 3, .n = 3, .status = 0xB0, .retries = 1, .data = Bytes(40, 3)});
    disk.tracks[2].absent = true;
    disk.tracks[3].sectors.clear();
    disk.tracks[3].sectors.push_back(Nfd1Sector{.c = 1, .h = 1, .r = 1, .n = 7, .pda = 0});
    disk.tracks[3].sectors.back().retries = {Bytes(16384, 4)};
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
    seeds.add(nfd1_bytes(nfd1_uniform(2, 2, 8, 3)));
    Nfd1Disk mixed = mixed_r1_disk();
    seeds.add(nfd1_bytes(mixed));
    mixed.blocks_reversed = true;
    mixed.header_padding = 32;
    seeds.add(nfd1_bytes(mixed));
    mixed.one_read_each = true;
    seeds.add(nfd1_bytes(mixed));
}
