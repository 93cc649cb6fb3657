// Small helpers for writing text tests in any encoding from ASCII.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace zota::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes(std::initializer_list<int> list) {
    Bytes out;
    for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

inline std::uint32_t unit_of(TextEncoding enc) { return enc <= ENC_UTF8 ? 1 : (enc <= ENC_UTF16BE ? 2 : 4); }

// ASCII written in the unit size and byte order of `enc`.
inline Bytes encode_ascii(std::string_view s, TextEncoding enc) {
    const std::uint32_t unit = unit_of(enc);
    const bool be = enc == ENC_UTF16BE || enc == ENC_UTF32BE;
    Bytes out;
    for (char c : s) {
        for (std::uint32_t i = 0; i < unit; ++i) {
            const bool value_byte = be ? i == unit - 1 : i == 0;
            out.push_back(value_byte ? static_cast<std::uint8_t>(c) : 0);
        }
    }
    return out;
}

// Back from `enc` to ASCII, taking the low-order byte of each unit.
inline std::string decode_ascii(TextView t, TextEncoding enc) {
    const std::uint32_t unit = unit_of(enc);
    const bool be = enc == ENC_UTF16BE || enc == ENC_UTF32BE;
    std::string out;
    for (std::uint32_t i = 0; i + unit <= t.length; i += unit) out.push_back(static_cast<char>(t.data[i + (be ? unit - 1 : 0)]));
    return out;
}

inline TextView view(const Bytes& b) { return TextView{b.data(), static_cast<std::uint32_t>(b.size())}; }

inline Bytes to_bytes(TextView t) { return Bytes(t.data, t.data + t.length); }

inline const char* encoding_name(TextEncoding enc) {
    static const char* const names[] = {"SJIS", "EUCJP", "UTF8", "UTF16LE", "UTF16BE", "UTF32LE", "UTF32BE"};
    return enc < ENCODING_COUNT ? names[enc] : "unknown";
}

inline const TextEncoding ALL_ENCODINGS[] = {ENC_SJIS,    ENC_EUCJP,   ENC_UTF8,   ENC_UTF16LE,
                                              ENC_UTF16BE, ENC_UTF32LE, ENC_UTF32BE};

}  // namespace zota::test
