// A written disk against its source: a difference in what the container keeps is
// found and named, what it does not keep is counted, and nothing else is either.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/read_back.h"
#include "support/disk_builder.h"

namespace zota {
namespace {

using test::Bytes;
using test::MemoryDisk;
using test::TestDisk;

constexpr std::uint32_t KEEPS_ALL_FIELDS = HOLDS_GEOMETRY | HOLDS_IDS | HOLDS_TRACK_ORDER | HOLDS_FM |
                                           HOLDS_DELETED | HOLDS_DENSITY | HOLDS_WRITE_PROTECT;
constexpr WriterHolds EVERYTHING{KEEPS_ALL_FIELDS, KEEPS_ALL_STATUS, 64};

TestDisk source_disk() {
    TestDisk d = test::uniform_disk(2, 2, 4, 1, false, DENSITY_2DD);
    d.tracks[1].sectors[2].deleted = true;
    d.tracks[1].sectors[2].status = STATUS_DELETED;
    d.tracks[2].sectors[0].status = STATUS_DATA_CRC;
    d.tracks[3].sectors[1].fm = true;
    d.comment = "A DISK";
    return d;
}

std::string described(const ReadBackResult& r) {
    const ReadBackDifference& d = r.difference;
    const NotKept& k = r.not_kept;
    return std::to_string(d.found) + " " + std::to_string(d.where) + " " + std::to_string(d.track) + " " +
           std::to_string(d.sector) + " " + d.field + " " + std::to_string(d.source_value) + " " +
           std::to_string(d.written_value) + " | " + std::to_string(k.ids) + " " + std::to_string(k.fm_flags) + " " +
           std::to_string(k.deleted) + " " + std::to_string(k.statuses) + " " + std::to_string(k.weak) + " " +
           std::to_string(k.padded) + " " + std::to_string(k.track_order) + " " + std::to_string(k.comment_kept);
}

// Each side's data copied out and looked at in place: the same outcome.
ReadBackResult compare(const TestDisk& source, const TestDisk& written, const WriterHolds& holds) {
    ReadBackResult first;
    for (int held = 0; held < 4; ++held) {
        SCOPED_TRACE("data held in place: " + std::to_string(held));
        MemoryDisk a(source, held & 1), b(written, held & 2);
        ReadBackResult result;
        EXPECT_EQ(compare_read_back(a, b, holds, result), RESULT_OK);
        if (held == 0)
            first = result;
        else
            EXPECT_EQ(described(result), described(first));
    }
    return first;
}

struct Change {
    const char* name;
    std::function<void(TestDisk&)> apply;
    const char* field;     // the difference found when the container keeps everything
    std::uint32_t track;   // where
    std::int64_t sector;
};

TEST(ReadBack, FindsTheFirstDifferenceInWhatIsKept) {
    const Change changes[] = {
        {"R", [](TestDisk& d) { d.tracks[1].sectors[3].r = 9; }, "R", 1, 3},
        {"C", [](TestDisk& d) { d.tracks[2].sectors[0].c = 7; }, "C", 2, 0},
        {"a data byte", [](TestDisk& d) { d.tracks[3].sectors[3].data = Bytes(256, 0xE5); }, "data byte 0", 3, 3},
        {"the FM flag", [](TestDisk& d) { d.tracks[3].sectors[1].fm = false; }, "FM flag", 3, 1},
        {"a deleted mark", [](TestDisk& d) { d.tracks[1].sectors[2].deleted = false; }, "deleted mark", 1, 2},
        {"an error status", [](TestDisk& d) { d.tracks[2].sectors[0].status = STATUS_OK; }, "status", 2, 0},
        {"an error out of nothing", [](TestDisk& d) { d.tracks[0].sectors[0].status = STATUS_ID_CRC; }, "status", 0, 0},
        {"a sector less", [](TestDisk& d) { d.tracks[2].sectors.pop_back(); }, "sector count", 2, -1},
        {"a track more", [](TestDisk& d) { d.tracks.push_back(d.tracks[0]); }, "sector count", 4, -1},
        {"the order on a track", [](TestDisk& d) { std::swap(d.tracks[0].sectors[0], d.tracks[0].sectors[1]); },
         "R", 0, 0},
        {"the density", [](TestDisk& d) { d.density = DENSITY_2HD; }, "density", 0, -1},
        {"the comment", [](TestDisk& d) { d.comment = "A DISC"; }, "comment", 0, -1},
        {"the comment's length", [](TestDisk& d) { d.comment = "A DISK!"; }, "comment length", 0, -1},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        TestDisk written = source_disk();
        c.apply(written);
        const ReadBackResult r = compare(source_disk(), written, EVERYTHING);
        ASSERT_TRUE(r.difference.found);
        EXPECT_EQ(r.difference.field, c.field);
        EXPECT_EQ(r.difference.track, c.track);
        EXPECT_EQ(r.difference.sector, c.sector);
    }
    EXPECT_FALSE(compare(source_disk(), source_disk(), EVERYTHING).difference.found);
}

TEST(ReadBack, CountsWhatTheContainerDoesNotKeep) {
    // As an FDD reads back: no status, a whole disk otherwise.
    TestDisk written = source_disk();
    written.tracks[2].sectors[0].status = STATUS_OK;
    const WriterHolds no_status{KEEPS_ALL_FIELDS, 0, 64};
    ReadBackResult r = compare(source_disk(), written, no_status);
    EXPECT_FALSE(r.difference.found) << r.difference.field;
    EXPECT_EQ(r.not_kept.statuses, 1u);
    EXPECT_EQ(r.not_kept.deleted, 0u);  // a deleted mark is no error status

    // As a raw image reads back: only the data, numbered afresh, MFM.
    TestDisk plain = test::uniform_disk(2, 2, 4, 1, false, DENSITY_2DD);
    for (std::size_t t = 0; t < plain.tracks.size(); ++t)
        for (std::size_t s = 0; s < 4; ++s)
            plain.tracks[t].sectors[s].data = test::sector_bytes(source_disk().tracks[t].sectors[s]);
    r = compare(source_disk(), plain, {HOLDS_LINEAR_ONLY, 0, 0});
    EXPECT_FALSE(r.difference.found) << r.difference.field;
    EXPECT_EQ(r.not_kept.deleted, 1u);
    EXPECT_EQ(r.not_kept.statuses, 1u);
    EXPECT_EQ(r.not_kept.fm_flags, 1u);
    EXPECT_EQ(r.not_kept.comment_length, 6u);
    EXPECT_EQ(r.not_kept.comment_kept, 0u);

    // A comment cut where the container's room ends.
    TestDisk cut = source_disk();
    cut.comment = "A D";
    r = compare(source_disk(), cut, {KEEPS_ALL_FIELDS, KEEPS_ALL_STATUS, 3});
    EXPECT_FALSE(r.difference.found) << r.difference.field;
    EXPECT_EQ(r.not_kept.comment_kept, 3u);
}

// What is not kept is counted sector beside sector in track order, across track
// boundaries, and only where both sides hold as many sectors.
TEST(ReadBack, CountsLossesSectorBesideSectorAcrossTracks) {
    const WriterHolds linear{HOLDS_LINEAR_ONLY, 0, 0};
    // Track 1's first sector read back at the end of track 0: the same sectors in
    // the same order, the deleted mark on the sector beside the source's.
    TestDisk moved = source_disk();
    moved.tracks[0].sectors.push_back(moved.tracks[1].sectors.front());
    moved.tracks[1].sectors.erase(moved.tracks[1].sectors.begin());
    ReadBackResult r = compare(source_disk(), moved, linear);
    EXPECT_FALSE(r.difference.found) << r.difference.field;
    EXPECT_EQ(r.not_kept.ids, 0u);
    EXPECT_EQ(r.not_kept.deleted, 0u);
    EXPECT_EQ(r.not_kept.fm_flags, 0u);
    EXPECT_EQ(r.not_kept.statuses, 1u);  // kept by neither: the holds keep no status

    // A sector fewer: no sector has one beside it, so every ID, the mark and the
    // FM flag are lost (and the view's size differs).
    TestDisk shorter = source_disk();
    shorter.tracks[3].sectors.pop_back();
    r = compare(source_disk(), shorter, linear);
    EXPECT_EQ(r.difference.field, "linear size");
    EXPECT_EQ(r.not_kept.ids, 16u);
    EXPECT_EQ(r.not_kept.deleted, 1u);
    EXPECT_EQ(r.not_kept.fm_flags, 1u);
}

// A container whose sectors without data field have no data (a track image)
// gives zeros and no deleted mark for them; one that stores their data keeps it.
TEST(ReadBack, SectorWithoutDataFieldKeepsNoDataWhereTheContainerHasNone) {
    TestDisk source = source_disk();
    test::TestSector& s = source.tracks[0].sectors[1];
    s.status = STATUS_NO_DATA;
    s.deleted = true;
    TestDisk written = source;
    written.tracks[0].sectors[1].data = Bytes(256, 0);
    written.tracks[0].sectors[1].deleted = false;
    const WriterHolds track_image{KEEPS_ALL_FIELDS, KEEPS_ALL_STATUS | NO_DATA_HAS_NONE, 64};
    EXPECT_FALSE(compare(source, written, track_image).difference.found);
    const ReadBackResult r = compare(source, written, EVERYTHING);
    ASSERT_TRUE(r.difference.found);
    EXPECT_EQ(r.difference.field, "deleted mark");
}

// A container of one encoding per track puts a track of both in one: the sectors
// that change are not kept; on a track of one encoding a change is a fault.
TEST(ReadBack, EncodingByTrackCountsTheSectorsOfATrackOfBoth) {
    const WriterHolds by_track{(KEEPS_ALL_FIELDS & ~HOLDS_FM) | HOLDS_FM_BY_TRACK, KEEPS_ALL_STATUS, 64};
    TestDisk one = source_disk();
    one.tracks[3].sectors[1].fm = false;  // the FM sector of an MFM track
    ReadBackResult r = compare(source_disk(), one, by_track);
    EXPECT_FALSE(r.difference.found) << r.difference.field;
    EXPECT_EQ(r.not_kept.fm_flags, 1u);

    TestDisk changed = source_disk();
    changed.tracks[0].sectors[2].fm = true;
    r = compare(source_disk(), changed, by_track);
    ASSERT_TRUE(r.difference.found);
    EXPECT_EQ(r.difference.field, "FM flag");
    EXPECT_EQ(r.difference.track, 0u);
    EXPECT_EQ(r.difference.sector, 2);
}

TEST(ReadBack, LinearContainersCompareTheViewOnly) {
    TestDisk other_ids = source_disk();
    for (auto& t : other_ids.tracks)
        for (auto& s : t.sectors) s.c = 0x55;  // the data stays the pattern of the original IDs
    TestDisk source = source_disk();
    for (std::size_t t = 0; t < source.tracks.size(); ++t)
        for (std::size_t s = 0; s < source.tracks[t].sectors.size(); ++s)
            other_ids.tracks[t].sectors[s].data = test::sector_bytes(source.tracks[t].sectors[s]);
    const WriterHolds linear{HOLDS_LINEAR_ONLY, 0, 0};
    EXPECT_FALSE(compare(source, other_ids, linear).difference.found);

    TestDisk shorter = other_ids;
    shorter.tracks.pop_back();
    ReadBackResult r = compare(source, shorter, linear);
    ASSERT_TRUE(r.difference.found);
    EXPECT_EQ(r.difference.field, "linear size");

    // Track 2's third sector starts at byte 2 x 4 x 256 + 2 x 256 of the view.
    TestDisk one_byte = other_ids;
    one_byte.tracks[2].sectors[2].data[7] ^= 0xFF;
    r = compare(source, one_byte, linear);
    ASSERT_TRUE(r.difference.found);
    EXPECT_EQ(r.difference.field, "linear view byte 2567");
    EXPECT_EQ(r.difference.written_value, r.difference.source_value ^ 0xFF);
}

TEST(ReadBack, AFixedLayoutMayAddZerosAndKeepsSectorsByR) {
    TestDisk source = test::uniform_disk(1, 2, 4, 1);
    std::swap(source.tracks[0].sectors[0], source.tracks[0].sectors[3]);  // R 4 2 3 1
    source.tracks[1].sectors.pop_back();
    TestDisk written = test::uniform_disk(2, 2, 4, 1);
    for (auto& s : written.tracks[1].sectors)
        if (s.r == 4) s.data = Bytes(256, 0);
    for (std::size_t t = 2; t < 4; ++t)
        for (auto& s : written.tracks[t].sectors) s.data = Bytes(256, 0);
    const WriterHolds dcp{HOLDS_GEOMETRY | HOLDS_IDS | HOLDS_FM | HOLDS_ZERO_PADDING, 0, 0};
    ReadBackResult r = compare(source, written, dcp);
    EXPECT_FALSE(r.difference.found) << r.difference.field;
    EXPECT_EQ(r.not_kept.padded, 9u);
    EXPECT_EQ(r.not_kept.track_order, 1u);

    // Added sectors that are not zeros are no padding.
    written.tracks[3].sectors[2].data = Bytes(256, 1);
    r = compare(source, written, dcp);
    ASSERT_TRUE(r.difference.found);
    EXPECT_EQ(r.difference.field, "added sector byte 0");
}

}  // namespace
}  // namespace zota
