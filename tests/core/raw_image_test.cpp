/*
 * Checks how headerless disk images are recognised and read: by file size, by extension, by a
 * consistency check of a Disk BASIC file table, or by a geometry the caller states. Most tests
 * build a file in memory, open it through open_raw or directly into a RawCore, and compare track
 * and sector descriptions, sector reads and the linear view with the bytes at computed file
 * offsets. The Disk BASIC tests lay a small directory and cluster table over patterned bytes and
 * break one thing at a time. The last group copies linear views out to a stream and compares the
 * result with the source.
 */
#include "core/raw_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/disk_builder.h"
#include "support/memory_file.h"

namespace zota {
namespace {

using test::Bytes;
using test::open_bytes;

// Every byte tells where it lies, so misplaced reads show.
Bytes position_bytes(std::size_t size) {
    Bytes b(size);
    // Multiplying by 7 gives 256 different values within a block of 256 bytes, and the shifted
    // terms change the pattern from block to block: byte 0 is 0, but byte 256 is 0 ^ 1 = 1. A read
    // that is off by one sector therefore does not match.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 8) ^ (i >> 16));
    return b;
}

// The range off to off + n must lie inside b, since the iterators are not checked.
Bytes slice(const Bytes& b, std::size_t off, std::size_t n) { return Bytes(b.begin() + off, b.begin() + off + n); }

// The reference cast throws std::bad_cast for another image type, so a wrong reader fails the test
// instead of giving a bad pointer.
RawImage& as_raw(DiskImagePtr& image) { return dynamic_cast<RawImage&>(*image); }

// ---------------------------------------------------------------------------
// Size table and fixed sizes.

struct SizeCase {
    std::uint64_t bytes;
    ResultCode result;
    RawLayout layout;
    // Counts track slots, two per cylinder even on one-sided disks: 163840 bytes are 40 tracks of
    // 8 x 512, yet 80 slots.
    std::uint32_t tracks;
    std::int32_t sectors;
    // Holds -1 when the tracks do not share one sector size, as on the 1021696-byte layout, where
    // track 0 has 128-byte sectors and the others have 256.
    std::int32_t size;
    std::int32_t density;
    bool one_sided;
};

// For rows with one sector size, slots x sectors x size gives the file size, halved when
// one-sided: 154 x 8 x 1024 = 1261568. The rejected rows keep zeros, which are not compared
// because the test returns early.
const SizeCase SIZE_CASES[] = {
    {655360, RESULT_OK, RAW_TABLE, 160, 8, 512, DENSITY_2D, false},
    {737280, RESULT_OK, RAW_TABLE, 160, 9, 512, DENSITY_2D, false},  // 4608 bytes per track: not 2DD
    {1228800, RESULT_OK, RAW_TABLE, 160, 15, 512, DENSITY_2HD, false},
    {1261568, RESULT_OK, RAW_TABLE, 154, 8, 1024, DENSITY_2HD, false},
    {1474560, RESULT_OK, RAW_TABLE, 160, 18, 512, DENSITY_2HD, false},
    {1720320, RESULT_OK, RAW_TABLE, 160, 21, 512, DENSITY_2HD, false},
    {1763328, RESULT_OK, RAW_TABLE, 164, 21, 512, DENSITY_2HD, false},
    {2949120, RESULT_OK, RAW_TABLE, 160, 36, 512, DENSITY_2HD, false},
    // Read as two-sided 40-cylinder disks: every slot present.
    {327680, RESULT_OK, RAW_TABLE, 80, 8, 512, DENSITY_2D, false},
    {368640, RESULT_OK, RAW_TABLE, 80, 9, 512, DENSITY_2D, false},
    {163840, RESULT_OK, RAW_1S_8X512, 80, 8, 512, DENSITY_1D, true},
    {184320, RESULT_OK, RAW_1S_9X512, 80, 9, 512, DENSITY_1D, true},
    {1021696, RESULT_OK, RAW_BASIC_2HD, 154, 26, -1, DENSITY_2HD, false},
    {143360, RESULT_BAD_FORMAT, RAW_TABLE, 0, 0, 0, 0, false},  // only a Disk BASIC image has this size
    {1474561, RESULT_BAD_FORMAT, RAW_TABLE, 0, 0, 0, 0, false},
    {0, RESULT_BAD_FORMAT, RAW_TABLE, 0, 0, 0, 0, false},
};

class RawSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RawSizeTest, GeometryDensityAndLinearView) {
    const SizeCase& c = GetParam();
    // The pattern holds no consistent Disk BASIC table, so sizes shared with Disk BASIC, such as
    // 655360, fall through to the plain layout here.
    const Bytes file = position_bytes(c.bytes);
    DiskImagePtr image;
    ASSERT_EQ(open_bytes(open_raw, file, image, u"disk.hdm"), c.result);
    if (c.result != RESULT_OK) {
        EXPECT_FALSE(image);
        return;
    }
    EXPECT_EQ(as_raw(image).core().layout(), c.layout);

