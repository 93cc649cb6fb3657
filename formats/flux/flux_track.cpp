#include "formats/flux/flux_track.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/read_settings.h"
#include "formats/track/cells.h"
#include "formats/track/decoded_track.h"

namespace zota {

namespace {

// MFM data rates of these disks in kbit/s: 2HD (and 8-inch FM), 2D and 2DD in a
// 360-rpm drive, 2D and 2DD. Tried in this order after the one the intervals
// suggest and the one that served the previous track. (The loop's clock range
// lets a neighbouring rate read a track at the range's edge; the suggested rate
// comes first so that a track is read, and reported, at its own.)
constexpr std::uint32_t RATES[] = {500, 300, 250};
// Nominal revolutions at 300 and 360 rpm.
constexpr double PERIOD_300 = 0.2;
constexpr double PERIOD_360 = 0.2 / 1.2;
// Index spacings outside these are no soft-sector revolutions (the holes of a
// hard-sectored disk, a broken count): such a track is read as if without index.
constexpr double MIN_PERIOD = 0.05;
constexpr double MAX_PERIOD = 1.0;
// A drive this far off its nominal speed is believed; farther, its index is
// trusted for the revolutions but not for the speed.
constexpr double MAX_SPEED_ERROR = 0.15;
// Cells per track at most: 32 revolutions at 500 kbit/s and 300 rpm are 12.8 M.
constexpr std::uint64_t MAX_CELLS = std::uint64_t{1} << 25;
// Two copies of one ID whose data start this close to the same place in the
// revolution are one sector. The cells of a revolution repeat to a few cells from
// one revolution to the next, and two sectors lie farther apart than this (the
// shortest, 128 bytes, takes over 2000 cells).
constexpr std::int64_t SAME_PLACE = 1000;
// Sectors kept per track at most: a track holds a few dozen, even in 32
// revolutions' copies; more are noise.
constexpr std::size_t MAX_ENTRIES = 1024;
// How many intervals the rate guess looks at.
constexpr std::size_t GUESS_INTERVALS = 8192;

std::uint32_t neighbour_rate(std::uint32_t rate) { return rate == 250 ? 300 : rate == 300 ? 250 : 0; }

enum Rank : std::uint8_t {
    RANK_BAD_ID = 0,    // its ID may be wrong too
    RANK_NO_DATA = 1,   // the ID is good, no data field follows it
    RANK_BAD_DATA = 2,  // the ID is good, the data field is not
    RANK_GOOD = 3,
};

Rank rank_of(const DecodedSector& s) {
    if (s.id_crc_error) return RANK_BAD_ID;
    if (s.no_data) return RANK_NO_DATA;
    return s.data_crc_error ? RANK_BAD_DATA : RANK_GOOD;
}

std::uint32_t id_key(const DecodedSector& s) {
    return (std::uint32_t{s.c} << 24) | (std::uint32_t{s.h} << 16) | (std::uint32_t{s.r} << 8) | s.n;
}

// The rate whose shortest MFM interval the intervals (at nominal speed) hold
// most: 2, 3.33 or 4 microseconds. 0 when none stands out.
std::uint32_t guess_rate(const FluxTrack& flux, double seconds_per_tick) {
    // The bands in ticks: 500 kbit/s (1.75, 2.29) us, 300 [2.83, 3.62), 250 [3.62, 4.45).
    auto ticks = [&](double us) { return us * 1e-6 / seconds_per_tick; };
    const double b500_lo = ticks(1.75), b500_hi = ticks(2.29), b300_lo = ticks(2.83), b300_hi = ticks(3.62),
                 b250_hi = ticks(4.45);
    std::size_t c500 = 0, c300 = 0, c250 = 0;
    const std::size_t n = std::min(flux.intervals.size(), GUESS_INTERVALS);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = flux.intervals[i];
        c500 += v > b500_lo && v < b500_hi;
        c300 += v >= b300_lo && v < b300_hi;
        c250 += v >= b300_hi && v < b250_hi;
    }
    const std::size_t floor = n / 50;  // 2 %
    if (c500 > floor) return 500;
    if (c300 > floor && c300 > c250) return 300;
    if (c250 > floor && c250 > c300) return 250;
    if (c300 + c250 == 0) return 0;
    return c300 > c250 ? 300 : 250;
}

}  // namespace

// ---- decoding one track ------------------------------------------------------

