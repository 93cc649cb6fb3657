/*
 * Exercises open_fdd and write_fdd on disk images held in memory. Reader tests take bytes either
 * laid out by hand or made by fdd_bytes from an FddDisk, open them, and compare the DiskImage's
 * answers with what went in. Bad-input tests damage a good file in one place and expect a refusal.
 * Writer tests run a MemoryDisk or an opened image through write_fdd, then inspect the raw bytes
 * or open them again. The round trips chain both directions, so they rely on reader and writer
 * agreeing on the entry table that the other tests pin down separately.
 */
#include "formats/sector/fdd.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/raw_image.h"
#include "support/disk_builder.h"
#include "support/fdd_builder.h"
#include "support/image_reads.h"
#include "support/memory_file.h"

namespace zota {
namespace {

using test::Bytes;
using test::FddDisk;
using test::FddSector;
using test::FddTrack;

// Offset of the first data byte, 0xC3FC: the entry table starts at 0xDC and takes 160 tracks * 26
// slots * 12 bytes = 49920, ending at 0xC3DC, and 32 more bytes follow before the data. A file
// whose sectors are all fill or empty has exactly this size.
constexpr std::size_t HEADER = 50172;

// Returns the result code instead of insisting on success, so that the same helper serves tests
// that expect a refusal.
ResultCode open_fdd_bytes(const Bytes& bytes, DiskImagePtr& out) {
    return test::open_bytes(open_fdd, bytes, out, u"disk.fdd");
}

// An FDD written by hand from the layout table, not by the builder: "VFD1.01",
// comment "HI", write-protected, header word 0x1234; track slot 3 holds a fill
// sector C 1 H 1 R 1 N 1 of 0xE5 (MFM, 2HD media) in slot 0 and an FM sector
// C 1 H 1 R 7 N 0, deleted, double-density media, data 00 01 .. 7F in slot 25.
Bytes hand_written_fdd() {
    // Starting from zeros matters beyond the fields set below: the 32 bytes between the table's
    // end at 0xC3DC and the data at 0xC3FC stay zero, and the writer's output is later compared
    // with this buffer byte for byte.
    Bytes f(HEADER + 128, 0);
    const char version[8] = {'V', 'F', 'D', '1', '.', '0', '1', 0};
    std::copy(version, version + 8, f.begin());
    f[0x08] = 'H', f[0x09] = 'I';  // comment, NUL-terminated
    f[0x88] = 0x01, f[0x89] = 0x00;  // write-protected
    f[0x8A] = 0x34, f[0x8B] = 0x12;  // header word
    // An entry counts as empty when its C, H, R and N are all 0xFF, so the whole table is blanked
    // first and the two used entries are then copied over it.
    for (std::size_t i = 0xDC; i < 0xC3DC; ++i) f[i] = 0xFF;  // every entry empty
    // Entries run by track, then by slot, 26 slots to a track whether used or not. Track 3 slot 0
    // is entry 78, at 0xDC + 936 = 0x484; slot 25 is entry 103, at 0xDC + 1236 = 0x5B0.
    const std::size_t fill_entry = 0xDC + 12 * (26 * 3 + 0);
    // Entry order is C, H, R, N, fill byte, deleted flag, MFM flag, media flag, then a 32-bit
    // little-endian data offset. The offset 0xFFFFFFFF says that no data is stored and the sector
    // consists of the fill byte repeated.
    const std::uint8_t fill[12] = {1, 1, 1, 1, 0xE5, 0, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(fill, fill + 12, f.begin() + fill_entry);
    const std::size_t data_entry = 0xDC + 12 * (26 * 3 + 25);
    // A sector with data has 0xFF in the fill byte position, and the writer produces the same
    // value. The last four bytes read low byte first as 0x0000C3FC, which equals HEADER.
    const std::uint8_t data[12] = {1, 1, 7, 0, 0xFF, 1, 0, 0, 0xFC, 0xC3, 0x00, 0x00};  // data at 0xC3FC
    std::copy(data, data + 12, f.begin() + data_entry);
    for (int i = 0; i < 128; ++i) f[HEADER + i] = static_cast<std::uint8_t>(i);
    return f;
}

// Because the input does not come from the builder, a layout mistake shared by builder and reader
// cannot hide here. The test ends by writing the opened image back, which checks the writer
// against the same hand-made bytes.
TEST(FddReader, ReadsAHandWrittenFileFieldByField) {
    DiskImagePtr image;
    ASSERT_EQ(open_fdd_bytes(hand_written_fdd(), image), RESULT_OK);
    DiskInfo disk;
    image->get_disk_info(disk);
    // The track count is the size of the table, not the number of tracks in use: 160 slots are
    // reported although only slot 3 holds sectors. In the same way a track with any sector reports
    // all 26 slots, and callers must check absent on each one.
    EXPECT_EQ(disk.track_count, 160u);
    EXPECT_EQ(disk.write_protected, 1);
    EXPECT_EQ(disk.density, DENSITY_2HD);  // one flag of each: a tie
    EXPECT_EQ(disk.fdd_detail, 1);
    EXPECT_EQ(disk.fdd_header_word, 0x1234);
    std::uint8_t comment[200];
    std::uint32_t length = 0;
    ASSERT_TRUE(image->get_comment(comment, sizeof comment, length));
    EXPECT_EQ(std::string(comment, comment + length), "HI");

    TrackInfo track;
    image->get_track_info(2, track);
    EXPECT_EQ(track.absent, 1);
    image->get_track_info(3, track);
    EXPECT_EQ(track.absent, 0);
    EXPECT_EQ(track.sector_count, 26u);

    SectorInfo s;
    image->get_sector_info(3, 0, s);
    EXPECT_EQ(s.absent, 0);
    EXPECT_EQ(s.c, 1);
    EXPECT_EQ(s.h, 1);
    EXPECT_EQ(s.r, 1);
    EXPECT_EQ(s.n, 1);
    // The stored flag has the opposite sense to the field: byte 6 is 1 for MFM, which the image
    // reports as fm 0.
    EXPECT_EQ(s.fm, 0u);
    EXPECT_EQ(s.deleted, 0);
    EXPECT_EQ(s.size, 256u);
    EXPECT_EQ(s.fdd_detail, 1);
    EXPECT_EQ(s.fdd_media_flag, 1);
    // Both variables start at values the call should not leave for a fill sector, so a
    // get_sector_fill that did nothing would fail the checks.
    std::uint8_t flag = 9, byte = 0;
    image->get_sector_fill(3, 0, flag, byte);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(byte, 0xE5);
    EXPECT_EQ(test::read_whole_sector(*image, 3, 0), Bytes(256, 0xE5));

    for (std::uint32_t slot = 1; slot < 25; ++slot) {
        image->get_sector_info(3, slot, s);
        EXPECT_EQ(s.absent, 1) << slot;
    }
    image->get_sector_info(3, 25, s);
    EXPECT_EQ(s.c, 1);
    EXPECT_EQ(s.h, 1);
    EXPECT_EQ(s.r, 7);
    EXPECT_EQ(s.n, 0);
    EXPECT_NE(s.fm, 0u);
    EXPECT_EQ(s.deleted, 1);
    EXPECT_EQ(s.status, STATUS_OK);
    EXPECT_EQ(s.size, 128u);
    EXPECT_EQ(s.fdd_media_flag, 0);
    // For a sector with stored data only the flag is written. A caller must look at the flag
    // before using the byte, which keeps whatever it held before.
    byte = 0x11;
    image->get_sector_fill(3, 25, flag, byte);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(byte, 0x11);  // left alone
    Bytes expected_data(128);
    for (int i = 0; i < 128; ++i) expected_data[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(test::read_whole_sector(*image, 3, 25), expected_data);

    // The linear view in R order: the fill sector, then the data sector.
    EXPECT_EQ(image->linear_size(), 384u);
    Bytes linear(384, 0xE5);
    std::copy(expected_data.begin(), expected_data.end(), linear.begin() + 256);
    EXPECT_EQ(test::linear_bytes(*image), linear);
    // Geometry describes the sectors present, unlike get_disk_info: one track in use with two
    // sectors. The sizes 256 and 128 differ, so there is no common sector size and -1 is given.
    Geometry g = image->get_geometry();
    EXPECT_EQ(g.track_count, 1u);
    EXPECT_EQ(g.sectors_per_track, 2);
    EXPECT_EQ(g.sector_size, -1);

    // The writer gives the same bytes back, with its own version string.
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_fdd, *image, out), RESULT_OK);
    Bytes expected = hand_written_fdd();
    // Index 6 is the last digit of the version, so "VFD1.01" becomes "VFD1.00". The reader accepts
    // both, while the writer emits only the second.
    expected[6] = '0';
    EXPECT_EQ(out, expected);
}

// ---------------------------------------------------------------------------
// Reading.

TEST(FddReader, FillEntriesOnlyMakeAHeaderSizedFile) {
    // Two cylinders by two heads by 8 sectors gives 32 sectors, numbered 0 to 31 by their fill
    // bytes. As each value is unique, a sector returned from the wrong slot shows up at once:
    // track 2 slot 3 must read as 2 * 8 + 3 = 19.
    FddDisk d = test::fdd_uniform(2, 2, 8, 2);
    int k = 0;
    for (FddTrack& t : d.tracks)
        for (FddSector& s : t.sectors) s.fill = static_cast<std::uint8_t>(k++);
    const Bytes file = fdd_bytes(d);
    ASSERT_EQ(file.size(), HEADER);
    DiskImagePtr image = test::open_ok(open_fdd, file, u"fill.fdd");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->linear_size(), 32u * 512);
    Bytes linear;
    for (std::uint32_t t = 0; t < 4; ++t)
        for (std::uint32_t s = 0; s < 8; ++s) {
            const Bytes expected(512, static_cast<std::uint8_t>(t * 8 + s));
            EXPECT_EQ(test::read_whole_sector(*image, t, s), expected);
            linear.insert(linear.end(), expected.begin(), expected.end());
        }
    EXPECT_EQ(test::linear_bytes(*image), linear);
    // A read that starts and ends inside fill sectors.
    Bytes piece(700);
    // Sector 0 covers linear bytes 0 to 511, so a read from 300 takes its last 212 bytes (value 0)
    // and then 488 bytes of sector 1 (value 1), 700 in all.
    ASSERT_EQ(image->read_linear(300, piece), RESULT_OK);
    EXPECT_EQ(Bytes(piece.begin(), piece.begin() + 212), Bytes(212, 0));
    EXPECT_EQ(Bytes(piece.begin() + 212, piece.end()), Bytes(488, 1));
}

// Leading empty slots must neither end the scan of a track nor shift later sectors down: the
// sector stays at index 25. The geometry still counts one sector per track, and N 3 gives 128 << 3
// = 1024 linear bytes.
TEST(FddReader, SectorOnlyInSlot25) {
    FddDisk d;
    d.tracks.resize(5);
    d.tracks[4].sectors.resize(26);
    for (int s = 0; s < 25; ++s) d.tracks[4].sectors[s].empty = true;
    d.tracks[4].sectors[25] = FddSector{2, 0, 9, 3, false, false, 1, {}, {}, false};
    DiskImagePtr image = test::open_ok(open_fdd, fdd_bytes(d), u"a.fdd");
    ASSERT_TRUE(image);
    TrackInfo track;
    image->get_track_info(4, track);
    EXPECT_EQ(track.absent, 0);
    EXPECT_EQ(track.sector_count, 26u);
    SectorInfo s;
    for (std::uint32_t slot = 0; slot < 25; ++slot) {
        image->get_sector_info(4, slot, s);
        EXPECT_EQ(s.absent, 1);
    }
    image->get_sector_info(4, 25, s);
    EXPECT_EQ(s.absent, 0);
    EXPECT_EQ(s.r, 9);
    EXPECT_EQ(test::read_whole_sector(*image, 4, 25), test::fdd_sector_data(d.tracks[4].sectors[25]));
    EXPECT_EQ(image->get_geometry().sectors_per_track, 1);
    EXPECT_EQ(image->linear_size(), 1024u);
}

TEST(FddReader, DataInAnyOrderAtDistinctOffsets) {
    // Swapping the offsets of two sectors swaps their data; two fill entries share
    // the offset 0xFFFFFFFF without harm.
    FddDisk d = test::fdd_uniform(1, 1, 4, 1);
    d.tracks[0].sectors[2].fill = 0x00;
    d.tracks[0].sectors[3].fill = 0x00;
    Bytes file = fdd_bytes(d);
    // The offset field sits 8 bytes into an entry. Both sectors are 256 bytes long, so after the
    // swap the entries still cover the data area exactly, and only a reader that follows the
    // stored offsets, rather than the order of entries, returns the exchanged data.
    const std::uint32_t a = le32(file.data(), test::fdd_entry_at(0, 0) + 8);
    const std::uint32_t b = le32(file.data(), test::fdd_entry_at(0, 1) + 8);
    put_le32(file.data(), test::fdd_entry_at(0, 0) + 8, b);
    put_le32(file.data(), test::fdd_entry_at(0, 1) + 8, a);
    DiskImagePtr image = test::open_ok(open_fdd, file, u"a.fdd");
    ASSERT_TRUE(image);
    EXPECT_EQ(test::read_whole_sector(*image, 0, 0), test::fdd_sector_data(d.tracks[0].sectors[1]));
    EXPECT_EQ(test::read_whole_sector(*image, 0, 1), test::fdd_sector_data(d.tracks[0].sectors[0]));
    EXPECT_EQ(test::read_whole_sector(*image, 0, 3), Bytes(256, 0));
}

// A comment of the full 128 bytes leaves no room for a NUL, so the field's end at 0x88 has to stop
// the copy. With capacity 10 the same comment yields 10 bytes.
TEST(FddReader, CommentStopsAtNulFieldEndOrCapacity) {
    struct Case {
        std::string comment;
        std::uint32_t capacity;
        std::string copied;
    };
    const std::string full(128, 'C');
    const Case cases[] = {
        {"DISK ONE", 255, "DISK ONE"}, {full, 255, full}, {full, 10, full.substr(0, 10)}, {"", 255, ""}};
    for (const Case& c : cases) {
        FddDisk d = test::fdd_uniform(1, 1, 1, 1);
        d.comment = c.comment;
        Bytes file = fdd_bytes(d);
        file[0x88] = 'Z';  // the field behind the comment is not part of it
        DiskImagePtr image;
        ASSERT_EQ(open_fdd_bytes(file, image), RESULT_OK);
        // The buffer is prefilled with 0xEE so that the check at out[length] catches any write
        // past the reported length, including a terminating NUL: the result is counted, not
        // terminated.
        std::string out(300, '\xEE');
        std::uint32_t length = 999;
        ASSERT_TRUE(image->get_comment(reinterpret_cast<std::uint8_t*>(out.data()), c.capacity, length));
        EXPECT_EQ(out.substr(0, length), c.copied);
        EXPECT_EQ(out[length], '\xEE');
    }
}

// Media flags are weighed first: if those set to 1 are at least as many as those set to 0, the
// disk is 2HD, which also covers a disk without sectors (0 against 0). Otherwise heads and
// cylinders decide. With 320 sectors, 160 set flags tie and give 2HD, while 159 against 161 fall
// through to the geometry. There, 42 cylinders still count as the 40-track kind and 43 as the
// 80-track kind.
TEST(FddReader, DensityFromMediaFlagsThenGeometry) {
    struct Case {
        const char* name;
        int cylinders, heads;
        int high_flags;  // sectors with media flag 1, the rest 0
        std::int32_t density;
    };
    // Tracks of 4 sectors: a 40 x 2 disk has 320 sectors.
    const Case cases[] = {
        {"all high", 40, 2, 320, DENSITY_2HD},
        {"a tie", 40, 2, 160, DENSITY_2HD},
        {"one more zero", 40, 2, 159, DENSITY_2D},
        {"double density, 40 x 2", 40, 2, 0, DENSITY_2D},
        {"double density, 42 x 2", 42, 2, 0, DENSITY_2D},
        {"double density, 43 x 2", 43, 2, 0, DENSITY_2DD},
        {"double density, 80 x 2", 80, 2, 0, DENSITY_2DD},
        {"double density, 40 x 1", 40, 1, 0, DENSITY_1D},
        {"double density, 80 x 1", 80, 1, 0, DENSITY_1DD},
        {"no sectors", 0, 2, 0, DENSITY_2HD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The disk is built with two heads even for the one-sided cases, and the odd track slots
        // are emptied afterwards. That keeps the numbering of cylinder * 2 + head, from which the
        // reader has to work out that only one side is used.
        FddDisk d = test::fdd_uniform(c.cylinders, 2, 4, 0);
        int high = c.high_flags;
        for (std::size_t t = 0; t < d.tracks.size(); ++t) {
            if (c.heads == 1 && (t & 1)) {
                d.tracks[t].sectors.clear();
                continue;
            }
            // The first high_flags sectors in table order get media flag 1 and the rest 0. Only
            // the totals matter to the result, not where the flags lie.
            for (FddSector& s : d.tracks[t].sectors) s.media = high-- > 0 ? 1 : 0;
        }
        DiskImagePtr image = test::open_ok(open_fdd, fdd_bytes(d), u"a.fdd");
        ASSERT_TRUE(image);
        DiskInfo info;
        image->get_disk_info(info);
        EXPECT_EQ(info.density, c.density);
    }
}

// A positive return from the callback means the user stopped and a negative one that the open
// failed; the two must stay distinct results. Neither callback supplies a stream, and no image may
// come out of either call.
TEST(FddReader, OpenCallbackStopAndFailure) {
    DiskImagePtr image;
    auto stop = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return 1; };
    auto fail = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return -1; };
    EXPECT_EQ(open_fdd(stop, 0, u"a.fdd", true, image), RESULT_STOP);
    EXPECT_EQ(open_fdd(fail, 0, u"a.fdd", true, image), RESULT_OPEN_FAILED);
    EXPECT_FALSE(image);
}

