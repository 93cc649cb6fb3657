// Reading recorded cells at a raw-bit position: windows of 64 cells, runs of one
// byte value, MFM and FM bytes with their clocks checked, whole data fields
// (through the kernels of the path in use), ID fields and CRCs. What the strict
// walk and the scan both read with. The bit order and cell layout are those of
// tables.h; "at least k raw bytes remain" counts real bits only: 8 * length minus
// the bits consumed, which a phase skip on an empty stream can make negative.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "formats/track/decode/kernels.h"
#include "formats/track/decode/tables.h"
#include "formats/track/decode/vectors.h"

namespace zota::decode {

enum MarkKind { MARK_NONE, MARK_ID, MARK_DATA, MARK_DELETED };

class CellReader {
public:
    // data: the stream in the decoder's bit order.
    CellReader(const std::uint8_t* data, std::uint32_t length)
        : data_(data), length_(length), kernels_(&field_kernels()), path_(kernels_->path) {}

    std::uint64_t bit = 0;  // raw bits consumed

    bool avail(std::uint64_t bytes) const {
        return static_cast<std::int64_t>(8 * static_cast<std::uint64_t>(length_)) - static_cast<std::int64_t>(bit) >=
               static_cast<std::int64_t>(8 * bytes);
    }

    // Whole bytes of `raw_bits_per_byte` raw bits each that fit in the real bits left.
    template <unsigned raw_bits_per_byte>
    std::uint64_t fit() const {
        std::int64_t left = static_cast<std::int64_t>(8 * static_cast<std::uint64_t>(length_)) -
                            static_cast<std::int64_t>(bit);
        return left > 0 ? static_cast<std::uint64_t>(left) / raw_bits_per_byte : 0;
    }

    // Checked false: the caller has made sure the nine bytes from at / 8 lie in
    // the stream (see kIdRoomBits), and no test is made.
    template <bool Checked = true>
    std::uint64_t fetch(std::uint64_t at) const {
        const std::uint64_t k = at >> 3;
        const unsigned s = static_cast<unsigned>(at & 7);
        // Two overlapping words: the second, a byte on, brings the top bits in,
        // and where it overlaps the first it holds the same bits.
        if (!Checked || k + 9 <= length_) return (load_le64(data_ + k) >> s) | (load_le64(data_ + k + 1) << (8 - s));
        std::uint64_t a = 0;
        for (int i = 0; i < 8; ++i) a |= byte_at(k + i) << (8 * i);
        return (a >> s) | ((byte_at(k + 8) << 1) << (63 - s));
    }

    // The same for the first 57 bits only, from one load: above them the window
    // may hold zeros in place of stream bits.
    template <bool Checked = true>
    std::uint64_t fetch57(std::uint64_t at) const {
        const std::uint64_t k = at >> 3;
        if (!Checked || k + 8 <= length_) return load_le64(data_ + k) >> (at & 7);
        return fetch(at);
    }

    bool match(unsigned bits, std::uint64_t cells) {
        const std::uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
        if ((fetch(bit) & mask) != cells) return false;
        bit += bits;
        return true;
    }

    // Bytes of one value in a row, as many as fit in the stream, consumed: `first`
    // is the window the run must start with, `steady` the one it goes on with
    // (each the byte's cells, cell_bits of them, over and over); the first byte
    // that differs stays.
    // Short runs end in the first window; only a longer one goes on in long_run.
    // cell_bits (16 or 32) is a constant: no division by it at run time.
    template <unsigned cell_bits, bool Checked = true>
    [[gnu::always_inline]] std::uint64_t run(std::uint64_t first, std::uint64_t steady) {
        const unsigned per_window = 64 / cell_bits;
        const std::uint64_t max = fit<cell_bits>();
        const std::uint64_t diff = fetch<Checked>(bit) ^ first;
        const std::uint64_t count = std::min<std::uint64_t>(diff ? std::countr_zero(diff) / cell_bits : per_window, max);
        bit += cell_bits * count;
        return count < per_window ? count : long_run<cell_bits>(steady, max, count);
    }

