/*
 * Checks the reader and writer of DIM floppy images against files and disks built in memory. The
 * reader tests open bytes, some written by hand and the rest made by the builder in dim_builder.h,
 * then compare sector IDs, data, comment, warnings, damage and refusal reasons with what those
 * bytes should give. The writer tests go the other way: a MemoryDisk is written, the file's header
 * is looked at, and the file is opened again and compared with its source. A disk that the format
 * cannot hold must be turned down alike by dim_can_hold, dim_why_not and write_dim. The helpers at
 * the top and write_and_read in the middle are shared, and the tests themselves keep no state
 * between them.
 */
#include "formats/sector/dim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/read_back.h"
#include "support/dim_builder.h"
#include "support/image_reads.h"
#include "support/memory_file.h"

namespace zota {
namespace {

using test::Bytes;
using test::DimFile;

// Offset in the 256-byte header of the eight date and time bytes, 0xBA to 0xC1. The comment field
// starts right behind them at 0xC2.
constexpr std::size_t DATE_TIME = 0xBA;

// Gives back the result code as well as the image, so that a refusal can be told from a success.
// Several tests that just need an open image use test::open_ok instead.
ResultCode open_dim_bytes(const Bytes& bytes, DiskImagePtr& out) {
    return test::open_bytes(open_dim, bytes, out, u"disk.dim");
}

std::vector<ImageWarning> warnings_of(DiskImage& image) {
    std::vector<ImageWarning> out;
    image.check_integrity(out);
    return out;
}

std::string comment_of(DiskImage& image) {
    // 128 bytes are more than the 61 the comment field has, so a full field without a NUL fits.
    // The length starts at 0, so a failed call yields an empty string along with the failed
    // expectation.
    std::uint8_t buffer[128];
    std::uint32_t length = 0;
    EXPECT_TRUE(image.get_comment(buffer, sizeof buffer, length));
    return std::string(buffer, buffer + length);
}

// The date and time bytes have the clock's form: a weekday, then BCD digits of
// a month, day, hour, minute and second in range; or all zero.
void expect_clock_form(const Bytes& file) {
    const std::uint8_t* b = file.data() + DATE_TIME;
    // Eight zero bytes mean that no date was stored. They must be let through here, because a
    // month or day of 0 would fail the range checks below.
    if (std::all_of(b, b + 8, [](std::uint8_t x) { return x == 0; })) return;
    // Takes the high nibble as tens and the low one as units: 0x59 gives 5 * 10 + 9 = 59.
    auto bcd = [](std::uint8_t x) { return (x >> 4) * 10 + (x & 15); };
    // The digits need a check of their own, since the ranges alone would let bad ones pass: 0x1A
    // would count as 20, a fine day or hour. Byte 0 is a plain weekday number and byte 4 is fixed
    // at zero, so both are left out.
    for (int k : {1, 2, 3, 5, 6, 7}) EXPECT_TRUE((b[k] & 15) < 10 && (b[k] >> 4) < 10) << k;
    EXPECT_LE(b[0], 6);
    EXPECT_GE(bcd(b[2]), 1);
    EXPECT_LE(bcd(b[2]), 12);
    EXPECT_GE(bcd(b[3]), 1);
    EXPECT_LE(bcd(b[3]), 31);
    EXPECT_EQ(b[4], 0);
    EXPECT_LE(bcd(b[5]), 23);
    EXPECT_LE(bcd(b[6]), 59);
    EXPECT_LE(bcd(b[7]), 59);
}

// A file's bytes but its date and time.
Bytes without_clock(Bytes file) {
    std::fill_n(file.begin() + DATE_TIME, 8, 0);
    return file;
}

// A 2HDE file written out by hand: track slots 0, 1 and 3 stored, slot 2 not;
// dated Thursday 2001-03-22 00:00:00 in one emulator's form, comment "X68 DISK"
// with that emulator's 0x19 behind its NUL at 0xFE; then 27 sectors of 1024
// bytes, the file's sector j filled with byte j + 1.
Bytes hand_written_dim() {
    // The zero fill also supplies what is not set below: the flags of the slots from 4 on, the
    // NULs behind the signature and the comment, and the over-track byte at 0xFF.
    Bytes f(256, 0);
    f[0x00] = 0x03;
    f[0x01] = 0x01;  // slot 0
    f[0x02] = 0x01;  // slot 1
    f[0x03] = 0x00;  // slot 2: not stored
    f[0x04] = 0x01;  // slot 3
    const std::string signature = "DIFC HEADER  ";
    // The signature is 13 characters with its two trailing spaces, so it covers 0xAB to 0xB7. It
    // follows directly on the flags of the 170 track slots, which take bytes 0x01 to 0xAA.
    std::copy(signature.begin(), signature.end(), f.begin() + 0xAB);
    // Weekday, year since 1980, month, day, a zero, hour, minute, second. All but the weekday are
    // BCD, so 2001 is stored as 0x21.
    const std::uint8_t stamp[] = {0x04, 0x21, 0x03, 0x22, 0x01, 0x00, 0x00, 0x00};
    std::copy(std::begin(stamp), std::end(stamp), f.begin() + 0xBA);
    const std::string comment = "X68 DISK";
    std::copy(comment.begin(), comment.end(), f.begin() + 0xC2);
    f[0xFE] = 0x19;
    // Three stored tracks of nine sectors make 27. Slot 2 takes no room in the file, so slot 3's
    // data, filled with 19 to 27, follows directly on slot 1's.
    for (int j = 0; j < 27; ++j) f.insert(f.end(), 1024, static_cast<std::uint8_t>(j + 1));
    return f;
}

// Checks one sector's ID against the wanted one. The deleted mark and status are held to fixed
// values and not to those in want, because each sector read from these files must come out as
// normal and free of errors. The size follows from N: 3 gives 128 << 3 = 1024.
void expect_id(DiskImage& image, std::uint32_t t, std::uint32_t s, const test::TestSector& want) {
    SCOPED_TRACE(testing::Message() << "slot " << t << "." << s);
    SectorInfo info;
    image.get_sector_info(t, s, info);
    // Ends just this helper when the sector is absent, as its other values would then mean
    // nothing. The calling test goes on with its next sector.
    ASSERT_EQ(info.absent, 0);
    EXPECT_EQ(info.c, want.c);
    EXPECT_EQ(info.h, want.h);
    EXPECT_EQ(info.r, want.r);
    EXPECT_EQ(info.n, want.n);
    EXPECT_EQ(info.fm != 0, want.fm);
    EXPECT_EQ(info.deleted, 0);
    EXPECT_EQ(info.status, STATUS_OK);
    EXPECT_EQ(info.size, 128u << want.n);
}

TEST(DimReader, ReadsAHandWrittenFileFieldByField) {
    DiskImagePtr image;
    ASSERT_EQ(open_dim_bytes(hand_written_dim(), image), RESULT_OK);
    DiskInfo disk;
    image->get_disk_info(disk);
    // Counts slots up to the last one stored, so the gap at slot 2 is included: slots 0 to 3 make
    // 4, though three hold data.
    EXPECT_EQ(disk.track_count, 4u);
    EXPECT_EQ(disk.density, DENSITY_2HD);
    EXPECT_EQ(disk.write_protected, 0);
    EXPECT_EQ(comment_of(*image), "X68 DISK");

    TrackInfo track;
    image->get_track_info(2, track);
    EXPECT_EQ(track.absent, 1);
    const std::uint32_t stored[] = {0, 1, 3};
    std::uint8_t fill = 1;
    for (std::uint32_t t : stored) {
        image->get_track_info(t, track);
        EXPECT_EQ(track.absent, 0);
        EXPECT_EQ(track.sector_count, 9u);
        EXPECT_EQ(track.data_rate, 500u);
        // This type's IDs carry 0x80 or 0x81 as the head, by side. Slot 3, for example, is
        // cylinder 1 with head 0x81. The first sector of slot 0 is the one exception, with head 0.
        const std::uint8_t head = static_cast<std::uint8_t>(0x80 + t % 2);
        for (std::uint8_t s = 0; s < 9; ++s) {
            test::TestSector want;
            want.c = static_cast<std::uint8_t>(t / 2);
            want.h = t == 0 && s == 0 ? 0 : head;
            want.r = static_cast<std::uint8_t>(s + 1);
            want.n = 3;
            expect_id(*image, t, s, want);
            EXPECT_EQ(test::read_whole_sector(*image, t, s), Bytes(1024, fill)) << t << "." << int(s);
            // Runs on across tracks and is not reset, so a reader that left room for slot 2 in the
            // file would find the wrong fill in slot 3.
            ++fill;
        }
    }
    const Bytes hand = hand_written_dim();
    // The linear view skips the slot that is not stored and so equals everything behind the
    // header.
    EXPECT_EQ(test::linear_bytes(*image), Bytes(hand.begin() + 256, hand.end()));
    const std::vector<ImageWarning> w = warnings_of(*image);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].kind, WARN_TRACK_AFTER_GAP);
    EXPECT_EQ(w[0].track, 3u);