    DiskInfo info;
    image->get_disk_info(info);
    EXPECT_EQ(info.track_count, c.tracks);
    EXPECT_EQ(info.density, c.density);
    EXPECT_EQ(info.write_protected, 0);
    Geometry g = image->get_geometry();
    EXPECT_EQ(g.track_count, c.tracks);
    EXPECT_EQ(g.sectors_per_track, c.sectors);
    EXPECT_EQ(g.sector_size, c.size);

    // Descriptions agree with the view: present sectors add up to the file.
    std::uint64_t described = 0;
    for (std::uint32_t t = 0; t < info.track_count; ++t) {
        TrackInfo ti;
        image->get_track_info(t, ti);
        // On a one-sided disk the odd slots stand for the missing second head and are skipped, so
        // they add nothing to the described size.
        EXPECT_EQ(ti.absent, c.one_sided && (t & 1)) << "track " << t;
        if (ti.absent) continue;
        EXPECT_EQ(ti.sector_count, static_cast<std::uint32_t>(c.sectors));
        for (std::uint32_t s = 0; s < ti.sector_count; ++s) {
            SectorInfo si;
            image->get_sector_info(t, s, si);
            ASSERT_EQ(si.absent, 0);
            // Two slots make a cylinder, so slot 7 is cylinder 3, head 1. One-sided disks keep
            // this numbering and have head 0 in the even slots.
            EXPECT_EQ(si.c, t >> 1);
            EXPECT_EQ(si.h, c.one_sided ? 0u : (t & 1));
            described += si.size;
        }
    }
    EXPECT_EQ(described, c.bytes);
    EXPECT_EQ(image->linear_size(), c.bytes);
    // Each of these layouts keeps the file's order in its linear view.
    EXPECT_EQ(test::linear_bytes(*image), file);
}

// The size names each case, so the sizes in the table must be unique: gtest requires distinct
// parameter names.
INSTANTIATE_TEST_SUITE_P(Sizes, RawSizeTest, ::testing::ValuesIn(SIZE_CASES), [](const auto& info) {
    return std::to_string(info.param.bytes);
});

TEST(RawImage, OneSidedSlotsMapToCylinders) {
    const Bytes file = position_bytes(184320);
    DiskImagePtr image;
    ASSERT_EQ(open_bytes(open_raw, file, image, u"disk.dd9"), RESULT_OK);
    SectorInfo si;
    image->get_sector_info(1, 0, si);
    EXPECT_EQ(si.absent, 1);
    // Slot 2c holds the file's track c, sector s at (c * 9 + s) * 512.
    image->get_sector_info(6, 4, si);
    EXPECT_EQ(si.c, 3);
    EXPECT_EQ(si.h, 0);
    EXPECT_EQ(si.r, 5);
    EXPECT_EQ(si.n, 2);
    Bytes data(MAX_SECTOR_SIZE);
    ASSERT_EQ(image->read_sector(6, 4, data), RESULT_OK);
    // Slot 6 is cylinder 3, so sector index 4 starts at (27 + 4) * 512 = 15872. Slot 7, the absent
    // other side, must fail rather than return the next cylinder's data.
    EXPECT_EQ(slice(data, 0, 512), slice(file, (3 * 9 + 4) * 512, 512));
    EXPECT_EQ(image->read_sector(7, 0, data), RESULT_READ_FAILED);
}

// ---------------------------------------------------------------------------
// Layouts named by the extension.

TEST(RawImage, HdbLayoutInterleavesAndStartsInFm) {
    // 1021696 is 26 x 128 bytes for track 0 plus 153 tracks of 26 x 256: 3328 + 1018368.
    const Bytes file = position_bytes(1021696);
    DiskImagePtr image;
    ASSERT_EQ(open_bytes(open_raw, file, image, u"disk.HDB"), RESULT_OK);
    EXPECT_EQ(as_raw(image).core().layout(), RAW_BASIC_2HD);

    TrackInfo ti;
    image->get_track_info(0, ti);
    EXPECT_EQ(ti.sector_count, 26u);
    for (std::uint32_t s = 0; s < 26; ++s) {
        SectorInfo si;
        image->get_sector_info(0, s, si);
        EXPECT_NE(si.fm, 0u);
        EXPECT_EQ(si.n, 0);
        EXPECT_EQ(si.size, 128u);
    }
    SectorInfo si;
    image->get_sector_info(1, 1, si);
    EXPECT_EQ(si.c, 0);
    EXPECT_EQ(si.h, 1);
    // Sector IDs alternate between the two halves of the track, 1, 14, 2, 15 and so on, so index 1
    // carries R 14.
    EXPECT_EQ(si.r, 14);
    EXPECT_EQ(si.n, 1);
    EXPECT_EQ(si.fm, 0u);
    Bytes data(MAX_SECTOR_SIZE);
    ASSERT_EQ(image->read_sector(1, 1, data), RESULT_OK);
    // This file stores sectors by R, not by index: R 14 lies 13 sectors into the track, at 3328 +
    // 3328 = 6656. An offset computed from index 1 would read R 2 instead.
    EXPECT_EQ(slice(data, 0, 256), slice(file, 3328 + 13 * 256, 256));
    ASSERT_EQ(image->read_sector(0, 1, data), RESULT_OK);  // R = 14 on the FM track
    EXPECT_EQ(slice(data, 0, 128), slice(file, 13 * 128, 128));
}

TEST(RawImage, HdbOfAnotherSizeIsRejected) {
    DiskImagePtr image;
    // 1261568 is a valid size under a neutral extension, but .hdb fixes the layout and there is no
    // fallback to the size table.
    EXPECT_EQ(open_bytes(open_raw, position_bytes(1261568), image, u"disk.hdb"), RESULT_BAD_FORMAT);
}

TEST(RawImage, DdbOfAnySizeFailsReadsPastItsEnd) {
    const Bytes file = position_bytes(1000);
    DiskImagePtr image;
    ASSERT_EQ(open_bytes(open_raw, file, image, u"short.ddb"), RESULT_OK);
    EXPECT_EQ(as_raw(image).core().layout(), RAW_BASIC_2DD);
    // The linear size comes from the layout, 160 x 16 x 256, and not from the 1000 bytes present.
    // Opening succeeds, and the missing data shows when a read reaches it.
    EXPECT_EQ(image->linear_size(), 655360u);
    Bytes data(MAX_SECTOR_SIZE, 0xEE);
    ASSERT_EQ(image->read_sector(0, 2, data), RESULT_OK);  // bytes 512..767
    EXPECT_EQ(slice(data, 0, 256), slice(file, 512, 256));
    // A sector that is partly in the file fails as a whole: bytes 768 to 999 exist, 1000 to 1023
    // do not.
    EXPECT_EQ(image->read_sector(0, 3, data), RESULT_READ_FAILED);  // bytes 768..1023
    Bytes view(4096);
    EXPECT_EQ(image->read_linear(0, view), RESULT_READ_FAILED);
}

// ---------------------------------------------------------------------------
// The Disk BASIC check.

struct BasicFile {
    std::uint8_t first_byte;  // 0x00 deleted, else a name byte
    std::uint8_t first_cluster;
};

struct BasicDisk {
    std::map<std::uint32_t, std::uint8_t> fat;  // clusters not named are free (0xFF)
    std::vector<BasicFile> files;               // an end marker follows
};

// Byte offsets of the directory and the cluster table for each image size. The directory begins on
// a track of 16 x 256 bytes, for example 151552 / 4096 = track 37, and the table follows 3328
// bytes later. Dividing bytes by clusters gives 2048 per cluster, or 4096 for the largest image.
struct BasicGeometry {
    std::uint64_t bytes;
    std::uint32_t clusters;
    std::uint64_t directory;
    std::uint64_t fat;
};

const BasicGeometry BASIC_GEOMETRY[] = {
    {143360, 70, 73728, 77056},
    {163840, 80, 73728, 77056},
    {327680, 160, 151552, 154880},
    {655360, 160, 327680, 331008},
};

Bytes basic_image(const BasicGeometry& g, const BasicDisk& disk) {
    Bytes b = position_bytes(g.bytes);
    // The entry for cluster c is the byte at g.fat + c. Filling 256 bytes also covers entries past
    // the disk's cluster count, which one case sets on purpose.
    for (std::uint32_t c = 0; c < 256; ++c) b[g.fat + c] = 0xFF;
    for (auto [cluster, value] : disk.fat) b[g.fat + cluster] = value;
    std::uint64_t at = g.directory;
    for (const BasicFile& f : disk.files) {
        for (int i = 0; i < 16; ++i) b[at + i] = 'A';
        // A directory entry takes 16 bytes. Byte 0 says whether it is in use and byte 10 names the
        // first cluster; the other bytes are filler.
        b[at] = f.first_byte;
        b[at + 10] = f.first_cluster;
        at += 16;
    }
    // The marker replaces pattern bytes that could otherwise be taken for further entries.
    for (int i = 0; i < 16; ++i) b[at + i] = 0xFF;
    return b;
}

// A small consistent system: two files, reserved clusters and a deleted entry that
// names a cluster out of range.
BasicDisk consistent_disk() {
    // File A runs through clusters 3, 4 and 5, where 0xC2 ends the chain, and file B has just
    // cluster 10. Clusters 0 and 1 are reserved. The deleted entry's cluster 250 must be ignored,
    // as no disk here has that many.
    return BasicDisk{{{0, 0xFE}, {1, 0xFE}, {3, 4}, {4, 5}, {5, 0xC2}, {10, 0xC1}},
                     {{'A', 3}, {0x00, 250}, {'B', 10}}};
}

struct BasicCase {
    const char* name;
    BasicDisk disk;
    bool consistent;
};

std::vector<BasicCase> basic_cases() {
    std::vector<BasicCase> cases;
    cases.push_back({"consistent", consistent_disk(), true});
    BasicDisk d = consistent_disk();
    // 170 exceeds the highest cluster number of the largest disk, 159, and stays below 0xC0 = 192,
    // so it can be neither a link nor a chain end.
    d.fat[4] = 170;  // beyond the clusters, below the chain-end values
    cases.push_back({"next cluster out of range", d, false});
    d = consistent_disk();
    d.fat[4] = 20;  // runs into a free cluster
    cases.push_back({"chain into free cluster", d, false});
    d = consistent_disk();
    d.files.push_back({'C', 4});  // shares A's clusters
    cases.push_back({"two files share a cluster", d, false});
    d = consistent_disk();
    d.files.push_back({'C', 100});
    // Entry 100 is a proper chain end, so on the 160-cluster disks this is a valid third file.
    // With 70 or 80 clusters the directory points outside the disk.
    d.fat[100] = 0xC1;
    cases.push_back({"first cluster beyond a small disk", d, false});  // accepted only with 160 clusters
    d = consistent_disk();
    d.fat[30] = 31;  // a chain no file owns
    d.fat[31] = 0xC1;
    cases.push_back({"orphan chain", d, false});
    d = consistent_disk();
    // Accepted although no file owns it, unlike the two-cluster chain above. A check that refused
    // each unowned cluster would turn such disks away.
    d.fat[30] = 0xC1;  // a lone last cluster holding one sector
    cases.push_back({"orphan last cluster", d, true});
    d = consistent_disk();
    d.fat[30] = 0xC0;  // a last cluster holding no sector
    cases.push_back({"orphan empty last cluster", d, false});
    return cases;
}

TEST(DiskBasicCheck, AcceptsConsistentFatsAndRejectsBrokenChains) {
    for (const BasicGeometry& g : BASIC_GEOMETRY) {
        for (const BasicCase& c : basic_cases()) {
            SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(g.bytes));
            const Bytes b = basic_image(g, c.disk);
            test::MemoryStream stream(std::make_shared<Bytes>(b));
            // Starts with a value the check must replace. An inconsistent table returns false with
            // RESULT_OK, which keeps "not Disk BASIC" apart from "could not be read".
            ResultCode error = RESULT_STOP;
            bool expected = c.consistent;
            // The one case whose outcome depends on the disk: cluster 100 exists with 160 clusters
            // but not with 70 or 80.
            if (std::string(c.name) == "first cluster beyond a small disk") expected = g.clusters > 100;
            EXPECT_EQ(disk_basic_consistent(stream, 0, g.bytes, error), expected);
            EXPECT_EQ(error, RESULT_OK);
        }
    }
}

