// Word- and vector-driven MFM/FM decoding.
//
// The walk keeps one raw-bit position over the stream in one bit order: raw bit t
// is bit t % 8 of byte t / 8 (the least-significant-first order; a stream stored
// most significant bit first is turned around once, byte by byte). Cells are then
// fetched as a 64-bit little-endian window at any bit position, raw bit t + i in
// bit i, with zero bits past the end. In the window
//
//   MFM: c0 d0 c1 d1 ...   clocks at even positions, data bits at odd ones;
//        clock k must be 1 exactly when d(k-1) and d(k) are both 0 (d(-1) = the
//        previous data bit), except where a mark drops it;
//   FM:  c c' d d' ...     one nibble per bit, clock cell c c' = "10" (pattern FF),
//        data cell d d' = "10" or "00";
//
// and the first data bit of a byte is its most significant one. Every (value,
// previous bit, missing clock) has exactly one valid MFM cell pattern and every
// (value, clock pattern) one FM pattern, which turns marks and runs into plain
// compares. Data fields, most of a track, are checked and decoded sixteen bytes at
// a time in vector registers where the processor has them (SSE2 on x86-64): a few
// masks and shifts per step, the same ones a 64-bit word takes, sixteen bytes wide.
//
// "At least k raw bytes remain" counts real bits only: 8 * length minus the bits
// consumed, which a phase skip on an empty stream can make negative.
#include "formats/track/bitstream.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>

#include "formats/track/vector_code.h"

#if defined(__SSE2__)
#define ZOTA_CELLS_SSE2 1
#include <emmintrin.h>
#endif

namespace zota {

namespace {

// ---- bit order --------------------------------------------------------------

constexpr std::uint64_t reverse_bits_in_bytes(std::uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
    return x;
}

constexpr std::uint8_t reverse8(std::uint8_t b) { return static_cast<std::uint8_t>(reverse_bits_in_bytes(b)); }

// A stream stored most significant bit first, in the walk's bit order.
std::vector<std::uint8_t> reversed_bits(std::span<const std::uint8_t> stream) {
    std::vector<std::uint8_t> out(stream.size());
    std::size_t i = 0;
    for (; i + 8 <= stream.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, stream.data() + i, 8);
        w = reverse_bits_in_bytes(w);
        std::memcpy(out.data() + i, &w, 8);
    }
    for (; i < stream.size(); ++i) out[i] = reverse8(stream[i]);
    return out;
}

inline std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

inline void store_le32(std::uint8_t* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, sizeof v);
}

// ---- CRC of the ID field ----------------------------------------------------

// The ID field's four bytes are not worth crc16_update's call: four tables, each
// t[k][x] the register after byte x and k zero bytes, from register 0, look them up
// side by side.
struct CrcTables {
    std::uint16_t t[4][256];
};

constexpr CrcTables make_crc_tables() {
    CrcTables tables{};
    for (unsigned x = 0; x < 256; ++x) {
        std::uint16_t crc = static_cast<std::uint16_t>(x << 8);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        tables.t[0][x] = crc;
    }
    for (int k = 1; k < 4; ++k)
        for (unsigned x = 0; x < 256; ++x) {
            const std::uint16_t prev = tables.t[k - 1][x];
            tables.t[k][x] = static_cast<std::uint16_t>((prev << 8) ^ tables.t[0][prev >> 8]);
        }
    return tables;
}

constexpr CrcTables kCrc = make_crc_tables();

constexpr std::uint16_t crc_byte(std::uint16_t crc, std::uint8_t b) {
    return static_cast<std::uint16_t>((crc << 8) ^ kCrc.t[0][(crc >> 8) ^ b]);
}

// C H R N, C in the top byte.
constexpr std::uint16_t crc_id(std::uint16_t crc, std::uint32_t chrn) {
    const std::uint32_t v = chrn ^ (std::uint32_t{crc} << 16);
    return static_cast<std::uint16_t>(kCrc.t[3][v >> 24] ^ kCrc.t[2][(v >> 16) & 0xFF] ^ kCrc.t[1][(v >> 8) & 0xFF] ^
                                      kCrc.t[0][v & 0xFF]);
}

constexpr std::uint16_t crc_id(std::uint16_t crc, const std::uint8_t* id) {
    return crc_id(crc, std::uint32_t{id[0]} << 24 | std::uint32_t{id[1]} << 16 | std::uint32_t{id[2]} << 8 | id[3]);
}

// An ID field as the scan reads it.
struct IdField {
    std::uint32_t chrn = 0;  // C in the top byte
    std::uint16_t crc = 0;   // as recorded
    std::uint8_t c() const { return static_cast<std::uint8_t>(chrn >> 24); }
    std::uint8_t h() const { return static_cast<std::uint8_t>(chrn >> 16); }
    std::uint8_t r() const { return static_cast<std::uint8_t>(chrn >> 8); }
    std::uint8_t n() const { return static_cast<std::uint8_t>(chrn); }
};

constexpr std::uint16_t crc_of(std::initializer_list<std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) crc = crc_byte(crc, b);
    return crc;
}

constexpr std::uint8_t kSomeId[] = {0x4C, 0x01, 0x12, 0x03};
static_assert(crc_id(0xFFFF, kSomeId) == crc_of({0x4C, 0x01, 0x12, 0x03}));

// ---- cell patterns ----------------------------------------------------------

// The 16 raw bits of an MFM byte, first raw bit in bit 0.
constexpr std::uint16_t mfm_cells(std::uint8_t value, unsigned prev, int missing) {
    unsigned raw = 0;
    for (int i = 0; i < 8; ++i) {
        const unsigned bit = (value >> (7 - i)) & 1;
        const unsigned clock = (i == missing || prev || bit) ? 0 : 1;
        raw |= (clock << (2 * i)) | (bit << (2 * i + 1));
        prev = bit;
    }
    return static_cast<std::uint16_t>(raw);
}

