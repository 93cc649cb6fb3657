/*
 * Lays the sectors of a disk end to end as one linear run of bytes and checks that order, its
 * size, and how a read at some offset is cut back into pieces of sectors. Some tests describe a
 * disk, wrap it in a MemoryDisk and read through that. Others let build_sector_index fill an index
 * from a synthetic source, then pass that index to read_linear_view with a callback, or to
 * read_linear_from_stream with a function that places each sector in a file. The index has to be
 * built before either read. The last tests check density classes and the IDs given to numbered
 * layouts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "core/disk_image.h"
#include "core/file_stream.h"
#include "core/sector_index.h"
#include "support/disk_builder.h"

namespace zota {
namespace {

using test::Bytes;
using test::MemoryDisk;
using test::TestDisk;
using test::TestSector;
using test::TestTrack;

// Takes ints so that calls need no casts; a value above 255 would be cut to its low byte. Fields
// not set here keep the defaults of TestSector.
TestSector sector(int c, int h, int r, int n, bool fm = false) {
    TestSector s;
    s.c = static_cast<std::uint8_t>(c);
    s.h = static_cast<std::uint8_t>(h);
    s.r = static_cast<std::uint8_t>(r);
    s.n = static_cast<std::uint8_t>(n);
    s.fm = fm;
    return s;
}

// Sector data that names its own ID, so the linear order can be read back.
TestSector tagged(int c, int h, int r, int n = 0) {
    TestSector s = sector(c, h, r, n);
    // The data length must follow the size code: code 0 gives 128 bytes, which leaves ample room
    // for the three ID bytes written next.
    s.data.assign(size_from_code(s.n), 0);
    s.data[0] = s.c;
    s.data[1] = s.h;
    s.data[2] = s.r;
    return s;
}

// Works on disks made with tagged(), where byte 2 of each sector is its R. The sectors must all
// have sector_size bytes, or the steps drift off the sector starts.
std::vector<int> linear_r_order(MemoryDisk& disk, std::uint32_t sector_size) {
    Bytes all = test::linear_bytes(disk);
    std::vector<int> rs;
    for (std::size_t off = 0; off < all.size(); off += sector_size) rs.push_back(all[off + 2]);
    return rs;
}

TEST(SectorIndex, ConsistentIdsOrderByCylinderHeadRecord) {
    TestDisk d;
    d.tracks.push_back(TestTrack{false, {tagged(0, 0, 1), tagged(0, 0, 3), tagged(0, 0, 2)}});
    d.tracks.push_back(TestTrack{false, {tagged(1, 0, 5), tagged(1, 0, 4)}});
    MemoryDisk disk(d);
    // Track 0 stores R as 1 3 2 and track 1 as 5 4. No R occurs twice, so the single list shows
    // both the order inside a track and the order of the tracks.
    EXPECT_EQ(linear_r_order(disk, 128), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(SectorIndex, RepeatedTrackIdsKeepStorageOrder) {
    // Both tracks claim C=0 H=0: (C, H) no longer names a track, so nothing is sorted.
    TestDisk d;
    d.tracks.push_back(TestTrack{false, {tagged(0, 0, 3), tagged(0, 0, 1)}});
    d.tracks.push_back(TestTrack{false, {tagged(0, 0, 2), tagged(0, 0, 0)}});
    MemoryDisk disk(d);
    // Sorting within each track would give 1 3 0 2 and sorting over both 0 1 2 3, so storage order
    // cannot be mistaken for either.
    EXPECT_EQ(linear_r_order(disk, 128), (std::vector<int>{3, 1, 2, 0}));
}

// Sorted by R the two cases would read 1 2 2 and 1 2. Getting 2 1 2 and 2 1 back shows that one
// odd ID inside a track is enough to stop the sorting.
TEST(SectorIndex, InconsistencyInsideTrackKeepsStorageOrder) {
    struct Case {
        const char* what;
        std::vector<TestSector> sectors;
    } cases[] = {
        {"repeated R", {tagged(0, 0, 2), tagged(0, 0, 1), tagged(0, 0, 2)}},
        {"head changes", {tagged(0, 0, 2), tagged(0, 1, 1)}},
    };
    for (const Case& c : cases) {
        TestDisk d;
        d.tracks.push_back(TestTrack{false, c.sectors});
        MemoryDisk disk(d);
        std::vector<int> expect;
        for (const auto& s : c.sectors) expect.push_back(s.r);
        EXPECT_EQ(linear_r_order(disk, 128), expect) << c.what;
    }
}

// The sector size stays uniform at 256 although the tracks differ: one holds two sectors, one none
// and one a single present sector. That difference makes sectors_per_track -1.
TEST(SectorIndex, GeometryAndAbsentSlots) {
    TestDisk d;
    d.tracks.push_back(TestTrack{false, {sector(0, 0, 1, 1), sector(0, 0, 2, 1)}});
    d.tracks.push_back(TestTrack{true, {}});
    TestSector gap = sector(1, 0, 2, 1);
    // The slot keeps a complete ID but adds no bytes to the view, so the linear size counts 2 + 1
    // sectors, not 4.
    gap.absent = true;
    d.tracks.push_back(TestTrack{false, {sector(1, 0, 1, 1), gap}});
    MemoryDisk disk(d);
    Geometry g = disk.get_geometry();
    EXPECT_EQ(g.track_count, 2u);  // tracks that hold sectors
    EXPECT_EQ(g.sectors_per_track, -1);
    EXPECT_EQ(g.sector_size, 256);
    EXPECT_EQ(disk.linear_size(), 3u * 256);
}

// The two properties are judged apart: 256 + 128 bytes leave no common sector size, yet the track
// still has a definite count of two sectors.
TEST(SectorIndex, MixedSizesGiveNoUniformSize) {
    TestDisk d;
    d.tracks.push_back(TestTrack{false, {sector(0, 0, 1, 1), sector(0, 0, 2, 0)}});
    MemoryDisk disk(d);
    EXPECT_EQ(disk.get_geometry().sector_size, -1);
    EXPECT_EQ(disk.get_geometry().sectors_per_track, 2);
    EXPECT_EQ(disk.linear_size(), 384u);
}

// Supplies IDs without any data, which is all that building an index needs. Each slot is present
// and has the same size code, so tests that use one track get a view whose order is the slot
// order.
class FixedSource : public SectorIndexSource {
public:
    FixedSource(std::uint32_t slots, std::uint8_t n) : slots_(slots), n_(n) {}
    std::uint32_t max_slots() const override { return slots_; }
    bool is_absent(std::uint32_t, std::uint32_t) const override { return false; }
    SectorId sector_identity(std::uint32_t t, std::uint32_t s) const override {
        // R is the slot plus one, so 255 slots are the most that keep R distinct and nonzero in a
        // byte.
        return SectorId{static_cast<std::uint8_t>(t), 0, static_cast<std::uint8_t>(s + 1), n_, 0};
    }

private:
    std::uint32_t slots_;
    std::uint8_t n_;
};

TEST(SectorIndex, RejectsBadSizeCodesAndOversizedViews) {
    SectorIndexSummary sum;
    SectorIndex index;
    // Size codes stop at 7, which is 128 << 7 = 16384 bytes; code 8 has to fail the build rather
    // than be taken as a larger or a wrapped size.
    EXPECT_EQ(build_sector_index(FixedSource(1, 8), 1, sum, index), RESULT_BAD_FORMAT);
    EXPECT_EQ(build_sector_index(FixedSource(1, 7), 1, sum, index), RESULT_OK);
    EXPECT_EQ(sum.linear_size, 16384u);
    // 1100 tracks of 255 sectors of 16 KiB: more than 32-bit offsets can reach.
    EXPECT_EQ(build_sector_index(FixedSource(255, 7), 1100, sum, index), RESULT_BAD_FORMAT);
}

TEST(SectorIndex, EmptySourceBuildsEmptyView) {
    SectorIndexSummary sum;
    SectorIndex index;
    // Ten tracks without slots are not an error. The summary then reports 0 for both geometry
    // values, not the -1 that stands for differing tracks or sizes.
    ASSERT_EQ(build_sector_index(FixedSource(0, 0), 10, sum, index), RESULT_OK);
    EXPECT_EQ(sum.linear_size, 0u);
    EXPECT_EQ(sum.sectors_per_track, 0);
    EXPECT_EQ(sum.sector_size, 0);
    std::uint8_t b = 0;
    // No callback is given, so neither read may get as far as calling one. A read of zero bytes at
    // the very end succeeds, while one byte there is already past the view. The variable b merely
    // gives the spans an address.
    EXPECT_EQ(read_linear_view(index, nullptr, 0, std::span<std::uint8_t>(&b, std::size_t{0})), RESULT_OK);
    EXPECT_EQ(read_linear_view(index, nullptr, 0, std::span<std::uint8_t>(&b, std::size_t{1})), RESULT_READ_FAILED);
}

TEST(SectorIndex, LinearReadsCrossSectorBoundaries) {
    TestDisk d = test::uniform_disk(2, 1, 3, 1);
    MemoryDisk disk(d);
    // The read of the whole disk is the reference; each partial read below must equal the same
    // range of it.
    Bytes all = test::linear_bytes(disk);
    ASSERT_EQ(all.size(), 6u * 256);
    struct Case {
        std::uint64_t offset;
        std::uint32_t length;
    } cases[] = {{200, 300}, {0, 1}, {255, 2}, {256, 256}, {700, 1}, {1, 6 * 256 - 1}, {6 * 256 - 1, 1}};
    for (const Case& c : cases) {
        Bytes part(c.length);
        ASSERT_EQ(disk.read_linear(c.offset, part), RESULT_OK) << c.offset;
        EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin() + c.offset)) << c.offset;
    }
    // The first of the two bytes exists and the second does not; the whole read is refused, not
    // shortened.
    Bytes past(2);
    EXPECT_EQ(disk.read_linear(6 * 256 - 1, past), RESULT_READ_FAILED);
}

TEST(SectorIndex, ReadOf300At200TakesTheTailOfOneSectorAndTheHeadOfTheNext) {
    SectorIndexSummary sum;
    SectorIndex index;
    ASSERT_EQ(build_sector_index(FixedSource(4, 1), 1, sum, index), RESULT_OK);
    std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint32_t>> calls;
    Bytes out(300);
    ReadRangeCallback cb = [&](std::uint32_t t, std::uint32_t s, std::uint64_t off, std::uint32_t n, std::uint8_t*,
                               ResultCode&) {
        // Track and slot are folded into one number, with four slots a track. The callback copies
        // nothing, since only the split of the request is under test.
        calls.emplace_back(t * 4 + s, off, n);
        return true;
    };
    ASSERT_EQ(read_linear_view(index, cb, 200, out), RESULT_OK);
    ASSERT_EQ(calls.size(), 2u);
    // 256 - 200 leaves 56 bytes in slot 0, and the other 300 - 56 = 244 come from the start of
    // slot 1.
    EXPECT_EQ(calls[0], std::make_tuple(0u, 200ull, 56u));
    EXPECT_EQ(calls[1], std::make_tuple(1u, 0ull, 244u));
}

// A file of 4 sectors of 256 bytes (view order R1..R4) stored as R1 R2 gap R4 R3:
// a read gathers only what lies in one piece in both, and gives the view's bytes
// wherever it starts and ends.
class ShuffledFile : public FileStream {
public:
    explicit ShuffledFile(const Bytes& bytes, bool shown = false) : bytes_(bytes), shown_(shown) {}
    // Shown: held in memory, as a kept input file is; views are counted too.
    const std::uint8_t* view(std::uint64_t offset, std::uint32_t length) override {
        // The offset is tested first, so the subtraction cannot wrap, and no sum of offset and
        // length is formed that could overflow. A null result also stands for a stream that is not
        // held in memory.
        if (!shown_ || offset > bytes_.size() || length > bytes_.size() - offset) return nullptr;
        ++views;
        return bytes_.data() + offset;
    }
    bool read_at(std::uint64_t offset, std::uint32_t length, void* dest) override {
        // Counted before the range check, so a failed read counts too; the test of a sector past
        // the end relies on that.
        ++reads;
        if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
        std::memcpy(dest, bytes_.data() + offset, length);
        return true;
    }
    bool write_at(std::uint64_t, std::uint32_t, const void*) override { return false; }
    bool close() override { return true; }
    bool size(std::uint64_t& out) override {
        out = bytes_.size();
        return true;
    }
    int reads = 0;
    int views = 0;

private:
    // A reference, not a copy: the bytes must outlive the stream, and pointers from view() point
    // into the caller's own buffer.
    const Bytes& bytes_;
    bool shown_;
};

TEST(SectorIndex, StreamReadsGatherSectorsThatFollowEachOtherInTheFile) {
    SectorIndexSummary sum;
    SectorIndex index;
    ASSERT_EQ(build_sector_index(FixedSource(4, 1), 1, sum, index), RESULT_OK);
    // R1 and R2 join into bytes 0 to 511. R3 ends the file and R4 lies before it, so going from R3
    // to R4 is a step back that cannot be gathered.
    const std::uint64_t file_offset[4] = {0, 256, 1280, 1024};  // R1, R2, R3, R4
    Bytes file(1536, 0xEE), view(1024);
    for (std::uint32_t s = 0; s < 4; ++s)
        for (std::uint32_t k = 0; k < 256; ++k) {
            // Each sector has its own range of values, 0 to 60, 64 to 124, 128 to 188 and 192 to
            // 252, so data taken from the wrong sector cannot match.
            const auto b = static_cast<std::uint8_t>(s * 64 + k % 61);
            file[file_offset[s] + k] = b;
            view[s * 256 + k] = b;
        }
    auto at = [&](std::uint32_t, std::uint32_t s) { return file_offset[s]; };
    struct Case {
        std::uint64_t offset;
        std::uint32_t length;
        int reads;
    } cases[] = {{0, 512, 1}, {100, 300, 1}, {0, 1024, 3}, {300, 600, 3}, {511, 2, 2}, {768, 256, 1}, {1023, 1, 1}};
    // Read, or copied from a stream held in memory with no read at all.
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown);
        ShuffledFile stream(file, shown);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.offset);
            // One stream serves all the cases, so the count has to start again for each.
            stream.reads = 0;
            Bytes part(c.length);
            ASSERT_EQ(read_linear_from_stream(index, stream, at, c.offset, part), RESULT_OK);
            EXPECT_TRUE(std::equal(part.begin(), part.end(), view.begin() + static_cast<std::ptrdiff_t>(c.offset)));
            EXPECT_EQ(stream.reads, shown ? 0 : c.reads);
        }
        Bytes past(2);
        EXPECT_EQ(read_linear_from_stream(index, stream, at, 1023, past), RESULT_READ_FAILED);
    }
}

// A sector placed past the end of a held stream is read (and fails) as from any
// stream; the stream is looked at once, not once a sector.
TEST(SectorIndex, StreamBytesShowsTheHeldStreamOnceAndNothingPastIt) {
    Bytes file(1024);
    std::iota(file.begin(), file.end(), std::uint8_t{0});
    ShuffledFile held(file, true);
    // Keeps the outcome of its first look at a stream, so one object belongs to one stream; the
    // second stream below gets its own.
    StreamBytes bytes;
    for (std::uint32_t k = 0; k < 4; ++k) {
        const std::span<const std::uint8_t> s = bytes.held(held, k * 256, 256);
        ASSERT_EQ(s.size(), 256u);
        // The values repeat every 256 bytes, so all four sectors have equal contents. Comparing
        // addresses is what proves the right place, and that nothing was copied.
        EXPECT_EQ(s.data(), file.data() + k * 256);
    }
    // 900 + 256 runs past byte 1024 and 2048 starts beyond it. Both give an empty span, without a
    // second view or a read.
    EXPECT_TRUE(bytes.held(held, 900, 256).empty());
    EXPECT_TRUE(bytes.held(held, 2048, 1).empty());
    EXPECT_EQ(held.views, 1);
    EXPECT_EQ(held.reads, 0);

    ShuffledFile read(file, false);
    StreamBytes none;
    EXPECT_TRUE(none.held(read, 0, 256).empty());
    // Starts at 1 so that the 0 checked below can come only from the call itself, which must set
    // the size even when it returns null.
    std::uint64_t size = 1;
    EXPECT_EQ(none.all(read, size), nullptr);
    EXPECT_EQ(size, 0u);

    SectorIndexSummary sum;
    SectorIndex index;
    ASSERT_EQ(build_sector_index(FixedSource(4, 1), 1, sum, index), RESULT_OK);
    // The last sector would cover bytes 1000 to 1255 of a 1024-byte file; the first three lie
    // inside it.
    auto past_end = [](std::uint32_t, std::uint32_t s) { return s == 3 ? 1000u : s * 256u; };
    Bytes out(1024);
    EXPECT_EQ(read_linear_from_stream(index, held, past_end, 0, out), RESULT_READ_FAILED);
    EXPECT_EQ(held.reads, 1);  // the sector past the end, asked of the stream
}

// R2 is a byte repeated, not stored: R1 and R3 lie side by side in the file but
// not in the view, so they are two reads, and R2 is the fill between them.
TEST(SectorIndex, StreamReadsFillSectorsNotStored) {
    SectorIndexSummary sum;
    SectorIndex index;
    ASSERT_EQ(build_sector_index(FixedSource(3, 1), 1, sum, index), RESULT_OK);
    Bytes file(512);
    // The pattern repeats every 251 bytes, not every 256, so the two stored sectors differ and a
    // swap of them would show.
    for (std::uint32_t k = 0; k < 512; ++k) file[k] = static_cast<std::uint8_t>(k % 251);
    ShuffledFile stream(file);
    auto at = [](std::uint32_t, std::uint32_t s) { return s == 0 ? 0u : 256u; };
    // A result of -1 means that the sector is stored; any other value is the byte to repeat.
    auto fill = [](std::uint32_t, std::uint32_t s) { return s == 1 ? 0x5A : -1; };
    Bytes view(768);
    ASSERT_EQ(read_linear_from_stream(index, stream, at, fill, 0, view), RESULT_OK);
    EXPECT_EQ(stream.reads, 2);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 256, view.begin()));
    EXPECT_TRUE(std::all_of(view.begin() + 256, view.begin() + 512, [](std::uint8_t b) { return b == 0x5A; }));
    EXPECT_TRUE(std::equal(file.begin() + 256, file.end(), view.begin() + 512));
}

// The read needs both 128-byte sectors. The first succeeds and the second sets its own code, which
// must come out in place of the general RESULT_READ_FAILED.
TEST(SectorIndex, ReadFailureReportsTheCallbacksCode) {
    SectorIndexSummary sum;
    SectorIndex index;
    ASSERT_EQ(build_sector_index(FixedSource(2, 0), 1, sum, index), RESULT_OK);
    ReadRangeCallback cb = [](std::uint32_t, std::uint32_t s, std::uint64_t, std::uint32_t, std::uint8_t*,
                              ResultCode& e) {
        if (s == 1) {
            e = RESULT_NO_MEMORY;
            return false;
        }
        return true;
    };
    Bytes out(256);
    EXPECT_EQ(read_linear_view(index, cb, 0, out), RESULT_NO_MEMORY);
}

// FM bytes count double: 26 x 128 is 3328, taken as 6656. The 9 and 10 sector rows sit on both
// sides of 4608, and the 42 and 43 track rows on both sides of the limit between 1D and 2D. A disk
// without tracks gets a class too, not a failure.
TEST(ClassifyDensity, ByBytesOnTheFullestTrack) {
    struct Case {
        const char* what;
        int tracks, sectors, n;
        bool fm;
        std::int32_t density;
    } cases[] = {
        {"26 FM x 128 counts 6656", 1, 26, 0, true, DENSITY_2HD},
        {"8 x 1024", 154, 8, 3, false, DENSITY_2HD},
        {"18 x 512", 160, 18, 2, false, DENSITY_2HD},
        {"9 x 512 is not above 4608", 160, 9, 2, false, DENSITY_2D},
        {"10 x 512", 160, 10, 2, false, DENSITY_2DD},
        {"16 x 256 on 42 tracks", 42, 16, 1, false, DENSITY_1D},
        {"16 x 256 on 43 tracks", 43, 16, 1, false, DENSITY_2D},
        {"no tracks", 0, 0, 0, false, DENSITY_1D},
    };
    for (const Case& c : cases) {
        MemoryDisk disk(test::uniform_disk(c.tracks, 1, c.sectors, c.n, c.fm));
        EXPECT_EQ(classify_density(disk, c.tracks), c.density) << c.what;
    }
}

TEST(Numbering, FixedLayouts) {
    // Track 3 splits into cylinder 1 and head 1, slot 4 becomes R5 because R counts from 1, and
    // 512 bytes is size code 2.
    SectorId a = number_sequential(3, 4, 512, 0);
    EXPECT_EQ((std::vector<int>{a.c, a.h, a.r, a.n}), (std::vector<int>{1, 1, 5, 2}));
    std::vector<int> r26, r16;
    // Even slots count up from 1 and odd slots from half the track further on, 13 for 26 sectors
    // and 8 for 16: slot 3 is R15 in the first layout and R10 in the second.
    for (std::uint32_t s = 0; s < 6; ++s) r26.push_back(number_interleave_26(0, s).r);
    for (std::uint32_t s = 0; s < 6; ++s) r16.push_back(number_interleave_16(2, s).r);
    EXPECT_EQ(r26, (std::vector<int>{1, 14, 2, 15, 3, 16}));
    EXPECT_EQ(r16, (std::vector<int>{1, 9, 2, 10, 3, 11}));
    // The 26-sector layout depends on the track: track 0 is FM with 128-byte sectors, track 1 is
    // not FM and has 256-byte sectors.
    EXPECT_EQ(number_interleave_26(0, 0).fm, 1u);
    EXPECT_EQ(number_interleave_26(0, 0).n, 0);
    EXPECT_EQ(number_interleave_26(1, 0).fm, 0u);
    EXPECT_EQ(number_interleave_26(1, 0).n, 1);
    EXPECT_EQ(number_interleave_16(3, 0).h, 1);
    EXPECT_EQ(code_from_size(128), 0);
    EXPECT_EQ(code_from_size(16384), 7);
    // A value wider than a byte is judged by its low byte: 0x107 passes as 7 and 0x101 as 1, while
    // 8 and 2 fail.
    EXPECT_TRUE(is_valid_size_code(0x107));
    EXPECT_FALSE(is_valid_size_code(8));
    EXPECT_TRUE(is_valid_flag_byte(0x101));
    EXPECT_FALSE(is_valid_flag_byte(2));
}

}  // namespace
}  // namespace zota
