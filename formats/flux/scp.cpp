// SCP flux image. Little-endian fields; flux words big-endian.
//
//   Header (16 bytes):
//     0x00  3    signature       "SCP"
//     0x03  u8   version         (not used)
//     0x04  u8   disk type       (not used)
//     0x05  u8   revolutions     1..255 per track; the first 32 are read
//     0x06  u8   start track     \  0..167, start <= end; the table is read whole
//     0x07  u8   end track       /
//     0x08  u8   flags           bit 0 index-cued (else the first of several
//                                revolutions starts anywhere: it is read as the end
//                                of the revolution before the first index),
//                                bit 4 checksum not computed, bit 6 extended mode
//                                (not a floppy: refused); others not used
//     0x09  u8   cell width      0 or 16 (bits per flux word)
//     0x0A  u8   heads           0 both sides, 1 side 0 only, 2 side 1 only
//     0x0B  u8   resolution      0..15: a tick is 25 ns x (1 + resolution)
//     0x0C  u32  checksum        sum of the bytes from 0x10 to the end (0: none)
//
//   Track table at 0x10: up to 168 u32 file offsets of track headers, entry
//   t = cylinder x 2 + side, 0 = no track. The table ends where the lowest track
//   header starts (writers make it shorter than 168). A one-sided file whose even
//   and odd entries are both used holds its tracks one after the other: entry n is
//   track 2n + side.
//
//   Track header (at its table offset):
//     0     3    "TRK"
//     3     u8   track number    = the table entry's number
//     4+12k u32  index time      of revolution k, in ticks: 0 ends the revolutions
//     8+12k u32  flux words      of revolution k, at most 1 M: 0 ends them too
//    12+12k u32  data offset     of revolution k, from the track header's start
//
//   Flux data: big-endian u16 words, each the ticks to the next transition;
//   0 adds 65536 ticks to the next word's interval (a trailing run is dropped).
//   No two revolutions' words overlap. An extension footer and text after the
//   tracks are not read.
#include "formats/flux/scp.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/bytes.h"
#include "formats/flux/flux_track.h"

namespace zota {

namespace {

constexpr std::uint32_t HEADER_SIZE = 16;
constexpr std::uint32_t TABLE_OFFSET = 0x10;
constexpr std::uint32_t TABLE_ENTRIES = 168;
constexpr std::uint32_t TRACK_HEADER_SIZE = 4;
constexpr std::uint32_t REVOLUTION_ENTRY = 12;
constexpr std::uint8_t FLAG_INDEX_CUED = 0x01;
constexpr std::uint8_t FLAG_NO_CHECKSUM = 0x10;
constexpr std::uint8_t FLAG_EXTENDED = 0x40;
constexpr std::uint8_t MAX_RESOLUTION = 15;
constexpr double TICK_SECONDS = 25e-9;
// Words per revolution at most: one at 500 kbit/s holds about 100 000.
constexpr std::uint32_t MAX_WORDS = 1u << 20;
// An index time above one second is no revolution of a floppy disk.
constexpr double MAX_INDEX_SECONDS = 1.0;

ResultCode check_header(const std::uint8_t* h) {
    if (std::memcmp(h, "SCP", 3) != 0) return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);
    if (h[5] == 0) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    if (h[7] >= TABLE_ENTRIES || h[6] > h[7]) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    if (h[8] & FLAG_EXTENDED) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    if (h[9] != 0 && h[9] != 16) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    if (h[10] > 2) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    if (h[11] > MAX_RESOLUTION) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    return RESULT_OK;
}

// Big-endian words to intervals, one for one; true when a 0 word is among them.
bool widen_words(const std::uint8_t* w, std::uint32_t count, std::uint32_t* dest) {
    std::uint32_t i = 0;
    bool zeros = false;
#if defined(__SSE2__)
    const __m128i none = _mm_setzero_si128();
    __m128i zero_seen = none;
    for (; i + 8 <= count; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 2 * std::size_t{i}));
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        zero_seen = _mm_or_si128(zero_seen, _mm_cmpeq_epi16(v, none));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i), _mm_unpacklo_epi16(v, none));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i + 4), _mm_unpackhi_epi16(v, none));
    }
    zeros = _mm_movemask_epi8(zero_seen) != 0;
#endif
    for (; i < count; ++i) {
        dest[i] = be16(w, 2 * std::size_t{i});
        zeros |= dest[i] == 0;
    }
    return zeros;
}

struct Revolution {
    std::uint32_t index_ticks = 0;
    std::uint32_t words = 0;
    std::uint64_t data = 0;  // file offset
};

struct TrackEntry {
    std::vector<Revolution> revolutions;  // what is read, in file order
    bool head = false;                    // the first is a part revolution before the first index
    std::uint32_t unread = 0;             // stored beyond what is read
};