struct FluxDecoder::Run {
    CellStream cells;
    DecodedTrack track;
    std::vector<std::uint8_t> data;     // the decoded sectors' data, end to end
    std::vector<std::uint32_t> starts;  // of each sector's in data
    std::uint32_t rate = 0;
    bool slow = false;
    bool indexed = false;         // copies have places in the revolution
    double revolution_cells = 0;  // cells per revolution
};

struct FluxDecoder::Copy {
    std::uint32_t run = 0;
    std::uint32_t sector = 0;  // in the run's decoded track
    Rank rank = RANK_BAD_ID;
};

struct FluxDecoder::Entry {
    DecodedSector id;  // of its first copy
    double place = 0;  // in the revolution, cells from the index
    bool placeless = false;  // only copies without data field, whose place is not known
    Copy chosen;
    Rank first_rank = RANK_BAD_ID;
    bool only_slow = true;  // no copy from the default loop
    // The first copy whose data field is bad, and whether a later one of the same
    // run (another revolution) read other data: weak cells, a copy protection.
    Copy first_bad;
    bool has_first_bad = false;
    bool bad_data_differ = false;
};

namespace {

// Cells from a to b around a revolution of `length` cells (places lie in
// [0, length)); plain distance when length is 0.
double apart(double a, double b, double length) {
    const double d = std::fabs(a - b);
    return length > 0 ? std::min(d, length - d) : d;
}

// The entry of `places` (sorted by place) nearest to place within SAME_PLACE, or
// none: the neighbours on either side, and across the index.
const std::pair<double, std::uint32_t>* nearest(const std::vector<std::pair<double, std::uint32_t>>& places,
                                                double place, double length) {
    if (places.empty()) return nullptr;
    const std::size_t i = static_cast<std::size_t>(
        std::lower_bound(places.begin(), places.end(), std::make_pair(place, 0u)) - places.begin());
    const std::pair<double, std::uint32_t>* best = nullptr;
    double best_distance = SAME_PLACE;
    for (std::size_t k : {i, i - 1, std::size_t{0}, places.size() - 1}) {
        if (k >= places.size()) continue;
        const double d = apart(places[k].first, place, length);
        if (d <= best_distance) {
            best = &places[k];
            best_distance = d;
        }
    }
    return best;
}

}  // namespace

FluxDecoder::FluxDecoder() = default;
FluxDecoder::~FluxDecoder() = default;

