// HFE (revisions 0, 1 and 3): MFM and FM tracks on one and two sides, a 2HD track, absent tracks,
// sectors with damaged marks, CRCs and missing data fields, and a file of the
// writer's own.
#include "formats/track/hfe.h"
#include "fuzz/target.h"
#include "support/disk_builder.h"
#include "support/hfe_builder.h"
#include "support/memory_file.h"
#include "support/track_encoder.h"

namespace {

using namespace zota::test;

EncTrack small_mfm(int c, int h) {
    return standard_track(false, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 4, 1);
}

EncTrack small_fm(int c, int h) {
    return standard_track(true, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 4, 0);
}

// Every damage switch of the encoder on one track.
EncTrack damaged(int c, int h) {
    EncTrack t = standard_track(false, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 8, 1);
    t.sectors[0].bad_id_crc = true;
    t.sectors[1].bad_data_crc = true;
    t.sectors[2].deleted = true;
    t.sectors[3].omit_data_field = true;
    t.sectors[4].id_clock = MarkClock::WrongBit;
    t.sectors[5].data_mark = 0xFA;
    t.sectors[6].n = 7;
    t.sectors[6].data.assign(300, 0x4E);  // shorter than its size says
    t.index_mark = false;
    return t;
}

// A double-density disk with an FM track, unformatted tracks and each status the
// writer records.
Bytes written() {
    TestDisk d = uniform_disk(3, 2, 6, 1, false, zota::DENSITY_2D);
    for (TestSector& s : d.tracks[0].sectors) {
        s.fm = true;
        s.n = 0;
    }
    d.tracks[1].sectors[1].status = zota::STATUS_ID_CRC;
    d.tracks[1].sectors[2].status = zota::STATUS_DATA_CRC;
    d.tracks[1].sectors[3].status = zota::STATUS_NO_DATA;
    d.tracks[1].sectors[4].deleted = true;
    d.tracks[3].absent = true;
    MemoryDisk disk(d);
    Bytes out;
    write_to_memory(zota::write_hfe, disk, out);
    return out;
}

}  // namespace

ZOTA_FUZZ_READER(zota::open_hfe) {
    seeds.add(build_hfe(hfe_disk(2, 2, small_mfm)).bytes);
    seeds.add(build_hfe(hfe_disk(2, 1, small_fm)).bytes);
    seeds.add(build_hfe(hfe_disk(1, 2, [](int c, int h) {
                            return track_2hd_8x1024(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h));
                        })).bytes);
    seeds.add(build_hfe(hfe_disk(2, 2, damaged)).bytes);
    HfeDisk gaps = hfe_disk(3, 2, small_mfm);
    gaps.tracks[1].absent = true;
    gaps.header.encoding = 0xFF;
    seeds.add(build_hfe(gaps).bytes);
    seeds.add(written());
    // Revision 3: opcodes in front, RAND over a data field, the writer's own.
    HfeDisk v3 = hfe_v3_disk(2, 2, small_mfm);
    v3.tracks[1].sides[0][400] = 0x2F;
    seeds.add(build_hfe(v3).bytes);
    TestDisk d = uniform_disk(2, 2, 6, 1, false, zota::DENSITY_2D);
    MemoryDisk disk(d);
    Bytes out;
    write_to_memory(zota::write_hfe3, disk, out);
    seeds.add(out);
}
