#include "formats/flux/pll.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zota {

namespace {

// Time runs in fixed point, 2^shift units to the sample tick: 256 (finer than any
// capture's jitter), or fewer for a cell so long that the clock would not stay
// below 2^15 units. So every step is 32-bit integer work, a phase error fits 16
// bits for the shares' multiplies, and four tracks fit one SSE2 register. A
// track's shift depends on its cell only, so that it comes out the same alone or
// beside others.
constexpr int MOST_SHIFT = 8;
constexpr std::int32_t CLOCK_LIMIT = 30000;
// Shares in Q16: 0.05 is 3277.
std::int32_t q16(double share) { return static_cast<std::int32_t>(std::lround(share * 65536.0)); }
// A cell shorter than a tick cannot be told from the next; one longer than this
// is no cell of a floppy disk.
constexpr double MIN_TICKS_PER_CELL = 1;
constexpr double MAX_TICKS_PER_CELL = 20000;
// Intervals are taken in pieces of this many between checks of the buffer's room.
constexpr std::size_t CHUNK = 4096;

// What all tracks of one run share.
struct Shared {
    int shift = 0;
    std::int32_t period = 0;  // period_adj, Q16
    // The phase error carried on, Q16, as keep_r x error + (keep x error) >> 16
    // with keep in 16 signed bits: 0.4 is 26214, 0.9 is error - 6554 / 65536.
    std::int32_t keep = 0;
    std::int32_t keep_r = 0;
};

struct Consts {
    std::uint32_t cap = 0;  // ticks: PLL_MAX_CELLS cells
    std::int32_t centre = 0, clock_min = 0, clock_max = 0;
};

struct Lane {
    std::int32_t ticks = 0;  // time since the last cell boundary, in units
    std::int32_t clock = 0;
};

double clamp_cell(double ticks_per_cell) {
    if (!(ticks_per_cell >= MIN_TICKS_PER_CELL)) return MIN_TICKS_PER_CELL;
    return std::min(ticks_per_cell, MAX_TICKS_PER_CELL);
}

Consts consts_of(double ticks_per_cell, int shift) {
    const double tpc = clamp_cell(ticks_per_cell);
    Consts c;
    c.centre = static_cast<std::int32_t>(std::lround(std::ldexp(tpc, shift)));
    const std::int32_t range = (c.centre * q16(PLL_CLOCK_RANGE)) >> 16;
    c.clock_min = c.centre - range;
    c.clock_max = c.centre + range;
    c.cap = static_cast<std::uint32_t>(std::ceil(PLL_MAX_CELLS * tpc));
    return c;
}

// One interval: the cells it gives (0: too short to reach a cell, it joins the
// next). The vector steps below compute the same, in the same integers.
inline std::uint32_t step(Lane& l, const Consts& k, const Shared& sh, std::uint32_t x) {
    const std::int32_t t = l.ticks + static_cast<std::int32_t>(std::min(x, k.cap) << sh.shift);
    const std::int32_t half = l.clock >> 1;
    if (t < half) {
        l.ticks = t;
        return 0;
    }
    // The boundary nearest the transition: n cells, the residual in
    // [-clock / 2, clock / 2).
    const std::int32_t to2 = half + l.clock, to3 = to2 + l.clock, to4 = to3 + l.clock, to5 = to4 + l.clock;
    std::int32_t n, residual;
    if (t >= to5) {
        // More than PLL_LOCK_ZEROS zeros: out of lock, the clock drifts home.
        n = 1 + (t - half) / l.clock;
        residual = t - n * l.clock;
        l.clock += ((k.centre - l.clock) * sh.period) >> 16;
    } else {
        // Masks rather than a multiply: the residual feeds the next interval, so
        // its path is the loop's speed.
        const std::int32_t m2 = -static_cast<std::int32_t>(t >= to2), m3 = -static_cast<std::int32_t>(t >= to3),
                           m4 = -static_cast<std::int32_t>(t >= to4);
        n = 1 - m2 - m3 - m4;
        residual = t - l.clock - (m2 & l.clock) - (m3 & l.clock) - (m4 & l.clock);
        l.clock += (residual * sh.period) >> 16;
    }
    l.clock = std::clamp(l.clock, k.clock_min, k.clock_max);
    l.ticks = sh.keep_r * residual + ((residual * sh.keep) >> 16);
    return static_cast<std::uint32_t>(n);
}

// ---- cells from the counts ---------------------------------------------------

// Four intervals of 1 to 4 cells each at once: index (n0-1) | (n1-1) << 2 | ...,
// entry (length << 16) | the cells, first interval's highest.
struct Groups {
    std::uint32_t entry[256];
};

constexpr Groups make_groups() {
    Groups g{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint32_t cells = 0, length = 0;
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned n = ((i >> (2 * k)) & 3) + 1;
            cells = (cells << n) | 1;
            length += n;
        }
        g.entry[i] = (length << 16) | cells;
    }
    return g;
}

