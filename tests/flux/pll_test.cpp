// The loop alone: clean flux back to its cells at any sample clock, and its
// bounds on intervals that are too long, too short, or too many.
#include <gtest/gtest.h>

#include <vector>

#include "formats/flux/pll.h"
#include "support/flux_builder.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

bool cell(const std::vector<std::uint8_t>& bytes, std::uint64_t k) { return (bytes[k / 8] >> (7 - k % 8)) & 1; }

struct ClockCase {
    const char* name;
    double cell_seconds;
    double tick_seconds;
};

class PllClocks : public ::testing::TestWithParam<ClockCase> {};

// A transition at the start of cell p ends an interval of p cells counted from
// the index: the loop puts its one on the last of them, one cell early.
TEST_P(PllClocks, CleanFluxGivesBackItsCells) {
    const ClockCase& c = GetParam();
    test::FluxSpec plan;
    plan.revolutions = {test::track_2dd_16x256(3, 1)};
    plan.cell_seconds = c.cell_seconds;
    plan.tick_seconds = c.tick_seconds;
    const test::FluxCapture capture = test::synthesise_flux(plan);
    const test::Bytes cells = test::track_cells(plan.revolutions[0]);

    CellStream out;
    run_pll(capture.intervals, c.cell_seconds / c.tick_seconds, PLL_DEFAULT, {}, 1u << 24, out);
    std::uint64_t last_one = 0;
    for (std::uint64_t k = 0; k < 8 * cells.size(); ++k)
        if (cell(cells, k)) last_one = k;
    ASSERT_EQ(out.cells, last_one);
    std::uint64_t differ = 0;
    for (std::uint64_t k = 0; k < out.cells; ++k) differ += cell(out.bytes, k) != cell(cells, k + 1);
    EXPECT_EQ(differ, 0u);
}

INSTANTIATE_TEST_SUITE_P(Clocks, PllClocks,
                         ::testing::Values(ClockCase{"scp_1us", 1e-6, 25e-9}, ClockCase{"scp_2us", 2e-6, 25e-9},
                                           ClockCase{"scp_1667ns", 1e-6 / 0.6, 25e-9},
                                           ClockCase{"scp_1us_50ns_ticks", 1e-6, 50e-9},
                                           ClockCase{"kryoflux_1us", 1e-6, 1 / 24027428.5714285},
                                           ClockCase{"kryoflux_2us", 2e-6, 1 / 24027428.5714285}),
                         [](const auto& info) { return std::string(info.param.name); });

// Cells out of intervals given in cells of 40 ticks.
CellStream run_cells(const std::vector<double>& in_cells, std::uint64_t max_cells = 1u << 20,
                     std::vector<std::uint32_t> marks = {}) {
    std::vector<std::uint32_t> intervals;
    for (double v : in_cells) intervals.push_back(static_cast<std::uint32_t>(v * 40));
    CellStream out;
    run_pll(intervals, 40, PLL_DEFAULT, marks, max_cells, out);
    return out;
}

TEST(Pll, NoIntervalGivesMoreThanItsBoundOfCells) {
    for (double length : {100.0, 1000.0, 100000000.0}) {
        const CellStream out = run_cells({2, 2, length, 2});
        EXPECT_LE(out.cells, 2 + 2 + PLL_MAX_CELLS + 1 + 2) << length;
        EXPECT_GE(out.cells, 2 + 2 + PLL_MAX_CELLS - 1 + 2) << length;
    }
    std::vector<std::uint32_t> huge = {0xFFFFFFFFu, 0xFFFFFFFFu};
    CellStream out;
    run_pll(huge, 40, PLL_DEFAULT, {}, 1u << 20, out);
    EXPECT_LE(out.cells, 2 * (PLL_MAX_CELLS + 1));
}

TEST(Pll, IntervalShorterThanHalfACellJoinsTheNext) {
    const CellStream out = run_cells({2, 0.3, 1.7, 2});
    ASSERT_EQ(out.cells, 6u);
    for (std::uint64_t k = 0; k < 6; ++k) EXPECT_EQ(cell(out.bytes, k), k % 2 == 1) << k;
}

TEST(Pll, MarksGiveTheCellsBeforeTheirIntervals) {
    const CellStream out = run_cells({2, 3, 4, 2, 3}, 1u << 20, {0, 2, 2, 5});
    EXPECT_EQ(out.marks, (std::vector<std::uint64_t>{0, 5, 5, 14}));
}

TEST(Pll, StopsAtItsBoundOfCells) {
    std::vector<double> many(50000, 2.0);
    const CellStream out = run_cells(many, 1000, {49999});
    EXPECT_EQ(out.cells, 1000u);
    ASSERT_EQ(out.marks.size(), 1u);
    EXPECT_LE(out.marks[0], 100000u);
}

}  // namespace
}  // namespace zota
