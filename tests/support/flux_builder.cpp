/*
 * Makes flux captures from encoded tracks and writes them as SCP images or KryoFlux streams.
 * synthesise_flux turns cells into transition times, disturbs them as the plan asks, and rounds
 * them to whole-tick intervals with index pulses given as interval numbers. That FluxCapture is
 * what both writers start from: scp_revolutions cuts it at the pulses for build_scp, while
 * build_kf_stream writes it as one stream with index blocks among the intervals. Random draws come
 * from one seeded generator in a fixed order, so the same plan gives the same capture.
 */
#include "support/flux_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

#include "base/bytes.h"

namespace zota::test {

Bytes track_cells(const EncTrack& track) { return encode_track(track, /*lsb_first=*/false); }

FluxSpec flux_spec(const EncTrack& track, int revolutions, std::uint32_t rate_kbps, double tick_seconds) {
    FluxSpec plan;
    plan.revolutions.assign(static_cast<std::size_t>(revolutions), track);
    // There are two cells to a data bit: 500 kbit/s gives cells of 1 microsecond, 250 kbit/s cells
    // of 2.
    plan.cell_seconds = 1.0 / (2000.0 * rate_kbps);
    plan.tick_seconds = tick_seconds;
    return plan;
}

FluxCapture synthesise_flux(const FluxSpec& plan) {
    std::mt19937 rng(plan.faults.seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    const double cell = plan.cell_seconds;

    // Transition and pulse times in seconds from the first revolution's index.
    std::vector<double> times;
    std::vector<double> pulses;
    std::vector<double> durations;
    double t = 0;
    for (std::size_t r = 0; r < plan.revolutions.size(); ++r) {
        const Bytes cells = track_cells(plan.revolutions[r]);
        const std::uint64_t n = 8 * static_cast<std::uint64_t>(cells.size());
        const bool last = r + 1 == plan.revolutions.size();
        // A last_share below 1 stops the transitions early in the last revolution. Time still runs
        // through all n cells, so its duration is that of a whole revolution.
        const auto recorded = static_cast<std::uint64_t>(last ? std::llround(n * plan.last_share) : n);
        pulses.push_back(t);
        const double start = t;
        for (std::uint64_t p = 0; p < n; ++p) {
            // Drift swings the speed through one sine wave per revolution, starting and ending at
            // the base speed.
            const double speed =
                plan.faults.speed * (1 + plan.faults.drift * std::sin(2 * std::numbers::pi * p / static_cast<double>(n)));
            const bool one = (cells[p / 8] >> (7 - p % 8)) & 1;
            if (one && p < recorded) {
                // The shift moves this transition alone and never enters t, so such errors do not
                // add up along the track. The draw is made even when shift is 0.
                double at = t + plan.faults.shift * cell * gauss(rng);
                bool lost = false;
                for (const FluxDamage& d : plan.damage)
                    if (d.revolution == r && p >= d.from_cell && p < d.to_cell) {
                        // In a damaged range about three transitions in ten vanish, and the others
                        // get a further random shift with a spread of 0.4 cell.
                        lost = chance(rng) < 0.3;
                        at += 0.4 * cell * gauss(rng);
                    }
                if (!lost) times.push_back(at);
            }
            t += cell / speed;
        }
        durations.push_back(t - start);
        // The pulse that closes the last revolution exists only if that revolution was recorded to
        // its end. It makes pulses one longer than durations.
        if (last && recorded == n) pulses.push_back(t);
    }
    // Random shifts can carry a transition past its neighbour, and the intervals below need rising
    // times.
    std::sort(times.begin(), times.end());

    FluxCapture out;
    out.tick_seconds = plan.tick_seconds;
    double begin = 0;
    // The start is worked out from the base speed without drift, so with drift it may fall
    // slightly off the cell named.
    if (plan.start_cell > 0) begin += plan.start_cell * cell / plan.faults.speed;
    const double tick = plan.tick_seconds;
    std::int64_t previous = 0;
    for (double at : times) {
        if (at < begin) continue;
        const std::int64_t ticks = std::llround((at - begin) / tick);
        // The interval is measured from the sum of those already written, so rounding does not
        // build up. With 25 ns ticks, transitions at 1.01 and 2.02 microseconds round to 40 and 81
        // and give intervals of 40 and 41.
        std::int64_t v = ticks - previous;
        if (plan.faults.wander > 0) v += std::llround(plan.faults.wander * cell / tick * gauss(rng));
        // Two transitions that round to one tick still get an interval of at least 1. The excess
        // is in previous and comes off the next interval.
        v = std::max<std::int64_t>(v, 1);
        out.intervals.push_back(static_cast<std::uint32_t>(v));
        previous += v;
    }
    if (plan.index) {
        // The interval a pulse falls in: the first whose transition comes after it.
        std::vector<std::int64_t> ends;
        std::int64_t sum = 0;
        for (std::uint32_t v : out.intervals) ends.push_back(sum += v);
        for (std::size_t k = 0; k < pulses.size(); ++k) {
            // A pulse before the start is dropped together with its duration, which keeps index_at
            // and revolution_ticks in step.
            if (pulses[k] < begin) continue;
            const std::int64_t at = std::llround((pulses[k] - begin) / tick);
            // The result is the number of intervals that end at or before the pulse. With ends 40,
            // 81 and 120, a pulse at 81 gives 2; one after the last end gives the interval count.
            const auto it = std::upper_bound(ends.begin(), ends.end(), at);
            out.index_at.push_back(static_cast<std::uint32_t>(it - ends.begin()));
            // The closing pulse starts no revolution and so has no duration.
            if (k < durations.size()) out.revolution_ticks.push_back(static_cast<std::uint32_t>(std::llround(durations[k] / tick)));
        }
    }
    return out;
}

// ---- SCP ---------------------------------------------------------------------

namespace {

std::vector<std::uint16_t> scp_words(const std::vector<std::uint32_t>& intervals, std::size_t from, std::size_t to) {
    std::vector<std::uint16_t> words;
    for (std::size_t i = from; i < to; ++i) {
        std::uint32_t v = intervals[i];
        // A zero word stands for 65536 ticks carried into the next word: 70000 becomes 0, 4464.
        for (; v > 0xFFFF; v -= 0x10000) words.push_back(0);
        // A remainder of 0 is written as 1, since a zero here would read as one more carry. An
        // interval of 65536 thus becomes 0, 1.
        words.push_back(static_cast<std::uint16_t>(v == 0 ? 1 : v));
    }
    return words;
}

std::uint32_t ticks_of(const std::vector<std::uint32_t>& intervals, std::size_t from, std::size_t to) {
    std::uint64_t sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += intervals[i];
    return static_cast<std::uint32_t>(sum);
}

// The caller gets the offset of the length word, not of the text. The length leaves out the
// closing NUL.
void put_string(Bytes& out, std::uint32_t& slot_value, const std::string& text) {
    slot_value = static_cast<std::uint32_t>(out.size());
    out.push_back(static_cast<std::uint8_t>(text.size()));
    out.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

}  // namespace

std::vector<ScpRevolution> scp_revolutions(const FluxCapture& c) {
    std::vector<ScpRevolution> revs;
    const std::vector<std::uint32_t>& iv = c.intervals;
    // Without index pulses the whole capture counts as one revolution.
    if (c.index_at.empty()) {
        revs.push_back({ticks_of(iv, 0, iv.size()), scp_words(iv, 0, iv.size()), {}, {}});
        return revs;
    }
    // Flux before the first pulse becomes a revolution of its own, timed by the sum of its
    // intervals.
    if (c.index_at.front() > 0)
        revs.push_back({ticks_of(iv, 0, c.index_at.front()), scp_words(iv, 0, c.index_at.front()), {}, {}});
    for (std::size_t k = 0; k < c.index_at.size(); ++k) {
        const std::size_t from = c.index_at[k];
        const std::size_t to = k + 1 < c.index_at.size() ? c.index_at[k + 1] : iv.size();
        // A closing pulse at the end of the capture has no intervals behind it and adds nothing.
        if (from >= to) continue;
        // The known duration is preferred because a last revolution cut short has intervals that
        // sum to less.
        const std::uint32_t time = k < c.revolution_ticks.size() ? c.revolution_ticks[k] : ticks_of(iv, from, to);
        revs.push_back({time, scp_words(iv, from, to), {}, {}});
    }
    return revs;
}

Bytes build_scp(const ScpFile& f) {
    // At least one revolution is stated even when no track has any.
    std::size_t most = 1;
    std::uint32_t low = 167, high = 0;
    for (const ScpTrack& t : f.tracks) {
        most = std::max(most, t.revolutions.size());
        low = std::min(low, t.entry);
        high = std::max(high, t.entry);
    }
    if (f.tracks.empty()) low = high = 0;
    const std::uint8_t revs = f.revolutions.value_or(static_cast<std::uint8_t>(most));

    // The track table follows the 16-byte header, and unlisted entries stay 0.
    Bytes out(16 + 4 * std::size_t{f.table_entries}, 0);
    std::copy(f.signature.begin(), f.signature.begin() + std::min<std::size_t>(3, f.signature.size()), out.begin());
    out[3] = f.version;
    out[4] = f.disk_type;
    out[5] = revs;
    out[6] = f.start_track.value_or(static_cast<std::uint8_t>(low));
    out[7] = f.end_track.value_or(static_cast<std::uint8_t>(high));
    out[8] = static_cast<std::uint8_t>(f.flags | (f.footer ? 0x20 : 0));
    out[9] = f.cell_width;
    out[10] = f.heads;
    out[11] = f.resolution;
    if (f.extension_block) {
        // EXTS, its length, one WRSP chunk: flags and 168 splice positions.
        const std::size_t at = out.size();
        out.resize(at + 8 + 8 + 4 + 4 * 168, 0);
        std::copy_n("EXTS", 4, out.begin() + static_cast<std::ptrdiff_t>(at));
        // A length leaves out the 8 bytes of name and length before it: 684 for the block, 676 for
        // the chunk inside.
        put_le32(out.data(), at + 4, 8 + 4 + 4 * 168);
        std::copy_n("WRSP", 4, out.begin() + static_cast<std::ptrdiff_t>(at + 8));
        put_le32(out.data(), at + 12, 4 + 4 * 168);
    }
    for (const ScpTrack& t : f.tracks) {
        const std::size_t tdh = out.size();
        // A track whose entry lies outside the table is still laid down, but nothing points to it.
        if (t.entry < f.table_entries) put_le32(out.data(), 16 + 4 * std::size_t{t.entry}, static_cast<std::uint32_t>(tdh));
        const std::size_t entries = revs;
        // Every track gets as many revolution entries as the header states. Missing revolutions
        // leave zero entries, and surplus ones are not written.
        out.resize(tdh + 4 + 12 * entries + (t.checksum_word ? 4 : 0), 0);
        std::copy(t.signature.begin(), t.signature.begin() + std::min<std::size_t>(3, t.signature.size()),
                  out.begin() + static_cast<std::ptrdiff_t>(tdh));
        out[tdh + 3] = t.number.value_or(static_cast<std::uint8_t>(t.entry));
        std::uint32_t sum = 0;
        for (std::size_t k = 0; k < t.revolutions.size() && k < entries; ++k) {
            const ScpRevolution& r = t.revolutions[k];
            const std::size_t data = out.size();
            for (std::uint16_t w : r.words) {
                out.push_back(static_cast<std::uint8_t>(w >> 8));
                out.push_back(static_cast<std::uint8_t>(w));
                // The track sum adds the 16-bit words, unlike the file checksum, which adds bytes.
                sum += w;
            }
            put_le32(out.data(), tdh + 4 + 12 * k, r.index_ticks);
            put_le32(out.data(), tdh + 8 + 12 * k, r.word_count.value_or(static_cast<std::uint32_t>(r.words.size())));
            // Data offsets count from the track header. With 5 entries and a checksum word, the
            // first data lies at 4 + 60 + 4 = 68.
            put_le32(out.data(), tdh + 12 + 12 * k, r.data_offset.value_or(static_cast<std::uint32_t>(data - tdh)));
        }
        if (t.checksum_word) put_le32(out.data(), tdh + 4 + 12 * entries, sum);
    }
    if (f.footer) {
        std::uint32_t strings[6] = {};
        put_string(out, strings[4], "zota tests");
        // The footer is the last 48 bytes and ends with its signature. String offsets left at 0
        // have no string behind them.
        const std::size_t at = out.size();
        out.resize(at + 48, 0);
        for (int k = 0; k < 6; ++k) put_le32(out.data(), at + 4 * k, strings[k]);
        out[at + 0x2B] = 0x24;
        std::copy_n("FPCS", 4, out.begin() + static_cast<std::ptrdiff_t>(at + 0x2C));
    }
    std::uint32_t checksum = 0;
    // The sum covers everything behind the 16-byte header, so it has to wait until tracks and
    // footer are complete. It becomes 0 when flag 0x10 is set, unless the test gives a value.
    for (std::size_t i = 16; i < out.size(); ++i) checksum += out[i];
    if (out[8] & 0x10) checksum = 0;
    put_le32(out.data(), 12, f.checksum.value_or(checksum));
    return out;
}

// ---- KryoFlux ------------------------------------------------------------------

namespace {

// Keeps two counts: out.size() is the place in the file, position the place in the stream.
// Out-of-band blocks advance the first alone, and the positions stored in such blocks use the
// second.
class KfWriter {
public:
    Bytes out;
    std::uint64_t position = 0;

    void stream(std::initializer_list<std::uint8_t> bytes) {
        out.insert(out.end(), bytes);
        position += bytes.size();
    }
    void oob(std::uint8_t type, const Bytes& payload) {
        out.push_back(0x0D);
        out.push_back(type);
        out.push_back(static_cast<std::uint8_t>(payload.size()));
        out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
        out.insert(out.end(), payload.begin(), payload.end());
    }
    // Nop blocks up to the next multiple of 16 bytes of file.
    void pad() {
        // The nops go through stream() and so count in position. A file of 27 bytes lacks 5 and
        // gets a three-byte nop, then a two-byte one.
        while (out.size() % 16 != 0) {
            const std::size_t gap = 16 - out.size() % 16;
            if (gap >= 3)
                stream({0x0A, 0x09, 0x08});
            else if (gap == 2)
                stream({0x09, 0x08});
            else
                stream({0x08});
        }
    }
    void interval(std::uint32_t v) {
        for (; v > 0xFFFF; v -= 0x10000) stream({0x0B});
        // Values below 0x0E cannot stand alone, because those bytes are block codes; 0x0D is
        // written as 00 0D. Further examples: 300 gives 01 2C, 3000 gives 0C 0B B8, and 66000
        // gives 0B for 65536, then 01 D0 for the remaining 464.
        if (v >= 0x0E && v <= 0xFF)
            stream({static_cast<std::uint8_t>(v)});
        else if (v < 0x800)
            stream({static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
        else
            stream({0x0C, static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    }
};

Bytes le32_bytes(std::initializer_list<std::uint32_t> values) {
    Bytes b;
    for (std::uint32_t v : values)
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    return b;
}

}  // namespace

Bytes build_kf_stream(const FluxCapture& c, const KfOptions& o) {
    KfWriter w;
    const double ick = o.sck / 8;
    if (o.kf_info) {
        std::string text = "host_date=2026.12.18, host_time=22:30:00";
        w.oob(0x04, Bytes(text.begin(), text.end()));
        w.out.back() = 0;  // the NUL that ends the text, counted in the size
        text = "name=KryoFlux DiskSystem, version=3.00s";
        if (o.state_clocks) {
            // A stated clock changes the text alone; the index counters below keep to o.sck.
            const double stated = o.stated_sck.value_or(o.sck);
            char clocks[96];
            std::snprintf(clocks, sizeof clocks, ", sck=%.7f, ick=%.10f", stated, stated / 8);
            text += clocks;
        }
        text.push_back('\0');
        w.oob(0x04, Bytes(text.begin(), text.end()));
    }

    // Pulse times in ticks from the stream's start, for the index counters.
    std::vector<std::int64_t> ends;
    std::int64_t sum = 0;
    for (std::uint32_t v : c.intervals) ends.push_back(sum += v);
    struct Pending {
        std::uint64_t position;
        std::uint32_t index_counter;
        std::uint32_t due;  // write after this many intervals in all
    };
    std::vector<Pending> pending;
    std::size_t next_pulse = 0;
    const std::uint32_t base_counter = 123456;
    auto queue_pulses = [&](std::size_t i) {
        // This runs before interval i is written, so w.position is where the next stream byte will
        // go. Pulses past the last interval are picked up by the call after the loop.
        while (next_pulse < c.index_at.size() && c.index_at[next_pulse] <= i) {
            const bool at_start = c.index_at[next_pulse] == 0 && next_pulse == 0;
            if (!(at_start && o.drop_first_pulse)) {
                // A pulse is placed at the end of the interval before it. The counter runs at an
                // eighth of the sample clock, so a pulse at tick 8000 gets base_counter + 1000.
                const std::int64_t at = c.index_at[next_pulse] > 0 ? ends[c.index_at[next_pulse] - 1] : 0;
                const bool zero = at_start && o.first_pulse_at_start;
                pending.push_back({zero ? 0 : w.position,
                                   zero ? 0u : static_cast<std::uint32_t>(base_counter + std::llround(at * ick / o.sck)),
                                   static_cast<std::uint32_t>(i) + o.pulse_delay});
            }
            // A dropped pulse must be stepped over as well, or the loop would not end.
            ++next_pulse;
        }
    };
    auto flush_pulses = [&](std::size_t written, bool all) {
        while (!pending.empty() && (all || pending.front().due <= written)) {
            // Padding makes the block start at a multiple of 16 bytes of file. The pulse's
            // position was taken earlier and does not move with it.
            if (o.nop_padding) w.pad();
            w.oob(0x02, le32_bytes({static_cast<std::uint32_t>(pending.front().position), 0, pending.front().index_counter}));
            pending.erase(pending.begin());
        }
    };
    for (std::size_t i = 0; i < c.intervals.size(); ++i) {
        queue_pulses(i);
        // Flushing after queueing lets a pulse with no delay appear directly before its interval.
        flush_pulses(i, false);
        if (o.stream_info_every && i > 0 && i % o.stream_info_every == 0) {
            // The padding comes first because its nops count in the position stated by this block.
            if (o.nop_padding) w.pad();
            w.oob(0x01, le32_bytes({static_cast<std::uint32_t>(static_cast<std::int64_t>(w.position) + o.stream_info_error),
                                    static_cast<std::uint32_t>(i / 1000)}));
        }
        w.interval(c.intervals[i]);
    }
    queue_pulses(c.intervals.size());
    // Pulses whose delay reaches beyond the last interval are written here.
    flush_pulses(c.intervals.size(), true);
    // A carry with no interval behind it; it comes before the end block so that the final position
    // includes it.
    if (o.dangling_overflow) w.stream({0x0B});
    if (o.stream_end) w.oob(0x03, le32_bytes({static_cast<std::uint32_t>(w.position), o.end_result}));
    if (o.eof_block) w.out.insert(w.out.end(), {0x0D, 0x0D, 0x0D, 0x0D});
    return w.out;
}

// Slots alternate between the two sides: slot 5 gives the prefix followed by 02.1.raw. The two
// digits hold for slots up to 199.
std::u16string kf_name(const std::u16string& prefix, std::uint32_t slot) {
    std::u16string name = prefix;
    const std::uint32_t c = slot / 2;
    name.push_back(static_cast<char16_t>(u'0' + c / 10));
    name.push_back(static_cast<char16_t>(u'0' + c % 10));
    name += u".";
    name.push_back(static_cast<char16_t>(u'0' + slot % 2));
    name += u".raw";
    return name;
}

void put_kf_set(MemoryFiles& files, const std::u16string& prefix, const std::map<std::uint32_t, Bytes>& streams) {
    // Slots missing from the map get no file, which leaves gaps in the set.
    for (const auto& [slot, bytes] : streams) files.put(kf_name(prefix, slot), bytes);
}

}  // namespace zota::test
