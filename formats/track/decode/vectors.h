// Cells in 128-bit vectors (SSE2 on x86-64): sixteen stream bytes at any bit
// offset, the clocks an MFM vector must have, and the data bytes of MFM and FM
// cells, with the same masks and shifts a 64-bit word takes, sixteen bytes wide.
// ZOTA_CELLS_SSE2 says they are built; ZOTA_CELLS_AVX2 that the 256-bit kernels are.
#pragma once

#include <cstdint>

#include "formats/track/vector_code.h"

#if defined(__SSE2__)
#define ZOTA_CELLS_SSE2 1
#include <emmintrin.h>
#endif

#if defined(ZOTA_CELLS_SSE2) && defined(ZOTA_TRACK_AVX2)
#define ZOTA_CELLS_AVX2 1
#endif

#ifdef ZOTA_CELLS_SSE2

namespace zota::decode {

// Sixteen bytes of the stream from byte q, moved down by s bits (0..7) so that
// they start with raw bit 8 q + s: each 64-bit lane takes its top bits from the
// lane after it. Reads the 8 bytes after the sixteen too.
template <bool Aligned>
inline __m128i cells_at(const std::uint8_t* q, __m128i s, __m128i up) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    if constexpr (Aligned) return v;
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 8));
    return _mm_or_si128(_mm_srl_epi64(v, s), _mm_sll_epi64(_mm_slli_epi64(next, 1), up));
}

// The clock bits an MFM cell vector must have, and the data bit it ends with
// (in bit 0 of the low lane), given the one before it there.
inline __m128i mfm_clocks(__m128i v, __m128i& carry) {
    const __m128i data = _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xAA)));
    const __m128i last = _mm_srli_epi64(data, 63);  // each lane's last data bit
    const __m128i before = _mm_or_si128(_mm_slli_si128(last, 8), carry);
    carry = _mm_srli_si128(last, 8);
    const __m128i next_or_prev = _mm_or_si128(_mm_or_si128(_mm_srli_epi64(data, 1), _mm_slli_epi64(data, 1)), before);
    return _mm_andnot_si128(next_or_prev, _mm_set1_epi8(0x55));
}

// The data byte of each 16-bit cell group in its low byte, first data bit highest:
// data bit i sits at bit 2 i + 1 and goes to bit 7 - i, in three swaps of halves.
inline __m128i mfm_bytes_of(__m128i v) {
    __m128i x = _mm_and_si128(_mm_srli_epi16(v, 1), _mm_set1_epi8(0x55));
    x = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(x, _mm_set1_epi8(0x11)), 1),
                     _mm_and_si128(_mm_srli_epi16(x, 2), _mm_set1_epi8(0x11)));
    x = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(x, _mm_set1_epi16(0x0303)), 2),
                     _mm_and_si128(_mm_srli_epi16(x, 4), _mm_set1_epi16(0x0303)));
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(x, _mm_set1_epi16(0x000F)), 4),
                        _mm_and_si128(_mm_srli_epi16(x, 8), _mm_set1_epi16(0x000F)));
}

// The same for FM, data bit i at bit 4 i + 2 of each 32-bit group. Each 16-bit
// half holds four, 4 bits apart: a multiplication by 2^15 + 2^10 + 2^5 + 1 moves
// them, in reverse order, to its top four bits, where no other product bit lands
// and nothing carries; then the first half's four go above the second's.
inline __m128i fm_bytes_of(__m128i v) {
    const __m128i bits = _mm_and_si128(_mm_srli_epi16(v, 2), _mm_set1_epi8(0x11));
    const __m128i nibbles = _mm_srli_epi16(_mm_mullo_epi16(bits, _mm_set1_epi16(static_cast<short>(0x8421))), 12);
    return _mm_madd_epi16(nibbles, _mm_set1_epi32(0x00010010));
}

inline bool all_zero(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }

}  // namespace zota::decode

#endif
