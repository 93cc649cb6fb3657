// The data-field kernels in 128-bit vectors: sixteen bytes a step.
#include "formats/track/decode/kernels.h"

#ifdef ZOTA_CELLS_SSE2

namespace zota::decode {

namespace {

// Whole blocks of 16 MFM bytes from raw bit `at` while their bytes lie in the
// stream; in strict mode up to the first block with a broken clock. Returns the
// bytes done; `prev` becomes the last data bit, `clean` false at a broken clock.
template <bool Aligned>
std::uint64_t mfm_blocks(const std::uint8_t* p, std::uint32_t length, std::uint64_t at, std::uint64_t n,
                         std::uint8_t& prev, std::uint8_t* dest, bool lenient, bool& clean) {
    const std::uint64_t k = at >> 3;
    const __m128i s = _mm_cvtsi32_si128(static_cast<int>(at & 7));
    const __m128i up = _mm_cvtsi32_si128(static_cast<int>(63 - (at & 7)));
    const std::uint64_t reach = Aligned ? 32 : 40;  // bytes a block reads
    __m128i carry = _mm_cvtsi32_si128(prev);
    std::uint64_t done = 0;
    for (; done + 16 <= n && k + 2 * done + reach <= length; done += 16) {
        const std::uint8_t* q = p + k + 2 * done;
        const __m128i v0 = cells_at<Aligned>(q, s, up);
        const __m128i v1 = cells_at<Aligned>(q + 16, s, up);
        __m128i c = carry;
        const __m128i want0 = mfm_clocks(v0, c);
        const __m128i want1 = mfm_clocks(v1, c);
        const __m128i clocks = _mm_set1_epi8(0x55);
        const __m128i bad = _mm_or_si128(_mm_xor_si128(_mm_and_si128(v0, clocks), want0),
                                         _mm_xor_si128(_mm_and_si128(v1, clocks), want1));
        if (!all_zero(bad)) {
            if (!lenient) break;
            clean = false;
        }
        carry = c;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + done), _mm_packus_epi16(mfm_bytes_of(v0), mfm_bytes_of(v1)));
    }
    prev = static_cast<std::uint8_t>(_mm_cvtsi128_si32(carry) & 1);
    return done;
}

// Whole blocks of 16 FM bytes (clock pattern FF), as mfm_blocks.
template <bool Aligned>
std::uint64_t fm_blocks(const std::uint8_t* p, std::uint32_t length, std::uint64_t at, std::uint64_t n,
                        std::uint8_t* dest, bool lenient, bool& clean) {
    const std::uint64_t k = at >> 3;
    const __m128i s = _mm_cvtsi32_si128(static_cast<int>(at & 7));
    const __m128i up = _mm_cvtsi32_si128(static_cast<int>(63 - (at & 7)));
    const std::uint64_t reach = Aligned ? 64 : 72;
    const __m128i mask = _mm_set1_epi8(static_cast<char>(0xBB));
    const __m128i want = _mm_set1_epi8(0x11);
    std::uint64_t done = 0;
    for (; done + 16 <= n && k + 4 * done + reach <= length; done += 16) {
        const std::uint8_t* q = p + k + 4 * done;
        const __m128i v0 = cells_at<Aligned>(q, s, up);
        const __m128i v1 = cells_at<Aligned>(q + 16, s, up);
        const __m128i v2 = cells_at<Aligned>(q + 32, s, up);
        const __m128i v3 = cells_at<Aligned>(q + 48, s, up);
        const __m128i bad = _mm_or_si128(
            _mm_or_si128(_mm_xor_si128(_mm_and_si128(v0, mask), want), _mm_xor_si128(_mm_and_si128(v1, mask), want)),
            _mm_or_si128(_mm_xor_si128(_mm_and_si128(v2, mask), want), _mm_xor_si128(_mm_and_si128(v3, mask), want)));
        if (!all_zero(bad)) {
            if (!lenient) break;
            clean = false;
        }
        const __m128i lo = _mm_packs_epi32(fm_bytes_of(v0), fm_bytes_of(v1));
        const __m128i hi = _mm_packs_epi32(fm_bytes_of(v2), fm_bytes_of(v3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + done), _mm_packus_epi16(lo, hi));
    }
    return done;
}

}  // namespace

const Blocks SSE2_BLOCKS{16, {mfm_blocks<false>, mfm_blocks<true>}, {fm_blocks<false>, fm_blocks<true>}};

// Mark candidates as the words find them.
const FieldKernels SSE2_KERNELS{CellPath::SSE2, {&SSE2_BLOCKS, nullptr}, next_candidate};

}  // namespace zota::decode

#endif
