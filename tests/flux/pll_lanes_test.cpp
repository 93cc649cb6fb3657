// The loop over several tracks at once gives each exactly what it gives alone.
#include <gtest/gtest.h>

#include <vector>

#include "formats/flux/pll.h"
#include "support/flux_builder.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

// The capture owns the intervals and index marks that the jobs refer to, so the tracks must
// outlive the run.
struct Track {
    test::FluxCapture capture;
    double ticks_per_cell;
};

// Tracks of every kind the lanes meet: different rates, jitter, lengths, long
// and glitch intervals (which leave the vector steps), a track of no flux.
std::vector<Track> tracks() {
    std::vector<Track> out;
    auto add = [&](const test::EncTrack& t, std::uint32_t rate, int revolutions, const test::FluxFaults& faults) {
        test::FluxSpec plan = test::flux_spec(t, revolutions, rate);
        plan.faults = faults;
        out.push_back({test::synthesise_flux(plan), plan.cell_seconds / plan.tick_seconds});
    };
    add(test::track_2hd_18x512(0, 0), 500, 2, {});
    add(test::track_2dd_16x256(1, 1), 250, 1, {.shift = 0.12, .seed = 2});
    add(test::track_2hd_26x128_fm(0, 0), 500, 1, {.wander = 0.1, .speed = 1.03, .seed = 3});
    add(test::track_2dd_16x256(2, 0), 300, 3, {.shift = 0.05, .drift = 0.02, .seed = 4});
    add(test::standard_track(false, 3, 0, 3, 1), 500, 1, {.shift = 0.3, .seed = 5});
    Track gaps = out[0];
    // From 1 to 7 ticks, far below half a cell: interval 0 becomes 1 tick, interval 997 becomes 4.
    for (std::size_t i = 0; i < gaps.capture.intervals.size(); i += 997) gaps.capture.intervals[i] = 1 + i % 7;
    // Just under the top of 32 bits, so sums that are too narrow would wrap. It runs second and
    // wins where both loops hit the same interval.
    for (std::size_t i = 500; i < gaps.capture.intervals.size(); i += 1499) gaps.capture.intervals[i] = 0xFFFFFFF0u - i;
    out.push_back(gaps);
    out.push_back({test::FluxCapture{}, 40});
    return out;
}

TEST(PllLanes, EveryTrackComesOutAsItDoesAlone) {
    const std::vector<Track> all = tracks();
    // Counts of 5 and 7 leave tracks over when lanes are filled by twos or fours. Seven takes in
    // the whole list, including the altered track and the empty one.
    for (const PllParams& params : {PLL_DEFAULT, PLL_SLOW})
        for (std::size_t count : {2u, 4u, 5u, 7u}) {
            // Sized before the jobs are made, because each job keeps a pointer into this vector
            // and growing it would leave them dangling.
            std::vector<CellStream> together(count), alone(count);
            std::vector<PllJob> jobs;
            for (std::size_t j = 0; j < count; ++j) {
                const Track& t = all[j % all.size()];
                jobs.push_back({t.capture.intervals, t.ticks_per_cell, t.capture.index_at, 1u << 24, &together[j]});
                run_pll(t.capture.intervals, t.ticks_per_cell, params, t.capture.index_at, 1u << 24, alone[j]);
            }
            run_pll_lanes(jobs, params);
            for (std::size_t j = 0; j < count; ++j) {
                // Asserted before the bytes are compared: std::equal below takes its length from
                // the lone result, and reads the other one just as far.
                ASSERT_EQ(together[j].cells, alone[j].cells) << count << " tracks, track " << j;
                EXPECT_EQ(together[j].marks, alone[j].marks) << count << " tracks, track " << j;
                EXPECT_TRUE(std::equal(alone[j].view().begin(), alone[j].view().end(), together[j].view().begin()))
                    << count << " tracks, track " << j;
            }
        }
}

}  // namespace
}  // namespace zota
