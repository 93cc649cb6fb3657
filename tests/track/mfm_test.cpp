// The HxC MFM image: reader and writer.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/bytes.h"
#include "formats/track/mfm.h"
#include "support/disk_builder.h"
#include "support/image_reads.h"
#include "support/memory_file.h"
#include "support/mfm_builder.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using test::Bytes;
using test::EncTrack;
using test::MfmDisk;

// N 1 gives 256-byte MFM sectors, four to a track with R 1 to 4.
EncTrack small_track(int c, int h) {
    return test::standard_track(false, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 4, 1);
}

// N 0 gives 128-byte FM sectors, so a test that runs over both encodings takes the expected size
// from the sector itself.
EncTrack small_fm_track(int c, int h) {
    return test::standard_track(true, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 4, 0);
}

ResultCode open(const Bytes& bytes) {
    DiskImagePtr image;
    return test::open_bytes(open_mfm, bytes, image, u"d.mfm");
}

DiskImagePtr open_ok(const Bytes& bytes) { return test::open_ok(open_mfm, bytes, u"d.mfm"); }

// Slot, R and data of every sector.
std::vector<std::pair<std::uint32_t, Bytes>> sectors_of(DiskImage& image) {
    std::vector<std::pair<std::uint32_t, Bytes>> out;
    DiskInfo d;
    image.get_disk_info(d);
    for (std::uint32_t t = 0; t < d.track_count; ++t) {
        TrackInfo ti;
        image.get_track_info(t, ti);
        for (std::uint32_t s = 0; !ti.absent && s < ti.sector_count; ++s) {
            SectorInfo si;
            image.get_sector_info(t, s, si);
            // R fits in a byte, so slot and R share one key without clashing: slot 2, R 4 gives
            // 516.
            out.emplace_back(t * 256 + si.r, test::read_whole_sector(image, t, s));
        }
    }
    return out;
}

// A file by hand: the header, a table of one entry, the track 30 bytes after it.
TEST(Mfm, HandWrittenFileOfOneTrack) {
    const Bytes cells = test::mfm_side(small_track(0, 0));
    // The header takes 19 bytes and the one entry 11 (cylinder 2, side 1, size 4, offset 4), so
    // the track can begin at 19 + 11 = 30.
    Bytes file = {'H', 'X', 'C', 'M', 'F', 'M', 0x00,  // signature
                  0x01, 0x00,                          // 1 track
                  0x01,                                // 1 side
                  0x00, 0x00,                          // rpm
                  0xFA, 0x00,                          // 250 kbit/s
                  0x07,                                // interface
                  0x13, 0x00, 0x00, 0x00,              // table at 19
                  0x00, 0x00, 0x00,                    // cylinder 0, side 0
                  0, 0, 0, 0,                          // size, below
                  0x1E, 0x00, 0x00, 0x00};             // at 30
    // The size field comes after the entry's 3 bytes of cylinder and side, at 19 + 3 = 22. It
    // counts bytes of cells, which are known once the track is encoded.
    put_le32(file.data(), 22, static_cast<std::uint32_t>(cells.size()));
    file.resize(30 + cells.size());
    std::copy(cells.begin(), cells.end(), file.begin() + 30);
    const DiskImagePtr image = open_ok(file);
    TrackInfo ti;
    image->get_track_info(0, ti);
    EXPECT_EQ(ti.sector_count, 4u);
    EXPECT_EQ(ti.encoding, 0);
    // The sector index counts from 0 and R from 1, hence the pattern of R 3.
    EXPECT_EQ(test::read_whole_sector(*image, 0, 2), test::sector_pattern(0, 0, 3, 256));
}

