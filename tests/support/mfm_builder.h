// HxC MFM images from a readable description: header fields by name, one table
// entry per track side with its cells, laid out packed or each on a 512-byte block.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "support/memory_file.h"
#include "support/track_encoder.h"

namespace zota::test {

struct MfmEntry {
    std::uint16_t cylinder = 0;
    std::uint8_t side = 0;
    Bytes cells;                          // first cell in the top bit, as mfm_side() makes them
    std::optional<std::uint32_t> size;    // unset: the cells' bytes
    std::optional<std::uint32_t> offset;  // unset: where the cells are laid
};

struct MfmDisk {
    std::optional<std::uint16_t> tracks;  // unset: the highest cylinder + 1
    std::uint8_t sides = 2;
    std::uint16_t rate = 500;
    std::uint8_t interface_mode = 7;
    bool packed = false;  // the tracks right after the table, else each on a block
    std::vector<MfmEntry> entries;  // in table order
};

// One side's cells: most significant bit first; FM at the MFM cell rate after a
// one-cell phase shift.
Bytes mfm_side(const EncTrack& track);
// cylinders x heads entries in table order, side h of cylinder c from make(c, h).
MfmDisk mfm_disk(int cylinders, int heads, const std::function<EncTrack(int c, int h)>& make);
Bytes build_mfm(const MfmDisk& disk);

}  // namespace zota::test
