/*
 * Tests reading and writing of DIP disk images: a 16-byte big-endian header, a comment area
 * reaching up to the data offset, and the data as a plain raw image. One file is laid out by hand
 * and others come from dip_bytes, so the reader is not checked against the builder alone. The
 * header says nothing of tracks or sectors; the raw core finds the layout from the data, which is
 * why geometry is compared as well as bytes. The writer tests write a source to memory, check
 * header and data, and reopen the result.
 */
#include "formats/sector/dip.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/raw_image.h"
#include "support/dip_builder.h"
#include "support/disk_builder.h"
#include "support/image_reads.h"
#include "support/memory_file.h"

namespace zota {
namespace {

using test::Bytes;
using test::DipFile;

Bytes position_bytes(std::size_t size) {
    Bytes b(size);
    // i * 13 repeats after 256 bytes, i >> 9 changes with each 512-byte block, and i >> 17 tells
    // blocks apart once i >> 9 has wrapped at 131072. Data read from a wrong sector therefore
    // shows.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 13) ^ (i >> 9) ^ (i >> 17));
    return b;
}

ResultCode open_dip_bytes(const Bytes& bytes, DiskImagePtr& out) {
    return test::open_bytes(open_dip, bytes, out, u"disk.dip");
}

// A DIP file written out by hand from the layout table, not by the builder: the
// comment "HELLO" up to data offset 0x20, then 737280 bytes of data (160 tracks of
// 9 x 512 by the raw size table). File size 0x20 + 0xB4000 = 0xB4020.
Bytes hand_written_dip() {
    Bytes f = {0x01, 0x08,              // 0x00 signature
               0x00, 0x0B, 0x40, 0x20,  // 0x02 file size, big-endian
               0x00, 0x20,              // 0x06 data offset
               0, 0, 0, 0, 0, 0, 0, 0,  // 0x08 reserved
               'H', 'E', 'L', 'L', 'O', 0, 'X', 'Y'};  // 0x10 comment; text ends at the zero
    // Fills the 24 bytes above up to the data offset, so that the data starts exactly at 0x20.
    f.resize(0x20, 0);
    const Bytes data = position_bytes(737280);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

TEST(DipReader, ReadsAHandWrittenFileFieldByField) {
    const Bytes file = hand_written_dip();
    ASSERT_EQ(file.size(), 0xB4020u);
    DiskImagePtr image;
    ASSERT_EQ(open_dip_bytes(file, image), RESULT_OK);

    std::uint8_t comment[64];
    std::uint32_t length = 0;
    ASSERT_TRUE(image->get_comment(comment, sizeof comment, length));
    // The area goes on with X and Y behind the zero; the text must end before it, with length 5.
    EXPECT_EQ(std::string(comment, comment + length), "HELLO");

    DiskInfo disk;
    image->get_disk_info(disk);
    EXPECT_EQ(disk.track_count, 160u);
    Geometry g = image->get_geometry();
    EXPECT_EQ(g.sectors_per_track, 9);
    EXPECT_EQ(g.sector_size, 512);
    SectorInfo s;
    image->get_sector_info(3, 4, s);
    EXPECT_EQ(s.c, 1);
    EXPECT_EQ(s.h, 1);
    EXPECT_EQ(s.r, 5);
    EXPECT_EQ(s.n, 2);
    // Track 3, sector 4 lies at data offset (3 x 9 + 4) x 512 from 0x20.
    const std::size_t at = 0x20 + (3 * 9 + 4) * 512;
    EXPECT_EQ(test::read_whole_sector(*image, 3, 4), Bytes(file.begin() + at, file.begin() + at + 512));
    EXPECT_EQ(image->linear_size(), 737280u);
    EXPECT_EQ(test::linear_bytes(*image), Bytes(file.begin() + 0x20, file.end()));
}

TEST(DipReader, CommentRunsToTheDataOffsetAndStopsAtItsFirstZero) {
    struct Case {
        const char* name;
        std::uint16_t data_offset;
        Bytes comment;
        // capacity is the room offered to get_comment. copied is the length it must report: the
        // smallest of the area's size, the capacity and the distance to the first zero.
        std::uint32_t capacity;
        std::size_t copied;
    };
    Bytes long_text(496, 'a');
    Bytes with_zero(496, 'b');
    with_zero[300] = 0;
    const Case cases[] = {
        {"496 bytes into 255", 0x200, long_text, 255, 255},
        {"496 bytes into 1000", 0x200, long_text, 1000, 496},
        {"zero at 300", 0x200, with_zero, 1000, 300},
        {"no comment at all", 16, {}, 255, 0},
        {"only zero bytes", 256, {}, 255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DipFile f;
        f.data_offset = c.data_offset;
        f.comment = c.comment;
        f.data = position_bytes(737280);
        DiskImagePtr image;
        ASSERT_EQ(open_dip_bytes(dip_bytes(f), image), RESULT_OK);
        // The buffer is larger than the greatest capacity, so a byte behind the text exists and
        // keeps 0xEE when no terminator is written. length starts at 999 so that a 0 is known to
        // come from the call.
        Bytes out(1100, 0xEE);
        std::uint32_t length = 999;
        // True even with an empty text; length alone tells that there is nothing in the area.
        ASSERT_TRUE(image->get_comment(out.data(), c.capacity, length));
        EXPECT_EQ(length, c.copied);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + length), Bytes(c.comment.begin(), c.comment.begin() + length));
        EXPECT_EQ(out[length], 0xEE);  // no terminator
        // The data has to be found wherever the offset puts it, directly behind the header at 16
        // or as far on as 0x200.
        EXPECT_EQ(test::linear_bytes(*image), f.data);
    }
}

TEST(DipReader, DataGoesToTheRawCore) {
    // 1021696 bytes: the Disk BASIC 2HD layout, track 0 of 26 FM sectors of 128 bytes.
    DipFile f;
    f.data = position_bytes(1021696);
    DiskImagePtr image;
    ASSERT_EQ(open_dip_bytes(dip_bytes(f), image), RESULT_OK);
    SectorInfo s;
    image->get_sector_info(0, 1, s);
    EXPECT_EQ(s.r, 14);
    EXPECT_EQ(s.n, 0);
    EXPECT_NE(s.fm, 0u);
    // Slot 1 holds R 14, and raw data lies in R order, so the sector starts at 13 * 128 = 1664 and
    // not at 128.
    EXPECT_EQ(test::read_whole_sector(*image, 0, 1), Bytes(f.data.begin() + 13 * 128, f.data.begin() + 14 * 128));
    EXPECT_EQ(image->get_geometry().sector_size, -1);
}

// ---------------------------------------------------------------------------
// Bad inputs.

struct BadCase {
    const char* name;
    std::function<Bytes()> make;
    ResultCode result;
};

DipFile good_file() {
    DipFile f;
    f.data = position_bytes(737280);
    return f;
}

// change runs before dip_bytes makes the bytes, so a case alters one field and leaves the others
// as in a good file.
Bytes with(std::function<void(DipFile&)> change) {
    DipFile f = good_file();
    change(f);
    return dip_bytes(f);
}

TEST(DipReader, BadInputsGiveTheirResult) {
    const BadCase cases[] = {
        {"empty", [] { return Bytes(); }, RESULT_READ_FAILED},
        {"15 bytes",
         [] {
             // One byte short of the fixed header, so this is a failed read and not a bad format.
             Bytes b = dip_bytes(good_file());
             b.resize(15);
             return b;
         },
         RESULT_READ_FAILED},
        {"signature 01 09", [] { return with([](DipFile& f) { f.signature = 0x0109; }); }, RESULT_BAD_FORMAT},
        {"signature 08 01", [] { return with([](DipFile& f) { f.signature = 0x0801; }); }, RESULT_BAD_FORMAT},
        {"size field one more",
         [] { return with([](DipFile& f) { f.size_field = 256 + 737280 + 1; }); }, RESULT_BAD_FORMAT},
        {"size field one less",
         [] { return with([](DipFile& f) { f.size_field = 256 + 737280 - 1; }); }, RESULT_BAD_FORMAT},
        {"reserved byte 8", [] { return with([](DipFile& f) { f.reserved[0] = 1; }); }, RESULT_BAD_FORMAT},
        {"reserved byte 15", [] { return with([](DipFile& f) { f.reserved[7] = 1; }); }, RESULT_BAD_FORMAT},
        {"data offset 0", [] { return with([](DipFile& f) { f.data_offset = 0; }); }, RESULT_BAD_FORMAT},
        {"data offset 15", [] { return with([](DipFile& f) { f.data_offset = 15; }); }, RESULT_BAD_FORMAT},
        {"data offset past the end",
         [] {
             // The size field agrees with the file, but the data would start behind it.
             Bytes b(300, 0);
             put_be16(b.data(), 0, 0x0108);
             // 300 is the true length and passes the size check, which leaves the offset of 65535
             // as the reason for refusal.
             put_be32(b.data(), 2, 300);
             put_be16(b.data(), 6, 0xFFFF);
             return b;
         },
         RESULT_BAD_FORMAT},
        {"data of a size the raw core does not know",
         [] { return with([](DipFile& f) { f.data = Bytes(1000000, 0); }); }, RESULT_BAD_FORMAT},
        {"no data", [] { return with([](DipFile& f) { f.data.clear(); }); }, RESULT_BAD_FORMAT},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        DiskImagePtr image;
        EXPECT_EQ(open_dip_bytes(c.make(), image), c.result);
        EXPECT_FALSE(image);
    }
}

TEST(DipReader, OpenCallbackStopAndFailure) {
    DiskImagePtr image;
    // As with DCP, 1 from the callback means stop and -1 means failure, and no stream is handed
    // over in either case.
    auto stop = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return 1; };
    auto fail = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return -1; };
    EXPECT_EQ(open_dip(stop, 0, u"a.dip", true, image), RESULT_STOP);
    EXPECT_EQ(open_dip(fail, 0, u"a.dip", true, image), RESULT_OPEN_FAILED);
    EXPECT_FALSE(image);
}