    template <unsigned cell_bits>
    [[gnu::noinline]] std::uint64_t long_run(std::uint64_t steady, std::uint64_t max,
                                             std::uint64_t count) {
        const unsigned per_window = 64 / cell_bits;
#ifdef ZOTA_CELLS_SSE2
        // Long runs (gaps) by the stream's own bytes: while a run lasts, they repeat
        // its cells turned to where the first whole byte falls on the cell grid, so
        // they compare as they lie, 64 a step, then 16. Where one differs, whole
        // cells before it count and the words below find the run's end.
        if (at_least(CellPath::SSE2) && fetch(bit) == steady) {  // the bits up to the first whole byte too
            const std::uint64_t start = bit;
            const std::uint64_t first = (start + 7) / 8;
            const std::uint64_t phased = std::rotr(steady, static_cast<int>((8 * first - start) % cell_bits));
            const __m128i pattern = _mm_set1_epi64x(static_cast<long long>(phased));
            // Bytes that may count: the run stops at max cells and the stream's end.
            const std::uint64_t stop = std::min<std::uint64_t>(length_, (start + (max - count) * cell_bits) / 8);
            std::uint64_t q = first;
            const auto same_at = [&](std::uint64_t at) {
                return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data_ + at)), pattern);
            };
            while (q + 64 <= stop && _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(same_at(q), same_at(q + 16)),
                                                                     _mm_and_si128(same_at(q + 32), same_at(q + 48)))) ==
                                         0xFFFF)
                q += 64;
            for (; q + 16 <= stop; q += 16) {
                const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(same_at(q)));
                if (same != 0xFFFF) {
                    q += static_cast<unsigned>(std::countr_zero(~same));
                    break;
                }
            }
            const std::uint64_t cells = (8 * q - start) / cell_bits;
            count += cells;
            bit += cell_bits * cells;
        }