class ScpImage final : public FluxImage {
public:
    ResultCode open(OpenCallback open, std::uint64_t user_data, std::u16string_view path);
    void check_integrity(std::vector<ImageWarning>& out) override;

protected:
    ResultCode read_flux(std::uint32_t track, FluxTrack& out, std::vector<ImageWarning>& warnings) override;

private:
    ResultCode read_track_header(std::uint32_t entry, std::uint64_t offset, std::uint32_t number, TrackEntry& out);

    std::uint64_t file_size_ = 0;
    std::array<std::uint8_t, HEADER_SIZE> header_{};
    double tick_ = TICK_SECONDS;
    std::vector<TrackEntry> entries_;  // by track slot
};

ResultCode ScpImage::open(OpenCallback open, std::uint64_t user_data, std::u16string_view path) {
    ResultCode r = open_through(open, user_data, path, true, stream_);
    if (r != RESULT_OK) return r;
    if (!stream_->size(file_size_)) return RESULT_SIZE_FAILED;
    if (!stream_->read_at(0, HEADER_SIZE, header_.data())) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    r = check_header(header_.data());
    if (r != RESULT_OK) return r;
    tick_ = TICK_SECONDS * (1 + header_[11]);

    // The table as far as the file reaches, then cut where the first track
    // header starts.
    const std::uint32_t fit = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(TABLE_ENTRIES, (file_size_ - HEADER_SIZE) / 4));
    std::array<std::uint8_t, 4 * TABLE_ENTRIES> table{};
    if (fit == 0 || !stream_->read_at(TABLE_OFFSET, 4 * fit, table.data()))
        return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    std::uint32_t entries = fit;
    std::uint32_t lowest = 0;
    for (std::uint32_t e = 0; e < fit; ++e) {
        const std::uint32_t at = le32(table.data(), 4 * e);
        if (at != 0 && (lowest == 0 || at < lowest)) lowest = at;
    }
    if (lowest == 0) return refuse(RESULT_BAD_FORMAT, REFUSED_EMPTY);
    if (lowest < TABLE_OFFSET + 4 * entries) {
        // A track header inside the file header, or before any entry, is no layout.
        if (lowest < TABLE_OFFSET + 4) return refuse(RESULT_BAD_FORMAT, REFUSED_LAYOUT);
        entries = (lowest - TABLE_OFFSET) / 4;
    }

    // Consecutive one-sided tracks: both parities used while the header names one side.
    const std::uint8_t heads = header_[10];
    bool even = false, odd = false;
    for (std::uint32_t e = 0; e < entries; ++e)
        if (le32(table.data(), 4 * e) != 0) (e % 2 ? odd : even) = true;
    const bool consecutive = heads != 0 && even && odd;
    auto slot_of = [&](std::uint32_t e) { return consecutive ? 2 * e + (heads - 1u) : e; };

    std::uint32_t slots = 0;
    for (std::uint32_t e = 0; e < entries; ++e)
        if (le32(table.data(), 4 * e) != 0) slots = std::max(slots, slot_of(e) + 1);
    entries_.assign(slots, TrackEntry{});
    for (std::uint32_t e = 0; e < entries; ++e) {
        const std::uint32_t at = le32(table.data(), 4 * e);
        if (at == 0) continue;
        r = read_track_header(e, at, slot_of(e), entries_[slot_of(e)]);
        if (r != RESULT_OK) return r;
    }
    // Every revolution's flux lies in a stretch of the file of its own: flux read
    // twice would be decoded twice, and a file whose every track names one run
    // would cost the decoding of far more flux than it holds.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const TrackEntry& t : entries_)
        for (const Revolution& rev : t.revolutions) ranges.emplace_back(rev.data, rev.data + 2 * std::uint64_t{rev.words});
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t k = 1; k < ranges.size(); ++k)
        if (ranges[k].first < ranges[k - 1].second) return refuse(RESULT_BAD_FORMAT, REFUSED_LAYOUT);
    return decode_slots(slots);
}

