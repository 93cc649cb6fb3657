// Table- and word-driven MFM/FM decoding.
//
// The walk keeps one raw-bit position. Cells are fetched as a 64-bit window at any
// bit position, first raw bit in bit 63 whatever the stream's bit order, with zero
// bits past the end. In the window
//
//   MFM: c0 d0 c1 d1 ...   data bits at even positions, clocks at odd positions;
//        clock k must be 1 exactly when d(k-1) and d(k) are both 0 (d(-1) = the
//        previous data bit), except where a mark drops it;
//   FM:  c c' d d' ...     one nibble per bit, clock cell c c' = "10" (pattern FF),
//        data cell d d' = "10" or "00";
//
// so 32 MFM cells or 16 FM cells are checked and compressed with a few mask and
// shift steps. Every (value, previous bit, missing clock) has exactly one valid MFM
// cell pattern and every (value, clock pattern) one FM pattern, which turns marks
// and runs into plain compares.
//
// "At least k raw bytes remain" counts real bits only: 8 * length minus the bits
// consumed, which a phase skip on an empty stream can make negative.
#include "formats/track/bitstream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace zota {

namespace {

// ---- CRC-16 -----------------------------------------------------------------

struct CrcTables {
    // t[k][x]: register after byte x then k zero bytes, from register 0.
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
            std::uint16_t prev = tables.t[k - 1][x];
            tables.t[k][x] = static_cast<std::uint16_t>((prev << 8) ^ tables.t[0][prev >> 8]);
        }
    return tables;
}

constexpr CrcTables kCrc = make_crc_tables();

constexpr std::uint16_t crc_byte(std::uint16_t crc, std::uint8_t b) {
    return static_cast<std::uint16_t>((crc << 8) ^ kCrc.t[0][(crc >> 8) ^ b]);
}

// Four bytes at once, the first in the top byte of `bytes`.
constexpr std::uint16_t crc_word(std::uint16_t crc, std::uint32_t bytes) {
    std::uint32_t v = bytes ^ (static_cast<std::uint32_t>(crc) << 16);
    return static_cast<std::uint16_t>(kCrc.t[3][v >> 24] ^ kCrc.t[2][(v >> 16) & 0xFF] ^
                                      kCrc.t[1][(v >> 8) & 0xFF] ^ kCrc.t[0][v & 0xFF]);
}

constexpr std::uint16_t crc_of(std::initializer_list<std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) crc = crc_byte(crc, b);
    return crc;
}

// ---- cell patterns ----------------------------------------------------------

constexpr std::uint16_t mfm_cells(std::uint8_t value, unsigned prev, int missing) {
    unsigned raw = 0;
    for (int i = 0; i < 8; ++i) {
        unsigned bit = (value >> (7 - i)) & 1;
        unsigned clock = (i == missing || prev || bit) ? 0 : 1;
        raw = (raw << 2) | (clock << 1) | bit;
        prev = bit;
    }
    return static_cast<std::uint16_t>(raw);
}

constexpr std::uint32_t fm_cells(std::uint8_t value, std::uint8_t clock) {
    std::uint32_t raw = 0;
    for (int i = 0; i < 8; ++i)
        raw = (raw << 4) | (((clock >> (7 - i)) & 1u) << 3) | (((value >> (7 - i)) & 1u) << 1);
    return raw;
}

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

// Sync bytes of the marks start with a 1 data bit, so their cells do not depend on
// the bit before them.
constexpr std::uint16_t kIndexSync = mfm_cells(0xC2, 0, 4);
constexpr std::uint16_t kMarkSync = mfm_cells(0xA1, 0, 5);
static_assert(kIndexSync == mfm_cells(0xC2, 1, 4) && kMarkSync == mfm_cells(0xA1, 1, 5));
constexpr std::uint64_t kIndexSync3 = 0x000100010001ull * kIndexSync;
constexpr std::uint64_t kMarkSync3 = 0x000100010001ull * kMarkSync;
constexpr std::uint16_t kMfmIndexMark = mfm_cells(0xFC, 0xC2 & 1, -1);
constexpr std::uint16_t kMfmIdMark = mfm_cells(0xFE, 0xA1 & 1, -1);
constexpr std::uint16_t kMfmDataMark = mfm_cells(0xFB, 0xA1 & 1, -1);
constexpr std::uint16_t kMfmDeletedMark = mfm_cells(0xF8, 0xA1 & 1, -1);

// Whole marks as the scan looks for them: MFM A1 A1 A1 and the mark byte in 64
// raw bits, FM the mark byte in 32. All MFM marks start with the A1 sync cells,
// all FM ID and data marks with the same 16 raw bits (four 1 bits, clock 1100).
constexpr std::uint64_t kMfmIdMark64 = (kMarkSync3 << 16) | kMfmIdMark;
constexpr std::uint64_t kMfmDataMark64 = (kMarkSync3 << 16) | kMfmDataMark;
constexpr std::uint64_t kMfmDeletedMark64 = (kMarkSync3 << 16) | kMfmDeletedMark;

