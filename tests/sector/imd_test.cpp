/*
 * Checks reading and writing of IMD floppy images by going through bytes in memory, with no file
 * on disk. The reader tests build a file, by hand or with the builder, open it and query tracks by
 * slot, which is cylinder times two plus head. The writer tests start from a described disk, write
 * it, reopen the result with the reader and compare what comes back, so a writer test also relies
 * on the reader. One hand-written file anchors both directions, because it does not depend on the
 * builder's idea of the layout.
 */
#include "formats/sector/imd.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/disk_builder.h"
#include "support/image_reads.h"
#include "support/imd_builder.h"
#include "support/memory_file.h"

namespace zota {
namespace {

using test::Bytes;
using test::ImdFile;
using test::ImdSector;
using test::ImdTrack;

// The text is 29 characters, 9 for the signature and version, 10 for the date, 8 for the time and
// 2 spaces, and the line end adds 2. Tests skip this many bytes because the writer puts a fresh
// time there, so the length must stay fixed for their offsets to hold.
constexpr std::size_t FIRST_LINE = 31;  // "IMD 1.18: DD/MM/YYYY HH:MM:SS\r\n"

std::vector<ImageWarning> warnings_of(DiskImage& image) {
    std::vector<ImageWarning> out;
    image.check_integrity(out);
    return out;
}

// Goes through the same entry point as the other reader tests but hands back the result code, so
// tests of refused or damaged files can examine it instead of demanding success.
ResultCode open_imd_bytes(const Bytes& bytes, DiskImagePtr& out) {
    return test::open_bytes(open_imd, bytes, out, u"disk.imd");
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

void append(Bytes& to, std::initializer_list<std::uint8_t> bytes) { to.insert(to.end(), bytes); }

// The defaults give a plain record with its data present. The fill value matters for the types
// that store a single byte in place of the data.
ImdSector record(std::uint8_t r, std::uint8_t type = test::IMD_NORMAL, std::uint8_t fill = 0) {
    ImdSector s;
    s.r = r;
    s.type = type;
    s.fill = fill;
    return s;
}

test::TestSector id(std::uint8_t c, std::uint8_t h, std::uint8_t r, std::uint8_t n, bool fm = false) {
    test::TestSector s;
    s.c = c;
    s.h = h;
    s.r = r;
    s.n = n;
    s.fm = fm;
    return s;
}

// An IMD file written out by hand from the layout table, not by the builder:
// comment "NOTE"; cylinder 0 head 0 in MFM at 250 kbit/s holds R 9 N 1, deleted
// with a data CRC error, data FF FE FD ..; cylinder 0 head 1 is an unformatted
// record; cylinder 1 head 0 in FM at 250 kbit/s holds, in track order, R 3 filled
// with E5, R 1 with data 00 01 .. 7F, R 4 with ID C 1 H 1 and no data field, R 2
// with ID C 7 H 0, deleted, CRC error, filled with 00.
Bytes hand_written_imd() {
    // The 0x1A ends the text header, and the first track record starts at the very next byte.
    Bytes f = text("IMD 1.18: 02/03/2024 04:05:06\r\nNOTE\r\n\x1A");
    // Each track record opens with five bytes: mode, cylinder, head, sector count and size code.
    // Size code 1 means 128 << 1 = 256 bytes for every sector of the track.
    append(f, {5, 0, 0, 1, 1});  // MFM 250, C 0, H 0, one sector, 256 bytes
    append(f, {9});              // R map
    append(f, {7});              // deleted, CRC error
    for (int i = 0; i < 256; ++i) f.push_back(static_cast<std::uint8_t>(0xFF - i));
    // With a count of zero nothing follows these five bytes, neither maps nor data records, so the
    // next byte is already the mode of the next track.
    append(f, {3, 0, 1, 0, 0});  // MFM 500, C 0, H 1, no sectors
    // The top two bits of the head byte are flags, not part of the head number: 0x80 announces a
    // cylinder map and 0x40 a head map. Masking them off leaves head 0.
    append(f, {2, 1, 0xC0, 4, 0});  // FM 250, C 1, H 0 with both maps, four sectors of 128
    // Maps come in a fixed order, R, then C, then H, with one byte per sector in track order. The
    // second sector is therefore R 1, C 1, H 0, and the last is R 2, C 7, H 0.
    append(f, {3, 1, 4, 2});        // R map
    append(f, {1, 1, 1, 7});        // C map
    append(f, {0, 0, 1, 0});        // H map
    append(f, {2, 0xE5});           // filled
    append(f, {1});                 // normal
    for (int i = 0; i < 128; ++i) f.push_back(static_cast<std::uint8_t>(i));
    // A no-data record is its type byte alone, so the next record starts right behind it.
    append(f, {0});      // no data
    append(f, {8, 0});   // deleted, CRC error, filled
    return f;
}

struct Expected {
    std::uint8_t c, h, r, n;
    bool fm, deleted;
    std::uint8_t status;
    int fill;  // -1: none
};

// Compares one sector with its expected ID, marks, status, size and fill. A fatal assertion in
// here leaves only this helper and the calling test goes on, so the trace with slot and index
// tells which call failed.
void expect_sector(DiskImage& image, std::uint32_t t, std::uint32_t s, const Expected& e) {
    SCOPED_TRACE(testing::Message() << "slot " << t << "." << s);
    SectorInfo info;
    image.get_sector_info(t, s, info);
    // Checked first because the other fields mean nothing for a slot that holds no sector.
    ASSERT_EQ(info.absent, 0);
    EXPECT_EQ(info.c, e.c);
    EXPECT_EQ(info.h, e.h);
    EXPECT_EQ(info.r, e.r);
    EXPECT_EQ(info.n, e.n);
    EXPECT_EQ(info.fm != 0, e.fm);
    EXPECT_EQ(info.deleted != 0, e.deleted);
    EXPECT_EQ(info.status, e.status);
    // The size is derived from N rather than listed: N 0 gives 128 bytes, N 3 gives 1024 and N 6
    // gives 8192.
    EXPECT_EQ(info.size, 128u << e.n);
    std::uint8_t flag = 0, byte = 0;
    image.get_sector_fill(t, s, flag, byte);
    // The fill flag and byte are folded into one number, where -1 stands for no fill. A sector
    // filled with 0x00 thus stays distinct from one that is not filled.
    EXPECT_EQ(flag ? byte : -1, e.fill);
}

TEST(ImdReader, ReadsAHandWrittenFileFieldByField) {
    DiskImagePtr image;
    ASSERT_EQ(open_imd_bytes(hand_written_imd(), image), RESULT_OK);
    DiskInfo disk;
    image->get_disk_info(disk);
    // Cylinder 1 has only a head 0 record, yet both its slots count: 2 cylinders times 2 heads
    // gives 4.
    EXPECT_EQ(disk.track_count, 4u);
    // Head 1 appears only as a record without sectors, and that is not enough to make the disk
    // two-sided.
    EXPECT_EQ(disk.density, DENSITY_1D);
    std::uint8_t comment[16];
    std::uint32_t length = 0;
    ASSERT_TRUE(image->get_comment(comment, sizeof comment, length));
    EXPECT_EQ(std::string(comment, comment + length), "NOTE");

    TrackInfo track;
    image->get_track_info(0, track);
    EXPECT_EQ(track.sector_count, 1u);
    EXPECT_EQ(track.data_rate, 250u);
    image->get_track_info(1, track);
    // Slot 1 has a record with no sectors, so it is present and empty. Slot 3 below has no record
    // at all and is absent. Both states must survive, since the writer emits a record for the
    // first and none for the second.
    EXPECT_EQ(track.absent, 0);
    EXPECT_EQ(track.sector_count, 0u);
    image->get_track_info(2, track);
    EXPECT_EQ(track.sector_count, 4u);
    image->get_track_info(3, track);
    EXPECT_EQ(track.absent, 1);

    expect_sector(*image, 0, 0, {0, 0, 9, 1, false, true, STATUS_DATA_CRC, -1});
    expect_sector(*image, 2, 0, {1, 0, 3, 0, true, false, STATUS_OK, 0xE5});
    expect_sector(*image, 2, 1, {1, 0, 1, 0, true, false, STATUS_OK, -1});
    // The C and H expected here come from the maps, not from the track's own cylinder 1 and head
    // 0. The same holds for C 7 on the next sector.
    expect_sector(*image, 2, 2, {1, 1, 4, 0, true, false, STATUS_NO_DATA, -1});
    expect_sector(*image, 2, 3, {7, 0, 2, 0, true, true, STATUS_DATA_CRC, 0x00});

    Bytes expected;
    for (int i = 0; i < 256; ++i) expected.push_back(static_cast<std::uint8_t>(0xFF - i));
    EXPECT_EQ(test::read_whole_sector(*image, 0, 0), expected);
    // Slot 2 in track order is 128 bytes of E5, then 00 to 7F, then 128 zeros for the sector
    // without data and 128 for the one filled with 00. That makes 512 bytes after the 256 of slot
    // 0, and the order follows the track, not the R numbers.
    expected.assign(128, 0xE5);
    for (int i = 0; i < 128; ++i) expected.push_back(static_cast<std::uint8_t>(i));
    expected.insert(expected.end(), 256, 0x00);  // no data, then the filled sector
    Bytes linear = test::linear_bytes(*image);
    ASSERT_EQ(linear.size(), 256u + 512u);
    EXPECT_EQ(Bytes(linear.begin() + 256, linear.end()), expected);

    // And the writer gives the same records back behind a fresh first line.
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_imd, *image, out), RESULT_OK);
    const Bytes hand = hand_written_imd();
    ASSERT_GT(out.size(), FIRST_LINE);
    // The first line carries the time of writing, so the comparison starts behind it. Everything
    // after it, including comment, maps, record types and fills, must match byte for byte.
    EXPECT_EQ(Bytes(out.begin() + FIRST_LINE, out.end()), Bytes(hand.begin() + FIRST_LINE, hand.end()));
}

// One track at cylinder 0 head 0 holding one sector of the given record type.
ImdFile one_sector(std::uint8_t type, std::uint8_t mode = 3) {
    ImdFile f;
    ImdTrack t;
    t.mode = mode;
    t.sectors.push_back(record(1, type, 0x6D));
    f.tracks.push_back(t);
    return f;
}

TEST(ImdReader, DataRecordTypes) {
    struct Case {
        std::uint8_t type;
        bool deleted;
        std::uint8_t status;
        bool filled;
    };
    // Type 0 has no data. From 1 to 8, odd types carry the full data and even types one fill byte,
    // while the pairs stand for good, deleted, CRC error, and deleted with CRC error. For 7 and 8
    // the status is the CRC error, so the deleted mark is visible only through its own flag.
    const Case cases[] = {
        {0, false, STATUS_NO_DATA, false},  {1, false, STATUS_OK, false},
        {2, false, STATUS_OK, true},        {3, true, STATUS_DELETED, false},
        {4, true, STATUS_DELETED, true},    {5, false, STATUS_DATA_CRC, false},
        {6, false, STATUS_DATA_CRC, true},  {7, true, STATUS_DATA_CRC, false},
        {8, true, STATUS_DATA_CRC, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const ImdFile f = one_sector(c.type);
        DiskImagePtr image = test::open_ok(open_imd, imd_bytes(f), u"disk.imd");
        ASSERT_TRUE(image);
        expect_sector(*image, 0, 0, {0, 0, 1, 1, false, c.deleted, c.status, c.filled ? 0x6D : -1});
        // A filled sector must read as its full expanded length through the sector view and the
        // linear view alike, though the file holds a single byte of it.
        EXPECT_EQ(test::read_whole_sector(*image, 0, 0), test::imd_sector_data(f.tracks[0], 0));
        EXPECT_EQ(test::linear_bytes(*image), test::imd_sector_data(f.tracks[0], 0));
    }
}

TEST(ImdReader, ModesGiveEncodingAndRate) {
    struct Case {
        std::uint8_t mode;
        bool fm;
        std::uint32_t rate;
    };
    // Modes 0 to 2 are FM and 3 to 5 are MFM, and within each group the rate runs 500, 300, 250.
    // Mode 4 is therefore MFM at 300.
    const Case cases[] = {{0, true, 500}, {1, true, 300}, {2, true, 250},
                          {3, false, 500}, {4, false, 300}, {5, false, 250}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        DiskImagePtr image = test::open_ok(open_imd, imd_bytes(one_sector(1, c.mode)), u"disk.imd");
        ASSERT_TRUE(image);
        SectorInfo s;
        image->get_sector_info(0, 0, s);
        EXPECT_EQ(s.fm != 0, c.fm);
        TrackInfo t;
        image->get_track_info(0, t);
        EXPECT_EQ(t.data_rate, c.rate);
    }
}

TEST(ImdReader, DensityFromRateSidesAndCylinders) {
    struct Case {
        int cylinders, heads;
        std::uint8_t mode;
        std::int32_t density;
    };
    // A rate of 500 gives 2HD whatever the number of sides. At the lower rates the cylinder count
    // separates D from DD and the heads separate 1 from 2, so 40 cylinders with one head is 1D and
    // 80 with one head is 1DD.
    const Case cases[] = {
        {77, 2, 3, DENSITY_2HD}, {77, 1, 0, DENSITY_2HD},  // 8-inch FM is read at 500 kbit/s too
        {80, 2, 5, DENSITY_2DD}, {80, 2, 4, DENSITY_2DD}, {40, 2, 5, DENSITY_2D},
        {40, 1, 2, DENSITY_1D},  {80, 1, 5, DENSITY_1DD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cylinders << "x" << c.heads << " mode " << int(c.mode));
        DiskImagePtr image = test::open_ok(open_imd, imd_bytes(test::imd_uniform(c.cylinders, c.heads, 2, 1, c.mode)),
                                           u"disk.imd");
        ASSERT_TRUE(image);
        DiskInfo d;
        image->get_disk_info(d);
        EXPECT_EQ(d.density, c.density);
        // Slots are counted for two heads even when one is recorded: 40 cylinders with one head
        // still give 80 tracks.
        EXPECT_EQ(d.track_count, 2u * c.cylinders);
    }
}

TEST(ImdReader, SizeMapGivesEachSectorItsSize) {
    ImdFile f;
    ImdTrack t;
    // Size code 0xFF says that a map gives the size of each sector in bytes. The reader has to
    // turn those back into N, so 128, 8192 and 1024 become 0, 6 and 3.
    t.size_code = 0xFF;
    t.size_map = {128, 8192, 1024};
    for (std::uint8_t r = 1; r <= 3; ++r) t.sectors.push_back(record(r));
    // The largest sector is stored as a fill, so the position of the third sector depends on the
    // reader stepping over two bytes here and not over 8192.
    t.sectors[1].type = test::IMD_FILLED;
    t.sectors[1].fill = 0x11;
    f.tracks.push_back(t);
    DiskImagePtr image = test::open_ok(open_imd, imd_bytes(f), u"disk.imd");
    ASSERT_TRUE(image);
    expect_sector(*image, 0, 0, {0, 0, 1, 0, false, false, STATUS_OK, -1});
    expect_sector(*image, 0, 1, {0, 0, 2, 6, false, false, STATUS_OK, 0x11});
    expect_sector(*image, 0, 2, {0, 0, 3, 3, false, false, STATUS_OK, -1});
    Bytes expected;
    for (std::size_t k = 0; k < 3; ++k) {
        Bytes b = test::imd_sector_data(f.tracks[0], k);
        expected.insert(expected.end(), b.begin(), b.end());
    }
    EXPECT_EQ(test::linear_bytes(*image), expected);
    // No single sector size describes this image, and -1 reports that.
    EXPECT_EQ(image->get_geometry().sector_size, -1);
}

TEST(ImdReader, CommentIsTheHeaderAfterItsFirstLine) {
    struct Case {
        std::string header;  // up to and without the 0x1A
        std::string comment;
    };
    // The first line is dropped and then one final line end, if there is one, is removed. In the
    // last row, what is left after the first line is two line ends, and taking one off leaves
    // "\r\n". Line ends may be CR LF or a bare LF.
    const Case cases[] = {
        {"IMD 1.17: 18/12/2026 22:37:07\r\nGreaseweazle 1.23\r\n", "Greaseweazle 1.23"},
        {"IMD 1.17: 18/12/2026 22:37:07", ""},
        {"IMD 1.17: 18/12/2026 22:37:07\r\n", ""},
        {"IMD 1.18: 01/01/2000 00:00:00\r\nline one\r\nline two\r\n", "line one\r\nline two"},
        {"IMD 1.18: 01/01/2000 00:00:00\r\nno line end", "no line end"},
        {"IMD 1.18\nunix\n", "unix"},
        {"IMD 1.18\r\n\r\n\r\n", "\r\n"},  // an empty line stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        Bytes file = text(c.header);
        file.push_back(0x1A);
        DiskImagePtr image = test::open_ok(open_imd, file, u"disk.imd");
        ASSERT_TRUE(image);
        // The buffer starts with a byte that no expected comment contains, so a length longer than
        // what was copied shows up as a mismatch.
        std::string out(64, '\xEE');
        std::uint32_t length = 0;
        ASSERT_TRUE(image->get_comment(reinterpret_cast<std::uint8_t*>(out.data()), 64, length));
        EXPECT_EQ(out.substr(0, length), c.comment);
        DiskInfo d;
        image->get_disk_info(d);
        // A header with no track records behind it is a valid image with no tracks.
        EXPECT_EQ(d.track_count, 0u);
    }
    // A comment longer than the caller's room is cut there.
    ImdFile f;
    f.comment = "0123456789";
    DiskImagePtr image = test::open_ok(open_imd, imd_bytes(f), u"disk.imd");
    ASSERT_TRUE(image);
    std::uint8_t room[4];
    std::uint32_t length = 0;
    ASSERT_TRUE(image->get_comment(room, 4, length));
    // The length reported is the number of bytes copied, 4, and not the full 10, so it can be used
    // directly on the caller's buffer.
    EXPECT_EQ(std::string(room, room + length), "0123");
}

TEST(ImdReader, TracksLieWhereTheirFieldsSay) {
    ImdFile f;
    ImdTrack late = test::imd_uniform(1, 1, 3, 1).tracks[0];
    // Cylinder 5, head 1 is slot 5 * 2 + 1 = 11. The record comes first in the file so that file
    // order and slot order differ.
    late.cylinder = 5;
    late.head = 1;
    ImdTrack early = test::imd_uniform(1, 1, 2, 2).tracks[0];
    ImdTrack blank;
    blank.cylinder = 79;
    f.tracks = {late, early, blank};
    DiskImagePtr image = test::open_ok(open_imd, imd_bytes(f), u"disk.imd");
    ASSERT_TRUE(image);
    DiskInfo d;
    image->get_disk_info(d);
    // Cylinder 79 is the highest, so there are 80 * 2 slots.
    EXPECT_EQ(d.track_count, 160u);  // the blank record keeps cylinder 79
    TrackInfo t;
    image->get_track_info(11, t);
    EXPECT_EQ(t.sector_count, 3u);
    image->get_track_info(0, t);
    EXPECT_EQ(t.sector_count, 2u);
    image->get_track_info(158, t);
    EXPECT_EQ(t.absent, 0);
    EXPECT_EQ(t.sector_count, 0u);
    // The linear view is in slot order, not file order.
    Bytes expected;
    for (std::size_t k = 0; k < 2; ++k) {
        Bytes b = test::imd_sector_data(early, k);
        expected.insert(expected.end(), b.begin(), b.end());
    }
    for (std::size_t k = 0; k < 3; ++k) {
        Bytes b = test::imd_sector_data(late, k);
        expected.insert(expected.end(), b.begin(), b.end());
    }
    EXPECT_EQ(test::linear_bytes(*image), expected);
    // Neither records out of order nor slots that have no record count as irregular.
    EXPECT_TRUE(warnings_of(*image).empty());
}

TEST(ImdReader, ReadsPastWhatPeersReadPast) {
    // A second record of one track replaces the first; a few stray bytes at the
    // end cannot start a record. Both are read past with a warning.
    ImdFile f = test::imd_uniform(1, 1, 4, 1);
    ImdTrack again = test::imd_uniform(1, 1, 2, 3).tracks[0];
    f.tracks.push_back(again);
    // A track record needs five bytes before its maps, so three are too few, even though zeros
    // would be valid values for mode, cylinder and head.
    f.trailing = {0, 0, 0};
    DiskImagePtr image = test::open_ok(open_imd, imd_bytes(f), u"disk.imd");
    ASSERT_TRUE(image);
    TrackInfo t;
    image->get_track_info(0, t);
    EXPECT_EQ(t.sector_count, 2u);
    expect_sector(*image, 0, 1, {0, 0, 2, 3, false, false, STATUS_OK, -1});
    // Just the replacing record counts: two sectors of 128 << 3 = 1024 bytes. Had the first
    // record's four sectors of 256 stayed as well, the size would be 3072.
    EXPECT_EQ(image->linear_size(), 2048u);
    const std::vector<ImageWarning> w = warnings_of(*image);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].kind, WARN_TRACK_REPLACED);
    EXPECT_EQ(w[0].track, 0u);
    EXPECT_EQ(w[1].kind, WARN_TRAILING_BYTES);
    // Stray bytes belong to no track, so the marker takes the place of a slot, and the found value
    // gives how many bytes were left over.
    EXPECT_EQ(w[1].track, WARNING_NO_TRACK);
    EXPECT_EQ(w[1].found, 3u);
}