TEST(DiskBasicCheck, EntriesAfterTheEndMarkerAreNotRead) {
    const BasicGeometry& g = BASIC_GEOMETRY[3];
    Bytes b = basic_image(g, consistent_disk());
    // A file that would break the chain check, behind the end marker.
    b[g.directory + 3 * 16 + 16] = 'X';
    // The three entries and the end marker fill four slots of 16 bytes, so this is the fifth.
    // Cluster 4 is already in A's chain, so reading this entry would make two files share it.
    b[g.directory + 3 * 16 + 16 + 10] = 4;
    test::MemoryStream stream(std::make_shared<Bytes>(b));
    ResultCode error;
    EXPECT_TRUE(disk_basic_consistent(stream, 0, g.bytes, error));
}

TEST(DiskBasicCheck, ShortDataIsAReadFailure) {
    Bytes b = basic_image(BASIC_GEOMETRY[3], consistent_disk());
    // Cuts the file 100 bytes into the cluster table, which needs 160 entries, while the size
    // passed below still claims the full disk.
    b.resize(331008 + 100);
    test::MemoryStream stream(std::make_shared<Bytes>(b));
    ResultCode error = RESULT_OK;
    EXPECT_FALSE(disk_basic_consistent(stream, 0, 655360, error));
    EXPECT_EQ(error, RESULT_READ_FAILED);
}