constexpr std::uint32_t kFmIndexMark = fm_cells(0xFC, 0xD7);
constexpr std::uint32_t kFmIdMark = fm_cells(0xFE, 0xC7);
constexpr std::uint32_t kFmDataMark = fm_cells(0xFB, 0xC7);
constexpr std::uint32_t kFmDeletedMark = fm_cells(0xF8, 0xC7);
constexpr std::uint16_t kFmMarkPrefix = kFmIdMark >> 16;
static_assert(kFmMarkPrefix == (kFmDataMark >> 16) && kFmMarkPrefix == (kFmDeletedMark >> 16));


constexpr std::uint16_t kMfmIdCrcStart = crc_of({0xA1, 0xA1, 0xA1, 0xFE});
constexpr std::uint16_t kMfmDataCrcStart = crc_of({0xA1, 0xA1, 0xA1, 0xFB});
constexpr std::uint16_t kMfmDeletedCrcStart = crc_of({0xA1, 0xA1, 0xA1, 0xF8});
constexpr std::uint16_t kFmIdCrcStart = crc_of({0xFE});
constexpr std::uint16_t kFmDataCrcStart = crc_of({0xFB});
constexpr std::uint16_t kFmDeletedCrcStart = crc_of({0xF8});

constexpr std::uint64_t kEven = 0x5555555555555555ull;  // MFM data bits
constexpr std::uint64_t kOdd = 0xAAAAAAAAAAAAAAAAull;   // MFM clock bits
constexpr std::uint64_t kFmMask = 0xDDDDDDDDDDDDDDDDull;  // every bit of a nibble but the data bit
constexpr std::uint64_t kFmWant = 0x8888888888888888ull;  // clock "10", data cell "x0"

// Data bits at even positions of 64 raw bits -> 32 bits, first bit highest.
constexpr std::uint32_t compress_mfm(std::uint64_t x) {
    x &= kEven;
    x = (x | (x >> 1)) & 0x3333333333333333ull;
    x = (x | (x >> 2)) & 0x0F0F0F0F0F0F0F0Full;
    x = (x | (x >> 4)) & 0x00FF00FF00FF00FFull;
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
    x = (x | (x >> 16)) & 0x00000000FFFFFFFFull;
    return static_cast<std::uint32_t>(x);
}

constexpr std::uint8_t compress_mfm16(std::uint32_t x) {
    x &= 0x5555;
    x = (x | (x >> 1)) & 0x3333;
    x = (x | (x >> 2)) & 0x0F0F;
    x = (x | (x >> 4)) & 0x00FF;
    return static_cast<std::uint8_t>(x);
}

// Data bits (bit 1 of each nibble) of 64 raw bits -> 16 bits.
constexpr std::uint32_t compress_fm(std::uint64_t x) {
    x = (x >> 1) & 0x1111111111111111ull;
    x = (x | (x >> 3)) & 0x0303030303030303ull;
    x = (x | (x >> 6)) & 0x000F000F000F000Full;
    x = (x | (x >> 12)) & 0x000000FF000000FFull;
    x = (x | (x >> 24)) & 0x000000000000FFFFull;
    return static_cast<std::uint32_t>(x);
}

static_assert(compress_mfm16(kMfm.cells[0][0x5A]) == 0x5A);
static_assert(compress_fm(static_cast<std::uint64_t>(fm_cells(0x5A, 0xFF)) << 32) == 0x5A00);

constexpr std::uint64_t reverse_bits_in_bytes(std::uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
    return x;
}

struct ReverseTable {
    std::uint8_t r[256];
};

constexpr ReverseTable make_reverse_table() {
    ReverseTable t{};
    for (unsigned x = 0; x < 256; ++x) t.r[x] = static_cast<std::uint8_t>(reverse_bits_in_bytes(x));
    return t;
}

constexpr ReverseTable kReverse = make_reverse_table();

// Finding marks at any bit. The 16 raw bits that every MFM mark starts with (the
// A1 sync), or that every FM ID or data mark starts with, when they start at bit o
// (0..7) of stored byte k, contain the whole byte k + 1: the pattern shifted right
// by o. A table says, for each byte value, at which o it could be that middle
// byte: bit o for the MFM sync, bit 8 + o for the FM prefix. A second table does
// the same for byte k + 2 (MFM: the sync goes on; FM: the mark's second half, one
// of three values). An MFM mark repeats its sync twice more (middle bytes k + 3
// and k + 5, same o). Only where all of them agree is the whole mark compared.
struct OffsetTable {
    std::uint16_t hits[256];
};

constexpr OffsetTable make_offset_table(bool lsb_first, bool next) {
    OffsetTable t{};
    constexpr std::uint64_t mfm = kMarkSync3;  // 48 bits
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned v = lsb_first ? kReverse.r[b] : b;
        for (unsigned o = 0; o < 8; ++o) {
            const unsigned mfm_byte = static_cast<unsigned>(mfm >> ((next ? 24 : 32) + o)) & 0xFF;
            if (mfm_byte == v) t.hits[b] = static_cast<std::uint16_t>(t.hits[b] | (1u << o));
            for (std::uint32_t mark : {kFmIdMark, kFmDataMark, kFmDeletedMark})
                if (((mark >> ((next ? 8 : 16) + o)) & 0xFF) == v)
                    t.hits[b] = static_cast<std::uint16_t>(t.hits[b] | (0x100u << o));
        }
    }
    return t;
}

