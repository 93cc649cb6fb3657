// Address marks at any raw bit position, and the 00 bytes before one: what the
// scan looks for once the strict walk has stopped. The search filters whole stream
// bytes first (mark_filter.h) and compares whole marks only where that passes.
#pragma once

#include <bit>
#include <cstdint>

#include "formats/track/decode/cell_reader.h"

namespace zota::decode {

// A 00 byte's cells, raw bits 1-16, after the data bit before it in bit 0.
inline constexpr std::uint64_t kZeroAfter0 = std::uint64_t{kMfm.cells[0][0x00]} << 1;
inline constexpr std::uint64_t kZeroAfter1 = std::uint64_t{kMfm.cells[1][0x00]} << 1 | 1;

struct MarkFound {
    std::uint64_t at = 0;
    MarkKind kind = MARK_NONE;
    bool fm = false;
};

class MarkFinder : public CellReader {
public:
    using CellReader::CellReader;
    explicit MarkFinder(const CellReader& reader) : CellReader(reader) {}

    // The first start at or after `from` where one of the encoding's marks lies
    // wholly in the stream; kind MARK_NONE when there is none.
    // The scan asks this once or twice per sector, most often with the next mark
    // a few bytes on: the general search below, with one encoding's offsets only.
    // Inline, the scan's encoding folds into it.
    // Checked false: a whole mark at from + 47 lies in the stream, and the
    // windows read for it too (see kIdRoomBits).
    template <bool Checked = true>
    [[gnu::always_inline]] MarkFound find_mark(bool fm, std::uint64_t from) const {
        const unsigned bits = fm ? 32 : 64;
        if (Checked && (total_bits() < bits || from > total_bits() - bits)) return {};
        const std::uint64_t last = total_bits() - bits;
        if (!fm) {
            // The next 48 starts first, at once: an MFM mark begins with the A1
            // sync, whose raw bits 2-4 and 9-11 are 0, so only starts with two
            // such runs of three 0 bits 7 apart need a look.
            const std::uint64_t w = fetch57<Checked>(from + 2);  // starts up to 47 look at bits up to 56
            const std::uint64_t zeros = ~(w | (w >> 1) | (w >> 2));  // three 0 bits from here
            const std::uint64_t starts = zeros & (zeros >> 7) & ((1ull << 48) - 1);
            // The first of them here: in a scan it is most often the mark.
            if (starts) {
                const std::uint64_t at = from + static_cast<unsigned>(std::countr_zero(starts));
                if (Checked && at > last) return {};
                const MarkKind kind = mfm_mark_at<Checked>(at);
                if (kind != MARK_NONE) return {at, kind, false};
            }
            return mfm_mark_after(from, starts & (starts - 1), last);
        }
        return find_mark_after(fm, from, last);
    }

    // The rest of the MFM starts of find_mark, then the search from 48 on.
    [[gnu::noinline]] MarkFound mfm_mark_after(std::uint64_t from, std::uint64_t starts, std::uint64_t last) const {
        for (; starts; starts &= starts - 1) {
            const std::uint64_t at = from + static_cast<unsigned>(std::countr_zero(starts));
            if (at > last) return {};
            const MarkKind kind = mfm_mark_at(at);
            if (kind != MARK_NONE) return {at, kind, false};
        }
        from += 48;
        if (from > last) return {};
        return find_mark_after(false, from, last);
    }

    // The rest of find_mark, marks from `from` to `last`.
    [[gnu::noinline]] MarkFound find_mark_after(bool fm, std::uint64_t from, std::uint64_t last) const {
        const std::uint8_t* d = data_;
        const std::uint32_t wanted = fm ? kFmHits : kMfmHits;
        const unsigned shift = fm ? 8 : 0;  // where the encoding's offsets lie in the hits
        const std::uint64_t end = last / 8 + 1;
        const std::uint64_t mfm_end = length_ >= 7 ? length_ - 7 : 0;
        const std::uint64_t first = from / 8 + 1;
        std::uint64_t m = first;
        std::uint32_t offsets = (mark_hits(d, m, fm || m <= mfm_end ? wanted : 0) >> shift) & ~((1u << (from % 8)) - 1);
        for (;;) {
            for (; offsets; offsets &= offsets - 1) {
                const std::uint64_t at = 8 * (m - 1) + static_cast<unsigned>(std::countr_zero(offsets));
                if (at > last) return {};
                const MarkKind kind = fm ? fm_mark_at(at) : mfm_mark_at(at);
                if (kind != MARK_NONE) return {at, kind, fm};
            }
            if (++m > end) return {};
            std::uint32_t hits;
            if (m >= first + 4 && m <= mfm_end) {
                // Past the first few bytes, those without a candidate in bulk.
                const Candidate c = kernels_->find_candidate(d, m, std::min(end, mfm_end), wanted);
                m = c.m;
                if (m > end) return {};
                hits = c.hits ? c.hits : mark_hits(d, m, wanted & kFmHits);
            } else {
                hits = mark_hits(d, m, fm || m <= mfm_end ? wanted : 0);
            }
            offsets = (hits >> shift) & 0xFF;
        }
    }

