#include "formats/track/track_encoder.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "formats/track/bitstream.h"
#include "formats/track/vector_code.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zota {

namespace {

constexpr std::uint8_t reverse8(unsigned v) {
    unsigned r = 0;
    for (int i = 0; i < 8; ++i) r |= ((v >> i) & 1u) << (7 - i);
    return static_cast<std::uint8_t>(r);
}

// 16 MFM cells, first cell in the top bit; `missing`: the data bit whose clock is
// dropped (-1: none).
constexpr std::uint16_t mfm_cells(std::uint8_t value, unsigned prev, int missing) {
    unsigned cells = 0;
    for (int i = 0; i < 8; ++i) {
        const unsigned bit = (value >> (7 - i)) & 1u;
        const unsigned clock = (i == missing || prev || bit) ? 0u : 1u;
        cells = (cells << 2) | (clock << 1) | bit;
        prev = bit;
    }
    return static_cast<std::uint16_t>(cells);
}

// 32 cells of an FM byte at the MFM cell rate: "0 clock 0 data" per bit.
constexpr std::uint32_t fm_cells(std::uint8_t value, std::uint8_t clock) {
    std::uint32_t cells = 0;
    for (int i = 0; i < 8; ++i)
        cells = (cells << 4) | (((clock >> (7 - i)) & 1u) << 2) | ((value >> (7 - i)) & 1u);
    return cells;
}

// Cells as stored bytes, first cell in bit 0 of the first byte; the first stored
// byte in the low byte of the result.
constexpr std::uint16_t stored16(std::uint16_t cells) {
    return static_cast<std::uint16_t>(reverse8(cells >> 8) | (reverse8(cells & 0xFF) << 8));
}
constexpr std::uint32_t stored32(std::uint32_t cells) {
    return static_cast<std::uint32_t>(stored16(static_cast<std::uint16_t>(cells >> 16))) |
           (static_cast<std::uint32_t>(stored16(static_cast<std::uint16_t>(cells))) << 16);
}

struct Tables {
    std::uint16_t mfm[2][256];  // [previous data bit][value]
    std::uint32_t fm[256];      // clock FF
};

constexpr Tables make_tables() {
    Tables t{};
    for (unsigned v = 0; v < 256; ++v) {
        for (unsigned prev = 0; prev < 2; ++prev)
            t.mfm[prev][v] = stored16(mfm_cells(static_cast<std::uint8_t>(v), prev, -1));
        t.fm[v] = stored32(fm_cells(static_cast<std::uint8_t>(v), 0xFF));
    }
    return t;
}

constexpr Tables kTables = make_tables();

// Mark syncs start with a 1 data bit: their cells do not depend on the bit before.
constexpr std::uint16_t kIndexSync = stored16(mfm_cells(0xC2, 0, 4));
constexpr std::uint16_t kMarkSync = stored16(mfm_cells(0xA1, 0, 5));
constexpr std::uint32_t kFmIndexMark = stored32(fm_cells(0xFC, 0xD7));
constexpr std::uint32_t kFmIdMark = stored32(fm_cells(0xFE, 0xC7));
constexpr std::uint32_t kFmDataMark = stored32(fm_cells(0xFB, 0xC7));
constexpr std::uint32_t kFmDeletedMark = stored32(fm_cells(0xF8, 0xC7));

// What the format's tables of stored bytes say.
static_assert(kTables.mfm[0][0x4E] == 0x2A49 && kTables.mfm[0][0x00] == 0x5555);
static_assert(kIndexSync == 0x244A && kMarkSync == 0x9122);
static_assert(kTables.mfm[0][0xFC] == 0x4AAA && kTables.mfm[1][0xFE] == 0x2AAA);
static_assert(kTables.mfm[1][0xFB] == 0xA2AA && kTables.mfm[1][0xF8] == 0x52AA);
static_assert(kTables.fm[0xFF] == 0xAAAAAAAA && kTables.fm[0x00] == 0x22222222);
static_assert(kFmIndexMark == 0x22A8A8AA && kFmIdMark == 0x2AA888AA);
static_assert(kFmDataMark == 0xAA2888AA && kFmDeletedMark == 0x222888AA);

void unpack(std::uint32_t stored, std::uint8_t* out, unsigned count) {
    for (unsigned i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(stored >> (8 * i));
}

// Stored bytes `unit` long, repeated `count` times from p: four stored bytes
// repeated, in 16-byte stores, the rest in as few as fit.
void repeat(std::uint8_t* p, std::uint32_t pattern, std::size_t unit, std::size_t count) {
    const std::uint32_t word = unit == 2 ? 0x00010001u * (pattern & 0xFFFF) : pattern;
    const std::size_t total = unit * count;
    std::size_t i = 0;
    std::uint8_t cells[16];
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(static_cast<int>(word));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells), v);
    for (; i + 16 <= total; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
#else
    for (unsigned k = 0; k < 16; k += 4) unpack(word, cells + k, 4);
    for (; i + 16 <= total; i += 16) std::memcpy(p + i, cells, 16);
#endif
    // From a multiple of four on, the cells start over.
    if (total - i >= 8) {
        std::memcpy(p + i, cells, 8);
        i += 8;
    }
    if (total - i >= 4) {
        std::memcpy(p + i, cells, 4);
        i += 4;
    }
    const std::size_t rest = total - i;  // at most 3
    if (rest > 0) p[i] = cells[0];
    if (rest > 1) p[i + 1] = cells[1];
    if (rest > 2) p[i + 2] = cells[2];
}

#if defined(__SSE2__)
// MFM of 16 data bytes into 32 stored bytes. Within the stream the stored bits
// run from bit 0 of the first byte up: a data bit lies at each odd position and
// the clock below it is 1 only when neither it nor the data bit two below is.
// `carry`: the data bit before, in bit 0, and on return the last one.
void mfm16(const std::uint8_t* in, std::uint8_t* out, __m128i& carry) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    // First data bit of each byte lowest, then each byte's bits spread to the even
    // positions of its 16-bit word.
    const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
    v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 1), m1), _mm_slli_epi16(_mm_and_si128(v, m1), 1));
    v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 2), m2), _mm_slli_epi16(_mm_and_si128(v, m2), 2));
    v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 4), m4), _mm_slli_epi16(_mm_and_si128(v, m4), 4));
    const __m128i zero = _mm_setzero_si128();
    const __m128i s4 = _mm_set1_epi16(0x0F0F), s2 = _mm_set1_epi16(0x3333), s1 = _mm_set1_epi16(0x5555);
    for (int half = 0; half < 2; ++half) {
        __m128i x = half == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero);
        x = _mm_and_si128(_mm_or_si128(x, _mm_slli_epi16(x, 4)), s4);
        x = _mm_and_si128(_mm_or_si128(x, _mm_slli_epi16(x, 2)), s2);
        x = _mm_and_si128(_mm_or_si128(x, _mm_slli_epi16(x, 1)), s1);
        // The data bit two positions below: x moved up by 2 across the 128 bits.
        const __m128i below = _mm_or_si128(_mm_or_si128(_mm_slli_epi64(x, 2), _mm_srli_epi64(_mm_slli_si128(x, 8), 62)),
                                           carry);
        carry = _mm_srli_epi64(_mm_srli_si128(x, 8), 62);
        const __m128i clocks = _mm_andnot_si128(_mm_or_si128(x, below), s1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * half), _mm_or_si128(_mm_slli_epi16(x, 1), clocks));
    }
}
#endif

