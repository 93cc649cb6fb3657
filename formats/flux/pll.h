// Flux intervals to recorded bit cells: a software phase-locked loop.
//
// The loop keeps a cell length (clock) and the time since the last cell boundary.
// Each flux transition is put on the cell boundary nearest to it: an interval of
// n cells gives n - 1 zero cells and a one. The part of the interval that does not
// fit whole cells (the phase error) is partly carried into the next interval
// (phase_adj of it is dropped: the loop moves its phase towards the transition),
// and a fraction of it corrects the clock (period_adj) while the loop is in lock;
// after a gap of more than LOCK_ZEROS zeros, where the error says nothing about the
// clock, the clock relaxes towards its nominal value instead. The clock never
// leaves nominal +- CLOCK_RANGE.
//
// Cells come out at the MFM cell rate of the data rate tried (two cells per data
// bit), the stream layout the track decoder reads: FM at the same controller rate
// comes out as two cells per FM cell.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zota {

struct PllParams {
    double period_adj;  // share of the phase error that corrects the clock, in lock
    double phase_adj;   // share of the phase error the loop's phase follows at once
};

//                                          period_adj  phase_adj
inline constexpr PllParams PLL_DEFAULT = {0.05, 0.60};   // locks fast, follows jitter that wanders
inline constexpr PllParams PLL_SLOW = {0.01, 0.10};      // rides out transitions shifted on their own
inline constexpr double PLL_CLOCK_RANGE = 0.10;          // the clock stays within 10 % of nominal
inline constexpr unsigned PLL_LOCK_ZEROS = 3;            // MFM and FM never have more zeros in a row
// An interval longer than this is no flux (an unformatted stretch, a capture's
// dropout): it counts as this long, so that no interval can make the loop emit
// without bound.
inline constexpr unsigned PLL_MAX_CELLS = 64;

// Recorded cells, first cell in bit 7 of byte 0 (the decoder's most significant
// bit first order).
struct CellStream {
    std::vector<std::uint8_t> bytes;  // reused from run to run; at least bytes_used() long
    std::uint64_t cells = 0;
    // The cell count at each interval index asked for, in the same order.
    std::vector<std::uint64_t> marks;

    std::uint64_t bytes_used() const { return (cells + 7) / 8; }
    std::span<const std::uint8_t> view() const { return {bytes.data(), static_cast<std::size_t>(bytes_used())}; }
};

// One track's run of the loop: intervals in sample ticks, the nominal cell
// ticks_per_cell ticks. marks: ascending interval indices (up to
// intervals.size()) whose cell positions are recorded in out.marks. The loop stops
// emitting at max_cells; marks past that point record where it stopped.
struct PllJob {
    std::span<const std::uint32_t> intervals;
    double ticks_per_cell = 1;
    std::span<const std::uint32_t> marks;
    std::uint64_t max_cells = 0;
    CellStream* out = nullptr;
};

void run_pll(std::span<const std::uint32_t> intervals, double ticks_per_cell, const PllParams& params,
             std::span<const std::uint32_t> marks, std::uint64_t max_cells, CellStream& out);

// The loop over several tracks at once, each coming out exactly as run_pll gives
// it: one track's loop is a chain of dependent steps, so the tracks' chains run
// side by side, four to a vector register where the processor has one.
void run_pll_lanes(std::span<const PllJob> jobs, const PllParams& params);

}  // namespace zota
