/*
 * Checks that NFD disk images are read and written field by field. Reading tests build a file as
 * bytes, by hand or with the builder, open it and query the image for disk, track and sector data.
 * Writing tests go the other way: a disk in memory goes through the writer, and the bytes are
 * compared with expected ones or opened again. The round trips chain both directions and demand
 * identical bytes at the end. Tests share no state, since each one builds its own file and image.
 */
#include "formats/sector/nfd.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/raw_image.h"
#include "support/disk_builder.h"
#include "support/image_reads.h"
#include "support/memory_file.h"
#include "support/nfd_builder.h"

namespace zota {
namespace {

using test::Bytes;
using test::NfdDisk;
using test::NfdSector;
using test::NfdTrack;

// Equals 0x10A10: 0x120 bytes before the sector table, 163 track slots x 26 entries x 16 bytes =
// 67808, and 16 bytes after it. Changing it shifts where the tests look for sector data.
constexpr std::size_t HEADER = 68112;

// Hands back the reader's result code unchanged, so tests of refused files can compare it; the
// image comes back through `out`.
ResultCode open_nfd_bytes(const Bytes& bytes, DiskImagePtr& out) {
    return test::open_bytes(open_nfd, bytes, out, u"disk.nfd");
}

// An NFD written by hand from the layout table, not by the builder: comment
// "NFD!", write-protected, two heads; track slot 1 (cylinder 0, head 1) holds in
// slot 0 an MFM sector C 0 H 1 R 1 N 1, ST0 0x04, drive type 0x90, data 0xA0 ^ i,
// and in slot 2 (slot 1 empty) an FM sector C 0 H 1 R 2 N 0, deleted, status 0xB0,
// ST0..ST2 44 20 20, drive type 0x10, data i.
Bytes hand_written_nfd() {
    // Room for the header and exactly the two sectors' data, 256 + 128 bytes. The reader refuses a
    // data area that is a byte too short or too long, so this size must follow any change to the
    // sectors below.
    Bytes f(HEADER + 256 + 128, 0);
    // The closing NUL is the fifteenth byte and part of the identification: the bad-input cases
    // expect a refusal when it is replaced.
    const char ident[15] = {'T', '9', '8', 'F', 'D', 'D', 'I', 'M', 'A', 'G', 'E', '.', 'R', '0', 0};
    std::copy(ident, ident + 15, f.begin());
    f[0x10] = 'N', f[0x11] = 'F', f[0x12] = 'D', f[0x13] = '!';
    // Low byte first, so 10 0A 01 00 reads as 0x00010A10, the same as HEADER, where the sector
    // data is placed below.
    f[0x110] = 0x10, f[0x111] = 0x0A, f[0x112] = 0x01, f[0x113] = 0x00;  // data offset 0x10A10
    f[0x114] = 1;                                                        // write-protected
    f[0x115] = 2;                                                        // heads
    // The table ends at 0x120 + 163 x 416 = 0x10A00. Only the first 11 bytes of an entry become
    // 0xFF; its last five stay zero, which the byte comparison with the writer's output relies on.
    for (std::size_t e = 0x120; e < 0x10A00; e += 16)
        for (std::size_t i = 0; i < 11; ++i) f[e + i] = 0xFF;  // every entry empty
    // A track slot takes 26 x 16 = 416 bytes, so slot 1 begins at 0x120 + 0x1A0 = 0x2C0.
    const std::size_t first = 0x120 + 416 * 1 + 16 * 0;
    // Byte order is C, H, R, N, MFM flag, deleted flag, status, ST0, ST1, ST2, drive type, then
    // five zero bytes. N 1 means 128 << 1 = 256 data bytes.
    const std::uint8_t a[16] = {0, 1, 1, 1, 1, 0, 0x00, 0x04, 0x00, 0x00, 0x90, 0, 0, 0, 0, 0};
    std::copy(a, a + 16, f.begin() + first);
    const std::size_t third = 0x120 + 416 * 1 + 16 * 2;
    // The fifth byte is 0 here, which makes the sector FM, and the sixth is 1, which makes it
    // deleted. N 0 gives 128 bytes.
    const std::uint8_t b[16] = {0, 1, 2, 0, 0, 1, 0xB0, 0x44, 0x20, 0x20, 0x10, 0, 0, 0, 0, 0};
    std::copy(b, b + 16, f.begin() + third);
    // Sector data lies in table order with no gap for the empty slot 1, so the second sector's
    // bytes start right at HEADER + 256.
    for (int i = 0; i < 256; ++i) f[HEADER + i] = static_cast<std::uint8_t>(0xA0 ^ i);
    for (int i = 0; i < 128; ++i) f[HEADER + 256 + i] = static_cast<std::uint8_t>(i);
    return f;
}

// Follows one known file through every getter used here, then writes it back. As the file does not
// come from the builder, a mistake shared by the builder and the reader would still show.
TEST(NfdReader, ReadsAHandWrittenFileFieldByField) {
    DiskImagePtr image;
    ASSERT_EQ(open_nfd_bytes(hand_written_nfd(), image), RESULT_OK);
    DiskInfo disk;
    image->get_disk_info(disk);
    // Counts the table's slots, used or not; the geometry checked further down counts just the one
    // track that holds sectors.
    EXPECT_EQ(disk.track_count, 163u);
    EXPECT_EQ(disk.write_protected, 1);
    EXPECT_EQ(disk.density, DENSITY_2D);  // 256 + 2 x 128 counted bytes
    EXPECT_EQ(disk.fdd_detail, 0);
    std::uint8_t comment[300];
    std::uint32_t length = 0;
    ASSERT_TRUE(image->get_comment(comment, sizeof comment, length));
    EXPECT_EQ(std::string(comment, comment + length), "NFD!");

    TrackInfo track;
    image->get_track_info(0, track);
    EXPECT_EQ(track.absent, 1);
    image->get_track_info(1, track);
    EXPECT_EQ(track.absent, 0);
    // All 26 entries count, empty ones included, so sector index 1 can be asked for below and
    // answers as absent.
    EXPECT_EQ(track.sector_count, 26u);

    SectorInfo s;
    image->get_sector_info(1, 0, s);
    EXPECT_EQ(s.c, 0);
    EXPECT_EQ(s.h, 1);
    EXPECT_EQ(s.r, 1);
    EXPECT_EQ(s.n, 1);
    // The file stores an MFM flag while the image reports FM, so the sense is reversed: 1 in the
    // entry gives 0 here.
    EXPECT_EQ(s.fm, 0u);
    EXPECT_EQ(s.deleted, 0);
    EXPECT_EQ(s.status, 0x00);
    EXPECT_EQ(s.size, 256u);
    EXPECT_EQ(s.nfd_detail, 1);
    EXPECT_EQ(s.nfd_st0, 0x04);
    EXPECT_EQ(s.nfd_st1, 0x00);
    EXPECT_EQ(s.nfd_st2, 0x00);
    EXPECT_EQ(s.nfd_drive_type, 0x90);
    image->get_sector_info(1, 1, s);
    EXPECT_EQ(s.absent, 1);
    image->get_sector_info(1, 2, s);
    EXPECT_EQ(s.absent, 0);
    EXPECT_EQ(s.r, 2);
    EXPECT_EQ(s.n, 0);
    EXPECT_NE(s.fm, 0u);
    EXPECT_EQ(s.deleted, 1);
    EXPECT_EQ(s.status, 0xB0);
    EXPECT_EQ(s.size, 128u);
    EXPECT_EQ(s.nfd_st0, 0x44);
    EXPECT_EQ(s.nfd_st1, 0x20);
    EXPECT_EQ(s.nfd_st2, 0x20);
    EXPECT_EQ(s.nfd_drive_type, 0x10);
    // Starts at 7 so that a call leaving the flag untouched would fail the check for 0.
    std::uint8_t flag = 7, byte = 7;
    image->get_sector_fill(1, 0, flag, byte);
    EXPECT_EQ(flag, 0);

    const Bytes file = hand_written_nfd();
    EXPECT_EQ(test::read_whole_sector(*image, 1, 0), Bytes(file.begin() + HEADER, file.begin() + HEADER + 256));
    EXPECT_EQ(test::read_whole_sector(*image, 1, 2), Bytes(file.begin() + HEADER + 256, file.end()));
    // 256 + 128: the linear view joins the stored sectors and gives the empty slots no bytes.
    EXPECT_EQ(image->linear_size(), 384u);
    EXPECT_EQ(test::linear_bytes(*image), Bytes(file.begin() + HEADER, file.end()));
    Geometry g = image->get_geometry();
    EXPECT_EQ(g.track_count, 1u);
    // Only the two stored sectors count, not the 26 slots. The size is -1 because 256 and 128
    // differ.
    EXPECT_EQ(g.sectors_per_track, 2);
    EXPECT_EQ(g.sector_size, -1);

    // The writer gives the same bytes back.
    Bytes out;
    // Identical bytes require the writer to keep the gap at slot 1 and to carry status, ST0 to ST2
    // and drive type per sector. The two sectors have different drive types, 0x90 and 0x10, so one
    // value for the whole disk would not do.
    ASSERT_EQ(test::write_to_memory(write_nfd, *image, out), RESULT_OK);
    EXPECT_EQ(out, file);
}

// ---------------------------------------------------------------------------
// Reading.

TEST(NfdReader, DensityByTheFullestTrack) {
    // Counted bytes are sectors x (128 << n), doubled for FM. So 26 x 128 FM counts 26 x 128 x 2 =
    // 6656 and is 2HD, while the same sectors in MFM count 3328 and are 2D. The cases also pin an
    // edge: 4096 is already 2DD, and 15 x 256 = 3840 is still 2D.
    struct Case {
        const char* name;
        int sectors, n;
        bool fm;
        std::int32_t density;
    };
    const Case cases[] = {
        {"8 x 1024 MFM", 8, 3, false, DENSITY_2HD},  {"26 x 128 FM (6656 counted)", 26, 0, true, DENSITY_2HD},
        {"26 x 256 MFM", 26, 1, false, DENSITY_2HD}, {"16 x 256 MFM (4096)", 16, 1, false, DENSITY_2DD},
        {"9 x 512 MFM", 9, 2, false, DENSITY_2DD},   {"15 x 256 MFM", 15, 1, false, DENSITY_2D},
        {"26 x 128 MFM", 26, 0, false, DENSITY_2D},  {"16 x 128 FM (4096 counted)", 16, 0, true, DENSITY_2DD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These four tracks hold 128 bytes each, so a reader that judged by the first track alone
        // would say 2D for every case.
        NfdDisk d = test::nfd_uniform(2, 2, 1, 0);  // small tracks, then the fullest one last
        NfdTrack fullest = test::nfd_uniform(1, 1, c.sectors, c.n).tracks[0];
        for (NfdSector& s : fullest.sectors) {
            s.c = 9;
            s.fm = c.fm;
        }
        d.tracks.push_back(fullest);
        DiskImagePtr image = test::open_ok(open_nfd, nfd_bytes(d), u"a.nfd");
        ASSERT_TRUE(image);
        DiskInfo info;
        image->get_disk_info(info);
        EXPECT_EQ(info.density, c.density);
        // Feeds the same count straight to the rule, without a file. For 9 x 512 MFM that is 9 x
        // (128 << 2) x 1 = 4608.
        EXPECT_EQ(nfd_density_from_track_bytes(c.sectors * (128u << c.n) * (c.fm ? 2 : 1)), c.density);
    }
    // A disk with no counted bytes still gets a definite density rather than DENSITY_UNSET.
    EXPECT_EQ(nfd_density_from_track_bytes(0), DENSITY_2D);
}

// Sector positions must be reckoned from the offset stored in the file, not from the fixed header
// size. Track 3, sector 2 lies 3 x 1024 + 2 x 256 = 3584 bytes after that offset, which is itself
// 1000 bytes beyond HEADER.
TEST(NfdReader, DataAreaMayStartBehindTheHeader) {
    NfdDisk d = test::nfd_uniform(2, 2, 4, 1);
    d.data_offset = HEADER + 1000;
    DiskImagePtr image = test::open_ok(open_nfd, nfd_bytes(d), u"a.nfd");
    ASSERT_TRUE(image);
    EXPECT_EQ(test::read_whole_sector(*image, 3, 2), test::nfd_sector_data(d.tracks[3].sectors[2]));
    Bytes expected;
    for (const NfdTrack& t : d.tracks)
        for (const NfdSector& s : t.sectors) {
            Bytes b = test::nfd_sector_data(s);
            expected.insert(expected.end(), b.begin(), b.end());
        }
    EXPECT_EQ(test::linear_bytes(*image), expected);
}

TEST(NfdReader, OneHeadIsReadLikeTwo) {
    // What the writer gives a one-sided disk.
    NfdDisk d = test::nfd_uniform(3, 2, 4, 1);
    // Track slots keep their numbering with one head: the cylinders stay in slots 0, 2 and 4 and
    // the odd slots are merely empty. That is why the geometry counts 3 tracks while slot 1 is
    // absent.
    d.heads = 1;
    for (std::size_t t = 1; t < d.tracks.size(); t += 2) d.tracks[t].sectors.clear();
    DiskImagePtr image = test::open_ok(open_nfd, nfd_bytes(d), u"a.nfd");
    ASSERT_TRUE(image);
    TrackInfo track;
    image->get_track_info(1, track);
    EXPECT_EQ(track.absent, 1);
    EXPECT_EQ(image->get_geometry().track_count, 3u);
}

TEST(NfdReader, CommentStopsAtNulFieldEndOrCapacity) {
    struct Case {
        std::string comment;
        std::uint32_t capacity;
        std::string copied;
    };
    // Fills the whole 256-byte field, leaving no NUL to stop at; the copy must end at the field's
    // end, or at 255 when the caller's capacity is smaller.
    const std::string full(256, 'N');
    const Case cases[] = {{"A DISK", 300, "A DISK"}, {full, 300, full}, {full, 255, full.substr(0, 255)}, {"", 9, ""}};
    for (const Case& c : cases) {
        NfdDisk d = test::nfd_uniform(1, 1, 1, 1);
        d.comment = c.comment;
        Bytes file = nfd_bytes(d);
        DiskImagePtr image;
        ASSERT_EQ(open_nfd_bytes(file, image), RESULT_OK);
        // The buffer exceeds every capacity tested, and its 0xEE filling makes a byte written past
        // the copied text visible.
        std::string out(400, '\xEE');
        // A wrong starting value, so the empty comment must actually set the length to 0.
        std::uint32_t length = 999;
        ASSERT_TRUE(image->get_comment(reinterpret_cast<std::uint8_t*>(out.data()), c.capacity, length));
        EXPECT_EQ(out.substr(0, length), c.copied);
        // The byte right after the text is untouched: no terminator is added, and callers have to
        // go by the length.
        EXPECT_EQ(out[length], '\xEE');
    }
}

TEST(NfdReader, OpenCallbackStopAndFailure) {
    DiskImagePtr image;
    // The callback's return value chooses the result: 1 means stop, -1 means the open failed.
    // Neither leaves an image behind.
    auto stop = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return 1; };
    auto fail = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return -1; };
    EXPECT_EQ(open_nfd(stop, 0, u"a.nfd", true, image), RESULT_STOP);
    EXPECT_EQ(open_nfd(fail, 0, u"a.nfd", true, image), RESULT_OPEN_FAILED);
    EXPECT_FALSE(image);
}

// ---------------------------------------------------------------------------
// Bad inputs.

struct BadCase {
    const char* name;
    std::function<void(Bytes&)> damage;  // applied to a good file of 2 x 2 x 4 x 256
    ResultCode result;
};

// `at` counts from the entry's start in the order used in hand_written_nfd: 1 is H, 3 is N, 4 the
// MFM flag, 5 the deleted flag, 10 the drive type.
void set_entry_byte(Bytes& f, std::uint32_t t, std::uint32_t s, std::size_t at, std::uint8_t v) {
    f[test::nfd_entry_at(t, s) + at] = v;
}

// A file too short to hold the header fails as a read error, whereas a complete header with
// unacceptable contents is a bad format. The data area must match the sum of the sector sizes
// exactly: 16 sectors x 256 = 4096 bytes here, and one byte either way is refused.
std::vector<BadCase> bad_cases() {
    return {
        {"empty file", [](Bytes& f) { f.clear(); }, RESULT_READ_FAILED},
        {"one byte short of a header", [](Bytes& f) { f.resize(HEADER - 1); }, RESULT_READ_FAILED},
        {"revision 1", [](Bytes& f) { f[13] = '1'; }, RESULT_BAD_FORMAT},
        {"identification without its NUL", [](Bytes& f) { f[14] = ' '; }, RESULT_BAD_FORMAT},
        {"head count 0", [](Bytes& f) { f[0x115] = 0; }, RESULT_BAD_FORMAT},
        {"head count 3", [](Bytes& f) { f[0x115] = 3; }, RESULT_BAD_FORMAT},
        {"H 2", [](Bytes& f) { set_entry_byte(f, 2, 1, 1, 2); }, RESULT_BAD_FORMAT},
        {"N 8", [](Bytes& f) { set_entry_byte(f, 2, 1, 3, 8); }, RESULT_BAD_FORMAT},
        {"MFM flag 2", [](Bytes& f) { set_entry_byte(f, 0, 0, 4, 2); }, RESULT_BAD_FORMAT},
        {"deleted flag 0x10", [](Bytes& f) { set_entry_byte(f, 0, 0, 5, 0x10); }, RESULT_BAD_FORMAT},
        {"drive type 0x00", [](Bytes& f) { set_entry_byte(f, 3, 3, 10, 0x00); }, RESULT_BAD_FORMAT},
        {"drive type 0x20", [](Bytes& f) { set_entry_byte(f, 3, 3, 10, 0x20); }, RESULT_BAD_FORMAT},
        {"data area one byte short", [](Bytes& f) { f.pop_back(); }, RESULT_BAD_FORMAT},
        {"data area one byte long", [](Bytes& f) { f.push_back(0); }, RESULT_BAD_FORMAT},
        {"a sector more than stored",
         [](Bytes& f) {
             // A valid entry in a slot that the four-track file leaves empty. Its fields are
             // acceptable, so what is wrong is the 256 more data bytes it claims than the file
             // has.
             const std::uint8_t e[11] = {5, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0x90};
             std::copy(e, e + 11, f.begin() + test::nfd_entry_at(20, 0));
         },
         RESULT_BAD_FORMAT},
        {"data offset past the end", [](Bytes& f) { put_le32(f.data(), 0x110, 0xFFFFFFFFu); }, RESULT_BAD_FORMAT},
        {"data offset 0", [](Bytes& f) { put_le32(f.data(), 0x110, 0); }, RESULT_BAD_FORMAT},
        {"data offset inside the header",
         [](Bytes& f) {
             // The offset is moved back by 16 and the file shortened by 16, so the data area still
             // measures 4096 bytes. The size check alone would pass, and the refusal has to come
             // from the offset lying inside the header.
             put_le32(f.data(), 0x110, 0x10A00);
             f.resize(f.size() - 16);
         },
         RESULT_BAD_FORMAT},
    };
}

TEST(NfdReader, RejectsBadInputs) {
    const Bytes good = nfd_bytes(test::nfd_uniform(2, 2, 4, 1));
    {
        // The undamaged file must open first, otherwise the refusals below could have a cause
        // other than the damage.
        DiskImagePtr image;
        ASSERT_EQ(open_nfd_bytes(good, image), RESULT_OK);
    }
    for (const BadCase& c : bad_cases()) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so damage does not add up from one to the next.
        Bytes file = good;
        c.damage(file);
        DiskImagePtr image;
        EXPECT_EQ(open_nfd_bytes(file, image), c.result);
        EXPECT_FALSE(image);
    }
}

