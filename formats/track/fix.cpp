// FIX images. Little-endian; every file offset is computed in 32-bit arithmetic.
//
// File header (1280 bytes):
//     0  u8          mark 0xFF          1  u8  mark 0xFF
//     2  u8          flag 0 or 1 (otherwise not used)
//     3  13 bytes    reserved, all 0
//    16  16 bytes    not examined
//    32  text        comment: bytes up to the first NUL, at most 240 (so it may run
//                    into the first 16 bytes of the offset table)
//   256  256 x u32   track offsets O by track slot; 0: no track
//
// Track record; O points two bytes into it:
//   O - 2  2 bytes   record mark FF FF
//   O      2 bytes   FF FF: unformatted, read as no track
//   O + 6  u8        record type 6, 10 or 20
//   O + 29 (type 6) or O + 59 (types 10, 20)   2 x u8   two counts; their sum, at
//                    most 26, is the track's sector count k
//   O + 316 (type 6) or O + 308 (types 10, 20)  k x 32 bytes   sector headers
//
// Sector header (32 bytes; the rest is not used):
//   0  u8 x 4  C H R N (N 0..7)
//   4  u8      flags: 0x80 FM, 0x40 deleted data, 0x20 data CRC error,
//              0x01 no data mark
//   8  u16     data position v
//
// Data of sector l (from 0) of a record with k sectors, 128 << N bytes at
//   type 6:  O + 64k + 618 + 2l + v
//   type 10: O + 32k + 310 + v
//   type 20: O + 64k + 606 + 2l + v
#include "formats/track/fix.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/bytes.h"
#include "core/sector_index.h"

namespace zota {

namespace {

constexpr std::uint32_t OFFSET_TABLE = 256;
constexpr std::uint32_t COMMENT = 32;
constexpr std::uint32_t RESERVED_FROM = 3, RESERVED_TO = 16;
constexpr std::uint32_t SECTOR_HEADER_SIZE = 32;
constexpr std::uint32_t MAX_SECTORS = 26;
constexpr std::uint32_t MAX_SIZE_CODE = 7;
constexpr std::uint8_t FLAG_FM = 0x80;
constexpr std::uint8_t FLAG_DELETED = 0x40;
constexpr std::uint8_t FLAG_DATA_CRC = 0x20;
constexpr std::uint8_t FLAG_NO_DATA = 0x01;

using SectorHeader = std::array<std::uint8_t, SECTOR_HEADER_SIZE>;
static_assert(sizeof(SectorHeader) == SECTOR_HEADER_SIZE, "a track's headers are read in one piece");

constexpr bool known_type(std::uint8_t type) { return type == 6 || type == 10 || type == 20; }
constexpr std::uint32_t counts_at(std::uint32_t o, std::uint8_t type) { return o + (type == 6 ? 29u : 59u); }
constexpr std::uint32_t headers_at(std::uint32_t o, std::uint8_t type) { return o + (type == 6 ? 316u : 308u); }

std::uint32_t data_at(std::uint32_t o, std::uint8_t type, std::uint32_t k, std::uint32_t l, std::uint16_t v) {
    switch (type) {
        case 6:
            return o + 64 * k + 618 + 2 * l + v;
        case 10:
            return o + 32 * k + 310 + v;
        default:
            return o + 64 * k + 606 + 2 * l + v;
    }
}

struct Track {
    std::uint8_t type = 0;  // 0: no track
    std::uint32_t count = 0;
    std::int32_t first = -1;  // index into the header table
};

class FixImage final : public DiskImage, public SectorIndexSource {
public:
    ResultCode open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only);

    ResultCode read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) override;
    std::uint64_t linear_size() const override { return summary_.linear_size; }
    void get_disk_info(DiskInfo& out) override;
    void get_track_info(std::uint32_t track, TrackInfo& out) override;
    void get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) override;
    ResultCode read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) override;
    std::span<const std::uint8_t> sector_data(std::uint32_t track, std::uint32_t sector) override {
        if (is_absent(track, sector)) return {};
        return stream_->held(data_offset(track, sector), size_from_code(header(track, sector)[3]));
    }
    Geometry get_geometry() override {
        return {summary_.tracks_with_sectors, summary_.sectors_per_track, summary_.sector_size};
    }
    bool get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) override;

    std::uint32_t max_slots() const override { return slots_; }
    std::uint32_t slots_on_track(std::uint32_t t) const override { return sectors_on(t); }
    bool is_absent(std::uint32_t t, std::uint32_t s) const override { return s >= sectors_on(t); }
    SectorId sector_identity(std::uint32_t t, std::uint32_t s) const override {
        const SectorHeader& h = header(t, s);
        return SectorId{h[0], h[1], h[2], h[3], (h[4] & FLAG_FM) != 0 ? 1u : 0u};
    }

private:
    std::uint32_t sectors_on(std::uint32_t t) const {
        return t < track_slots_ && tracks_[t].first >= 0 ? tracks_[t].count : 0;
    }
    const SectorHeader& header(std::uint32_t t, std::uint32_t s) const {
        return headers_[static_cast<std::size_t>(tracks_[t].first) + s];
    }
    std::uint32_t data_offset(std::uint32_t t, std::uint32_t s) const {
        return data_offsets_[static_cast<std::size_t>(tracks_[t].first) + s];
    }
    std::uint32_t track_offset(std::uint32_t t) const { return le32(file_header_.data(), OFFSET_TABLE + 4 * t); }

    FileStreamPtr stream_;
    std::array<std::uint8_t, FIX_HEADER_SIZE> file_header_{};
    std::array<Track, FIX_MAX_TRACKS> tracks_{};
    std::uint32_t track_slots_ = 0;  // the highest present track + 1
    std::vector<SectorHeader> headers_;
    std::vector<std::uint32_t> data_offsets_;
    std::uint32_t slots_ = 0;  // largest sector count
    SectorIndexSummary summary_;
    SectorIndex index_;
    std::int32_t density_ = DENSITY_UNSET;
};

