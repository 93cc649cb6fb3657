// One track side's recorded cells as a container holds them, and the one way from
// cells to sectors that every track image takes: HFE of each revision, FDX, the
// HxC MFM image, and the cells a flux capture's loop makes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"
#include "formats/track/bitstream.h"

namespace zota {

// How a container records its cells.
struct CellFormat {
    bool lsb_first;      // the first cell in bit 0 of each byte (else bit 7)
    bool fm_phase_skip;  // FM recorded at the MFM cell rate half a cell early: its layout starts one cell in
    // FM may also be recorded at its own cell rate, one stored cell per FM clock or
    // data cell: tried where the other readings find no sector.
    bool fm_native = false;
};

// Cells by their place in the stream: cell t is the t-th recorded (bit t % 8 of
// byte t / 8 in the stream's own bit order).
struct CellRange {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};

struct CellTrack {
    std::span<const std::uint8_t> bytes;
    CellFormat format;
    // Cells that read differently each time (ascending, apart): a sector whose ID
    // or data field they touch reads with a CRC error there, whatever the cells
    // decode to, and a data field they touch is flagged weak.
    std::span<const CellRange> weak = {};
};

// The sectors of one track side, in track order, each with its data field's
// 128 << N bytes end to end in `data` (none for a sector without data field).
// RESULT_OK, or RESULT_NO_MEMORY.
ResultCode cells_to_sectors(const CellTrack& cells, DecodedTrack& track, std::vector<std::uint8_t>& data);

}  // namespace zota