#endif
        while (count < max) {
            const std::uint64_t d = fetch(bit) ^ steady;
            const std::uint64_t n = std::min<std::uint64_t>(d ? std::countr_zero(d) / cell_bits : per_window, max - count);
            count += n;
            bit += cell_bits * n;
            if (n < per_window) break;
        }
        return count;
    }

    // ---- MFM

    bool mfm_byte(std::uint8_t& prev, std::uint8_t& out) {
        const std::uint32_t raw = static_cast<std::uint32_t>(fetch(bit) & 0xFFFF);
        const std::uint8_t v = mfm_value(raw);
        if (raw != kMfm.cells[prev][v]) return false;
        bit += 16;
        prev = v & 1;
        out = v;
        return true;
    }

    // Bytes equal to `value`; the first one that is not stays unconsumed.
    template <bool Checked = true>
    [[gnu::always_inline]] std::uint64_t mfm_run(std::uint8_t& prev, std::uint8_t value) {
        const std::uint64_t steady = 0x0001000100010001ull * kMfm.cells[value & 1][value];
        const std::uint64_t count = run<16, Checked>((steady & ~0xFFFFull) | kMfm.cells[prev][value], steady);
        if (count > 0) prev = value & 1;
        return count;
    }

    // n MFM bytes into dest. Strict: false at the first byte whose clocks break
    // the rule, dest holding the bytes before it. Lenient: every byte from its
    // data bits, `clean` cleared at a broken clock. The caller has made sure they
    // lie in the stream.
    bool mfm_field(std::uint8_t& prev, std::uint64_t n, std::uint8_t* dest, bool lenient, bool& clean) {
        std::uint64_t i = 0;
        // Whole blocks in the path's vectors, the widest first.
        for (const Blocks* b : kernels_->blocks)
            if (b && n - i >= b->min_bytes) {
                const std::uint64_t more = b->mfm[bit % 8 == 0](data_, length_, bit, n - i, prev, dest + i, lenient, clean);
                bit += 16 * more;
                i += more;
            }
        // Then up to four bytes to a window, as the blocks do it.
        while (i < n) {
            const unsigned r = static_cast<unsigned>(std::min<std::uint64_t>(n - i, 4));
            const std::uint64_t cells = r == 4 ? ~0ull : (1ull << (16 * r)) - 1;
            const std::uint64_t w = fetch(bit) & cells;
            if (mfm_clock_fault(w, prev, cells)) {
                if (!lenient) break;
                clean = false;
            }
            const std::uint32_t values = mfm_values(w);
            if (r == 4)
                store_le32(dest + i, values);
            else
                for (unsigned k = 0; k < r; ++k) dest[i + k] = static_cast<std::uint8_t>(values >> (8 * k));
            prev = static_cast<std::uint8_t>(w >> (16 * r - 1));
            bit += 16 * r;
            i += r;
        }
        // A window with a broken clock again a byte at a time, to stop just before it.
        for (; i < n; ++i) {
            const std::uint32_t raw = static_cast<std::uint32_t>(fetch(bit) & 0xFFFF);
            const std::uint8_t v = mfm_value(raw);
            if (raw != kMfm.cells[prev][v]) {
                if (!lenient) return false;
                clean = false;
            }
            dest[i] = v;
            prev = v & 1;
            bit += 16;
        }
        return true;
    }

    bool mfm_crc(std::uint8_t& prev, std::uint16_t& value) {
        std::uint8_t hi = 0, lo = 0;
        if (!mfm_byte(prev, hi) || !mfm_byte(prev, lo)) return false;
        value = static_cast<std::uint16_t>((hi << 8) | lo);
        return true;
    }

    // ---- FM

    bool fm_byte(std::uint8_t& out) {
        const std::uint32_t raw = static_cast<std::uint32_t>(fetch(bit));
        if ((raw & kFmMask) != static_cast<std::uint32_t>(kFmWant)) return false;
        out = fm_value(raw);
        bit += 32;
        return true;
    }

    template <bool Checked = true>
    [[gnu::always_inline]] std::uint64_t fm_run(std::uint8_t value) {
        const std::uint64_t steady = 0x0000000100000001ull * kFmCells.cells[value];
        return run<32, Checked>(steady, steady);
    }

    // As mfm_field, for FM bytes of clock pattern FF.
    bool fm_field(std::uint64_t n, std::uint8_t* dest, bool lenient, bool& clean) {
        std::uint64_t i = 0;
        for (const Blocks* b : kernels_->blocks)
            if (b && n - i >= b->min_bytes) {
                const std::uint64_t more = b->fm[bit % 8 == 0](data_, length_, bit, n - i, dest + i, lenient, clean);
                bit += 32 * more;
                i += more;
            }
        for (; i + 2 <= n; i += 2) {
            const std::uint64_t w = fetch(bit);
            if ((w & kFmMask) != kFmWant) {
                if (!lenient) break;
                clean = false;
            }
            dest[i] = fm_value(static_cast<std::uint32_t>(w));
            dest[i + 1] = fm_value(static_cast<std::uint32_t>(w >> 32));
            bit += 64;
        }
        for (; i < n; ++i) {
            const std::uint32_t raw = static_cast<std::uint32_t>(fetch(bit));
            if ((raw & kFmMask) != static_cast<std::uint32_t>(kFmWant)) {
                if (!lenient) return false;
                clean = false;
            }
            dest[i] = fm_value(raw);
            bit += 32;
        }
        return true;
    }

    bool fm_crc(std::uint16_t& value) {
        std::uint8_t hi = 0, lo = 0;
        if (!fm_byte(hi) || !fm_byte(lo)) return false;
        value = static_cast<std::uint16_t>((hi << 8) | lo);
        return true;
    }

    // ---- without clock checks

    // The ID field (C H R N and the recorded CRC) from raw bit `at`, from its
    // data bits alone, whatever the clocks: the scan does not judge them. The
    // caller has made sure it lies in the stream.
    // Inline in the scan, where a stream of IDs calls it for every few bytes.
    template <bool Checked = true>
    [[gnu::always_inline]] IdField id_field_at(bool fm, std::uint64_t at, std::uint8_t& prev) const {
        IdField id;
#ifdef ZOTA_CELLS_SSE2
        // All six bytes side by side, as a data field's are, straight from the
        // stream's bytes where the vectors read do not pass its end.
        const std::uint64_t k = at >> 3;
        if (at_least(CellPath::SSE2) && (!Checked || k + (fm ? 40 : 24) <= length_)) {
            const __m128i s = _mm_cvtsi32_si128(static_cast<int>(at & 7));
            const __m128i up = _mm_cvtsi32_si128(static_cast<int>(63 - (at & 7)));
            const __m128i words =
                fm ? _mm_packs_epi32(fm_bytes_of(cells_at<false>(data_ + k, s, up)),
                                     fm_bytes_of(cells_at<false>(data_ + k + 16, s, up)))
                   : mfm_bytes_of(cells_at<false>(data_ + k, s, up));
            const __m128i bytes = _mm_packus_epi16(words, _mm_setzero_si128());
            id.chrn = __builtin_bswap32(static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes)));
            id.crc = __builtin_bswap16(static_cast<std::uint16_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4))));
            if (!fm) prev = id.crc & 1;
            return id;
        }