constexpr Groups kGroups = make_groups();

// Cells go into a 64-bit accumulator, whole 32-bit words out of it, most
// significant byte first. The state lives in locals of the loop that uses it (a
// store through a byte pointer could alias a member, which would go back to
// memory at every store).
struct EmitState {
    std::size_t pos = 0;     // bytes stored
    std::uint64_t acc = 0;   // pending cells in the low `bits` bits
    unsigned bits = 0;

    std::uint64_t cells() const { return 8 * static_cast<std::uint64_t>(pos) + bits; }
};

// `length` cells (at most 32), the last `length` bits of `cells`. The word is
// stored whether or not it is complete (an incomplete one is stored again when it
// is): no branch that the data decide.
inline void put_cells(std::uint8_t* out, std::size_t& pos, std::uint64_t& acc, unsigned& bits, std::uint32_t cells,
                      unsigned length) {
    acc = (acc << length) | cells;
    bits += length;
    const unsigned whole = bits >= 32 ? 32 : 0;
    bits -= whole;
    std::uint32_t word = static_cast<std::uint32_t>(acc >> bits);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    std::memcpy(out + pos, &word, 4);
    pos += whole / 8;
}

// n - 1 zero cells and a one; nothing for 0.
inline void put_run(std::uint8_t* out, std::size_t& pos, std::uint64_t& acc, unsigned& bits, std::uint32_t n) {
    for (; n > 32; n -= 16) put_cells(out, pos, acc, bits, 0, 16);
    if (n > 0) put_cells(out, pos, acc, bits, 1, n);
}

// What is pending, padded with zero cells to a whole byte.
void finish_cells(std::uint8_t* out, EmitState& e) {
    while (e.bits >= 8) {
        e.bits -= 8;
        out[e.pos++] = static_cast<std::uint8_t>(e.acc >> e.bits);
    }
    if (e.bits > 0) out[e.pos] = static_cast<std::uint8_t>(e.acc << (8 - e.bits));
}

// Room for one chunk: an interval gives at most this many cells.
constexpr std::size_t MOST_CELLS = 2 * PLL_MAX_CELLS;
constexpr std::size_t CHUNK_BYTES = CHUNK * MOST_CELLS / 8 + 16;

// Emits counts[from, to) into out at e; the buffer has room for them.
void emit_range(const std::uint8_t* counts, std::size_t from, std::size_t to, std::uint8_t* out, EmitState& e) {
    std::size_t pos = e.pos;
    std::uint64_t acc = e.acc;
    unsigned bits = e.bits;
    std::size_t i = from;
    for (; i + 4 <= to; i += 4) {
        std::uint32_t w;
        std::memcpy(&w, counts + i, 4);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
        const std::uint32_t v = w - 0x01010101u;
        // Four counts of 1 to 4 (all of clean MFM and FM) in one step.
        if (v & 0xFCFCFCFCu) [[unlikely]] {
            for (std::size_t k = 0; k < 4; ++k) put_run(out, pos, acc, bits, counts[i + k]);
            continue;
        }
        const std::uint32_t g = kGroups.entry[(v & 3) | ((v >> 6) & 0x0C) | ((v >> 12) & 0x30) | ((v >> 18) & 0xC0)];
        put_cells(out, pos, acc, bits, g & 0xFFFF, g >> 16);
    }
    for (; i < to; ++i) put_run(out, pos, acc, bits, counts[i]);
    e.pos = pos;
    e.acc = acc;
    e.bits = bits;
}