template <bool Lsb>
constexpr OffsetTable kMarkOffsets = make_offset_table(Lsb, false);
template <bool Lsb>
constexpr OffsetTable kMarkNextOffsets = make_offset_table(Lsb, true);
constexpr std::uint32_t kMfmHits = 0x00FF;
constexpr std::uint32_t kFmHits = 0xFF00;

static_assert(kMarkOffsets<false>.hits[0x89] & 1);         // 0x4489 at offset 0: middle byte 89
static_assert(kMarkOffsets<false>.hits[0x44] & 2);         // at offset 1: 44
static_assert(kMarkNextOffsets<false>.hits[0x44] & 1);     // then the next sync's 44
static_assert(kMarkOffsets<false>.hits[0x22] & 0x100);     // FM AA22.. at offset 0
static_assert(kMarkNextOffsets<false>.hits[0x2A] & 0x100);  // FE / C7: AA22 2AA8

// Offsets at which a wanted mark may start around middle byte m, by its first
// two middle bytes (the quick test), and then by the MFM syncs after them.
inline std::uint32_t quick_hits(const std::uint8_t* d, std::uint64_t m, const OffsetTable& first,
                                const OffsetTable& next) {
    return first.hits[d[m]] & next.hits[d[m + 1]];
}

inline std::uint32_t mark_hits(const std::uint8_t* d, std::uint64_t m, const OffsetTable& first,
                               const OffsetTable& next, std::uint32_t wanted) {
    const std::uint32_t h = quick_hits(d, m, first, next) & wanted;
    // Only MFM reads up to m + 4; the caller leaves it out where that is past the end.
    return (h & kFmHits) | (h & kMfmHits ? h & first.hits[d[m + 2]] & first.hits[d[m + 4]] & kMfmHits : 0);
}

// The first middle byte from m to end around which a wanted mark may start, or
// end + 1: the quick test four bytes at a time, without branches in between.
// Out of line so that its loop runs in registers. The bytes up to end + 4 must
// lie in the stream.
[[gnu::noinline]] std::uint64_t next_candidate(const std::uint8_t* d, std::uint64_t m, std::uint64_t end,
                                               const OffsetTable& first, const OffsetTable& next,
                                               std::uint32_t wanted) {
    for (; m + 3 <= end; m += 4) {
        if (!((quick_hits(d, m, first, next) | quick_hits(d, m + 1, first, next) |
               quick_hits(d, m + 2, first, next) | quick_hits(d, m + 3, first, next)) &
              wanted))
            continue;
        for (unsigned k = 0; k < 4; ++k)
            if (mark_hits(d, m + k, first, next, wanted)) return m + k;
    }
    for (; m <= end; ++m)
        if (mark_hits(d, m, first, next, wanted)) return m;
    return m;
}

inline std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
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

// ---- byte sinks -------------------------------------------------------------

struct Discard {
    void put4(std::uint32_t) {}
    void put1(std::uint8_t) {}
};

struct Store {
    std::uint8_t* p;
    void put4(std::uint32_t v) {
        p[0] = static_cast<std::uint8_t>(v >> 24);
        p[1] = static_cast<std::uint8_t>(v >> 16);
        p[2] = static_cast<std::uint8_t>(v >> 8);
        p[3] = static_cast<std::uint8_t>(v);
        p += 4;
    }
    void put1(std::uint8_t b) { *p++ = b; }
};

struct Crc {
    std::uint16_t crc;
    void put4(std::uint32_t v) { crc = crc_word(crc, v); }
    void put1(std::uint8_t b) { crc = crc_byte(crc, b); }
};

// ---- the walk ---------------------------------------------------------------

enum MarkKind { MARK_NONE, MARK_ID, MARK_DATA, MARK_DELETED };

struct MarkFound {
    std::uint64_t at = 0;
    MarkKind kind = MARK_NONE;
    bool fm = false;
};

template <bool Lsb>
class Walker {
public:
    Walker(const std::uint8_t* data, std::uint32_t length) : data_(data), length_(length) {}

    std::uint64_t bit = 0;  // raw bits consumed

    bool avail(std::uint64_t bytes) const {
        return static_cast<std::int64_t>(8 * static_cast<std::uint64_t>(length_)) - static_cast<std::int64_t>(bit) >=
               static_cast<std::int64_t>(8 * bytes);
    }

    // Whole bytes of `raw_per_byte` raw bytes each that fit in the real bits left.
    std::uint64_t fit(unsigned raw_bits_per_byte) const {
        std::int64_t left = static_cast<std::int64_t>(8 * static_cast<std::uint64_t>(length_)) -
                            static_cast<std::int64_t>(bit);
        return left > 0 ? static_cast<std::uint64_t>(left) / raw_bits_per_byte : 0;
    }

    std::uint64_t fetch(std::uint64_t at) const {
        std::uint64_t k = at >> 3;
        unsigned s = static_cast<unsigned>(at & 7);
        std::uint64_t a, b;
        if (k + 9 <= length_) {
            a = load_be64(data_ + k);
            b = data_[k + 8];
        } else {
            a = 0;
            for (int i = 0; i < 8; ++i) a = (a << 8) | byte_at(k + i);
            b = byte_at(k + 8);
        }
        if constexpr (Lsb) {
            a = reverse_bits_in_bytes(a);
            b = kReverse.r[b];
        }
        return (a << s) | (b >> (8 - s));
    }