// ---------------------------------------------------------------------------
// Bad inputs: each gives its result, without a crash or an allocation the file
// cannot justify.

struct BadCase {
    const char* name;
    std::function<void(Bytes&)> damage;  // applied to a good file of 2 x 2 x 4 x 256
    ResultCode result;
};

// Changes one byte of the entry for track t, slot s. The index at follows the entry order: 0 to 3
// for C, H, R, N, 4 for the fill byte, 5 deleted, 6 MFM, 7 media. The offset field has its own
// setter below.
void set_entry_byte(Bytes& f, std::uint32_t t, std::uint32_t s, std::size_t at, std::uint8_t v) {
    f[test::fdd_entry_at(t, s) + at] = v;
}
void set_entry_offset(Bytes& f, std::uint32_t t, std::uint32_t s, std::uint32_t v) {
    put_le32(f.data(), test::fdd_entry_at(t, s) + 8, v);
}

// The damaged file has 16 sectors of 256 bytes behind the header, 54268 bytes in all. An offset of
// size - 255 makes a sector end one byte too late. At 0xFFFFFF80 the end is 0x100000080, which
// 32-bit arithmetic would cut to 0x80 and let through. The data area must also be used up exactly:
// an extra byte, or a data entry turned into fill that leaves 256 bytes unclaimed, is refused.
std::vector<BadCase> bad_cases() {
    return {
        {"empty file", [](Bytes& f) { f.clear(); }, RESULT_BAD_FORMAT},
        {"one byte short of a header", [](Bytes& f) { f.resize(HEADER - 1); }, RESULT_BAD_FORMAT},
        {"version VFD1.02", [](Bytes& f) { f[6] = '2'; }, RESULT_BAD_FORMAT},
        {"version without its NUL", [](Bytes& f) { f[7] = ' '; }, RESULT_BAD_FORMAT},
        {"version in lower case", [](Bytes& f) { f[0] = 'v'; }, RESULT_BAD_FORMAT},
        {"C 0xFF with an ID", [](Bytes& f) { set_entry_byte(f, 1, 2, 0, 0xFF); }, RESULT_BAD_FORMAT},
        {"C H R 0xFF, N not", [](Bytes& f) {
             // Sets C, H and R but leaves N valid. Only four 0xFF bytes together mark an empty
             // slot, so a partial marker is an error, not an empty entry.
             for (int i = 0; i < 3; ++i) set_entry_byte(f, 1, 2, i, 0xFF);
         },
         RESULT_BAD_FORMAT},
        {"H 2", [](Bytes& f) { set_entry_byte(f, 3, 0, 1, 2); }, RESULT_BAD_FORMAT},
        {"N 8", [](Bytes& f) { set_entry_byte(f, 0, 3, 3, 8); }, RESULT_BAD_FORMAT},
        {"N 0xFE", [](Bytes& f) { set_entry_byte(f, 0, 3, 3, 0xFE); }, RESULT_BAD_FORMAT},
        {"deleted flag 2", [](Bytes& f) { set_entry_byte(f, 0, 0, 5, 2); }, RESULT_BAD_FORMAT},
        {"MFM flag 0x40", [](Bytes& f) { set_entry_byte(f, 0, 0, 6, 0x40); }, RESULT_BAD_FORMAT},
        {"media flag 2", [](Bytes& f) { set_entry_byte(f, 2, 1, 7, 2); }, RESULT_BAD_FORMAT},
        {"two entries share an offset",
         [](Bytes& f) { set_entry_offset(f, 3, 3, le32(f.data(), test::fdd_entry_at(0, 0) + 8)); },
         RESULT_BAD_FORMAT},
        {"data one byte past the end",
         [](Bytes& f) { set_entry_offset(f, 3, 3, static_cast<std::uint32_t>(f.size() - 255)); },
         RESULT_BAD_FORMAT},
        {"offset that wraps round 2^32", [](Bytes& f) { set_entry_offset(f, 3, 3, 0xFFFFFF80u); }, RESULT_BAD_FORMAT},
        {"offset 0x80000000", [](Bytes& f) { set_entry_offset(f, 0, 0, 0x80000000u); }, RESULT_BAD_FORMAT},
        {"a byte behind the data", [](Bytes& f) { f.push_back(0); }, RESULT_BAD_FORMAT},
        {"data cut short", [](Bytes& f) { f.resize(f.size() - 1); }, RESULT_BAD_FORMAT},
        {"a data entry turned fill", [](Bytes& f) { set_entry_offset(f, 1, 1, 0xFFFFFFFFu); }, RESULT_BAD_FORMAT},
    };
}

