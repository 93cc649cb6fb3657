/*
 * Tests reading, matching and writing of DCP disk images: a 162-byte header (disk type, 160 stored
 * flags, one closing byte) followed by the stored tracks with their sectors in R order. Expected
 * bytes come from a file laid out by hand and from dcp_bytes, and disk_of_type makes a source with
 * the same sectors, so that written files can be compared with built ones. The reader tests open
 * such bytes and query the image, the match tests ask which type fits a source, and the writer
 * tests match, write and reopen. The tests share helpers but no state.
 */
#include "formats/sector/dcp.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/raw_image.h"
#include "support/counting_file.h"
#include "support/dcp_builder.h"
#include "support/disk_builder.h"
#include "support/image_reads.h"
#include "support/memory_file.h"

namespace zota {
namespace {

using test::Bytes;
using test::DcpDisk;
using test::DcpShape;
using test::dcp_sector_data;
using test::dcp_shape;

constexpr std::uint8_t ALL_TYPES[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x11, 0x19, 0x21};

// With both defaults the builder stores the type's tracks in full. not_stored leaves a track's
// data out, while flags overrides the flag byte alone, so a test can make a flag disagree with the
// data.
DcpDisk dcp_disk(std::uint8_t type, std::set<std::uint32_t> not_stored = {},
                 std::map<std::uint32_t, std::uint8_t> flags = {}) {
    DcpDisk d;
    d.type = type;
    d.not_stored = std::move(not_stored);
    d.flags = std::move(flags);
    return d;
}

ResultCode open_dcp_bytes(const Bytes& bytes, DiskImagePtr& out) {
    return test::open_bytes(open_dcp, bytes, out, u"disk.dcp");
}

// Track slot 0 has a size of its own because of type 0x11: there this gives 128 for t = 0 and 256
// from t = 1 on.
std::uint32_t size_on(const DcpShape& shape, std::uint32_t t) { return t == 0 ? shape.size_on_track0 : shape.size; }

// R of sector slot s: interleaved by 13 (26 sectors) or 8 (16 sectors), else s + 1.
std::uint8_t r_of(const DcpShape& shape, std::uint32_t s) {
    if (!shape.interleaved) return static_cast<std::uint8_t>(s + 1);
    // The R values climb in two halves that alternate. With 26 sectors half is 13, so slots 0, 1,
    // 2, 3 give R 1, 14, 2, 15 and slot 25 gives 13 + 12 + 1 = 26. With 16 sectors slot 1 gives R
    // 9. An even sector count is needed for each R to come up once.
    const std::uint32_t half = shape.sectors / 2;
    return static_cast<std::uint8_t>(half * (s % 2) + s / 2 + 1);
}

// Counts doublings from 128: 256 gives 1, 512 gives 2, 1024 gives 3. A size between two powers
// would be rounded up, so exact sizes are expected.
std::uint8_t n_of(std::uint32_t size) {
    std::uint8_t n = 0;
    while ((128u << n) < size) ++n;
    return n;
}

// A source with exactly the layout of a disk type, its sector data that of the
// builder's DCP file, so a written file can be compared with a built one.
test::TestDisk disk_of_type(std::uint8_t type) {
    const DcpShape shape = dcp_shape(type);
    test::TestDisk disk;
    for (std::uint32_t t = 0; t < shape.track_slots; ++t) {
        test::TestTrack track;
        const std::uint32_t size = size_on(shape, t);
        for (std::uint32_t s = 0; s < shape.sectors; ++s) {
            test::TestSector sector;
            // Both heads of a cylinder come before the next cylinder: track slot 9 is C 4, H 1.
            sector.c = static_cast<std::uint8_t>(t / 2);
            sector.h = static_cast<std::uint8_t>(t % 2);
            sector.r = r_of(shape, s);
            sector.n = n_of(size);
            sector.fm = type == 0x11 && t == 0;
            // The data is keyed by R and not by slot, because the file keeps sectors by R. On an
            // interleaved track slot 1 must carry the bytes of R 14 (R 9 with 16 sectors), or the
            // written file would differ from the built one.
            sector.data = dcp_sector_data(t, sector.r, size);
            track.sectors.push_back(sector);
        }
        disk.tracks.push_back(track);
    }
    return disk;
}

// A DCP file written out by hand from the layout table, not by the builder: type
// 0x11, only track slot 0 stored (26 FM sectors of 128 bytes in R order, the
// sector with record R filled with R), byte 161 set. 162 + 3328 bytes.
Bytes hand_written_dcp() {
    Bytes f(162, 0);
    f[0] = 0x11;  // disk type
    f[1] = 1;     // track slot 0 stored; slots 1..159 not
    f[161] = 1;
    // Filling each sector with its own R exposes a reader that confuses slot and R: slot 1 has to
    // yield 14s, which lie at 162 + 13 * 128 = 1826 in the file.
    for (int r = 1; r <= 26; ++r) f.insert(f.end(), 128, static_cast<std::uint8_t>(r));
    return f;
}

TEST(DcpReader, ReadsAHandWrittenFileFieldByField) {
    const Bytes file = hand_written_dcp();
    ASSERT_EQ(file.size(), 3490u);
    DiskImagePtr image;
    ASSERT_EQ(open_dcp_bytes(file, image), RESULT_OK);
    DiskInfo disk;
    image->get_disk_info(disk);
    // The count comes from the disk type and not from the flags: a single track is stored, yet 154
    // are reported.
    EXPECT_EQ(disk.track_count, 154u);
    EXPECT_EQ(disk.density, DENSITY_2HD);
    EXPECT_EQ(disk.write_protected, 0);
    Geometry g = image->get_geometry();
    EXPECT_EQ(g.track_count, 154u);
    EXPECT_EQ(g.sectors_per_track, 26);
    // -1 stands for sector sizes that differ within the disk, here 128 on track slot 0 and 256 on
    // the others.
    EXPECT_EQ(g.sector_size, -1);

    // Track slot 0, sector slot 1: R 14, N 0, FM, holding the 14th sector of the track.
    SectorInfo s;
    image->get_sector_info(0, 1, s);
    EXPECT_EQ(s.absent, 0);
    EXPECT_EQ(s.c, 0);
    EXPECT_EQ(s.h, 0);
    EXPECT_EQ(s.r, 14);
    EXPECT_EQ(s.n, 0);
    EXPECT_NE(s.fm, 0u);
    EXPECT_EQ(s.deleted, 0);
    EXPECT_EQ(s.status, STATUS_OK);
    EXPECT_EQ(s.size, 128u);
    EXPECT_EQ(test::read_whole_sector(*image, 0, 1), Bytes(128, 14));
    // Slots 24 and 25 are the last pair of the interleave: 24 / 2 + 1 = 13 ends the lower half and
    // 13 + 12 + 1 = 26 the upper one.
    image->get_sector_info(0, 25, s);
    EXPECT_EQ(s.r, 26);
    EXPECT_EQ(test::read_whole_sector(*image, 0, 25), Bytes(128, 26));
    image->get_sector_info(0, 24, s);
    EXPECT_EQ(s.r, 13);

    // Track slot 1 is not stored: R 14, N 1, MFM, zeros.
    image->get_sector_info(1, 1, s);
    EXPECT_EQ(s.c, 0);
    EXPECT_EQ(s.h, 1);
    EXPECT_EQ(s.r, 14);
    EXPECT_EQ(s.n, 1);
    EXPECT_EQ(s.fm, 0u);
    EXPECT_EQ(s.size, 256u);
    EXPECT_EQ(test::read_whole_sector(*image, 1, 1), Bytes(256, 0));
    TrackInfo t;
    image->get_track_info(153, t);
    EXPECT_EQ(t.absent, 0);
    EXPECT_EQ(t.sector_count, 26u);
    // A slot past the type may be asked for and is reported absent, unlike slot 153, which is
    // present although the file does not store it.
    image->get_track_info(154, t);
    EXPECT_EQ(t.absent, 1);

    // 3328 bytes of track slot 0 plus 153 tracks of 26 * 256 = 6656 bytes. Tracks not stored count
    // with their full size, so offsets in the view do not depend on the flags.
    EXPECT_EQ(image->linear_size(), 1021696u);
    Bytes view = test::linear_bytes(*image);
    EXPECT_EQ(Bytes(view.begin(), view.begin() + 3328), Bytes(file.begin() + 162, file.end()));
    EXPECT_EQ(Bytes(view.begin() + 3328, view.end()), Bytes(1021696 - 3328, 0));
    std::uint8_t comment[4];
    std::uint32_t length = 0;
    EXPECT_FALSE(image->get_comment(comment, sizeof comment, length));
    EXPECT_EQ(image->select_entry(0), RESULT_BAD_FORMAT);
}

// The expected shape is written as literals instead of being taken from dcp_shape, so the reader
// is not measured by the builder's table alone.
struct TypeCase {
    std::uint8_t type;
    std::uint32_t track_slots;
    std::int32_t sectors;
    std::int32_t size;
    std::int32_t density;
};

TEST(DcpReader, EveryDiskType) {
    const TypeCase cases[] = {
        {0x01, 154, 8, 1024, DENSITY_2HD}, {0x02, 160, 15, 512, DENSITY_2HD}, {0x03, 160, 18, 512, DENSITY_2HD},
        {0x04, 160, 8, 512, DENSITY_2DD},  {0x05, 160, 9, 512, DENSITY_2DD},  {0x08, 154, 9, 1024, DENSITY_2HD},
        {0x11, 154, 26, -1, DENSITY_2HD},  {0x19, 160, 16, 256, DENSITY_2DD}, {0x21, 154, 26, 256, DENSITY_2HD},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type));
        const Bytes file = dcp_bytes(dcp_disk(c.type));
        DiskImagePtr image;
        ASSERT_EQ(open_dcp_bytes(file, image), RESULT_OK);
        DiskInfo disk;
        image->get_disk_info(disk);
        EXPECT_EQ(disk.track_count, c.track_slots);
        EXPECT_EQ(disk.density, c.density);
        Geometry g = image->get_geometry();
        EXPECT_EQ(g.track_count, c.track_slots);
        EXPECT_EQ(g.sectors_per_track, c.sectors);
        EXPECT_EQ(g.sector_size, c.size);
        // Every sector as the source of its own type describes it, and its data.
        test::MemoryDisk expected(disk_of_type(c.type));
        for (std::uint32_t t = 0; t < c.track_slots; ++t)
            for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(c.sectors); ++s) {
                SectorInfo a, b;
                expected.get_sector_info(t, s, a);
                image->get_sector_info(t, s, b);
                // ASSERT leaves the test at the first mismatch. Type 0x11 alone has 154 * 26 =
                // 4004 sectors, and a wrong layout would otherwise report failure after failure.
                ASSERT_EQ(b.absent, 0);
                ASSERT_EQ(a.c, b.c);
                ASSERT_EQ(a.h, b.h);
                ASSERT_EQ(a.r, b.r);
                ASSERT_EQ(a.n, b.n);
                // FM is signalled by a non-zero value, not by a particular one, so fm is compared
                // as true or false.
                ASSERT_EQ(a.fm != 0, b.fm != 0);
                ASSERT_EQ(a.size, b.size);
                ASSERT_EQ(test::read_whole_sector(*image, t, s), test::read_whole_sector(expected, t, s));
            }
        // Tracks hold their sectors in R order, so the view is the file's data.
        EXPECT_EQ(test::linear_bytes(*image), Bytes(file.begin() + 162, file.end()));
    }
}

