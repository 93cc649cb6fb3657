// What the bit-stream images (HFE, FDX) share once their tracks are decoded: a
// table of DecodedTrack, one per track slot, that answers every description
// question, and a linear view whose bytes come from decoding a data field again.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/disk_image.h"
#include "core/file_stream.h"
#include "core/sector_index.h"
#include "formats/track/bitstream.h"

namespace zota {

// The decoded-track operations, over a table whose entry k is track slot k. Slots
// outside the table or beyond a track's sector count read as absent.
bool decoded_is_absent(std::span<const DecodedTrack> tracks, std::uint32_t track, std::uint32_t slot);
SectorId decoded_sector_identity(std::span<const DecodedTrack> tracks, std::uint32_t track, std::uint32_t slot);
void decoded_track_info(std::span<const DecodedTrack> tracks, std::uint32_t track, TrackInfo& out);
void decoded_sector_info(std::span<const DecodedTrack> tracks, std::uint32_t track, std::uint32_t slot,
                         SectorInfo& out);

// How a container records its streams; given once, used for decoding and for
// every data read.
struct StreamFormat {
    bool lsb_first;      // first raw bit in bit 0 of each byte (else bit 7)
    bool fm_phase_skip;  // FM recorded half a cell early: its layout starts one raw bit in
};

// Base of both images: owns the input stream, decodes every track slot's bit
// stream and serves sector data by decoding a data field again. A container only
// says where each track slot's stream lies.
class DecodedTrackImage : public DiskImage, public SectorIndexSource {
public:
    ResultCode read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) override;
    std::uint64_t linear_size() const override { return summary_.linear_size; }
    void get_track_info(std::uint32_t track, TrackInfo& out) override { decoded_track_info(tracks_, track, out); }
    void get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) override {
        decoded_sector_info(tracks_, track, sector, out);
    }
    ResultCode read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) override;
    Geometry get_geometry() override {
        return {summary_.tracks_with_sectors, summary_.sectors_per_track, summary_.sector_size};
    }

    std::uint32_t max_slots() const override { return max_slots_; }
    std::uint32_t slots_on_track(std::uint32_t track) const override {
        return track < tracks_.size() ? tracks_[track].sector_count : 0;
    }
    bool is_absent(std::uint32_t track, std::uint32_t slot) const override {
        return decoded_is_absent(tracks_, track, slot);
    }
    SectorId sector_identity(std::uint32_t track, std::uint32_t slot) const override {
        return decoded_sector_identity(tracks_, track, slot);
    }

protected:
    explicit DecodedTrackImage(StreamFormat format) : format_(format) {}

    // Reads the raw stream of one track slot into out, resized to the stream's
    // length (empty: the slot holds no stream). RESULT_OK, or why not (as a rule
    // RESULT_READ_FAILED; RESULT_BAD_FORMAT for a stream the container forbids).
    virtual ResultCode read_stream(std::uint32_t track, std::vector<std::uint8_t>& out) = 0;

    // Ends an open: decodes the streams of track slots 0 .. track_slots - 1, one at
    // a time, and builds the index over them. RESULT_BAD_FORMAT when no track holds
    // a sector.
    ResultCode decode_tracks(std::uint32_t track_slots);

    FileStreamPtr stream_;
    std::vector<DecodedTrack> tracks_;

private:
    bool read_range(std::uint32_t track, std::uint32_t slot, std::uint64_t skip, std::uint32_t count,
                    std::uint8_t* dest, ResultCode& error);
    // The stream of a track slot, read once for any number of data reads in a row.
    const std::vector<std::uint8_t>* cached_stream(std::uint32_t track);

    StreamFormat format_;
    std::vector<std::uint8_t> raw_;
    static constexpr std::uint32_t NOT_CACHED = 0xFFFFFFFFu;
    std::uint32_t raw_track_ = NOT_CACHED;
    std::uint32_t max_slots_ = 0;
    SectorIndexSummary summary_;
    SectorIndex index_;
};

}  // namespace zota