    // The first ID mark of either encoding; a track without preamble takes its
    // encoding from it.
    MarkFound find_any_id_mark() const {
        if (total_bits() < 32) return {};
        const std::uint64_t last_mfm = total_bits() >= 64 ? total_bits() - 64 : 0;
        const bool mfm_fits = total_bits() >= 64;
        return search(0, total_bits() - 32, kMfmHits | kFmHits, [&](std::uint64_t at, bool fm) -> MarkFound {
            if (fm) return {at, fm_mark_at(at) == MARK_ID ? MARK_ID : MARK_NONE, true};
            if (!mfm_fits || at > last_mfm) return {};
            return {at, mfm_mark_at(at) == MARK_ID ? MARK_ID : MARK_NONE, false};
        });
    }

    // Candidate starts from `from` to `last` in order, each offered to check until
    // one is a mark. The middle bytes looked at (up to m + 6) lie in the stream:
    // a start at `last` leaves at least 32 raw bits, 64 for MFM.
    template <class Check>
    MarkFound search(std::uint64_t from, std::uint64_t last, std::uint32_t wanted, Check check) const {
        if (from > last) return {};
        const std::uint8_t* d = data_;
        const std::uint64_t end = last / 8 + 1;  // the last middle byte
        // MFM looks 6 bytes past the middle one; near the end only FM can fit.
        const std::uint64_t mfm_end = length_ >= 7 ? length_ - 7 : 0;
        const std::uint64_t first = from / 8 + 1;
        const std::uint32_t before = (1u << (from % 8)) - 1;  // offsets of the first byte that lie before `from`
        // The candidates around middle byte m in order of their start, each offered
        // to check; a found mark, or none.
        const auto offer = [&](std::uint64_t m, std::uint32_t hits) -> MarkFound {
            while (hits) {
                const unsigned o = static_cast<unsigned>(std::countr_zero((hits | (hits >> 8)) & 0xFFu));
                const std::uint32_t both = (0x101u << o) & hits;
                hits &= ~both;
                const std::uint64_t at = 8 * (m - 1) + o;
                if (at > last) return {};
                if (both & kMfmHits) {
                    const MarkFound f = check(at, false);
                    if (f.kind != MARK_NONE) return f;
                }
                if (both & kFmHits) {
                    const MarkFound f = check(at, true);
                    if (f.kind != MARK_NONE) return f;
                }
            }
            return {};
        };
        // The first few bytes one by one: in a scan the next mark is often that
        // close. Some offsets of the first one lie before `from`.
        std::uint64_t m = first;
        if (first + 3 <= std::min(end, mfm_end)) {
            for (; m <= first + 3; ++m) {
                std::uint32_t quick = quick_hits(d, m) & wanted;
                if (m == first) quick &= ~(before * 0x101u);
                if (!quick) continue;
                if (const std::uint32_t hits = full_hits(d, m, quick)) {
                    const MarkFound f = offer(m, hits);
                    if (f.kind != MARK_NONE) return f;
                }
            }
        }
        for (; m <= end; ++m) {
            // Bytes that hold no candidate are skipped in bulk, up to where MFM
            // stops fitting, and the rest one by one.
            std::uint32_t hits;
            if (m <= mfm_end) {
                const Candidate c = kernels_->find_candidate(d, m, std::min(end, mfm_end), wanted);
                m = c.m;
                if (m > end) return {};
                hits = c.hits ? c.hits : mark_hits(d, m, wanted & kFmHits);
            } else {
                hits = mark_hits(d, m, wanted & kFmHits);
            }
            if (m == first) hits &= ~(before * 0x101u);
            const MarkFound f = offer(m, hits);
            if (f.kind != MARK_NONE) return f;
        }
        return {};
    }

    // starting no earlier than `floor`. A whole MFM mark starts at `end`: the
    // windows before it lie in the stream.
    [[gnu::always_inline]] std::uint64_t zeros_before(bool fm, std::uint64_t end, std::uint64_t floor) const {
        if (fm) {
            std::uint64_t count = 0;
            for (; end >= floor + 32 && (fetch(end - 32) & 0xFFFFFFFFu) == kFmCells.cells[0x00]; end -= 32) ++count;
            return count;
        }
        // A 00 byte is clocked by the data bit before it: the byte and that bit in
        // one window (at the stream's start the bit counts as 0). Only where the
        // byte just before is a 00 byte does the count go on.
        const auto zero_at = [this](std::uint64_t start) __attribute__((always_inline)) {
            const std::uint64_t w = start ? fetch57<false>(start - 1) : fetch57<false>(0) << 1;
            const std::uint64_t cells = w & 0x1FFFF;
            return cells == kZeroAfter0 || cells == kZeroAfter1;
        };
        if (end < floor + 16 || !zero_at(end - 16)) return 0;
        return more_zeros_before(end - 16, floor, zero_at) + 1;
    }

    template <class ZeroAt>
    [[gnu::noinline]] std::uint64_t more_zeros_before(std::uint64_t end, std::uint64_t floor, ZeroAt zero_at) const {
        std::uint64_t count = 0;
        for (; end >= floor + 16 && zero_at(end - 16); end -= 16) ++count;
        return count;
    }

};

}  // namespace zota::decode