// ---------------------------------------------------------------------------
// Writing.

TEST(DipWriter, HeaderOfA2hdDisk) {
    test::MemoryDisk source(test::uniform_disk(77, 2, 8, 3));
    ASSERT_EQ(source.linear_size(), 1261568u);
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_dip, source, out), RESULT_OK);
    ASSERT_EQ(out.size(), 1261824u);
    // The data of 1261568 bytes behind a 256-byte front part makes 1261824 = 0x134100, stored as
    // 00 13 41 00. The last two bytes are the data offset, 0x0100.
    const Bytes head = {0x01, 0x08, 0x00, 0x13, 0x41, 0x00, 0x01, 0x00};
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), head);
    // 8 reserved bytes and 240 bytes of comment area, zero because the source has no comment.
    EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 256), Bytes(248, 0));
    EXPECT_EQ(Bytes(out.begin() + 256, out.end()), test::linear_bytes(source));

    DiskImagePtr back;
    ASSERT_EQ(open_dip_bytes(out, back), RESULT_OK);
    Geometry g = back->get_geometry();
    EXPECT_EQ(g.track_count, 154u);
    EXPECT_EQ(g.sectors_per_track, 8);
    EXPECT_EQ(g.sector_size, 1024);
    std::uint8_t comment[16];
    std::uint32_t length = 99;
    EXPECT_TRUE(back->get_comment(comment, sizeof comment, length));
    EXPECT_EQ(length, 0u);
}

