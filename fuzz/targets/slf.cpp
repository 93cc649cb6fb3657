// SLF: MFM and FM tracks, every status bit, sizes up to N = 7, present tracks
// without sectors, a disk laid out the 2D way, and what the writer makes.
#include "formats/track/slf.h"
#include "fuzz/target.h"
#include "support/disk_builder.h"
#include "support/slf_builder.h"

namespace {

using namespace zota::test;

SlfDisk mixed_disk() {
    SlfDisk disk;
    disk.tracks.resize(5);
    disk.tracks[0].encoding = 1;
    for (std::uint8_t r = 1; r <= 6; ++r) disk.tracks[0].sectors.push_back(SlfSector{.r = r, .n = 0});
    const std::uint32_t bits[] = {0x001, 0x002, 0x004, 0x008, 0x100, 0x108};
    for (std::size_t k = 0; k < 6; ++k) disk.tracks[0].sectors[k].status = bits[k];
    disk.tracks[1].absent = true;
    for (std::uint8_t n = 0; n <= 7; ++n)
        disk.tracks[2].sectors.push_back(SlfSector{.c = 1, .r = static_cast<std::uint8_t>(n + 1), .n = n});
    // tracks[3]: present, no sectors
    disk.tracks[4].sectors.push_back(SlfSector{.c = 2, .r = 1, .n = 2});
    disk.tracks[4].sectors.push_back(SlfSector{.c = 2, .r = 1, .n = 2});  // one R twice
    return disk;
}

// A disk of 80 cylinders no fuller than 2D, stored the 2D way (cylinders 40 on
// between the first 40), whose IDs are not consistent (a sector of cylinder 5
// says C 6): its linear view keeps the order of its tracks, not of the file's.
TestDisk inconsistent_2d() {
    TestDisk disk = uniform_disk(80, 2, 2, 0, false, zota::DENSITY_2D);
    disk.tracks[10].sectors[1].c = 6;
    return disk;
}

Bytes written(TestDisk disk) {
    MemoryDisk source(std::move(disk));
    Bytes out;
    write_to_memory(zota::write_slf, source, out);
    return out;
}

}  // namespace

ZOTA_FUZZ_READER(zota::open_slf) {
    seeds.add(slf_bytes(slf_uniform(2, 2, 8, 3)));
    seeds.add(slf_bytes(mixed_disk()));
    seeds.add(written(uniform_disk(40, 2, 16, 1, false, zota::DENSITY_2D)));
    seeds.add(written(uniform_disk(2, 2, 26, 0, true)));
    seeds.add(written(inconsistent_2d()));
}
