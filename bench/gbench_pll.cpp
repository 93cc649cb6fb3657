// Flux decoding throughput, in flux transitions (intervals) per second: the loop
// over one track, over eight side by side (as an image's tracks go), and a whole
// track through the loop, the decoder and the revolution merge.
//
//   Clean:    a 2HD track of 18 x 512, two revolutions at 500 kbit/s, 25 ns ticks,
//             every interval a whole number of cells (as a tool writes an image).
//   Jittered: the same with every transition moved by 10 % of a cell (Gaussian),
//             the drive 2 % fast and its speed drifting by 1 %.
#include <benchmark/benchmark.h>

#include "formats/flux/flux_track.h"
#include "formats/flux/pll.h"
#include "support/flux_builder.h"
#include "support/track_encoder.h"

namespace {

using namespace zota;

test::FluxCapture capture(bool jittered) {
    test::FluxSpec plan = test::flux_spec(test::track_2hd_18x512(7, 1), 2, 500);
    if (jittered) plan.faults = {.shift = 0.10, .speed = 1.02, .drift = 0.01, .seed = 11};
    return test::synthesise_flux(plan);
}

FluxTrack track_of(const test::FluxCapture& c) {
    FluxTrack t;
    t.intervals.assign(c.intervals.begin(), c.intervals.end());
    t.tick_seconds = c.tick_seconds;
    t.index_at = c.index_at;
    t.index_period = 0.2;
    t.revolutions = 2;
    return t;
}

void pll(benchmark::State& state, bool jittered) {
    const test::FluxCapture c = capture(jittered);
    CellStream cells;
    for (auto _ : state) {
        run_pll(c.intervals, 40, PLL_DEFAULT, c.index_at, 1u << 25, cells);
        benchmark::DoNotOptimize(cells.cells);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.intervals.size()));
}

// Eight tracks through the loop side by side, as an image decodes them.
void pll_lanes(benchmark::State& state, bool jittered) {
    const test::FluxCapture c = capture(jittered);
    std::vector<CellStream> cells(8);
    std::vector<PllJob> jobs;
    for (CellStream& out : cells) jobs.push_back({c.intervals, 40, c.index_at, 1u << 25, &out});
    for (auto _ : state) {
        run_pll_lanes(jobs, PLL_DEFAULT);
        benchmark::DoNotOptimize(cells[0].cells);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * jobs.size() * c.intervals.size()));
}

void whole_track(benchmark::State& state, bool jittered) {
    const FluxTrack flux = track_of(capture(jittered));
    FluxDecoder decoder;
    FluxTrackResult result;
    for (auto _ : state) {
        if (decoder.decode(flux, result) != RESULT_OK || result.track.sector_count != 18)
            state.SkipWithError("track did not decode whole");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * flux.intervals.size()));
}

void BM_PllClean(benchmark::State& state) { pll(state, false); }
void BM_PllJittered(benchmark::State& state) { pll(state, true); }
void BM_PllLanesClean(benchmark::State& state) { pll_lanes(state, false); }
void BM_PllLanesJittered(benchmark::State& state) { pll_lanes(state, true); }
void BM_FluxTrackClean(benchmark::State& state) { whole_track(state, false); }
void BM_FluxTrackJittered(benchmark::State& state) { whole_track(state, true); }

}  // namespace

BENCHMARK(BM_PllClean)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PllJittered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PllLanesClean)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PllLanesJittered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FluxTrackClean)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FluxTrackJittered)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
