// Bridges between the program's UTF-16LE texts and C++ strings and byte vectors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace zota {

// The units of `s` as UTF-16LE bytes, low byte first.
std::vector<std::uint8_t> utf16le_bytes(std::u16string_view s);

// The UTF-16LE units of a view; an odd last byte is dropped.
std::u16string from_utf16le(TextView text);

// UTF-8 of UTF-16 units; a lone surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view text);

// A view of the whole vector (of its first 4 GiB - 1 bytes, should it be larger).
TextView view_of(const std::vector<std::uint8_t>& bytes);

}  // namespace zota