TEST(FddReader, RejectsBadInputs) {
    // The undamaged file is opened first, so that a refusal below is due to the damage and not to
    // the base file. Each case then works on a fresh copy.
    const Bytes good = fdd_bytes(test::fdd_uniform(2, 2, 4, 1));
    {
        DiskImagePtr image;
        ASSERT_EQ(open_fdd_bytes(good, image), RESULT_OK);
    }
    for (const BadCase& c : bad_cases()) {
        SCOPED_TRACE(c.name);
        Bytes file = good;
        c.damage(file);
        DiskImagePtr image;
        EXPECT_EQ(open_fdd_bytes(file, image), c.result);
        EXPECT_FALSE(image);
    }
}

// ---------------------------------------------------------------------------
// Writing.

TEST(FddWriter, SectorsOfOneRepeatedByteBecomeFillEntries) {
    test::TestDisk src = test::uniform_disk(1, 2, 3, 2, false, DENSITY_2HD);
    src.tracks[0].sectors[0].data = Bytes(512, 0xE5);
    src.tracks[0].sectors[2].fill = 0x4E;  // the source itself stores a fill sector
    Bytes almost(512, 0xE5);
    almost[511] = 0xE6;
    src.tracks[1].sectors[1].data = almost;
    test::MemoryDisk disk(src);
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_fdd, disk, out), RESULT_OK);

    const std::size_t e0 = test::fdd_entry_at(0, 0);
    EXPECT_EQ(out[e0 + 4], 0xE5);
    EXPECT_EQ(le32(out.data(), e0 + 8), 0xFFFFFFFFu);
    const std::size_t e2 = test::fdd_entry_at(0, 2);
    EXPECT_EQ(out[e2 + 4], 0x4E);
    EXPECT_EQ(le32(out.data(), e2 + 8), 0xFFFFFFFFu);
    // The others carry data, in entry order, with fill byte 0xFF.
    const std::size_t e1 = test::fdd_entry_at(0, 1);
    EXPECT_EQ(out[e1 + 4], 0xFF);
    // Fill entries take no room, so offsets advance only over stored sectors: track 0 slot 1 is
    // first at HEADER, then track 1 slots 0, 1 and 2 at +512, +1024 and +1536. Four sectors of 512
    // bytes end the file.
    EXPECT_EQ(le32(out.data(), e1 + 8), HEADER);
    EXPECT_EQ(le32(out.data(), test::fdd_entry_at(1, 0) + 8), HEADER + 512);
    EXPECT_EQ(le32(out.data(), test::fdd_entry_at(1, 1) + 8), HEADER + 1024);
    EXPECT_EQ(out.size(), HEADER + 4 * 512);

    DiskImagePtr back;
    ASSERT_EQ(open_fdd_bytes(out, back), RESULT_OK);
    EXPECT_EQ(test::read_whole_sector(*back, 0, 0), Bytes(512, 0xE5));
    EXPECT_EQ(test::read_whole_sector(*back, 0, 2), Bytes(512, 0x4E));
    EXPECT_EQ(test::read_whole_sector(*back, 1, 1), almost);
}