// Checks a track header and its revolution entries against the file before any
// flux is read. `number` is the track the entry stands for (it differs from the
// entry in a file of consecutive one-sided tracks, whose headers carry either).
ResultCode ScpImage::read_track_header(std::uint32_t entry, std::uint64_t offset, std::uint32_t number,
                                       TrackEntry& out) {
    const std::uint32_t stored = header_[5];
    const std::uint64_t length = TRACK_HEADER_SIZE + std::uint64_t{REVOLUTION_ENTRY} * stored;
    if (offset > file_size_ || length > file_size_ - offset) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    std::vector<std::uint8_t> h(static_cast<std::size_t>(length));
    if (!stream_->read_at(offset, static_cast<std::uint32_t>(length), h.data())) return RESULT_READ_FAILED;
    if (std::memcmp(h.data(), "TRK", 3) != 0) return refuse(RESULT_BAD_FORMAT, REFUSED_LAYOUT);
    if (h[3] != entry && h[3] != number) return refuse(RESULT_BAD_FORMAT, REFUSED_LAYOUT);

    // Revolutions up to the first empty one (no time or no flux): writers pad
    // with such entries, and an empty first one leaves no track.
    std::uint32_t usable = 0;
    while (usable < stored) {
        const std::size_t k = TRACK_HEADER_SIZE + std::size_t{REVOLUTION_ENTRY} * usable;
        if (le32(h.data(), k) == 0 || le32(h.data(), k + 4) == 0) break;
        ++usable;
    }
    const bool head = usable >= 2 && !(header_[8] & FLAG_INDEX_CUED);
    const std::uint32_t wanted = std::min<std::uint32_t>(usable, FLUX_MAX_REVOLUTIONS + (head ? 1 : 0));
    std::uint64_t words = 0;
    for (std::uint32_t k = 0; k < wanted; ++k) {
        const std::size_t at = TRACK_HEADER_SIZE + std::size_t{REVOLUTION_ENTRY} * k;
        Revolution rev;
        rev.index_ticks = le32(h.data(), at);
        rev.words = le32(h.data(), at + 4);
        rev.data = offset + le32(h.data(), at + 8);
        if (rev.words > MAX_WORDS || rev.index_ticks * tick_ > MAX_INDEX_SECONDS)
            return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
        if (rev.data > file_size_ || 2 * std::uint64_t{rev.words} > file_size_ - rev.data)
            return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
        // Revolutions past the most intervals a track may hold are not read.
        if (words + rev.words > FLUX_MAX_INTERVALS) break;
        words += rev.words;
        out.revolutions.push_back(rev);
    }
    out.head = head && out.revolutions.size() >= 2;
    out.unread = usable - static_cast<std::uint32_t>(out.revolutions.size());
    return RESULT_OK;
}

ResultCode ScpImage::read_flux(std::uint32_t track, FluxTrack& out, std::vector<ImageWarning>&) {
    out.tick_seconds = tick_;
    if (track >= entries_.size()) return RESULT_OK;
    const TrackEntry& t = entries_[track];
    std::uint64_t total = 0;
    for (const Revolution& rev : t.revolutions) total += rev.words;
    out.intervals.reserve(static_cast<std::size_t>(total));
    double period = 0;
    for (std::size_t k = 0; k < t.revolutions.size(); ++k) {
        const Revolution& rev = t.revolutions[k];
        const bool head = t.head && k == 0;
        if (!head) {
            out.index_at.push_back(static_cast<std::uint32_t>(out.intervals.size()));
            period += rev.index_ticks * tick_;
        }
        ByteBuffer& words = out.stored;
        words.resize(2 * std::size_t{rev.words});
        if (!stream_->read_at(rev.data, 2 * rev.words, words.data())) return RESULT_READ_FAILED;
        const std::size_t first = out.intervals.size();
        out.intervals.resize(first + rev.words);
        std::uint32_t* dest = out.intervals.data() + first;
        const bool zeros = widen_words(words.data(), rev.words, dest);
        if (zeros) {
            // 0 words carry 65536 ticks each into the next interval; a run of them
            // at the end has no transition to close it.
            std::uint64_t carry = 0;
            std::size_t n = 0;
            for (std::uint32_t i = 0; i < rev.words; ++i) {
                const std::uint32_t v = dest[i];
                if (v == 0) {
                    carry += 65536;
                    continue;
                }
                dest[n++] = static_cast<std::uint32_t>(std::min<std::uint64_t>(carry + v, 0x7FFFFFFFu));
                carry = 0;
            }
            out.intervals.resize(first + n);
        }
    }
    const std::uint32_t revolutions = static_cast<std::uint32_t>(out.index_at.size());
    if (revolutions > 0) {
        // The last revolution ends at an index too.
        out.index_at.push_back(static_cast<std::uint32_t>(out.intervals.size()));
        out.index_period = period / revolutions;
    }
    out.revolutions = revolutions;
    out.revolutions_unread = t.unread;
    return RESULT_OK;
}

void ScpImage::check_integrity(std::vector<ImageWarning>& out) {
    const std::uint32_t stored = le32(header_.data(), 12);
    if (stored == 0 || (header_[8] & FLAG_NO_CHECKSUM)) return;
    std::uint32_t sum = 0;
    const ResultCode r = guard_no_memory([&]() -> ResultCode {
        std::vector<std::uint8_t> piece(1u << 20);
        for (std::uint64_t at = TABLE_OFFSET; at < file_size_;) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(piece.size(), file_size_ - at));
            if (!stream_->read_at(at, n, piece.data())) return RESULT_READ_FAILED;
            for (std::uint32_t i = 0; i < n; ++i) sum += piece[i];
            at += n;
        }
        return RESULT_OK;
    });
    if (r == RESULT_OK && sum != stored) out.push_back({WARN_CHECKSUM, WARNING_NO_TRACK, stored, sum});
}

}  // namespace

ResultCode open_scp(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out) {
    (void)read_only;  // a reader never writes: always opened read-only
    return open_image_as<ScpImage>(out, open, user_data, path);
}

}  // namespace zota