// The 32 raw bits of an FM byte, first raw bit in bit 0.
constexpr std::uint32_t fm_cells(std::uint8_t value, std::uint8_t clock) {
    std::uint32_t raw = 0;
    for (int i = 0; i < 8; ++i)
        raw |= (((clock >> (7 - i)) & 1u) << (4 * i)) | (((value >> (7 - i)) & 1u) << (4 * i + 2));
    return raw;
}

struct FmTable {
    std::uint32_t cells[256];  // [value], clock pattern FF
};

constexpr FmTable make_fm_table() {
    FmTable t{};
    for (unsigned v = 0; v < 256; ++v) t.cells[v] = fm_cells(static_cast<std::uint8_t>(v), 0xFF);
    return t;
}

constexpr FmTable kFmCells = make_fm_table();

struct MfmTable {
    std::uint16_t cells[2][256];  // [previous data bit][value]
};

constexpr MfmTable make_mfm_table() {
    MfmTable t{};
    for (unsigned prev = 0; prev < 2; ++prev)
        for (unsigned v = 0; v < 256; ++v) t.cells[prev][v] = mfm_cells(static_cast<std::uint8_t>(v), prev, -1);
    return t;
}

constexpr MfmTable kMfm = make_mfm_table();

// The data bits of raw bytes: an MFM raw byte holds four (at bits 1, 3, 5, 7), an
// FM raw byte two (at bits 2 and 6), first one highest.
struct DataBitTables {
    std::uint8_t mfm[256];
    std::uint8_t fm[256];
};

constexpr DataBitTables make_data_bit_tables() {
    DataBitTables t{};
    for (unsigned b = 0; b < 256; ++b) {
        t.mfm[b] = static_cast<std::uint8_t>(((b >> 1) & 1) << 3 | ((b >> 3) & 1) << 2 | ((b >> 5) & 1) << 1 |
                                             ((b >> 7) & 1));
        t.fm[b] = static_cast<std::uint8_t>(((b >> 2) & 1) << 1 | ((b >> 6) & 1));
    }
    return t;
}

constexpr DataBitTables kDataBits = make_data_bit_tables();

// The four data bytes of 64 raw bits of MFM cells, first byte lowest: data bit i
// of each 16-bit group (at bit 2 i + 1) goes to bit 7 - i of its byte, in three
// swaps of halves, and the bytes close up.
constexpr std::uint32_t mfm_values(std::uint64_t w) {
    std::uint64_t x = (w >> 1) & 0x5555555555555555ull;
    x = ((x & 0x1111111111111111ull) << 1) | ((x >> 2) & 0x1111111111111111ull);
    x = ((x & 0x0303030303030303ull) << 2) | ((x >> 4) & 0x0303030303030303ull);
    x = ((x & 0x000F000F000F000Full) << 4) | ((x >> 8) & 0x000F000F000F000Full);
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
    return static_cast<std::uint32_t>(x | (x >> 16));
}

constexpr std::uint8_t mfm_value(std::uint32_t cells) {
    return static_cast<std::uint8_t>(kDataBits.mfm[cells & 0xFF] << 4 | kDataBits.mfm[(cells >> 8) & 0xFF]);
}

// True where a clock among `cells` of an MFM window breaks the rule, `prev` the
// data bit before the window.
constexpr bool mfm_clock_fault(std::uint64_t w, std::uint64_t prev, std::uint64_t cells) {
    const std::uint64_t data = w & 0xAAAAAAAAAAAAAAAAull;
    const std::uint64_t clocks = ~((data >> 1) | (data << 1) | prev) & 0x5555555555555555ull & cells;
    return (w & 0x5555555555555555ull & cells) != clocks;
}

constexpr std::uint8_t fm_value(std::uint32_t cells) {
    return static_cast<std::uint8_t>(kDataBits.fm[cells & 0xFF] << 6 | kDataBits.fm[(cells >> 8) & 0xFF] << 4 |
                                     kDataBits.fm[(cells >> 16) & 0xFF] << 2 | kDataBits.fm[cells >> 24]);
}

static_assert(mfm_value(kMfm.cells[0][0x5A]) == 0x5A && mfm_value(kMfm.cells[1][0xC3]) == 0xC3);
static_assert(mfm_values(kMfm.cells[0][0x12] | std::uint64_t{kMfm.cells[0][0x34]} << 16 |
                         std::uint64_t{kMfm.cells[0][0x56]} << 32 | std::uint64_t{kMfm.cells[0][0x78]} << 48) ==
              0x78563412);
static_assert(fm_value(fm_cells(0x5A, 0xFF)) == 0x5A);

// An FM cell pattern with clock pattern FF: every clock cell "10", every data cell
// "x0". Only the data bits may vary.
constexpr std::uint64_t kFmMask = 0xBBBBBBBBBBBBBBBBull;
constexpr std::uint64_t kFmWant = 0x1111111111111111ull;
static_assert((fm_cells(0x00, 0xFF) & 0xBBBBBBBBu) == 0x11111111u && fm_cells(0x00, 0xFF) == 0x11111111u);
static_assert((fm_cells(0xFF, 0xFF) & 0xBBBBBBBBu) == 0x11111111u);

