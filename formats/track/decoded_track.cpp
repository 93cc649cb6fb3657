#include "formats/track/decoded_track.h"

#include <algorithm>
#include <cstring>

#include "base/byte_buffer.h"

namespace zota {

namespace {

// Top byte of a packed data mark: the mark byte itself (FB normal, F8 deleted).
constexpr std::uint32_t DELETED_MARK = 0xF8;
constexpr std::uint32_t SLF_ID_CRC_ERROR = 0x2;
constexpr std::uint32_t SLF_NO_DATA = 0x4;
constexpr std::uint32_t SLF_DATA_CRC_ERROR = 0x8;
constexpr std::uint32_t SLF_DELETED_DATA = 0x100;

const DecodedSector* find_sector(std::span<const DecodedTrack> tracks, std::uint32_t track, std::uint32_t slot) {
    if (track >= tracks.size()) return nullptr;
    const DecodedTrack& t = tracks[track];
    if (slot >= t.sector_count || slot >= t.sectors.size()) return nullptr;
    return &t.sectors[slot];
}

}  // namespace

bool decoded_is_absent(std::span<const DecodedTrack> tracks, std::uint32_t track, std::uint32_t slot) {
    return find_sector(tracks, track, slot) == nullptr;
}

SectorId decoded_sector_identity(std::span<const DecodedTrack> tracks, std::uint32_t track, std::uint32_t slot) {
    SectorId id;
    const DecodedSector* s = find_sector(tracks, track, slot);
    if (!s) return id;
    id.c = s->c;
    id.h = s->h;
    id.r = s->r;
    id.n = s->n;
    id.fm = tracks[track].encoding == TRACK_FM ? 1 : 0;
    return id;
}

void decoded_track_info(std::span<const DecodedTrack> tracks, std::uint32_t track, TrackInfo& out) {
    reset_track_info(out);
    if (track >= tracks.size() || tracks[track].sector_count == 0) {
        out.absent = 1;
        return;
    }
    const DecodedTrack& t = tracks[track];
    out.sector_count = t.sector_count;
    out.bitstream_detail = 1;
    out.bitstream_length = t.stream_length;
    out.encoding = t.encoding;
    out.gap4a_count = t.gap4a_count;
    out.sync_count = t.sync_count;
    out.gap1_count = t.gap1_count;
}

void decoded_sector_info(std::span<const DecodedTrack> tracks, std::uint32_t track, std::uint32_t slot,
                         SectorInfo& out) {
    reset_sector_info(out);
    const DecodedSector* s = find_sector(tracks, track, slot);
    if (!s) {
        out.absent = 1;
        return;
    }
    out.c = s->c;
    out.h = s->h;
    out.r = s->r;
    out.n = s->n;
    out.fm = tracks[track].encoding == TRACK_FM ? 1 : 0;
    // A deleted-data mark, a missing data field and CRC errors are what the status
    // byte and the SLF bits exist to carry; the mark itself still travels in
    // data_mark. As a controller reports it, an ID CRC error wins over a data CRC
    // error, and either over the deleted mark (which the deleted flag keeps).
    out.deleted = (s->data_mark >> 24) == DELETED_MARK ? 1 : 0;
    out.slf_status = (out.deleted ? SLF_DELETED_DATA : 0) | (s->id_crc_error ? SLF_ID_CRC_ERROR : 0) |
                     (s->no_data ? SLF_NO_DATA : 0) | (s->data_crc_error ? SLF_DATA_CRC_ERROR : 0);
    out.status = s->id_crc_error     ? STATUS_ID_CRC
                 : s->no_data        ? STATUS_NO_DATA
                 : s->data_crc_error ? STATUS_DATA_CRC
                 : out.deleted       ? STATUS_DELETED
                                     : STATUS_OK;
    out.size = size_from_code(s->n);
    out.bitstream_detail = 1;
    out.sync_count = s->sync_count;
    out.gap2_count = s->gap2_count;
    out.gap2_sync_count = s->gap2_sync_count;
    out.gap3_count = s->gap3_count;
    out.id_crc = s->id_crc;
    out.data_crc = s->data_crc;
    out.id_mark = s->id_mark;
    out.data_mark = s->data_mark;
    out.weak = s->weak;
}

ResultCode DecodedTrackImage::read_stream(std::uint32_t, std::vector<std::uint8_t>&) { return RESULT_UNSUPPORTED; }

ResultCode DecodedTrackImage::load_track(std::uint32_t slot, DecodedTrack& track, std::vector<std::uint8_t>& data) {
    stream_weak_.clear();
    const ResultCode r = read_stream(slot, raw_);
    if (r != RESULT_OK) return r;
    // Room for the most a stream can hold (a data byte takes 16 raw bits at
    // least), so that the decoder's appends never move the data.
    data.reserve(raw_.size() / 2);
    return cells_to_sectors({raw_, format_, stream_weak_}, track, data);
}

// Pieces double from the first size up to the largest, so that a small image
// takes little room and a disk's worth of tracks a few pieces. Where the streams'
// size is known, the first piece holds all their data: a disk's worth is then
// one block of large pages (see LARGE_BLOCK), faulted in at once rather than
// page by page. No floppy's data come near the cap.
constexpr std::size_t FIRST_DATA_PIECE = std::size_t{1} << 16;
constexpr std::size_t LARGEST_DATA_PIECE = std::size_t{1} << 20;
constexpr std::uint64_t LARGEST_FIRST_PIECE = std::uint64_t{1} << 24;

std::uint8_t* DecodedTrackImage::keep(std::size_t size) {
    if (size > piece_left_) {
        const std::size_t next = pieces_.empty() ? first_piece_ : std::min(2 * piece_size_, LARGEST_DATA_PIECE);
        const std::size_t piece = std::max(size, next);
        // Not cleared: pages are touched only where data are copied in.
        ByteBuffer bytes;
        bytes.resize(piece);
        pieces_.push_back(std::move(bytes));
        piece_next_ = pieces_.back().data();
        piece_left_ = piece_size_ = piece;
    }
    std::uint8_t* at = piece_next_;
    piece_next_ += size;
    piece_left_ -= size;
    return at;
}

ResultCode DecodedTrackImage::decode_tracks(std::uint32_t track_slots, std::uint64_t streams_size) {
    first_piece_ = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(streams_size / 2, FIRST_DATA_PIECE, LARGEST_FIRST_PIECE));
    return guard_no_memory([&]() -> ResultCode {
        tracks_.assign(track_slots, DecodedTrack{});
        data_.assign(track_slots, TrackData{});
        for (std::uint32_t t = 0; t < track_slots; ++t) {
            // Each slot is loaded into the same buffers, whose room outlasts it.
            SectorList room = std::move(loading_.sectors);
            room.clear();
            loading_ = DecodedTrack{};
            loading_.sectors = std::move(room);
            loading_data_.clear();
            ResultCode r = load_track(t, loading_, loading_data_);
            if (r != RESULT_OK) return r;
            // A copy at the list's own size: a track of IDs without data fields
            // may hold a sector every 22 raw bytes.
            DecodedTrack& track = tracks_[t];
            track = loading_;
            track.sector_count = static_cast<std::uint32_t>(track.sectors.size());
            TrackData& kept = data_[t];
            kept.starts.resize(track.sectors.size());
            std::uint64_t at = 0;
            for (std::size_t s = 0; s < track.sectors.size(); ++s) {
                kept.starts[s] = static_cast<std::uint32_t>(std::min<std::uint64_t>(at, 0xFFFFFFFFu));
                if (!track.sectors[s].no_data) at += size_from_code(track.sectors[s].n);
            }
            // A track that does not bring the data of its sectors cannot serve them.
            if (at != loading_data_.size()) return RESULT_BAD_FORMAT;
            if (!loading_data_.empty()) {
                std::uint8_t* bytes = keep(loading_data_.size());
                std::memcpy(bytes, loading_data_.data(), loading_data_.size());
                kept.bytes = bytes;
            }
        }
        std::vector<std::uint8_t>().swap(raw_);
        loading_ = DecodedTrack{};
        std::vector<std::uint8_t>().swap(loading_data_);
        max_slots_ = 0;
        for (const DecodedTrack& t : tracks_) max_slots_ = std::max(max_slots_, t.sector_count);
        // Streams in which no sector is found (another encoding, say GCR) make no disk.
        if (max_slots_ == 0) return refuse(RESULT_BAD_FORMAT, REFUSED_EMPTY);
        return build_sector_index(*this, track_slots, summary_, index_);
    });
}