// Thirty-two bytes a step where the processor has 256-bit vectors.
#if defined(ZOTA_TRACK_AVX2)
#define ZOTA_ENCODER_AVX2 1

// mfm16 over `blocks` pieces of 32 data bytes; `prev`: the data bit before them.
// A table gives each half of a byte its data bits turned and spread to every
// other position: the first half makes the word's low byte, the second its high.
ZOTA_AVX2_TARGET void mfm32_blocks(const std::uint8_t* in, std::size_t blocks, std::uint8_t* out, unsigned prev) {
    const __m256i spread = _mm256_setr_epi8(0x00, 0x40, 0x10, 0x50, 0x04, 0x44, 0x14, 0x54, 0x01, 0x41, 0x11, 0x51,
                                            0x05, 0x45, 0x15, 0x55, 0x00, 0x40, 0x10, 0x50, 0x04, 0x44, 0x14, 0x54,
                                            0x01, 0x41, 0x11, 0x51, 0x05, 0x45, 0x15, 0x55);
    const __m256i nibble = _mm256_set1_epi8(0x0F), s1 = _mm256_set1_epi16(0x5555);
    __m256i carry = _mm256_set_epi64x(0, 0, 0, prev);
    for (std::size_t b = 0; b < blocks; ++b, in += 32, out += 64) {
        // Bytes 0-7 and 16-23 in the low lane, so that interleaving within the
        // lanes keeps the first sixteen bytes together, then the next.
        const __m256i v = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), 0xD8);
        const __m256i first = _mm256_shuffle_epi8(spread, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
        const __m256i second = _mm256_shuffle_epi8(spread, _mm256_and_si256(v, nibble));
        for (int half = 0; half < 2; ++half) {
            const __m256i x = half == 0 ? _mm256_unpacklo_epi8(first, second) : _mm256_unpackhi_epi8(first, second);
            // The data bit two positions below: each 64-bit piece takes the top of
            // the one before it, the first takes the carry.
            const __m256i before =
                _mm256_blend_epi32(_mm256_srli_epi64(_mm256_permute4x64_epi64(x, 0x90), 62), carry, 0x03);
            const __m256i below = _mm256_or_si256(_mm256_slli_epi64(x, 2), before);
            carry = _mm256_srli_epi64(_mm256_permute4x64_epi64(x, 0xFF), 62);
            const __m256i clocks = _mm256_andnot_si256(_mm256_or_si256(x, below), s1);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * half),
                                _mm256_or_si256(_mm256_slli_epi16(x, 1), clocks));
        }
    }
}
#endif

}  // namespace

