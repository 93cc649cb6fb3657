// CRC-16/CCITT-FALSE (polynomial P = x^16 + x^12 + x^5 + 1, register preset by
// the caller, no reflection, no final XOR).
//
// The register after a message M of n bytes, from register s, is
//   (s * x^(8n) + M * x^16) mod P,
// M read as a polynomial whose first bit is the highest term. Two ways to get it:
//
//   table:  eight bytes a step through eight 256-entry tables, t[k][b] being the
//           register after byte b and k zero bytes, from register 0;
//   clmul:  s folded into the first two bytes, M taken 16 bytes at a time as
//           128-bit polynomials X; a block followed by Y becomes
//             X_hi * (x^192 mod P) + X_lo * (x^128 mod P) + Y,
//           two carry-less products of 64 x 16 bits, which keeps M mod P unchanged.
//           Four blocks run side by side (folded over 512 bits) to hide the
//           multiplier's latency. What is left, under 128 bits, goes through the
//           table from register 0, which multiplies it by x^16 mod P.
#include "formats/track/crc16.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include "formats/track/bitstream.h"
#include "formats/track/vector_code.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define ZOTA_CRC_CLMUL 1
#include <immintrin.h>
#endif

namespace zota {

namespace crc16_paths {

namespace {

constexpr std::uint32_t POLY = 0x11021;

// x^k mod P (the folding constants of the carry-less path).
[[maybe_unused]] constexpr std::uint64_t x_power_mod(unsigned k) {
    std::uint32_t r = 1;
    for (unsigned i = 0; i < k; ++i) {
        r <<= 1;
        if (r & 0x10000) r ^= POLY;
    }
    return r;
}

struct Tables {
    std::uint16_t t[8][256];
};

constexpr Tables make_tables() {
    Tables tables{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint32_t crc = b << 8;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? (crc << 1) ^ POLY : crc << 1;
        tables.t[0][b] = static_cast<std::uint16_t>(crc);
    }
    for (int k = 1; k < 8; ++k)
        for (unsigned b = 0; b < 256; ++b) {
            const std::uint16_t prev = tables.t[k - 1][b];
            tables.t[k][b] = static_cast<std::uint16_t>((prev << 8) ^ tables.t[0][prev >> 8]);
        }
    return tables;
}

constexpr Tables kTables = make_tables();
static_assert(kTables.t[0][1] == 0x1021 && kTables.t[0][0x80] == 0x9188);

constexpr std::uint16_t step1(std::uint16_t crc, std::uint8_t b) {
    return static_cast<std::uint16_t>((crc << 8) ^ kTables.t[0][(crc >> 8) ^ b]);
}

// Eight bytes, the first in the top byte of `word`.
constexpr std::uint16_t step8(std::uint16_t crc, std::uint64_t word) {
    const std::uint64_t v = word ^ (static_cast<std::uint64_t>(crc) << 48);
    const auto& t = kTables.t;
    return static_cast<std::uint16_t>(t[7][v >> 56] ^ t[6][(v >> 48) & 0xFF] ^ t[5][(v >> 40) & 0xFF] ^
                                      t[4][(v >> 32) & 0xFF] ^ t[3][(v >> 24) & 0xFF] ^ t[2][(v >> 16) & 0xFF] ^
                                      t[1][(v >> 8) & 0xFF] ^ t[0][v & 0xFF]);
}

constexpr std::uint64_t load_be64(const std::uint8_t* p) {
    if (std::is_constant_evaluated()) {
        std::uint64_t word = 0;
        for (int k = 0; k < 8; ++k) word = (word << 8) | p[k];
        return word;
    }
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
}

constexpr std::uint16_t table_bytes(std::uint16_t crc, const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) crc = step8(crc, load_be64(p + i));
    for (; i < n; ++i) crc = step1(crc, p[i]);
    return crc;
}

constexpr std::uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(table_bytes(0xFFFF, kCheck, 9) == 0x29B1);

#ifdef ZOTA_CRC_CLMUL

#define ZOTA_CLMUL_TARGET __attribute__((target("pclmul,ssse3")))

// Message bytes in memory order -> the 128-bit polynomial whose highest term is
// the first bit.
ZOTA_CLMUL_TARGET inline __m128i load_block(const std::uint8_t* p) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// x * x^bits + next, reduced to 128 bits; k holds x^bits mod P low, x^(bits + 64) mod P high.
ZOTA_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next);
}

ZOTA_CLMUL_TARGET std::uint16_t clmul_bytes(std::uint16_t crc, const std::uint8_t* p, std::size_t n) {
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(x_power_mod(192)), static_cast<long long>(x_power_mod(128)));
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(x_power_mod(576)), static_cast<long long>(x_power_mod(512)));
    const __m128i start = _mm_set_epi64x(static_cast<long long>(std::uint64_t{crc} << 48), 0);
    __m128i x;
    std::size_t i;
    if (n >= 64) {
        __m128i a0 = _mm_xor_si128(load_block(p), start);
        __m128i a1 = load_block(p + 16);
        __m128i a2 = load_block(p + 32);
        __m128i a3 = load_block(p + 48);
        for (i = 64; i + 64 <= n; i += 64) {
            a0 = fold(a0, k512, load_block(p + i));
            a1 = fold(a1, k512, load_block(p + i + 16));
            a2 = fold(a2, k512, load_block(p + i + 32));
            a3 = fold(a3, k512, load_block(p + i + 48));
        }
        x = fold(fold(fold(a0, k128, a1), k128, a2), k128, a3);
    } else {
        x = _mm_xor_si128(load_block(p), start);
        i = 16;
    }
    for (; i + 16 <= n; i += 16) x = fold(x, k128, load_block(p + i));
    std::uint16_t out = step8(0, static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(x, x))));
    out = step8(out, static_cast<std::uint64_t>(_mm_cvtsi128_si64(x)));
    return table_bytes(out, p + i, n - i);
}

#endif

}  // namespace

std::uint16_t update_table(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count) {
    return table_bytes(crc, bytes, count);
}

bool clmul_available() {
#ifdef ZOTA_CRC_CLMUL
    return x86_features().pclmul_ssse3;
#else
    return false;
#endif
}

std::uint16_t update_clmul(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count) {
#ifdef ZOTA_CRC_CLMUL
    // Under one block the fold has nothing to do.
    if (count >= 16) return clmul_bytes(crc, bytes, count);
#endif
    return table_bytes(crc, bytes, count);
}

}  // namespace crc16_paths

void crc16_update(std::uint16_t& crc, const std::uint8_t* bytes, std::size_t count) {
    static const bool clmul = crc16_paths::clmul_available();
    crc = clmul ? crc16_paths::update_clmul(crc, bytes, count) : crc16_paths::update_table(crc, bytes, count);
}

std::uint16_t crc16(const std::uint8_t* bytes, std::size_t count) {
    std::uint16_t crc = 0xFFFF;
    crc16_update(crc, bytes, count);
    return crc;
}

}  // namespace zota