// A track's cells, `count` intervals of them, emitted piece by piece by
// range(from, to, out, state) between the checks of room, marks and the bound.
template <class Range>
void emit_track(const PllJob& job, std::size_t count, Range&& range) {
    CellStream& out = *job.out;
    out.marks.clear();
    if (out.bytes.size() < CHUNK_BYTES) out.bytes.resize(CHUNK_BYTES);
    EmitState e;
    std::size_t next_mark = 0;
    std::size_t i = 0;
    auto mark = [&] {
        while (next_mark < job.marks.size() && job.marks[next_mark] <= i) {
            out.marks.push_back(e.cells());
            ++next_mark;
        }
    };
    while (i < count && e.cells() < job.max_cells) {
        mark();
        std::size_t end = std::min(count, i + CHUNK);
        if (next_mark < job.marks.size())
            end = std::min<std::size_t>(end, std::max<std::size_t>(job.marks[next_mark], i + 1));
        if (out.bytes.size() < e.pos + CHUNK_BYTES) out.bytes.resize(std::max(out.bytes.size() * 2, e.pos + CHUNK_BYTES));
        range(i, end, out.bytes.data(), e);
        i = end;
    }
    mark();
    while (next_mark < job.marks.size()) {
        out.marks.push_back(e.cells());
        ++next_mark;
    }
    const std::uint64_t cells = e.cells();
    finish_cells(out.bytes.data(), e);
    out.cells = std::min(cells, job.max_cells);
}

// ---- the loop over several tracks ---------------------------------------------

// A lane runs one job at a time; when it is done it takes the next.
struct LaneJob {
    std::size_t job = 0;
    std::size_t at = 0;  // intervals done
    Lane state;
    Consts k;
};

#if defined(__SSE2__)
constexpr std::size_t LANES = 4;

