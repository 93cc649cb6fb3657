// From a source's sectors to recorded cells, for the track images that are
// written (HFE of each revision, the HxC MFM image): the plan of every track side
// (the speed the disk is written at, its gaps, the length of each side), made from
// the descriptions alone, then the cells of each side, one revolution of MFM or FM
// from the index, the first cell of each stored byte in its least significant bit
// (the order of HFE files), FM at the MFM cell rate.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/result.h"
#include "core/sector_walk.h"

namespace zota {

// The speeds a disk is written at: the bit rate the header states (the MFM rate,
// which FM at double cell rate shares) and one revolution of stored bytes per
// side, 2 x floor(rate x 60 / rpm / 8): whole MFM bytes, and whole FM bytes too.
struct Speed {
    std::uint16_t rate_kbps;
    std::uint32_t rpm;
    std::uint32_t side_length;
};


enum SpeedKind : std::uint8_t { SPEED_DD, SPEED_HD360, SPEED_HD300 };
const Speed& speed_of(SpeedKind kind);

struct PlannedSector {
    std::uint32_t slot = 0;  // in the source track
    std::uint8_t c = 0, h = 0, r = 0, n = 0;
    std::uint32_t size = 0;
    bool deleted = false;
    bool has_data = true;
    bool data_bad = false;
    bool standard_gap3 = true;  // else recorded_gap3
    std::uint16_t id_crc = 0;   // as it goes on the track
    bool keep_data_crc = false; // the source's recorded data CRC says what the status says
    std::uint16_t data_crc = 0;
    bool weak = false;  // its data field reads differently each time
    std::uint32_t sync = 0, gap2 = 0, gap2_sync = 0, recorded_gap3 = 0;
    std::uint32_t gap3 = 0;  // as written, once the speed is chosen
};

struct PlannedSide {
    bool formatted = false;  // holds sectors
    bool fm = false;
    bool recorded = false;   // the source recorded this track's layout
    bool index_mark = true;
    std::uint32_t gap4a = 0, sync = 0, gap1 = 0;
    std::uint32_t lead_in = 0;  // gap bytes before the first sector of a track without index mark
    std::vector<PlannedSector> sectors;
    bool fill_with_gap = true;  // after the layout: gap bytes, else sync bytes that keep its last gap as it was
    std::uint32_t length = 0;   // stored bytes the side takes: a revolution, or a recorded track's own
};


// Cylinders a plan takes at most (a track list of one block holds 128), and the
// largest size code (the largest a decoder takes).
inline constexpr std::uint32_t MAX_PLANNED_CYLINDERS = 128;
inline constexpr std::uint8_t MAX_PLANNED_SIZE_CODE = 6;

struct CellPlan {
    std::uint32_t cylinders = 0;
    std::uint32_t sides = 1;
    SpeedKind speed = SPEED_HD360;
    std::vector<PlannedSide> tracks;  // cylinder x sides + side
    std::uint8_t encoding = 0x00;
    std::uint8_t interface_mode = 0x07;
    std::uint8_t alternate[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    bool write_protected = false;
    std::vector<std::uint32_t> cylinder_length;  // stored bytes per side, both sides alike
};


// Everything but the sector data, from the descriptions alone; false when the
// disk has no form as recorded cells (sizes past N = 6, cylinders past 128, no
// sector at all, tracks that fit no speed).
bool plan_cells(SectorWalk& walk, CellPlan& plan);
// Whether the source has such a form. Out of memory it says yes, and lets the
// writer fail and say so.
bool cells_fit(DiskImage& source);

// Stored bytes of a side: from `first`, `count` of them.
struct StoredRange {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// One side's cells as they go to the container: as long as its cylinder.
struct SideCells {
    std::span<const std::uint8_t> stored;  // first cell in bit 0 of each byte
    std::uint32_t unit;                    // stored bytes per decoded byte: 2 MFM, 4 FM
    // The data fields of weak sectors (ascending): cells a container that can
    // record them records as weak, that read differently each time.
    std::span<const StoredRange> weak;
};

// Takes each cylinder's sides, in cylinder order; false fails the writing.
using CylinderSink = std::function<bool(std::uint32_t cylinder, std::span<const SideCells> sides)>;

// Walks the source once more and encodes every side as planned, an unformatted
// one as gap bytes without index mark in the disk's encoding.
ResultCode encode_cylinders(SectorWalk& walk, const CellPlan& plan, const CylinderSink& sink);

}  // namespace zota