// FM at its own cell rate: each FM clock or data cell one stored cell, which is
// every second cell of FM at the MFM cell rate.
Bytes native_fm(const EncTrack& track) {
    // With the phase bit false, the FM cell is the first of each stored pair and the second is the
    // one to drop.
    const Bytes doubled = test::encode_track(track, /*lsb_first=*/false, /*fm_phase_bit=*/false);
    Bytes out(doubled.size() / 2, 0);
    for (std::size_t cell = 0; cell < 8 * out.size(); ++cell) {
        const std::size_t from = 2 * cell;  // "x 0": the cell first
        // Bits run from the highest down in both arrays. Cell 9 is read from bit 18, which is byte
        // 2 mask 0x20, and lands in byte 1 mask 0x40.
        if ((doubled[from / 8] >> (7 - from % 8)) & 1) out[cell / 8] |= static_cast<std::uint8_t>(0x80 >> (cell % 8));
    }
    return out;
}

// One disk layout goes through three cell encodings. The entries set here name none of them, so
// the reader has to tell them apart by the cells.
TEST(Mfm, EveryEncodingDecodes) {
    struct Case {
        const char* what;
        std::function<Bytes(int c, int h)> cells;
        bool fm;
    } cases[] = {
        {"MFM", [](int c, int h) { return test::mfm_side(small_track(c, h)); }, false},
        {"FM at the MFM cell rate", [](int c, int h) { return test::mfm_side(small_fm_track(c, h)); }, true},
        {"FM at its own rate", [](int c, int h) { return native_fm(small_fm_track(c, h)); }, true},
    };
    for (const Case& c : cases) {
        MfmDisk disk;
        // Cylinder outside and side inside is the table order the reader demands. It also makes
        // slot t hold cylinder t / 2, side t % 2.
        for (int cyl = 0; cyl < 2; ++cyl)
            for (int h = 0; h < 2; ++h)
            {
                test::MfmEntry e;
                e.cylinder = static_cast<std::uint16_t>(cyl);
                e.side = static_cast<std::uint8_t>(h);
                e.cells = c.cells(cyl, h);
                disk.entries.push_back(e);
            }
        const DiskImagePtr image = open_ok(test::build_mfm(disk));
        for (std::uint32_t t = 0; t < 4; ++t) {
            TrackInfo ti;
            image->get_track_info(t, ti);
            EXPECT_EQ(ti.sector_count, 4u) << c.what << " slot " << t;
            SectorInfo si;
            image->get_sector_info(t, 3, si);
            EXPECT_EQ(si.fm, c.fm ? 1u : 0u) << c.what;
            EXPECT_EQ(si.c, t / 2);
            EXPECT_EQ(si.h, t % 2);
            EXPECT_EQ(test::read_whole_sector(*image, t, 3), test::sector_pattern(si.c, si.h, 4, si.size)) << c.what;
        }
    }
}

// The edit works on the disk description before it is turned into bytes, so a case can set a field
// that contradicts the rest of the file.
struct FileCase {
    const char* what;
    std::function<void(MfmDisk&)> edit;
    ResultCode expected;
};