// Every copy of the run joins the entry of its sector, or makes one. Copies with
// a good ID come first, so that a copy whose ID is damaged finds the sector by
// its place rather than make a sector of a wrong ID; and a good ID found by a
// later run takes over a sector that so far had only damaged ones.
void FluxDecoder::merge(const Run& run, std::uint32_t run_id, std::vector<Entry>& entries) const {
    const std::vector<std::uint64_t>& marks = run.cells.marks;
    const double length = run.indexed ? run.revolution_cells : 0;
    auto place_of = [&](const DecodedSector& s) -> double {
        const double at = 8.0 * s.data_offset + s.data_bit;
        if (!run.indexed || marks.empty() || !(length > 0)) return at;
        // After the last index at or before it; before the first: counted back
        // from the first, as the end of the revolution before.
        auto it = std::upper_bound(marks.begin(), marks.end(), static_cast<std::uint64_t>(at));
        const double from = it == marks.begin() ? static_cast<double>(marks.front()) - length
                                                : static_cast<double>(*(it - 1));
        const double place = std::fmod(at - from, length);
        return place < 0 ? place + length : place;
    };

    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> by_id;
    for (std::uint32_t e = 0; e < entries.size(); ++e) by_id[id_key(entries[e].id)].push_back(e);
    std::vector<std::pair<double, std::uint32_t>> damaged;
    if (run.indexed) {
        for (std::uint32_t e = 0; e < entries.size(); ++e)
            if (entries[e].chosen.rank == RANK_BAD_ID) damaged.emplace_back(entries[e].place, e);
        std::sort(damaged.begin(), damaged.end());
    }

    auto note_bad = [&](Entry& e, const Copy& copy) {
        if (copy.rank != RANK_BAD_DATA) return;
        if (!e.has_first_bad) {
            e.first_bad = copy;
            e.has_first_bad = true;
            return;
        }
        const DecodedSector& a = run.track.sectors[e.first_bad.sector];
        const DecodedSector& b = run.track.sectors[copy.sector];
        if (e.first_bad.run != copy.run || a.n != b.n) return;
        if (std::memcmp(run.data.data() + run.starts[e.first_bad.sector], run.data.data() + run.starts[copy.sector],
                        size_from_code(a.n)) != 0)
            e.bad_data_differ = true;
    };
    auto offer = [&](Entry& e, const Copy& copy) {
        if (!run.slow) e.only_slow = false;
        note_bad(e, copy);
        if (copy.rank > e.chosen.rank) e.chosen = copy;
    };
    auto add = [&](const DecodedSector& s, const Copy& copy, double place) -> Entry* {
        // A track holds a few dozen sectors; past this many, copies are noise.
        if (entries.size() >= MAX_ENTRIES) return nullptr;
        Entry e;
        e.id = s;
        e.place = place;
        e.chosen = copy;
        e.first_rank = copy.rank;
        e.only_slow = run.slow;
        note_bad(e, copy);
        by_id[id_key(s)].push_back(static_cast<std::uint32_t>(entries.size()));
        entries.push_back(e);
        return &entries.back();
    };

    const std::vector<DecodedSector>& sectors = run.track.sectors;
    double after = 0;  // where the copy before ends, for a copy without data field
    for (std::uint32_t k = 0; k < sectors.size(); ++k) {
        const DecodedSector& s = sectors[k];
        const Copy copy{run_id, k, rank_of(s)};
        if (copy.rank == RANK_BAD_ID) continue;
        if (copy.rank == RANK_NO_DATA) {
            // No data field gives no place: the same ID anywhere is this sector
            // (only a copy-protected track repeats an ID, and then not without
            // data); else it is placed after the copy before it, for the order.
            Entry* found = nullptr;
            if (auto it = by_id.find(id_key(s)); it != by_id.end()) found = &entries[it->second.front()];
            if (found)
                offer(*found, copy);
            else if (Entry* e = add(s, copy, after + 1))
                e->placeless = true;
            continue;
        }
        const double place = place_of(s);
        after = place + 8.0 * s.data_raw_length;
        Entry* found = nullptr;
        if (auto it = by_id.find(id_key(s)); it != by_id.end())
            for (std::uint32_t e : it->second)
                if (!run.indexed || entries[e].placeless || apart(entries[e].place, place, length) <= SAME_PLACE) {
                    found = &entries[e];
                    if (found->placeless) {
                        found->place = place;
                        found->placeless = false;
                    }
                    break;
                }
        const auto* near = found || !run.indexed ? nullptr : nearest(damaged, place, length);
        if (near && entries[near->second].chosen.rank == RANK_BAD_ID) {
            found = &entries[near->second];
            found->id = s;
            by_id[id_key(s)].push_back(near->second);
        }
        if (found)
            offer(*found, copy);
        else
            add(s, copy, place);
    }

    // Damaged IDs: by place where the revolution gives places, else by ID.
    std::vector<std::pair<double, std::uint32_t>> by_place;
    if (run.indexed) {
        for (std::uint32_t e = 0; e < entries.size(); ++e) by_place.emplace_back(entries[e].place, e);
        std::sort(by_place.begin(), by_place.end());
    }
    for (std::uint32_t k = 0; k < sectors.size(); ++k) {
        const DecodedSector& s = sectors[k];
        const Copy copy{run_id, k, rank_of(s)};
        if (copy.rank != RANK_BAD_ID) continue;
        const double place = place_of(s);
        Entry* found = nullptr;
        if (run.indexed) {
            if (const auto* near = nearest(by_place, place, length)) found = &entries[near->second];
        } else if (auto it = by_id.find(id_key(s)); it != by_id.end()) {
            found = &entries[it->second.front()];
        }
        if (found) {
            offer(*found, copy);
            continue;
        }
        const std::size_t before = entries.size();
        add(s, copy, place);
        // Another revolution's copy of the same damaged sector finds this one.
        if (run.indexed && entries.size() > before) {
            const std::pair<double, std::uint32_t> item(place, static_cast<std::uint32_t>(before));
            by_place.insert(std::lower_bound(by_place.begin(), by_place.end(), item), item);
        }
    }
}

// How a track is to be read: at which speed, at which rates in which order.
struct FluxDecoder::Plan {
    bool indexed = false;  // copies have places in the revolution
    double nominal = 0;    // nominal seconds a revolution
    double speed = 1;      // the capture's speed against the nominal one
    std::vector<std::uint32_t> order;

    double ticks_per_cell(const FluxTrack& flux, std::uint32_t rate) const {
        return cell(rate) / flux.tick_seconds * speed;
    }
    static double cell(std::uint32_t rate) { return 1.0 / (2000.0 * rate); }
};