TEST(DcpReader, StoredFlagsAndTheFullFileRule) {
    const DcpShape shape = dcp_shape(0x04);
    // track_of joins sectors in slot order, stored_track in R order. They can be compared because
    // type 0x04 is not interleaved and slot s holds R s + 1; for an interleaved type they would
    // differ.
    auto track_of = [&](DiskImage& image, std::uint32_t t) {
        Bytes out;
        for (std::uint32_t s = 0; s < shape.sectors; ++s) {
            Bytes b = test::read_whole_sector(image, t, s);
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    };
    auto stored_track = [&](std::uint32_t t) {
        Bytes out;
        for (std::uint32_t r = 1; r <= shape.sectors; ++r) {
            Bytes b = dcp_sector_data(t, r, 512);
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    };

    // Exactly 162 + 655360 bytes with every flag 0: read in full.
    DcpDisk all_zero = dcp_disk(0x04);
    // Only the flag bytes become 0; the data of the 160 tracks is still written. Length and flags
    // then contradict each other, and the length has to win.
    for (std::uint32_t t = 0; t < 160; ++t) all_zero.flags[t] = 0;
    DiskImagePtr image;
    ASSERT_EQ(open_dcp_bytes(dcp_bytes(all_zero), image), RESULT_OK);
    EXPECT_EQ(track_of(*image, 0), stored_track(0));
    EXPECT_EQ(track_of(*image, 159), stored_track(159));

    // Track 5 not stored: zeros, and track 6 is read from where track 5 would be.
    // Bytes after the stored tracks of a file that is not full are ignored.
    for (std::size_t extra : {0u, 100u}) {
        SCOPED_TRACE(extra);
        DcpDisk five = dcp_disk(0x04, {5});
        // The 100 extra bytes stay short of the missing track's 4096, so the file does not become
        // a full one. Track 6 must be found at 162 + 5 * 4096 = 20642 in both rounds, which means
        // its place depends on how many tracks before it are stored.
        five.extra = Bytes(extra, 0xEE);
        ASSERT_EQ(open_dcp_bytes(dcp_bytes(five), image), RESULT_OK);
        EXPECT_EQ(track_of(*image, 4), stored_track(4));
        EXPECT_EQ(track_of(*image, 5), Bytes(4096, 0));
        EXPECT_EQ(track_of(*image, 6), stored_track(6));
        EXPECT_EQ(track_of(*image, 159), stored_track(159));
        EXPECT_EQ(image->linear_size(), 655360u);
    }

    // Flags of slots outside the type are not looked at.
    DcpDisk beyond = dcp_disk(0x01, {}, {{154, 7}, {159, 0xFF}});
    EXPECT_EQ(open_dcp_bytes(dcp_bytes(beyond), image), RESULT_OK);
}

// Opening reads the header only; a sector is read from the file when asked for,
// and a track not stored costs no read.
TEST(DcpReader, SectorsAreReadWhenAskedFor) {
    test::CountingFile file(dcp_bytes(dcp_disk(0x01, {3})));
    DiskImagePtr image;
    ASSERT_EQ(file.open(open_dcp, image), RESULT_OK);
    EXPECT_EQ(file.bytes_read(), 162u);
    // Slot 4 holds R 5 on this type, and reading it costs exactly its 1024 bytes. Track 3 is then
    // answered with zeros without touching the file, so the count stays at 1186.
    EXPECT_EQ(test::read_whole_sector(*image, 2, 4), dcp_sector_data(2, 5, 1024));
    EXPECT_EQ(file.bytes_read(), 162u + 1024);
    EXPECT_EQ(test::read_whole_sector(*image, 3, 0), Bytes(1024, 0));
    EXPECT_EQ(file.bytes_read(), 162u + 1024);
}

// ---------------------------------------------------------------------------
// Bad inputs.

struct BadCase {
    // An owning string, since the type-byte cases put their names together at run time.
    std::string name;
    std::function<Bytes()> make;
    ResultCode result;
};

// Starts from a well-formed type 0x01 file, so that the type byte is the one thing changed.
Bytes with_type_byte(std::uint8_t type) {
    Bytes b = dcp_bytes(dcp_disk(0x01));
    b[0] = type;
    return b;
}

TEST(DcpReader, BadInputsGiveTheirResult) {
    std::vector<BadCase> cases = {
        {"empty", [] { return Bytes(); }, RESULT_READ_FAILED},
        {"161 bytes", [] { return Bytes(161, 0); }, RESULT_READ_FAILED},
        {"flag 2 in slot 0", [] { return dcp_bytes(dcp_disk(0x01, {}, {{0, 2}})); }, RESULT_BAD_FORMAT},
        {"flag 0xFF in the type's last slot",
         [] { return dcp_bytes(dcp_disk(0x01, {}, {{153, 0xFF}})); }, RESULT_BAD_FORMAT},
        {"a full file one byte short",
         [] {
             // The full length is 162 + 160 * 9 * 512 = 737442 bytes. One byte less is a failed
             // read and not a bad format, since the header itself is in order.
             Bytes b = dcp_bytes(dcp_disk(0x05));
             b.pop_back();
             return b;
         },
         RESULT_READ_FAILED},
        {"only the header, every track marked stored",
         [] {
             Bytes b = dcp_bytes(dcp_disk(0x19));
             b.resize(162);
             return b;
         },
         RESULT_READ_FAILED},
        {"the last stored track cut short",
         [] {
             // With slot 100 left out the file needs 162 + 1021696 - 6656 = 1015202 bytes, so the
             // missing byte shows only against the sum of the stored tracks.
             Bytes b = dcp_bytes(dcp_disk(0x11, {100}));
             b.resize(b.size() - 1);
             return b;
         },
         RESULT_READ_FAILED},
    };
    for (std::uint8_t type : {0x00, 0x06, 0x07, 0x09, 0x10, 0x12, 0x18, 0x1A, 0x20, 0x22, 0x81, 0xFF}) {
        // type is captured by value because the lambda runs in the later loop, when this loop's
        // variable is gone.
        cases.push_back({"type byte " + std::to_string(type), [type] { return with_type_byte(type); },
                         RESULT_BAD_FORMAT});
    }
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        DiskImagePtr image;
        EXPECT_EQ(open_dcp_bytes(c.make(), image), c.result);
        EXPECT_FALSE(image);
    }
}

// The callback's return value picks the result: 1 gives RESULT_STOP and -1 gives
// RESULT_OPEN_FAILED. Neither lambda sets the stream, so open_dcp has to return before it uses
// one.
TEST(DcpReader, OpenCallbackStopAndFailure) {
    DiskImagePtr image;
    auto stop = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return 1; };
    auto fail = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return -1; };
    EXPECT_EQ(open_dcp(stop, 0, u"a.dcp", true, image), RESULT_STOP);
    EXPECT_EQ(open_dcp(fail, 0, u"a.dcu", true, image), RESULT_OPEN_FAILED);
    EXPECT_FALSE(image);
}