    // And the writer gives the same file back, but for its own date and time and
    // the stray byte behind the comment.
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_dim, *image, out), RESULT_OK);
    Bytes want = without_clock(hand);
    want[0xFE] = 0;
    EXPECT_EQ(without_clock(out), want);
    expect_clock_form(out);
}

TEST(DimReader, EveryTypeGivesItsIdsAndItsDataAreaAsTheView) {
    struct Case {
        std::uint8_t type;
        std::uint32_t tracks;
        std::int32_t sectors_per_track, sector_size;  // geometry; -1 where it varies
    };
    // One row for each type the reader knows, with the full number of track slots (two per
    // cylinder) and the geometry it should report. In the last row the sector size is not the same
    // on every track, hence the -1.
    const Case cases[] = {
        {test::DIM_2HD, 154, 8, 1024},  {test::DIM_2HS, 160, 9, 1024}, {test::DIM_2HC, 160, 15, 512},
        {test::DIM_2HDE, 160, 9, 1024}, {test::DIM_2HQ, 160, 18, 512}, {test::DIM_N88, 154, 26, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type));
        const DimFile f = test::dim_uniform(c.type, c.tracks);
        const Bytes file = test::dim_bytes(f);
        DiskImagePtr image = test::open_ok(open_dim, file, u"disk.dim");
        ASSERT_TRUE(image);
        DiskInfo disk;
        image->get_disk_info(disk);
        EXPECT_EQ(disk.track_count, c.tracks);
        const Geometry g = image->get_geometry();
        EXPECT_EQ(g.track_count, c.tracks);
        EXPECT_EQ(g.sectors_per_track, c.sectors_per_track);
        EXPECT_EQ(g.sector_size, c.sector_size);
        // The first slot is where some types have IDs of their own, the second covers the other
        // side, and the last shows that offsets still hold at the end of the file.
        for (std::uint32_t t : {0u, 1u, c.tracks - 1}) {
            const std::vector<test::TestSector> ids = test::dim_sector_ids(c.type, t);
            const Bytes data = test::dim_track_data(f, t);
            // A running offset is used because the sector size comes from each ID's N and is not
            // the same for every type and track.
            std::size_t at = 0;
            for (std::uint32_t s = 0; s < ids.size(); ++s) {
                expect_id(*image, t, s, ids[s]);
                const std::size_t size = 128u << ids[s].n;
                EXPECT_EQ(test::read_whole_sector(*image, t, s),
                          Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                data.begin() + static_cast<std::ptrdiff_t>(at + size)));
                at += size;
            }
        }
        // The view is the data area, but for type 0x11's slot 0, of which only
        // the first half is read.
        Bytes area(file.begin() + 256, file.end());
        // Slot 0 has 26 sectors of 128 bytes, 3328 in all, but takes up 6656 bytes in the file
        // like the other tracks. The unread second half is cut out of the expected bytes, and the
        // warning below reports the 3328 as found.
        if (c.type == test::DIM_N88) area.erase(area.begin() + 3328, area.begin() + 6656);
        EXPECT_TRUE(test::linear_bytes(*image) == area);
        const std::vector<ImageWarning> w = warnings_of(*image);
        if (c.type == test::DIM_N88) {
            ASSERT_EQ(w.size(), 1u);
            EXPECT_EQ(w[0].kind, WARN_LAYOUT_UNSURE);
            EXPECT_EQ(w[0].track, 0u);
            EXPECT_EQ(w[0].found, 3328u);
        } else {
            EXPECT_TRUE(w.empty());
        }
    }
}