// ---------------------------------------------------------------------------
// Writing.

TEST(NfdWriter, WritesTheFileItsDescriptionSays) {
    // Compares the writer's whole output with a file the builder makes from a separate
    // description, so a wrong byte anywhere in the header, table or data fails.
    test::TestDisk src;
    src.density = DENSITY_2HD;
    src.write_protected = true;
    src.comment = "FROM A TEST";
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
    deleted.h = 1;
    deleted.r = 1;
    deleted.n = 2;
    deleted.deleted = true;
    deleted.status = STATUS_DELETED;
    // An absent sector in the middle of a track. Its slot has to stay empty in the table, with the
    // next sector still in slot 2.
    test::TestSector gone = deleted;
    gone.r = 2;
    gone.absent = true;
    test::TestSector crc = deleted;
    crc.r = 3;
    crc.deleted = false;
    crc.status = STATUS_DATA_CRC;
    // The largest N the reader takes, 128 << 7 = 16384 bytes; N 8 is among the refused inputs.
    crc.n = 7;
    src.tracks[3].sectors = {deleted, gone, crc};
    test::MemoryDisk disk(src);
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_nfd, disk, out), RESULT_OK);

    NfdDisk expected;
    expected.comment = "FROM A TEST";
    expected.write_protect = 1;
    expected.tracks.resize(4);
    for (const test::TestSector& s : src.tracks[0].sectors)
        expected.tracks[0].sectors.push_back(NfdSector{s.c, s.h, s.r, s.n, true, false, 0, 0, 0, 0, 0x90, {}, false});
    // ST0 is expected as 4 for the sectors with H 1 and as 0 for those in track slot 0. ST1 and
    // ST2 stay 0 even for the sector with a CRC status: the error is recorded in the status byte
    // only.
    NfdSector e_deleted{1, 1, 1, 2, false, true, STATUS_DELETED, 4, 0, 0, 0x90, test::sector_bytes(deleted), false};
    NfdSector e_gone;
    e_gone.empty = true;
    NfdSector e_crc{1, 1, 3, 7, false, false, STATUS_DATA_CRC, 4, 0, 0, 0x90, test::sector_bytes(crc), false};
    expected.tracks[3].sectors = {e_deleted, e_gone, e_crc};
    EXPECT_EQ(out, nfd_bytes(expected));
}