TEST(FddWriter, FillSectorsOfTheSourceAreNotRead) {
    test::TestDisk src = test::uniform_disk(2, 2, 8, 3);
    for (test::TestTrack& t : src.tracks)
        for (test::TestSector& s : t.sectors) s.fill = 0xE5;
    test::MemoryDisk disk(src);
    // Any sector read would now fail, so success proves that the writer takes the fill byte from
    // the source without fetching data. The opposite case, where data is needed, is in
    // FailuresGiveTheirResult.
    disk.fail_sector_reads = RESULT_READ_FAILED;
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_fdd, disk, out), RESULT_OK);
    EXPECT_EQ(out.size(), HEADER);
}

TEST(FddWriter, WritesTheFileItsDescriptionSays) {
    test::TestDisk src;
    src.density = DENSITY_2DD;
    src.write_protected = true;
    src.comment = "A COMMENT";
    src.tracks.resize(4);
    for (int r = 1; r <= 3; ++r) {
        test::TestSector s;
        s.r = static_cast<std::uint8_t>(r);
        s.n = 0;
        s.fm = true;
        src.tracks[0].sectors.push_back(s);
    }
    src.tracks[1].absent = true;
    test::TestSector deleted;
    deleted.c = 1;
    deleted.r = 1;
    deleted.n = 2;
    deleted.deleted = true;
    deleted.status = STATUS_DATA_CRC;  // FDD keeps no status
    // An absent sector with plausible IDs: the writer must go by the absent mark and leave the
    // entry empty, without letting these IDs reach the table.
    test::TestSector gone = deleted;
    gone.r = 2;
    gone.absent = true;
    test::TestSector big = deleted;
    big.r = 3;
    big.deleted = false;
    big.n = 7;
    src.tracks[2].sectors = {deleted, gone, big};
    src.tracks[3].sectors = {gone};
    test::MemoryDisk disk(src);
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_fdd, disk, out), RESULT_OK);

    FddDisk expected;
    expected.comment = "A COMMENT";
    expected.write_protect = 1;
    // The source has no header word of its own to carry over, and the writer then stores 0xFFFF.
    expected.header_word = 0xFFFF;
    // Three tracks are enough: slot 3 has only an absent sector, so its entries are as empty as
    // those of a track that does not exist. The absent track 1 likewise stays without sectors.
    expected.tracks.resize(3);
    for (const test::TestSector& s : src.tracks[0].sectors)
        expected.tracks[0].sectors.push_back(FddSector{s.c, s.h, s.r, s.n, true, false, 0, {}, {}, false});
    FddSector e_deleted{1, 0, 1, 2, false, true, 0, {}, test::sector_bytes(deleted), false};
    FddSector e_gone;
    e_gone.empty = true;
    FddSector e_big{1, 0, 3, 7, false, false, 0, {}, test::sector_bytes(big), false};
    expected.tracks[2].sectors = {e_deleted, e_gone, e_big};
    EXPECT_EQ(out, fdd_bytes(expected));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), Bytes({'V', 'F', 'D', '1', '.', '0', '0', 0}));
}