// What a file gets wrong that the reader reads past, and what it then says; a
// file cut short is damaged in the track it ends in.
TEST(DimReader, ReadsPastWhatItCanAndSaysSo) {
    struct Case {
        const char* what;
        DimFile file;
        std::vector<std::uint32_t> stored;  // the track slots read, in order
        std::vector<ImageWarningKind> warnings;
        // The slot in which the file ends too early, or nothing when the file is whole. Damage is
        // reported apart from warnings, so a cut file can have an empty warnings list.
        std::optional<std::uint32_t> cut_in = std::nullopt;
    };
    auto flagged = [](std::uint8_t type, std::vector<std::uint8_t> flags) {
        DimFile f;
        f.type = type;
        f.flags = std::move(flags);
        return f;
    };
    DimFile longer = test::dim_uniform(test::DIM_2HD, 2);
    longer.trailing = Bytes(100, 0xEE);
    // One missing byte is enough to make the whole last track absent: of slots 0 to 2, just 0 and
    // 1 are read.
    DimFile cut = test::dim_uniform(test::DIM_2HQ, 3);
    cut.cut = 1;
    DimFile header_only = test::dim_uniform(test::DIM_2HC, 4);
    // A track of this type is 15 * 512 = 7680 bytes, so cutting four of them leaves the 256 header
    // bytes. The flags still promise tracks, and the damage therefore falls in slot 0.
    header_only.cut = 4 * 7680;
    DimFile over = test::dim_uniform(test::DIM_2HD, 170);  // 85 cylinders, no over-track flag
    DimFile mislabelled = test::dim_uniform(test::DIM_2HDE, 2);
    Bytes boot(9216, 0);
    // The fields of a FAT boot sector, low byte first: 0x0200 = 512 bytes per sector at offset 11
    // and 0x0012 = 18 sectors per track at offset 24. 18 * 512 and 9 * 1024 are both 9216, so the
    // file's size cannot show the contradiction with type 3 and the boot sector has to.
    boot[11] = 0x00, boot[12] = 0x02, boot[24] = 0x12, boot[25] = 0x00;
    mislabelled.data[0] = boot;
    DimFile none = flagged(test::DIM_2HQ, {});
    std::vector<std::uint32_t> all170(170);
    for (std::uint32_t t = 0; t < 170; ++t) all170[t] = t;

    // A second finding of the same kind is not listed on its own but summed up as WARN_MORE, as
    // the first two rows show. Any flag other than 0 counts as stored, so 0x02 and 0xFF still give
    // a track.
    const std::vector<Case> cases = {
        {"flags 0x02 and 0xFF", flagged(test::DIM_2HD, {2, 1, 0xFF}), {0, 1, 2}, {WARN_FLAG_VALUE, WARN_MORE}},
        {"tracks after ones not stored", flagged(test::DIM_2HD, {1, 0, 0, 1, 0, 1}), {0, 3, 5},
         {WARN_TRACK_AFTER_GAP, WARN_MORE}},
        {"bytes after the last track", longer, {0, 1}, {WARN_BYTES_AFTER_DATA}},
        {"the last track cut", cut, {0, 1}, {}, 2},
        {"only the header", header_only, {}, {}, 0},
        {"85 cylinders", over, all170, {}},
        {"an 18-sector boot sector in type 3", mislabelled, {0, 1}, {WARN_LAYOUT_MISLABEL}},
        {"no track stored", none, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = test::dim_bytes(c.file);
        DiskImagePtr image = test::open_ok(open_dim, file, u"disk.dim");
        ASSERT_TRUE(image);
        std::vector<std::uint32_t> stored;
        Bytes view;
        DiskInfo disk;
        image->get_disk_info(disk);
        for (std::uint32_t t = 0; t < disk.track_count; ++t) {
            TrackInfo track;
            image->get_track_info(t, track);
            if (track.absent) continue;
            stored.push_back(t);
            // The expected view is gathered from the tracks the reader reports as present. A track
            // that was cut thus adds nothing, and neither do stray bytes behind the last track.
            const Bytes data = test::dim_track_data(c.file, t);
            view.insert(view.end(), data.begin(), data.end());
        }
        EXPECT_EQ(stored, c.stored);
        EXPECT_TRUE(test::linear_bytes(*image) == view);
        std::vector<ImageWarningKind> kinds;
        for (const ImageWarning& w : warnings_of(*image)) kinds.push_back(w.kind);
        EXPECT_EQ(kinds, c.warnings);
        const std::vector<ImageDamage> damage = image->damage();
        ASSERT_EQ(damage.size(), c.cut_in ? 1u : 0u);
        if (!c.cut_in) continue;
        EXPECT_EQ(damage[0].kind, DAMAGE_TRUNCATED);
        EXPECT_EQ(damage[0].track, *c.cut_in);
        // The offset is where the data ran out, which is the file's end, and not where the damaged
        // track starts.
        EXPECT_EQ(damage[0].offset, file.size());
        EXPECT_TRUE(damage[0].file.empty());
    }
}

TEST(DimReader, WarningsSayWhereAndHowMuch) {
    DimFile f = test::dim_uniform(test::DIM_2HQ, 3);
    // Slots 0, 2 and 3 are stored, each 18 * 512 = 9216 bytes. Slot 2 earns two warnings, one for
    // its flag 5 and one for following a gap. Slot 3 comes directly after a stored slot and earns
    // none.
    f.flags = {1, 0, 5, 1};
    // Leaves 100 bytes of the third stored track, which is slot 3. The file then ends at 256 + 2 *
    // 9216 + 100 = 18788, the offset expected below.
    f.cut = 9216 - 100;
    DiskImagePtr image = test::open_ok(open_dim, test::dim_bytes(f), u"disk.dim");
    ASSERT_TRUE(image);
    const std::vector<ImageWarning> w = warnings_of(*image);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].kind, WARN_FLAG_VALUE);
    EXPECT_EQ(w[0].track, 2u);
    EXPECT_EQ(w[0].found, 5u);
    EXPECT_EQ(w[1].kind, WARN_TRACK_AFTER_GAP);
    EXPECT_EQ(w[1].track, 2u);
    const std::vector<ImageDamage> damage = image->damage();
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(damage[0].track, 3u);
    EXPECT_EQ(damage[0].offset, 256u + 2 * 9216 + 100);
}

