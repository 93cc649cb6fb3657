/*
 * Turns the bits of each byte around in place, in steps of falling width: 32 bytes, 16, 8, then
 * single bytes. The loops share the index i, each taking up where the last stopped, so no byte is
 * turned twice, which would undo it. With all steps built in and usable, 61 bytes go as 32 + 16 +
 * 8 + 5.
 */
#include "formats/track/bit_order.h"

#include <cstring>

#include "formats/track/vector_code.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zota {

namespace {

// Swaps neighbouring bits, then pairs, then halves: 0x01 becomes 0x02, 0x08, 0x80. The masks keep
// bits within their byte, so the byte order of w does not matter.
std::uint64_t reverse_bits_in_bytes(std::uint64_t w) {
    w = ((w >> 1) & 0x5555555555555555u) | ((w & 0x5555555555555555u) << 1);
    w = ((w >> 2) & 0x3333333333333333u) | ((w & 0x3333333333333333u) << 2);
    return ((w >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((w & 0x0F0F0F0F0F0F0F0Fu) << 4);
}

// Where the processor has 256-bit vectors, each half of a byte is turned by a
// table lookup, 32 bytes a step.
#if defined(ZOTA_TRACK_AVX2)
#define ZOTA_REVERSE_AVX2 1

// The bytes turned in 32-byte steps; how many were.
ZOTA_AVX2_TARGET std::size_t reverse_bits_avx2(std::uint8_t* p, std::size_t n) {
    // A low half turned and moved up, a high half turned and moved down.
    const __m256i up = _mm256_setr_epi8(0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0,
                                        0x30, 0xB0, 0x70, 0xF0, 0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0,
                                        0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0);
    const __m256i down = _mm256_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7,
                                          0xF, 0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB,
                                          0x7, 0xF);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i low = _mm256_and_si256(v, nibble);
        // The shift works on 16-bit lanes and brings in bits of the neighbouring byte; the mask
        // drops them.
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
        // For 0x13, up[3] = 0xC0 and down[1] = 0x8 give 0xC8.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i),
                            _mm256_or_si256(_mm256_shuffle_epi8(up, low), _mm256_shuffle_epi8(down, high)));
    }
    return i;
}
#endif

}  // namespace

void reverse_bits(std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
#if defined(ZOTA_REVERSE_AVX2)
    // Fewer than 32 bytes are left after this; without AVX2, i stays 0 and the loops below do
    // everything.
    if (cpu_has_avx2()) i = reverse_bits_avx2(p, n);
#endif
#if defined(__SSE2__)
    const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 1), m1), _mm_slli_epi16(_mm_and_si128(v, m1), 1));
        v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 2), m2), _mm_slli_epi16(_mm_and_si128(v, m2), 2));
        v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 4), m4), _mm_slli_epi16(_mm_and_si128(v, m4), 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
    }
#endif
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        // Copied through memcpy because p + i need not be aligned for a 64-bit word.
        std::memcpy(&w, p + i, 8);
        w = reverse_bits_in_bytes(w);
        std::memcpy(p + i, &w, 8);
    }
    // The byte widens to a word whose upper bytes stay zero, so the cast loses nothing.
    for (; i < n; ++i) p[i] = static_cast<std::uint8_t>(reverse_bits_in_bytes(p[i]));
}

}  // namespace zota