    bool match(unsigned bits, std::uint64_t cells) {
        if ((fetch(bit) >> (64 - bits)) != cells) return false;
        bit += bits;
        return true;
    }

    // ---- MFM

    bool mfm_byte(std::uint8_t& prev, std::uint8_t& out) {
        std::uint32_t raw = static_cast<std::uint32_t>(fetch(bit) >> 48);
        std::uint8_t v = compress_mfm16(raw);
        if (raw != kMfm.cells[prev][v]) return false;
        bit += 16;
        prev = v & 1;
        out = v;
        return true;
    }

    // Bytes equal to `value`; the first one that is not stays unconsumed.
    std::uint64_t mfm_run(std::uint8_t& prev, std::uint8_t value) {
        const std::uint64_t max = fit(16);
        const std::uint64_t steady = 0x0001000100010001ull * kMfm.cells[value & 1][value];
        std::uint64_t count = 0;
        while (count < max) {
            std::uint64_t want = (steady & 0x0000FFFFFFFFFFFFull) |
                                 (static_cast<std::uint64_t>(kMfm.cells[prev][value]) << 48);
            std::uint64_t diff = fetch(bit) ^ want;
            std::uint64_t n = diff ? static_cast<unsigned>(std::countl_zero(diff)) / 16 : 4;
            n = std::min(n, max - count);
            if (n == 0) break;
            count += n;
            bit += 16 * n;
            prev = value & 1;
            if (n < 4) break;
        }
        return count;
    }

