// The data-field kernels in 256-bit vectors: thirty-two bytes a step, and the
// search for mark candidates thirty-two bytes at a time.
#include "formats/track/decode/kernels.h"

#ifdef ZOTA_CELLS_AVX2

#include <bit>

namespace zota::decode {

namespace {


// The data bits of a raw MFM byte by its halves, first one highest: the low half
// holds the byte's first two (bits 1 and 3), the high half its last two.
struct NibbleTables {
    std::uint8_t low[16];
    std::uint8_t high[16];
};

constexpr NibbleTables make_nibble_tables() {
    NibbleTables t{};
    for (unsigned x = 0; x < 16; ++x) {
        t.low[x] = static_cast<std::uint8_t>(((x >> 1) & 1) << 3 | ((x >> 3) & 1) << 2);
        t.high[x] = static_cast<std::uint8_t>(((x >> 1) & 1) << 1 | ((x >> 3) & 1));
    }
    return t;
}

constexpr NibbleTables kNibbles = make_nibble_tables();

constexpr bool nibbles_agree() {
    for (unsigned b = 0; b < 256; ++b)
        if ((kNibbles.low[b & 15] | kNibbles.high[b >> 4]) != kDataBits.mfm[b]) return false;
    return true;
}
static_assert(nibbles_agree());

ZOTA_AVX2_TARGET inline __m256i table_of(const std::uint8_t (&t)[16]) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// As cells_at, 32 bytes; reads the 8 bytes after them too.
template <bool Aligned>
ZOTA_AVX2_TARGET inline __m256i cells_at_avx2(const std::uint8_t* q, __m128i s, __m128i up) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    if constexpr (Aligned) return v;
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 8));
    return _mm256_or_si256(_mm256_srl_epi64(v, s), _mm256_sll_epi64(_mm256_slli_epi64(next, 1), up));
}

// As mfm_clocks; `carry` holds the data bit before the vector in bit 0 of its
// low lane and becomes the vector's last in every lane.
ZOTA_AVX2_TARGET inline __m256i mfm_clocks_avx2(__m256i v, __m256i& carry) {
    const __m256i data = _mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0xAA)));
    const __m256i last = _mm256_srli_epi64(data, 63);
    // Lane i takes lane i - 1's last data bit, lane 0 the carry.
    const __m256i before = _mm256_blend_epi32(_mm256_permute4x64_epi64(last, 0x93), carry, 0x03);
    carry = _mm256_permute4x64_epi64(last, 0xFF);
    const __m256i next_or_prev =
        _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi64(data, 1), _mm256_slli_epi64(data, 1)), before);
    return _mm256_andnot_si256(next_or_prev, _mm256_set1_epi8(0x55));
}

// The data byte of each 16-bit cell group in its low byte: each raw byte's four
// data bits by table, the first raw byte's times 16 plus the second's.
ZOTA_AVX2_TARGET inline __m256i mfm_bytes_avx2(__m256i v, __m256i low, __m256i high) {
    const __m256i halves = _mm256_set1_epi8(0x0F);
    const __m256i nibbles =
        _mm256_or_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(v, halves)),
                        _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), halves)));
    return _mm256_maddubs_epi16(nibbles, _mm256_set1_epi16(0x0110));
}

// As mfm_blocks, 32 bytes a step.
template <bool Aligned>
ZOTA_AVX2_TARGET std::uint64_t mfm_blocks_avx2(const std::uint8_t* p, std::uint32_t length, std::uint64_t at,
                                               std::uint64_t n, std::uint8_t& prev, std::uint8_t* dest, bool lenient,
                                               bool& clean) {
    const std::uint64_t k = at >> 3;
    const __m128i s = _mm_cvtsi32_si128(static_cast<int>(at & 7));
    const __m128i up = _mm_cvtsi32_si128(static_cast<int>(63 - (at & 7)));
    const std::uint64_t reach = Aligned ? 64 : 72;
    const __m256i low = table_of(kNibbles.low), high = table_of(kNibbles.high);
    const __m256i clocks = _mm256_set1_epi8(0x55);
    __m256i carry = _mm256_set1_epi64x(prev);
    std::uint64_t done = 0;
    for (; done + 32 <= n && k + 2 * done + reach <= length; done += 32) {
        const std::uint8_t* q = p + k + 2 * done;
        const __m256i v0 = cells_at_avx2<Aligned>(q, s, up);
        const __m256i v1 = cells_at_avx2<Aligned>(q + 32, s, up);
        __m256i c = carry;
        const __m256i want0 = mfm_clocks_avx2(v0, c);
        const __m256i want1 = mfm_clocks_avx2(v1, c);
        const __m256i bad = _mm256_or_si256(_mm256_xor_si256(_mm256_and_si256(v0, clocks), want0),
                                            _mm256_xor_si256(_mm256_and_si256(v1, clocks), want1));
        if (!_mm256_testz_si256(bad, bad)) {
            if (!lenient) break;
            clean = false;
        }
        carry = c;
        // Packing works within 128-bit lanes: the quarters come out 0 2 1 3.
        const __m256i bytes = _mm256_packus_epi16(mfm_bytes_avx2(v0, low, high), mfm_bytes_avx2(v1, low, high));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest + done), _mm256_permute4x64_epi64(bytes, 0xD8));
    }
    prev = static_cast<std::uint8_t>(_mm256_cvtsi256_si32(carry) & 1);
    return done;
}