// Only 2HD gives flag 1. Every other value tried, including unset and the unknown 17, gives 0, so
// the writer needs no error path for a density it does not know.
TEST(FddWriter, MediaFlagFromTheSourceDensity) {
    struct Case {
        std::int32_t density;
        std::uint8_t flag;
    };
    const Case cases[] = {{DENSITY_2HD, 1}, {DENSITY_2DD, 0}, {DENSITY_2D, 0},   {DENSITY_1D, 0},
                          {DENSITY_1DD, 0}, {DENSITY_UNSET, 0}, {17, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.density);
        EXPECT_EQ(fdd_media_flag_for(c.density), c.flag);
        test::MemoryDisk disk(test::uniform_disk(1, 1, 2, 1, false, c.density));
        Bytes out;
        ASSERT_EQ(test::write_to_memory(write_fdd, disk, out), RESULT_OK);
        EXPECT_EQ(out[test::fdd_entry_at(0, 0) + 7], c.flag);
        EXPECT_EQ(out[test::fdd_entry_at(0, 1) + 7], c.flag);
    }
}

// The file has no field for the density itself. The writer reduces it to a media flag per sector,
// and the reader recovers the value from those flags plus cylinders and heads, so the cases use
// geometries that the reader's rules map back to the same density.
TEST(FddWriter, AnySourceReadsBackWithItsDensity) {
    struct Case {
        const char* name;
        int cylinders, heads, sectors, n;
        std::int32_t density;
    };
    const Case cases[] = {
        {"2HD", 77, 2, 8, 3, DENSITY_2HD}, {"2DD", 80, 2, 16, 1, DENSITY_2DD}, {"2D", 40, 2, 16, 1, DENSITY_2D},
        {"1D", 40, 1, 16, 1, DENSITY_1D},  {"1DD", 80, 1, 9, 2, DENSITY_1DD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestDisk src = test::uniform_disk(c.cylinders, 2, c.sectors, c.n, false, c.density);
        // Odd slots are the second side, so marking them absent makes the disk one-sided without
        // renumbering the others.
        if (c.heads == 1)
            for (std::size_t t = 1; t < src.tracks.size(); t += 2) src.tracks[t].absent = true;
        test::MemoryDisk disk(src);
        Bytes out;
        ASSERT_EQ(test::write_to_memory(write_fdd, disk, out), RESULT_OK);
        DiskImagePtr back;
        ASSERT_EQ(open_fdd_bytes(out, back), RESULT_OK);
        DiskInfo info;
        back->get_disk_info(info);
        EXPECT_EQ(info.density, c.density);
    }
}

// For a source that is itself an FDD, the header word and each sector's media flag are carried
// over instead of being derived again from the density. The empty slot 0 on track 3 must also stay
// where it is, since that track fits the table without moving sectors.
TEST(FddWriter, FddToFddKeepsTheFile) {
    FddDisk d = test::fdd_uniform(3, 2, 5, 1);
    d.header_word = 0x0102;
    d.write_protect = 1;
    d.comment = "KEEP";
    d.tracks[0].sectors[1].media = 0;  // flags that disagree with the majority stay
    d.tracks[1].sectors[0].fm = true;
    d.tracks[1].sectors[2].deleted = true;
    d.tracks[2].sectors[4].fill = 0x00;
    d.tracks[3].sectors[0].empty = true;
    d.tracks[4].sectors.clear();
    d.tracks[5].sectors[3].c = 0x40;
    const Bytes file = fdd_bytes(d);
    DiskImagePtr image;
    ASSERT_EQ(open_fdd_bytes(file, image), RESULT_OK);
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_fdd, *image, out), RESULT_OK);
    EXPECT_EQ(out, file);
}

