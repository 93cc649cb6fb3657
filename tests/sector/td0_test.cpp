/*
 * Checks the TD0 reader from outside: bytes go in through open_td0, and the DiskImage that comes
 * out is asked for its sectors, track data, comment and warnings. Most tests describe a disk as a
 * Td0File, alter one thing in it, let td0_bytes write the file and compare what the reader gives
 * with the description. One test uses bytes written by hand, so that a mistake shared by builder
 * and reader would still show. Refusals are judged by result code and, in most cases, by
 * last_refusal, which outlives a call and so is cleared before the open it is to describe.
 */
#include "formats/sector/td0.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "support/image_reads.h"
#include "support/memory_file.h"
#include "support/td0_builder.h"

namespace zota {
namespace {

using test::Bytes;
using test::Td0File;
using test::Td0Sector;
using test::Td0Track;

// An empty list means that check_integrity found nothing to report, which many tests use as proof
// that the stored CRCs match the decoded data.
std::vector<ImageWarning> warnings_of(DiskImage& image) {
    std::vector<ImageWarning> out;
    image.check_integrity(out);
    return out;
}

// Hands back the result code, so a test can expect a refusal. Tests that need the file to open use
// test::open_ok instead.
ResultCode open_td0_bytes(const Bytes& bytes, DiskImagePtr& out) {
    return test::open_bytes(open_td0, bytes, out, u"disk.td0");
}

void append(Bytes& to, std::initializer_list<std::uint8_t> bytes) { to.insert(to.end(), bytes); }
// Goes by the string's length, so NULs inside it are copied. A bare literal is turned into a
// string only up to its first NUL, so text with NULs must come with its length.
void append(Bytes& to, const std::string& s) { to.insert(to.end(), s.begin(), s.end()); }

Td0Sector sector(std::uint8_t c, std::uint8_t h, std::uint8_t r, std::uint8_t n, std::uint8_t flags = 0) {
    Td0Sector s;
    s.c = c;
    s.h = h;
    s.r = r;
    s.n = n;
    s.flags = flags;
    return s;
}

// A TD0 file written out by hand from the layout tables, not by the builder, its
// CRCs worked out by hand: version 2.1, 250 kbit/s, comment "lab2d16 marks" /
// "C1 H0 R3 deleted, C2 H1 R9 CRC error" of 2001-02-03 04:05:06. Cylinder 1 head 0
// is FM: R 3 deleted, "AB" 64 times as pairs; R 1 with a data CRC error, "WXYZwxyz"
// then "01234567" 15 times as blocks; R 2 an ID without data field. Cylinder 0
// head 1: R 5 not read; R 6 with 00 01 .. 7F stored raw.
Bytes hand_written_td0() {
    // 0x15 is 21, for version 2.1. The last two bytes are the CRC of the ten before them, low byte
    // first: 0xF3EE, the value Td0Crc.CheckValues also expects.
    Bytes f = {'T', 'D', 0x00, 0x57, 0x15, 0x00, 0x02, 0x80, 0x00, 0x01, 0xEE, 0xF3};
    // The CRC, then the length 0x33 = 51 low byte first, then the date: 0x65 = 101 years after
    // 1900, and month 1 for February because months count from 0.
    append(f, {0xE0, 0x42, 0x33, 0x00, 0x65, 0x01, 0x03, 0x04, 0x05, 0x06});
    // The length 51 must be given: 13 characters and a NUL, then 36 and a NUL. Without it the text
    // would stop after "marks" and no longer agree with the stored length.
    append(f, std::string("lab2d16 marks\0C1 H0 R3 deleted, C2 H1 R9 CRC error\0", 51));
    append(f, {3, 1, 0x80, 0xBA});                      // three sectors, cylinder 1, FM
    // After the six bytes of the sector header, 5 is the length of the data block, method byte
    // included: method 1, the count 64 in two bytes, and the pair. 64 pairs fill the 128 bytes of
    // size code 0.
    append(f, {1, 0, 3, 0, 0x04, 0x39, 5, 0, 1, 64, 0, 'A', 'B'});
    // The block is 21 bytes long: the method byte, 2 + 8 for the literal run and 2 + 8 for the
    // repeated pattern. Type 0 with 8 copies eight bytes as they are; type 3 with 15 repeats a
    // pattern of 2^3 bytes, so 8 + 120 = 128.
    append(f, {1, 0, 1, 0, 0x02, 0x8A, 21, 0, 2, 0, 8});
    append(f, "WXYZwxyz");
    append(f, {3, 15});
    append(f, "01234567");
    // With flag 0x20 no block length and no data follow: the next byte already belongs to the next
    // track header. Flag 0x10 below works the same way.
    append(f, {1, 0, 2, 0, 0x20, 0x00});
    append(f, {2, 0, 1, 0xBF});                         // two sectors, cylinder 0 head 1
    append(f, {0, 1, 5, 1, 0x10, 0x00});
    // 129 is the method byte 0 and the 128 raw bytes that the loop adds.
    append(f, {0, 1, 6, 0, 0x00, 0x4C, 129, 0, 0});
    for (int i = 0; i < 128; ++i) f.push_back(static_cast<std::uint8_t>(i));
    // 0xFF stands where a track's sector count would be and ends the list of tracks.
    append(f, {0xFF, 0x00, 0x00, 0x00});
    return f;
}

// What a sector should report. The status is kept apart from the deleted mark because a deleted
// sector can have another status, such as a data CRC error.
struct Expected {
    std::uint8_t c, h, r, n;
    bool fm, deleted;
    std::uint8_t status;
};

// Compares one sector's ID, marks, status, size and data. The slot t is 2 * cylinder + head, and s
// counts sectors in the order of the file, not by R. A failed ASSERT leaves only this function, so
// the calling test goes on to its next sector.
void expect_sector(DiskImage& image, std::uint32_t t, std::uint32_t s, const Expected& e, const Bytes& data) {
    SCOPED_TRACE(testing::Message() << "slot " << t << "." << s);
    SectorInfo info;
    image.get_sector_info(t, s, info);
    ASSERT_EQ(info.absent, 0);
    EXPECT_EQ(info.c, e.c);
    EXPECT_EQ(info.h, e.h);
    EXPECT_EQ(info.r, e.r);
    EXPECT_EQ(info.n, e.n);
    EXPECT_EQ(info.fm != 0, e.fm);
    EXPECT_EQ(info.deleted != 0, e.deleted);
    EXPECT_EQ(info.status, e.status);
    // The size follows from the size code: n = 0 gives 128 bytes, n = 1 gives 256. It holds for
    // sectors without stored data too.
    EXPECT_EQ(info.size, 128u << e.n);
    EXPECT_EQ(test::read_whole_sector(image, t, s), data);
}

// Without a crc the built file gets one that matches, so no warning comes of it. A given value is
// stored as it is, which is how a wrong comment CRC is made.
test::Td0Comment comment_of(std::vector<std::string> lines, std::optional<std::uint16_t> crc = std::nullopt) {
    test::Td0Comment c;
    c.lines = std::move(lines);
    c.crc = crc;
    return c;
}

Bytes repeat(const std::string& s, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) append(out, s);
    return out;
}

TEST(Td0Reader, ReadsAHandWrittenFileFieldByField) {
    DiskImagePtr image;
    ASSERT_EQ(open_td0_bytes(hand_written_td0(), image), RESULT_OK);
    EXPECT_TRUE(warnings_of(*image).empty());  // every CRC matches
    DiskInfo disk;
    image->get_disk_info(disk);
    // Two cylinders with two slots each. Cylinder 0 head 0 is not in the file, yet it keeps its
    // slot, number 0, and is reported as absent.
    EXPECT_EQ(disk.track_count, 4u);
    EXPECT_EQ(disk.density, DENSITY_2D);
    std::string comment(128, '\0');
    std::uint32_t length = 0;
    // The NUL between the two lines comes back as CR LF and the last NUL is dropped. Only the
    // first length bytes of the buffer are compared.
    ASSERT_TRUE(image->get_comment(reinterpret_cast<std::uint8_t*>(comment.data()), 128, length));
    EXPECT_EQ(comment.substr(0, length), "lab2d16 marks\r\nC1 H0 R3 deleted, C2 H1 R9 CRC error");

    TrackInfo track;
    image->get_track_info(0, track);
    EXPECT_EQ(track.absent, 1);
    image->get_track_info(2, track);
    EXPECT_EQ(track.sector_count, 3u);
    EXPECT_EQ(track.data_rate, 250u);

    Bytes blocks = {'W', 'X', 'Y', 'Z', 'w', 'x', 'y', 'z'};
    const Bytes eights = repeat("01234567", 15);
    blocks.insert(blocks.end(), eights.begin(), eights.end());
    Bytes counting;
    for (int i = 0; i < 128; ++i) counting.push_back(static_cast<std::uint8_t>(i));
    // Slot 2 is cylinder 1 head 0, though the file stores it before cylinder 0. Its sectors keep
    // the file's order, R 3, 1, 2.
    expect_sector(*image, 2, 0, {1, 0, 3, 0, true, true, STATUS_DELETED}, repeat("AB", 64));
    expect_sector(*image, 2, 1, {1, 0, 1, 0, true, false, STATUS_DATA_CRC}, blocks);
    expect_sector(*image, 2, 2, {1, 0, 2, 0, true, false, STATUS_NO_DATA}, Bytes(128, 0));
    expect_sector(*image, 1, 0, {0, 1, 5, 1, false, false, STATUS_OK}, Bytes(256, 0));
    expect_sector(*image, 1, 1, {0, 1, 6, 0, false, false, STATUS_OK}, counting);

    // The linear view is in C, H, R order.
    Bytes linear = Bytes(256, 0);
    // 256 zeros for R 5 and then R 6 make up cylinder 0; cylinder 1 follows as R 1, R 2 and R 3.
    // The sector without data still takes its 128 bytes, so that what comes after it keeps its
    // place.
    linear.insert(linear.end(), counting.begin(), counting.end());
    linear.insert(linear.end(), blocks.begin(), blocks.end());
    linear.insert(linear.end(), 128, 0);
    const Bytes ab = repeat("AB", 64);
    linear.insert(linear.end(), ab.begin(), ab.end());
    EXPECT_EQ(test::linear_bytes(*image), linear);
}

// Gives the reader hand-made data blocks for one sector of 256 bytes. As the warnings must be
// empty too, the sector's CRC has to match the decoded bytes and not the coded ones.
TEST(Td0Reader, EveryDataCoding) {
    struct Case {
        const char* what;
        Bytes block;  // method byte first
        Bytes data;
    };
    Bytes raw;
    // 7 is odd, so the products modulo 256 take each byte value once, and a shifted or lost byte
    // cannot go unseen.
    for (int i = 0; i < 256; ++i) raw.push_back(static_cast<std::uint8_t>(i * 7));
    Bytes raw_block{0};
    raw_block.insert(raw_block.end(), raw.begin(), raw.end());
    // Blocks of every pattern length: 2^t bytes for type t.
    Bytes every_type{2};
    Bytes every_data;
    // One entry for each of the types 1 to 7: the type, a repeat count of 1, then the pattern. The
    // lengths 2, 4, 8 up to 128 add up to 254. The highest value stored is 7 * 16 + 127 = 239, so
    // nothing wraps.
    for (std::uint8_t t = 1; t <= 7; ++t) {
        const std::size_t length = std::size_t{1} << t;
        every_type.push_back(t);
        every_type.push_back(1);
        for (std::size_t k = 0; k < length; ++k) {
            every_type.push_back(static_cast<std::uint8_t>(t * 16 + k));
            every_data.push_back(static_cast<std::uint8_t>(t * 16 + k));
        }
    }
    // In type 0 the second byte counts literal bytes instead of repeats.
    append(every_type, {0, 2, 0xAA, 0xBB});  // 254 + 2 = 256
    every_data.push_back(0xAA);
    every_data.push_back(0xBB);
    // Pair counts take two bytes, low byte first, so 128, 0 is 128 pairs or 256 bytes; 100 and 28
    // pairs make 200 + 56. An entry with count 0 adds no data, but its pattern is still in the
    // block and must be stepped over, or 'x', 'y' or 'z', 'z' would be taken for the next entry's
    // head.
    const Case cases[] = {
        {"raw", raw_block, raw},
        {"one pair entry", {1, 128, 0, 0x12, 0x34}, repeat("\x12\x34", 128)},
        {"pair entries until the block ends", {1, 100, 0, 'a', 'b', 28, 0, 'c', 'd'},
         [] { Bytes b = repeat("ab", 100); Bytes c = repeat("cd", 28); b.insert(b.end(), c.begin(), c.end()); return b; }()},
        {"an empty pair entry", {1, 0, 0, 'x', 'y', 128, 0, 'a', 'b'}, repeat("ab", 128)},
        {"every block type", every_type, every_data},
        {"a block repeated no times", {2, 1, 0, 'z', 'z', 1, 128, 'q', 'r'}, repeat("qr", 128)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Td0File f = test::td0_uniform(1, 1, 1, 1);
        f.tracks[0].sectors[0].data = c.data;
        f.tracks[0].sectors[0].block = c.block;
        DiskImagePtr image = test::open_ok(open_td0, td0_bytes(f), u"disk.td0");
        ASSERT_TRUE(image);
        EXPECT_EQ(test::read_whole_sector(*image, 0, 0), c.data);
        EXPECT_TRUE(warnings_of(*image).empty());
    }
}

TEST(Td0Reader, SectorsOfEverySizeAndCodingOverManyPieces) {
    // Some 200 KiB of sectors of every size, coded every way: decoded ones are held
    // in pieces of 64 KiB, raw ones of a stored file read where they lie.
    Td0File f;
    for (std::uint8_t c = 0; c < 8; ++c) {
        Td0Track t;
        t.cylinder = c;
        for (std::uint8_t r = 1; r <= 6; ++r) {
            // For each r the eight cylinders run through the eight size codes, so a size occurs
            // six times, with different R: 6 * 128 * 255 = 195840 bytes altogether.
            Td0Sector s = sector(c, 0, r, static_cast<std::uint8_t>((c + r) % 8));
            const std::size_t size = std::size_t{128} << s.n;
            for (std::size_t k = 0; k < size; ++k) s.data.push_back(static_cast<std::uint8_t>(k * 131 + c * 7 + r));
            // One sector per track is a single repeated byte, with method 0, next to the mixed
            // data of the others.
            if (r == 6) s.data.assign(size, static_cast<std::uint8_t>(c));
            s.method = static_cast<std::uint8_t>(r % 3);
            t.sectors.push_back(s);
        }
        f.tracks.push_back(t);
    }
    // The same description is written both ways, so stored and compressed files must give the same
    // sectors.
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        f.compressed = compressed;
        DiskImagePtr image = test::open_ok(open_td0, td0_bytes(f), u"disk.td0");
        ASSERT_TRUE(image);
        // The tracks are all on head 0, so they sit in the even slots.
        for (const Td0Track& t : f.tracks)
            for (std::uint32_t s = 0; s < t.sectors.size(); ++s)
                EXPECT_EQ(test::read_whole_sector(*image, 2u * t.cylinder, s), t.sectors[s].data);
        EXPECT_TRUE(warnings_of(*image).empty());
    }
}

TEST(Td0Reader, LinearReadsThatCutSectors) {
    // Pieces of 700 bytes end inside sectors of 512, coded every way.
    Td0File f = test::td0_uniform(3, 2, 9, 2);
    Bytes expected;
    std::uint8_t method = 0;
    for (Td0Track& t : f.tracks)
        for (Td0Sector& s : t.sectors) {
            // Goes round the methods 0, 1 and 2 across track borders, so that neighbouring sectors
            // in the linear view are coded differently.
            s.method = method++ % 3;
            const Bytes data = test::td0_sector_data(s);
            expected.insert(expected.end(), data.begin(), data.end());
        }
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        f.compressed = compressed;
        DiskImagePtr image = test::open_ok(open_td0, td0_bytes(f), u"disk.td0");
        ASSERT_TRUE(image);
        ASSERT_EQ(image->linear_size(), expected.size());
        Bytes got(expected.size());
        // The first read takes one sector of 512 and 188 bytes of the next. The disk has 54 * 512
        // = 27648 bytes, so after 39 full pieces the last one is 348 bytes, hence the min.
        for (std::size_t at = 0; at < got.size(); at += 700) {
            const std::size_t n = std::min<std::size_t>(700, got.size() - at);
            ASSERT_EQ(image->read_linear(at, std::span<std::uint8_t>(got.data() + at, n)), RESULT_OK);
        }
        EXPECT_EQ(got, expected);
    }
}