ZOTA_AVX2_TARGET inline __m256i fm_bytes_avx2(__m256i v) {
    const __m256i bits = _mm256_and_si256(_mm256_srli_epi16(v, 2), _mm256_set1_epi8(0x11));
    const __m256i nibbles =
        _mm256_srli_epi16(_mm256_mullo_epi16(bits, _mm256_set1_epi16(static_cast<short>(0x8421))), 12);
    return _mm256_madd_epi16(nibbles, _mm256_set1_epi32(0x00010010));
}

// As fm_blocks, 32 bytes a step.
template <bool Aligned>
ZOTA_AVX2_TARGET std::uint64_t fm_blocks_avx2(const std::uint8_t* p, std::uint32_t length, std::uint64_t at,
                                              std::uint64_t n, std::uint8_t* dest, bool lenient, bool& clean) {
    const std::uint64_t k = at >> 3;
    const __m128i s = _mm_cvtsi32_si128(static_cast<int>(at & 7));
    const __m128i up = _mm_cvtsi32_si128(static_cast<int>(63 - (at & 7)));
    const std::uint64_t reach = Aligned ? 128 : 136;
    const __m256i mask = _mm256_set1_epi8(static_cast<char>(0xBB));
    const __m256i want = _mm256_set1_epi8(0x11);
    // Packing works within 128-bit lanes: the 4-byte groups come out 0 2 4 6 1 3 5 7.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::uint64_t done = 0;
    for (; done + 32 <= n && k + 4 * done + reach <= length; done += 32) {
        const std::uint8_t* q = p + k + 4 * done;
        const __m256i v0 = cells_at_avx2<Aligned>(q, s, up);
        const __m256i v1 = cells_at_avx2<Aligned>(q + 32, s, up);
        const __m256i v2 = cells_at_avx2<Aligned>(q + 64, s, up);
        const __m256i v3 = cells_at_avx2<Aligned>(q + 96, s, up);
        const __m256i bad =
            _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(_mm256_and_si256(v0, mask), want),
                                            _mm256_xor_si256(_mm256_and_si256(v1, mask), want)),
                            _mm256_or_si256(_mm256_xor_si256(_mm256_and_si256(v2, mask), want),
                                            _mm256_xor_si256(_mm256_and_si256(v3, mask), want)));
        if (!_mm256_testz_si256(bad, bad)) {
            if (!lenient) break;
            clean = false;
        }
        const __m256i lo = _mm256_packs_epi32(fm_bytes_avx2(v0), fm_bytes_avx2(v1));
        const __m256i hi = _mm256_packs_epi32(fm_bytes_avx2(v2), fm_bytes_avx2(v3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest + done),
                            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order));
    }
    return done;
}

// ---- finding mark candidates, thirty-two bytes at a time ------------------------

// An offset table split by nibbles: lo[x] holds the hits of every byte whose low
// half is x, hi[x] those of every byte whose high half is x. lo[v & 15] & hi[v >> 4]
// holds at least the hits of v, which makes it a filter: whatever passes is tested
// again through the table itself. `shift` picks the encoding's eight offsets.
struct NibbleHits {
    std::uint8_t lo[16];
    std::uint8_t hi[16];
};

constexpr NibbleHits nibble_hits(const OffsetTable& t, unsigned shift) {
    NibbleHits n{};
    for (unsigned v = 0; v < 256; ++v) {
        const auto h = static_cast<std::uint8_t>(t.hits[v] >> shift);
        n.lo[v & 15] = static_cast<std::uint8_t>(n.lo[v & 15] | h);
        n.hi[v >> 4] = static_cast<std::uint8_t>(n.hi[v >> 4] | h);
    }
    return n;
}

constexpr NibbleHits kMfmFirstNibbles = nibble_hits(kMarkFirst, 0);
constexpr NibbleHits kMfmSecondNibbles = nibble_hits(kMarkSecond, 0);
constexpr OffsetTable kMarkBeforeLast = make_offset_table(MarkByte::before_last);
constexpr NibbleHits kMfmBeforeLastNibbles = nibble_hits(kMarkBeforeLast, 0);
constexpr NibbleHits kMfmLastNibbles = nibble_hits(kMarkLast, 0);
constexpr NibbleHits kFmFirstNibbles = nibble_hits(kMarkFirst, 8);
constexpr NibbleHits kFmSecondNibbles = nibble_hits(kMarkSecond, 8);