#endif
        if (fm) {
            const std::uint64_t w0 = fetch<Checked>(at), w1 = fetch<Checked>(at + 64), w2 = fetch<Checked>(at + 128);
            id.chrn = std::uint32_t{fm_value(static_cast<std::uint32_t>(w0))} << 24 |
                      std::uint32_t{fm_value(static_cast<std::uint32_t>(w0 >> 32))} << 16 |
                      std::uint32_t{fm_value(static_cast<std::uint32_t>(w1))} << 8 |
                      fm_value(static_cast<std::uint32_t>(w1 >> 32));
            id.crc = static_cast<std::uint16_t>(fm_value(static_cast<std::uint32_t>(w2)) << 8 |
                                                fm_value(static_cast<std::uint32_t>(w2 >> 32)));
            return id;
        }
        const std::uint64_t head = fetch<Checked>(at), tail = fetch<Checked>(at + 64);
        id.chrn = __builtin_bswap32(mfm_values(head));
        id.crc = static_cast<std::uint16_t>(mfm_value(static_cast<std::uint32_t>(tail)) << 8 |
                                            mfm_value(static_cast<std::uint32_t>(tail >> 16)));
        prev = static_cast<std::uint8_t>((tail >> 31) & 1);
        return id;
    }

    // The same where every clock holds, as the layout walk wants it; false, with
    // nothing consumed, where one breaks.
    bool strict_id_field(bool fm, std::uint8_t& prev, IdField& id) {
        if (fm) {
            for (unsigned k = 0; k < 3; ++k)
                if ((fetch(bit + 64 * k) & kFmMask) != kFmWant) return false;
        } else {
            const std::uint64_t head = fetch(bit), tail = fetch(bit + 64);
            if (mfm_clock_fault(head, prev, ~0ull) || mfm_clock_fault(tail, head >> 63, 0xFFFFFFFFull)) return false;
        }
        id = id_field_at(fm, bit, prev);
        bit += fm ? 6 * 32 : 6 * 16;
        return true;
    }

    // A recorded CRC after a data field, the same way.
    std::uint16_t crc_field(bool fm, std::uint8_t& prev) {
        const std::uint64_t w = fetch(bit);
        if (fm) {
            bit += 64;
            return static_cast<std::uint16_t>(fm_value(static_cast<std::uint32_t>(w)) << 8 |
                                              fm_value(static_cast<std::uint32_t>(w >> 32)));
        }
        bit += 32;
        prev = static_cast<std::uint8_t>((w >> 31) & 1);
        return static_cast<std::uint16_t>(mfm_value(static_cast<std::uint32_t>(w)) << 8 |
                                          mfm_value(static_cast<std::uint32_t>(w >> 16)));
    }

    // The run of gap bytes (MFM 4E, FM FF) from raw bit `at`, as mfm_run and
    // fm_run count it, consuming nothing.
    template <bool Checked = true>
    [[gnu::always_inline]] std::uint64_t gap_run_at(bool fm, std::uint64_t at, std::uint8_t prev) const {
        CellReader w = *this;
        w.bit = at;
        return fm ? w.template fm_run<Checked>(0xFF) : w.template mfm_run<Checked>(prev, 0x4E);
    }

    template <bool Checked = true>
    MarkKind mfm_mark_at(std::uint64_t at) const {
        const std::uint64_t w = fetch<Checked>(at);
        if (w == kMfmIdMark64) return MARK_ID;
        if (w == kMfmDataMark64) return MARK_DATA;
        if (w == kMfmDeletedMark64) return MARK_DELETED;
        return MARK_NONE;
    }

    MarkKind fm_mark_at(std::uint64_t at) const {
        const std::uint32_t w = static_cast<std::uint32_t>(fetch(at));
        if (w == kFmIdMark) return MARK_ID;
        if (w == kFmDataMark) return MARK_DATA;
        if (w == kFmDeletedMark) return MARK_DELETED;
        return MARK_NONE;
    }

    // 00 bytes ending at raw bit `end`, counted backwards on that cell grid and

    std::uint64_t total_bits() const { return 8 * static_cast<std::uint64_t>(length_); }

protected:
    std::uint64_t byte_at(std::uint64_t k) const { return k < length_ ? data_[k] : 0; }

    bool at_least(CellPath path) const { return path_ >= path; }

    const std::uint8_t* data_;
    std::uint32_t length_;
    const FieldKernels* kernels_;  // chosen once per track, not per field
    CellPath path_;
};

}  // namespace zota::decode