// ---------------------------------------------------------------------------
// Layout match.

struct MatchCase {
    const char* name;
    std::function<test::TestDisk()> make;
    // std::nullopt says that no type fits, and dcp_can_write must then be false.
    std::optional<std::uint8_t> type;
};

// Applies one deviation to a source that has exactly the type's layout, so the outcome of a case
// can be put down to that deviation.
test::TestDisk changed(std::uint8_t type, std::function<void(test::TestDisk&)> change) {
    test::TestDisk d = disk_of_type(type);
    change(d);
    return d;
}

TEST(DcpMatch, FirstMatchingType) {
    const MatchCase cases[] = {
        {"2HD 77 x 2 x 8 x 1024", [] { return test::uniform_disk(77, 2, 8, 3); }, 0x01},
        {"2HD 80 x 2 x 15 x 512", [] { return test::uniform_disk(80, 2, 15, 2); }, 0x02},
        {"2HD 80 x 2 x 18 x 512", [] { return test::uniform_disk(80, 2, 18, 2); }, 0x03},
        {"2DD 80 x 2 x 8 x 512", [] { return test::uniform_disk(80, 2, 8, 2); }, 0x04},
        {"2DD 80 x 2 x 9 x 512", [] { return test::uniform_disk(80, 2, 9, 2); }, 0x05},
        {"2HD 77 x 2 x 9 x 1024", [] { return test::uniform_disk(77, 2, 9, 3); }, 0x08},
        {"8-inch 26 x 256 in slot order", [] { return test::uniform_disk(77, 2, 26, 1); }, 0x21},
        {"26 sectors interleaved, track 0 FM x 128", [] { return disk_of_type(0x11); }, 0x11},
        {"16 x 256 interleaved", [] { return disk_of_type(0x19); }, 0x19},
        // The file keeps sectors by R: the order on the track is not the type's to say.
        {"26 sectors, track 0 FM x 128, R in ascending order",
         [] {
             return changed(0x11, [](test::TestDisk& d) {
                 // R becomes 1 to 26 in slot order. The match depends on which R values a track
                 // has, not on the slots they are in.
                 for (test::TestTrack& t : d.tracks)
                     for (std::size_t s = 0; s < t.sectors.size(); ++s)
                         t.sectors[s].r = static_cast<std::uint8_t>(s + 1);
             });
         },
         0x11},
        {"16 x 256 in ascending order", [] { return test::uniform_disk(80, 2, 16, 1); }, 0x19},
        {"fewer tracks than the type", [] { return test::uniform_disk(40, 2, 8, 3); }, 0x01},
        {"fewer sectors than the type", [] { return test::uniform_disk(77, 2, 5, 3); }, 0x01},
        // A type the source fills comes before one it would need padding for, and
        // the least padding before more.
        {"fewer sectors than any type of 512 bytes", [] { return test::uniform_disk(80, 2, 5, 2); }, 0x04},
        {"fewer tracks, every track full", [] { return test::uniform_disk(77, 2, 9, 2); }, 0x05},
        // Not stored, as a track without sectors is.
        {"an absent track within the type",
         [] { return changed(0x01, [](test::TestDisk& d) { d.tracks[7].absent = true; }); }, 0x01},
        {"a present track past the type",
         [] {
             return changed(0x01, [](test::TestDisk& d) {
                 test::TestTrack extra = d.tracks[0];
                 d.tracks.push_back(extra);
             });
         },
         std::nullopt},
        {"an absent track past the type",
         [] {
             return changed(0x01, [](test::TestDisk& d) {
                 // resize adds slots 154 to 159, and marking them absent keeps the match. In the
                 // case before, a single present track at slot 154 is enough to refuse every type.
                 d.tracks.resize(160);
                 for (std::size_t t = 154; t < 160; ++t) d.tracks[t].absent = true;
             });
         },
         0x01},
        // Padded with one sector of zeros, not six on every track of 0x02.
        {"an absent sector within a track",
         [] { return changed(0x05, [](test::TestDisk& d) { d.tracks[3].sectors[2].absent = true; }); }, 0x05},
        {"absent slots behind the type's sectors",
         [] {
             return changed(0x05, [](test::TestDisk& d) {
                 // Slots 9 to 11 lie behind the nine sectors of type 0x05. Being absent, they need
                 // no place in the file and do not count against the type.
                 d.tracks[3].sectors.resize(12);
                 for (std::size_t s = 9; s < 12; ++s) d.tracks[3].sectors[s].absent = true;
             });
         },
         0x05},
        {"a wrong C", [] { return changed(0x01, [](test::TestDisk& d) { d.tracks[9].sectors[0].c = 9; }); },
         std::nullopt},
        {"a wrong H", [] { return changed(0x01, [](test::TestDisk& d) { d.tracks[9].sectors[0].h = 0; }); },
         std::nullopt},
        {"FM on a plain type",
         [] { return changed(0x01, [](test::TestDisk& d) { d.tracks[0].sectors[0].fm = true; }); }, std::nullopt},
        {"MFM on track 0 of 0x11",
         [] { return changed(0x11, [](test::TestDisk& d) { d.tracks[0].sectors[3].fm = false; }); }, std::nullopt},
        {"N 0 on track 1 of 0x11",
         [] {
             return changed(0x11, [](test::TestDisk& d) {
                 // N and data length change together, so 128 << 0 = 128 still holds. The refusal
                 // comes from the type, which wants 256-byte sectors from track slot 1 on.
                 d.tracks[1].sectors[0].n = 0;
                 d.tracks[1].sectors[0].data.resize(128);
             });
         },
         std::nullopt},
        {"a size that is not 128 << N",
         [] { return changed(0x01, [](test::TestDisk& d) { d.tracks[2].sectors[1].data.resize(512); }); },
         std::nullopt},
        {"deleted marks and error status are not part of the layout",
         [] {
             return changed(0x01, [](test::TestDisk& d) {
                 d.tracks[2].sectors[1].deleted = true;
                 d.tracks[2].sectors[2].status = STATUS_DATA_CRC;
             });
         },
         0x01},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::MemoryDisk source(c.make());
        EXPECT_EQ(dcp_matching_type(source), c.type);
        EXPECT_EQ(dcp_can_write(source), c.type.has_value());
    }
}