// Sets the flags of the first of two sectors. Flags that mean no data block also change where the
// second sector starts, so the second is checked as well.
TEST(Td0Reader, FlagsGiveMarksAndStatuses) {
    struct Case {
        std::uint8_t flags;
        bool deleted;
        std::uint8_t status;
        bool zeros;  // no data block: the data reads as zeros
    };
    // When flags are combined, one status wins: a data CRC error (0x06) or a missing data field
    // (0x24) goes before STATUS_DELETED, while deleted stays true. 0x10 reads as zeros with
    // STATUS_OK, unlike 0x20. 0x01 and 0x40 change nothing here.
    const Case cases[] = {
        {0x00, false, STATUS_OK, false},     {0x01, false, STATUS_OK, false},
        {0x02, false, STATUS_DATA_CRC, false}, {0x04, true, STATUS_DELETED, false},
        {0x06, true, STATUS_DATA_CRC, false},  {0x10, false, STATUS_OK, true},
        {0x20, false, STATUS_NO_DATA, true},   {0x24, true, STATUS_NO_DATA, true},
        {0x40, false, STATUS_OK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        Td0File f = test::td0_uniform(1, 1, 2, 1);
        f.tracks[0].sectors[0].flags = c.flags;
        DiskImagePtr image = test::open_ok(open_td0, td0_bytes(f), u"disk.td0");
        ASSERT_TRUE(image);
        const Bytes data = c.zeros ? Bytes(256, 0) : test::td0_sector_data(f.tracks[0].sectors[0]);
        expect_sector(*image, 0, 0, {0, 0, 1, 1, false, c.deleted, c.status}, data);
        // The sector after it is found where it should be.
        expect_sector(*image, 0, 1, {0, 0, 2, 1, false, false, STATUS_OK}, test::td0_sector_data(f.tracks[0].sectors[1]));
    }
}

TEST(Td0Reader, SectorsOfOneByteAreHeldAsThatByte) {
    Td0File f = test::td0_uniform(1, 1, 3, 2);
    f.tracks[0].sectors[0].data = Bytes(512, 0xE5);
    f.tracks[0].sectors[1].flags = 0x10;
    DiskImagePtr image = test::open_ok(open_td0, td0_bytes(f), u"disk.td0");
    ASSERT_TRUE(image);
    // -1 stands for a sector that is not one repeated byte, where get_sector_fill leaves the flag
    // at 0. The second sector has no data block and counts as filled with 0x00.
    const int want[] = {0xE5, 0x00, -1};
    for (std::uint32_t s = 0; s < 3; ++s) {
        std::uint8_t flag = 0, byte = 0;
        image->get_sector_fill(0, s, flag, byte);
        EXPECT_EQ(flag ? byte : -1, want[s]) << s;
    }
}

// The rate byte gives the data rate in its low bits and FM in bit 0x80; a track can also be marked
// FM by itself. Density then depends on rate, cylinders and heads.
TEST(Td0Reader, EncodingRateAndDensity) {
    struct Case {
        std::uint8_t rate_byte;
        bool track_fm;
        int cylinders, heads;
        bool fm;
        std::uint32_t rate;
        std::int32_t density;
    };
    // 500 kbit/s gives 2HD whatever the cylinders, heads or encoding. At the lower rates, 80
    // cylinders give 2DD or 1DD and 40 give 2D or 1D, by the number of heads.
    const Case cases[] = {
        {0x02, false, 80, 2, false, 500, DENSITY_2HD}, {0x02, true, 77, 1, true, 500, DENSITY_2HD},
        {0x82, false, 77, 1, true, 500, DENSITY_2HD},  // the header's bit makes every track FM
        {0x00, false, 80, 2, false, 250, DENSITY_2DD}, {0x01, false, 80, 2, false, 300, DENSITY_2DD},
        {0x00, false, 40, 2, false, 250, DENSITY_2D},  {0x80, false, 40, 1, true, 250, DENSITY_1D},
        {0x00, false, 80, 1, false, 250, DENSITY_1DD}, {0x03, false, 80, 2, false, 500, DENSITY_2HD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.rate_byte) << " " << c.track_fm);
        Td0File f = test::td0_uniform(c.cylinders, c.heads, 2, 1, c.rate_byte);
        for (Td0Track& t : f.tracks) t.fm = c.track_fm;
        DiskImagePtr image = test::open_ok(open_td0, td0_bytes(f), u"disk.td0");
        ASSERT_TRUE(image);
        DiskInfo d;
        image->get_disk_info(d);
        EXPECT_EQ(d.density, c.density);
        // A one-sided disk also has two slots per cylinder, so 77 cylinders give 154.
        EXPECT_EQ(d.track_count, 2u * c.cylinders);
        TrackInfo t;
        image->get_track_info(0, t);
        EXPECT_EQ(t.data_rate, c.rate);
        SectorInfo s;
        image->get_sector_info(0, 1, s);
        EXPECT_EQ(s.fm != 0, c.fm);
    }
}

