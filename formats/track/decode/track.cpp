// Track decoding's entry: a stream in either bit order turned into the decoder's,
// the strict walk first and the scan where it stops, and one data field read
// again. The passes themselves are in decode/.
#include "formats/track/bitstream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "formats/track/decode/walk.h"

namespace zota {

namespace {

using namespace decode;

// A stream stored most significant bit first, in the decoder's bit order.
std::vector<std::uint8_t> reversed_bits(std::span<const std::uint8_t> stream) {
    std::vector<std::uint8_t> out(stream.size());
    std::size_t i = 0;
    // Each byte is turned around in its own place, so byte offsets mean the same in both orders
    // and the host's endianness does not matter. The copies through memcpy need no alignment.
    for (; i + 8 <= stream.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, stream.data() + i, 8);
        w = reverse_bits_in_bytes(w);
        std::memcpy(out.data() + i, &w, 8);
    }
    // The last zero to seven bytes, which do not fill a word.
    for (; i < stream.size(); ++i) out[i] = reverse8(stream[i]);
    return out;
}

// The readers count bytes in 32 bits. A longer stream is cut at 0xFFFFFFFF bytes rather than
// having its size wrap to a small one.
std::uint32_t clamp_length(std::size_t size) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(size, std::numeric_limits<std::uint32_t>::max()));
}

// The layout walk in MFM, then in FM; where it stops, or finds no preamble, the
// scan (see the header).
void decode_stream(const std::uint8_t* stream, std::uint32_t length, bool fm_phase_skip, DecodedTrack& track,
                   std::vector<std::uint8_t>& data) {
    {
        // This reader lives only in this block: the FM attempt starts from a fresh one, not from
        // wherever the MFM walk left off.
        CellReader w(stream, length);
        // On success the reader stands where the first sector that broke the layout began, so the
        // scan resumes there and appends to the sectors and data already recorded.
        if (walk_layout(w, false, track, data)) {
            scan(MarkFinder(w), w.bit, false, track, data);
            return;
        }
    }
    CellReader w(stream, length);
    // The phase skip applies to FM alone and starts the walk at raw bit 1 instead of 0.
    w.bit = fm_phase_skip ? 1 : 0;
    if (walk_layout(w, true, track, data)) {
        scan(MarkFinder(w), w.bit, true, track, data);
        return;
    }
    // Neither preamble was found, so no counts from an attempted walk may stay in the track.
    track.gap4a_count = track.sync_count = track.gap1_count = 0;
    const MarkFinder marks(w);
    const MarkFound first = marks.find_any_id_mark();
    if (first.kind == MARK_NONE) {
        track.encoding = TRACK_NONE;
        return;
    }
    // The first ID mark settles the encoding for the whole track, and the scan then starts over
    // from raw bit 0.
    track.encoding = first.fm ? TRACK_FM : TRACK_MFM;
    scan(marks, 0, first.fm, track, data);
}

// The stream in the walk's bit order: itself, or turned around into `turned`.
std::span<const std::uint8_t> in_walk_order(std::span<const std::uint8_t> stream, bool lsb_first,
                                            std::vector<std::uint8_t>& turned) {
    if (lsb_first) return stream;
    // The returned span points into `turned`, so the caller must keep that vector alive and
    // unchanged while it reads. With lsb_first nothing is copied and the span is the caller's own
    // stream.
    turned = reversed_bits(stream);
    return turned;
}

// The skipped bytes of a strict read are decoded too: their clocks must hold.
constexpr std::uint32_t SKIP_PIECE = 256;

bool read_mfm(const CellReader& stream, unsigned first_bit, std::uint8_t prev, std::uint32_t skip, std::uint32_t count,
              std::uint8_t* dest, bool lenient) {
    CellReader w = stream;
    w.bit = first_bit;
    // An MFM data byte takes 16 raw bits, hence two raw bytes: skip 100 and count 28 need 256. The
    // sum is made in 64 bits so that large arguments cannot wrap.
    if (!w.avail(2 * (std::uint64_t{skip} + count))) return false;
    bool clean = true;
    // A lenient read can jump straight over the skipped bytes, 16 raw bits each, because their
    // clocks are not checked; clock errors in the wanted bytes do not fail it either.
    if (lenient) {
        w.bit += 16 * std::uint64_t{skip};
        // The first wanted byte's clock depends on the bit before it, which the
        // lenient read does not need.
        prev = 0;
        w.mfm_field(prev, count, dest, true, clean);
        return true;
    }
    std::uint8_t discard[SKIP_PIECE];
    // Skipped bytes go through the small buffer in pieces, 600 as 256, 256 and 88, and the first
    // piece that fails ends the read.
    for (std::uint32_t left = skip; left > 0;) {
        const std::uint32_t piece = std::min(left, SKIP_PIECE);
        if (!w.mfm_field(prev, piece, discard, false, clean)) return false;
        left -= piece;
    }
    return w.mfm_field(prev, count, dest, false, clean);
}

