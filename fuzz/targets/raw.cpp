// Raw sector images: one seed for each size the reader knows, the Disk BASIC
// sizes with and without a consistent file system, the 2HD BASIC layout.
#include "core/raw_image.h"
#include "fuzz/target.h"
#include "support/disk_builder.h"

namespace {

using namespace zota::test;

Bytes raw_of(TestDisk disk) {
    MemoryDisk source(std::move(disk));
    Bytes out;
    write_to_memory(zota::write_raw, source, out);
    return out;
}

// A Disk BASIC file system laid over the data: a FAT with reserved clusters and one
// file of three clusters, a directory naming that file then its end marker.
Bytes with_basic_system(Bytes image, std::size_t directory, std::size_t fat) {
    for (std::size_t c = 0; c < 256; ++c) image[fat + c] = 0xFF;
    image[fat + 0] = 0xFE;
    image[fat + 1] = 0xFE;
    image[fat + 3] = 4;
    image[fat + 4] = 5;
    image[fat + 5] = 0xC2;
    for (std::size_t i = 0; i < 16; ++i) image[directory + i] = 'A';
    image[directory + 10] = 3;
    for (std::size_t i = 16; i < 32; ++i) image[directory + i] = 0xFF;
    return image;
}

TestDisk basic_2hd() {
    TestDisk disk;
    for (int t = 0; t < 154; ++t) {
        TestTrack track;
        for (int r = 1; r <= 26; ++r)
            track.sectors.push_back(TestSector{.c = static_cast<std::uint8_t>(t >> 1),
                                               .h = static_cast<std::uint8_t>(t & 1),
                                               .r = static_cast<std::uint8_t>(r),
                                               .n = static_cast<std::uint8_t>(t == 0 ? 0 : 1),
                                               .fm = t == 0});
        disk.tracks.push_back(track);
    }
    return disk;
}

}  // namespace

ZOTA_FUZZ_READER(zota::open_raw) {
    seeds.add(raw_of(uniform_disk(40, 1, 8, 2)));   // one side, 8 x 512
    seeds.add(raw_of(uniform_disk(40, 1, 9, 2)));   // one side, 9 x 512
    seeds.add(raw_of(uniform_disk(40, 2, 8, 2)));   // size table
    seeds.add(raw_of(uniform_disk(40, 2, 9, 2)));
    seeds.add(raw_of(uniform_disk(80, 2, 9, 2)));
    seeds.add(raw_of(uniform_disk(77, 2, 8, 3)));
    seeds.add(raw_of(uniform_disk(35, 1, 16, 1)));  // Disk BASIC size, no file system
    seeds.add(with_basic_system(raw_of(uniform_disk(35, 1, 16, 1)), 73728, 77056));
    seeds.add(with_basic_system(raw_of(uniform_disk(40, 1, 16, 1)), 73728, 77056));
    seeds.add(with_basic_system(raw_of(uniform_disk(40, 2, 16, 1)), 151552, 154880));
    seeds.add(with_basic_system(raw_of(uniform_disk(80, 2, 16, 1)), 327680, 331008));
    seeds.add(raw_of(basic_2hd()));
}