FluxDecoder::Plan FluxDecoder::plan(const FluxTrack& flux) const {
    Plan p;
    // Speed: a drive a little fast or slow, or a disk recorded on one, is read at
    // the nominal rotation nearest to its index period.
    p.indexed = !flux.index_at.empty() && flux.index_period >= MIN_PERIOD && flux.index_period <= MAX_PERIOD;
    if (p.indexed) {
        p.nominal = std::fabs(flux.index_period - PERIOD_300) <= std::fabs(flux.index_period - PERIOD_360)
                        ? PERIOD_300
                        : PERIOD_360;
        p.speed = flux.index_period / p.nominal;
        if (std::fabs(p.speed - 1) > MAX_SPEED_ERROR) p.speed = 1;
    }
    auto want = [&](std::uint32_t rate) {
        if (rate != 0 && std::find(p.order.begin(), p.order.end(), rate) == p.order.end()) p.order.push_back(rate);
    };
    want(guess_rate(flux, flux.tick_seconds / p.speed));
    want(last_rate_);
    for (std::uint32_t rate : RATES) want(rate);
    return p;
}

// The run's cells decoded, and where its revolutions lie.
bool FluxDecoder::finish_run(const Plan& plan, Run& run) const {
    run.data.clear();
    if (cells_to_sectors({run.cells.view(), {/*lsb_first=*/false, /*fm_phase_skip=*/false}}, run.track, run.data) !=
        RESULT_OK)
        return false;
    // The decoder gives every sector with a data field its data, none without.
    run.starts.resize(run.track.sectors.size());
    std::uint64_t at = 0;
    for (std::size_t k = 0; k < run.track.sectors.size(); ++k) {
        run.starts[k] = static_cast<std::uint32_t>(at);
        if (!run.track.sectors[k].no_data) at += size_from_code(run.track.sectors[k].n);
    }
    const std::vector<std::uint64_t>& marks = run.cells.marks;
    run.indexed = plan.indexed;
    if (marks.size() >= 2 && marks.back() > marks.front())
        run.revolution_cells = static_cast<double>(marks.back() - marks.front()) / (marks.size() - 1);
    else
        run.revolution_cells = plan.nominal / Plan::cell(run.rate);
    // The decoder gives every sector its data (zeros without a data field).
    return at == run.data.size();
}

ResultCode FluxDecoder::decode(const FluxTrack& flux, FluxTrackResult& out) {
    const FluxTrack* one[] = {&flux};
    FluxTrackResult* result[] = {&out};
    return decode_batch(one, result);
}

ResultCode FluxDecoder::decode_batch(std::span<const FluxTrack* const> flux, std::span<FluxTrackResult* const> out) {
    return guard_no_memory([&]() -> ResultCode {
        if (runs_.size() < 3 * flux.size()) runs_.resize(3 * flux.size());
        // The first rate of every track through the default loop side by side.
        std::vector<Plan> plans;
        std::vector<PllJob> jobs;
        for (std::size_t k = 0; k < flux.size(); ++k) {
            plans.push_back(plan(*flux[k]));
            Run& first = runs_[3 * k + 1];
            first.rate = plans.back().order.front();
            first.slow = false;
            if (!flux[k]->intervals.empty() && flux[k]->tick_seconds > 0)
                jobs.push_back({flux[k]->intervals, plans.back().ticks_per_cell(*flux[k], first.rate), flux[k]->index_at,
                                MAX_CELLS, &first.cells});
        }
        run_pll_lanes(jobs, PLL_DEFAULT);
        for (std::size_t k = 0; k < flux.size(); ++k) {
            const ResultCode r = settle(*flux[k], plans[k], &runs_[3 * k], *out[k]);
            if (r != RESULT_OK) return r;
        }
        return RESULT_OK;
    });
}