TEST(DipWriter, CommentAreaCarriesTheSourceComment) {
    for (const std::string& comment : {std::string("A DISK"), std::string(300, 'c')}) {
        test::TestDisk d = test::uniform_disk(40, 2, 8, 2);  // a size the raw core knows
        d.comment = comment;
        test::MemoryDisk source(d);
        Bytes out;
        ASSERT_EQ(test::write_to_memory(write_dip, source, out), RESULT_OK);
        // The area holds 256 - 16 = 240 bytes. The comment of 300 is cut there and leaves no zero
        // to end it, so the reader must stop at the data offset; "A DISK" is followed by 234
        // zeros.
        const std::size_t kept = std::min<std::size_t>(comment.size(), 240);
        EXPECT_EQ(std::string(out.begin() + 16, out.begin() + 16 + kept), comment.substr(0, kept));
        EXPECT_EQ(Bytes(out.begin() + 16 + kept, out.begin() + 256), Bytes(240 - kept, 0));
        DiskImagePtr back;
        ASSERT_EQ(open_dip_bytes(out, back), RESULT_OK);
        std::uint8_t text[300];
        std::uint32_t length = 0;
        ASSERT_TRUE(back->get_comment(text, sizeof text, length));
        EXPECT_EQ(std::string(text, text + length), comment.substr(0, kept));
    }
}

TEST(DipWriter, RoundTripKeepsEveryRawLayout) {
    for (std::size_t size : {655360u, 1021696u, 1474560u, 184320u}) {
        SCOPED_TRACE(size);
        const Bytes raw = position_bytes(size);
        DiskImagePtr source;
        ASSERT_EQ(test::open_bytes(open_raw, raw, source, u"disk.hdm"), RESULT_OK);
        Bytes dip;
        ASSERT_EQ(test::write_to_memory(write_dip, *source, dip), RESULT_OK);
        DiskImagePtr back;
        ASSERT_EQ(open_dip_bytes(dip, back), RESULT_OK);
        EXPECT_EQ(test::linear_bytes(*back), test::linear_bytes(*source));
        // The DIP header does not record the layout, so the raw core must reach the same geometry
        // again from the data alone. For 1021696 bytes both sides report -1 as the sector size.
        Geometry a = source->get_geometry(), b = back->get_geometry();
        EXPECT_EQ(a.track_count, b.track_count);
        EXPECT_EQ(a.sectors_per_track, b.sectors_per_track);
        EXPECT_EQ(a.sector_size, b.sector_size);
        // What zota wrote, it writes again byte for byte.
        Bytes again;
        ASSERT_EQ(test::write_to_memory(write_dip, *back, again), RESULT_OK);
        EXPECT_EQ(again, dip);
    }
}

TEST(DipWriter, SourceReadFailureIsPassedOn) {
    // A "ddb" raw image is taken as 2DD whatever its size; its view reads past the end.
    DiskImagePtr source;
    // Opening has to succeed here, so that the failure comes up while write_dip copies the data
    // and is returned instead of a short file passing as written.
    ASSERT_EQ(test::open_bytes(open_raw, Bytes(1000, 0), source, u"short.ddb"), RESULT_OK);
    Bytes out;
    EXPECT_EQ(test::write_to_memory(write_dip, *source, out), RESULT_READ_FAILED);
}

}  // namespace
}  // namespace zota