// NULs part the lines and become CR LF. An empty line in the middle is kept, while empty ones at
// the end are dropped. A comment without lines is still a comment: get_comment returns true with
// length 0.
TEST(Td0Reader, CommentLines) {
    struct Case {
        std::vector<std::string> lines;
        std::string comment;
    };
    const Case cases[] = {
        {{"one"}, "one"},
        {{"one", "two"}, "one\r\ntwo"},
        {{"one", "", "three"}, "one\r\n\r\nthree"},
        {{"padded", "", ""}, "padded"},  // NULs at the end are the field's padding
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        Td0File f = test::td0_uniform(1, 1, 1, 1);
        f.comment = comment_of(c.lines);
        DiskImagePtr image = test::open_ok(open_td0, td0_bytes(f), u"disk.td0");
        ASSERT_TRUE(image);
        std::string out(64, '\0');
        std::uint32_t length = 0;
        ASSERT_TRUE(image->get_comment(reinterpret_cast<std::uint8_t*>(out.data()), 64, length));
        EXPECT_EQ(out.substr(0, length), c.comment);
    }
}

TEST(Td0Reader, StoredAndCompressedReadAlike) {
    std::vector<Td0File> disks = {test::td0_uniform(2, 2, 9, 2), test::td0_uniform(3, 1, 26, 0, 0x82)};
    Td0File marks = test::td0_uniform(2, 2, 16, 1, 0x00);
    marks.comment = comment_of({"marks"});
    // The tracks come in C, H order, so with two heads index 1 is C 0 H 1, index 2 is C 1 H 0 and
    // index 3 is C 1 H 1.
    marks.tracks[1].sectors[2].flags = 0x04;
    marks.tracks[2].sectors[8].flags = 0x02;
    marks.tracks[3].sectors[0].data = Bytes(256, 0);
    marks.tracks[3].sectors[1].method = test::TD0_PAIRS;
    marks.tracks[3].sectors[2].method = test::TD0_RAW;
    disks.push_back(marks);
    for (const Td0File& stored : disks) {
        Td0File compressed = stored;
        compressed.compressed = true;
        DiskImagePtr a = test::open_ok(open_td0, td0_bytes(stored), u"a.td0");
        DiskImagePtr b = test::open_ok(open_td0, td0_bytes(compressed), u"b.td0");
        ASSERT_TRUE(a && b);
        EXPECT_EQ(test::linear_bytes(*a), test::linear_bytes(*b));
        DiskInfo da, db;
        a->get_disk_info(da);
        b->get_disk_info(db);
        ASSERT_EQ(da.track_count, db.track_count);
        // The linear bytes do not show marks, statuses or encoding, so these are compared sector
        // by sector. Slots of a missing head must agree as well.
        for (std::uint32_t t = 0; t < da.track_count; ++t) {
            TrackInfo ta, tb;
            a->get_track_info(t, ta);
            b->get_track_info(t, tb);
            ASSERT_EQ(ta.sector_count, tb.sector_count);
            for (std::uint32_t s = 0; s < ta.sector_count; ++s) {
                SectorInfo x, y;
                a->get_sector_info(t, s, x);
                b->get_sector_info(t, s, y);
                EXPECT_EQ(std::tie(x.c, x.h, x.r, x.n, x.fm, x.deleted, x.status),
                          std::tie(y.c, y.h, y.r, y.n, y.fm, y.deleted, y.status));
            }
        }
        EXPECT_TRUE(warnings_of(*b).empty());
    }
}

