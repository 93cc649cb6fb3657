#include "formats/track/cells.h"

namespace zota {

ResultCode cells_to_sectors(const CellTrack& cells, DecodedTrack& track, std::vector<std::uint8_t>& data) {
    return decode_track(cells.bytes, cells.format.lsb_first, cells.format.fm_phase_skip, track, data);
}

}  // namespace zota