std::uint16_t ibm_id_crc(bool fm, std::uint8_t c, std::uint8_t h, std::uint8_t r, std::uint8_t n) {
    const std::uint8_t mfm_id[] = {0xA1, 0xA1, 0xA1, 0xFE, c, h, r, n};
    return fm ? crc16(mfm_id + 3, 5) : crc16(mfm_id, 8);
}

std::uint16_t ibm_data_crc(bool fm, bool deleted, std::span<const std::uint8_t> data) {
    const std::uint8_t mark[] = {0xA1, 0xA1, 0xA1, static_cast<std::uint8_t>(deleted ? 0xF8 : 0xFB)};
    std::uint16_t crc = 0xFFFF;
    if (fm)
        crc16_update(crc, mark + 3, 1);
    else
        crc16_update(crc, mark, 4);
    crc16_update(crc, data.data(), data.size());
    return crc;
}

// Whole encoded bytes that fit in what is left, without a division.
std::size_t TrackEncoder::room() const {
    const std::size_t left = out_.size() - at_;
    return fm_ ? left / 4 : left / 2;
}

void TrackEncoder::put(const std::uint8_t* stored, std::size_t count) {
    if (count > out_.size() - at_) {
        overflow_ = true;
        return;
    }
    std::copy_n(stored, count, out_.data() + at_);
    at_ += count;
}

void TrackEncoder::run(std::uint8_t value, std::uint32_t count) {
    if (count == 0) return;
    const std::size_t unit = fm_ ? 4 : 2;
    std::size_t fit = room();
    if (count > fit) overflow_ = true;
    fit = std::min<std::size_t>(fit, count);
    if (fit == 0) return;
    std::uint8_t* p = out_.data() + at_;
    if (fm_) {
        repeat(p, kTables.fm[value], 4, fit);
    } else {
        // Only the first byte's clock depends on the bit before the run.
        unpack(kTables.mfm[prev_][value], p, 2);
        repeat(p + 2, kTables.mfm[value & 1][value], 2, fit - 1);
        prev_ = value & 1;
    }
    at_ += fit * unit;
}