// Sync bytes of the marks start with a 1 data bit, so their cells do not depend on
// the bit before them.
constexpr std::uint16_t kIndexSync = mfm_cells(0xC2, 0, 4);
constexpr std::uint16_t kMarkSync = mfm_cells(0xA1, 0, 5);
static_assert(kIndexSync == mfm_cells(0xC2, 1, 4) && kMarkSync == mfm_cells(0xA1, 1, 5));
static_assert(kMarkSync == 0x9122);  // 0x4489 read the other way round
constexpr std::uint64_t kIndexSync3 = 0x000100010001ull * kIndexSync;
constexpr std::uint64_t kMarkSync3 = 0x000100010001ull * kMarkSync;
constexpr std::uint16_t kMfmIndexMark = mfm_cells(0xFC, 0xC2 & 1, -1);
constexpr std::uint16_t kMfmIdMark = mfm_cells(0xFE, 0xA1 & 1, -1);
constexpr std::uint16_t kMfmDataMark = mfm_cells(0xFB, 0xA1 & 1, -1);
constexpr std::uint16_t kMfmDeletedMark = mfm_cells(0xF8, 0xA1 & 1, -1);

// Whole marks as the scan looks for them: MFM A1 A1 A1 and the mark byte in 64
// raw bits, FM the mark byte in 32. All MFM marks start with the A1 sync cells,
// all FM ID and data marks with the same 16 raw bits (four 1 bits, clock 1100).
constexpr std::uint64_t kMfmIdMark64 = kMarkSync3 | std::uint64_t{kMfmIdMark} << 48;
constexpr std::uint64_t kMfmDataMark64 = kMarkSync3 | std::uint64_t{kMfmDataMark} << 48;
constexpr std::uint64_t kMfmDeletedMark64 = kMarkSync3 | std::uint64_t{kMfmDeletedMark} << 48;

constexpr std::uint32_t kFmIndexMark = fm_cells(0xFC, 0xD7);
constexpr std::uint32_t kFmIdMark = fm_cells(0xFE, 0xC7);
constexpr std::uint32_t kFmDataMark = fm_cells(0xFB, 0xC7);
constexpr std::uint32_t kFmDeletedMark = fm_cells(0xF8, 0xC7);
static_assert((kFmIdMark & 0xFFFF) == (kFmDataMark & 0xFFFF) && (kFmIdMark & 0xFFFF) == (kFmDeletedMark & 0xFFFF));

constexpr std::uint16_t kMfmIdCrcStart = crc_of({0xA1, 0xA1, 0xA1, 0xFE});
constexpr std::uint16_t kMfmDataCrcStart = crc_of({0xA1, 0xA1, 0xA1, 0xFB});
constexpr std::uint16_t kMfmDeletedCrcStart = crc_of({0xA1, 0xA1, 0xA1, 0xF8});
constexpr std::uint16_t kFmIdCrcStart = crc_of({0xFE});
constexpr std::uint16_t kFmDataCrcStart = crc_of({0xFB});
constexpr std::uint16_t kFmDeletedCrcStart = crc_of({0xF8});

// ---- finding marks at any bit -------------------------------------------------

// A mark starting at bit o (0..7) of stored byte k has its raw bits 8 - o .. 15 - o
// in byte k + 1 (the "middle byte"), 16 - o .. 23 - o in byte k + 2, and so on. A
// table says, for each byte value, at which o it could be such a byte of a mark:
// bit o for MFM, bit 8 + o for FM. The first two middle bytes make the quick test:
// every MFM mark starts with the A1 sync, every FM ID or data mark with the same
// 16 raw bits and one of three next bytes. An MFM mark also repeats its sync in
// bytes k + 3 and k + 5 and ends with one of three mark bytes, whose last raw bits
// fill byte k + 7 whatever o. Only where all of them agree is the whole mark
// compared.
struct OffsetTable {
    std::uint16_t hits[256];
};

enum class MarkByte { first, second, before_last, last };

constexpr OffsetTable make_offset_table(MarkByte which) {
    OffsetTable t{};
    const std::uint64_t mfm_marks[] = {kMfmIdMark64, kMfmDataMark64, kMfmDeletedMark64};
    const std::uint32_t fm_marks[] = {kFmIdMark, kFmDataMark, kFmDeletedMark};
    const unsigned from = which == MarkByte::first         ? 8
                          : which == MarkByte::second      ? 16
                          : which == MarkByte::before_last ? 48
                                                           : 56;
    for (unsigned v = 0; v < 256; ++v)
        for (unsigned o = 0; o < 8; ++o) {
            for (std::uint64_t mark : mfm_marks)
                if (((mark >> (from - o)) & 0xFF) == v) t.hits[v] = static_cast<std::uint16_t>(t.hits[v] | (1u << o));
            if (which == MarkByte::first || which == MarkByte::second)
                for (std::uint32_t mark : fm_marks)
                    if (((mark >> (from - o)) & 0xFF) == v)
                        t.hits[v] = static_cast<std::uint16_t>(t.hits[v] | (0x100u << o));
        }
    return t;
}

constexpr OffsetTable kMarkFirst = make_offset_table(MarkByte::first);
constexpr OffsetTable kMarkSecond = make_offset_table(MarkByte::second);
constexpr OffsetTable kMarkLast = make_offset_table(MarkByte::last);
constexpr std::uint32_t kMfmHits = 0x00FF;
constexpr std::uint32_t kFmHits = 0xFF00;

static_assert(kMarkFirst.hits[0x91] & 1);     // A1 sync 0x9122 at offset 0: middle byte 91
static_assert(kMarkSecond.hits[0x22] & 1);    // then the next sync's 22
static_assert(kMarkFirst.hits[0x44] & 0x100);  // FM ID and data marks 0x4455 .. at offset 0