    // The loop keeps its state in locals: a store through a byte pointer could
    // alias anything and would force it back to memory on every word.
    template <class Sink>
    bool mfm_bytes(std::uint8_t& prev, std::uint64_t n, Sink& sink) {
        std::uint64_t i = 0;
        {
            Sink local = sink;
            std::uint64_t at = bit;
            std::uint64_t last = prev;
            for (; i + 4 <= n; i += 4) {
                std::uint64_t w = fetch(at);
                std::uint64_t d = w & kEven;
                std::uint64_t want = ~((d << 1) | (d >> 1) | (last << 63)) & kOdd;
                if ((w & kOdd) != want) break;
                local.put4(compress_mfm(d));
                last = w & 1;
                at += 64;
            }
            sink = local;
            bit = at;
            prev = static_cast<std::uint8_t>(last);
        }
        for (; i < n; ++i) {
            std::uint8_t b = 0;
            if (!mfm_byte(prev, b)) return false;
            sink.put1(b);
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
        std::uint64_t w = fetch(bit) & 0xFFFFFFFF00000000ull;
        if ((w & kFmMask) != (kFmWant & 0xFFFFFFFF00000000ull)) return false;
        out = static_cast<std::uint8_t>(compress_fm(w) >> 8);
        bit += 32;
        return true;
    }

    std::uint64_t fm_run(std::uint8_t value) {
        const std::uint64_t max = fit(32);
        const std::uint64_t want = 0x0000000100000001ull * fm_cells(value, 0xFF);
        std::uint64_t count = 0;
        while (count < max) {
            std::uint64_t diff = fetch(bit) ^ want;
            std::uint64_t n = diff ? static_cast<unsigned>(std::countl_zero(diff)) / 32 : 2;
            n = std::min(n, max - count);
            if (n == 0) break;
            count += n;
            bit += 32 * n;
            if (n < 2) break;
        }
        return count;
    }

    template <class Sink>
    bool fm_bytes(std::uint64_t n, Sink& sink) {
        std::uint64_t i = 0;
        {
            Sink local = sink;
            std::uint64_t at = bit;
            for (; i + 4 <= n; i += 4) {
                std::uint64_t w1 = fetch(at);
                std::uint64_t w2 = fetch(at + 64);
                if ((w1 & kFmMask) != kFmWant || (w2 & kFmMask) != kFmWant) break;
                local.put4((compress_fm(w1) << 16) | compress_fm(w2));
                at += 128;
            }
            sink = local;
            bit = at;
        }
        for (; i < n; ++i) {
            std::uint8_t b = 0;
            if (!fm_byte(b)) return false;
            sink.put1(b);
        }
        return true;
    }

    bool fm_crc(std::uint16_t& value) {
        std::uint8_t hi = 0, lo = 0;
        if (!fm_byte(hi) || !fm_byte(lo)) return false;
        value = static_cast<std::uint16_t>((hi << 8) | lo);
        return true;
    }

    // ---- without clock checks (the scan's fields)

    // n bytes from their data bits; `clean` is cleared at a clock that breaks the
    // rule. The caller has made sure they lie in the stream.
    template <class Sink>
    void mfm_bytes_lenient(std::uint8_t& prev, std::uint64_t n, Sink& sink, bool& clean) {
        Sink local = sink;
        std::uint64_t at = bit;
        std::uint64_t last = prev;
        bool ok = true;
        std::uint64_t i = 0;
        for (; i + 4 <= n; i += 4) {
            std::uint64_t w = fetch(at);
            std::uint64_t d = w & kEven;
            ok &= (w & kOdd) == (~((d << 1) | (d >> 1) | (last << 63)) & kOdd);
            local.put4(compress_mfm(d));
            last = w & 1;
            at += 64;
        }
        for (; i < n; ++i) {
            std::uint32_t raw = static_cast<std::uint32_t>(fetch(at) >> 48);
            std::uint8_t v = compress_mfm16(raw);
            ok &= raw == kMfm.cells[last][v];
            local.put1(v);
            last = v & 1;
            at += 16;
        }
        sink = local;
        bit = at;
        prev = static_cast<std::uint8_t>(last);
        clean = clean && ok;
    }

    template <class Sink>
    void fm_bytes_lenient(std::uint64_t n, Sink& sink, bool& clean) {
        Sink local = sink;
        std::uint64_t at = bit;
        bool ok = true;
        std::uint64_t i = 0;
        for (; i + 4 <= n; i += 4) {
            std::uint64_t w1 = fetch(at);
            std::uint64_t w2 = fetch(at + 64);
            ok &= (w1 & kFmMask) == kFmWant && (w2 & kFmMask) == kFmWant;
            local.put4((compress_fm(w1) << 16) | compress_fm(w2));
            at += 128;
        }
        for (; i < n; ++i) {
            std::uint64_t w = fetch(at) & 0xFFFFFFFF00000000ull;
            ok &= (w & kFmMask) == (kFmWant & 0xFFFFFFFF00000000ull);
            local.put1(static_cast<std::uint8_t>(compress_fm(w) >> 8));
            at += 32;
        }
        sink = local;
        bit = at;
        clean = clean && ok;
    }

    // ---- marks at any bit position

    std::uint64_t total_bits() const { return 8 * static_cast<std::uint64_t>(length_); }

    // The first start at or after `from` where one of the encoding's marks lies
    // wholly in the stream; kind MARK_NONE when there is none.
    MarkFound find_mark(bool fm, std::uint64_t from) const {
        const unsigned bits = fm ? 32 : 64;
        if (total_bits() < bits) return {};
        const std::uint64_t last = total_bits() - bits;
        return search(from, last, fm ? kFmHits : kMfmHits, [&](std::uint64_t at, bool as_fm) -> MarkFound {
            return {at, as_fm ? fm_mark_at(at) : mfm_mark_at(at), as_fm};
        });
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
    // one is a mark. The middle bytes looked at (up to m + 4) lie in the stream:
    // a start at `last` leaves at least 32 raw bits, 64 for MFM.
    template <class Check>
    MarkFound search(std::uint64_t from, std::uint64_t last, std::uint32_t wanted, Check check) const {
        if (from > last) return {};
        const OffsetTable& first = kMarkOffsets<Lsb>;
        const OffsetTable& next = kMarkNextOffsets<Lsb>;
        const std::uint8_t* d = data_;
        const std::uint64_t end = last / 8 + 1;  // the last middle byte
        // MFM looks 4 bytes past the middle one; near the end only FM can fit.
        const std::uint64_t mfm_end = length_ >= 5 ? length_ - 5 : 0;
        std::uint32_t before = (1u << (from % 8)) - 1;  // offsets of the first byte that lie before `from`
        for (std::uint64_t m = from / 8 + 1; m <= end; ++m) {
            // Bytes that hold no candidate are skipped in bulk, up to where MFM
            // stops fitting and then to the end.
            const std::uint64_t m0 = m;
            if (m <= mfm_end) m = next_candidate(d, m, std::min(end, mfm_end), first, next, wanted);
            if (m > end) return {};
            if (m != m0) before = 0;
            const std::uint32_t want = m <= mfm_end ? wanted : wanted & kFmHits;
            std::uint32_t hits = mark_hits(d, m, first, next, want) & ~(before * 0x101u);
            before = 0;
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
        }
        return {};
    }

    MarkKind mfm_mark_at(std::uint64_t at) const {
        const std::uint64_t w = fetch(at);
        if (w == kMfmIdMark64) return MARK_ID;
        if (w == kMfmDataMark64) return MARK_DATA;
        if (w == kMfmDeletedMark64) return MARK_DELETED;
        return MARK_NONE;
    }

    MarkKind fm_mark_at(std::uint64_t at) const {
        const std::uint32_t w = static_cast<std::uint32_t>(fetch(at) >> 32);
        if (w == kFmIdMark) return MARK_ID;
        if (w == kFmDataMark) return MARK_DATA;
        if (w == kFmDeletedMark) return MARK_DELETED;
        return MARK_NONE;
    }

    // 00 bytes ending at raw bit `end`, counted backwards on that cell grid and
    // starting no earlier than `floor`.
    std::uint64_t zeros_before(bool fm, std::uint64_t end, std::uint64_t floor) const {
        const unsigned bits = fm ? 32 : 16;
        std::uint64_t count = 0;
        while (end >= floor + bits) {
            const std::uint64_t start = end - bits;
            const std::uint64_t cells = fetch(start) >> (64 - bits);
            if (fm) {
                if (cells != fm_cells(0x00, 0xFF)) break;
            } else {
                // A 00 byte is clocked by the data bit before it (0 at the stream's start).
                const unsigned prev = start > 0 ? static_cast<unsigned>(fetch(start - 1) >> 63) : 0;
                if (cells != kMfm.cells[prev][0x00]) break;
            }
            ++count;
            end = start;
        }
        return count;
    }

private:
    std::uint64_t byte_at(std::uint64_t k) const { return k < length_ ? data_[k] : 0; }

    const std::uint8_t* data_;
    std::uint32_t length_;
};

// ---- layout -----------------------------------------------------------------

template <bool Lsb>
bool mfm_preamble(Walker<Lsb>& w, std::uint8_t& prev, DecodedTrack& track) {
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

template <bool Lsb>
bool fm_preamble(Walker<Lsb>& w, DecodedTrack& track) {
    std::uint64_t gap4a = w.fm_run(0xFF);
    std::uint64_t sync = w.fm_run(0x00);
    if (!w.avail(4) || !w.match(32, kFmIndexMark)) return false;
    track.gap4a_count = static_cast<std::uint32_t>(gap4a);
    track.sync_count = static_cast<std::uint32_t>(sync);
    track.gap1_count = static_cast<std::uint32_t>(w.fm_run(0xFF));
    return true;
}

// Where the data field's first cell lies in the stream.
void store_data_start(DecodedSector& s, std::uint64_t bit) {
    s.data_offset = static_cast<std::uint32_t>(bit / 8);
    s.data_bit = static_cast<std::uint8_t>(bit % 8);
}

template <bool Lsb>
bool mfm_sector(Walker<Lsb>& w, std::uint8_t& prev, DecodedSector& s) {
    std::uint64_t sync = w.mfm_run(prev, 0x00);
    if (!w.avail(6) || !w.match(48, kMarkSync3)) return false;
    if (!w.avail(2) || !w.match(16, kMfmIdMark)) return false;
    prev = 0xFE & 1;
    s.id_mark = 0xFEA1A1A1;

    std::uint16_t crc = kMfmIdCrcStart;
    std::uint8_t id[4] = {};
    for (int k = 0; k < 4; ++k) {
        if (!w.avail(2) || !w.mfm_byte(prev, id[k])) return false;
        crc = crc_byte(crc, id[k]);
    }
    if (id[3] > 6) return false;
    std::uint16_t recorded = 0;
    if (!w.avail(4) || !w.mfm_crc(prev, recorded) || recorded != crc) return false;
    s.c = id[0];
    s.h = id[1];
    s.r = id[2];
    s.n = id[3];
    s.id_crc = recorded;

    std::uint64_t gap2 = w.mfm_run(prev, 0x4E);
    std::uint64_t gap2_sync = w.mfm_run(prev, 0x00);
    if (!w.avail(6) || !w.match(48, kMarkSync3)) return false;
    if (!w.avail(2)) return false;
    Crc data_crc{};
    if (w.match(16, kMfmDataMark)) {
        s.data_mark = 0xFBA1A1A1;
        data_crc.crc = kMfmDataCrcStart;
        prev = 0xFB & 1;
    } else if (w.match(16, kMfmDeletedMark)) {
        s.data_mark = 0xF8A1A1A1;
        data_crc.crc = kMfmDeletedCrcStart;
        prev = 0xF8 & 1;
    } else {
        return false;
    }
    s.mfm_prev_bit = prev;

    const std::uint32_t size = 128u << s.n;
    store_data_start(s, w.bit);
    s.data_raw_length = 2 * size;
    if (!w.avail(2 * std::uint64_t{size}) || !w.mfm_bytes(prev, size, data_crc)) return false;
    if (!w.avail(4) || !w.mfm_crc(prev, recorded) || recorded != data_crc.crc) return false;
    s.data_crc = recorded;

    std::uint64_t gap3 = w.mfm_run(prev, 0x4E);
    if (gap3 == 0) return false;
    store_gaps(s, sync, gap2, gap2_sync, gap3);
    return true;
}

template <bool Lsb>
bool fm_sector(Walker<Lsb>& w, DecodedSector& s) {
    std::uint64_t sync = w.fm_run(0x00);
    if (!w.avail(4) || !w.match(32, kFmIdMark)) return false;
    s.id_mark = 0xFE000000;

    std::uint16_t crc = kFmIdCrcStart;
    std::uint8_t id[4] = {};
    for (int k = 0; k < 4; ++k) {
        if (!w.avail(4) || !w.fm_byte(id[k])) return false;
        crc = crc_byte(crc, id[k]);
    }
    if (id[3] > 6) return false;
    std::uint16_t recorded = 0;
    if (!w.avail(8) || !w.fm_crc(recorded) || recorded != crc) return false;
    s.c = id[0];
    s.h = id[1];
    s.r = id[2];
    s.n = id[3];
    s.id_crc = recorded;

    std::uint64_t gap2 = w.fm_run(0xFF);
    std::uint64_t gap2_sync = w.fm_run(0x00);
    if (!w.avail(4)) return false;
    Crc data_crc{};
    if (w.match(32, kFmDataMark)) {
        s.data_mark = 0xFB000000;
        data_crc.crc = kFmDataCrcStart;
    } else if (w.match(32, kFmDeletedMark)) {
        s.data_mark = 0xF8000000;
        data_crc.crc = kFmDeletedCrcStart;
    } else {
        return false;
    }

    const std::uint32_t size = 128u << s.n;
    store_data_start(s, w.bit);
    s.data_raw_length = 4 * size;
    if (!w.avail(4 * std::uint64_t{size}) || !w.fm_bytes(size, data_crc)) return false;
    if (!w.avail(8) || !w.fm_crc(recorded) || recorded != data_crc.crc) return false;
    s.data_crc = recorded;

    std::uint64_t gap3 = w.fm_run(0xFF);
    if (gap3 == 0) return false;
    store_gaps(s, sync, gap2, gap2_sync, gap3);
    return true;
}

// The scan from bit p on, over a track whose encoding is known (see the header).
template <bool Lsb>
void scan(const Walker<Lsb>& stream, bool fm, std::uint64_t p, DecodedTrack& track) {
    const unsigned mark_bits = fm ? 32 : 64;
    const unsigned byte_bits = fm ? 32 : 16;
    const std::uint8_t gap = fm ? 0xFF : 0x4E;
    const std::uint64_t total = stream.total_bits();
    for (;;) {
        const MarkFound id = stream.find_mark(fm, p);
        if (id.kind == MARK_NONE) return;
        const std::uint64_t from = p;
        if (id.kind != MARK_ID) {  // a data field without ID
            p = id.at + mark_bits;
            continue;
        }
        Walker<Lsb> w = stream;
        w.bit = id.at + mark_bits;
        if (total - w.bit < 6 * std::uint64_t{byte_bits}) {
            p = w.bit;
            continue;
        }
        std::uint8_t prev = 0xFE & 1;
        std::uint8_t field[6] = {};
        Store store{field};
        bool clean = true;
        if (fm)
            w.fm_bytes_lenient(6, store, clean);
        else
            w.mfm_bytes_lenient(prev, 6, store, clean);
        const std::uint64_t id_end = w.bit;
        if (field[3] > 6) {
            p = id_end;
            continue;
        }
        Crc id_crc{fm ? kFmIdCrcStart : kMfmIdCrcStart};
        for (int k = 0; k < 4; ++k) id_crc.put1(field[k]);
        const std::uint16_t id_recorded = static_cast<std::uint16_t>((field[4] << 8) | field[5]);
        const std::uint64_t gap2 = fm ? w.fm_run(gap) : w.mfm_run(prev, gap);

        const MarkFound dm = stream.find_mark(fm, id_end);
        if (dm.kind == MARK_NONE) return;
        if (dm.kind == MARK_ID) {  // an ID without data field
            p = id_end;
            continue;
        }
        const std::uint32_t size = 128u << field[3];
        const std::uint64_t data_start = dm.at + mark_bits;
        if (total - data_start < (std::uint64_t{size} + 2) * byte_bits) {
            p = data_start;
            continue;
        }
        const bool deleted = dm.kind == MARK_DELETED;
        Crc data_crc{fm ? (deleted ? kFmDeletedCrcStart : kFmDataCrcStart)
                        : (deleted ? kMfmDeletedCrcStart : kMfmDataCrcStart)};
        const std::uint8_t mark = deleted ? 0xF8 : 0xFB;
        w.bit = data_start;
        prev = mark & 1;
        bool data_clean = true;
        std::uint8_t recorded[2] = {};
        Store crc_store{recorded};
        bool crc_clean = true;
        if (fm) {
            w.fm_bytes_lenient(size, data_crc, data_clean);
            w.fm_bytes_lenient(2, crc_store, crc_clean);
        } else {
            w.mfm_bytes_lenient(prev, size, data_crc, data_clean);
            w.mfm_bytes_lenient(prev, 2, crc_store, crc_clean);
        }
        const std::uint16_t data_recorded = static_cast<std::uint16_t>((recorded[0] << 8) | recorded[1]);
        const std::uint64_t gap3 = fm ? w.fm_run(gap) : w.mfm_run(prev, gap);

        DecodedSector s;
        s.id_mark = fm ? 0xFE000000 : 0xFEA1A1A1;
        s.c = field[0];
        s.h = field[1];
        s.r = field[2];
        s.n = field[3];
        s.id_crc = id_recorded;
        s.id_crc_error = id_recorded != id_crc.crc;
        s.data_mark = (std::uint32_t{mark} << 24) | (fm ? 0 : 0xA1A1A1);
        s.mfm_prev_bit = fm ? 0 : mark & 1;
        store_data_start(s, data_start);
        s.data_raw_length = size * (fm ? 4 : 2);
        s.data_crc = data_recorded;
        s.data_crc_error = data_recorded != data_crc.crc;
        s.data_clock_error = !data_clean;
        store_gaps(s, stream.zeros_before(fm, id.at, from), gap2, stream.zeros_before(fm, dm.at, id_end), gap3);
        track.sectors.push_back(s);
        p = w.bit;
    }
}

template <bool Lsb>
void decode(const std::uint8_t* data, std::uint32_t length, bool fm_phase_skip, DecodedTrack& track) {
    {
        Walker<Lsb> w(data, length);
        std::uint8_t prev = 0;
        if (mfm_preamble(w, prev, track)) {
            track.encoding = TRACK_MFM;
            for (;;) {
                const std::uint64_t start = w.bit;
                DecodedSector s;
                if (!mfm_sector(w, prev, s)) {
                    scan(w, false, start, track);
                    return;
                }
                track.sectors.push_back(s);
            }
        }
    }
    Walker<Lsb> w(data, length);
    w.bit = fm_phase_skip ? 1 : 0;
    if (fm_preamble(w, track)) {
        track.encoding = TRACK_FM;
        for (;;) {
            const std::uint64_t start = w.bit;
            DecodedSector s;
            if (!fm_sector(w, s)) {
                scan(w, true, start, track);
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
    scan(w, first.fm, 0, track);
}

template <bool Lsb>
bool read_mfm(std::span<const std::uint8_t> raw, unsigned first_bit, std::uint8_t prev, std::uint32_t skip,
              std::uint32_t count, std::uint8_t* dest, bool lenient) {
    Walker<Lsb> w(raw.data(), clamp_length(raw.size()));
    w.bit = first_bit;
    if (!w.avail(2 * (std::uint64_t{skip} + count))) return false;
    Discard discard;
    Store store{dest};
    if (lenient) {
        bool clean = true;
        w.bit += 16 * std::uint64_t{skip};
        // The first wanted byte's clock depends on the bit before it, which the
        // lenient read does not need.
        prev = 0;
        w.mfm_bytes_lenient(prev, count, store, clean);
        return true;
    }
    return w.mfm_bytes(prev, skip, discard) && w.mfm_bytes(prev, count, store);
}

template <bool Lsb>
bool read_fm(std::span<const std::uint8_t> raw, unsigned first_bit, std::uint32_t skip, std::uint32_t count,
             std::uint8_t* dest, bool lenient) {
    Walker<Lsb> w(raw.data(), clamp_length(raw.size()));
    w.bit = first_bit;
    if (!w.avail(4 * (std::uint64_t{skip} + count))) return false;
    Discard discard;
    Store store{dest};
    if (lenient) {
        bool clean = true;
        w.bit += 32 * std::uint64_t{skip};
        w.fm_bytes_lenient(count, store, clean);
        return true;
    }
    return w.fm_bytes(skip, discard) && w.fm_bytes(count, store);
}

}  // namespace

void crc16_update(std::uint16_t& crc, const std::uint8_t* bytes, std::size_t count) {
    std::uint16_t c = crc;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4)
        c = crc_word(c, (static_cast<std::uint32_t>(bytes[i]) << 24) | (static_cast<std::uint32_t>(bytes[i + 1]) << 16) |
                            (static_cast<std::uint32_t>(bytes[i + 2]) << 8) | bytes[i + 3]);
    for (; i < count; ++i) c = crc_byte(c, bytes[i]);
    crc = c;
}

std::uint16_t crc16(const std::uint8_t* bytes, std::size_t count) {
    std::uint16_t crc = 0xFFFF;
    crc16_update(crc, bytes, count);
    return crc;
}

ResultCode decode_track(std::span<const std::uint8_t> stream, bool lsb_first, bool fm_phase_skip,
                        DecodedTrack& track) {
    return guard_no_memory([&]() -> ResultCode {
        track.sectors.clear();
        track.encoding = TRACK_NONE;
        track.gap4a_count = track.sync_count = track.gap1_count = 0;
        const std::uint32_t length = clamp_length(stream.size());
        if (lsb_first)
            decode<true>(stream.data(), length, fm_phase_skip, track);
        else
            decode<false>(stream.data(), length, fm_phase_skip, track);
        track.stream_length = length;
        track.sector_count = static_cast<std::uint32_t>(track.sectors.size());
        return RESULT_OK;
    });
}

bool read_mfm_data(std::span<const std::uint8_t> raw, bool lsb_first, unsigned first_bit, std::uint8_t prev_bit,
                   std::uint32_t skip, std::uint32_t count, std::uint8_t* dest, bool lenient) {
    if (first_bit > 7) return false;
    prev_bit = prev_bit == 1 ? 1 : 0;
    return lsb_first ? read_mfm<true>(raw, first_bit, prev_bit, skip, count, dest, lenient)
                     : read_mfm<false>(raw, first_bit, prev_bit, skip, count, dest, lenient);
}

bool read_fm_data(std::span<const std::uint8_t> raw, bool lsb_first, unsigned first_bit, std::uint32_t skip,
                  std::uint32_t count, std::uint8_t* dest, bool lenient) {
    if (first_bit > 7) return false;
    return lsb_first ? read_fm<true>(raw, first_bit, skip, count, dest, lenient)
                     : read_fm<false>(raw, first_bit, skip, count, dest, lenient);
}

bool read_sector_data(std::span<const std::uint8_t> stream, bool lsb_first, std::int32_t encoding,
                      const DecodedSector& sector, std::uint32_t skip, std::uint32_t count, std::uint8_t* dest) {
    if (encoding != TRACK_MFM && encoding != TRACK_FM) return false;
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

}  // namespace zota
