// What the flux tests share: a synthesised capture as the decoder's input, small
// tracks that decode quickly, and the check of a whole decoded disk.
#pragma once

#include <gtest/gtest.h>

#include <map>

#include "core/disk_image.h"
#include "formats/flux/flux_track.h"
#include "support/flux_builder.h"
#include "support/image_reads.h"
#include "support/track_encoder.h"

namespace zota::test {

// The capture as a reader hands it over: intervals, pulses, the mean revolution.
inline FluxTrack flux_track(const FluxCapture& c) {
    FluxTrack t;
    t.intervals.assign(c.intervals.begin(), c.intervals.end());
    t.tick_seconds = c.tick_seconds;
    t.index_at = c.index_at;
    double sum = 0;
    for (std::uint32_t r : c.revolution_ticks) sum += r;
    if (!c.revolution_ticks.empty()) t.index_period = sum / c.revolution_ticks.size() * c.tick_seconds;
    t.revolutions = c.index_at.size() >= 2 ? static_cast<std::uint32_t>(c.index_at.size() - 1) : 0;
    return t;
}

// Four sectors of 256 bytes in a 100 ms revolution at 500 kbit/s: small and quick.
inline EncTrack small_track(int c, int h) {
    return standard_track(false, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 4, 1, 6250);
}

// Every slot of the image holds exactly the sectors of its track, in order,
// with their data; the others are absent.
inline void expect_disk(DiskImage& image, const std::map<std::uint32_t, EncTrack>& tracks) {
    DiskInfo disk;
    image.get_disk_info(disk);
    std::uint32_t slots = 0;
    for (const auto& [slot, track] : tracks) slots = std::max(slots, slot + 1);
    EXPECT_GE(disk.track_count, slots);
    for (std::uint32_t t = 0; t < disk.track_count; ++t) {
        TrackInfo info;
        image.get_track_info(t, info);
        const auto it = tracks.find(t);
        if (it == tracks.end()) {
            EXPECT_TRUE(info.absent) << "slot " << t;
            continue;
        }
        const EncTrack& track = it->second;
        ASSERT_FALSE(info.absent) << "slot " << t;
        ASSERT_EQ(info.sector_count, track.sectors.size()) << "slot " << t;
        for (std::uint32_t s = 0; s < info.sector_count; ++s) {
            SectorInfo si;
            image.get_sector_info(t, s, si);
            const EncSector& e = track.sectors[s];
            EXPECT_EQ(si.c, e.c);
            EXPECT_EQ(si.h, e.h);
            EXPECT_EQ(si.r, e.r);
            EXPECT_EQ(si.n, e.n);
            EXPECT_EQ(si.fm, track.fm ? 1u : 0u);
            EXPECT_EQ(si.status, STATUS_OK) << "slot " << t << " R" << int(e.r);
            EXPECT_EQ(read_whole_sector(image, t, s), sector_data(e)) << "slot " << t << " R" << int(e.r);
        }
    }
}

}  // namespace zota::test
