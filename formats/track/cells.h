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
};

struct CellTrack {
    std::span<const std::uint8_t> bytes;
    CellFormat format;
};

// The sectors of one track side, in track order, each with its data field's
// 128 << N bytes end to end in `data` (none for a sector without data field).
// RESULT_OK, or RESULT_NO_MEMORY.
ResultCode cells_to_sectors(const CellTrack& cells, DecodedTrack& track, std::vector<std::uint8_t>& data);

}  // namespace zota
