// TD0: stored and compressed files, the comment, every data coding and flag, FM
// tracks, repeated tracks, IDs without data.
#include "formats/sector/td0.h"
#include "fuzz/target.h"
#include "support/td0_builder.h"

namespace {

using namespace zota::test;

Td0File mixed_file(bool compressed) {
    Td0File file = td0_uniform(2, 2, 6, 1, 0x00);
    file.compressed = compressed;
    Td0Comment comment;
    comment.lines = {"FUZZ SEED", "second line"};
    file.comment = comment;
    const std::uint8_t flags[] = {0x00, 0x02, 0x04, 0x10, 0x20, 0x40};
    for (std::size_t k = 0; k < 6; ++k) {
        file.tracks[0].sectors[k].flags = flags[k];
        file.tracks[1].sectors[k].method = static_cast<std::uint8_t>(k % 3);
    }
    file.tracks[1].sectors[2].data = zota::test::Bytes(256, 0xE5);
    file.tracks[2].fm = true;
    file.tracks[3].sectors[0].n = 8;  // an ID without data
    file.tracks.push_back(file.tracks[1]);
    return file;
}

}  // namespace

ZOTA_FUZZ_READER(zota::open_td0) {
    seeds.add(td0_bytes(td0_uniform(2, 2, 9, 2)));
    seeds.add(td0_bytes(mixed_file(false)));
    seeds.add(td0_bytes(mixed_file(true)));
    Td0File compressed = td0_uniform(3, 1, 26, 0, 0x82);
    compressed.compressed = true;
    compressed.end = Td0File::LONE;
    seeds.add(td0_bytes(compressed));
}