// The layout expected for one size with a consistent table, and the result and layout when the
// table is broken. The last field is not compared when opening fails.
struct BasicLayoutCase {
    std::uint64_t bytes;
    RawLayout with_fs;
    ResultCode without_result;
    RawLayout without_fs;
};

TEST(RawImage, DiskBasicSizesChooseTheirLayout) {
    const BasicLayoutCase cases[] = {
        {655360, RAW_BASIC_2DD, RESULT_OK, RAW_TABLE},
        {327680, RAW_BASIC_2D, RESULT_OK, RAW_TABLE},
        {143360, RAW_BASIC_1D35, RESULT_BAD_FORMAT, RAW_TABLE},
        {163840, RAW_BASIC_1D40, RESULT_OK, RAW_1S_8X512},
    };
    for (const BasicLayoutCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        const BasicGeometry* g = nullptr;
        for (const BasicGeometry& x : BASIC_GEOMETRY)
            if (x.bytes == c.bytes) g = &x;
        BasicDisk broken = consistent_disk();
        // One bad link is enough to make the same bytes fall back to the plain layout of their
        // size. At 143360 bytes there is no plain layout, so the image is refused.
        broken.fat[4] = 170;

        DiskImagePtr image;
        ASSERT_EQ(open_bytes(open_raw, basic_image(*g, consistent_disk()), image, u"disk.hdm"), RESULT_OK);
        EXPECT_EQ(as_raw(image).core().layout(), c.with_fs);
        DiskImagePtr other;
        ASSERT_EQ(open_bytes(open_raw, basic_image(*g, broken), other, u"disk.hdm"), c.without_result);
        if (other) {
            EXPECT_EQ(as_raw(other).core().layout(), c.without_fs);
        }
    }
}

