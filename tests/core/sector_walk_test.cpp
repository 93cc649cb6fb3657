// What writers see of a disk: tracks by cylinder x 2 + head whatever the
// source's own numbering, and what a container's limits refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

#include "core/sector_walk.h"
#include "support/disk_builder.h"

namespace zota {
namespace {

struct Seen {
    std::uint32_t slot, source_slot, sectors;
    std::uint8_t c, h;
};

std::vector<Seen> walk(test::TestDisk disk, ResultCode expected = RESULT_OK) {
    test::MemoryDisk source(std::move(disk));
    SectorWalk w(source);
    std::vector<Seen> seen;
    EXPECT_EQ(w.for_each_track([&](const WalkTrack& t) {
        const SectorInfo* first = t.sectors.empty() ? nullptr : &t.sectors.front().info;
        seen.push_back({t.slot, t.source_slot, static_cast<std::uint32_t>(t.sectors.size()), first ? first->c : std::uint8_t{0xFF},
                        first ? first->h : std::uint8_t{0xFF}});
        std::span<const std::uint8_t> data;
        for (const WalkSector& s : t.sectors) EXPECT_EQ(w.read(t, s, data), RESULT_OK);
        return RESULT_OK;
    }), expected);
    EXPECT_EQ(w.disk().track_count, seen.size());
    return seen;
}

// Slot k of a disk numbered by `heads` heads is cylinder k / heads, head k % heads.
test::TestDisk disk_of(std::uint32_t slots, std::uint32_t heads) {
    test::TestDisk d;
    d.slot_heads = heads;
    for (std::uint32_t k = 0; k < slots; ++k) {
        test::TestTrack t;
        test::TestSector s;
        s.c = static_cast<std::uint8_t>(k / heads), s.h = static_cast<std::uint8_t>(k % heads);
        t.sectors.push_back(s);
        d.tracks.push_back(t);
    }
    return d;
}

TEST(SectorWalk, ShowsEverySourceByCylinderAndHead) {
    // Two heads: as they are.
    std::vector<Seen> seen = walk(disk_of(4, 2));
    ASSERT_EQ(seen.size(), 4u);
    for (std::uint32_t k = 0; k < 4; ++k) EXPECT_EQ(seen[k].source_slot, k);

    // One head (a one-sided HFE): cylinder c at slot 2c, the odd slots empty.
    seen = walk(disk_of(3, 1));
    ASSERT_EQ(seen.size(), 6u);
    for (std::uint32_t w = 0; w < 6; ++w) {
        EXPECT_EQ(seen[w].sectors, w % 2 ? 0u : 1u) << w;
        if (w % 2 == 0) {
            EXPECT_EQ(seen[w].c, w / 2);
        }
    }

    // Three heads in a header: the others have their own slots, and the walk
    // fails after them rather than leave the third's sectors out.
    seen = walk(disk_of(6, 3), RESULT_NO_MATCH);
    ASSERT_EQ(seen.size(), 4u);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.sectors, 1u);
        EXPECT_EQ(s.c * 2u + s.h, s.slot);
    }
}

// The data a writer gets: the same whether the source shows it in place or it
// is copied into the walk's buffer; a sector stored as a fill is read.
TEST(SectorWalk, ReadsTheSameInPlaceOrCopied) {
    test::TestDisk d = test::uniform_disk(2, 2, 3, 1);
    d.tracks[1].sectors[2].fill = std::uint8_t{0xE5};
    d.tracks[1].sectors[2].data.assign(256, 0xE5);
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held);
        test::MemoryDisk source(d, held);
        SectorWalk w(source);
        std::size_t sectors = 0;
        EXPECT_EQ(w.for_each_track([&](const WalkTrack& t) {
            for (const WalkSector& s : t.sectors) {
                std::span<const std::uint8_t> data;
                EXPECT_EQ(w.read(t, s, data), RESULT_OK);
                const test::Bytes want = test::sector_bytes(d.tracks[t.source_slot].sectors[s.slot]);
                EXPECT_TRUE(std::equal(data.begin(), data.end(), want.begin(), want.end())) << t.slot << " " << s.slot;
                ++sectors;
            }
            return RESULT_OK;
        }), RESULT_OK);
        EXPECT_EQ(sectors, 12u);
    }
}

TEST(SectorWalk, CapacityCountsTheWalksSlots) {
    test::MemoryDisk one_sided(disk_of(83, 1));  // cylinder 82 would be slot 164
    EXPECT_FALSE(source_fits(one_sided, WriterCapacity{164, 26, 7}));
    test::MemoryDisk fits(disk_of(82, 1));
    EXPECT_TRUE(source_fits(fits, WriterCapacity{164, 26, 7}));
    test::MemoryDisk third_head(disk_of(6, 3));
    EXPECT_FALSE(source_fits(third_head, WriterCapacity{}));
}

}  // namespace
}  // namespace zota