// One track from its first run on: other rates while none gives good sectors,
// the slow loop where sectors are still bad, then the merged sectors' data.
ResultCode FluxDecoder::settle(const FluxTrack& flux, const Plan& plan, Run* runs, FluxTrackResult& out) {
    out.track = DecodedTrack{};
    out.data.clear();
    out.capture = TrackCapture{};
    out.capture.revolutions = flux.revolutions;
    out.capture.revolutions_unread = flux.revolutions_unread;
    if (flux.intervals.empty() || !(flux.tick_seconds > 0)) return RESULT_OK;

    Run& best = runs[0];
    Run& trial = runs[1];
    Run& slow = runs[2];
    std::vector<Entry> best_entries, entries;
    std::uint32_t best_good = 0;
    bool have_best = false;

    // The first rate's cells are in the trial run already.
    bool first = true;
    auto prepare = [&](Run& run, std::uint32_t rate, bool is_slow) {
        if (!first || is_slow) {
            run.rate = rate;
            run.slow = is_slow;
            run_pll(flux.intervals, plan.ticks_per_cell(flux, rate), is_slow ? PLL_SLOW : PLL_DEFAULT,
                    flux.index_at, MAX_CELLS, run.cells);
        }
        first = false;
        return finish_run(plan, run);
    };
    auto good_count = [](const std::vector<Entry>& list) {
        std::uint32_t good = 0;
        for (const Entry& e : list) good += e.chosen.rank == RANK_GOOD ? 1 : 0;
        return good;
    };
    // Every sector good, and no sector number missing between the lowest and
    // the highest: nothing left for another loop to find.
    auto complete = [](const std::vector<Entry>& list) {
        if (list.empty()) return false;
        std::vector<std::uint8_t> numbers;
        for (const Entry& e : list) {
            if (e.chosen.rank != RANK_GOOD) return false;
            numbers.push_back(e.id.r);
        }
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        return static_cast<std::uint32_t>(numbers.back() - numbers.front()) + 1 == numbers.size();
    };

    for (std::uint32_t rate : plan.order) {
        // A rate that gives good sectors is the track's, but for 250 and 300
        // kbit/s, which lie close enough for one to read the other at the
        // edge of the loop's range: there the other is tried too.
        if (best_good > 0 && rate != neighbour_rate(best.rate)) continue;
        if (!prepare(trial, rate, false)) return RESULT_NO_MEMORY;
        entries.clear();
        // Copies name their run by number: 1 the default loop's, 2 the slow one's.
        merge(trial, 1, entries);
        const std::uint32_t good = good_count(entries);
        if (!have_best || good > best_good || (good == best_good && best_entries.empty() && !entries.empty())) {
            std::swap(best, trial);
            best_entries.swap(entries);
            best_good = good;
            have_best = true;
        }
        if (best_good > 0 && complete(best_entries)) break;
    }
    if (best_entries.empty()) return RESULT_OK;
    if (!complete(best_entries)) {
        if (!prepare(slow, best.rate, true)) return RESULT_NO_MEMORY;
        if (slow.track.encoding == best.track.encoding) merge(slow, 2, best_entries);
    }
    last_rate_ = best.rate;

    if (best.indexed)
        std::stable_sort(best_entries.begin(), best_entries.end(),
                         [](const Entry& a, const Entry& b) { return a.place < b.place; });

    DecodedTrack& track = out.track;
    track.encoding = best.track.encoding;
    track.gap4a_count = best.track.gap4a_count;
    track.sync_count = best.track.sync_count;
    track.gap1_count = best.track.gap1_count;
    track.stream_length = static_cast<std::uint32_t>(
        std::min<double>(best.revolution_cells > 0 ? best.revolution_cells / 8 : best.cells.bytes_used(),
                         0xFFFFFFFFu));
    out.capture.data_rate = best.rate;
    for (const Entry& e : best_entries) {
        const Run& run = e.chosen.run == 2 ? slow : best;
        const DecodedSector& s = run.track.sectors[e.chosen.sector];
        if (!s.no_data) {
            const std::uint8_t* from = run.data.data() + run.starts[e.chosen.sector];
            out.data.insert(out.data.end(), from, from + size_from_code(s.n));
        }
        track.sectors.push_back(s);
        // Bad in every revolution, and read differently in two: weak.
        if (e.chosen.rank == RANK_BAD_DATA && e.bad_data_differ) track.sectors.back().weak = 1;
        if (e.chosen.rank == RANK_GOOD && (e.first_rank != RANK_GOOD || e.only_slow)) {
            if (e.chosen.run == 2)
                ++out.capture.from_slow_loop;
            else
                ++out.capture.from_later_revolution;
        }
    }
    track.sector_count = static_cast<std::uint32_t>(track.sectors.size());
    return RESULT_OK;
}

// ---- the image ---------------------------------------------------------------

// One decoding thread's buffers, kept from group to group.
struct FluxImage::Worker {
    FluxDecoder decoder;
    FluxTrack flux[GROUP];
};