// Two separate checks guard the writer: source_fits compares counts with FDD_CAPACITY, and
// fdd_can_hold looks at the ID values. Each case trips exactly one of them, and either alone must
// end in RESULT_WRITE_FAILED. C 0xFF is refused because the reader would reject such an entry.
TEST(FddWriter, WhatTheTablesCannotHoldIsRefused) {
    struct Case {
        const char* name;
        std::function<void(test::TestDisk&)> shape;
        bool fits_capacity;
        bool ids_fit;
    };
    const Case cases[] = {
        {"a sector in track slot 160",
         [](test::TestDisk& d) {
             d.tracks.resize(161);
             d.tracks[160].sectors.resize(1);
         },
         false, true},
        {"27 sectors on a track", [](test::TestDisk& d) { d.tracks[0].sectors.resize(27); }, false, true},
        {"H 2", [](test::TestDisk& d) { d.tracks[1].sectors[0].h = 2; }, true, false},
        {"C 0xFF", [](test::TestDisk& d) { d.tracks[1].sectors[1].c = 0xFF; }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestDisk src = test::uniform_disk(1, 2, 4, 1);
        c.shape(src);
        test::MemoryDisk disk(src);
        EXPECT_EQ(source_fits(disk, FDD_CAPACITY), c.fits_capacity);
        EXPECT_EQ(fdd_can_hold(disk), c.ids_fit);
        Bytes out;
        EXPECT_EQ(test::write_to_memory(write_fdd, disk, out), RESULT_WRITE_FAILED);
    }
    // Empty slots past the tables are no loss.
    test::TestDisk wide = test::uniform_disk(1, 2, 4, 1);
    // Slots are counted by what they hold: 170 track slots pass because those past 159 have no
    // sectors, and the 40 slots of track 0 pass because only 4 sectors are present.
    wide.tracks.resize(170);
    wide.tracks[0].sectors.resize(40);
    for (std::size_t s = 4; s < 40; ++s) wide.tracks[0].sectors[s].absent = true;
    test::MemoryDisk disk(wide);
    EXPECT_TRUE(source_fits(disk, FDD_CAPACITY));
    Bytes out;
    EXPECT_EQ(test::write_to_memory(write_fdd, disk, out), RESULT_OK);
}

// Ten sectors sit in slots up to 27, beyond the 26 that the table offers, so the writer closes the
// gaps and keeps their order. New slot k holds old slot 3k, whose R is 3k + 1: slot 9 comes from
// slot 27 with R 28. Slots 10 to 25 must read back as absent.
TEST(FddWriter, SectorsBeyondSlot25ArePackedInOrder) {
    test::TestDisk src = test::uniform_disk(1, 1, 30, 1);
    for (int s = 0; s < 30; ++s) src.tracks[0].sectors[s].absent = s % 3 != 0;  // slots 0, 3, .., 27
    test::MemoryDisk disk(src);
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_fdd, disk, out), RESULT_OK);
    DiskImagePtr back;
    ASSERT_EQ(open_fdd_bytes(out, back), RESULT_OK);
    for (std::uint32_t k = 0; k < 26; ++k) {
        SectorInfo s;
        back->get_sector_info(0, k, s);
        EXPECT_EQ(s.absent, k < 10 ? 0 : 1) << k;
        if (k < 10) {
            EXPECT_EQ(s.r, 3 * k + 1);
            EXPECT_EQ(test::read_whole_sector(*back, 0, k), test::sector_bytes(src.tracks[0].sectors[3 * k]));
        }
    }
}

