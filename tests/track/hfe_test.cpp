/*
 * Builds HFE images in memory from a description of their tracks, lets open_hfe decode them, and
 * compares sectors, track details and result codes with what was encoded. The usual path is an
 * HfeDisk, edited where a case needs it, turned into bytes by test::build_hfe and opened through
 * the open or open_ok helper; the expected data comes from the pattern each sector was filled
 * with. Track slots count cylinder by cylinder with the heads inside, so a two-sided slot is
 * cylinder * 2 + head, while a sector index starts at 0 and its R at 1. Later tests count file
 * reads, change a real file under an open image, and feed random bytes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/bytes.h"
#include "formats/track/hfe.h"
#include "support/counting_file.h"
#include "support/hfe_builder.h"
#include "support/image_reads.h"
#include "support/memory_file.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using test::Bytes;
using test::EncTrack;
using test::HfeDisk;
using test::HfeFile;
using test::HfeTrack;

// Small MFM tracks: four 256-byte sectors per side, no closing gap, so each side
// is 3268 raw bytes: not a whole number of 256-byte halves.
EncTrack small_track(int c, int h) {
    // The last two arguments are the sector count and the size code: 128 << 1 gives 256 bytes.
    // Tests that compare against 256-byte patterns or compute linear offsets rely on both.
    return test::standard_track(false, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 4, 1);
}

HfeDisk small_disk(int cylinders = 2, int heads = 2) { return test::hfe_disk(cylinders, heads, small_track); }

// For tests that expect a refusal or compare the code itself; open_ok below is for images that
// have to open.
ResultCode open(const Bytes& bytes, DiskImagePtr& image) { return test::open_bytes(open_hfe, bytes, image, u"d.hfe"); }

DiskImagePtr open_ok(const Bytes& bytes) { return test::open_ok(open_hfe, bytes, u"d.hfe"); }

// Takes the slot and the zero-based index within it, not R: index 3 is the sector with R 4 on
// these tracks.
Bytes read_sector(DiskImage& image, std::uint32_t track, std::uint32_t sector) {
    return test::read_whole_sector(image, track, sector);
}

// File offset just past the last stream byte the reader needs: side 1 of the last
// track, in its last (possibly partial) half-block.
std::uint64_t needed_size(const HfeFile& file, const HfeDisk& disk) {
    // Header and track list take the first two 512-byte blocks, so the result is at least 1024
    // even when no track holds data.
    std::uint64_t end = 1024;
    for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
        if (disk.tracks[t].absent) continue;
        std::uint32_t half = 0;
        // Both sides share the track's blocks, so the longer side decides how far the reader must
        // go.
        for (const Bytes& s : disk.tracks[t].sides) half = std::max<std::uint32_t>(half, s.size());
        // Side 1 has the second half of each block, so its last byte lies furthest. For 3268 bytes
        // the last index is 3267 = 12 * 256 + 195, which puts it at 12 * 512 + 256 + 195 = 6595
        // from the track's start, and the end at 6596. The test for zero keeps the unsigned half -
        // 1 from wrapping on an empty track.
        if (half) end = std::max(end, test::hfe_stream_offset(file.blocks[t], 1, half - 1) + 1);
    }
    return end;
}

TEST(Hfe, DecodesBothSidesOfEveryTrack) {
    HfeDisk disk = small_disk();
    DiskImagePtr image = open_ok(test::build_hfe(disk).bytes);
    ASSERT_TRUE(image);

    DiskInfo di;
    image->get_disk_info(di);
    EXPECT_EQ(di.track_count, 4u);
    EXPECT_EQ(di.write_protected, 0);
    EXPECT_EQ(di.density, DENSITY_1D);  // 1 KiB per track, four track slots

    Geometry g = image->get_geometry();
    EXPECT_EQ(g.track_count, 4u);
    EXPECT_EQ(g.sectors_per_track, 4);
    EXPECT_EQ(g.sector_size, 256);

    for (std::uint32_t slot = 0; slot < 4; ++slot) {
        TrackInfo ti;
        image->get_track_info(slot, ti);
        ASSERT_EQ(ti.absent, 0) << slot;
        EXPECT_EQ(ti.sector_count, 4u);
        EXPECT_EQ(ti.bitstream_detail, 1);
        // The length is that of the one side in bytes, without the padding that fills up its last
        // half-block.
        EXPECT_EQ(ti.bitstream_length, disk.tracks[slot / 2].sides[slot % 2].size());
        EXPECT_EQ(ti.encoding, 0);
        EXPECT_EQ(ti.gap4a_count, 80u);
        EXPECT_EQ(ti.sync_count, 12u);
        EXPECT_EQ(ti.gap1_count, 50u);
        for (std::uint32_t s = 0; s < 4; ++s) {
            SectorInfo si;
            image->get_sector_info(slot, s, si);
            EXPECT_EQ(si.absent, 0);
            EXPECT_EQ(si.c, slot / 2);
            EXPECT_EQ(si.h, slot % 2);
            EXPECT_EQ(si.r, s + 1);
            EXPECT_EQ(si.n, 1);
            EXPECT_EQ(si.fm, 0u);
            EXPECT_EQ(si.size, 256u);
            EXPECT_EQ(si.deleted, 0);
            EXPECT_EQ(si.status, STATUS_OK);
            EXPECT_EQ(si.bitstream_detail, 1);
            // The mark byte sits on top, with the three A1 sync bytes below it. FM marks have no
            // such bytes and leave the lower 24 bits zero, as the FM test expects.
            EXPECT_EQ(si.id_mark, 0xFEA1A1A1u);
            EXPECT_EQ(si.data_mark, 0xFBA1A1A1u);
            EXPECT_EQ(si.sync_count, 12);
            EXPECT_EQ(si.gap2_count, 22);
            EXPECT_EQ(si.gap2_sync_count, 12);
            EXPECT_EQ(si.gap3_count, 54);
            EXPECT_EQ(read_sector(*image, slot, s), test::sector_pattern(si.c, si.h, si.r, 256));
        }
    }
}

TEST(Hfe, LinearViewHoldsSectorsInIdOrder) {
    DiskImagePtr image = open_ok(test::build_hfe(small_disk()).bytes);
    ASSERT_TRUE(image);
    // Four slots of four 256-byte sectors: 4096 bytes, with no room for gaps or IDs.
    ASSERT_EQ(image->linear_size(), 4u * 4 * 256);
    Bytes expected;
    // Cylinder outermost, then head, then R: the same order as the slots, so a swap of heads and
    // cylinders in the linear view would show up here.
    for (int c = 0; c < 2; ++c)
        for (int h = 0; h < 2; ++h)
            for (int r = 1; r <= 4; ++r) {
                Bytes s = test::sector_pattern(c, h, r, 256);
                expected.insert(expected.end(), s.begin(), s.end());
            }
    Bytes all(image->linear_size());
    EXPECT_EQ(image->read_linear(0, all), RESULT_OK);
    EXPECT_EQ(all, expected);

    // Inside one sector: bytes 100..109 of the second sector.
    Bytes piece(10);
    EXPECT_EQ(image->read_linear(256 + 100, piece), RESULT_OK);
    EXPECT_EQ(piece, Bytes(expected.begin() + 356, expected.begin() + 366));
}

// One change to an otherwise valid header and the result it must give.
struct HeaderCase {
    const char* what;
    // Counted from the start of the file, as the header is its first block.
    std::size_t offset;
    int width;  // 1 or 2 bytes
    std::uint16_t value;
    ResultCode expected;
};

// Most fields are tried on both sides of a limit, such as 128 and 129 tracks or 500 and 501 for
// the bit rate. The track list position counts 512-byte blocks, and 257 is there because its low
// byte alone would read as the valid 1. The flag bytes from offset 20 on accept 0x00 but refuse
// values such as 0x01 or 0x80, so they are not treated as plain zero or nonzero.
const HeaderCase HEADER_CASES[] = {
    {"signature", 0, 1, 'h', RESULT_BAD_FORMAT},
    {"signature end", 7, 1, 'F', RESULT_BAD_FORMAT},
    {"revision 1 (extended)", 8, 1, 1, RESULT_OK},
    {"revision 2", 8, 1, 2, RESULT_BAD_FORMAT},
    {"zero tracks", 9, 1, 0, RESULT_BAD_FORMAT},
    {"128 tracks", 9, 1, 128, RESULT_OK},
    {"129 tracks", 9, 1, 129, RESULT_BAD_FORMAT},
    {"zero sides", 10, 1, 0, RESULT_BAD_FORMAT},
    {"one side", 10, 1, 1, RESULT_OK},
    {"three sides", 10, 1, 3, RESULT_BAD_FORMAT},
    {"encoding MFM", 11, 1, 0, RESULT_OK},
    {"encoding FM", 11, 1, 2, RESULT_OK},
    {"encoding unknown", 11, 1, 0xFF, RESULT_OK},
    {"encoding 1", 11, 1, 1, RESULT_BAD_FORMAT},
    {"encoding 3", 11, 1, 3, RESULT_BAD_FORMAT},
    {"bit rate 250", 12, 2, 250, RESULT_OK},
    {"bit rate 500", 12, 2, 500, RESULT_OK},
    {"bit rate 501", 12, 2, 501, RESULT_BAD_FORMAT},
    {"rpm ignored", 14, 2, 0xBEEF, RESULT_OK},
    {"interface ignored", 16, 1, 0x42, RESULT_OK},
    {"reserved ignored", 17, 1, 0x99, RESULT_OK},
    {"track list at 0", 18, 2, 0, RESULT_BAD_FORMAT},
    {"track list at 2", 18, 2, 2, RESULT_BAD_FORMAT},
    {"track list at 257", 18, 2, 0x101, RESULT_BAD_FORMAT},
    {"write allowed 0", 20, 1, 0x00, RESULT_OK},
    {"write allowed 1", 20, 1, 0x01, RESULT_BAD_FORMAT},
    {"single step 0", 21, 1, 0x00, RESULT_OK},
    {"single step 0x80", 21, 1, 0x80, RESULT_BAD_FORMAT},
    {"alt flag 0 off", 22, 1, 0x00, RESULT_OK},
    {"alt flag 0 bad", 22, 1, 0x01, RESULT_BAD_FORMAT},
    {"alt encoding 0 FM", 23, 1, 0x02, RESULT_OK},
    {"alt encoding 0 MFM", 23, 1, 0x00, RESULT_OK},
    {"alt encoding 0 bad", 23, 1, 0x01, RESULT_BAD_FORMAT},
    {"alt flag 1 bad", 24, 1, 0x7F, RESULT_BAD_FORMAT},
    {"alt encoding 1 bad", 25, 1, 0x04, RESULT_BAD_FORMAT},
    {"alt encoding 1 FM", 25, 1, 0x02, RESULT_OK},
};

TEST(Hfe, HeaderFieldsOutsideTheirValuesAreRefused) {
    const Bytes good = test::build_hfe(small_disk()).bytes;
    for (const HeaderCase& c : HEADER_CASES) {
        // A new copy for each case keeps one row's change from leaking into the next.
        Bytes bytes = good;
        if (c.width == 1)
            bytes[c.offset] = static_cast<std::uint8_t>(c.value);
        else
            put_le16(bytes.data(), c.offset, c.value);
        DiskImagePtr image;
        EXPECT_EQ(open(bytes, image), c.expected) << c.what;
        // The image pointer has to agree with the code: set on RESULT_OK, null on every refusal in
        // the table.
        EXPECT_EQ(image != nullptr, c.expected == RESULT_OK) << c.what;
    }
}

// A file cut in its header or track list is no HFE file; cut in its tracks, it
// opens damaged: what lies before the cut is read, and each track slot the cut
// costs is named with where the file ends.
TEST(Hfe, FileCutShortOpensDamagedWithWhatItHolds) {
    HfeDisk disk = small_disk();
    HfeFile file = test::build_hfe(disk);
    const std::uint64_t needed = needed_size(file, disk);
    // Without this the range of cuts below could include the whole file, which is not damaged at
    // all.
    ASSERT_LT(needed, file.bytes.size());  // the last block is laid whole, but not needed whole
    // The last slot is always the one cut.
    EXPECT_GT(test::open_cut_files(open_hfe, u"d.hfe", file.bytes, 1024, needed,
                                   2u * static_cast<std::uint32_t>(disk.tracks.size()) - 1, RESULT_READ_FAILED),
              10u);
}

TEST(Hfe, ShortLastHalfBlockIsRead) {
    // Each side is 3268 bytes: 12 whole halves and one of 196 bytes. With the file
    // ending at side 1's last byte, the last sector of both sides still reads.
    HfeDisk disk = small_disk(1, 2);
    HfeFile file = test::build_hfe(disk);
    // needed_size is an end offset, so the copy stops right after the 196th byte of side 1's last
    // half; the 60 padding bytes that would complete it are gone.
    Bytes bytes(file.bytes.begin(), file.bytes.begin() + needed_size(file, disk));
    DiskImagePtr image = open_ok(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(read_sector(*image, 0, 3), test::sector_pattern(0, 0, 4, 256));
    EXPECT_EQ(read_sector(*image, 1, 3), test::sector_pattern(0, 1, 4, 256));
}

TEST(Hfe, TrackListEntriesOutsideTheFileFailToRead) {
    struct Case {
        const char* what;
        std::uint16_t block;
        // Left unset in both cases, so that only the block number is out of place.
        std::optional<std::uint16_t> length;
    } cases[] = {
        {"block past the end", 0x7FFF, std::nullopt},
        {"last block beyond the end", 0xFFFE, std::nullopt},
    };
    for (const Case& c : cases) {
        HfeDisk disk = small_disk(1, 2);
        disk.tracks[0].block = c.block;
        disk.tracks[0].length = c.length;
        DiskImagePtr image;
        EXPECT_EQ(open(test::build_hfe(disk).bytes, image), RESULT_READ_FAILED) << c.what;
    }
    // A length past the end is what a file cut in its last track has: it opens
    // damaged.
    HfeDisk disk = small_disk(1, 2);
    disk.tracks[0].length = 0xFFFF;
    DiskImagePtr image;
    ASSERT_EQ(open(test::build_hfe(disk).bytes, image), RESULT_OK);
    // One track list entry covers both sides, so a single bad length costs two slots.
    EXPECT_EQ(image->damage().size(), 2u);
}

TEST(Hfe, MissingAndEmptyTracksAreAbsentSlots) {
    HfeDisk disk = small_disk(3, 2);
    disk.tracks[1].absent = true;  // entry 0xFFFF
    disk.tracks[2].length = 0;     // zero-length data
    DiskImagePtr image = open_ok(test::build_hfe(disk).bytes);
    ASSERT_TRUE(image);
    DiskInfo di;
    image->get_disk_info(di);
    // Tracks without data keep their slots, so the numbers of later tracks don't shift: slots 2
    // and 3 belong to the absent track, 4 and 5 to the empty one.
    EXPECT_EQ(di.track_count, 6u);
    for (std::uint32_t slot = 0; slot < 6; ++slot) {
        TrackInfo ti;
        image->get_track_info(slot, ti);
        EXPECT_EQ(ti.absent, slot < 2 ? 0 : 1) << slot;
        EXPECT_EQ(ti.sector_count, slot < 2 ? 4u : 0u) << slot;
    }
    // Absent slots take no space in the linear view: only the two slots of cylinder 0 count, 2048
    // bytes.
    EXPECT_EQ(image->linear_size(), 2u * 4 * 256);
}

TEST(Hfe, OneSidedImageUsesTheFirstHalves) {
    // Side 1 holds a different, valid track; a one-sided header must ignore it.
    HfeDisk disk = test::hfe_disk(3, 2, [](int c, int h) { return small_track(h ? c + 40 : c, 0); });
    // Only the header changes; the bytes of side 1 stay in the file, and the halves keep their
    // places in each block.
    disk.header.sides = 1;
    DiskImagePtr image = open_ok(test::build_hfe(disk).bytes);
    ASSERT_TRUE(image);
    DiskInfo di;
    image->get_disk_info(di);
    // With one side there is one slot per cylinder, so the slot number equals C here.
    EXPECT_EQ(di.track_count, 3u);
    for (std::uint32_t t = 0; t < 3; ++t) {
        SectorInfo si;
        image->get_sector_info(t, 2, si);
        EXPECT_EQ(si.c, t);
        EXPECT_EQ(read_sector(*image, t, 2), test::sector_pattern(t, 0, 3, 256));
    }
}

TEST(Hfe, FmTrackDecodesAfterThePhaseBit) {
    HfeDisk disk = test::hfe_disk(2, 2, [](int c, int h) {
        // Only slot 0 is FM, so the encoding has to be found for each track side and not once for
        // the disk.
        return c == 0 && h == 0 ? test::track_2hd_26x128_fm(0, 0) : small_track(c, h);
    });
    DiskImagePtr image = open_ok(test::build_hfe(disk).bytes);
    ASSERT_TRUE(image);
    TrackInfo ti;
    image->get_track_info(0, ti);
    EXPECT_EQ(ti.encoding, 1);
    EXPECT_EQ(ti.sector_count, 26u);
    for (std::uint32_t s = 0; s < 26; ++s) {
        SectorInfo si;
        image->get_sector_info(0, s, si);
        EXPECT_EQ(si.fm, 1u);
        EXPECT_EQ(si.r, s + 1);
        EXPECT_EQ(si.size, 128u);
        EXPECT_EQ(si.id_mark, 0xFE000000u);
        EXPECT_EQ(si.data_mark, 0xFB000000u);
        EXPECT_EQ(read_sector(*image, 0, s), test::sector_pattern(0, 0, s + 1, 128));
    }
    SectorInfo mfm;
    image->get_sector_info(1, 0, mfm);
    EXPECT_EQ(mfm.fm, 0u);
    DiskInfo di;
    image->get_disk_info(di);
    EXPECT_EQ(di.density, DENSITY_2HD);  // 26 FM sectors of 128 bytes count 6656

    // Linear read inside an FM sector.
    Bytes piece(10);
    // Offset 740 is byte 100 of index 5, so R 6. Had the view given FM sectors 256 bytes each, the
    // offset would land in R 3 instead.
    EXPECT_EQ(image->read_linear(128 * 5 + 100, piece), RESULT_OK);
    Bytes want = test::sector_pattern(0, 0, 6, 128);
    EXPECT_EQ(piece, Bytes(want.begin() + 100, want.begin() + 110));
}

// Recorded without the half-cell lead, the FM track misses the walk's phase; the
// scan finds its sectors, without preamble counts.
TEST(Hfe, FmTrackWithoutThePhaseBitIsFoundByTheScan) {
    HfeDisk disk;
    // The last argument of encode_track leaves out the half-cell lead that the FM track in the
    // test above has. The track is put together by hand because this side needs that non-default
    // stream.
    disk.tracks.push_back({{test::encode_track(test::track_2hd_26x128_fm(0, 0), true, false)}, false, {}, {}});
    DiskImagePtr image = open_ok(test::build_hfe(disk).bytes);
    ASSERT_TRUE(image);
    TrackInfo ti;
    image->get_track_info(0, ti);
    EXPECT_EQ(ti.absent, 0);
    EXPECT_EQ(ti.encoding, 1);
    EXPECT_EQ(ti.sector_count, 26u);
    // The counts are unsigned, so one sum of zero checks all three.
    EXPECT_EQ(ti.gap4a_count + ti.sync_count + ti.gap1_count, 0u);
    for (std::uint32_t s = 0; s < 26; ++s) EXPECT_EQ(read_sector(*image, 0, s), test::sector_pattern(0, 0, s + 1, 128));
}

// What a controller would report for damaged sectors: status and SLF bits.
TEST(Hfe, DamagedSectorsCarryTheirStatus) {
    for (bool fm : {false, true}) {
        SCOPED_TRACE(fm ? "FM" : "MFM");
        // Both layouts have at least 14 sectors, so the indexes damaged below exist in FM and MFM
        // alike.
        EncTrack t = fm ? test::track_2hd_26x128_fm(0, 0) : test::track_2dd_16x256(0, 0);
        t.sectors[2].bad_data_crc = true;
        t.sectors[4].bad_id_crc = true;
        t.sectors[6].bad_id_crc = t.sectors[6].bad_data_crc = true;
        t.sectors[8].deleted = t.sectors[8].bad_data_crc = true;
        t.sectors[10].deleted = true;
        t.sectors[12].omit_data_field = true;
        HfeDisk disk;
        disk.tracks.push_back(test::hfe_track({t}));
        DiskImagePtr image = open_ok(test::build_hfe(disk).bytes);
        ASSERT_TRUE(image);
        TrackInfo ti;
        image->get_track_info(0, ti);
        // Damaged sectors stay in the list, even the one with no data field, so the indexes still
        // match those of the encoder.
        ASSERT_EQ(ti.sector_count, t.sectors.size());
        // The SLF bits add up while the status names one cause: 0x2 is an ID CRC error, 0x4
        // missing data, 0x8 a data CRC error, 0x100 a deleted mark. Index 6 has both CRC errors,
        // giving 0x2 + 0x8 = 0xA, and its status is the ID error; index 8 gives 0x108 and reports
        // the data CRC error before the deleted mark. Indexes 11 and 13 are the intact neighbours
        // of the sector without data, which must not disturb them.
        const struct {
            std::uint32_t slot;
            std::uint8_t status, deleted;
            std::uint32_t slf;
        } want[] = {{0, STATUS_OK, 0, 0},          {2, STATUS_DATA_CRC, 0, 0x8},    {4, STATUS_ID_CRC, 0, 0x2},
                    {6, STATUS_ID_CRC, 0, 0xA},    {8, STATUS_DATA_CRC, 1, 0x108},  {10, STATUS_DELETED, 1, 0x100},
                    {11, STATUS_OK, 0, 0},         {12, STATUS_NO_DATA, 0, 0x4},    {13, STATUS_OK, 0, 0}};
        for (const auto& w : want) {
            SectorInfo si;
            image->get_sector_info(0, w.slot, si);
            EXPECT_EQ(si.r, w.slot + 1);
            EXPECT_EQ(si.status, w.status) << w.slot;
            EXPECT_EQ(si.deleted, w.deleted) << w.slot;
            EXPECT_EQ(si.slf_status, w.slf) << w.slot;
            // A sector without data field reads as zeros.
            const Bytes data = w.status == STATUS_NO_DATA ? Bytes(si.size, 0) : test::sector_data(t.sectors[w.slot]);
            EXPECT_EQ(read_sector(*image, 0, w.slot), data) << w.slot;
        }
    }
}

// Streams in which nothing decodes (another encoding, or noise) make no disk.
TEST(Hfe, ImageWithoutAnySectorIsNotRecognised) {
    // A fixed seed gives the same noise on every run, so the test can't fail now and then because
    // a sector happened to appear in it.
    std::mt19937 rng(3);
    HfeDisk disk;
    for (int c = 0; c < 3; ++c) {
        HfeTrack t;
        for (int h = 0; h < 2; ++h) {
            Bytes noise(6000);
            for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
            t.sides.push_back(noise);
        }
        disk.tracks.push_back(t);
    }
    DiskImagePtr image;
    EXPECT_EQ(open(test::build_hfe(disk).bytes, image), RESULT_BAD_FORMAT);
    EXPECT_FALSE(image);
    // One sector anywhere is enough.
    disk.tracks[2].sides[1] = test::hfe_side(test::standard_track(false, 2, 1, 1, 2));
    EXPECT_EQ(open(test::build_hfe(disk).bytes, image), RESULT_OK);
}

TEST(Hfe, DeletedDataMarkIsReportedAsDeleted) {
    for (bool fm : {false, true}) {
        EncTrack t = fm ? test::track_2hd_26x128_fm(0, 0) : small_track(0, 0);
        t.sectors[1].deleted = true;
        HfeDisk disk;
        disk.tracks.push_back(test::hfe_track({t}));
        DiskImagePtr image = open_ok(test::build_hfe(disk).bytes);
        ASSERT_TRUE(image);
        SectorInfo normal, deleted;
        image->get_sector_info(0, 0, normal);
        image->get_sector_info(0, 1, deleted);
        EXPECT_EQ(normal.deleted, 0) << fm;
        EXPECT_EQ(normal.status, STATUS_OK);
        EXPECT_EQ(normal.slf_status, 0u);
        EXPECT_EQ(deleted.deleted, 1) << fm;
        EXPECT_EQ(deleted.status, STATUS_DELETED);
        EXPECT_EQ(deleted.slf_status, 0x100u);
        // The deleted mark is F8 where a normal one is FB; the sync bytes below it stay as they
        // were.
        EXPECT_EQ(deleted.data_mark, fm ? 0xF8000000u : 0xF8A1A1A1u);
        EXPECT_EQ(read_sector(*image, 0, 1), test::sector_data(t.sectors[1]));
    }
}

// Reads follow the tracks, not the sectors: one read of each track's blocks at
// open, for both its sides, and none afterwards, whatever is read in what order.
TEST(Hfe, ReadsEachTrackOnceAtOpenOnly) {
    HfeDisk disk = test::hfe_disk(10, 2, [](int c, int h) {
        return test::track_2hd_18x512(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h));
    });
    const Bytes bytes = test::build_hfe(disk).bytes;
    test::CountingFile file(bytes);
    DiskImagePtr image;
    ASSERT_EQ(file.open(open_hfe, image), RESULT_OK);
    // Reading each side on its own would take 20 reads for the tracks and break this limit of 12.
    EXPECT_LE(file.reads(), 2u + 10u);  // header, track list, the tracks
    // Together with the limit on reads this rules out fetching the same blocks again in larger
    // pieces.
    EXPECT_LE(file.bytes_read(), bytes.size());

    // Taken after the open and compared at the very end, so that every read in between is covered.
    const std::uint64_t opened = file.reads();
    const std::uint32_t slots = 20;
    Bytes all(image->linear_size());
    ASSERT_EQ(all.size(), slots * 18u * 512);
    // A track slot holds 18 * 512 = 9216 bytes, which doesn't divide 65536, so the pieces start
    // and end inside tracks. The total of 184320 bytes makes two full pieces and one of 53248.
    for (std::size_t at = 0; at < all.size(); at += 65536) {
        const std::size_t n = std::min<std::size_t>(65536, all.size() - at);
        ASSERT_EQ(image->read_linear(at, std::span<std::uint8_t>(all.data() + at, n)), RESULT_OK);
    }
    for (std::uint32_t slot = 0; slot < slots; ++slot)
        for (std::uint32_t s = 0; s < 18; ++s) {
            Bytes want = test::sector_pattern(slot / 2, slot % 2, s + 1, 512);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), all.begin() + (slot * 18 + s) * 512)) << slot << " " << s;
        }
    // Goes backwards from slot 19 to 0; the decrement sits in the condition because an unsigned
    // slot >= 0 would hold forever.
    for (std::uint32_t slot = slots; slot-- > 0;)
        for (std::uint32_t s = 0; s < 18; ++s)
            EXPECT_EQ(read_sector(*image, slot, s), test::sector_pattern(slot / 2, slot % 2, s + 1, 512));
    EXPECT_EQ(file.reads(), opened);
}

// A real file, so that it can be changed under an open image.
class HfeOnDisk : public ::testing::Test {
protected:
    ResultCode open_file(const Bytes& bytes, DiskImagePtr& image) {
        dir_.write("d.hfe", bytes);
        // A cached stream could answer a later read with the old bytes, and the test would then
        // pass even if the image went back to the file.
        return open_hfe(test::open_uncached_stream, 0, test::u16(dir_.file("d.hfe")), true, image);
    }
    void overwrite(std::uint64_t offset, const Bytes& bytes) {
        // Opening for both in and out keeps the existing contents, where out alone would empty the
        // file. The stream closes on return, so the new bytes are written out before the caller
        // goes on.
        std::fstream f(dir_.file("d.hfe"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(offset));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    test::TempDir dir_;
};

// What the image serves was decoded at open: a file damaged or cut under it
// afterwards changes nothing.
TEST_F(HfeOnDisk, SectorsAreThoseReadAtOpen) {
#ifdef _WIN32
    GTEST_SKIP() << "an input open for reading shares no writing on Windows: it cannot change under the image";
#else
    for (bool fm : {false, true}) {
        EncTrack t = fm ? test::track_2hd_26x128_fm(0, 0) : small_track(0, 0);
        HfeDisk disk;
        // Both sides hold the same track, so the layout worked out once below gives the offsets
        // for side 1 too.
        disk.tracks.push_back(test::hfe_track({t, t}));
        HfeFile file = test::build_hfe(disk);
        test::EncodedTrack layout = test::encode_track_with_layout(t, true, fm);
        DiskImagePtr image;
        ASSERT_EQ(open_file(file.bytes, image), RESULT_OK);
        // Read before the file is touched, as the reference for the comparison at the end.
        Bytes before(image->linear_size());
        ASSERT_EQ(image->read_linear(0, before), RESULT_OK);

        // Zero cells in the middle of side 1's second data field would break its clocks.
        overwrite(test::hfe_stream_offset(file.blocks[0], 1, layout.data_offset[1] + 40), Bytes(4, 0x00));
        // Leaves just the header and track list, so any later read of track data would fail and
        // not merely return changed bytes.
        std::filesystem::resize_file(dir_.file("d.hfe"), 1024);
        // Slot 1, index 1 is the very sector whose stored cells were zeroed.
        EXPECT_EQ(read_sector(*image, 1, 1), test::sector_data(t.sectors[1])) << fm;
        Bytes after(image->linear_size());
        EXPECT_EQ(image->read_linear(0, after), RESULT_OK) << fm;
        EXPECT_EQ(after, before) << fm;
    }
#endif
}

TEST(Hfe, RandomBytesAfterAValidHeaderNeverCrash) {
    const Bytes good = test::build_hfe(small_disk()).bytes;
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        // The header fields end at offset 25, so these 26 bytes get past the header checks and the
        // random part begins behind them.
        Bytes bytes(good.begin(), good.begin() + 26);
        // Sizes run from 1024 to 21023, so the track list is there in full and it is the track
        // data that may be missing.
        bytes.resize(1024 + rng() % 20000);
        for (std::size_t i = 26; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(rng());
        // Some entries point into the file with plausible lengths.
        for (int t = 0; t < 2; ++t) {
            if (rng() % 2) {
                // The block can land up to one past the file's block count, and also on the header
                // or the track list. For a 1024-byte file the values are 0 to 3, of which 2 and 3
                // lie beyond its end.
                put_le16(bytes.data(), 512 + 4 * t, static_cast<std::uint16_t>(rng() % (bytes.size() / 512 + 2)));
                put_le16(bytes.data(), 514 + 4 * t, static_cast<std::uint16_t>(rng() % 12000));
            }
        }
        // And now and then the real tracks behind one damaged track list byte.
        if (round % 5 == 0) {
            bytes = good;
            // XOR with 1 to 255 always changes the byte. The 16 bytes span four entries, of which
            // the header's two tracks use the first two, so some of these rounds leave the used
            // entries as they were.
            bytes[512 + rng() % 16] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        }
        DiskImagePtr image;
        ResultCode r = open(bytes, image);
        // Which of the three comes out depends on the random bytes; what matters is that no other
        // code does, and that an opened image can be read in full below.
        ASSERT_TRUE(r == RESULT_OK || r == RESULT_READ_FAILED || r == RESULT_BAD_FORMAT) << round << " " << r;
        if (r != RESULT_OK) continue;
        Bytes all(image->linear_size());
        ResultCode lr = image->read_linear(0, all);
        EXPECT_TRUE(lr == RESULT_OK || lr == RESULT_READ_FAILED);
    }
}

TEST(Hfe, FailedOpenLeavesTheImageUnset) {
    Bytes bytes = test::build_hfe(small_disk()).bytes;
    // Revision 2 is one the header table above refuses.
    bytes[8] = 2;
    DiskImagePtr image;
    EXPECT_EQ(open(bytes, image), RESULT_BAD_FORMAT);
    EXPECT_FALSE(image);
    test::MemoryFiles none;
    // No file is registered, so the callback has nothing to open.
    EXPECT_EQ(open_hfe(test::MemoryFiles::open_callback(), none.user_data(), u"missing.hfe", true, image),
              RESULT_OPEN_FAILED);
    // A callback that returns 1 asks for a stop, which has to come back as RESULT_STOP and not as
    // a failed open.
    auto stop = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return 1; };
    EXPECT_EQ(open_hfe(stop, 0, u"x.hfe", true, image), RESULT_STOP);
    // The same pointer went through all three failures, so none of them may have set it.
    EXPECT_FALSE(image);
}

}  // namespace
}  // namespace zota
