// TD0 files described in test code: a header, a comment, tracks of sectors with
// the coding of their data, stored as they are or compressed; with switches for
// what bad inputs get wrong. The compression is a test encoder of its own
// (greedy matches), and single tokens can be coded for the decompressor's tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/disk_builder.h"
#include "support/memory_file.h"

namespace zota::test {

// Teledisk's CRC-16 (polynomial 0xA097, preset 0, most significant bit first),
// bit by bit.
std::uint16_t td0_reference_crc(const Bytes& data, std::uint16_t crc = 0);

enum Td0Method : std::uint8_t { TD0_RAW = 0, TD0_PAIRS = 1, TD0_BLOCKS = 2 };

struct Td0Sector {
    std::uint8_t c = 0, h = 0, r = 1, n = 1;
    std::uint8_t flags = 0;
    Bytes data;  // empty: the pattern of its ID
    std::uint8_t method = TD0_BLOCKS;
    std::optional<Bytes> block;        // the data block as stored (method byte first), over the coded one
    std::optional<std::uint8_t> crc;   // the CRC byte, over the one of the data
};

struct Td0Track {
    std::uint8_t cylinder = 0, head = 0;
    bool fm = false;
    std::vector<Td0Sector> sectors;
    std::optional<std::uint8_t> crc;    // the CRC byte, over the computed one
    std::optional<std::uint8_t> count;  // the sector count, over the real one
};

struct Td0Comment {
    std::vector<std::string> lines;  // each stored with a NUL behind it
    std::uint8_t date[6] = {124, 1, 3, 4, 5, 6};
    std::optional<std::uint16_t> crc;
};

struct Td0File {
    bool compressed = false;
    std::uint8_t volume = 0, check = 0, version = 21;
    std::uint8_t rate = 2;  // the whole byte: bits 0-1 rate, bit 7 all FM
    std::uint8_t drive = 4, stepping = 0, dos = 0, sides = 2;
    std::optional<Td0Comment> comment;  // sets the stepping byte's bit 7
    std::vector<Td0Track> tracks;
    enum End { WHOLE, LONE, NONE } end = WHOLE;  // the 255 record: four bytes, one, missing
    std::optional<std::uint16_t> header_crc;
    Bytes trailing;  // after the end record (inside the compressed stream)
};

// The decoded data of a sector: its own data or the pattern of its ID.
Bytes td0_sector_data(const Td0Sector& sector);
// A data block: method byte, then the data coded that way.
Bytes td0_block(std::uint8_t method, const Bytes& data);

// cylinders x heads tracks of `sectors` sectors numbered 1..sectors, size code n.
Td0File td0_uniform(int cylinders, int heads, int sectors, int n, std::uint8_t rate = 2);

// What follows the header, before compression.
Bytes td0_body(const Td0File& file);
Bytes td0_bytes(const Td0File& file);

// The decompressor's input.
struct LzToken {
    std::uint16_t back = 0;  // 0: a literal; else a match this many bytes back (1..4096)
    std::uint8_t value = 0;  // the literal, or the match length (3..60)
    static LzToken literal(std::uint8_t byte) { return {0, byte}; }
    static LzToken match(std::uint16_t back, std::uint8_t length) { return {back, length}; }
};
// The tokens coded as they come, the last byte padded with zero bits.
Bytes lzhuf_encode(const std::vector<LzToken>& tokens);
// What the tokens stand for, read from a window of spaces.
Bytes lzhuf_expand(const std::vector<LzToken>& tokens);
// Greedy tokens for the bytes, matching only what they have already given.
std::vector<LzToken> lzhuf_tokens(const Bytes& plain);

}  // namespace zota::test