// Offsets at which a wanted mark may start around middle byte m, by its first two
// middle bytes (the quick test), and then by the rest of an MFM mark.
inline std::uint32_t quick_hits(const std::uint8_t* d, std::uint64_t m) {
    return kMarkFirst.hits[d[m]] & kMarkSecond.hits[d[m + 1]];
}

inline std::uint32_t full_hits(const std::uint8_t* d, std::uint64_t m, std::uint32_t quick) {
    // Only MFM reads up to m + 6; the caller leaves it out where that is past the end.
    return (quick & kFmHits) | (quick & kMfmHits ? quick & kMarkFirst.hits[d[m + 2]] & kMarkFirst.hits[d[m + 4]] &
                                                       kMarkLast.hits[d[m + 6]]
                                                 : 0);
}

inline std::uint32_t mark_hits(const std::uint8_t* d, std::uint64_t m, std::uint32_t wanted) {
    return full_hits(d, m, quick_hits(d, m) & wanted);
}

struct Candidate {
    std::uint64_t m;     // middle byte; past the end when there is none
    std::uint32_t hits;  // mark_hits there
};

// The first middle byte from m to end around which a wanted mark may start: the
// quick test four bytes at a time, without branches in between, the rest of the
// test only where it passed. Out of line so that its loop runs in registers. The
// bytes up to end + 6 must lie in the stream.
[[gnu::noinline]] Candidate next_candidate(const std::uint8_t* d, std::uint64_t m, std::uint64_t end,
                                           std::uint32_t wanted) {
    // The MFM mark's last byte joins the quick test once that passed, so that a
    // run of sync bytes without a mark byte costs little more than gaps.
    const auto far = [d](std::uint64_t k) { return kMarkLast.hits[d[k + 6]] | kFmHits; };
    for (; m + 3 <= end; m += 4) {
        if (!((quick_hits(d, m) | quick_hits(d, m + 1) | quick_hits(d, m + 2) | quick_hits(d, m + 3)) & wanted))
            continue;
        if (!(((quick_hits(d, m) & far(m)) | (quick_hits(d, m + 1) & far(m + 1)) |
               (quick_hits(d, m + 2) & far(m + 2)) | (quick_hits(d, m + 3) & far(m + 3))) &
              wanted))
            continue;
        for (unsigned k = 0; k < 4; ++k)
            if (const std::uint32_t h = mark_hits(d, m + k, wanted)) return {m + k, h};
    }
    for (; m <= end; ++m)
        if (const std::uint32_t h = mark_hits(d, m, wanted)) return {m, h};
    return {m, 0};
}

std::uint16_t saturate16(std::uint64_t v) {
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 0xFFFF));
}

// The run lengths around a sector, recorded as 16-bit counts.
void store_gaps(DecodedSector& s, std::uint64_t sync, std::uint64_t gap2, std::uint64_t gap2_sync,
                std::uint64_t gap3) {
    s.sync_count = saturate16(sync);
    s.gap2_count = saturate16(gap2);
    s.gap2_sync_count = saturate16(gap2_sync);
    s.gap3_count = saturate16(gap3);
}

std::uint32_t clamp_length(std::size_t size) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(size, std::numeric_limits<std::uint32_t>::max()));
}

// Bytes after an ID field in which a controller looks for the data mark.
constexpr std::uint64_t kMfmNoDataWait = 43;
constexpr std::uint64_t kFmNoDataWait = 30;

// A data field is decoded into a buffer of the largest size first and kept only
// when its sector is recorded.
constexpr std::uint32_t MAX_FIELD = 128u << 6;

// ---- data fields, sixteen bytes at a time -----------------------------------

#ifdef ZOTA_CELLS_SSE2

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

#endif

// ---- data fields, thirty-two bytes at a time ----------------------------------

#if defined(ZOTA_CELLS_SSE2) && defined(ZOTA_TRACK_AVX2)
#define ZOTA_CELLS_AVX2 1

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

#endif

// The widest vector code this processor runs, unless a test has pinned another.
std::atomic<CellPath>& cell_path() {
    static std::atomic<CellPath> path{bitstream_paths::best()};
    return path;
}

bool at_least(CellPath path) { return cell_path().load(std::memory_order_relaxed) >= path; }

// next_candidate in vectors where the processor has them.
Candidate find_candidate(const std::uint8_t* d, std::uint64_t m, std::uint64_t end, std::uint32_t wanted) {
#ifdef ZOTA_CELLS_AVX2
    if (at_least(CellPath::AVX2)) {
        if (!(wanted & kFmHits)) return next_candidate_avx2<true, false>(d, m, end, wanted);
        if (!(wanted & kMfmHits)) return next_candidate_avx2<false, true>(d, m, end, wanted);
        return next_candidate_avx2<true, true>(d, m, end, wanted);
    }
#endif
    return next_candidate(d, m, end, wanted);
}

// ---- the walk ---------------------------------------------------------------

// A 00 byte's cells, raw bits 1-16, after the data bit before it in bit 0.
constexpr std::uint64_t kZeroAfter0 = std::uint64_t{kMfm.cells[0][0x00]} << 1;
constexpr std::uint64_t kZeroAfter1 = std::uint64_t{kMfm.cells[1][0x00]} << 1 | 1;

enum MarkKind { MARK_NONE, MARK_ID, MARK_DATA, MARK_DELETED };

struct MarkFound {
    std::uint64_t at = 0;
    MarkKind kind = MARK_NONE;
    bool fm = false;
};