TEST(ImdReader, RefusesWhatCannotBeRead) {
    struct Case {
        const char* what;
        std::function<void(ImdFile&)> spoil;
        std::function<void(Bytes&)> cut;  // applied to the bytes afterwards
    };
    auto none = [](Bytes&) {};
    auto keep = [](ImdFile&) {};
    // The base file has one track with two sectors of 256 bytes. The size map cases also turn the
    // odd-sized sector into a filled or no-data record, which takes two bytes or one whatever its
    // size, so the size itself is what gets refused.
    const Case cases[] = {
        {"no signature", [](ImdFile& f) { f.first_line = "IMG 1.18: 02/03/2024 04:05:06"; }, none},
        {"no 0x1A after the header", [](ImdFile& f) { f.terminated = false; f.tracks.clear(); }, none},
        {"mode 6", [](ImdFile& f) { f.tracks[0].mode = 6; }, none},
        {"head 2", [](ImdFile& f) { f.tracks[0].extra_head_bits = 0x02; }, none},
        {"head byte bit 5", [](ImdFile& f) { f.tracks[0].extra_head_bits = 0x20; }, none},
        {"size code 7", [](ImdFile& f) { f.tracks[0].size_code = 7; }, none},
        {"size map entry 16384",
         [](ImdFile& f) {
             f.tracks[0].size_code = 0xFF;
             f.tracks[0].size_map = {256, 16384};
             f.tracks[0].sectors[1].type = test::IMD_FILLED;
         },
         none},
        {"size map entry 64",
         [](ImdFile& f) {
             f.tracks[0].size_code = 0xFF;
             f.tracks[0].size_map = {64, 256};
             f.tracks[0].sectors[0].type = test::IMD_NO_DATA;
         },
         none},
        {"size map entry 768",
         [](ImdFile& f) {
             f.tracks[0].size_code = 0xFF;
             f.tracks[0].size_map = {256, 768};
             f.tracks[0].sectors[1].type = test::IMD_NO_DATA;
         },
         none},
        {"data record type 9", [](ImdFile& f) { f.tracks[0].sectors[1].type = 9; }, none},
        // Cut short with nothing left to read.
        {"maps cut short", keep, [](Bytes& b) { b.resize(b.size() - 2 * (1 + 256) - 1); }},
        {"255 sectors announced, two there", keep,
         [](Bytes& b) { b[b.size() - 2 * (1 + 256) - 2 - 2] = 255; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImdFile f = test::imd_uniform(1, 1, 2, 1);
        c.spoil(f);
        Bytes bytes = imd_bytes(f);
        // Both cuts count back from the end, where two data records take 2 * (1 + 256) = 514
        // bytes. One more byte removed shortens the R map. For the false count, going back over
        // the 2 map bytes and then 2 more lands on the count byte, which lies just before the size
        // code.
        c.cut(bytes);
        DiskImagePtr image;
        EXPECT_EQ(open_imd_bytes(bytes, image), RESULT_BAD_FORMAT);
        // A refused file must leave the caller's pointer empty.
        EXPECT_FALSE(image);
    }
}

// A file cut in its last record opens damaged at that track: the sectors whose
// data records are cut keep their IDs, without data; a track whose maps are cut
// is missing.
TEST(ImdReader, CutInTheLastRecordOpensDamaged) {
    struct Case {
        const char* what;
        std::function<void(ImdFile&)> spoil;
        std::function<void(Bytes&)> cut;
        std::uint32_t tracks;                 // present afterwards
        std::vector<std::uint8_t> statuses;   // of the last track's sectors
    };
    auto keep = [](ImdFile&) {};
    // All cuts fall in the second of two tracks, and the intact first one is what makes the file
    // worth opening. Losing 10 bytes hits the last sector alone, losing 514 takes both data
    // records, and one byte more reaches into the maps, so no IDs can be trusted and the track is
    // absent. The same last cut on a file with one track is refused.
    const Case cases[] = {
        {"data cut short", keep, [](Bytes& b) { b.resize(b.size() - 10); }, 2, {STATUS_OK, STATUS_NO_DATA}},
        {"no data record after the maps", keep, [](Bytes& b) { b.resize(b.size() - 2 * (1 + 256)); }, 2,
         {STATUS_NO_DATA, STATUS_NO_DATA}},
        {"fill byte missing", [](ImdFile& f) { f.tracks[1].sectors[1].type = test::IMD_ERROR_FILLED; },
         [](Bytes& b) { b.pop_back(); }, 2, {STATUS_OK, STATUS_NO_DATA}},
        {"maps of the last track cut", keep, [](Bytes& b) { b.resize(b.size() - 2 * (1 + 256) - 1); }, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImdFile f = test::imd_uniform(1, 2, 2, 1);
        c.spoil(f);
        Bytes bytes = imd_bytes(f);
        c.cut(bytes);
        DiskImagePtr image;
        ASSERT_EQ(open_imd_bytes(bytes, image), RESULT_OK);
        const std::vector<ImageDamage> damage = image->damage();
        ASSERT_EQ(damage.size(), 1u);
        EXPECT_EQ(damage[0].kind, DAMAGE_TRUNCATED);
        EXPECT_EQ(damage[0].track, 1u);
        // The damage is placed where the input ran out, at the end of the shortened file, and not
        // at the start of the record that was cut.
        EXPECT_EQ(damage[0].offset, bytes.size());
        TrackInfo first, last;
        image->get_track_info(0, first);
        image->get_track_info(1, last);
        EXPECT_FALSE(first.absent);
        EXPECT_EQ(last.absent != 0, c.tracks == 1);
        for (std::uint32_t s = 0; s < c.statuses.size(); ++s) {
            SectorInfo info;
            image->get_sector_info(1, s, info);
            // IDs come from the maps, which precede the data records, so they are known even for
            // sectors whose data is gone.
            EXPECT_EQ(info.r, s + 1);
            EXPECT_EQ(info.status, c.statuses[s]) << s;
        }
        // What is there reads; a sector without data reads as zeros.
        std::vector<std::uint8_t> data(256);
        EXPECT_EQ(image->read_sector(0, 1, data), RESULT_OK);
    }
}

// ---------------------------------------------------------------------------
// Writing.

struct ReadSector {
    SectorInfo info;
    Bytes data;
};

// Collects the sectors of a track in track order, each with its whole data.
std::vector<ReadSector> sectors_of(DiskImage& image, std::uint32_t track) {
    std::vector<ReadSector> out;
    TrackInfo t;
    image.get_track_info(track, t);
    for (std::uint32_t s = 0; s < t.sector_count; ++s) {
        ReadSector r;
        image.get_sector_info(track, s, r.info);
        // Empty slots are left out so that a source with gaps can be compared with a written file,
        // where the sectors close up.
        if (r.info.absent) continue;
        r.data = test::read_whole_sector(image, track, s);
        out.push_back(r);
    }
    return out;
}

// Writes the disk and reads it back through the real reader. The raw bytes are handed out as well
// when asked for, since some tests look at the file itself.
DiskImagePtr written_and_read(const test::TestDisk& disk, Bytes* file = nullptr) {
    test::MemoryDisk source(disk);
    Bytes out;
    EXPECT_EQ(test::write_to_memory(write_imd, source, out), RESULT_OK);
    if (file) *file = out;
    return test::open_ok(open_imd, out, u"out.imd");
}

TEST(ImdWriter, KeepsIdsOrderMarksStatusesAndData) {
    test::TestDisk disk;
    disk.density = DENSITY_2HD;
    disk.tracks.resize(6);
    // Slot 0: FM, interleaved, one sector of another cylinder and head, fills.
    for (std::uint8_t r : {1, 14, 2, 15}) disk.tracks[0].sectors.push_back(id(0, 0, r, 0, true));
    disk.tracks[0].sectors[1].c = 9;
    disk.tracks[0].sectors[2].h = 1;
    disk.tracks[0].sectors[3].data = Bytes(128, 0xE5);  // all one byte, not said to be a fill
    disk.tracks[0].sectors[0].fill = 0x40;
    disk.tracks[0].sectors[0].data = Bytes(128, 0x40);
    // Slot 1: MFM, every status the walk may see.
    const std::uint8_t statuses[] = {STATUS_OK, STATUS_DELETED, STATUS_DATA_CRC, STATUS_DATA_CRC, STATUS_NO_DATA,
                                     STATUS_ID_CRC};
    for (std::uint8_t k = 0; k < 6; ++k) {
        test::TestSector s = id(0, 1, static_cast<std::uint8_t>(k + 1), 2);
        s.status = statuses[k];
        // The two CRC error sectors differ only in this mark, so the pair shows that it is kept
        // apart from the status.
        s.deleted = k == 1 || k == 3;
        // A sector without data reads back as zeros, so the source must hold zeros as well for the
        // data comparison to match.
        if (k == 4) s.data = Bytes(512, 0);
        disk.tracks[1].sectors.push_back(s);
    }
    disk.tracks[2].absent = true;
    // Slot 3 stays present without sectors; slot 4 holds sectors with an absent slot between.
    disk.tracks[4].sectors = {id(2, 0, 1, 6), id(2, 0, 9, 6), id(2, 0, 2, 6)};
    disk.tracks[4].sectors[1].absent = true;
    disk.tracks[5].absent = true;
    disk.comment = "A DISK";

    DiskImagePtr image = written_and_read(disk);
    ASSERT_TRUE(image);
    DiskInfo d;
    image->get_disk_info(d);
    // Slot 5 is absent in the source but still counted, because slot 4 belongs to cylinder 2 and a
    // cylinder brings both of its slots.
    EXPECT_EQ(d.track_count, 6u);
    EXPECT_EQ(d.density, DENSITY_2HD);
    std::uint8_t comment[16];
    std::uint32_t length = 0;
    ASSERT_TRUE(image->get_comment(comment, sizeof comment, length));
    EXPECT_EQ(std::string(comment, comment + length), "A DISK");

    test::MemoryDisk source(disk);
    for (std::uint32_t t : {0u, 1u, 4u}) {
        SCOPED_TRACE(t);
        std::vector<ReadSector> want = sectors_of(source, t), got = sectors_of(*image, t);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            const SectorInfo &a = want[k].info, &b = got[k].info;
            EXPECT_EQ(b.c, a.c);
            EXPECT_EQ(b.h, a.h);
            EXPECT_EQ(b.r, a.r);
            EXPECT_EQ(b.n, a.n);
            EXPECT_EQ(b.fm != 0, a.fm != 0);
            EXPECT_EQ(b.deleted, a.deleted);
            // The ID CRC error has no record type; it reads back as good.
            EXPECT_EQ(b.status, a.status == STATUS_ID_CRC ? std::uint8_t{STATUS_OK} : a.status);
            EXPECT_EQ(got[k].data, want[k].data);
        }
    }
    TrackInfo t;
    image->get_track_info(2, t);
    EXPECT_EQ(t.absent, 1);
    image->get_track_info(3, t);
    EXPECT_EQ(t.absent, 0);
    EXPECT_EQ(t.sector_count, 0u);
    // Sectors of one byte are stored as that byte.
    std::uint8_t flag = 0, byte = 0;
    image->get_sector_fill(0, 3, flag, byte);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(byte, 0xE5);
    image->get_sector_fill(0, 0, flag, byte);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(byte, 0x40);
}

TEST(ImdWriter, ModeFromEncodingAndRate) {
    struct Case {
        std::int32_t density;
        std::uint32_t data_rate;
        bool fm;
        std::uint8_t mode;
    };
    // A rate of 0 means none is given, and the density decides: 500 for 2HD and 250 otherwise,
    // also when the density is unset. A given 300 is kept for 2D and 2DD, while 1000, which no
    // mode can express, falls back to the density's own rate.
    const Case cases[] = {
        {DENSITY_2HD, 0, false, 3}, {DENSITY_2HD, 0, true, 0},   {DENSITY_2DD, 0, false, 5},
        {DENSITY_2D, 0, true, 2},   {DENSITY_UNSET, 0, false, 5}, {DENSITY_2DD, 300, false, 4},
        {DENSITY_2D, 300, true, 1}, {DENSITY_UNSET, 500, false, 3}, {DENSITY_2DD, 1000, false, 5},
        // A rate its density contradicts would read back as another density.
        {DENSITY_2HD, 250, false, 3}, {DENSITY_2DD, 500, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.density << " " << c.data_rate << " " << c.fm);
        test::TestDisk disk = test::uniform_disk(1, 1, 2, 1, c.fm, c.density);
        disk.tracks[0].data_rate = c.data_rate;
        Bytes file;
        DiskImagePtr image = written_and_read(disk, &file);
        ASSERT_TRUE(image);
        ASSERT_GT(file.size(), FIRST_LINE + 1);
        // This offset holds only while the disk has no comment, since comment text would stand
        // between the first line and the 0x1A.
        EXPECT_EQ(file[FIRST_LINE + 1], c.mode);  // behind the first line and the 0x1A
    }
}

TEST(ImdWriter, FirstLineAndComment) {
    struct Case {
        std::string comment;
        std::string kept;
    };
    // The reader strips one line end, so the writer has to add its own even when the comment
    // already ends in one. The comment "\r\n" is thus stored as two line ends and comes back as
    // one.
    const Case cases[] = {
        {"", ""},
        {"ONE", "ONE"},
        {"two\r\nlines", "two\r\nlines"},
        {"ends in a line end\r\n", "ends in a line end\r\n"},
        {"\r\n", "\r\n"},
        {"cut\x1A here", "cut"},  // a 0x1A would end the header
        {"\x1A", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        test::TestDisk disk = test::uniform_disk(1, 1, 1, 1);
        disk.comment = c.comment;
        Bytes file;
        DiskImagePtr image = written_and_read(disk, &file);
        ASSERT_TRUE(image);
        const std::string head(file.begin(), file.begin() + FIRST_LINE);
        EXPECT_TRUE(std::regex_match(head, std::regex("IMD 1\\.18: [0-3][0-9]/[01][0-9]/[0-9]{4} "
                                                      "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\r\n")))
            << head;
        std::string out(64, '\0');
        std::uint32_t length = 0;
        ASSERT_TRUE(image->get_comment(reinterpret_cast<std::uint8_t*>(out.data()), 64, length));
        EXPECT_EQ(out.substr(0, length), c.kept);
    }
}

TEST(ImdWriter, OneSidedSourcesKeepTheirCylinders) {
    test::TestDisk disk = test::uniform_disk(3, 1, 2, 1);
    // With one head per cylinder, source slot 1 is cylinder 1 and not cylinder 0 head 1. The
    // writer has to go by this number, and source slot 2 ends up in image slot 4.
    disk.slot_heads = 1;
    DiskImagePtr image = written_and_read(disk);
    ASSERT_TRUE(image);
    for (std::uint32_t c = 0; c < 3; ++c) {
        TrackInfo t;
        image->get_track_info(2 * c, t);
        EXPECT_EQ(t.sector_count, 2u) << c;
        image->get_track_info(2 * c + 1, t);
        EXPECT_EQ(t.absent, 1) << c;
    }
}

TEST(ImdWriter, HoldsOnlyWhatARecordCanSay) {
    struct Case {
        const char* what;
        std::function<void(test::TestDisk&)> change;
        bool holds;
    };
    // The base disk has 2 cylinders, 2 heads and 3 sectors a track. Mixed sizes on one track are
    // refused here although the reader accepts a size map. Slot 512 is cylinder 256, too large for
    // the one-byte field, but it matters only if it holds sectors.
    const Case cases[] = {
        {"a uniform disk", [](test::TestDisk&) {}, true},
        {"sizes differ on a track", [](test::TestDisk& d) { d.tracks[1].sectors[1].n = 2; }, false},
        {"sizes differ between tracks", [](test::TestDisk& d) {
             for (auto& s : d.tracks[1].sectors) s.n = 3;
         }, true},
        {"FM and MFM on a track", [](test::TestDisk& d) { d.tracks[0].sectors[0].fm = true; }, false},
        {"a third head", [](test::TestDisk& d) { d.slot_heads = 3; }, false},
        {"cylinder 256", [](test::TestDisk& d) { d.tracks.resize(513); d.tracks[512] = d.tracks[0]; }, false},
        {"cylinder 256 unformatted", [](test::TestDisk& d) { d.tracks.resize(513); }, true},
        {"an empty slot between sectors", [](test::TestDisk& d) { d.tracks[0].sectors[1].absent = true; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestDisk disk = test::uniform_disk(2, 2, 3, 1);
        c.change(disk);
        test::MemoryDisk source(disk);
        EXPECT_EQ(imd_can_hold(source), c.holds);
        Bytes out;
        // The check made beforehand and the writer itself must agree in every case, so a caller
        // can rely on the first to predict the second.
        EXPECT_EQ(test::write_to_memory(write_imd, source, out) == RESULT_OK, c.holds);
    }
}

TEST(ImdWriter, PassesOnAFailedRead) {
    test::MemoryDisk source(test::uniform_disk(1, 1, 2, 1));
    source.fail_sector_reads = RESULT_READ_FAILED;
    Bytes out;
    // The source's own error comes through unchanged, so a failed read is not mistaken for a disk
    // that the format cannot hold.
    EXPECT_EQ(test::write_to_memory(write_imd, source, out), RESULT_READ_FAILED);
}

}  // namespace
}  // namespace zota
