// MFM and FM bit-stream decoding of IBM-style floppy tracks.
//
// A raw stream holds recorded bit cells. MFM: clock bit then data bit, 16 raw bits
// per byte. FM: two-bit clock cell then two-bit data cell ("10" = 1, "00" = 0),
// 32 raw bits per byte. The first raw bit of a stored byte is its most (FDX) or
// least (HFE) significant bit.
//
//   MFM track: gap 4E* | sync 00* | C2 C2 C2 (clock missing before bit 4) FC | gap 4E*
//   MFM sector: sync 00* | A1 A1 A1 (clock missing before bit 5) FE | C H R N | CRC
//               | gap 4E* | 00* | A1 A1 A1 FB/F8 | data | CRC | gap 4E+
//   FM track:  gap FF* | sync 00* | FC (clock D7) | gap FF*
//   FM sector: sync 00* | FE (clock C7) | C H R N | CRC | gap FF* | 00* | FB/F8 (clock C7)
//               | data | CRC | gap FF+
//
// Decoding walks this layout strictly first: from the first raw bit (after an
// optional one-bit phase skip), byte cells aligned to that start, sector after
// sector until one does not fit. Where that walk stops early, or finds no track
// preamble, a scan takes over: it looks for address marks at every raw bit
// position and decodes each sector it finds, keeping damaged ones with their
// errors flagged. A track without preamble takes its encoding from the first ID
// mark found, and its preamble counts are 0. The scan, per mark found from bit p:
//
//   data mark:  a data field without ID; skipped, the scan goes on after the mark.
//   ID mark:    C H R N and the ID CRC are read from the data bits whatever the
//               clocks (a real controller's view); then
//               - N above 6: skipped, the scan goes on after the ID field;
//               - gap 2 is the run of gap bytes after the ID field; the first mark
//                 after the ID field must be a data mark, else the ID has no data
//                 field (the scan goes on after the ID field). It is recorded as a
//                 sector without data when its ID CRC is good and either another
//                 ID mark follows or the stream goes on for at least 43 bytes (FM
//                 30) after the ID field: as long as a controller waits for a data
//                 mark before it reports one missing. Otherwise it is skipped: too
//                 near the end, its data field may lie past the stream;
//               - data and data CRC are read like the ID field; a field cut by the
//                 end of the stream is not recorded (the scan goes on after its
//                 mark);
//               - the sector is recorded with its CRC errors flagged and gap 3 as
//                 the run of gap bytes after it (0 allowed); the scan goes on after
//                 gap 3.
//   The sync before an ID mark and before a data mark is the run of 00 bytes that
//   ends at the mark, counted backwards on the mark's own cell grid, no further
//   back than where the search for that mark began.
//
// Each raw bit is examined a bounded number of times, so a track of any content
// decodes in time linear in its length. Where the strict walk reaches the end of
// the stream the scan finds nothing and the result is the strict walk's.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace zota {

// CRC-16/CCITT-FALSE: polynomial 0x1021, preset 0xFFFF, no reflection, no final XOR.
void crc16_update(std::uint16_t& crc, const std::uint8_t* bytes, std::size_t count);
std::uint16_t crc16(const std::uint8_t* bytes, std::size_t count);

enum TrackEncoding : std::int32_t {
    TRACK_MFM = 0,
    TRACK_FM = 1,
    TRACK_NONE = -1,
};