void TrackEncoder::bytes(std::span<const std::uint8_t> data) {
    const std::size_t unit = fm_ ? 4 : 2;
    std::size_t fit = room();
    if (data.size() > fit) overflow_ = true;
    fit = std::min(fit, data.size());
    std::uint8_t* p = out_.data() + at_;
    if (fm_) {
        for (std::size_t i = 0; i < fit; ++i, p += 4) unpack(kTables.fm[data[i]], p, 4);
    } else {
        // Each byte's clocks depend only on the data bit before it, so four bytes
        // are looked up independently and stored in one piece.
        const std::uint8_t* d = data.data();
        unsigned prev = prev_;
        std::size_t i = 0;
#if defined(ZOTA_ENCODER_AVX2)
        if (fit >= 32 && cpu_has_avx2()) {
            const std::size_t blocks = fit / 32;
            mfm32_blocks(d, blocks, p, prev);
            i = 32 * blocks;
            p += 64 * blocks;
            prev = d[i - 1] & 1u;
        }
#endif
#if defined(__SSE2__)
        if (fit - i >= 16) {
            __m128i carry = _mm_cvtsi32_si128(static_cast<int>(prev));
            for (; i + 16 <= fit; i += 16, p += 32) mfm16(d + i, p, carry);
            prev = d[i - 1] & 1u;
        }
#endif
        for (; i + 4 <= fit; i += 4, p += 8) {
            const unsigned b0 = d[i], b1 = d[i + 1], b2 = d[i + 2], b3 = d[i + 3];
            const std::uint64_t cells = std::uint64_t{kTables.mfm[prev][b0]} |
                                        (std::uint64_t{kTables.mfm[b0 & 1][b1]} << 16) |
                                        (std::uint64_t{kTables.mfm[b1 & 1][b2]} << 32) |
                                        (std::uint64_t{kTables.mfm[b2 & 1][b3]} << 48);
            put_le32(p, 0, static_cast<std::uint32_t>(cells));
            put_le32(p, 4, static_cast<std::uint32_t>(cells >> 32));
            prev = b3 & 1;
        }
        for (; i < fit; ++i, p += 2) {
            put_le16(p, 0, kTables.mfm[prev][d[i]]);
            prev = d[i] & 1u;
        }
        prev_ = static_cast<std::uint8_t>(prev);
    }
    at_ += fit * unit;
}

void TrackEncoder::crc(std::uint16_t value) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    bytes(b);
}

void TrackEncoder::index_mark() {
    std::uint8_t cells[8];
    if (fm_) {
        unpack(kFmIndexMark, cells, 4);
        put(cells, 4);
        return;
    }
    for (int i = 0; i < 3; ++i) unpack(kIndexSync, cells + 2 * i, 2);
    unpack(kTables.mfm[0xC2 & 1][0xFC], cells + 6, 2);
    put(cells, 8);
    prev_ = 0xFC & 1;
}

void TrackEncoder::id_mark() {
    std::uint8_t cells[8];
    if (fm_) {
        unpack(kFmIdMark, cells, 4);
        put(cells, 4);
        return;
    }
    for (int i = 0; i < 3; ++i) unpack(kMarkSync, cells + 2 * i, 2);
    unpack(kTables.mfm[0xA1 & 1][0xFE], cells + 6, 2);
    put(cells, 8);
    prev_ = 0xFE & 1;
}

void TrackEncoder::data_mark(bool deleted) {
    const std::uint8_t mark = deleted ? 0xF8 : 0xFB;
    std::uint8_t cells[8];
    if (fm_) {
        unpack(deleted ? kFmDeletedMark : kFmDataMark, cells, 4);
        put(cells, 4);
        return;
    }
    for (int i = 0; i < 3; ++i) unpack(kMarkSync, cells + 2 * i, 2);
    unpack(kTables.mfm[0xA1 & 1][mark], cells + 6, 2);
    put(cells, 8);
    prev_ = mark & 1;
}

void TrackEncoder::fill(std::uint8_t value) {
    const std::size_t unit = fm_ ? 4 : 2;
    run(value, static_cast<std::uint32_t>(room()));
    const std::size_t rest = out_.size() - at_;
    if (rest == 0) return;
    std::uint8_t cells[4];
    unpack(fm_ ? kTables.fm[value] : kTables.mfm[prev_][value], cells, static_cast<unsigned>(unit));
    std::copy_n(cells, rest, out_.data() + at_);
    at_ = out_.size();
}

}  // namespace zota