struct BasicDescriptionCase {
    std::uint64_t bytes;
    std::uint32_t tracks;
    std::int32_t density;
    bool one_sided;
    bool interleaved;
};

TEST(RawImage, DiskBasicLayoutsDescribeTheirTracks) {
    const BasicDescriptionCase cases[] = {
        {655360, 160, DENSITY_2DD, false, true},
        {327680, 80, DENSITY_2D, false, true},
        {143360, 70, DENSITY_1D, true, false},
        {163840, 80, DENSITY_1D, true, false},
    };
    for (const BasicDescriptionCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        const BasicGeometry* g = nullptr;
        for (const BasicGeometry& x : BASIC_GEOMETRY)
            if (x.bytes == c.bytes) g = &x;
        DiskImagePtr image;
        ASSERT_EQ(open_bytes(open_raw, basic_image(*g, consistent_disk()), image, u"disk.hdm"), RESULT_OK);
        DiskInfo info;
        image->get_disk_info(info);
        EXPECT_EQ(info.track_count, c.tracks);
        EXPECT_EQ(info.density, c.density);
        Geometry geo = image->get_geometry();
        EXPECT_EQ(geo.sectors_per_track, 16);
        EXPECT_EQ(geo.sector_size, 256);
        // Slot 1 is the second side of cylinder 0, so it shows whether the layout is one-sided.
        // The sector order is then read from slot 2, which is present in each of these layouts.
        TrackInfo ti;
        image->get_track_info(1, ti);
        EXPECT_EQ(ti.absent, c.one_sided ? 1 : 0);
        std::vector<int> rs;
        for (std::uint32_t s = 0; s < 4; ++s) {
            SectorInfo si;
            image->get_sector_info(2, s, si);
            rs.push_back(si.r);
        }
        EXPECT_EQ(rs, c.interleaved ? std::vector<int>({1, 9, 2, 10}) : std::vector<int>({1, 2, 3, 4}));
        EXPECT_EQ(image->linear_size(), c.bytes);
    }
}

// The interleaved layouts put each track in R order: file sectors 0, 2, .., 14, 1, .., 15.
TEST(RawImage, Basic2ddLinearViewIsInROrder) {
    const Bytes file = basic_image(BASIC_GEOMETRY[3], consistent_disk());
    DiskImagePtr image;
    ASSERT_EQ(open_bytes(open_raw, file, image, u"disk.dd6"), RESULT_OK);
    ASSERT_EQ(as_raw(image).core().layout(), RAW_BASIC_2DD);
    Bytes expected;
    for (std::size_t t = 0; t < 160; ++t)
        for (std::size_t k = 0; k < 16; ++k) {
            // Index s holds R 1 to 8 at even positions and R 9 to 16 at odd ones. The second
            // sector of the view (k = 1, R 2) is thus file sector 2 at byte 512, and the ninth (k
            // = 8, R 9) is file sector 1.
            std::size_t s = k < 8 ? 2 * k : 2 * (k - 8) + 1;
            Bytes sector = slice(file, (t * 16 + s) * 256, 256);
            expected.insert(expected.end(), sector.begin(), sector.end());
        }
    EXPECT_EQ(test::linear_bytes(*image), expected);
}

// ---------------------------------------------------------------------------
// Opening, bounds and the raw core behind a header.

TEST(RawImage, OpenCallbackAnswers) {
    struct Case {
        int answer;
        ResultCode result;
    };
    for (Case c : {Case{1, RESULT_STOP}, Case{-1, RESULT_OPEN_FAILED}, Case{7, RESULT_OPEN_FAILED}}) {
        // Static storage lets the lambda use the value without a capture, and a lambda without
        // captures can become a plain function pointer.
        static int answer;
        answer = c.answer;
        DiskImagePtr image;
        // The stream is left unset, so the result must follow from the number alone: 1 means stop,
        // while -1 and 7 both count as a failed open.
        auto callback = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return answer; };
        EXPECT_EQ(open_raw(callback, 0, u"x.hdm", true, image), c.result);
        EXPECT_FALSE(image);
    }
}