ResultCode FixImage::open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only) {
    ResultCode r = open_through(open, user_data, path, read_only, stream_);
    if (r != RESULT_OK) return r;
    std::uint64_t file_size = 0;
    if (!stream_->size(file_size)) return RESULT_SIZE_FAILED;

    std::uint8_t* fh = file_header_.data();
    if (!stream_->read_at(0, FIX_HEADER_SIZE, fh)) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    if (fh[0] != 0xFF || fh[1] != 0xFF) return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);
    if (fh[2] > 1) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    for (std::uint32_t i = RESERVED_FROM; i < RESERVED_TO; ++i)
        if (fh[i] != 0) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);

    std::uint32_t total = 0;
    for (std::uint32_t j = 0; j < FIX_MAX_TRACKS; ++j) {
        const std::uint32_t o = track_offset(j);
        if (o == 0) continue;
        std::uint8_t mark[2];
        if (!stream_->read_at(o, 2, mark)) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
        if (mark[0] == 0xFF && mark[1] == 0xFF) continue;  // unformatted
        track_slots_ = j + 1;
        // The record starts two bytes before its offset.
        if (o < 2) return refuse(RESULT_BAD_FORMAT, REFUSED_LAYOUT);
        std::uint8_t record[16];
        if (!stream_->read_at(o - 2, sizeof record, record)) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
        const std::uint8_t type = record[8];
        if (record[0] != 0xFF || record[1] != 0xFF || !known_type(type))
            return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
        std::uint8_t counts[2];
        if (!stream_->read_at(counts_at(o, type), 2, counts)) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
        const std::uint32_t count = std::uint32_t{counts[0]} + counts[1];
        if (count > MAX_SECTORS) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
        tracks_[j] = Track{type, count, static_cast<std::int32_t>(total)};
        total += count;
        slots_ = std::max(slots_, count);
    }

    headers_.resize(total);
    data_offsets_.resize(total);
    for (std::uint32_t j = 0; j < track_slots_; ++j) {
        const Track& t = tracks_[j];
        if (t.first < 0 || t.count == 0) continue;
        const std::uint32_t o = track_offset(j);
        const std::size_t first = static_cast<std::size_t>(t.first);
        if (!stream_->read_at(headers_at(o, t.type), t.count * SECTOR_HEADER_SIZE, headers_[first].data()))
            return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
        for (std::uint32_t l = 0; l < t.count; ++l) {
            const SectorHeader& h = headers_[first + l];
            if (h[3] > MAX_SIZE_CODE) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
            const std::uint32_t at = data_at(o, t.type, t.count, l, le16(h.data(), 8));
            // Data outside the file would only fail half-way through a conversion.
            if (at > file_size || size_from_code(h[3]) > file_size - at)
                return refuse(RESULT_BAD_FORMAT, REFUSED_PAST_END);
            data_offsets_[first + l] = at;
        }
    }

    r = build_sector_index(*this, track_slots_, summary_, index_);
    if (r != RESULT_OK) return r;
    density_ = classify_density(*this, track_slots_);
    return RESULT_OK;
}

ResultCode FixImage::read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) {
    return read_linear_from_stream(
        index_, *stream_, [&](std::uint32_t t, std::uint32_t s) { return data_offset(t, s); }, offset, dest);
}

void FixImage::get_disk_info(DiskInfo& out) {
    reset_disk_info(out);
    out.track_count = track_slots_;
    out.write_protected = 0;
    out.density = density_;
}

void FixImage::get_track_info(std::uint32_t track, TrackInfo& out) {
    reset_track_info(out);
    if (track >= track_slots_ || tracks_[track].first < 0) {
        out.absent = 1;
        return;
    }
    out.sector_count = tracks_[track].count;
}

void FixImage::get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) {
    reset_sector_info(out);
    if (is_absent(track, sector)) {
        out.absent = 1;
        return;
    }
    const SectorHeader& h = header(track, sector);
    const std::uint8_t flags = h[4];
    out.c = h[0];
    out.h = h[1];
    out.r = h[2];
    out.n = h[3];
    out.fm = (flags & FLAG_FM) != 0 ? 1 : 0;
    out.deleted = (flags & FLAG_DELETED) != 0 ? 1 : 0;
    out.status = (flags & FLAG_DATA_CRC) != 0  ? STATUS_DATA_CRC
                 : (flags & FLAG_NO_DATA) != 0 ? STATUS_NO_DATA
                                               : STATUS_OK;
    out.size = size_from_code(h[3]);
}

ResultCode FixImage::read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) {
    if (is_absent(track, sector)) return RESULT_READ_FAILED;
    const std::uint32_t size = size_from_code(header(track, sector)[3]);
    if (dest.size() < size || !stream_->read_at(data_offset(track, sector), size, dest.data()))
        return RESULT_READ_FAILED;
    return RESULT_OK;
}

bool FixImage::get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) {
    std::uint32_t n = 0;
    while (n < FIX_MAX_COMMENT && n < capacity && file_header_[COMMENT + n] != 0) {
        dest[n] = file_header_[COMMENT + n];
        ++n;
    }
    length = n;
    return true;
}

}  // namespace

ResultCode open_fix(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out) {
    return open_image_as<FixImage>(out, open, user_data, path, read_only);
}

}  // namespace zota
