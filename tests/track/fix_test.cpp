/*
 * Exercises the FIX disk image reader, open_fix, on files held in memory. One file is laid out
 * byte by byte, so a layout mistake shared by the reader and the builder would still show. The
 * others start as a FixDisk description, become bytes in fix_bytes, and are often patched at fixed
 * offsets before they are opened. The tests then compare the result code, or what the image
 * reports about disk, tracks, sectors, comment and data. Patches find a record through O, its
 * entry in the offset table at byte 256, so they hold only while the builder keeps the record
 * layout they assume.
 */
#include "formats/track/fix.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "support/disk_builder.h"
#include "support/fix_builder.h"
#include "support/image_reads.h"
#include "support/memory_file.h"

namespace zota {
namespace {

using test::Bytes;
using test::FixDisk;
using test::FixSector;
using test::FixTrack;

// Hands back the result code, for tests that expect a refusal or compare codes. Tests that only
// need an image use open_ok and assert on the pointer before touching it.
ResultCode open_fix_bytes(const Bytes& bytes, DiskImagePtr& out) {
    return test::open_bytes(open_fix, bytes, out, u"disk.fix");
}

DiskImagePtr open_ok(const Bytes& bytes) { return test::open_ok(open_fix, bytes, u"disk.fix"); }

// A FIX file written out by hand from the layout table, not by the builder: flag 1,
// comment "HELLO", track slot 1 a type 10 record at O = 1282 with counts 0 and 1,
// one sector C 0 H 1 R 7 N 0, flags FM + deleted + data CRC error, data position
// 0x10, so its data lies at O + 32 + 310 + 0x10 = 1640: bytes 80 81 .. FF.
Bytes hand_written_fix() {
    // 1768 is 1640 + 128: the file ends on the sector's last byte, so a data offset even one byte
    // too high would run past the end.
    Bytes f(1768, 0);
    f[0] = 0xFF, f[1] = 0xFF;  // marks
    f[2] = 0x01;               // flag
    f[32] = 'H', f[33] = 'E', f[34] = 'L', f[35] = 'L', f[36] = 'O';
    // Table entries are 32-bit little-endian, one per track slot, so slot 1 takes bytes 260 to
    // 263. Slot 0 stays zero, which means no track there, and gives the test a gap before the
    // first record.
    f[256 + 4] = 0x02, f[256 + 5] = 0x05;  // track 1 at 0x502 = 1282
    f[1280] = 0xFF, f[1281] = 0xFF;        // record mark at O - 2
    f[1282 + 6] = 10;                      // record type
    f[1282 + 59] = 0, f[1282 + 60] = 1;    // counts
    const std::uint8_t sector[10] = {0, 1, 7, 0,  // C H R N
                                     0xE0,        // FM, deleted, data CRC error
                                     0, 0, 0,
                                     0x10, 0x00};  // data position
    // Headers of a type 10 record start at O + 308, here byte 1590, and take 32 bytes per sector.
    // Only the first ten bytes matter to this test; the rest stay zero.
    std::copy(sector, sector + 10, f.begin() + 1282 + 308);
    for (int i = 0; i < 128; ++i) f[1640 + i] = static_cast<std::uint8_t>(0x80 + i);
    return f;
}

TEST(FixReader, ReadsAHandWrittenFileFieldByField) {
    DiskImagePtr image = open_ok(hand_written_fix());
    ASSERT_TRUE(image);
    DiskInfo disk;
    image->get_disk_info(disk);
    // Slot 0 is empty but still counts: the number of slots runs up to the last record present,
    // here slot 1.
    EXPECT_EQ(disk.track_count, 2u);
    EXPECT_EQ(disk.write_protected, 0);
    EXPECT_EQ(disk.density, DENSITY_1D);
    EXPECT_EQ(disk.slf_detail, 0);

    std::uint8_t comment[300];
    std::uint32_t length = 0;
    ASSERT_TRUE(image->get_comment(comment, sizeof comment, length));
    EXPECT_EQ(std::string(comment, comment + length), "HELLO");

    TrackInfo t;
    image->get_track_info(0, t);
    EXPECT_EQ(t.absent, 1);
    image->get_track_info(1, t);
    ASSERT_EQ(t.absent, 0);
    EXPECT_EQ(t.sector_count, 1u);
    EXPECT_EQ(t.slf_detail, 0);

    SectorInfo s;
    image->get_sector_info(1, 0, s);
    ASSERT_EQ(s.absent, 0);
    EXPECT_EQ(s.c, 0);
    EXPECT_EQ(s.h, 1);
    EXPECT_EQ(s.r, 7);
    EXPECT_EQ(s.n, 0);
    EXPECT_EQ(s.fm, 1u);
    EXPECT_EQ(s.deleted, 1);
    EXPECT_EQ(s.status, STATUS_DATA_CRC);
    EXPECT_EQ(s.size, 128u);
    EXPECT_EQ(s.slf_detail, 0);
    EXPECT_EQ(s.bitstream_detail, 0);

    Bytes data = test::read_whole_sector(*image, 1, 0);
    ASSERT_EQ(data.size(), 128u);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(data[i], 0x80 + i);
    EXPECT_EQ(image->linear_size(), 128u);
    EXPECT_EQ(test::linear_bytes(*image), data);
    // Geometry counts the tracks that hold sectors, not the slots, hence 1 here against 2 in the
    // disk info.
    Geometry g = image->get_geometry();
    EXPECT_EQ(g.track_count, 1u);
    EXPECT_EQ(g.sectors_per_track, 1);
    EXPECT_EQ(g.sector_size, 128);
    // Both start at values other than 0, so the flag of 0 checked below must have been written by
    // the call.
    std::uint8_t flag = 9, fill = 7;
    image->get_sector_fill(1, 0, flag, fill);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(image->select_entry(0), RESULT_BAD_FORMAT);
}

// Sector 3 of a 16-sector record with data position 0x100 lies where its record
// type's formula puts it, worked out here by hand for O = 1282.
TEST(FixReader, DataPositionOfEachRecordType) {
    struct Case {
        std::uint8_t type;
        std::uint32_t at;
    };
    // The sums come to 3186, 2360 and 3174. In the type 10 sum, 512 is the 16 headers of 32 bytes
    // each and 256 is the data position, the same formula as in the hand-written file, where one
    // header gives 32.
    const Case cases[] = {
        {6, 1282 + 1024 + 618 + 6 + 256},
        {10, 1282 + 512 + 310 + 256},
        {20, 1282 + 1024 + 606 + 6 + 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        FixDisk d = test::fix_uniform(1, 1, 16, 1, c.type);
        d.tracks[0].sectors[3].position = 0x100;
        Bytes f = fix_bytes(d);
        // The i >> 8 term is needed because i * 7 alone repeats every 256 bytes, the size of these
        // sectors. Without it, a read that landed a whole sector too early or too late would still
        // match.
        for (std::size_t i = 1280; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
        // The pattern has overwritten bytes the reader relies on, so they are put back here: the
        // mark before the record, the first two bytes that would otherwise read as unformatted
        // when both are 0xFF, and the type.
        f[1280] = f[1281] = 0xFF;
        f[1282] = f[1283] = 0;
        f[1282 + 6] = c.type;
        ASSERT_EQ(test::fix_data_offset(c.type, 1282, 16, 3, 0x100), c.at);
        // The headers must survive the pattern.
        Bytes again = fix_bytes(d);
        // Type 6 keeps its headers and counts at other offsets than types 10 and 20, so both
        // positions depend on the type. The headers come from a fresh build of the same
        // description, and the counts 8 and 8 add up to the 16 sectors again.
        const std::uint32_t headers = 1282 + (c.type == 6 ? 316 : 308);
        std::copy(again.begin() + headers, again.begin() + headers + 16 * 32, f.begin() + headers);
        const std::uint32_t counts = 1282 + (c.type == 6 ? 29 : 59);
        f[counts] = 8, f[counts + 1] = 8;
        DiskImagePtr image = open_ok(f);
        ASSERT_TRUE(image);
        EXPECT_EQ(test::read_whole_sector(*image, 0, 3), Bytes(f.begin() + c.at, f.begin() + c.at + 256));
        // And the builder's own layout reads back as described.
        image = open_ok(fix_bytes(test::fix_uniform(2, 2, 9, 2, c.type)));
        ASSERT_TRUE(image);
        // Slots alternate sides, so slot 3 is cylinder 1, side 1, and sector index 8 carries R 9.
        // The id must match exactly, because the expected data is generated from it.
        FixSector id;
        id.c = 1, id.h = 1, id.r = 9, id.n = 2;
        EXPECT_EQ(test::read_whole_sector(*image, 3, 8), test::fix_sector_data(id));
    }
}

TEST(FixReader, FlagsToDensityDeletedAndStatus) {
    struct Case {
        std::uint8_t flags;
        std::uint32_t fm;
        std::uint8_t deleted, status;
    };
    // Bit 0x80 gives FM, 0x40 deleted, 0x20 a data CRC error and 0x01 missing data. When both
    // error bits are set, as in 0x21 and 0xFF, the CRC error wins. The bits in 0x1E change
    // nothing, and a deleted mark alone leaves the status at STATUS_OK.
    const Case cases[] = {
        {0x00, 0, 0, STATUS_OK},       {0x80, 1, 0, STATUS_OK},      {0x40, 0, 1, STATUS_OK},
        {0x20, 0, 0, STATUS_DATA_CRC}, {0x01, 0, 0, STATUS_NO_DATA}, {0x21, 0, 0, STATUS_DATA_CRC},
        {0xC0, 1, 1, STATUS_OK},       {0x1E, 0, 0, STATUS_OK},      {0xFF, 1, 1, STATUS_DATA_CRC},
    };
    FixDisk d;
    d.tracks.resize(1);
    for (const Case& c : cases) {
        FixSector s;
        // R runs from 1 to 9 in table order, so sector index k below belongs to cases[k].
        s.r = static_cast<std::uint8_t>(d.tracks[0].sectors.size() + 1);
        s.flags = c.flags;
        d.tracks[0].sectors.push_back(s);
    }
    DiskImagePtr image = open_ok(fix_bytes(d));
    ASSERT_TRUE(image);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SectorInfo s;
        image->get_sector_info(0, static_cast<std::uint32_t>(k), s);
        EXPECT_EQ(s.fm, cases[k].fm) << std::hex << int(cases[k].flags);
        EXPECT_EQ(s.deleted, cases[k].deleted) << std::hex << int(cases[k].flags);
        EXPECT_EQ(s.status, cases[k].status) << std::hex << int(cases[k].flags);
    }
}

TEST(FixReader, TrackSlotsEndAtTheLastPresentRecord) {
    // 77 cylinders of two sides fill slots 0 to 153. The six slots added after them are
    // unformatted, so the slot count must stay at 154, while the unformatted slot 20 inside the
    // range still counts.
    FixDisk d = test::fix_uniform(77, 2, 8, 3);
    d.tracks.resize(160);
    for (std::size_t j = 154; j < 160; ++j) d.tracks[j].unformatted = true;  // do not count
    d.tracks[20].unformatted = true;
    d.tracks[21].sectors.clear();  // present without sectors
    DiskImagePtr image = open_ok(fix_bytes(d));
    ASSERT_TRUE(image);
    DiskInfo disk;
    image->get_disk_info(disk);
    EXPECT_EQ(disk.track_count, 154u);
    EXPECT_EQ(disk.density, DENSITY_2HD);
    TrackInfo t;
    image->get_track_info(20, t);
    EXPECT_EQ(t.absent, 1);
    image->get_track_info(21, t);
    EXPECT_EQ(t.absent, 0);
    EXPECT_EQ(t.sector_count, 0u);
    image->get_track_info(153, t);
    EXPECT_EQ(t.sector_count, 8u);
    // Slot 154 is one past the reported count; asking for it is answered as absent.
    image->get_track_info(154, t);
    EXPECT_EQ(t.absent, 1);
    // Slots 20 and 21 add no sectors, which leaves 154 - 2 = 152 tracks of 8 * 1024 bytes. The
    // geometry below leaves out the same two.
    EXPECT_EQ(image->linear_size(), 152u * 8 * 1024);
    Geometry g = image->get_geometry();
    EXPECT_EQ(g.track_count, 152u);
    EXPECT_EQ(g.sectors_per_track, 8);
    EXPECT_EQ(g.sector_size, 1024);
}

TEST(FixReader, TwentySixSectorsAtMost) {
    DiskImagePtr image;
    FixDisk d = test::fix_uniform(1, 1, 26, 0);
    // The limit applies to the sum of the two counts, not to either one: 13 + 13 and 0 + 26 pass,
    // 14 + 13 = 27 does not.
    d.tracks[0].counts = std::make_pair(13, 13);
    EXPECT_EQ(open_fix_bytes(fix_bytes(d), image), RESULT_OK);
    d.tracks[0].counts = std::make_pair(14, 13);
    EXPECT_EQ(open_fix_bytes(fix_bytes(d), image), RESULT_BAD_FORMAT);
    d.tracks[0].counts = std::make_pair(0, 26);
    EXPECT_EQ(open_fix_bytes(fix_bytes(d), image), RESULT_OK);
}

TEST(FixReader, Comment) {
    FixDisk d = test::fix_uniform(1, 1, 1, 0);
    d.comment = "0123456789";
    DiskImagePtr image = open_ok(fix_bytes(d));
    ASSERT_TRUE(image);
    std::uint8_t buffer[300] = {};
    std::uint32_t length = 99;
    ASSERT_TRUE(image->get_comment(buffer, sizeof buffer, length));
    EXPECT_EQ(std::string(buffer, buffer + length), "0123456789");
    // A buffer that is too small is no error: the comment is cut to the capacity, and length
    // reports the bytes written, not the full length of 10.
    ASSERT_TRUE(image->get_comment(buffer, 4, length));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::string(buffer, buffer + 4), "0123");

    // A comment that fills its area runs on into the offset table: track 0 lies at
    // 0x502, so its bytes 02 05 follow, then its zero byte ends the comment.
    d.comment = std::string(224, 'A');
    image = open_ok(fix_bytes(d));
    ASSERT_TRUE(image);
    ASSERT_TRUE(image->get_comment(buffer, sizeof buffer, length));
    // 224 bytes of the area plus 02 and 05 from the table make 226; the third byte of the offset
    // 0x00000502 is the zero that ends it.
    EXPECT_EQ(length, 226u);
    EXPECT_EQ(buffer[224], 0x02);
    EXPECT_EQ(buffer[225], 0x05);
    // An empty comment is a comment of no bytes.
    d.comment.clear();
    image = open_ok(fix_bytes(d));
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->get_comment(buffer, sizeof buffer, length));
    EXPECT_EQ(length, 0u);
}

TEST(FixReader, CommentOfTheLongestLength) {
    // Track 0 far enough into the file that its offset has no zero byte: the
    // comment then takes all 240 bytes its area and the table's start allow.
    FixDisk d = test::fix_uniform(1, 1, 1, 0);
    d.comment = std::string(224, 'B');
    Bytes f = fix_bytes(d);
    const std::uint32_t far = 0x01010101;
    Bytes record(f.begin() + 1280, f.end());
    // Padding up to far - 2 leaves room for the two mark bytes that open the saved record, so the
    // record proper starts exactly at far. The file grows to about 16 MB.
    f.resize(far - 2, 0);
    f.insert(f.end(), record.begin(), record.end());
    // Its sector data moves with it; the data position stays relative to O.
    put_le32(f.data(), 256, far);
    for (std::size_t j = 1; j < 4; ++j) put_le32(f.data(), 256 + 4 * j, 0x01010101);
    // Tracks 1..3 share that record.
    DiskImagePtr image = open_ok(f);
    ASSERT_TRUE(image);
    std::uint8_t buffer[300] = {};
    std::uint32_t length = 0;
    ASSERT_TRUE(image->get_comment(buffer, sizeof buffer, length));
    // The area gives 224 bytes and four offsets of four bytes 0x01 give 16 more. Index 239 is
    // therefore the last byte of the entry for track 3.
    EXPECT_EQ(length, 240u);
    EXPECT_EQ(buffer[239], 0x01);
    DiskInfo disk;
    image->get_disk_info(disk);
    EXPECT_EQ(disk.track_count, 4u);
}

TEST(FixReader, RejectsBadFiles) {
    const Bytes good = fix_bytes(test::fix_uniform(2, 2, 4, 1));
    // Looks up O for slot j in the bytes as they are now, so a case that changes the table or
    // shortens the file needs its offsets before that.
    auto o = [](const Bytes& f, int j) { return le32(f.data(), 256 + 4 * j); };
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        ResultCode result;
    };
    // Bytes with a refused value give RESULT_BAD_FORMAT, while a file header, record or list of
    // sector headers that runs past the end gives RESULT_READ_FAILED. Sector data past the end is
    // the exception and counts as bad format. Offset 1 is bad format too, as the mark would have
    // to start before the file does.
    const Case cases[] = {
        {"first mark 0xFE", [](Bytes& f) { f[0] = 0xFE; }, RESULT_BAD_FORMAT},
        {"second mark 0x00", [](Bytes& f) { f[1] = 0x00; }, RESULT_BAD_FORMAT},
        {"flag 2", [](Bytes& f) { f[2] = 2; }, RESULT_BAD_FORMAT},
        {"reserved byte 9", [](Bytes& f) { f[9] = 1; }, RESULT_BAD_FORMAT},
        {"reserved byte 15", [](Bytes& f) { f[15] = 0x80; }, RESULT_BAD_FORMAT},
        {"record mark", [&](Bytes& f) { f[o(f, 2) - 1] = 0xFE; }, RESULT_BAD_FORMAT},
        {"record type 7", [&](Bytes& f) { f[o(f, 1) + 6] = 7; }, RESULT_BAD_FORMAT},
        {"record type 0", [&](Bytes& f) { f[o(f, 3) + 6] = 0; }, RESULT_BAD_FORMAT},
        {"27 sectors", [&](Bytes& f) { f[o(f, 0) + 29] = 14, f[o(f, 0) + 30] = 13; }, RESULT_BAD_FORMAT},
        {"offset 1", [](Bytes& f) { put_le32(f.data(), 256 + 4, 1); }, RESULT_BAD_FORMAT},
        {"offset past the end", [](Bytes& f) { put_le32(f.data(), 256 + 8, static_cast<std::uint32_t>(f.size())); },
         RESULT_READ_FAILED},
        {"offset at the last byte", [](Bytes& f) { put_le32(f.data(), 256 + 8, static_cast<std::uint32_t>(f.size() - 1)); },
         RESULT_READ_FAILED},
        {"largest offset", [](Bytes& f) { put_le32(f.data(), 256 + 1020, 0xFFFFFFFFu); }, RESULT_READ_FAILED},
        {"headers past the end", [&](Bytes& f) {
             // Claims 26 sectors for the last record and then ends the file one byte before the
             // end of the 26th header.
             f[o(f, 3) + 29] = 26, f[o(f, 3) + 30] = 0;
             f.resize(o(f, 3) + 316 + 26 * 32 - 1);
         }, RESULT_READ_FAILED},
        {"N 8", [&](Bytes& f) { f[o(f, 1) + 316 + 32 * 2 + 3] = 8; }, RESULT_BAD_FORMAT},
        {"data past the end", [&](Bytes& f) { put_le16(f.data(), o(f, 3) + 316 + 32 * 3 + 8, 0xFFFF); },
         RESULT_BAD_FORMAT},
        {"cut in the last data", [](Bytes& f) { f.pop_back(); }, RESULT_BAD_FORMAT},
        {"cut in the header", [](Bytes& f) { f.resize(1279); }, RESULT_READ_FAILED},
        {"empty", [](Bytes& f) { f.clear(); }, RESULT_READ_FAILED},
    };
    for (const Case& c : cases) {
        Bytes f = good;
        c.damage(f);
        DiskImagePtr image;
        EXPECT_EQ(open_fix_bytes(f, image), c.result) << c.name;
        EXPECT_FALSE(image) << c.name;
    }
    // Byte 16 onwards of the header is not looked at, and neither is a missing
    // or unformatted track's record.
    Bytes f = good;
    for (std::size_t i = 16; i < 32; ++i) f[i] = 0xA5;
    // Two 0xFF bytes at O make the track unformatted. Type 99 would be refused in a formatted
    // record, so the reader has to test for this before it looks at the type.
    f[o(f, 1)] = f[o(f, 1) + 1] = 0xFF;
    f[o(f, 1) + 6] = 99;
    DiskImagePtr image;
    EXPECT_EQ(open_fix_bytes(f, image), RESULT_OK);
}

TEST(FixReader, OpenCallbackAnswers) {
    DiskImagePtr image;
    // A negative answer from the callback means the open failed, and 1 means stop. Each must come
    // back as its own result code with no image set.
    auto fail = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return -1; };
    auto stop = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return 1; };
    EXPECT_EQ(open_fix(fail, 0, u"a.fix", true, image), RESULT_OPEN_FAILED);
    EXPECT_EQ(open_fix(stop, 0, u"a.fix", true, image), RESULT_STOP);
    EXPECT_FALSE(image);
}

}  // namespace
}  // namespace zota
