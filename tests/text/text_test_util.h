// Small helpers for writing text tests in any encoding from ASCII.
#pragma once

#include <cstdint>
#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace zota::test {

using Bytes = std::vector<std::uint8_t>;

// Builds and reads back the byte strings that text conversion tests compare. Tests lay out source
// text from raw byte values, ASCII or a Unicode value. convert_into then runs convert_text on it
// in a block of fixed capacity and returns copies of the outcome, so nothing in the result points
// into its local block. Unit width and byte order are worked out here from the encoding, apart
// from the converter under test.
inline Bytes bytes(std::initializer_list<int> list) {
    Bytes out;
    for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// Relies on the enumerator order: one-byte encodings up to ENC_UTF8, then the UTF-16 pair;
// anything later counts as four bytes.
inline std::uint32_t unit_of(TextEncoding enc) { return enc <= ENC_UTF8 ? 1 : (enc <= ENC_UTF16BE ? 2 : 4); }

// ASCII written in the unit size and byte order of `enc`.
inline Bytes encode_ascii(std::string_view s, TextEncoding enc) {
    const std::uint32_t unit = unit_of(enc);
    const bool be = enc == ENC_UTF16BE || enc == ENC_UTF32BE;
    Bytes out;
    for (char c : s) {
        for (std::uint32_t i = 0; i < unit; ++i) {
            // The character goes last in a big-endian unit and first otherwise: 'A' becomes 00 41
            // in UTF-16BE and 41 00 00 00 in UTF-32LE.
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
    // A trailing partial unit is dropped: 5 bytes of UTF-16 give 2 characters.
    for (std::uint32_t i = 0; i + unit <= t.length; i += unit) out.push_back(static_cast<char>(t.data[i + (be ? unit - 1 : 0)]));
    return out;
}

// The view points into `b`, which must outlive it and keep its size.
inline TextView view(const Bytes& b) { return TextView{b.data(), static_cast<std::uint32_t>(b.size())}; }

inline Bytes to_bytes(TextView t) { return Bytes(t.data, t.data + t.length); }

inline const char* encoding_name(TextEncoding enc) {
    // Indexed by the enum value, so the order must follow TextEncoding.
    static const char* const names[] = {"SJIS", "EUCJP", "UTF8", "UTF16LE", "UTF16BE", "UTF32LE", "UTF32BE"};
    return enc < ENCODING_COUNT ? names[enc] : "unknown";
}

// Converts into a block of `capacity` bytes that already holds `prefix`; `block` is
// the whole block afterwards, bytes behind the content included.
struct Converted {
    std::int32_t result;
    Bytes content;  // the buffer's content after the call
    Bytes block;
};

inline Converted convert_into(const Bytes& source, TextEncoding from, TextEncoding to, std::uint32_t capacity,
                              const Bytes& prefix = {}) {
    // The 0xEE fill lets a test see which bytes behind the content were left untouched.
    Bytes block(capacity, 0xEE);
    // `prefix` must not be longer than `capacity`, as the copy does not check.
    std::copy(prefix.begin(), prefix.end(), block.begin());
    TextBuffer buffer;
    buffer_init(buffer, block.data(), static_cast<std::uint32_t>(prefix.size()), capacity);
    const std::int32_t r = convert_text(view(source), from, &buffer, to);
    return {r, to_bytes(buffer), block};
}

// A Unicode value written in a UTF encoding, straight from the encoding forms.
inline Bytes encode_unicode(std::uint32_t v, TextEncoding enc) {
    Bytes out;
    auto unit16 = [&](std::uint32_t u) {
        const auto hi = static_cast<std::uint8_t>(u >> 8), lo = static_cast<std::uint8_t>(u);
        if (enc == ENC_UTF16BE) out.insert(out.end(), {hi, lo});
        else out.insert(out.end(), {lo, hi});
    };
    switch (enc) {
        case ENC_UTF8:
            if (v < 0x80) {
                out = {static_cast<std::uint8_t>(v)};
            } else if (v < 0x800) {
                out = {static_cast<std::uint8_t>(0xC0 + (v >> 6)), static_cast<std::uint8_t>(0x80 + v % 64)};
            } else if (v < 0x10000) {
                // U+3042 gives E3 81 82.
                out = {static_cast<std::uint8_t>(0xE0 + (v >> 12)), static_cast<std::uint8_t>(0x80 + (v >> 6) % 64),
                       static_cast<std::uint8_t>(0x80 + v % 64)};
            } else {
                out = {static_cast<std::uint8_t>(0xF0 + (v >> 18)), static_cast<std::uint8_t>(0x80 + (v >> 12) % 64),
                       static_cast<std::uint8_t>(0x80 + (v >> 6) % 64), static_cast<std::uint8_t>(0x80 + v % 64)};
            }
            break;
        case ENC_UTF16LE:
        case ENC_UTF16BE:
            if (v < 0x10000) {
                // Surrogate values are not rejected: 0xD800 comes out as a lone unit.
                unit16(v);
            } else {
                // U+1F600 leaves 0xF600 after the subtraction, giving D83D and then DE00.
                unit16(0xD800 + (v - 0x10000) / 0x400);
                unit16(0xDC00 + (v - 0x10000) % 0x400);
            }
            break;
        case ENC_UTF32LE:
        case ENC_UTF32BE:
            for (int i = 0; i < 4; ++i) {
                const int shift = enc == ENC_UTF32BE ? 24 - 8 * i : 8 * i;
                out.push_back(static_cast<std::uint8_t>(v >> shift));
            }
            break;
        // SJIS and EUC-JP have no arithmetic mapping from Unicode, so the result stays empty.
        default: break;
    }
    return out;
}

inline const TextEncoding ALL_ENCODINGS[] = {ENC_SJIS,    ENC_EUCJP,   ENC_UTF8,   ENC_UTF16LE,
                                              ENC_UTF16BE, ENC_UTF32LE, ENC_UTF32BE};

}  // namespace zota::test