TEST(DimReader, CommentIsTheFieldUpToItsFirstNul) {
    struct Case {
        std::string field;
        std::uint8_t byte_fe;
        std::string comment;
    };
    const std::string full(61, 'x');
    // The string with a NUL inside needs its length given, or it would end at "one" before
    // reaching the file. The 0x19 row shows that a byte at the field's end, 0xFE, does not count
    // once a NUL has come before it.
    const Case cases[] = {
        {"", 0, ""},
        {"\x83\x65\x83\x58\x83\x67", 0, "\x83\x65\x83\x58\x83\x67"},  // Shift-JIS, as it is
        {std::string("one\0two", 7), 0, "one"},
        {"name", 0x19, "name"},
        {full, 0, full},  // no NUL at all: the field's 61 bytes
    };
    for (const Case& c : cases) {
        DimFile f = test::dim_uniform(test::DIM_2HD, 1);
        f.comment = c.field;
        f.byte_fe = c.byte_fe;
        DiskImagePtr image = test::open_ok(open_dim, test::dim_bytes(f), u"disk.dim");
        ASSERT_TRUE(image);
        EXPECT_EQ(comment_of(*image), c.comment);
    }
}

TEST(DimReader, RefusesWhatIsNoDim) {
    struct Case {
        const char* what;
        Bytes file;
        ResultCode result;
        RefusalReason reason;
    };
    const Bytes good = test::dim_bytes(test::dim_uniform(test::DIM_2HD, 2));
    // Changes one byte in a copy of a file that opens, so the refusal can come from that byte
    // alone.
    auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    std::vector<Case> cases = {
        {"empty", {}, RESULT_BAD_FORMAT, REFUSED_SIZE},
        {"a header cut short", Bytes(good.begin(), good.begin() + 255), RESULT_BAD_FORMAT, REFUSED_SIZE},
        {"signature's last space", with(0xB7, 0), RESULT_BAD_FORMAT, REFUSED_SIGNATURE},
        {"signature's first letter", with(0xAB, 'd'), RESULT_BAD_FORMAT, REFUSED_SIGNATURE},
    };
    // These values lie next to the known types 0x03, 0x09 and 0x11 or at the top of the range, so
    // a check by range instead of by exact value would show up here.
    for (std::uint8_t type : {0x04, 0x08, 0x0A, 0x10, 0x12, 0xFF})
        cases.push_back({"an unknown type", with(0, type), RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE});
    for (const Case& c : cases) {
        // The first byte is added to the trace because all the unknown types share one label. An
        // empty file has no first byte to read.
        SCOPED_TRACE(testing::Message() << c.what << " " << (c.file.empty() ? 0 : int(c.file[0])));
        DiskImagePtr image;
        // The refusal reason is kept outside the image, so it is cleared first. Otherwise a reason
        // left by the case before could pass for this one's.
        clear_refusal();
        EXPECT_EQ(open_dim_bytes(c.file, image), c.result);
        EXPECT_EQ(last_refusal(), c.reason);
        EXPECT_FALSE(image);
    }
    // The NUL behind the signature is not asked for.
    DiskImagePtr image;
    EXPECT_EQ(open_dim_bytes(with(0xB8, ' '), image), RESULT_OK);
}