TEST(DcpMatch, ATwentySeventhSectorRefusesEveryType) {
    test::TestDisk d = test::uniform_disk(77, 2, 26, 1);
    test::TestSector extra;
    // Track slot 40 belongs to cylinder 20, so C agrees with the track. What has no place is R 27,
    // as the types end at 26 sectors.
    extra.c = 20;
    extra.r = 27;
    extra.n = 1;
    d.tracks[40].sectors.push_back(extra);
    test::MemoryDisk source(d);
    DiskInfo disk;
    source.get_disk_info(disk);
    // Asks about each type directly, since dcp_matching_type gives one answer for the whole table
    // and would not show which type let the sector through.
    for (std::uint8_t type : ALL_TYPES) {
        std::uint32_t slots = 0;
        EXPECT_FALSE(dcp_layout_matches(source, disk, type, slots)) << int(type);
    }
    EXPECT_FALSE(dcp_can_write(source));

    test::MemoryDisk fitting(test::uniform_disk(77, 2, 26, 1));
    fitting.get_disk_info(disk);
    // slots is an output: after a match it holds the number of track slots of the type.
    std::uint32_t slots = 0;
    EXPECT_TRUE(dcp_layout_matches(fitting, disk, 0x21, slots));
    EXPECT_EQ(slots, 154u);
    EXPECT_FALSE(dcp_layout_matches(fitting, disk, 0x42, slots));  // not a type
}

