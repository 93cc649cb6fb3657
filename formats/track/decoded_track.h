// What the bit-stream images (HFE, FDX, and the flux captures) share once their
// tracks are decoded: a table of DecodedTrack, one per track slot, that answers
// every description question, and the data of every sector, decoded once at open,
// from which the linear view and sector reads are copied.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/byte_buffer.h"
#include "core/disk_image.h"
#include "core/file_stream.h"
#include "core/sector_index.h"
#include "formats/track/bitstream.h"
#include "formats/track/cells.h"

namespace zota {

// The decoded-track operations, over a table whose entry k is track slot k. Slots
// outside the table or beyond a track's sector count read as absent.
bool decoded_is_absent(std::span<const DecodedTrack> tracks, std::uint32_t track, std::uint32_t slot);
SectorId decoded_sector_identity(std::span<const DecodedTrack> tracks, std::uint32_t track, std::uint32_t slot);
void decoded_track_info(std::span<const DecodedTrack> tracks, std::uint32_t track, TrackInfo& out);
void decoded_sector_info(std::span<const DecodedTrack> tracks, std::uint32_t track, std::uint32_t slot,
                         SectorInfo& out);

// Base of the bit-stream images: owns the input stream, loads every track slot
// once at open and keeps its decoded sectors with their data, so that a read is a
// copy. Keeping the data of every track costs at most half the streams' bytes (a
// data byte takes 16 or 32 raw bits), and reads in any order cost no second pass
// over the file. The data lie end to end in a few large pieces: memory is touched
// only where a sector's bytes go, and no track's data are allocated on their own.
class DecodedTrackImage : public DiskImage, public SectorIndexSource {
public:
    ResultCode read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) override;
    std::uint64_t linear_size() const override { return summary_.linear_size; }
    void get_track_info(std::uint32_t track, TrackInfo& out) override { decoded_track_info(tracks_, track, out); }
    void get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) override {
        decoded_sector_info(tracks_, track, sector, out);
    }
    ResultCode read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) override;
    std::span<const std::uint8_t> sector_data(std::uint32_t track, std::uint32_t sector) override;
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
    explicit DecodedTrackImage(CellFormat format) : format_(format) {}

    // Fills one track slot: `track` with its sectors in track order, `data` with
    // their data fields, 128 << N bytes each, end to end in the same order, none
    // for a sector without data field (no_data, read as zeros); both come in
    // empty (with room kept from the last slot). The default reads the slot's one
    // raw stream (read_stream) and decodes it. A container that makes its tracks
    // another way overrides this and hands over finished tracks: flux captures,
    // say, that decode several revolutions of a track and keep, per sector, the
    // first whose data CRC is good.
    // RESULT_OK, or why the image cannot be opened.
    virtual ResultCode load_track(std::uint32_t slot, DecodedTrack& track, std::vector<std::uint8_t>& data);

    // Reads the raw stream of one track slot into out, resized to the stream's
    // length (empty: the slot holds no stream), and lists its weak cells, if the
    // container records any, in stream_weak_ (empty when it is called). RESULT_OK,
    // or why not (as a rule RESULT_READ_FAILED; RESULT_BAD_FORMAT for a stream the
    // container forbids). Only the default load_track asks for it.
    virtual ResultCode read_stream(std::uint32_t track, std::vector<std::uint8_t>& out);

    // Ends an open: loads track slots 0 .. track_slots - 1 in order, one at a time,
    // and builds the index over them. RESULT_BAD_FORMAT when no track holds a
    // sector, or when a loaded track's data are not the size of its sectors.
    // `streams_size`: the bytes of all the streams read_stream gives, as far as the
    // file holds them (0: unknown); their data take at most half of it, which is
    // made room for at once.
    ResultCode decode_tracks(std::uint32_t track_slots, std::uint64_t streams_size = 0);

    FileStreamPtr stream_;
    std::vector<DecodedTrack> tracks_;
    std::vector<CellRange> stream_weak_;

private:
    // Where one track slot's sectors' data lie, and where each starts in them.
    struct TrackData {
        const std::uint8_t* bytes = nullptr;
        std::vector<std::uint32_t> starts;
    };

    bool read_range(std::uint32_t track, std::uint32_t slot, std::uint64_t skip, std::uint32_t count,
                    std::uint8_t* dest, ResultCode& error);
    // Room for `size` bytes that stay where they are for the image's life.
    std::uint8_t* keep(std::size_t size);

    CellFormat format_;
    // During the open only: the stream being decoded, and the slot being loaded.
    std::vector<std::uint8_t> raw_;
    DecodedTrack loading_;
    std::vector<std::uint8_t> loading_data_;
    std::vector<TrackData> data_;  // by track slot, beside tracks_
    std::vector<ByteBuffer> pieces_;  // what data_ points into
    std::uint8_t* piece_next_ = nullptr;  // the unused end of the last piece
    std::size_t piece_left_ = 0;
    std::size_t piece_size_ = 0;  // of the last piece
    std::size_t first_piece_ = 0;
    std::uint32_t max_slots_ = 0;
    SectorIndexSummary summary_;
    SectorIndex index_;
};

}  // namespace zota