// ---------------------------------------------------------------------------
// Writing.

struct Written {
    Bytes file;
    DiskImagePtr image;  // the file, read again
};

// Writes the disk, opens the result and compares it with the source under DIM_HOLDS. Sectors in
// another order must pass that comparison, as must a comment that was cut, so callers check such
// details themselves. When the file does not open, the image stays null, and a caller must test
// for that before using it.
Written write_and_read(const test::TestDisk& disk) {
    Written w;
    test::MemoryDisk source(disk);
    EXPECT_TRUE(dim_can_hold(source));
    EXPECT_EQ(test::write_to_memory(write_dim, source, w.file), RESULT_OK);
    EXPECT_EQ(open_dim_bytes(w.file, w.image), RESULT_OK);
    if (!w.image) return w;
    ReadBackResult result;
    EXPECT_EQ(compare_read_back(source, *w.image, DIM_HOLDS, result), RESULT_OK);
    EXPECT_FALSE(result.difference.found) << result.difference.field << " on track slot " << result.difference.track;
    return w;
}

test::TestDisk interleaved(test::TestDisk disk) {
    for (test::TestTrack& t : disk.tracks)
        std::stable_partition(t.sectors.begin(), t.sectors.end(), [](const test::TestSector& s) { return s.r % 2; });
    return disk;
}