// ---------------------------------------------------------------------------
// Writing.

TEST(DcpWriter, EveryTypeGivesTheFileTheBuilderMakes) {
    for (std::uint8_t type : ALL_TYPES) {
        SCOPED_TRACE(int(type));
        test::MemoryDisk source(disk_of_type(type));
        Bytes out;
        ASSERT_EQ(test::write_to_memory(write_dcp, source, out), RESULT_OK);
        const Bytes expected = dcp_bytes(dcp_disk(type));
        ASSERT_EQ(out.size(), expected.size());
        EXPECT_EQ(out, expected);  // header byte 0 = type, stored flags, byte 161 = 1, data in R order
        // And read back, the same sectors.
        DiskImagePtr back;
        ASSERT_EQ(open_dcp_bytes(out, back), RESULT_OK);
        EXPECT_EQ(test::linear_bytes(*back), test::linear_bytes(source));
        // What zota wrote, it writes again byte for byte.
        Bytes again;
        ASSERT_EQ(test::write_to_memory(write_dcp, *back, again), RESULT_OK);
        EXPECT_EQ(again, out);
    }
}

TEST(DcpWriter, TracksTheSourceLacksAreMarkedNotStored) {
    // 40 of the 77 cylinders of type 0x01, and a track without sectors.
    test::TestDisk d = disk_of_type(0x01);
    d.tracks.resize(80);
    d.tracks[9].sectors.clear();
    test::MemoryDisk source(d);
    ASSERT_EQ(dcp_matching_type(source), 0x01);
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_dcp, source, out), RESULT_OK);
    // The source has 80 tracks less the empty track 9, each stored one taking 8 * 1024 bytes:
    // 647330 bytes in all.
    EXPECT_EQ(out.size(), 162u + 79 * 8192);
    for (std::uint32_t t = 0; t < 160; ++t) EXPECT_EQ(out[1 + t], t < 80 && t != 9 ? 1 : 0) << t;
    EXPECT_EQ(out[161], 1);
    std::set<std::uint32_t> not_stored = {9};
    for (std::uint32_t t = 80; t < 154; ++t) not_stored.insert(t);
    const DcpDisk expected = dcp_disk(0x01, not_stored);
    EXPECT_EQ(out, dcp_bytes(expected));

    DiskImagePtr back;
    ASSERT_EQ(open_dcp_bytes(out, back), RESULT_OK);
    // Tracks 8 and 10 lie on both sides of the gap. The data of track 10 starts at 162 + 9 * 8192
    // = 73890, one track earlier than its number suggests.
    for (std::uint32_t t : {0u, 8u, 10u, 79u})
        for (std::uint32_t s = 0; s < 8; ++s)
            EXPECT_EQ(test::read_whole_sector(*back, t, s), test::read_whole_sector(source, t, s)) << t;
    for (std::uint32_t t : {9u, 80u, 153u}) EXPECT_EQ(test::read_whole_sector(*back, t, 0), Bytes(1024, 0)) << t;
}