// Slots [first, first + count) read and decoded, the rate given tried first.
void FluxImage::decode_group(Worker& worker, std::uint32_t first, std::uint32_t count, std::uint32_t rate) {
    const FluxTrack* in[GROUP];
    FluxTrackResult* results[GROUP];
    std::size_t n = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        Slot& slot = slots_[first + k];
        FluxTrack& flux = worker.flux[k];
        flux.clear();
        clear_refusal();
        slot.error = read_flux(first + k, flux, slot.warnings);
        if (slot.error != RESULT_OK) {
            // The reason is this thread's; the opening thread tells it.
            slot.reason = last_refusal();
            return;
        }
        slot.flux = !flux.intervals.empty();
        if (slot.flux) {
            in[n] = &flux;
            results[n++] = &slot.result;
        }
    }
    worker.decoder.prefer_rate(rate);
    clear_refusal();
    const ResultCode r = worker.decoder.decode_batch(std::span(in, n), std::span(results, n));
    if (r != RESULT_OK) {
        slots_[first].error = r;
        slots_[first].reason = last_refusal();
    }
}

ResultCode FluxImage::decode_all(std::uint32_t track_slots) {
    slots_.clear();
    slots_.resize(track_slots);
    const ReadSettings& settings = read_settings();
    std::mutex told;
    std::uint32_t done = 0;
    auto tell = [&](std::uint32_t count) {
        if (!settings.progress) return;
        std::lock_guard<std::mutex> hold(told);
        done += count;
        settings.progress(done, track_slots);
    };

    // Up to the first track that gives sectors, one at a time: its rate is
    // every later track's first choice, so the rest may go in any order.
    auto first = std::make_unique<Worker>();
    std::uint32_t next = 0, rate = 0;
    while (next < track_slots && rate == 0) {
        decode_group(*first, next, 1, 0);
        if (slots_[next].error != RESULT_OK) return refuse(slots_[next].error, slots_[next].reason);
        rate = slots_[next].result.capture.data_rate;
        tell(1);
        ++next;
    }

    const std::uint32_t groups = (track_slots - next + GROUP - 1) / GROUP;
    std::atomic<std::uint32_t> claimed{0};
    auto work = [&](Worker& worker) {
        for (std::uint32_t g = claimed.fetch_add(1); g < groups; g = claimed.fetch_add(1)) {
            const std::uint32_t from = next + g * GROUP;
            const std::uint32_t count = std::min(GROUP, track_slots - from);
            decode_group(worker, from, count, rate);
            tell(count);
        }
    };
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<Worker>> workers;
    const std::uint32_t wanted = std::min(std::max(settings.threads, 1u), std::max(groups, 1u));
    try {
        for (std::uint32_t t = 1; t < wanted; ++t) {
            workers.push_back(std::make_unique<Worker>());
            threads.emplace_back(work, std::ref(*workers.back()));
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones there are do the work.
    }
    work(*first);
    for (std::thread& t : threads) t.join();

    // As one thread would have stopped: at the first slot that failed.
    for (const Slot& slot : slots_)
        if (slot.error != RESULT_OK) return refuse(slot.error, slot.reason);
    for (const Slot& slot : slots_) flux_warnings_.insert(flux_warnings_.end(), slot.warnings.begin(), slot.warnings.end());
    return RESULT_OK;
}

ResultCode FluxImage::load_track(std::uint32_t slot, DecodedTrack& track, std::vector<std::uint8_t>& data) {
    if (captures_.size() <= slot) captures_.resize(slot + 1);
    if (captured_.size() <= slot) captured_.resize(slot + 1);
    Slot& s = slots_[slot];
    if (!s.flux) return RESULT_OK;
    captures_[slot] = s.result.capture;
    captured_[slot] = true;
    track = std::move(s.result.track);
    data.swap(s.result.data);
    std::vector<std::uint8_t>().swap(s.result.data);
    return RESULT_OK;
}

ResultCode FluxImage::decode_slots(std::uint32_t track_slots) {
    ResultCode r = guard_no_memory([&] { return decode_all(track_slots); });
    if (r == RESULT_OK) r = decode_tracks(track_slots);
    std::vector<Slot>().swap(slots_);
    return r;
}

void FluxImage::get_disk_info(DiskInfo& out) {
    reset_disk_info(out);
    out.track_count = static_cast<std::uint32_t>(tracks_.size());
    out.density = classify_density(*this, out.track_count);
}

bool FluxImage::get_track_capture(std::uint32_t track, TrackCapture& out) {
    if (track >= captured_.size() || !captured_[track]) return false;
    out = captures_[track];
    return true;
}

}  // namespace zota