// Takes the disk by value, so the disks shared by many cases below stay as they were. The change
// is a plain function pointer, so the lambdas passed in cannot capture anything.
test::TestDisk with_sector(test::TestDisk disk, std::uint32_t track, std::uint32_t sector,
                           void (*change)(test::TestSector&)) {
    change(disk.tracks.at(track).sectors.at(sector));
    return disk;
}

// Every geometry that has a type is written as it and reads back; every one
// that has none is refused, with where and why.
TEST(DimWriter, GeometriesAndTheirTypes) {
    using M = LayoutMismatch;
    struct Case {
        const char* what;
        test::TestDisk disk;
        int type;  // -1: refused
        std::uint8_t over_track = 0;
        M::Kind kind = M::NONE;
        std::uint32_t track = 0;
        std::int64_t sector = -1;
        char field = 0;
    };
    using test::dim_disk;
    const test::TestDisk d2hd = dim_disk(test::DIM_2HD, 154);
    const test::TestDisk d2hs = dim_disk(test::DIM_2HS, 160);
    const test::TestDisk d2hde = dim_disk(test::DIM_2HDE, 160);
    test::TestDisk numbered_1_to_9 = test::uniform_disk(80, 2, 9, 3, false, DENSITY_2HD);
    test::TestDisk three_heads = test::uniform_disk(2, 3, 8, 3, false, DENSITY_2HD);
    three_heads.slot_heads = 3;
    test::TestDisk mixed = dim_disk(test::DIM_2HD, 4);
    mixed.tracks[3].sectors = test::dim_sector_ids(test::DIM_2HQ, 3);
    test::TestDisk one_short = dim_disk(test::DIM_2HQ, 4);
    one_short.tracks[2].sectors.pop_back();
    test::TestDisk one_more = dim_disk(test::DIM_2HC, 4);
    one_more.tracks[1].sectors.push_back(one_more.tracks[1].sectors.back());
    // The copied sector gets a new R, so the count of 16 is what is wrong with the track and not a
    // repeated ID.
    one_more.tracks[1].sectors.back().r = 16;
    test::TestDisk twice = dim_disk(test::DIM_2HD, 4);
    twice.tracks[1].sectors[5].r = 2;
    test::TestDisk short_data = dim_disk(test::DIM_2HD, 2);
    // The ID still says 1024 bytes while 512 are there, which must be refused, not padded.
    short_data.tracks[1].sectors[2].data = Bytes(512, 7);

    // The over-track byte depends on the type as well as on the slots: 160 slots set it for 2HD
    // but not for 2HS, 2HC, 2HDE or 2HQ, while 164 slots set it for 2HQ. The limit of 170 slots
    // comes from the flag bytes in the header, so with 86 cylinders slot 170 is the first without
    // a place.
    const std::vector<Case> cases = {
        {"2HD, 77 cylinders", d2hd, 0x00},
        {"2HD, 80 cylinders", dim_disk(test::DIM_2HD, 160), 0x00, 1},
        {"2HD in another order", interleaved(d2hd), 0x00},
        {"2HD with tracks absent", dim_disk(test::DIM_2HD, 154, DENSITY_2HD, {0, 7, 8, 100}), 0x00},
        {"2HD of unknown density", dim_disk(test::DIM_2HD, 154, DENSITY_UNSET), 0x00},
        {"2HS", d2hs, 0x01},
        {"2HS without its first track", dim_disk(test::DIM_2HS, 160, DENSITY_2HD, {0}), 0x01},
        {"2HS, 85 cylinders", dim_disk(test::DIM_2HS, 170), 0x01, 1},
        {"2HC", dim_disk(test::DIM_2HC, 160), 0x02},
        {"2HDE", d2hde, 0x03},
        {"2HDE in another order", interleaved(d2hde), 0x03},
        {"2HQ is never type 3", dim_disk(test::DIM_2HQ, 160), 0x09},
        {"2HQ, 82 cylinders", dim_disk(test::DIM_2HQ, 164), 0x09, 1},
        {"no sector at all", test::TestDisk{}, 0x00},

        {"9 x 1024 numbered 1 to 9", numbered_1_to_9, -1, 0, M::ID_FIELD, 0, 1, 'R'},
        {"2HDE's first sector on head 0x80",
         with_sector(d2hde, 0, 0, [](test::TestSector& s) { s.h = 0x80; }), -1, 0, M::ID_FIELD, 0, 0, 'H'},
        {"2HS's R 1 on the second side", with_sector(d2hs, 1, 0, [](test::TestSector& s) { s.r = 1; }), -1, 0,
         M::ID_FIELD, 1, 0, 'R'},
        {"a C of another cylinder", with_sector(d2hd, 9, 3, [](test::TestSector& s) { s.c = 40; }), -1, 0,
         M::ID_FIELD, 9, 3, 'C'},
        {"an H of another side", with_sector(d2hd, 9, 3, [](test::TestSector& s) { s.h = 0; }), -1, 0,
         M::ID_FIELD, 9, 3, 'H'},
        {"an R twice", twice, -1, 0, M::ID_FIELD, 1, 5, 'R'},
        {"26 x 256", test::uniform_disk(77, 2, 26, 1, false, DENSITY_2HD), -1, 0, M::UNSURE_LAYOUT},
        {"16 x 256 of 2D", test::uniform_disk(40, 2, 16, 1, false, DENSITY_2D), -1, 0, M::DENSITY},
        {"9 x 512 of unknown density", test::uniform_disk(80, 2, 9, 2), -1, 0, M::NO_LAYOUT},
        {"8 x 1024 of 2DD", dim_disk(test::DIM_2HD, 154, DENSITY_2DD), -1, 0, M::DENSITY},
        {"a track of another type", mixed, -1, 0, M::OTHER_LAYOUT, 3},
        {"a sector missing", one_short, -1, 0, M::OTHER_LAYOUT, 2},
        {"a sector too many", one_more, -1, 0, M::OTHER_LAYOUT, 1},
        {"an FM sector", with_sector(d2hd, 4, 0, [](test::TestSector& s) { s.fm = true; }), -1, 0, M::FM, 4, 0},
        {"a deleted mark", with_sector(d2hd, 4, 7, [](test::TestSector& s) { s.deleted = true; }), -1, 0,
         M::DELETED, 4, 7},
        {"a data CRC error", with_sector(d2hs, 5, 2, [](test::TestSector& s) { s.status = STATUS_DATA_CRC; }), -1,
         0, M::STATUS, 5, 2},
        {"data shorter than its size", short_data, -1, 0, M::SIZE, 1, 2},
        {"86 cylinders", dim_disk(test::DIM_2HQ, 172), -1, 0, M::PLACE, 170},
        {"a third head", three_heads, -1, 0, M::PLACE, WALK_NO_SLOT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.type >= 0) {
            const Written w = write_and_read(c.disk);
            // Stops the whole test when the file is shorter than a header, because the lines below
            // index into it.
            ASSERT_GE(w.file.size(), 256u);
            EXPECT_EQ(w.file[0], c.type);
            EXPECT_EQ(w.file[0xFF], c.over_track);
            std::uint64_t stored = 0;
            // Goes through all 170 flags and not just the disk's own slots, so a flag set beyond
            // the last track is caught too.
            for (std::uint32_t t = 0; t < 170; ++t) {
                const bool has = t < c.disk.tracks.size() && !c.disk.tracks[t].absent;
                EXPECT_EQ(w.file[1 + t], has ? 1 : 0) << "flag of slot " << t;
                stored += has;
            }
            const std::uint64_t bytes = c.disk.tracks.empty() ? 0 : test::dim_track_bytes(w.file[0]);
            // Absent tracks take no room. 2HD with 4 of 154 slots absent gives 256 + 150 * 8192 =
            // 1229056 bytes.
            EXPECT_EQ(w.file.size(), 256 + stored * bytes);
            continue;
        }
        test::MemoryDisk source(c.disk);
        EXPECT_FALSE(dim_can_hold(source));
        LayoutMismatch why;
        ASSERT_TRUE(dim_why_not(source, why));
        EXPECT_EQ(why.kind, c.kind);
        // These three kinds speak of the disk as a whole, so their track and sector are not
        // compared.
        if (c.kind != M::DENSITY && c.kind != M::UNSURE_LAYOUT && c.kind != M::NO_LAYOUT) {
            EXPECT_EQ(why.track, c.track);
            EXPECT_EQ(why.sector, c.sector);
        }
        EXPECT_EQ(why.field, c.field);
        Bytes out;
        EXPECT_EQ(test::write_to_memory(write_dim, source, out), RESULT_NO_MATCH);
    }
}

