/*
 * Converts between UTF-16 strings and little-endian bytes one unit at a time, so surrogates, even
 * unpaired ones, pass through unchanged.
 */
#include "text/utf16.h"

#include "base/bytes.h"

namespace zota {

std::vector<std::uint8_t> utf16le_bytes(std::u16string_view s) {
    std::vector<std::uint8_t> out(s.size() * 2);
    for (std::size_t i = 0; i < s.size(); ++i) put_le16(out.data(), i * 2, static_cast<std::uint16_t>(s[i]));
    return out;
}

std::u16string from_utf16le(TextView text) {
    // A length of 5 gives 2 units, read at offsets 0 and 2.
    std::u16string out(text.length / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char16_t>(le16(text.data, i * 2));
    return out;
}

TextView view_of(const std::vector<std::uint8_t>& bytes) {
    // Clamped before the cast, which would otherwise wrap a larger size.
    const std::size_t n = bytes.size() < TEXT_NOT_FOUND ? bytes.size() : TEXT_NOT_FOUND;
    // Borrows the vector's storage: invalid once the vector reallocates or dies.
    return TextView{bytes.data(), static_cast<std::uint32_t>(n)};
}

}  // namespace zota