TEST(RawImage, SlotsOutsideTheDiskAreAbsentAndReadsFail) {
    DiskImagePtr image;
    // This size gives 160 slots of 18 sectors of 512 bytes, so track 160 and sector 18 are the
    // first ones past the end.
    ASSERT_EQ(open_bytes(open_raw, position_bytes(1474560), image, u"disk.hdm"), RESULT_OK);
    TrackInfo ti;
    image->get_track_info(160, ti);
    EXPECT_EQ(ti.absent, 1);
    EXPECT_EQ(ti.sector_count, 0u);
    SectorInfo si;
    image->get_sector_info(0, 18, si);
    EXPECT_EQ(si.absent, 1);
    image->get_sector_info(160, 0, si);
    EXPECT_EQ(si.absent, 1);
    Bytes data(MAX_SECTOR_SIZE);
    EXPECT_EQ(image->read_sector(0, 18, data), RESULT_READ_FAILED);
    EXPECT_EQ(image->read_sector(160, 0, data), RESULT_READ_FAILED);
    // Slot 0, sector 0 exists, but a 100-byte buffer cannot hold its 512 bytes, and the read fails
    // rather than return part of it.
    EXPECT_EQ(image->read_sector(0, 0, std::span<std::uint8_t>(data.data(), 100)), RESULT_READ_FAILED);
    Bytes view(16);
    // The request starts 8 bytes before the end and asks for 16, so a range that runs over the end
    // is refused too.
    EXPECT_EQ(image->read_linear(1474560 - 8, view), RESULT_READ_FAILED);
    EXPECT_EQ(image->select_entry(0), RESULT_BAD_FORMAT);
    std::uint32_t len = 99;
    EXPECT_FALSE(image->get_comment(data.data(), 10, len));
}

TEST(RawCore, ReadsBehindAHeaderAndHandsTheStreamBack) {
    const std::size_t header = 4096;
    const Bytes data = position_bytes(1261568);
    // The header is filled with 0xAB, so a core that forgot the offset would return those bytes in
    // place of the data.
    Bytes file(header + data.size(), 0xAB);
    std::copy(data.begin(), data.end(), file.begin() + header);

    RawCore core;
    FileStreamPtr stream = std::make_unique<test::MemoryStream>(std::make_shared<Bytes>(file));
    ASSERT_EQ(open_raw_core(core, stream, header, data.size(), RawHint::automatic), RESULT_OK);
    // A successful open takes the stream out of the caller's variable; from here the core owns it
    // until it is detached.
    EXPECT_FALSE(stream);
    EXPECT_TRUE(core.is_open());
    Bytes view(core.linear_size());
    ASSERT_EQ(core.raw_read_linear(0, view), RESULT_OK);
    EXPECT_EQ(view, data);
    Bytes sector(MAX_SECTOR_SIZE);
    ASSERT_EQ(core.raw_read_sector(3, 2, sector), RESULT_OK);
    // Sector offsets count from the end of the header: (24 + 2) * 1024 = 26624 in the data, which
    // is 30720 in the file.
    EXPECT_EQ(slice(sector, 0, 1024), slice(data, (3 * 8 + 2) * 1024, 1024));

    // Detaching returns ownership and leaves the core closed. Its queries stay usable and describe
    // an empty disk: size 0 and absent tracks.
    FileStreamPtr back = detach_raw_core(core);
    EXPECT_TRUE(back);
    EXPECT_FALSE(core.is_open());
    EXPECT_EQ(core.linear_size(), 0u);
    TrackInfo ti;
    core.raw_track_info(0, ti);
    EXPECT_EQ(ti.absent, 1);
}

TEST(RawCore, FailedOpenLeavesTheStreamWithTheCaller) {
    RawCore core;
    FileStreamPtr stream = std::make_unique<test::MemoryStream>(std::make_shared<Bytes>(position_bytes(1000)));
    // The caller keeps the stream after a refusal and can use it again, as the second attempt here
    // does. The size 1000 fits neither the size table nor the fixed layout asked for by the hint.
    EXPECT_EQ(open_raw_core(core, stream, 0, 1000, RawHint::automatic), RESULT_BAD_FORMAT);
    EXPECT_TRUE(stream);
    EXPECT_FALSE(core.is_open());
    EXPECT_EQ(open_raw_core(core, stream, 0, 1000, RawHint::basic_2hd), RESULT_BAD_FORMAT);
    EXPECT_TRUE(stream);
}

struct StatedCase {
    const char* name;
    RawGeometry geometry;
    std::uint32_t track_slots;
    std::int32_t density;
};