// The density decides first: 2D, 2DD, 1D and 1DD give 0x10 whatever the layout, even 18 x 512. For
// 2HD or an unset density, 512-byte sectors numbering 18 or 21 a track give 0x30, and the other
// layouts listed, 15 x 512 among them, give 0x90.
TEST(NfdWriter, DriveTypeFromDensityAndGeometry) {
    struct Case {
        const char* name;
        std::int32_t density;
        int sectors, n;
        std::uint8_t drive_type;
    };
    const Case cases[] = {
        {"2HD 18 x 512", DENSITY_2HD, 18, 2, 0x30},   {"2HD 21 x 512", DENSITY_2HD, 21, 2, 0x30},
        {"2HD 15 x 512", DENSITY_2HD, 15, 2, 0x90},   {"2HD 8 x 1024", DENSITY_2HD, 8, 3, 0x90},
        {"2HD 26 x 256", DENSITY_2HD, 26, 1, 0x90},   {"2DD 9 x 512", DENSITY_2DD, 9, 2, 0x10},
        {"2DD 18 x 512", DENSITY_2DD, 18, 2, 0x10},   {"2D 16 x 256", DENSITY_2D, 16, 1, 0x10},
        {"1D 16 x 256", DENSITY_1D, 16, 1, 0x10},     {"1DD 9 x 512", DENSITY_1DD, 9, 2, 0x10},
        {"unset 18 x 512", DENSITY_UNSET, 18, 2, 0x30}, {"unset 8 x 1024", DENSITY_UNSET, 8, 3, 0x90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MemoryDisk disk(test::uniform_disk(2, 2, c.sectors, c.n, false, c.density));
        Bytes out;
        ASSERT_EQ(test::write_to_memory(write_nfd, disk, out), RESULT_OK);
        // Offset 10 in an entry is the drive type; the first sector of each of the four tracks is
        // looked at.
        for (std::uint32_t t = 0; t < 4; ++t) EXPECT_EQ(out[test::nfd_entry_at(t, 0) + 10], c.drive_type) << t;
    }
    // Tracks that differ in length, or sectors that differ in size, are not the
    // 18 x 512 kind.
    EXPECT_EQ(nfd_drive_type_for(DENSITY_2HD, -1, 512), 0x90);
    // -1 is the value a geometry gives for something that varies over the disk, as with the mixed
    // sector sizes in the hand-written file.
    EXPECT_EQ(nfd_drive_type_for(DENSITY_2HD, 18, -1), 0x90);
}

// The head count is worked out from what the odd track slots hold: one stored sector there makes
// it 2, and with none it is 1.
TEST(NfdWriter, HeadCountFollowsTheOddTrackSlots) {
    struct Case {
        const char* name;
        std::function<void(test::TestDisk&)> shape;
        std::uint8_t heads;
    };
    const Case cases[] = {
        {"two sides", [](test::TestDisk&) {}, 2},
        {"odd slots absent",
         [](test::TestDisk& d) {
             for (std::size_t t = 1; t < d.tracks.size(); t += 2) d.tracks[t].absent = true;
         },
         1},
        {"odd slots without sectors",
         [](test::TestDisk& d) {
             // The tracks themselves stay present here, but with all their sectors absent they
             // count no more than absent tracks.
             for (std::size_t t = 1; t < d.tracks.size(); t += 2)
                 for (test::TestSector& s : d.tracks[t].sectors) s.absent = true;
         },
         1},
        {"one sector on one odd slot",
         [](test::TestDisk& d) {
             // Of the odd slots 1, 3, 5 and 7 only slot 5 stays, which is enough for two heads.
             for (std::size_t t = 1; t < d.tracks.size(); t += 2) d.tracks[t].absent = t != 5;
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestDisk src = test::uniform_disk(4, 2, 3, 1);
        c.shape(src);
        test::MemoryDisk disk(src);
        Bytes out;
        ASSERT_EQ(test::write_to_memory(write_nfd, disk, out), RESULT_OK);
        EXPECT_EQ(out[0x115], c.heads);
        DiskImagePtr back;
        EXPECT_EQ(open_nfd_bytes(out, back), RESULT_OK);
    }
}

TEST(NfdWriter, CommentIsCarriedUpTo255Bytes) {
    for (std::size_t length : {0u, 1u, 254u, 255u, 256u, 400u}) {
        SCOPED_TRACE(length);
        test::TestDisk src = test::uniform_disk(1, 1, 1, 1);
        for (std::size_t i = 0; i < length; ++i) src.comment.push_back(static_cast<char>('a' + i % 26));
        test::MemoryDisk disk(src);
        Bytes out;
        ASSERT_EQ(test::write_to_memory(write_nfd, disk, out), RESULT_OK);
        // The field has 256 bytes and the writer keeps its last one as NUL, so 255 is the most
        // that survives.
        const std::size_t kept = std::min<std::size_t>(length, 255);
        EXPECT_EQ(std::string(out.begin() + 0x10, out.begin() + 0x10 + kept), src.comment.substr(0, kept));
        // The rest of the field must be zero: all 256 bytes for an empty comment, one byte for a
        // comment of 255 or longer.
        EXPECT_EQ(Bytes(out.begin() + 0x10 + kept, out.begin() + 0x110), Bytes(256 - kept, 0));
    }
}

// The values are chosen so that the writer could not have worked them out itself. The fullest
// track counts 4 x 256 + 512 = 1536 bytes, which is 2D and would lead to drive type 0x10
// throughout, yet the file has 0x30 and 0x90 too, and these must come from the source's sector
// details.
TEST(NfdWriter, NfdToNfdKeepsStatusResultBytesDriveTypeAndComment) {
    NfdDisk d = test::nfd_uniform(3, 2, 5, 1, 0x30);
    d.comment = std::string(255, 'K');
    d.write_protect = 1;
    d.tracks[0].sectors[1] = NfdSector{0, 0, 2, 1, true, true, STATUS_NO_DATA, 0x40, 0x01, 0x01, 0x10, {}, false};
    d.tracks[1].sectors[2].status = STATUS_ID_CRC;
    d.tracks[1].sectors[2].st1 = 0x20;
    // An empty slot ahead of filled ones and a track with no sectors: both gaps must survive.
    // Slots 1 and 5 still hold sectors, so the head count stays 2.
    d.tracks[2].sectors[0].empty = true;
    d.tracks[3].sectors.clear();
    d.tracks[4].sectors[4].drive_type = 0x90;
    const Bytes file = nfd_bytes(d);
    DiskImagePtr image;
    ASSERT_EQ(open_nfd_bytes(file, image), RESULT_OK);
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_nfd, *image, out), RESULT_OK);
    EXPECT_EQ(out, file);

    // A 256-byte comment keeps its first 255 bytes.
    d.comment = std::string(256, 'L');
    ASSERT_EQ(open_nfd_bytes(nfd_bytes(d), image), RESULT_OK);
    ASSERT_EQ(test::write_to_memory(write_nfd, *image, out), RESULT_OK);
    d.comment.pop_back();
    EXPECT_EQ(out, nfd_bytes(d));
}

// Two separate checks cover what a table can take: source_fits looks at track slots and sector
// counts, nfd_can_hold at the ID values. Each case fails exactly one of them, and the writer must
// refuse on either. C 0xFF cannot be stored because an empty slot's entry carries that value in
// the same byte.
TEST(NfdWriter, WhatTheTablesCannotHoldIsRefused) {
    struct Case {
        const char* name;
        std::function<void(test::TestDisk&)> shape;
        bool fits_capacity;
        bool ids_fit;
    };
    const Case cases[] = {
        {"a sector in track slot 163",
         [](test::TestDisk& d) {
             // Slots run from 0 to 162, so this sector is one past the end; the slots added before
             // it hold no sectors.
             d.tracks.resize(164);
             d.tracks[163].sectors.resize(1);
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
        EXPECT_EQ(source_fits(disk, NFD_CAPACITY), c.fits_capacity);
        EXPECT_EQ(nfd_can_hold(disk), c.ids_fit);
        Bytes out;
        EXPECT_EQ(test::write_to_memory(write_nfd, disk, out), RESULT_WRITE_FAILED);
    }
    // Slot 162 is the last one the table has.
    test::TestDisk src = test::uniform_disk(1, 2, 4, 1);
    src.tracks.resize(163);
    src.tracks[162].sectors.resize(1);
    test::MemoryDisk disk(src);
    EXPECT_TRUE(source_fits(disk, NFD_CAPACITY));
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_nfd, disk, out), RESULT_OK);
    DiskImagePtr back;
    ASSERT_EQ(open_nfd_bytes(out, back), RESULT_OK);
    SectorInfo s;
    back->get_sector_info(162, 0, s);
    EXPECT_EQ(s.absent, 0);
}

// With sectors lying past slot 25 their slot numbers cannot be kept, but only the 20 present ones
// need room, so they move together from slot 0 in their order.
TEST(NfdWriter, SectorsBeyondSlot25ArePackedInOrder) {
    test::TestDisk src = test::uniform_disk(1, 1, 40, 0);
    for (int s = 0; s < 40; ++s) src.tracks[0].sectors[s].absent = s % 2 == 0;  // slots 1, 3, .., 39
    test::MemoryDisk disk(src);
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_nfd, disk, out), RESULT_OK);
    DiskImagePtr back;
    ASSERT_EQ(open_nfd_bytes(out, back), RESULT_OK);
    // Source slot 2k + 1 ends up in slot k, and its R is 2k + 2: for k = 3, slot 7 with R 8. Slots
    // 20 to 25 remain empty.
    for (std::uint32_t k = 0; k < 26; ++k) {
        SectorInfo s;
        back->get_sector_info(0, k, s);
        ASSERT_EQ(s.absent, k < 20 ? 0 : 1) << k;
        if (k < 20) {
            EXPECT_EQ(s.r, 2 * k + 2);
            EXPECT_EQ(test::read_whole_sector(*back, 0, k), test::sector_bytes(src.tracks[0].sectors[2 * k + 1]));
        }
    }
}