TEST(DcpWriter, SectorsTheSourceLacksArePaddedWithZeros) {
    struct Case {
        std::uint8_t type;
        std::size_t kept;  // sector slots kept on every track
    };
    // The kept counts still lead to the same type: five sectors of 1024 bytes need three more for
    // 0x01 but four for 0x08. In an interleaved type the padding is not just at the end of a
    // track: three slots of 0x11 hold R 1, 14 and 2, so zeros go in at R 3 to 13 and R 15 to 26.
    for (Case c : {Case{0x01, 5}, Case{0x11, 3}, Case{0x19, 9}}) {
        SCOPED_TRACE(int(c.type));
        const DcpShape shape = dcp_shape(c.type);
        test::TestDisk d = disk_of_type(c.type);
        for (test::TestTrack& t : d.tracks) t.sectors.resize(c.kept);
        test::MemoryDisk source(d);
        ASSERT_EQ(dcp_matching_type(source), c.type);
        Bytes out;
        ASSERT_EQ(test::write_to_memory(write_dcp, source, out), RESULT_OK);
        const std::size_t full = dcp_bytes(dcp_disk(c.type)).size();
        ASSERT_EQ(out.size(), full);  // every track stored, padded to the type
        DiskImagePtr back;
        ASSERT_EQ(open_dcp_bytes(out, back), RESULT_OK);
        for (std::uint32_t t : {0u, 1u, shape.track_slots - 1})
            for (std::uint32_t s = 0; s < shape.sectors; ++s) {
                const Bytes got = test::read_whole_sector(*back, t, s);
                if (s < c.kept)
                    EXPECT_EQ(got, test::read_whole_sector(source, t, s)) << t << " " << s;
                else
                    EXPECT_EQ(got, Bytes(size_on(shape, t), 0)) << t << " " << s;
            }
    }
}