// Runs the four lanes' jobs side by side for `steps` intervals each, writing each
// interval's count into its job's counts.
void vector_steps(std::array<LaneJob, LANES>& lanes, std::span<const PllJob> jobs,
                  std::span<std::vector<std::uint8_t>> counts, const Shared& sh, std::size_t steps) {
    const std::uint32_t* in[LANES];
    std::uint8_t* out[LANES];
    alignas(16) std::int32_t ticks[LANES], clock[LANES], cap[LANES], lo[LANES], hi[LANES];
    for (std::size_t l = 0; l < LANES; ++l) {
        in[l] = jobs[lanes[l].job].intervals.data() + lanes[l].at;
        out[l] = counts[lanes[l].job].data() + lanes[l].at;
        ticks[l] = lanes[l].state.ticks;
        clock[l] = lanes[l].state.clock;
        cap[l] = static_cast<std::int32_t>(lanes[l].k.cap);
        lo[l] = lanes[l].k.clock_min;
        hi[l] = lanes[l].k.clock_max;
    }
    __m128i t = _mm_load_si128(reinterpret_cast<const __m128i*>(ticks));
    __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(clock));
    const __m128i caps = _mm_load_si128(reinterpret_cast<const __m128i*>(cap));
    // Intervals compare unsigned: with the top bit flipped, as signed.
    const __m128i top = _mm_set1_epi32(static_cast<std::int32_t>(0x80000000u));
    const __m128i caps_flipped = _mm_xor_si128(caps, top);
    const __m128i c_min = _mm_load_si128(reinterpret_cast<const __m128i*>(lo));
    const __m128i c_max = _mm_load_si128(reinterpret_cast<const __m128i*>(hi));
    const __m128i shift = _mm_cvtsi32_si128(sh.shift);
    // Multipliers in the low half of each lane, 0 in the high half: pmaddwd then
    // gives the 16 x 16 product of the lane's low half, which holds the error.
    const __m128i period = _mm_set1_epi32(sh.period & 0xFFFF);
    const __m128i keep = _mm_set1_epi32(sh.keep & 0xFFFF);
    const __m128i keep_r = _mm_set1_epi32(-sh.keep_r);
    const __m128i four = _mm_set1_epi32(4);

    // The scalar step for all four lanes, for the rare interval the vector step
    // does not take (shorter than half a cell, or longer than four cells).
    auto scalar = [&](std::size_t i, __m128i& counts_out) {
        _mm_store_si128(reinterpret_cast<__m128i*>(ticks), t);
        _mm_store_si128(reinterpret_cast<__m128i*>(clock), c);
        alignas(16) std::int32_t n[LANES];
        for (std::size_t l = 0; l < LANES; ++l) {
            Lane s{ticks[l], clock[l]};
            n[l] = static_cast<std::int32_t>(step(s, lanes[l].k, sh, in[l][i]));
            ticks[l] = s.ticks;
            clock[l] = s.clock;
        }
        t = _mm_load_si128(reinterpret_cast<const __m128i*>(ticks));
        c = _mm_load_si128(reinterpret_cast<const __m128i*>(clock));
        counts_out = _mm_load_si128(reinterpret_cast<const __m128i*>(n));
    };

    std::size_t i = 0;
    for (; i + 4 <= steps; i += 4) {
        __m128i packed = _mm_setzero_si128();
        for (int k = 0; k < 4; ++k) {
            const std::size_t at = i + static_cast<std::size_t>(k);
            __m128i x = _mm_setr_epi32(static_cast<std::int32_t>(in[0][at]), static_cast<std::int32_t>(in[1][at]),
                                       static_cast<std::int32_t>(in[2][at]), static_cast<std::int32_t>(in[3][at]));
            const __m128i over = _mm_cmpgt_epi32(_mm_xor_si128(x, top), caps_flipped);
            x = _mm_or_si128(_mm_and_si128(over, caps), _mm_andnot_si128(over, x));
            const __m128i tn = _mm_add_epi32(t, _mm_sll_epi32(x, shift));
            const __m128i half = _mm_srai_epi32(c, 1);
            const __m128i to2 = _mm_add_epi32(half, c);
            const __m128i to3 = _mm_add_epi32(to2, c);
            const __m128i to4 = _mm_add_epi32(to3, c);
            const __m128i to5 = _mm_add_epi32(to4, c);
            const __m128i taken = _mm_andnot_si128(_mm_cmpgt_epi32(half, tn), _mm_cmpgt_epi32(to5, tn));
            __m128i n;
            if (_mm_movemask_epi8(taken) != 0xFFFF) {
                scalar(at, n);
            } else {
                const __m128i lt2 = _mm_cmpgt_epi32(to2, tn);
                const __m128i lt3 = _mm_cmpgt_epi32(to3, tn);
                const __m128i lt4 = _mm_cmpgt_epi32(to4, tn);
                n = _mm_add_epi32(four, _mm_add_epi32(lt2, _mm_add_epi32(lt3, lt4)));
                __m128i r = _mm_sub_epi32(tn, _mm_slli_epi32(c, 2));
                r = _mm_add_epi32(r, _mm_and_si128(lt2, c));
                r = _mm_add_epi32(r, _mm_and_si128(lt3, c));
                r = _mm_add_epi32(r, _mm_and_si128(lt4, c));
                c = _mm_add_epi32(c, _mm_srai_epi32(_mm_madd_epi16(r, period), 16));
                // The clock lies in 0 .. 2^15 - 1: its low half compares as a
                // signed 16-bit value, its high half is 0 on both sides.
                c = _mm_max_epi16(_mm_min_epi16(c, c_max), c_min);
                t = _mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(r, keep), 16), _mm_and_si128(r, keep_r));
            }
            packed = _mm_or_si128(packed, _mm_sll_epi32(n, _mm_cvtsi32_si128(8 * k)));
        }
        alignas(16) std::uint32_t words[LANES];
        _mm_store_si128(reinterpret_cast<__m128i*>(words), packed);
        for (std::size_t l = 0; l < LANES; ++l) {
            std::uint32_t w = words[l];
            if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
            std::memcpy(out[l] + i, &w, 4);
        }
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(ticks), t);
    _mm_store_si128(reinterpret_cast<__m128i*>(clock), c);
    for (std::size_t l = 0; l < LANES; ++l) {
        Lane s{ticks[l], clock[l]};
        for (std::size_t k = i; k < steps; ++k) out[l][k] = static_cast<std::uint8_t>(step(s, lanes[l].k, sh, in[l][k]));
        lanes[l].state = s;
        lanes[l].at += steps;
    }
}
#endif

int shift_of(double ticks_per_cell) {
    int shift = MOST_SHIFT;
    while (shift > 0 && std::ldexp(clamp_cell(ticks_per_cell), shift) * (1 + PLL_CLOCK_RANGE) + 2 > CLOCK_LIMIT)
        --shift;
    return shift;
}

Shared shared_of(const PllParams& params, int shift) {
    Shared sh;
    sh.shift = shift;
    sh.period = q16(params.period_adj);
    const std::int32_t keep = 65536 - q16(params.phase_adj);
    sh.keep_r = keep >= 32768 ? 1 : 0;
    sh.keep = keep >= 32768 ? keep - 65536 : keep;
    return sh;
}