// Lengths around the field size: 127 leaves room for a NUL, 128 fills the field without one, and
// 200 is cut to 128. An overrun in the last case would put the letter 'Y' at 0x88, the
// write-protect field, which the final check would notice.
TEST(FddWriter, CommentIsCarriedUpTo128Bytes) {
    for (std::size_t length : {0u, 1u, 127u, 128u, 200u}) {
        SCOPED_TRACE(length);
        test::TestDisk src = test::uniform_disk(1, 1, 1, 1);
        for (std::size_t i = 0; i < length; ++i) src.comment.push_back(static_cast<char>('A' + i % 26));
        test::MemoryDisk disk(src);
        Bytes out;
        ASSERT_EQ(test::write_to_memory(write_fdd, disk, out), RESULT_OK);
        DiskImagePtr back;
        ASSERT_EQ(open_fdd_bytes(out, back), RESULT_OK);
        std::string comment(300, 0);
        std::uint32_t got = 0;
        ASSERT_TRUE(back->get_comment(reinterpret_cast<std::uint8_t*>(comment.data()), 300, got));
        EXPECT_EQ(comment.substr(0, got), src.comment.substr(0, 128));
        EXPECT_EQ(out[0x88], 0);  // the field behind it untouched
    }
}

// These sectors are not marked as fill, so the writer has to read them, and the source's own error
// code must come through rather than a general RESULT_WRITE_FAILED.
TEST(FddWriter, FailuresGiveTheirResult) {
    test::MemoryDisk disk(test::uniform_disk(1, 1, 2, 1));
    disk.fail_sector_reads = RESULT_READ_FAILED;
    Bytes out;
    EXPECT_EQ(test::write_to_memory(write_fdd, disk, out), RESULT_READ_FAILED);
}