TEST(DcpWriter, RefusesASourceThatFitsNoTypeWithoutWriting) {
    // The types with 1024-byte sectors have eight or nine on a track, so ten fit nowhere. The type
    // must be settled before output begins, or a header would be left behind.
    test::MemoryDisk source(test::uniform_disk(77, 2, 10, 3));
    Bytes out;
    EXPECT_EQ(test::write_to_memory(write_dcp, source, out), RESULT_NO_MATCH);
    EXPECT_TRUE(out.empty());
}

TEST(DcpWriter, SourceReadFailureIsPassedOn) {
    test::MemoryDisk source(test::uniform_disk(77, 2, 8, 3));
    // The layout still matches type 0x01, so the error comes up while sectors are copied. It has
    // to reach the caller as it is and not as RESULT_NO_MATCH.
    source.fail_sector_reads = RESULT_READ_FAILED;
    Bytes out;
    EXPECT_EQ(test::write_to_memory(write_dcp, source, out), RESULT_READ_FAILED);
}

TEST(DcpWriter, DiskBasicRawImageIsType0x11ByteForByte) {
    Bytes raw(1021696);
    // i * 3 repeats after 256 bytes; adding i >> 8 makes neighbouring 256-byte blocks differ, so
    // swapped sectors are noticed.
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 3 + (i >> 8));
    DiskImagePtr source;
    ASSERT_EQ(test::open_bytes(open_raw, raw, source, u"disk.hdb"), RESULT_OK);
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_dcp, *source, out), RESULT_OK);
    ASSERT_EQ(out.size(), 162u + raw.size());
    EXPECT_EQ(out[0], 0x11);
    // The raw image keeps its sectors in R order too, so the data is equal although the source's
    // slots are interleaved. Writing in slot order would put R 14 second and fail here.
    EXPECT_EQ(Bytes(out.begin() + 162, out.end()), raw);
}

}  // namespace
}  // namespace zota
