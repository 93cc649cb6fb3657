// Character boundaries and validation of the three byte encodings, shared by the
// CharOps table and the converters (which call them directly, inlined).
#pragma once

#include <cstdint>

namespace zota::char_rules {

// ---- Shift-JIS ----
//   first byte 00-7F, A1-DF : one byte
//   first byte 81-9F, E0-FC : two bytes, second 40-7E or 80-FC
//   80, A0, FD-FF           : no character

inline std::uint32_t sjis_length(const std::uint8_t* p) {
    const std::uint8_t b = p[0];
    if (b <= 0x7F || (b >= 0xA1 && b <= 0xDF)) return 1;
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) return 2;
    return 0;
}

inline bool sjis_validate(const std::uint8_t* p, std::uint32_t n, std::uint32_t& length) {
    if (n == 0) return false;
    const std::uint32_t len = sjis_length(p);
    if (len == 1) {
        length = 1;
        return true;
    }
    if (len != 2 || n < 2) return false;
    const std::uint8_t t = p[1];
    if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC)) {
        length = 2;
        return true;
    }
    return false;
}

// ---- EUC-JP ----
//   00-7F : one byte      A1-FE A1-FE : two bytes (JIS X 0208)
//   8E A1-DF : half-width katakana    8F A1-FE A1-FE : three bytes (JIS X 0212)

inline std::uint32_t eucjp_length(const std::uint8_t* p) {
    const std::uint8_t b = p[0];
    if (b <= 0x7F) return 1;
    if (b == 0x8E || (b >= 0xA1 && b <= 0xFE)) return 2;
    if (b == 0x8F) return 3;
    return 0;
}

inline bool euc_row_byte(std::uint8_t b) { return b >= 0xA1 && b <= 0xFE; }

inline bool eucjp_validate(const std::uint8_t* p, std::uint32_t n, std::uint32_t& length) {
    if (n == 0) return false;
    const std::uint8_t b = p[0];
    std::uint32_t len = 0;
    if (b <= 0x7F) {
        len = 1;
    } else if (euc_row_byte(b)) {
        if (n >= 2 && euc_row_byte(p[1])) len = 2;
    } else if (b == 0x8E) {
        if (n >= 2 && p[1] >= 0xA1 && p[1] <= 0xDF) len = 2;
    } else if (b == 0x8F) {
        if (n >= 3 && euc_row_byte(p[1]) && euc_row_byte(p[2])) len = 3;
    }
    if (len == 0) return false;
    length = len;
    return true;
}

// ---- UTF-8: the well-formed sequences only ----
//   00-7F | C2-DF 80-BF | E0 A0-BF 80-BF | E1-EC,EE-EF 80-BF 80-BF | ED 80-9F 80-BF
//   F0 90-BF 80-BF 80-BF | F1-F3 80-BF x3 | F4 80-8F 80-BF 80-BF

inline std::uint32_t utf8_length(const std::uint8_t* p) {
    const std::uint8_t b = p[0];
    if (b <= 0x7F) return 1;
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

inline bool utf8_validate(const std::uint8_t* p, std::uint32_t n, std::uint32_t& length) {
    if (n == 0) return false;
    const std::uint8_t b = p[0];
    const std::uint32_t len = utf8_length(p);
    if (len == 0 || n < len) return false;
    if (len > 1) {
        // The second byte's range depends on the lead; the rest are plain 80-BF.
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (b == 0xE0) lo = 0xA0;
        else if (b == 0xED) hi = 0x9F;
        else if (b == 0xF0) lo = 0x90;
        else if (b == 0xF4) hi = 0x8F;
        if (p[1] < lo || p[1] > hi) return false;
        for (std::uint32_t i = 2; i < len; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        }
    }
    length = len;
    return true;
}

}  // namespace zota::char_rules
