// The two passes of track decoding, over a stream in the decoder's bit order:
// the strict walk of the layout (layout.cpp) and the scan for marks at any bit
// that takes over where it stops (scan.cpp); and how both record a sector.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "formats/track/bitstream.h"
#include "formats/track/decode/marks.h"

namespace zota::decode {

// The strict walk in one encoding from the reader's position (after any phase
// skip): the track preamble, then sector after sector while each follows the
// layout. False where the preamble is not there; else the track holds the
// sectors found, their data appended to `data`, and the reader stands where the
// first sector that did not follow began.
bool walk_layout(CellReader& reader, bool fm, DecodedTrack& track, std::vector<std::uint8_t>& data);

// The scan from raw bit `from` on, over a track whose encoding is known (see
// bitstream.h): every sector found is appended, its data to `data`.
void scan(const MarkFinder& stream, std::uint64_t from, bool fm, DecodedTrack& track, std::vector<std::uint8_t>& data);

// ---- recording a sector

inline std::uint16_t saturate16(std::uint64_t v) {
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 0xFFFF));
}

// The run lengths around a sector, recorded as 16-bit counts.
inline void store_gaps(DecodedSector& s, std::uint64_t sync, std::uint64_t gap2, std::uint64_t gap2_sync,
                       std::uint64_t gap3) {
    s.sync_count = saturate16(sync);
    s.gap2_count = saturate16(gap2);
    s.gap2_sync_count = saturate16(gap2_sync);
    s.gap3_count = saturate16(gap3);
}

// The ID mark and field of a sector.
inline void store_id(DecodedSector& s, bool fm, const IdField& id) {
    s.id_mark = fm ? 0xFE000000 : 0xFEA1A1A1;
    s.c = id.c();
    s.h = id.h();
    s.r = id.r();
    s.n = id.n();
    s.id_crc = id.crc;
}

// Where the data field's first cell lies in the stream.
inline void store_data_start(DecodedSector& s, std::uint64_t bit) {
    s.data_offset = static_cast<std::uint32_t>(bit / 8);
    s.data_bit = static_cast<std::uint8_t>(bit % 8);
}

// Bytes after an ID field in which a controller looks for the data mark.
inline constexpr std::uint64_t kMfmNoDataWait = 43;
inline constexpr std::uint64_t kFmNoDataWait = 30;

// A data field is decoded into a buffer of the largest size first and kept only
// when its sector is recorded.
inline constexpr std::uint32_t MAX_FIELD = 128u << 6;

}  // namespace zota::decode
