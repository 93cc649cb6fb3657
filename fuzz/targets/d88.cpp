// D88: single and multi-disk files, FM and MFM sectors of every accepted size,
// deleted and damaged marks, empty tracks, the short track table; and the files
// of collections that a D88 name reads with repairs: size fields that do not
// chain, bytes after the last disk, gaps, tracks out of order, offsets past the
// end, big-endian and low counts, 0-count tracks, data sizes against N.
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

// The quirks of collections' files, one or two to a file.
std::vector<Bytes> quirky_files() {
    std::vector<Bytes> out;
    D88Disk base = d88_uniform(3, 2, 4, 1, 0x00);
    D88Disk sized = base;
    sized.disk_size = 0;
    out.push_back(d88_bytes(sized));
    sized.disk_size = 1000;
    out.push_back(d88_file({sized, base}));
    D88Disk gaps = base;
    gaps.gap_after_each_track = 40;
    gaps.disk_size = 0xFFFFFF;
    out.push_back(d88_bytes(gaps));
    D88Disk moved = base;
    moved.offsets[6] = 688;  // slot 0's track also at the end of the disk, slot 0 moved past it
    moved.offsets[0] = 688 + 6 * (4 * 272);
    moved.tracks.push_back(base.tracks[0]);
    out.push_back(d88_bytes(moved));
    D88Disk counts = base;
    for (D88Sector& s : counts.tracks[0].sectors) s.count = 0x0400;
    counts.tracks[1].sectors[0].count = 2;
    counts.tracks[2].sectors[1].count = 9;
    D88Sector dummy;
    dummy.c = 3, dummy.r = 0, dummy.n = 0;
    dummy.data = Bytes(1, 0);
    dummy.count = 0;
    dummy.size_field = 0;
    counts.tracks.push_back(D88Track{{dummy}});
    out.push_back(d88_bytes(counts));
    D88Disk sizes = base;
    sizes.tracks[0].sectors[0].data.resize(100);
    sizes.tracks[1].sectors[1].data.resize(300, 1);
    sizes.tracks[2].sectors[2].size_field = 0;
    sizes.tracks[3].sectors[3].n = 8;
    sizes.tracks[4].sectors[0].n = 7;
    sizes.tracks[4].sectors[0].data = Bytes(16384, 7);
    Bytes junk = d88_bytes(sizes);
    junk.resize(junk.size() + 64, 0x5A);
    out.push_back(junk);
    return out;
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
    for (Bytes& file : quirky_files()) seeds.add(std::move(file));
}