// The FM counterpart of read_mfm. A data byte takes 32 raw bits, so skip 10 and count 2 need 48
// raw bytes and a lenient read jumps 320 bits. No previous bit is passed, since FM clocks do not
// depend on the data around them.
bool read_fm(const CellReader& stream, unsigned first_bit, std::uint32_t skip, std::uint32_t count, std::uint8_t* dest,
             bool lenient) {
    CellReader w = stream;
    w.bit = first_bit;
    if (!w.avail(4 * (std::uint64_t{skip} + count))) return false;
    bool clean = true;
    if (lenient) {
        w.bit += 32 * std::uint64_t{skip};
        w.fm_field(count, dest, true, clean);
        return true;
    }
    std::uint8_t discard[SKIP_PIECE];
    for (std::uint32_t left = skip; left > 0;) {
        const std::uint32_t piece = std::min(left, SKIP_PIECE);
        if (!w.fm_field(piece, discard, false, clean)) return false;
        left -= piece;
    }
    return w.fm_field(count, dest, false, clean);
}

}  // namespace

// Clears what an earlier decode left in `track` and `data`, so both can be reused from track to
// track. A stream without any ID mark still gives RESULT_OK, with encoding TRACK_NONE and no
// sectors; callers must look at sector_count.
ResultCode decode_track(std::span<const std::uint8_t> stream, bool lsb_first, bool fm_phase_skip,
                        DecodedTrack& track, std::vector<std::uint8_t>& data) {
    return guard_no_memory([&]() -> ResultCode {
        track.sectors.clear();
        track.encoding = TRACK_NONE;
        track.gap4a_count = track.sync_count = track.gap1_count = 0;
        data.clear();
        std::vector<std::uint8_t> turned;
        const std::span<const std::uint8_t> bits = in_walk_order(stream, lsb_first, turned);
        const std::uint32_t length = clamp_length(bits.size());
        decode_stream(bits.data(), length, fm_phase_skip, track, data);
        track.stream_length = length;
        track.sector_count = static_cast<std::uint32_t>(track.sectors.size());
        return RESULT_OK;
    });
}

// For callers that want only the sector records: the field data are decoded into a local buffer
// and dropped.
ResultCode decode_track(std::span<const std::uint8_t> stream, bool lsb_first, bool fm_phase_skip,
                        DecodedTrack& track) {
    return guard_no_memory([&]() -> ResultCode {
        std::vector<std::uint8_t> data;
        return decode_track(stream, lsb_first, fm_phase_skip, track, data);
    });
}

bool read_mfm_data(std::span<const std::uint8_t> raw, bool lsb_first, unsigned first_bit, std::uint8_t prev_bit,
                   std::uint32_t skip, std::uint32_t count, std::uint8_t* dest, bool lenient) {
    if (first_bit > 7) return false;
    // Any value other than 1 counts as a 0 bit before the field.
    prev_bit = prev_bit == 1 ? 1 : 0;
    std::vector<std::uint8_t> turned;
    const std::span<const std::uint8_t> bits = in_walk_order(raw, lsb_first, turned);
    return read_mfm(CellReader(bits.data(), clamp_length(bits.size())), first_bit, prev_bit, skip, count, dest, lenient);
}

// As read_mfm_data, first_bit is an offset within the first byte, so anything above 7 is refused
// before the stream is turned around.
bool read_fm_data(std::span<const std::uint8_t> raw, bool lsb_first, unsigned first_bit, std::uint32_t skip,
                  std::uint32_t count, std::uint8_t* dest, bool lenient) {
    if (first_bit > 7) return false;
    std::vector<std::uint8_t> turned;
    const std::span<const std::uint8_t> bits = in_walk_order(raw, lsb_first, turned);
    return read_fm(CellReader(bits.data(), clamp_length(bits.size())), first_bit, skip, count, dest, lenient);
}

bool read_sector_data(std::span<const std::uint8_t> stream, bool lsb_first, std::int32_t encoding,
                      const DecodedSector& sector, std::uint32_t skip, std::uint32_t count, std::uint8_t* dest) {
    if (encoding != TRACK_MFM && encoding != TRACK_FM) return false;
    // A sector without a data field reads as zeros, whatever skip is; dest must have room for
    // count bytes.
    if (sector.no_data) {
        std::fill_n(dest, count, std::uint8_t{0});
        return true;
    }
    if (sector.data_offset > stream.size()) return false;
    // A field that starts inside a byte straddles one byte more.
    const std::uint64_t wanted = std::uint64_t{sector.data_raw_length} + (sector.data_bit ? 1 : 0);
    // Cut at the end of the stream, which keeps subspan within its bounds: 512 raw bytes at bit 3
    // want 513, but get 500 if only 500 remain. The readers' own length check then decides whether
    // that is enough.
    const std::size_t length = static_cast<std::size_t>(
        std::min<std::uint64_t>(wanted, stream.size() - sector.data_offset));
    // Only the field is passed on, so a stream in the other bit order has just these bytes turned
    // around, not the whole track.
    const std::span<const std::uint8_t> field = stream.subspan(sector.data_offset, length);
    // A field recorded with clock errors would fail the strict read again, so it is read
    // leniently.
    const bool lenient = sector.data_clock_error != 0;
    return encoding == TRACK_FM ? read_fm_data(field, lsb_first, sector.data_bit, skip, count, dest, lenient)
                                : read_mfm_data(field, lsb_first, sector.data_bit, sector.mfm_prev_bit, skip, count,
                                                dest, lenient);
}
}  // namespace zota
