/*
 * Moves UTF-16 text between C++ strings and little-endian byte texts unit by unit, leaving
 * surrogates unchecked; only the UTF-8 conversion pairs them up.
 */
#include "text/utf16.h"

#include "base/bytes.h"

namespace zota {

std::vector<std::uint8_t> utf16le_bytes(std::u16string_view s) {
    // Sized up front because each unit is stored by byte offset; no terminator is added.
    std::vector<std::uint8_t> out(s.size() * 2);
    for (std::size_t i = 0; i < s.size(); ++i) put_le16(out.data(), i * 2, static_cast<std::uint16_t>(s[i]));
    return out;
}

std::u16string from_utf16le(TextView text) {
    std::u16string out(text.length / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char16_t>(le16(text.data, i * 2));
    return out;
}

TextView view_of(const std::vector<std::uint8_t>& bytes) {
    // Without the cap the cast would wrap, and a vector of exactly 4 GiB would give length 0. The
    // view borrows the vector's storage, so it must not outlive it or a reallocation.
    const std::size_t n = bytes.size() < TEXT_NOT_FOUND ? bytes.size() : TEXT_NOT_FOUND;
    return TextView{bytes.data(), static_cast<std::uint32_t>(n)};
}

std::string utf8_from_utf16(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        // A valid pair takes two units, hence the ++i below: D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = U+1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            // U+1F600 becomes F0 9F 98 80.
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace zota
