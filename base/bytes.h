// Explicit little- and big-endian field access, below every other layer. Container
// fields are always read and written through these, never by laying a struct over
// the bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace zota {

// Reads single bytes, so p needs no alignment and the host's byte order does not matter. Nothing
// here checks bounds: the caller must know that off and the bytes after it lie inside the buffer.
inline std::uint16_t le16(const std::uint8_t* p, std::size_t off) {
    return static_cast<std::uint16_t>(p[off] | (p[off + 1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p, std::size_t off) {
    // Each byte is widened to 32 bits unsigned before its shift; as a plain int, a top byte of
    // 0x80 or more would run into the sign bit. Bytes 78 56 34 12 give 0x12345678.
    return static_cast<std::uint32_t>(p[off]) | (static_cast<std::uint32_t>(p[off + 1]) << 8) |
           (static_cast<std::uint32_t>(p[off + 2]) << 16) | (static_cast<std::uint32_t>(p[off + 3]) << 24);
}
inline std::uint16_t be16(const std::uint8_t* p, std::size_t off) {
    return static_cast<std::uint16_t>((p[off] << 8) | p[off + 1]);
}
inline std::uint32_t be32(const std::uint8_t* p, std::size_t off) {
    return (static_cast<std::uint32_t>(p[off]) << 24) | (static_cast<std::uint32_t>(p[off + 1]) << 16) |
           (static_cast<std::uint32_t>(p[off + 2]) << 8) | static_cast<std::uint32_t>(p[off + 3]);
}

inline void put_le16(std::uint8_t* p, std::size_t off, std::uint16_t v) {
    p[off] = static_cast<std::uint8_t>(v);
    p[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_le32(std::uint8_t* p, std::size_t off, std::uint32_t v) {
    // The shifts are 0, 8, 16, 24, and the cast keeps the low byte of each, so the lowest byte
    // lands first.
    for (int i = 0; i < 4; ++i) p[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_be16(std::uint8_t* p, std::size_t off, std::uint16_t v) {
    p[off] = static_cast<std::uint8_t>(v >> 8);
    p[off + 1] = static_cast<std::uint8_t>(v);
}
inline void put_be32(std::uint8_t* p, std::size_t off, std::uint32_t v) {
    // The shifts run 24, 16, 8, 0: 0x12345678 is stored as 12 34 56 78.
    for (int i = 0; i < 4; ++i) p[off + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Value byte-order conversions for fields already loaded as integers.
constexpr std::uint16_t from_be16(std::uint16_t v) {
    // The cast drops what the left shift pushes above bit 15: 0x1234 becomes 0x3412. A swap undoes
    // itself, so the same call also converts back.
    return std::endian::native == std::endian::big ? v : static_cast<std::uint16_t>((v >> 8) | (v << 8));
}
constexpr std::uint32_t from_be32(std::uint32_t v) {
    // On a little-endian host the outer bytes trade places and so do the inner ones: 0x12345678
    // becomes 0x78563412.
    return std::endian::native == std::endian::big
               ? v
               : ((v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24));
}
constexpr std::uint16_t from_le16(std::uint16_t v) {
    return std::endian::native == std::endian::little ? v : static_cast<std::uint16_t>((v >> 8) | (v << 8));
}
constexpr std::uint32_t from_le32(std::uint32_t v) {
    return std::endian::native == std::endian::little
               ? v
               : ((v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24));
}

}  // namespace zota