// The source's read error must come through as it is, not turned into RESULT_WRITE_FAILED.
TEST(NfdWriter, FailuresGiveTheirResult) {
    test::MemoryDisk disk(test::uniform_disk(1, 1, 2, 1));
    disk.fail_sector_reads = RESULT_READ_FAILED;
    Bytes out;
    EXPECT_EQ(test::write_to_memory(write_nfd, disk, out), RESULT_READ_FAILED);
}

// ---------------------------------------------------------------------------
// Round trips.

Bytes position_bytes(std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 8));
    return b;
}

// Sends a raw image through NFD and back. The middle file is checked for size, head count and
// density, so that two errors cancelling each other out are less likely to pass.
TEST(NfdRoundTrip, RawToNfdToRaw) {
    struct Case {
        const char* name;
        std::size_t size;
        std::uint8_t heads;
        std::int32_t density;  // by the NFD rule, which may differ from the raw one
    };
    const Case cases[] = {
        {"disk.hdm", 1261568, 2, DENSITY_2HD},
        {"disk.hdb", 1021696, 2, DENSITY_2HD},
        {"disk.dd9", 184320, 1, DENSITY_2DD},
        {"disk.hdm", 1474560, 2, DENSITY_2HD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
        const Bytes original = position_bytes(c.size);
        DiskImagePtr raw = test::open_ok(open_raw, original, test::u16(c.name));
        ASSERT_TRUE(raw);
        Bytes nfd;
        ASSERT_EQ(test::write_to_memory(write_nfd, *raw, nfd), RESULT_OK);
        // The NFD holds the header and the raw bytes with nothing added or dropped: 1261568
        // becomes 1329680.
        EXPECT_EQ(nfd.size(), HEADER + c.size);
        EXPECT_EQ(nfd[0x115], c.heads);
        DiskImagePtr back = test::open_ok(open_nfd, nfd, u"mid.nfd");
        ASSERT_TRUE(back);
        DiskInfo info;
        back->get_disk_info(info);
        EXPECT_EQ(info.density, c.density);
        Bytes again;
        // For the one-sided disk this also shows that the empty odd slots add no bytes to the raw
        // output.
        ASSERT_EQ(test::write_to_memory(write_raw, *back, again), RESULT_OK);
        EXPECT_EQ(again, original);
    }
}

}  // namespace
}  // namespace zota
