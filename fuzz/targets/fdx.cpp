// FDX: MFM and FM tracks, a 2HD track, a 2D disk type, and sectors with damaged
// marks, CRCs and missing data fields.
#include "formats/track/fdx.h"
#include "fuzz/target.h"
#include "support/fdx_builder.h"
#include "support/track_encoder.h"

namespace {

using namespace zota::test;

EncTrack small_mfm(int c, int h) {
    return standard_track(false, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 4, 1);
}

EncTrack small_fm(int c, int h) {
    return standard_track(true, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 4, 0);
}

// Each of the first seven sectors gets its own kind of oddity, so none hides the effect of
// another.
EncTrack damaged(int c, int h) {
    EncTrack t = standard_track(false, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 8, 1);
    t.sectors[0].bad_id_crc = true;
    t.sectors[1].bad_data_crc = true;
    t.sectors[2].deleted = true;
    t.sectors[3].omit_data_field = true;
    t.sectors[4].data_clock = MarkClock::Present;
    t.sectors[5].id_mark = 0xFD;
    // Size code 7 stands for 128 << 7 = 16384 bytes, far more than the 300 supplied.
    t.sectors[6].n = 7;
    t.sectors[6].data.assign(300, 0x4E);  // shorter than its size says
    t.truncate_to = 2500;
    return t;
}

}  // namespace

ZOTA_FUZZ_READER(zota::open_fdx) {
    seeds.add(build_fdx(fdx_disk(2, 2, small_mfm)));
    FdxDisk fm = fdx_disk(2, 1, small_fm);
    // The header is changed after the tracks are made but before build_fdx turns the disk into
    // bytes, so the seed carries these values.
    fm.header.disk_type = 0;
    fm.header.rpm = 300;
    seeds.add(build_fdx(fm));
    seeds.add(build_fdx(fdx_disk(1, 2, [](int c, int h) {
        return track_2hd_8x1024(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h));
    })));
    seeds.add(build_fdx(fdx_disk(2, 2, damaged)));
    FdxDisk odd_bits = fdx_disk(1, 2, small_mfm);
    // The bit count ends inside the last byte, with 3 of its 8 bits counted: a stream of 100 bytes
    // gives 795. Only the second track is changed; the first keeps the count it was built with.
    odd_bits.tracks[1].bits = static_cast<std::uint32_t>(odd_bits.tracks[1].stream.size() * 8 - 5);
    seeds.add(build_fdx(odd_bits));
}