LaneJob start(const PllJob& job, std::size_t index) {
    LaneJob lane;
    lane.job = index;
    lane.k = consts_of(job.ticks_per_cell, shift_of(job.ticks_per_cell));
    lane.state = Lane{0, lane.k.centre};
    return lane;
}

void finish_scalar(LaneJob& lane, const PllJob& job, const Shared& sh, std::uint8_t* counts) {
    for (std::size_t i = lane.at; i < job.intervals.size(); ++i)
        counts[i] = static_cast<std::uint8_t>(step(lane.state, lane.k, sh, job.intervals[i]));
    lane.at = job.intervals.size();
}

// One track alone: each interval's cells emitted as it is stepped.
void run_alone(const PllJob& job, const PllParams& params) {
    const Shared sh = shared_of(params, shift_of(job.ticks_per_cell));
    LaneJob lane = start(job, 0);
    const std::uint32_t* in = job.intervals.data();
    emit_track(job, job.intervals.size(), [&](std::size_t from, std::size_t to, std::uint8_t* out, EmitState& e) {
        Lane s = lane.state;
        std::size_t pos = e.pos;
        std::uint64_t acc = e.acc;
        unsigned bits = e.bits;
        for (std::size_t i = from; i < to; ++i) put_run(out, pos, acc, bits, step(s, lane.k, sh, in[i]));
        lane.state = s;
        e.pos = pos;
        e.acc = acc;
        e.bits = bits;
    });
}

}  // namespace

void run_pll_lanes(std::span<const PllJob> jobs, const PllParams& params) {
    if (jobs.empty()) return;
    // Tracks of the usual cells share the vector lanes; any other runs alone.
    std::vector<std::size_t> shared;
    for (std::size_t j = 0; j < jobs.size(); ++j)
        if (shift_of(jobs[j].ticks_per_cell) == MOST_SHIFT) shared.push_back(j);
#if defined(__SSE2__)
    if (shared.size() >= 2) {
        std::vector<std::vector<std::uint8_t>> counts(jobs.size());
        for (std::size_t j : shared) counts[j].resize(jobs[j].intervals.size());
        const Shared sh = shared_of(params, MOST_SHIFT);
        // Lanes without a job of their own run a copy of the first one's, into
        // counts that are thrown away.
        std::vector<PllJob> all(jobs.begin(), jobs.end());
        const std::size_t real = jobs.size();
        std::size_t next = 0;
        std::array<LaneJob, LANES> lanes;
        for (LaneJob& lane : lanes) {
            if (next < shared.size()) {
                lane = start(all[shared[next]], shared[next]);
                ++next;
            } else {
                all.push_back(all[shared[0]]);
                counts.emplace_back(all.back().intervals.size());
                lane = start(all.back(), all.size() - 1);
            }
        }
        auto remaining = [&](const LaneJob& lane) { return all[lane.job].intervals.size() - lane.at; };
        for (;;) {
            std::size_t steps = remaining(lanes[0]);
            for (const LaneJob& lane : lanes) steps = std::min(steps, remaining(lane));
            if (steps > 0) vector_steps(lanes, all, counts, sh, steps);
            // A lane whose job is done takes the next; when none is left, the
            // others end on their own.
            bool refilled = false;
            for (LaneJob& lane : lanes)
                if (remaining(lane) == 0 && next < shared.size()) {
                    lane = start(all[shared[next]], shared[next]);
                    ++next;
                    refilled = true;
                }
            if (!refilled) break;
        }
        for (LaneJob& lane : lanes)
            if (lane.job < real) finish_scalar(lane, all[lane.job], sh, counts[lane.job].data());
        for (std::size_t j : shared) {
            const std::uint8_t* c = counts[j].data();
            emit_track(jobs[j], counts[j].size(), [&](std::size_t from, std::size_t to, std::uint8_t* out,
                                                      EmitState& e) { emit_range(c, from, to, out, e); });
        }
    } else {
        shared.clear();
    }
#else
    shared.clear();
#endif
    for (std::size_t j = 0; j < jobs.size(); ++j)
        if (std::find(shared.begin(), shared.end(), j) == shared.end()) run_alone(jobs[j], params);
}

void run_pll(std::span<const std::uint32_t> intervals, double ticks_per_cell, const PllParams& params,
             std::span<const std::uint32_t> marks, std::uint64_t max_cells, CellStream& out) {
    const PllJob job{intervals, ticks_per_cell, marks, max_cells, &out};
    run_pll_lanes({&job, 1}, params);
}

}  // namespace zota