// Each change here must leave the file readable, give the same linear data as the plain disk and
// list exactly the expected warnings, in order.
TEST(Td0Reader, ReadsPastWhatPeersReadPast) {
    const Td0File plain = test::td0_uniform(2, 2, 8, 1);
    const Td0Sector& checked = plain.tracks[2].sectors[4];  // C 1 H 0 R 5
    // A sector stores only the low byte of the 16-bit CRC, taken over its decoded data. A track
    // does the same over its first three bytes.
    const std::uint8_t sector_crc = static_cast<std::uint8_t>(test::td0_reference_crc(test::td0_sector_data(checked)));
    // Eight sectors, cylinder 1, head 1: the header of tracks[3], whose CRC is changed below.
    const std::uint8_t track_crc = static_cast<std::uint8_t>(test::td0_reference_crc({8, 1, 1}));
    // What the comment's CRC covers: the length 2, low byte first, the date and time, then the
    // text with its NUL. The date must be the one the builder writes, or the expected value is
    // wrong.
    Bytes comment_covered = {2, 0, 124, 1, 3, 4, 5, 6, 'x', 0};
    const std::uint16_t comment_crc = test::td0_reference_crc(comment_covered);
    struct Case {
        const char* what;
        std::function<void(Td0File&)> change;
        std::vector<ImageWarning> warnings;  // kind, track, expected, found, sector
        bool stored_only = false;            // compressed files need a later version
    };
    // Builds an expected warning. Sector -1 means that it concerns no single sector; otherwise it
    // is the sector's R, not its index.
    auto w = [](ImageWarningKind kind, std::uint32_t track, std::uint64_t expected, std::uint64_t found,
                std::int32_t sector = -1) {
        ImageWarning x;
        x.kind = kind;
        x.track = track;
        x.expected = expected;
        x.found = found;
        x.sector = sector;
        return x;
    };
    // The repeated track is a copy, so replacing slot 1 leaves the data alike. The sector of size
    // code 8 is left out of the image; kept, it would push the sectors after it out of place.
    const Case cases[] = {
        {"a lone end byte", [](Td0File& f) { f.end = Td0File::LONE; }, {}},
        {"bytes after the end", [](Td0File& f) { f.trailing = {1, 2, 3, 4, 5}; }, {}},
        {"the comment's CRC", [](Td0File& f) { f.comment = comment_of({"x"}, 0x1234); },
         {w(WARN_COMMENT_CHECKSUM, WARNING_NO_TRACK, 0x1234, comment_crc)}},
        {"a track's CRC", [](Td0File& f) { f.tracks[3].crc = 0x00; }, {w(WARN_TRACK_CHECKSUM, 3, 0x00, track_crc)}},
        {"a sector's CRC", [](Td0File& f) { f.tracks[2].sectors[4].crc = 0x5A; },
         {w(WARN_SECTOR_CHECKSUM, 2, 0x5A, sector_crc, 5)}},
        {"a later version", [](Td0File& f) { f.version = 22; }, {w(WARN_VERSION, WARNING_NO_TRACK, 0, 22)}},
        {"an earlier version", [](Td0File& f) { f.version = 9; }, {w(WARN_VERSION, WARNING_NO_TRACK, 0, 9)}, true},
        {"a track twice", [](Td0File& f) { f.tracks.push_back(f.tracks[1]); }, {w(WARN_TRACK_REPLACED, 1, 0, 0)}},
        {"an ID of size code 8",
         [](Td0File& f) { f.tracks[0].sectors.insert(f.tracks[0].sectors.begin() + 1, sector(0, 0, 0xF0, 8)); },
         {w(WARN_SECTOR_DROPPED, 0, 0, 8, 0xF0)}},
    };
    // The wrong CRCs used above must differ from the right ones, or those cases would expect a
    // warning that cannot come.
    ASSERT_NE(sector_crc, 0x5A);
    ASSERT_NE(track_crc, 0x00);
    const Bytes want = [&] {
        DiskImagePtr image = test::open_ok(open_td0, td0_bytes(plain), u"disk.td0");
        return test::linear_bytes(*image);
    }();
    for (const Case& c : cases) {
        for (bool compressed : {false, true}) {
            if (compressed && c.stored_only) continue;
            SCOPED_TRACE(testing::Message() << c.what << (compressed ? ", compressed" : ""));
            Td0File f = plain;
            f.compressed = compressed;
            c.change(f);
            DiskImagePtr image = test::open_ok(open_td0, td0_bytes(f), u"disk.td0");
            ASSERT_TRUE(image);
            EXPECT_EQ(test::linear_bytes(*image), want);
            const std::vector<ImageWarning> got = warnings_of(*image);
            // Stops before the loop when the counts differ, as it indexes both lists with the same
            // k.
            ASSERT_EQ(got.size(), c.warnings.size());
            for (std::size_t k = 0; k < got.size(); ++k) {
                EXPECT_EQ(got[k].kind, c.warnings[k].kind);
                EXPECT_EQ(got[k].track, c.warnings[k].track);
                EXPECT_EQ(got[k].expected, c.warnings[k].expected);
                EXPECT_EQ(got[k].found, c.warnings[k].found);
                EXPECT_EQ(got[k].sector, c.warnings[k].sector);
            }
        }
    }
}