TEST(DimWriter, MismatchesCarryTheValuesToTell) {
    // Nine sectors of 1024 bytes fit the shape of both 2HS and 2HDE, and the mismatch is told
    // against 2HS. R 1 agrees there, so the first difference is the second sector, with 2 where 11
    // is wanted.
    test::TestDisk numbered = test::uniform_disk(80, 2, 9, 3, false, DENSITY_2HD);
    test::MemoryDisk source(numbered);
    LayoutMismatch why;
    ASSERT_TRUE(dim_why_not(source, why));
    EXPECT_EQ(why.found, 2u);
    EXPECT_EQ(why.expected, 11u);  // 2HS: track 0 holds R 1, 11 .. 18
    EXPECT_STREQ(why.layout, "2HS");

    test::TestDisk mixed = test::dim_disk(test::DIM_2HQ, 4);
    // Slot 2 gets 15 sectors in a disk of 18. The sizes are both 512, so the count alone tells the
    // two layouts apart.
    mixed.tracks[2].sectors = test::dim_sector_ids(test::DIM_2HC, 2);
    test::MemoryDisk other(mixed);
    ASSERT_TRUE(dim_why_not(other, why));
    EXPECT_EQ(why.count, 15u);
    EXPECT_EQ(why.size, 512u);
    EXPECT_EQ(why.want_count, 18u);
    EXPECT_EQ(why.want_size, 512u);
    EXPECT_STREQ(why.layout, "2HQ");

    test::MemoryDisk fits(test::dim_disk(test::DIM_2HD, 2));
    EXPECT_FALSE(dim_why_not(fits, why));
}