TEST(Mfm, HeaderAndTable) {
    // The 2 x 2 disk has entries (0,0), (0,1), (1,0), (1,1); swapping 1 and 2 puts both cylinders
    // of side 0 first. A size of 32768 is within the 64 KiB limit but runs past the file, a read
    // failure, while 65537 breaks the limit itself, a format error.
    const FileCase cases[] = {
        {"as built", [](MfmDisk&) {}, RESULT_OK},
        {"packed", [](MfmDisk& d) { d.packed = true; }, RESULT_OK},
        {"one side", [](MfmDisk& d) {
             d.sides = 1;
             // The side 1 entries have to go along with the header's side count, or the second
             // entry would be (0,1) where (1,0) is due.
             std::erase_if(d.entries, [](const test::MfmEntry& e) { return e.side == 1; });
         }, RESULT_OK},
        {"table out of order (by side first)", [](MfmDisk& d) { std::swap(d.entries[1], d.entries[2]); },
         RESULT_BAD_FORMAT},
        {"fields that disagree with the order", [](MfmDisk& d) { d.entries[3].side = 0; }, RESULT_BAD_FORMAT},
        {"cylinder past the header's", [](MfmDisk& d) { d.tracks = 1; }, RESULT_OK},  // fewer entries then
        {"a track table entry past the file", [](MfmDisk& d) { d.entries[3].offset = 0x10000000; },
         RESULT_READ_FAILED},
        {"a size past the file", [](MfmDisk& d) { d.entries[3].size = 1u << 15; }, RESULT_READ_FAILED},
        {"a size of 0", [](MfmDisk& d) { d.entries[0].size = 0; }, RESULT_BAD_FORMAT},
        {"a size past 64 KiB", [](MfmDisk& d) { d.entries[0].size = 65537; }, RESULT_BAD_FORMAT},
        {"three sides", [](MfmDisk& d) { d.sides = 3; }, RESULT_BAD_FORMAT},
        {"no tracks", [](MfmDisk& d) { d.tracks = 0; }, RESULT_BAD_FORMAT},
        {"more tracks than the table holds", [](MfmDisk& d) { d.tracks = 0xFFFF; }, RESULT_READ_FAILED},
    };
    for (const FileCase& c : cases) {
        MfmDisk disk = test::mfm_disk(2, 2, small_track);
        c.edit(disk);
        EXPECT_EQ(open(test::build_mfm(disk)), c.expected) << c.what;
    }
    Bytes bad = test::build_mfm(test::mfm_disk(1, 1, small_track));
    bad[0] = 'h';
    EXPECT_EQ(open(bad), RESULT_BAD_FORMAT);
    // 18 bytes are one short of the header. The signature is wrong here too, yet the short read is
    // what gets reported.
    EXPECT_EQ(open(Bytes(bad.begin(), bad.begin() + 18)), RESULT_READ_FAILED);
}

TEST(MfmWrite, ReadsBackAsItsSourceAndLaysTracksOnBlocks) {
    test::TestDisk d = test::uniform_disk(3, 2, 9, 2, false, DENSITY_2DD);
    // Track 0 turns into FM with 128-byte sectors, so one file mixes both encodings. The data is
    // cut to match N 0.
    for (test::TestSector& s : d.tracks[0].sectors) {
        s.fm = true;
        s.n = 0;
        s.data.resize(128);
    }
    d.tracks[2].sectors[3].deleted = true;
    d.tracks[3].sectors[1].status = STATUS_DATA_CRC;
    test::MemoryDisk source(d);
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_mfm, source, out), RESULT_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 7), (Bytes{'H', 'X', 'C', 'M', 'F', 'M', 0}));
    EXPECT_EQ(le16(out.data(), 7), 3u);
    EXPECT_EQ(out[9], 2u);
    EXPECT_EQ(le16(out.data(), 12), 250u);
    // Entry k starts at 19 + 11k in the order the reader checks: k = 5 is cylinder 2, side 1.
    for (std::uint32_t k = 0; k < 6; ++k) {
        const std::uint8_t* e = out.data() + 19 + 11 * k;
        EXPECT_EQ(le16(e, 0), k / 2);
        EXPECT_EQ(e[2], k % 2);
        // 12500 bytes are 100000 cells, one turn of 0.2 s at 500000 cells a second, two cells for
        // each of the 250 kbit/s. The FM track has the same length.
        EXPECT_EQ(le32(e, 3), 12500u);
        EXPECT_EQ(le32(e, 7) % 512, 0u);
    }
    // The gap of the first track's first byte, first cell highest (FM 0xFF: 55 55 55 55).
    EXPECT_EQ(out[le32(out.data(), 19 + 7)], 0x55);
    const DiskImagePtr image = open_ok(out);
    EXPECT_EQ(sectors_of(*image).size(), 54u);
    SectorInfo si;
    image->get_sector_info(2, 3, si);
    EXPECT_EQ(si.deleted, 1u);
    image->get_sector_info(3, 1, si);
    EXPECT_EQ(si.status, STATUS_DATA_CRC);
    image->get_sector_info(0, 0, si);
    EXPECT_EQ(si.fm, 1u);
    EXPECT_EQ(test::read_whole_sector(*image, 1, 4), test::sector_bytes(d.tracks[1].sectors[4]));
}

}  // namespace
}  // namespace zota