// Run counts longer than 65535 are recorded as 65535; data_offset always counts the
// whole runs.
struct DecodedSector {
    std::uint16_t sync_count = 0;       // 0x00 bytes before the ID address mark
    std::uint16_t gap2_count = 0;       // gap bytes after the ID CRC
    std::uint16_t gap2_sync_count = 0;  // 0x00 bytes between gap 2 and the data mark
    std::uint16_t gap3_count = 0;       // gap bytes after the data CRC (at least 1)
    std::uint16_t id_crc = 0;           // as recorded, first CRC byte high
    std::uint16_t data_crc = 0;
    std::uint32_t id_mark = 0;          // mark bytes in track order as little-endian bytes
    std::uint8_t c = 0, h = 0, r = 0, n = 0;
    std::uint32_t data_mark = 0;        // MFM 0xFBA1A1A1 / 0xF8A1A1A1, FM 0xFB000000 / 0xF8000000
    // The first data byte's cells start at raw bit 8 * data_offset + data_bit of the
    // stream (data_bit 1 for FM decoded after a phase skip).
    std::uint32_t data_offset = 0;
    std::uint32_t data_raw_length = 0;  // size * 2 (MFM) or size * 4 (FM)
    // The one-byte fields last, where they pack: a stream of short IDs writes a
    // sector for every few bytes it reads.
    std::uint8_t data_bit = 0;
    std::uint8_t mfm_prev_bit = 0;      // MFM: last data bit of the data mark
    // Set only on sectors found by the scan.
    std::uint8_t id_crc_error = 0;      // the recorded ID CRC does not match the ID field
    std::uint8_t data_crc_error = 0;    // the recorded data CRC does not match the data field
    std::uint8_t data_clock_error = 0;  // a data cell breaks the clock rule: its data bit was taken
    // An ID without data field (scan only): no data mark, data offset and length
    // 0, gap 2 sync and gap 3 0; its data reads as zeros.
    std::uint8_t no_data = 0;
    // The data field holds cells that read differently each time (set by the
    // container that knows it, never by the decoder).
    std::uint8_t weak = 0;
};
static_assert(sizeof(DecodedSector) == 40);

using SectorList = std::vector<DecodedSector>;

struct DecodedTrack {
    std::uint32_t stream_length = 0;
    std::int32_t encoding = TRACK_NONE;
    std::uint32_t sector_count = 0;
    std::uint32_t gap4a_count = 0;
    std::uint32_t sync_count = 0;
    std::uint32_t gap1_count = 0;
    SectorList sectors;
};

// Decodes one track side. RESULT_OK, or RESULT_NO_MEMORY when a sector cannot be
// appended. A stream that does not follow the layout is not an error: the track
// keeps every sector that was found in it.
ResultCode decode_track(std::span<const std::uint8_t> stream, bool lsb_first, bool fm_phase_skip,
                        DecodedTrack& track);
// The same, keeping what the decoding read anyway: `data` receives the data field
// of every recorded sector that has one, 128 << N bytes each, end to end in track
// order (the bytes read_sector_data gives). A sector without data field takes no
// bytes there: its data are zeros.
ResultCode decode_track(std::span<const std::uint8_t> stream, bool lsb_first, bool fm_phase_skip,
                        DecodedTrack& track, std::vector<std::uint8_t>& data);

// Decodes bytes skip .. skip + count - 1 of a recorded sector's data field again,
// from the stream its track was decoded from (with the same bit order). The CRC is
// not checked. False when the field lies outside the stream or its cells do not
// decode; a field recorded with clock errors is read from its data bits. A sector
// without data field gives zeros.
bool read_sector_data(std::span<const std::uint8_t> stream, bool lsb_first, std::int32_t encoding,
                      const DecodedSector& sector, std::uint32_t skip, std::uint32_t count, std::uint8_t* dest);

// The same from a data field's raw bytes: its first cell starts `first_bit` (0..7)
// raw bits into `raw`. MFM takes the bit before the field (the sector's
// mfm_prev_bit). False when the cells do not decode or the bytes run out.
// `lenient`: take the data bits whatever the clocks.
bool read_mfm_data(std::span<const std::uint8_t> raw, bool lsb_first, unsigned first_bit, std::uint8_t prev_bit,
                   std::uint32_t skip, std::uint32_t count, std::uint8_t* dest, bool lenient = false);
bool read_fm_data(std::span<const std::uint8_t> raw, bool lsb_first, unsigned first_bit, std::uint32_t skip,
                  std::uint32_t count, std::uint8_t* dest, bool lenient = false);

// The code that decodes data fields and long runs: plain 64-bit words, or vectors
// of 128 or 256 bits where the processor has them. Each gives the same tracks;
// decoding takes the widest available unless a test pins one to compare them.
enum class CellPath : std::uint8_t { WORDS, SSE2, AVX2 };

namespace bitstream_paths {

bool available(CellPath path);
CellPath best();
// For the whole process, from the next decoding on; an unavailable path is refused.
bool use(CellPath path);

}  // namespace bitstream_paths

}  // namespace zota