// The field has 61 bytes, but the writer uses 60 at most, so that a NUL always ends the comment.
TEST(DimWriter, CommentCutToSixtyBytes) {
    struct Case {
        std::string comment;
        std::string written;
    };
    const Case cases[] = {
        {"", ""},
        {"fat1440 as 2HS", "fat1440 as 2HS"},
        {std::string(70, 'k'), std::string(60, 'k')},
    };
    for (const Case& c : cases) {
        test::TestDisk disk = test::dim_disk(test::DIM_2HD, 2);
        disk.comment = c.comment;
        const Written w = write_and_read(disk);
        ASSERT_TRUE(w.image);
        EXPECT_EQ(comment_of(*w.image), c.written);
        // Everything from the comment's end up to 0xFE must be zero. For the cut comment that
        // leaves one byte, 0xC2 + 60 = 0xFE, which is its closing NUL.
        EXPECT_TRUE(std::all_of(w.file.begin() + 0xC2 + static_cast<std::ptrdiff_t>(c.written.size()),
                                w.file.begin() + 0xFF, [](std::uint8_t b) { return b == 0; }));
    }
}

TEST(DimWriter, DateAndTimeInTheClocksForm) {
    using platform::CalendarTime;
    using Stamp = std::array<std::uint8_t, 8>;
    EXPECT_EQ(dim_date_time(CalendarTime{2001, 3, 22, 4, 0, 0, 0}), (Stamp{0x04, 0x21, 0x03, 0x22, 0, 0, 0, 0}));
    // The weekday is passed on as given and not worked out from the date: this day is a Thursday,
    // yet the 6 handed in is what comes out. The year is 2026 - 1980 = 46, stored as 0x46.
    EXPECT_EQ(dim_date_time(CalendarTime{2026, 12, 31, 6, 23, 59, 58}),
              (Stamp{0x06, 0x46, 0x12, 0x31, 0, 0x23, 0x59, 0x58}));
    // A leap second, 60, is stored as 59, which keeps the byte in the range that expect_clock_form
    // asks for.
    EXPECT_EQ(dim_date_time(CalendarTime{1980, 1, 1, 2, 9, 5, 60}), (Stamp{0x02, 0x00, 0x01, 0x01, 0, 0x09, 0x05, 0x59}));
    // Years the field cannot hold, and no clock at all, leave it zero.
    EXPECT_EQ(dim_date_time(CalendarTime{1979, 12, 31, 1, 12, 0, 0}), Stamp{});
    EXPECT_EQ(dim_date_time(CalendarTime{2080, 1, 1, 1, 12, 0, 0}), Stamp{});
    EXPECT_EQ(dim_date_time(std::nullopt), Stamp{});
    // What the writer puts there has the form, whatever the clock says.
    expect_clock_form(write_and_read(test::dim_disk(test::DIM_2HQ, 2)).file);
}

TEST(DimWriter, PassesOnAFailedRead) {
    test::MemoryDisk source(test::dim_disk(test::DIM_2HD, 2));
    // The disk itself fits the format, so the writer gets as far as reading data. The read's own
    // code must come back unchanged, and not RESULT_NO_MATCH, which would blame the layout.
    source.fail_sector_reads = RESULT_READ_FAILED;
    Bytes out;
    EXPECT_EQ(test::write_to_memory(write_dim, source, out), RESULT_READ_FAILED);
}

}  // namespace
}  // namespace zota