bool DecodedTrackImage::read_range(std::uint32_t track, std::uint32_t slot, std::uint64_t skip, std::uint32_t count,
                                   std::uint8_t* dest, ResultCode& error) {
    error = RESULT_READ_FAILED;
    const DecodedSector* s = find_sector(tracks_, track, slot);
    if (!s || skip > size_from_code(s->n) || count > size_from_code(s->n) - skip) return false;
    const TrackData& kept = data_[track];
    if (s->no_data)
        std::memset(dest, 0, count);
    else
        std::memcpy(dest, kept.bytes + kept.starts[slot] + skip, count);
    error = RESULT_OK;
    return true;
}

ResultCode DecodedTrackImage::read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) {
    ReadRangeCallback range = [this](std::uint32_t track, std::uint32_t slot, std::uint64_t skip,
                                     std::uint32_t count, std::uint8_t* out, ResultCode& error) {
        return read_range(track, slot, skip, count, out, error);
    };
    return read_linear_view(index_, range, offset, dest);
}

std::span<const std::uint8_t> DecodedTrackImage::sector_data(std::uint32_t track, std::uint32_t sector) {
    const DecodedSector* s = find_sector(tracks_, track, sector);
    if (!s || s->no_data) return {};
    const TrackData& kept = data_[track];
    return {kept.bytes + kept.starts[sector], size_from_code(s->n)};
}

ResultCode DecodedTrackImage::read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) {
    const DecodedSector* s = find_sector(tracks_, track, sector);
    if (!s) return RESULT_READ_FAILED;
    const std::uint32_t size = size_from_code(s->n);
    if (dest.size() < size) return RESULT_READ_FAILED;
    ResultCode error = RESULT_READ_FAILED;
    return read_range(track, sector, 0, size, dest.data(), error) ? RESULT_OK : error;
}

}  // namespace zota
