/*
 * Turns one side's recorded cells into sectors by handing them to decode_track. If that finds no
 * sector and the format allows native FM, the cells are doubled and decoded again. Weak ranges are
 * applied last, as error flags on the sectors found, so the decoded bytes stay as they were read.
 */
#include "formats/track/cells.h"

#include <algorithm>

namespace zota {

namespace {

// Each cell of a stream at its own FM rate made two, the cell then a 0, as FM at
// the MFM cell rate records it: first cell in bit 0.
std::vector<std::uint8_t> doubled_cells(std::span<const std::uint8_t> bytes, bool lsb_first) {
    std::vector<std::uint8_t> out(2 * bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::uint32_t spread = 0;
        for (unsigned k = 0; k < 8; ++k) {
            const unsigned cell = lsb_first ? (bytes[i] >> k) & 1u : (bytes[i] >> (7 - k)) & 1u;
            // Cell k lands in bit 2k and the odd bits stay 0: a byte 80 read from bit 7 first
            // becomes 01 00, and FF becomes 55 55.
            spread |= cell << (2 * k);
        }
        out[2 * i] = static_cast<std::uint8_t>(spread);
        out[2 * i + 1] = static_cast<std::uint8_t>(spread >> 8);
    }
    return out;
}

// The search needs the ranges ascending and apart. A range that ends exactly at `first` does not
// touch, and an empty list gives false.
bool touches(std::span<const CellRange> weak, std::uint64_t first, std::uint64_t count) {
    // The first range that ends after `first`.
    auto it = std::upper_bound(weak.begin(), weak.end(), first,
                               [](std::uint64_t at, const CellRange& r) { return at < r.first + r.count; });
    return it != weak.end() && it->first < first + count;
}

void mark_weak(std::span<const CellRange> weak, DecodedTrack& track) {
    const std::uint64_t per_byte = track.encoding == TRACK_FM ? 32 : 16;
    const std::uint64_t mark_bytes = track.encoding == TRACK_FM ? 1 : 4;
    for (DecodedSector& s : track.sectors) {
        if (s.no_data) continue;  // its ID's place is not kept, and it has no data to spoil
        const std::uint64_t data = 8 * std::uint64_t{s.data_offset} + s.data_bit;
        // Steps back from the data field to the first ID byte; the 6 is C H R N and the CRC. MFM
        // with 12 sync and 22 gap bytes: 16 x (4 + 12 + 22 + 6) = 704 cells.
        const std::uint64_t before = per_byte * (mark_bytes + s.gap2_sync_count + s.gap2_count + 6);
        // Without the first test the unsigned subtraction would wrap for a field near the stream's
        // start.
        if (data >= before && touches(weak, data - before, 6 * per_byte)) s.id_crc_error = 1;
        // The recorded CRC's two bytes count too: N = 2 in MFM covers 514 x 16 = 8224 cells.
        if (touches(weak, data, ((std::uint64_t{128} << s.n) + 2) * per_byte)) {
            s.data_crc_error = 1;
            s.weak = 1;
        }
    }
}

}  // namespace

ResultCode cells_to_sectors(const CellTrack& cells, DecodedTrack& track, std::vector<std::uint8_t>& data) {
    ResultCode r = decode_track(cells.bytes, cells.format.lsb_first, cells.format.fm_phase_skip, track, data);
    if (r != RESULT_OK) return r;
    if (track.sectors.empty() && cells.format.fm_native) {
        r = guard_no_memory([&]() -> ResultCode {
            const std::vector<std::uint8_t> doubled = doubled_cells(cells.bytes, cells.format.lsb_first);
            DecodedTrack native;
            std::vector<std::uint8_t> native_data;
            const ResultCode rr = decode_track(doubled, true, false, native, native_data);
            // Any other outcome keeps the first, empty reading.
            if (rr == RESULT_OK && !native.sectors.empty() && native.encoding == TRACK_FM) {
                track = std::move(native);
                data = std::move(native_data);
            }
            return rr;
        });
        if (r != RESULT_OK) return r;
    }
    if (!cells.weak.empty()) mark_weak(cells.weak, track);
    return RESULT_OK;
}

}  // namespace zota