TEST(RawCore, StatedGeometryReplacesTheSizeTable) {
    // The slot count is twice the cylinder count even for one head. The last case uses the highest
    // counts that fit, 256 cylinders and 255 sectors, with 128-byte sectors: 16711680 bytes in
    // all.
    const StatedCase cases[] = {
        // Not in the size table at all.
        {"8-inch 77 x 2 x 26 x 256", {77, 2, 26, 256}, 154, DENSITY_2HD},
        // The table would read 327680 bytes as 8 x 512.
        {"40 x 2 x 16 x 256", {40, 2, 16, 256}, 80, DENSITY_2D},
        {"one side, 40 x 16 x 256", {40, 1, 16, 256}, 80, DENSITY_1D},
        {"one side, 80 x 18 x 512", {80, 1, 18, 512}, 160, DENSITY_1DD},
        {"the largest", {256, 2, 255, 128}, 512, DENSITY_2HD},
    };
    for (const StatedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RawGeometry& g = c.geometry;
        const bool one_side = g.heads == 1;
        const std::size_t header = 100;
        // Widening the first factor makes the whole product std::size_t arithmetic, so it is not
        // computed in a narrower type first.
        const Bytes data = position_bytes(std::size_t{g.cylinders} * g.heads * g.sectors * g.sector_size);
        Bytes file(header + data.size(), 0xAB);
        std::copy(data.begin(), data.end(), file.begin() + header);
        RawCore core;
        FileStreamPtr stream = std::make_unique<test::MemoryStream>(std::make_shared<Bytes>(file));
        ASSERT_EQ(open_raw_core_geometry(core, stream, header, data.size(), g), RESULT_OK);
        EXPECT_FALSE(stream);
        EXPECT_EQ(core.track_slots(), c.track_slots);
        DiskInfo info;
        core.raw_disk_info(info);
        EXPECT_EQ(info.track_count, c.track_slots);
        EXPECT_EQ(info.density, c.density);
        Geometry geo = core.raw_geometry();
        EXPECT_EQ(geo.sectors_per_track, static_cast<std::int32_t>(g.sectors));
        EXPECT_EQ(geo.sector_size, static_cast<std::int32_t>(g.sector_size));

        TrackInfo ti;
        core.raw_track_info(1, ti);
        // With one head, slot 1 is the missing side of cylinder 0, just as in the layouts chosen
        // by size.
        EXPECT_EQ(ti.absent, one_side ? 1 : 0);
        // The last sector of the last cylinder, on its last head.
        const std::uint32_t t = c.track_slots - (one_side ? 2 : 1), s = g.sectors - 1;
        // With 40 cylinders on one side, t is 80 - 2 = 78, and 78 / 2 = cylinder 39. With two
        // sides it is slot 79, the same cylinder on head 1.
        SectorInfo si;
        core.raw_sector_info(t, s, si);
        ASSERT_EQ(si.absent, 0);
        EXPECT_EQ(si.c, g.cylinders - 1);
        EXPECT_EQ(si.h, one_side ? 0u : 1u);
        EXPECT_EQ(si.r, g.sectors);
        EXPECT_EQ(si.size, g.sector_size);
        Bytes sector(MAX_SECTOR_SIZE);
        ASSERT_EQ(core.raw_read_sector(t, s, sector), RESULT_OK);
        // That sector must be the final bytes of the data, so an error in the slot, head or sector
        // arithmetic shows up here.
        EXPECT_EQ(slice(sector, 0, g.sector_size), slice(data, data.size() - g.sector_size, g.sector_size));
        Bytes view(core.linear_size());
        ASSERT_EQ(core.raw_read_linear(0, view), RESULT_OK);
        EXPECT_EQ(view, data);
    }
}

TEST(RawCore, StatedGeometryOutsideWhatIdsNumberIsRefused) {
    // Each entry breaks one limit and keeps the other values valid: cylinders 0 and 257, heads 0
    // and 3, sectors 0 and 256, and sizes 0, 64, 768 and 32768.
    const RawGeometry bad[] = {
        {0, 2, 9, 512},  {257, 2, 9, 512}, {80, 0, 9, 512},  {80, 3, 9, 512},  {80, 2, 0, 512},
        {80, 2, 256, 512}, {80, 2, 9, 0}, {80, 2, 9, 64},   {80, 2, 9, 768},  {80, 2, 9, 32768},
    };
    for (const RawGeometry& g : bad) {
        SCOPED_TRACE(testing::Message() << g.cylinders << " " << g.heads << " " << g.sectors << " " << g.sector_size);
        EXPECT_FALSE(raw_geometry_supported(g));
        RawCore core;
        FileStreamPtr stream = std::make_unique<test::MemoryStream>(std::make_shared<Bytes>(position_bytes(4096)));
        // The size passed equals the product, so the refusal has to come from the geometry and not
        // from a size mismatch.
        const std::uint64_t size = std::uint64_t{g.cylinders} * g.heads * g.sectors * g.sector_size;
        EXPECT_EQ(open_raw_core_geometry(core, stream, 0, size, g), RESULT_BAD_FORMAT);
        EXPECT_TRUE(stream);
        EXPECT_FALSE(core.is_open());
    }
    // A data size other than the geometry's product.
    RawCore core;
    FileStreamPtr stream = std::make_unique<test::MemoryStream>(std::make_shared<Bytes>(position_bytes(737280)));
    // 80 x 2 x 9 x 512 is 737280 and the stream holds that much, so the stated size, one sector
    // short, is the sole cause of the refusal.
    EXPECT_EQ(open_raw_core_geometry(core, stream, 0, 737280 - 512, RawGeometry{80, 2, 9, 512}), RESULT_BAD_FORMAT);
    EXPECT_TRUE(stream);
}

