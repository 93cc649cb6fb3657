// The decoder's constant tables: the bit order of a stream, the cells of every
// MFM and FM byte and mark, their data bits, and the CRC of the ID field.
//
// The decoder keeps one raw-bit position over the stream in one bit order: raw bit
// t is bit t % 8 of byte t / 8 (the least-significant-first order; a stream stored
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
// compares.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace zota::decode {

// ---- bit order --------------------------------------------------------------

constexpr std::uint64_t reverse_bits_in_bytes(std::uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
    return x;
}

constexpr std::uint8_t reverse8(std::uint8_t b) { return static_cast<std::uint8_t>(reverse_bits_in_bytes(b)); }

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

inline constexpr CrcTables kCrc = make_crc_tables();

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

inline constexpr std::uint8_t kSomeId[] = {0x4C, 0x01, 0x12, 0x03};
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

inline constexpr FmTable kFmCells = make_fm_table();

struct MfmTable {
    std::uint16_t cells[2][256];  // [previous data bit][value]
};

constexpr MfmTable make_mfm_table() {
    MfmTable t{};
    for (unsigned prev = 0; prev < 2; ++prev)
        for (unsigned v = 0; v < 256; ++v) t.cells[prev][v] = mfm_cells(static_cast<std::uint8_t>(v), prev, -1);
    return t;
}

inline constexpr MfmTable kMfm = make_mfm_table();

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

inline constexpr DataBitTables kDataBits = make_data_bit_tables();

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
inline constexpr std::uint64_t kFmMask = 0xBBBBBBBBBBBBBBBBull;
inline constexpr std::uint64_t kFmWant = 0x1111111111111111ull;
static_assert((fm_cells(0x00, 0xFF) & 0xBBBBBBBBu) == 0x11111111u && fm_cells(0x00, 0xFF) == 0x11111111u);
static_assert((fm_cells(0xFF, 0xFF) & 0xBBBBBBBBu) == 0x11111111u);

// Sync bytes of the marks start with a 1 data bit, so their cells do not depend on
// the bit before them.
inline constexpr std::uint16_t kIndexSync = mfm_cells(0xC2, 0, 4);
inline constexpr std::uint16_t kMarkSync = mfm_cells(0xA1, 0, 5);
static_assert(kIndexSync == mfm_cells(0xC2, 1, 4) && kMarkSync == mfm_cells(0xA1, 1, 5));
static_assert(kMarkSync == 0x9122);  // 0x4489 read the other way round
inline constexpr std::uint64_t kIndexSync3 = 0x000100010001ull * kIndexSync;
inline constexpr std::uint64_t kMarkSync3 = 0x000100010001ull * kMarkSync;
inline constexpr std::uint16_t kMfmIndexMark = mfm_cells(0xFC, 0xC2 & 1, -1);
inline constexpr std::uint16_t kMfmIdMark = mfm_cells(0xFE, 0xA1 & 1, -1);
inline constexpr std::uint16_t kMfmDataMark = mfm_cells(0xFB, 0xA1 & 1, -1);
inline constexpr std::uint16_t kMfmDeletedMark = mfm_cells(0xF8, 0xA1 & 1, -1);

// Whole marks as the scan looks for them: MFM A1 A1 A1 and the mark byte in 64
// raw bits, FM the mark byte in 32. All MFM marks start with the A1 sync cells,
// all FM ID and data marks with the same 16 raw bits (four 1 bits, clock 1100).
inline constexpr std::uint64_t kMfmIdMark64 = kMarkSync3 | std::uint64_t{kMfmIdMark} << 48;
inline constexpr std::uint64_t kMfmDataMark64 = kMarkSync3 | std::uint64_t{kMfmDataMark} << 48;
inline constexpr std::uint64_t kMfmDeletedMark64 = kMarkSync3 | std::uint64_t{kMfmDeletedMark} << 48;

inline constexpr std::uint32_t kFmIndexMark = fm_cells(0xFC, 0xD7);
inline constexpr std::uint32_t kFmIdMark = fm_cells(0xFE, 0xC7);
inline constexpr std::uint32_t kFmDataMark = fm_cells(0xFB, 0xC7);
inline constexpr std::uint32_t kFmDeletedMark = fm_cells(0xF8, 0xC7);
static_assert((kFmIdMark & 0xFFFF) == (kFmDataMark & 0xFFFF) && (kFmIdMark & 0xFFFF) == (kFmDeletedMark & 0xFFFF));

inline constexpr std::uint16_t kMfmIdCrcStart = crc_of({0xA1, 0xA1, 0xA1, 0xFE});
inline constexpr std::uint16_t kMfmDataCrcStart = crc_of({0xA1, 0xA1, 0xA1, 0xFB});
inline constexpr std::uint16_t kMfmDeletedCrcStart = crc_of({0xA1, 0xA1, 0xA1, 0xF8});
inline constexpr std::uint16_t kFmIdCrcStart = crc_of({0xFE});
inline constexpr std::uint16_t kFmDataCrcStart = crc_of({0xFB});
inline constexpr std::uint16_t kFmDeletedCrcStart = crc_of({0xF8});

}  // namespace zota::decode
