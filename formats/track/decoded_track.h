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

// Base of both images: owns the input stream and the decoded-track table; the
// container supplies only how one data field is fetched and decoded again.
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
    bool is_absent(std::uint32_t track, std::uint32_t slot) const override {
        return decoded_is_absent(tracks_, track, slot);
    }
    SectorId sector_identity(std::uint32_t track, std::uint32_t slot) const override {
        return decoded_sector_identity(tracks_, track, slot);
    }

protected:
    // Decodes bytes skip .. skip + count - 1 of the data field of a present sector
    // into dest; on failure stores RESULT_READ_FAILED in error and returns false.
    virtual bool read_sector_range(std::uint32_t track, std::uint32_t slot, std::uint64_t skip,
                                   std::uint32_t count, std::uint8_t* dest, ResultCode& error) = 0;

    // Decodes the wanted bytes of a data field from its raw cells, which start at the
    // sector's data_offset (FM one bit further in after a phase skip). The CRC is
    // not checked again.
    bool decode_data_field(std::uint32_t track, const DecodedSector& sector, std::span<const std::uint8_t> raw,
                           bool lsb_first, bool fm_phase_skip, std::uint64_t skip, std::uint32_t count,
                           std::uint8_t* dest, ResultCode& error) const;

    // The sector a read names, or null when the slot holds none.
    const DecodedSector* sector_at(std::uint32_t track, std::uint32_t slot) const;

    // Ends an open once every track is decoded: the index over all track slots.
    ResultCode build_index();

    FileStreamPtr stream_;
    std::vector<DecodedTrack> tracks_;

private:
    std::uint32_t max_slots_ = 0;
    SectorIndexSummary summary_;
    SectorIndex index_;
};

}  // namespace zota
