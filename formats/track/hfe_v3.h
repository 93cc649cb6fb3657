// HFE revision 3 side streams: cells with control opcodes among them. A stored
// byte whose low half is 0xF (its first four cells all 1, which MFM and FM at
// the MFM cell rate never record) is an opcode; arguments are stored bit-reversed
// like the cells:
//
//   0x0F NOP       no cells
//   0x8F INDEX     the index pulse at the next cell (the stream's start is taken
//                  as the index whatever it says, as a drive emulator does)
//   0x4F BITRATE p one cell lasts p / 36 MHz from the next cell on (36: 500 kbit/s)
//   0xCF SKIPBITS n  of the next byte (data or RAND) only the last 8 - n cells count
//   0x2F RAND      8 weak cells (8 - n after SKIPBITS): flux that reads differently
//                  each time; taken as 0 cells and listed
//   other 0x?F     undefined: skipped as NOP
//
// A two-byte opcode whose argument lies past the stream ends it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/track/cells.h"

namespace zota {

inline constexpr std::uint8_t V3_NOP = 0x0F;
inline constexpr std::uint8_t V3_INDEX = 0x8F;
inline constexpr std::uint8_t V3_BITRATE = 0x4F;
inline constexpr std::uint8_t V3_SKIPBITS = 0xCF;
inline constexpr std::uint8_t V3_RAND = 0x2F;

constexpr bool v3_is_opcode(std::uint8_t stored) { return (stored & 0x0F) == 0x0F; }
// The stored argument of BITRATE p and SKIPBITS n, and back.
constexpr std::uint8_t v3_reverse(std::uint8_t b) {
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}
// BITRATE's argument for a rate in kbit/s (MFM-equivalent), and back.
constexpr std::uint8_t v3_period(std::uint32_t kbps) { return static_cast<std::uint8_t>((18000 + kbps / 2) / kbps); }
constexpr std::uint32_t v3_rate(std::uint8_t period) { return period ? (18000u + period / 2) / period : 0; }

// One side's cells and what its opcodes said.
struct V3Cells {
    std::vector<std::uint8_t> cells;  // first cell in bit 0 of each byte; the last byte may be part-filled
    std::vector<CellRange> weak;      // in cell order
    std::uint64_t cell_count = 0;
    std::uint64_t weak_cells = 0;
    std::uint32_t rate_changes = 0;  // BITRATE opcodes that change the rate after the first cell
    std::uint32_t main_rate = 0;     // kbit/s of most of the cells
};

// The side stream's cells; cells before the first BITRATE take `header_rate`.
void v3_stream_to_cells(std::span<const std::uint8_t> stream, std::uint32_t header_rate, V3Cells& out);

}  // namespace zota