// ---------------------------------------------------------------------------
// Round trips.

Bytes position_bytes(std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 13) ^ (i >> 9));
    return b;
}

TEST(FddRoundTrip, RawToFddToRaw) {
    struct Case {
        const char* name;
        std::size_t size;
    };
    const Case cases[] = {{"disk.hdm", 1261568}, {"disk.hdb", 1021696}, {"disk.dd9", 184320}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes original = position_bytes(c.size);
        std::fill(original.begin() + 4096, original.begin() + 8192, 0xE5);  // some fill sectors
        DiskImagePtr raw = test::open_ok(open_raw, original, test::u16(c.name));
        ASSERT_TRUE(raw);
        Bytes fdd;
        ASSERT_EQ(test::write_to_memory(write_fdd, *raw, fdd), RESULT_OK);
        // The 0xE5 region turns into fill entries without data, so the file must be smaller than
        // header plus raw size; for disk.dd9 that bound is 50172 + 184320 = 234492. Writing raw
        // again then has to expand those entries to full sectors.
        EXPECT_LT(fdd.size(), HEADER + c.size);
        DiskImagePtr back = test::open_ok(open_fdd, fdd, u"mid.fdd");
        ASSERT_TRUE(back);
        DiskInfo a, b;
        raw->get_disk_info(a);
        back->get_disk_info(b);
        EXPECT_EQ(b.density, a.density);
        Bytes again;
        ASSERT_EQ(test::write_to_memory(write_raw, *back, again), RESULT_OK);
        EXPECT_EQ(again, original);
    }
}

// Mixes every kind of per-sector variation on one disk, including an ID whose C does not match its
// track and a 128-byte sector among 256-byte ones. The absent sector in track 5 slot 2 must leave
// a gap, as the comparison goes slot by slot.
TEST(FddRoundTrip, KeepsIdsAndFlagsOfAnySource) {
    test::TestDisk src = test::uniform_disk(3, 2, 5, 1, false, DENSITY_2DD);
    src.tracks[0].sectors[1].fm = true;
    src.tracks[0].sectors[2].n = 0;
    src.tracks[1].sectors[0].deleted = true;
    src.tracks[3].sectors[4].r = 0xF7;
    src.tracks[3].sectors[4].c = 0x55;
    src.tracks[4].absent = true;
    src.tracks[5].sectors[2].absent = true;
    src.tracks[5].sectors[3].fill = 0x76;
    test::MemoryDisk disk(src);
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_fdd, disk, out), RESULT_OK);
    DiskImagePtr back;
    ASSERT_EQ(open_fdd_bytes(out, back), RESULT_OK);
    for (std::uint32_t t = 0; t < src.tracks.size(); ++t) {
        TrackInfo ti;
        back->get_track_info(t, ti);
        EXPECT_EQ(ti.absent, src.tracks[t].absent ? 1 : 0);
        // An absent track has no sector details to compare, so the loop is skipped for it,
        // although the source still lists its five sectors.
        for (std::uint32_t s = 0; s < src.tracks[t].sectors.size() && !ti.absent; ++s) {
            SCOPED_TRACE(testing::Message() << t << "/" << s);
            const test::TestSector& want = src.tracks[t].sectors[s];
            SectorInfo got;
            back->get_sector_info(t, s, got);
            ASSERT_EQ(got.absent, want.absent ? 1 : 0);
            if (want.absent) continue;
            EXPECT_EQ(got.c, want.c);
            EXPECT_EQ(got.h, want.h);
            EXPECT_EQ(got.r, want.r);
            EXPECT_EQ(got.n, want.n);
            EXPECT_EQ(got.fm != 0, want.fm);
            EXPECT_EQ(got.deleted != 0, want.deleted);
            EXPECT_EQ(test::read_whole_sector(*back, t, s),
                      want.fill ? Bytes(128u << want.n, *want.fill) : test::sector_bytes(want));
        }
    }
}

}  // namespace
}  // namespace zota