TEST(Td0Reader, AFileWrongEverywhereListsAFewWarnings) {
    Td0File f = test::td0_uniform(10, 2, 9, 1);
    // Flipping the lowest bit makes the stored byte differ from the right CRC in each of the 10 *
    // 2 * 9 = 180 sectors.
    for (Td0Track& t : f.tracks)
        for (Td0Sector& s : t.sectors) s.crc = static_cast<std::uint8_t>(test::td0_reference_crc(td0_sector_data(s)) ^ 1);
    DiskImagePtr image = test::open_ok(open_td0, td0_bytes(f), u"disk.td0");
    ASSERT_TRUE(image);
    const std::vector<ImageWarning> got = warnings_of(*image);
    // 64 warnings are listed, then one WARN_MORE whose found value counts the rest: 180 - 64 =
    // 116.
    ASSERT_EQ(got.size(), 65u);
    EXPECT_EQ(got[63].kind, WARN_SECTOR_CHECKSUM);
    EXPECT_EQ(got.back().kind, WARN_MORE);
    EXPECT_EQ(got.back().found, 180u - 64u);
}

// A case spoils the file either in the description, through change, or in the finished bytes,
// through cut. Both run for each case, with none or keep where there is nothing to do.
TEST(Td0Reader, RefusesWhatCannotBeRead) {
    struct Case {
        const char* what;
        std::function<void(Td0File&)> change;
        std::function<void(Bytes&)> cut;  // on the bytes of a stored file
        RefusalReason reason;
    };
    auto none = [](Bytes&) {};
    auto keep = [](Td0File&) {};
    // Replaces the coded data of the last sector, which should decode to 256 bytes. The first byte
    // of b is the method.
    auto block = [](Td0File& f, Bytes b) {
        f.tracks[1].sectors[3].block = b;
    };
    // Decoded data must fill the sector exactly and use up the block. 127 pairs give 254 bytes and
    // 129 give 258; type 7 three times gives 384. A block of 256 zeros is method 0 with only 255
    // bytes of data. Spare bytes after a full sector are refused too, as in the cut pair entry and
    // the cut block head. The cuts count on a file without a comment: 12 bytes of header, 4 of
    // track, 6 of sector, 2 of block length.
    const Case cases[] = {
        {"another signature", keep, [](Bytes& b) { b[0] = 'X'; }, REFUSED_SIGNATURE},
        {"shorter than a header", keep, [](Bytes& b) { b.resize(11); }, REFUSED_SIGNATURE},
        {"the header's CRC", [](Td0File& f) { f.header_crc = 0x1234; }, none, REFUSED_CHECKSUM},
        {"a later volume", [](Td0File& f) { f.volume = 1; }, none, REFUSED_UNSUPPORTED},
        {"the old compression", [](Td0File& f) { f.compressed = true; f.version = 15; }, none, REFUSED_UNSUPPORTED},
        {"no end record", [](Td0File& f) { f.end = Td0File::NONE; }, none, REFUSED_PAST_END},
        {"a sector count past the file", [](Td0File& f) { f.tracks.back().count = 200; }, none, REFUSED_PAST_END},
        {"a cut sector header", keep, [](Bytes& b) { b.resize(12 + 4 + 3); }, REFUSED_PAST_END},
        {"a cut data block", keep, [](Bytes& b) { b.resize(12 + 4 + 6 + 2 + 40); }, REFUSED_PAST_END},
        {"a block length of 0", [&](Td0File& f) { block(f, {}); }, none, REFUSED_DAMAGED},
        {"method 3", [&](Td0File& f) { block(f, {3, 128, 0, 1, 2}); }, none, REFUSED_DAMAGED},
        {"raw data one byte short", [&](Td0File& f) { block(f, Bytes(256, 0)); }, none, REFUSED_DAMAGED},
        {"pairs one short", [&](Td0File& f) { block(f, {1, 127, 0, 1, 2}); }, none, REFUSED_DAMAGED},
        {"pairs one too many", [&](Td0File& f) { block(f, {1, 129, 0, 1, 2}); }, none, REFUSED_DAMAGED},
        {"a cut pair entry", [&](Td0File& f) { block(f, {1, 128, 0, 1, 2, 0, 0}); }, none, REFUSED_DAMAGED},
        {"blocks one short", [&](Td0File& f) { block(f, {2, 1, 127, 1, 2}); }, none, REFUSED_DAMAGED},
        {"blocks past the sector", [&](Td0File& f) { Bytes b{2, 7, 3}; b.resize(3 + 128, 1); block(f, b); }, none,
         REFUSED_DAMAGED},
        {"a block type of 8", [&](Td0File& f) { block(f, {2, 8, 1, 0}); }, none, REFUSED_DAMAGED},
        {"a literal run past the block", [&](Td0File& f) { block(f, {2, 0, 200, 1, 2, 3}); }, none, REFUSED_DAMAGED},
        {"a cut block head", [&](Td0File& f) { block(f, {2, 1, 128, 'a', 'b', 0}); }, none, REFUSED_DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Td0File f = test::td0_uniform(2, 1, 4, 1);
        c.change(f);
        Bytes bytes = td0_bytes(f);
        c.cut(bytes);
        DiskImagePtr image;
        // Otherwise the reason left by the case before could pass for this one's.
        clear_refusal();
        EXPECT_EQ(open_td0_bytes(bytes, image), RESULT_BAD_FORMAT);
        EXPECT_EQ(last_refusal(), c.reason);
        EXPECT_FALSE(image);
    }
}

TEST(Td0Reader, RefusesCompressedStreamsThatDoNotDecode) {
    const Td0File f = test::td0_uniform(3, 2, 9, 2);
    Bytes body = td0_body(f);
    // The same body, cut short; and with a match before its start.
    std::vector<test::LzToken> tokens = test::lzhuf_tokens(body);
    const Bytes whole = test::lzhuf_encode(tokens);
    // The header is taken from a stored file and made into a compressed one by its lower-case
    // signature. The CRC covers those two letters, so it has to be worked out again and put back
    // low byte first.
    Bytes header = td0_bytes(f);
    header.resize(12);
    header[0] = 't', header[1] = 'd';
    const std::uint16_t crc = test::td0_reference_crc(Bytes(header.begin(), header.begin() + 10));
    header[10] = static_cast<std::uint8_t>(crc), header[11] = static_cast<std::uint8_t>(crc >> 8);

    // The unharmed stream must open first; this shows that the header and encoding are right, so
    // the refusals below come from the changes to the stream.
    Bytes file = header;
    file.insert(file.end(), whole.begin(), whole.end());
    DiskImagePtr image;
    ASSERT_EQ(open_td0_bytes(file, image), RESULT_OK);

    file = header;
    file.insert(file.end(), whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    // What the padding decodes to is read as far as it goes; it ends the file either way.
    EXPECT_EQ(open_td0_bytes(file, image), RESULT_BAD_FORMAT);

    tokens.insert(tokens.begin() + 20, test::LzToken::match(200, 10));
    const Bytes early = test::lzhuf_encode(tokens);
    file = header;
    file.insert(file.end(), early.begin(), early.end());
    // This time the reason matters as well: a bad match is damage, while for the cut stream only
    // the result code is checked.
    clear_refusal();
    EXPECT_EQ(open_td0_bytes(file, image), RESULT_BAD_FORMAT);
    EXPECT_EQ(last_refusal(), REFUSED_DAMAGED);
}

TEST(Td0Reader, AFewBytesCannotMakeAHugeDisk) {
    // A pair entry of four bytes stands for a whole sector of 16 KiB: 1270 of them
    // in 17 KB of file would be 20 MB of data.
    Td0File f;
    for (std::uint8_t c = 0; c < 5; ++c) {
        Td0Track t;
        t.cylinder = c;
        // 254 is the most a track can hold here, as a sector count of 255 would be 0xFF, the end
        // of the track list.
        for (int r = 0; r < 254; ++r) {
            Td0Sector s = sector(c, 0, static_cast<std::uint8_t>(r), 7);
            // 8192 pairs make the 16384 bytes of size code 7. A sector of that size is readable by
            // itself; it is the sum over the disk that must be refused.
            s.data = repeat("ab", 8192);
            s.method = test::TD0_PAIRS;
            s.crc = 0;  // not worked out: the file is refused before it matters
            t.sectors.push_back(s);
        }
        f.tracks.push_back(t);
    }
    const Bytes bytes = td0_bytes(f);
    // Makes sure that the file really is small, or the refusal would say nothing about data
    // growing out of a few bytes.
    EXPECT_LT(bytes.size(), 20000u);
    DiskImagePtr image;
    clear_refusal();
    EXPECT_EQ(open_td0_bytes(bytes, image), RESULT_BAD_FORMAT);
    EXPECT_EQ(last_refusal(), REFUSED_SIZE);
}

TEST(Td0Crc, CheckValues) {
    const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(td0_crc(digits, 9), 0x0FB3);
    const std::uint8_t header[] = {0x54, 0x44, 0x00, 0x57, 0x15, 0x00, 0x02, 0x80, 0x00, 0x01};
    EXPECT_EQ(td0_crc(header, 10), 0xF3EE);
    // The third argument carries the CRC on from an earlier piece, so a run split after five bytes
    // must give the same value as one call.
    EXPECT_EQ(td0_crc(header + 5, 5, td0_crc(header, 5)), 0xF3EE);
}

}  // namespace
}  // namespace zota