class Walker {
public:
    // data: the stream in the walk's bit order.
    Walker(const std::uint8_t* data, std::uint32_t length)
        : data_(data), length_(length), path_(cell_path().load(std::memory_order_relaxed)) {}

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
    std::uint64_t run(std::uint64_t first, std::uint64_t steady) {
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
    std::uint64_t mfm_run(std::uint8_t& prev, std::uint8_t value) {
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
#ifdef ZOTA_CELLS_AVX2
        if (n >= 32 && at_least(CellPath::AVX2)) {
            i = bit % 8 == 0 ? mfm_blocks_avx2<true>(data_, length_, bit, n, prev, dest, lenient, clean)
                             : mfm_blocks_avx2<false>(data_, length_, bit, n, prev, dest, lenient, clean);
            bit += 16 * i;
        }
#endif
#ifdef ZOTA_CELLS_SSE2
        if (n - i >= 16 && at_least(CellPath::SSE2)) {
            const std::uint64_t more =
                bit % 8 == 0 ? mfm_blocks<true>(data_, length_, bit, n - i, prev, dest + i, lenient, clean)
                             : mfm_blocks<false>(data_, length_, bit, n - i, prev, dest + i, lenient, clean);
            bit += 16 * more;
            i += more;
        }
#endif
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
    std::uint64_t fm_run(std::uint8_t value) {
        const std::uint64_t steady = 0x0000000100000001ull * kFmCells.cells[value];
        return run<32, Checked>(steady, steady);
    }

    // As mfm_field, for FM bytes of clock pattern FF.
    bool fm_field(std::uint64_t n, std::uint8_t* dest, bool lenient, bool& clean) {
        std::uint64_t i = 0;
#ifdef ZOTA_CELLS_AVX2
        if (n >= 32 && at_least(CellPath::AVX2)) {
            i = bit % 8 == 0 ? fm_blocks_avx2<true>(data_, length_, bit, n, dest, lenient, clean)
                             : fm_blocks_avx2<false>(data_, length_, bit, n, dest, lenient, clean);
            bit += 32 * i;
        }
#endif
#ifdef ZOTA_CELLS_SSE2
        if (n - i >= 16 && at_least(CellPath::SSE2)) {
            const std::uint64_t more = bit % 8 == 0 ? fm_blocks<true>(data_, length_, bit, n - i, dest + i, lenient, clean)
                                                    : fm_blocks<false>(data_, length_, bit, n - i, dest + i, lenient, clean);
            bit += 32 * more;
            i += more;
        }
#endif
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
        Walker w = *this;
        w.bit = at;
        return fm ? w.template fm_run<Checked>(0xFF) : w.template mfm_run<Checked>(prev, 0x4E);
    }

    // ---- marks at any bit position

    std::uint64_t total_bits() const { return 8 * static_cast<std::uint64_t>(length_); }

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
                const Candidate c = find_candidate(d, m, std::min(end, mfm_end), wanted);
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
                const Candidate c = find_candidate(d, m, std::min(end, mfm_end), wanted);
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

private:
    std::uint64_t byte_at(std::uint64_t k) const { return k < length_ ? data_[k] : 0; }

    bool at_least(CellPath path) const { return path_ >= path; }

    const std::uint8_t* data_;
    std::uint32_t length_;
    CellPath path_;  // read once per track, not per field
};

// ---- layout -----------------------------------------------------------------

bool mfm_preamble(Walker& w, std::uint8_t& prev, DecodedTrack& track) {
    std::uint64_t gap4a = w.mfm_run(prev, 0x4E);
    std::uint64_t sync = w.mfm_run(prev, 0x00);
    if (!w.avail(6) || !w.match(48, kIndexSync3)) return false;
    if (!w.avail(2) || !w.match(16, kMfmIndexMark)) return false;
    prev = 0xFC & 1;
    track.gap4a_count = static_cast<std::uint32_t>(gap4a);
    track.sync_count = static_cast<std::uint32_t>(sync);
    track.gap1_count = static_cast<std::uint32_t>(w.mfm_run(prev, 0x4E));
    return true;
}

bool fm_preamble(Walker& w, DecodedTrack& track) {
    std::uint64_t gap4a = w.fm_run(0xFF);
    std::uint64_t sync = w.fm_run(0x00);
    if (!w.avail(4) || !w.match(32, kFmIndexMark)) return false;
    track.gap4a_count = static_cast<std::uint32_t>(gap4a);
    track.sync_count = static_cast<std::uint32_t>(sync);
    track.gap1_count = static_cast<std::uint32_t>(w.fm_run(0xFF));
    return true;
}

// The ID mark and field of a sector.
void store_id(DecodedSector& s, bool fm, const IdField& id) {
    s.id_mark = fm ? 0xFE000000 : 0xFEA1A1A1;
    s.c = id.c();
    s.h = id.h();
    s.r = id.r();
    s.n = id.n();
    s.id_crc = id.crc;
}

// Where the data field's first cell lies in the stream.
void store_data_start(DecodedSector& s, std::uint64_t bit) {
    s.data_offset = static_cast<std::uint32_t>(bit / 8);
    s.data_bit = static_cast<std::uint8_t>(bit % 8);
}

// A sector that decodes appends its data to `data`.
bool mfm_sector(Walker& w, std::uint8_t& prev, DecodedSector& s, std::vector<std::uint8_t>& data) {
    std::uint64_t sync = w.mfm_run(prev, 0x00);
    if (!w.avail(8) || !w.match(64, kMfmIdMark64)) return false;
    prev = 0xFE & 1;

    IdField id;
    if (!w.avail(12) || !w.strict_id_field(false, prev, id) || id.n() > 6 ||
        id.crc != crc_id(kMfmIdCrcStart, id.chrn))
        return false;
    store_id(s, false, id);
    std::uint16_t recorded = 0;

    std::uint64_t gap2 = w.mfm_run(prev, 0x4E);
    std::uint64_t gap2_sync = w.mfm_run(prev, 0x00);
    if (!w.avail(8)) return false;
    std::uint16_t data_crc = 0;
    switch (w.mfm_mark_at(w.bit)) {
    case MARK_DATA:
        s.data_mark = 0xFBA1A1A1;
        data_crc = kMfmDataCrcStart;
        prev = 0xFB & 1;
        break;
    case MARK_DELETED:
        s.data_mark = 0xF8A1A1A1;
        data_crc = kMfmDeletedCrcStart;
        prev = 0xF8 & 1;
        break;
    default:
        return false;
    }
    w.bit += 64;
    s.mfm_prev_bit = prev;

    const std::uint32_t size = 128u << s.n;
    store_data_start(s, w.bit);
    s.data_raw_length = 2 * size;
    if (!w.avail(2 * std::uint64_t{size})) return false;
    std::uint8_t field[MAX_FIELD];
    bool clean = true;
    if (!w.mfm_field(prev, size, field, false, clean)) return false;
    crc16_update(data_crc, field, size);
    if (!w.avail(4) || !w.mfm_crc(prev, recorded) || recorded != data_crc) return false;
    s.data_crc = recorded;

    std::uint64_t gap3 = w.mfm_run(prev, 0x4E);
    if (gap3 == 0) return false;
    store_gaps(s, sync, gap2, gap2_sync, gap3);
    data.insert(data.end(), field, field + size);
    return true;
}

bool fm_sector(Walker& w, DecodedSector& s, std::vector<std::uint8_t>& data) {
    std::uint64_t sync = w.fm_run(0x00);
    if (!w.avail(4) || !w.match(32, kFmIdMark)) return false;

    IdField id;
    std::uint8_t unused_prev = 0;
    if (!w.avail(24) || !w.strict_id_field(true, unused_prev, id) || id.n() > 6 ||
        id.crc != crc_id(kFmIdCrcStart, id.chrn))
        return false;
    store_id(s, true, id);
    std::uint16_t recorded = 0;

    std::uint64_t gap2 = w.fm_run(0xFF);
    std::uint64_t gap2_sync = w.fm_run(0x00);
    if (!w.avail(4)) return false;
    std::uint16_t data_crc = 0;
    if (w.match(32, kFmDataMark)) {
        s.data_mark = 0xFB000000;
        data_crc = kFmDataCrcStart;
    } else if (w.match(32, kFmDeletedMark)) {
        s.data_mark = 0xF8000000;
        data_crc = kFmDeletedCrcStart;
    } else {
        return false;
    }

    const std::uint32_t size = 128u << s.n;
    store_data_start(s, w.bit);
    s.data_raw_length = 4 * size;
    if (!w.avail(4 * std::uint64_t{size})) return false;
    std::uint8_t field[MAX_FIELD];
    bool clean = true;
    if (!w.fm_field(size, field, false, clean)) return false;
    crc16_update(data_crc, field, size);
    if (!w.avail(8) || !w.fm_crc(recorded) || recorded != data_crc) return false;
    s.data_crc = recorded;

    std::uint64_t gap3 = w.fm_run(0xFF);
    if (gap3 == 0) return false;
    store_gaps(s, sync, gap2, gap2_sync, gap3);
    data.insert(data.end(), field, field + size);
    return true;
}

// What the scan carries from one mark to the next.
struct ScanState {
    std::uint64_t p = 0;  // where the search for the next mark begins
    // An ID without data field leaves the search to go on where the data mark's
    // search began, and that found the next mark already.
    std::uint64_t searched_from = ~0ull;
    MarkFound searched;
};

// Raw bits from an ID mark's start within which lie all the windows its ID field,
// gap 2 and the first look for the next mark read, in either encoding (at most
// some 300): where the stream goes on that far, they are read without tests.
constexpr std::uint64_t kIdRoomBits = 8 * 48;

// The sector of the ID mark `id`, found from st.p (see the header); false where
// the scan ends.
template <bool fm, bool Checked>
[[gnu::always_inline]] inline bool scan_id(const Walker& stream, const MarkFound& id, ScanState& st,
                                           DecodedTrack& track, std::vector<std::uint8_t>& data) {
    const unsigned mark_bits = fm ? 32 : 64;
    const unsigned byte_bits = fm ? 32 : 16;
    const std::uint8_t gap = fm ? 0xFF : 0x4E;
    const std::uint64_t total = stream.total_bits();
    const std::uint64_t from = st.p;
    const std::uint64_t id_start = id.at + mark_bits;
    if (Checked && total - id_start < 6 * std::uint64_t{byte_bits}) {
        st.p = id_start;
        return true;
    }
    std::uint8_t prev = 0xFE & 1;
    const IdField field = stream.template id_field_at<Checked>(fm, id_start, prev);
    const std::uint64_t id_end = id_start + 6 * std::uint64_t{byte_bits};
    if (field.n() > 6) {
        st.p = id_end;
        return true;
    }
    const MarkFound dm = stream.template find_mark<Checked>(fm, id_end);
    st.searched_from = id_end;
    st.searched = dm;
    const std::uint16_t id_crc = crc_id(fm ? kFmIdCrcStart : kMfmIdCrcStart, field.chrn);
    if (dm.kind == MARK_NONE || dm.kind == MARK_ID) {  // an ID without data field
        if (field.crc == id_crc &&
            (dm.kind == MARK_ID || total - id_end >= (fm ? kFmNoDataWait : kMfmNoDataWait) * byte_bits)) {
            // Its data read as zeros: none are kept.
            DecodedSector& s = track.sectors.emplace_back();
            store_id(s, fm, field);
            s.no_data = 1;
            store_gaps(s, stream.zeros_before(fm, id.at, from), stream.template gap_run_at<Checked>(fm, id_end, prev), 0,
                       0);
        }
        if (dm.kind == MARK_NONE) return false;
        st.p = id_end;
        return true;
    }
    const std::uint64_t gap2 = stream.template gap_run_at<Checked>(fm, id_end, prev);
    const std::uint32_t size = 128u << field.n();
    const std::uint64_t data_start = dm.at + mark_bits;
    if (total - data_start < (std::uint64_t{size} + 2) * byte_bits) {
        st.p = data_start;
        return true;
    }
    const bool deleted = dm.kind == MARK_DELETED;
    std::uint16_t data_crc = fm ? (deleted ? kFmDeletedCrcStart : kFmDataCrcStart)
                                : (deleted ? kMfmDeletedCrcStart : kMfmDataCrcStart);
    const std::uint8_t mark = deleted ? 0xF8 : 0xFB;
    Walker w = stream;
    w.bit = data_start;
    prev = mark & 1;
    bool data_clean = true;
    std::uint8_t stored[MAX_FIELD];
    if (fm)
        w.fm_field(size, stored, true, data_clean);
    else
        w.mfm_field(prev, size, stored, true, data_clean);
    const std::uint16_t data_recorded = w.crc_field(fm, prev);
    crc16_update(data_crc, stored, size);
    const std::uint64_t gap3 = fm ? w.fm_run(gap) : w.mfm_run(prev, gap);

    DecodedSector s;
    store_id(s, fm, field);
    s.id_crc_error = field.crc != id_crc;
    s.data_mark = (std::uint32_t{mark} << 24) | (fm ? 0 : 0xA1A1A1);
    s.mfm_prev_bit = fm ? 0 : mark & 1;
    store_data_start(s, data_start);
    s.data_raw_length = size * (fm ? 4 : 2);
    s.data_crc = data_recorded;
    s.data_crc_error = data_recorded != data_crc;
    s.data_clock_error = !data_clean;
    store_gaps(s, stream.zeros_before(fm, id.at, from), gap2, stream.zeros_before(fm, dm.at, id_end), gap3);
    track.sectors.push_back(s);
    data.insert(data.end(), stored, stored + size);
    st.p = w.bit;
    return true;
}

// The scan from bit p on, over a track whose encoding is known (see the header).
// One for each encoding: its constants fold into the loop.
template <bool fm>
void scan(const Walker& stream, std::uint64_t p, DecodedTrack& track, std::vector<std::uint8_t>& data) {
    const unsigned mark_bits = fm ? 32 : 64;
    const std::uint64_t total = stream.total_bits();
    ScanState st;
    st.p = p;
    for (;;) {
        const MarkFound id = st.p == st.searched_from ? st.searched : stream.find_mark(fm, st.p);
        if (id.kind == MARK_NONE) return;
        if (id.kind != MARK_ID) {  // a data field without ID
            st.p = id.at + mark_bits;
            continue;
        }
        const bool more = total - id.at >= kIdRoomBits ? scan_id<fm, false>(stream, id, st, track, data)
                                                       : scan_id<fm, true>(stream, id, st, track, data);
        if (!more) return;
    }
}

void decode(const std::uint8_t* stream, std::uint32_t length, bool fm_phase_skip, DecodedTrack& track,
            std::vector<std::uint8_t>& data) {
    {
        Walker w(stream, length);
        std::uint8_t prev = 0;
        if (mfm_preamble(w, prev, track)) {
            track.encoding = TRACK_MFM;
            for (;;) {
                const std::uint64_t start = w.bit;
                DecodedSector s;
                if (!mfm_sector(w, prev, s, data)) {
                    scan<false>(w, start, track, data);
                    return;
                }
                track.sectors.push_back(s);
            }
        }
    }
    Walker w(stream, length);
    w.bit = fm_phase_skip ? 1 : 0;
    if (fm_preamble(w, track)) {
        track.encoding = TRACK_FM;
        for (;;) {
            const std::uint64_t start = w.bit;
            DecodedSector s;
            if (!fm_sector(w, s, data)) {
                scan<true>(w, start, track, data);
                return;
            }
            track.sectors.push_back(s);
        }
    }
    track.gap4a_count = track.sync_count = track.gap1_count = 0;
    const MarkFound first = w.find_any_id_mark();
    if (first.kind == MARK_NONE) {
        track.encoding = TRACK_NONE;
        return;
    }
    track.encoding = first.fm ? TRACK_FM : TRACK_MFM;
    if (first.fm)
        scan<true>(w, 0, track, data);
    else
        scan<false>(w, 0, track, data);
}

// The stream in the walk's bit order: itself, or turned around into `turned`.
std::span<const std::uint8_t> in_walk_order(std::span<const std::uint8_t> stream, bool lsb_first,
                                            std::vector<std::uint8_t>& turned) {
    if (lsb_first) return stream;
    turned = reversed_bits(stream);
    return turned;
}

// The skipped bytes of a strict read are decoded too: their clocks must hold.
constexpr std::uint32_t SKIP_PIECE = 256;

bool read_mfm(const Walker& stream, unsigned first_bit, std::uint8_t prev, std::uint32_t skip, std::uint32_t count,
              std::uint8_t* dest, bool lenient) {
    Walker w = stream;
    w.bit = first_bit;
    if (!w.avail(2 * (std::uint64_t{skip} + count))) return false;
    bool clean = true;
    if (lenient) {
        w.bit += 16 * std::uint64_t{skip};
        // The first wanted byte's clock depends on the bit before it, which the
        // lenient read does not need.
        prev = 0;
        w.mfm_field(prev, count, dest, true, clean);
        return true;
    }
    std::uint8_t discard[SKIP_PIECE];
    for (std::uint32_t left = skip; left > 0;) {
        const std::uint32_t piece = std::min(left, SKIP_PIECE);
        if (!w.mfm_field(prev, piece, discard, false, clean)) return false;
        left -= piece;
    }
    return w.mfm_field(prev, count, dest, false, clean);
}

bool read_fm(const Walker& stream, unsigned first_bit, std::uint32_t skip, std::uint32_t count, std::uint8_t* dest,
             bool lenient) {
    Walker w = stream;
    w.bit = first_bit;
    if (!w.avail(4 * (std::uint64_t{skip} + count))) return false;
    bool clean = true;
    if (lenient) {
        w.bit += 32 * std::uint64_t{skip};
        w.fm_field(count, dest, true, clean);
        return true;
    }
    std::uint8_t discard[SKIP_PIECE];
    for (std::uint32_t left = skip; left > 0;) {
        const std::uint32_t piece = std::min(left, SKIP_PIECE);
        if (!w.fm_field(piece, discard, false, clean)) return false;
        left -= piece;
    }
    return w.fm_field(count, dest, false, clean);
}

}  // namespace

ResultCode decode_track(std::span<const std::uint8_t> stream, bool lsb_first, bool fm_phase_skip,
                        DecodedTrack& track, std::vector<std::uint8_t>& data) {
    return guard_no_memory([&]() -> ResultCode {
        track.sectors.clear();
        track.encoding = TRACK_NONE;
        track.gap4a_count = track.sync_count = track.gap1_count = 0;
        data.clear();
        std::vector<std::uint8_t> turned;
        const std::span<const std::uint8_t> bits = in_walk_order(stream, lsb_first, turned);
        const std::uint32_t length = clamp_length(bits.size());
        decode(bits.data(), length, fm_phase_skip, track, data);
        track.stream_length = length;
        track.sector_count = static_cast<std::uint32_t>(track.sectors.size());
        return RESULT_OK;
    });
}

ResultCode decode_track(std::span<const std::uint8_t> stream, bool lsb_first, bool fm_phase_skip,
                        DecodedTrack& track) {
    return guard_no_memory([&]() -> ResultCode {
        std::vector<std::uint8_t> data;
        return decode_track(stream, lsb_first, fm_phase_skip, track, data);
    });
}

bool read_mfm_data(std::span<const std::uint8_t> raw, bool lsb_first, unsigned first_bit, std::uint8_t prev_bit,
                   std::uint32_t skip, std::uint32_t count, std::uint8_t* dest, bool lenient) {
    if (first_bit > 7) return false;
    prev_bit = prev_bit == 1 ? 1 : 0;
    std::vector<std::uint8_t> turned;
    const std::span<const std::uint8_t> bits = in_walk_order(raw, lsb_first, turned);
    return read_mfm(Walker(bits.data(), clamp_length(bits.size())), first_bit, prev_bit, skip, count, dest, lenient);
}

bool read_fm_data(std::span<const std::uint8_t> raw, bool lsb_first, unsigned first_bit, std::uint32_t skip,
                  std::uint32_t count, std::uint8_t* dest, bool lenient) {
    if (first_bit > 7) return false;
    std::vector<std::uint8_t> turned;
    const std::span<const std::uint8_t> bits = in_walk_order(raw, lsb_first, turned);
    return read_fm(Walker(bits.data(), clamp_length(bits.size())), first_bit, skip, count, dest, lenient);
}

bool read_sector_data(std::span<const std::uint8_t> stream, bool lsb_first, std::int32_t encoding,
                      const DecodedSector& sector, std::uint32_t skip, std::uint32_t count, std::uint8_t* dest) {
    if (encoding != TRACK_MFM && encoding != TRACK_FM) return false;
    if (sector.no_data) {
        std::fill_n(dest, count, std::uint8_t{0});
        return true;
    }
    if (sector.data_offset > stream.size()) return false;
    // A field that starts inside a byte straddles one byte more.
    const std::uint64_t wanted = std::uint64_t{sector.data_raw_length} + (sector.data_bit ? 1 : 0);
    const std::size_t length = static_cast<std::size_t>(
        std::min<std::uint64_t>(wanted, stream.size() - sector.data_offset));
    const std::span<const std::uint8_t> field = stream.subspan(sector.data_offset, length);
    const bool lenient = sector.data_clock_error != 0;
    return encoding == TRACK_FM ? read_fm_data(field, lsb_first, sector.data_bit, skip, count, dest, lenient)
                                : read_mfm_data(field, lsb_first, sector.data_bit, sector.mfm_prev_bit, skip, count,
                                                dest, lenient);
}

namespace bitstream_paths {

bool available(CellPath path) {
    switch (path) {
    case CellPath::WORDS:
        return true;
    case CellPath::SSE2:
#ifdef ZOTA_CELLS_SSE2
        return true;
#else
        return false;
#endif
    case CellPath::AVX2:
#ifdef ZOTA_CELLS_AVX2
        return cpu_has_avx2();
#else
        return false;
#endif
    }
    return false;
}

CellPath best() {
    for (CellPath path : {CellPath::AVX2, CellPath::SSE2})
        if (available(path)) return path;
    return CellPath::WORDS;
}

bool use(CellPath path) {
    if (!available(path)) return false;
    cell_path().store(path, std::memory_order_relaxed);
    return true;
}

}  // namespace bitstream_paths

}  // namespace zota