// Few bytes pass the filter that the tables stop: an MFM mark's first two middle
// bytes are one value per offset, and so is byte m + 5, the mark byte's first
// cells (the same for all three marks); those pass exactly. The last byte is one
// of three per offset and passes more: alone, it would take a run of A1 syncs for
// a mark at offset 0. Byte m + 5 stops those. The tables leave that byte out: a
// start stopped by it alone is one the whole mark compare would refuse.
constexpr bool nibbles_exact(const OffsetTable& t, const NibbleHits& n, unsigned shift) {
    for (unsigned v = 0; v < 256; ++v)
        if ((n.lo[v & 15] & n.hi[v >> 4]) != static_cast<std::uint8_t>(t.hits[v] >> shift)) return false;
    return true;
}
constexpr bool one_value_per_offset(const OffsetTable& t, unsigned shift) {
    for (unsigned o = 0; o < 8; ++o) {
        unsigned values = 0;
        for (unsigned v = 0; v < 256; ++v) values += (t.hits[v] >> (shift + o)) & 1;
        if (values > 1) return false;
    }
    return true;
}
static_assert(one_value_per_offset(kMarkFirst, 0));
static_assert(nibbles_exact(kMarkFirst, kMfmFirstNibbles, 0) && nibbles_exact(kMarkSecond, kMfmSecondNibbles, 0) &&
              nibbles_exact(kMarkBeforeLast, kMfmBeforeLastNibbles, 0));

struct NibbleVectors {
    __m256i lo, hi;
};

ZOTA_AVX2_TARGET inline NibbleVectors nibble_vectors(const NibbleHits& n) {
    return {table_of(n.lo), table_of(n.hi)};
}

ZOTA_AVX2_TARGET inline __m256i bytes_at(const std::uint8_t* d, std::uint64_t k) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + k));
}

ZOTA_AVX2_TARGET inline __m256i hits_of(__m256i bytes, NibbleVectors t) {
    const __m256i halves = _mm256_set1_epi8(0x0F);
    return _mm256_and_si256(_mm256_shuffle_epi8(t.lo, _mm256_and_si256(bytes, halves)),
                            _mm256_shuffle_epi8(t.hi, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), halves)));
}

// As next_candidate, the middle bytes from m on 32 at a time while the bytes that
// step reads lie up to end + 6; the rest is left to next_candidate. Every byte the
// filter passes is tested through the tables, in order.
template <bool Mfm, bool Fm>
ZOTA_AVX2_TARGET Candidate next_candidate_avx2(const std::uint8_t* d, std::uint64_t m, std::uint64_t end,
                                                std::uint32_t wanted) {
    const NibbleVectors mfm_first = nibble_vectors(kMfmFirstNibbles), mfm_second = nibble_vectors(kMfmSecondNibbles),
                        mfm_before_last = nibble_vectors(kMfmBeforeLastNibbles),
                        mfm_last = nibble_vectors(kMfmLastNibbles), fm_first = nibble_vectors(kFmFirstNibbles),
                        fm_second = nibble_vectors(kFmSecondNibbles);
    for (; m + 31 <= end; m += 32) {
        const __m256i b0 = bytes_at(d, m), b1 = bytes_at(d, m + 1);
        __m256i hits = _mm256_setzero_si256();
        if constexpr (Mfm) {
            // The sync repeats every two bytes, and a first middle byte is one
            // offset's only: bytes m + 2 and m + 4 pass where they equal byte m.
            const __m256i repeated = _mm256_and_si256(_mm256_cmpeq_epi8(bytes_at(d, m + 2), b0),
                                                      _mm256_cmpeq_epi8(bytes_at(d, m + 4), b0));
            const __m256i syncs = _mm256_and_si256(
                _mm256_and_si256(hits_of(b0, mfm_first), hits_of(b1, mfm_second)), repeated);
            hits = _mm256_and_si256(syncs, _mm256_and_si256(hits_of(bytes_at(d, m + 5), mfm_before_last),
                                                            hits_of(bytes_at(d, m + 6), mfm_last)));
        }
        if constexpr (Fm) hits = _mm256_or_si256(hits, _mm256_and_si256(hits_of(b0, fm_first), hits_of(b1, fm_second)));
        if (_mm256_testz_si256(hits, hits)) continue;
        auto passed =
            ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hits, _mm256_setzero_si256())));
        for (; passed; passed &= passed - 1) {
            const std::uint64_t k = m + static_cast<unsigned>(std::countr_zero(passed));
            if (const std::uint32_t h = mark_hits(d, k, wanted)) return {k, h};
        }
    }
    return next_candidate(d, m, end, wanted);
}

// The search of one encoding's marks, or both, folds its tests.
Candidate find_candidate_wide(const std::uint8_t* d, std::uint64_t m, std::uint64_t end, std::uint32_t wanted) {
    if (!(wanted & kFmHits)) return next_candidate_avx2<true, false>(d, m, end, wanted);
    if (!(wanted & kMfmHits)) return next_candidate_avx2<false, true>(d, m, end, wanted);
    return next_candidate_avx2<true, true>(d, m, end, wanted);
}

const Blocks AVX2_BLOCKS{32, {mfm_blocks_avx2<false>, mfm_blocks_avx2<true>}, {fm_blocks_avx2<false>, fm_blocks_avx2<true>}};

}  // namespace

const FieldKernels AVX2_KERNELS{CellPath::AVX2, {&AVX2_BLOCKS, &SSE2_BLOCKS}, find_candidate_wide};

}  // namespace zota::decode

#endif