TEST(RawImage, ExtensionHints) {
    EXPECT_EQ(raw_hint_for_path(u"a/b.hdb"), RawHint::basic_2hd);
    EXPECT_EQ(raw_hint_for_path(u"b.DdB"), RawHint::basic_2dd);
    EXPECT_EQ(raw_hint_for_path(u"b.hdm"), RawHint::automatic);
    // Without a dot the name has no extension, so a file called just "hdb" gets no fixed layout.
    EXPECT_EQ(raw_hint_for_path(u"hdb"), RawHint::automatic);
}

// ---------------------------------------------------------------------------
// Copying and writing.

TEST(CopyLinearView, CopiesInPiecesAtAnOffset) {
    test::MemoryDisk disk(test::uniform_disk(2, 2, 5, 1));
    const Bytes view = test::linear_bytes(disk);
    auto bytes = std::make_shared<Bytes>(10, 0x11);
    test::MemoryStream out(bytes);
    // The disk has 20 sectors of 256 bytes, 5120 in all. Pieces of 300 bytes straddle sectors and
    // leave a last piece of 20 after 17 full ones, so the short tail is covered as well.
    ASSERT_EQ(copy_linear_view(out, disk, 10, 300), RESULT_OK);  // pieces cross sector ends
    ASSERT_EQ(bytes->size(), 10 + view.size());
    // The 10 bytes already in the stream must survive, as the copy starts behind them.
    EXPECT_EQ(slice(*bytes, 0, 10), Bytes(10, 0x11));
    EXPECT_EQ(slice(*bytes, 10, view.size()), view);
}

TEST(CopyLinearView, PassesOnReadAndWriteFailures) {
    DiskImagePtr image;
    // The layout promises 655360 bytes but the file has 70000, so the copy meets the missing data
    // at some piece and must return that failure.
    ASSERT_EQ(open_bytes(open_raw, position_bytes(70000), image, u"short.ddb"), RESULT_OK);
    test::MemoryStream out(std::make_shared<Bytes>());
    EXPECT_EQ(copy_linear_view(out, *image, 0, RAW_COPY_PIECE), RESULT_READ_FAILED);

    test::MemoryDisk disk(test::uniform_disk(1, 1, 1, 1));
    test::MemoryStream far_out(std::make_shared<Bytes>());
    // The source reads fine here. The far target offset makes the memory stream's write fail, and
    // that result must come back unchanged.
    EXPECT_EQ(copy_linear_view(far_out, disk, 1ull << 32, RAW_COPY_PIECE), RESULT_WRITE_FAILED);
}

TEST(WriteRaw, ReproducesRawFiles) {
    // These sizes open in layouts whose linear view keeps the file's order, so writing gives back
    // the same bytes. A 655360-byte Disk BASIC image would not, since its view is sorted by R.
    for (std::uint64_t size : {1261568ull, 1021696ull, 163840ull, 368640ull}) {
        SCOPED_TRACE(size);
        const Bytes file = position_bytes(size);
        DiskImagePtr image;
        ASSERT_EQ(open_bytes(open_raw, file, image, u"disk.hdm"), RESULT_OK);
        Bytes out;
        ASSERT_EQ(test::write_to_memory(write_raw, *image, out), RESULT_OK);
        EXPECT_EQ(out, file);
    }
}

TEST(WriteRaw, WritesTheLinearViewOfAnySource) {
    test::TestDisk d = test::uniform_disk(2, 2, 3, 1);
    d.tracks[1].absent = true;
    d.tracks[2].sectors[1].absent = true;
    test::MemoryDisk disk(d);
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_raw, disk, out), RESULT_OK);
    EXPECT_EQ(out, test::linear_bytes(disk));
    // Absent sectors leave no gap or filler: 4 tracks of 3 sectors make 12, less 3 for the absent
    // track and 1 for the absent sector, leaves 8.
    EXPECT_EQ(out.size(), 8u * 256);
}

}  // namespace
}  // namespace zota
