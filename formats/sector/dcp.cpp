// DCP/DCU images.
//
// Header (162 bytes):
//   0     u8         disk type, one of the nine below
//   1     160 x u8   stored flag of track slot 0..159 (2 x cylinder + head): 1 stored,
//                    0 not stored; only the type's slots count and must be 0 or 1
//   161   u8         ignored (written 1)
//
// Data from 162: the stored tracks in slot order; within a track the sectors in R
// order (R = 1, 2, ...), each of the track's sector size, no gaps. A file of exactly
// 162 + the type's full length holds every track, whatever the flags say. A track
// not stored reads as zeros. Sectors are read from the file when asked for.
//
//   type  slots  sectors  size                       full length  density  numbering
//   0x01  154     8       1024                       154 x 8192   2HD      sequential
//   0x02  160    15        512                       160 x 7680   2HD      sequential
//   0x03  160    18        512                       160 x 9216   2HD      sequential
//   0x04  160     8        512                       160 x 4096   2DD      sequential
//   0x05  160     9        512                       160 x 4608   2DD      sequential
//   0x08  154     9       1024                       154 x 9216   2HD      sequential
//   0x11  154    26        128 FM on slot 0, else 256 1021696      2HD      interleaved by 13
//   0x19  160    16        256                       160 x 4096   2DD      interleaved by 8
//   0x21  154    26        256                       154 x 6656   2HD      sequential
//
// Sector slot s of track slot t: C = t / 2, H = t % 2; sequential R = s + 1,
// N = log2(size) - 7; interleaved by 13: R = 13 x (s % 2) + s / 2 + 1 (1, 14, 2, 15,
// ...), N 0 and FM on slot 0, else N 1; interleaved by 8: R = 8 x (s % 2) + s / 2 + 1,
// N 1. Its data lies at position R - 1 of its track's data.
#include "formats/sector/dcp.h"

#include <array>
#include <cstring>
#include <vector>

#include "core/sector_index.h"

namespace zota {

namespace {

enum class Numbering : std::uint8_t { sequential, interleave_26, interleave_16 };

struct DcpType {
    std::uint8_t code;
    std::uint32_t track_slots;
    std::uint32_t sectors;
    std::uint32_t sector_size;  // of every track but slot 0 of 0x11
    std::int32_t density;
    Numbering numbering;

    std::uint32_t size_on(std::uint32_t t) const {
        return numbering == Numbering::interleave_26 && t == 0 ? 128 : sector_size;
    }
    std::uint64_t track_bytes(std::uint32_t t) const { return static_cast<std::uint64_t>(sectors) * size_on(t); }
    // Offset of track t in the data of a file holding every track.
    std::uint64_t track_offset(std::uint32_t t) const {
        if (numbering == Numbering::interleave_26) return t == 0 ? 0 : track_bytes(0) + (t - 1) * track_bytes(1);
        return t * track_bytes(t);
    }
    std::uint64_t full_length() const { return track_offset(track_slots); }
    SectorId identity(std::uint32_t t, std::uint32_t s) const {
        switch (numbering) {
            case Numbering::interleave_26:
                return number_interleave_26(t, s);
            case Numbering::interleave_16:
                return number_interleave_16(t, s);
            default:
                return number_sequential(t, s, sector_size, 0);
        }
    }
};

// In the order the writer tries them.
constexpr DcpType TYPES[] = {
    {0x01, 154, 8, 1024, DENSITY_2HD, Numbering::sequential},
    {0x02, 160, 15, 512, DENSITY_2HD, Numbering::sequential},
    {0x03, 160, 18, 512, DENSITY_2HD, Numbering::sequential},
    {0x04, 160, 8, 512, DENSITY_2DD, Numbering::sequential},
    {0x05, 160, 9, 512, DENSITY_2DD, Numbering::sequential},
    {0x08, 154, 9, 1024, DENSITY_2HD, Numbering::sequential},
    {0x11, 154, 26, 256, DENSITY_2HD, Numbering::interleave_26},
    {0x19, 160, 16, 256, DENSITY_2DD, Numbering::interleave_16},
    {0x21, 154, 26, 256, DENSITY_2HD, Numbering::sequential},
};
constexpr std::uint32_t MOST_SECTORS = 26;
constexpr std::uint32_t LARGEST_SIZE = 1024;

const DcpType* find_type(std::uint8_t code) {
    for (const DcpType& type : TYPES)
        if (type.code == code) return &type;
    return nullptr;
}

using Header = std::array<std::uint8_t, DCP_HEADER_SIZE>;

class DcpImage final : public DiskImage, public SectorIndexSource {
public:
    ResultCode open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only);

    ResultCode read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) override;
    std::uint64_t linear_size() const override { return summary_.linear_size; }
    void get_disk_info(DiskInfo& out) override;
    void get_track_info(std::uint32_t track, TrackInfo& out) override;
    void get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) override;
    ResultCode read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) override;
    std::span<const std::uint8_t> sector_data(std::uint32_t track, std::uint32_t sector) override {
        if (is_absent(track, sector) || track_starts_[track] == NOT_STORED) return {};
        const std::uint64_t position = type_->identity(track, sector).r - 1u;
        return held_.held(*stream_, track_starts_[track] + position * type_->size_on(track), type_->size_on(track));
    }
    Geometry get_geometry() override;

    // SectorIndexSource
    std::uint32_t max_slots() const override { return type_ ? type_->sectors : 0; }
    bool is_absent(std::uint32_t track, std::uint32_t slot) const override {
        return !type_ || track >= type_->track_slots || slot >= type_->sectors;
    }
    SectorId sector_identity(std::uint32_t track, std::uint32_t slot) const override {
        return type_->identity(track, slot);
    }

private:
    static constexpr std::uint64_t NOT_STORED = ~std::uint64_t{0};

    // Copies count bytes of the slot's sector from `within` on: at position R - 1
    // of its track in the file, or zeros for a track not stored.
    bool read_piece(std::uint32_t track, std::uint32_t slot, std::uint64_t within, std::uint32_t count,
                    std::uint8_t* dest) {
        const std::uint64_t start = track_starts_[track];
        if (start == NOT_STORED) {
            std::memset(dest, 0, count);
            return true;
        }
        const std::uint64_t position = type_->identity(track, slot).r - 1u;
        return stream_->read_at(start + position * type_->size_on(track) + within, count, dest);
    }

    FileStreamPtr stream_;
    StreamBytes held_;  // stream_'s bytes, for sector_data
    const DcpType* type_ = nullptr;
    std::vector<std::uint64_t> track_starts_;  // file offset of each track slot's data, or NOT_STORED
    SectorIndexSummary summary_;
    SectorIndex index_;
};

ResultCode DcpImage::open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only) {
    ResultCode r = open_through(open, user_data, path, read_only, stream_);
    if (r != RESULT_OK) return r;
    FileStream* stream = stream_.get();

    Header h;
    if (!stream->read_at(0, DCP_HEADER_SIZE, h.data())) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    // The type byte is all the format has of a signature.
    const DcpType* type = find_type(h[0]);
    if (!type) return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);
    for (std::uint32_t t = 0; t < type->track_slots; ++t)
        if (!is_valid_flag_byte(h[1 + t])) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    std::uint64_t file_size = 0;
    if (!stream->size(file_size)) return RESULT_SIZE_FAILED;
    const bool full = file_size == DCP_HEADER_SIZE + type->full_length();

    // The stored tracks follow each other in slot order.
    track_starts_.assign(type->track_slots, NOT_STORED);
    std::uint64_t position = DCP_HEADER_SIZE;
    for (std::uint32_t t = 0; t < type->track_slots; ++t) {
        if (!full && h[1 + t] != 1) continue;
        track_starts_[t] = position;
        position += type->track_bytes(t);
    }
    if (file_size < position) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    type_ = type;
    return build_sector_index(*this, type->track_slots, summary_, index_);
}

ResultCode DcpImage::read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) {
    return read_linear_by_piece(
        index_, [this](std::uint32_t t, std::uint32_t s, std::uint64_t within, std::uint32_t count,
                       std::uint8_t* out) { return read_piece(t, s, within, count, out); },
        offset, dest);
}

void DcpImage::get_disk_info(DiskInfo& out) {
    reset_disk_info(out);
    if (!type_) return;
    out.track_count = type_->track_slots;
    out.density = type_->density;
}

void DcpImage::get_track_info(std::uint32_t track, TrackInfo& out) {
    reset_track_info(out);
    if (!type_ || track >= type_->track_slots) {
        out.absent = 1;
        return;
    }
    out.sector_count = type_->sectors;
}

void DcpImage::get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) {
    reset_sector_info(out);
    if (is_absent(track, sector)) {
        out.absent = 1;
        return;
    }
    const SectorId id = type_->identity(track, sector);
    out.c = id.c;
    out.h = id.h;
    out.r = id.r;
    out.n = id.n;
    out.fm = id.fm;
    out.size = type_->size_on(track);
}

ResultCode DcpImage::read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) {
    if (is_absent(track, sector)) return RESULT_READ_FAILED;
    const std::uint32_t size = type_->size_on(track);
    if (dest.size() < size) return RESULT_READ_FAILED;
    return read_piece(track, sector, 0, size, dest.data()) ? RESULT_OK : RESULT_READ_FAILED;
}

Geometry DcpImage::get_geometry() {
    if (!type_) return Geometry{};
    const bool mixed = type_->numbering == Numbering::interleave_26;
    return Geometry{type_->track_slots, static_cast<std::int32_t>(type_->sectors),
                    mixed ? -1 : static_cast<std::int32_t>(type_->sector_size)};
}

// The layout match; padded tells whether a track holds fewer sectors than the type.
// The source's sectors are where the type puts them: each track's IDs are the
// type's for that track (in any order: the file keeps sectors by R, not in track
// order), a track may lack sectors (padded with zeros, counted in `padded`) or be
// empty (not stored),
// and a double-density disk never takes a 2HD type or the reverse.
bool layout_matches(DiskImage& source, const DiskInfo& disk, const DcpType& type, std::uint64_t& padded) {
    padded = 0;
    if (disk.density != DENSITY_UNSET && (disk.density == DENSITY_2HD) != (type.density == DENSITY_2HD)) return false;
    for (std::uint32_t t = 0; t < disk.track_count; ++t) {
        TrackInfo track;
        source.get_track_info(t, track);
        if (track.absent) continue;
        const std::uint32_t slot = walk_slot_of(source, t);
        std::array<bool, MOST_SECTORS> taken{};
        std::uint32_t present = 0;
        for (std::uint32_t s = 0; s < track.sector_count; ++s) {
            SectorInfo info;
            source.get_sector_info(t, s, info);
            if (info.absent) continue;
            if (slot >= type.track_slots || info.r == 0 || info.r > type.sectors || taken[info.r - 1u]) return false;
            taken[info.r - 1u] = true;
            const SectorId id = type.identity(slot, 0);
            // The size decides where the data goes, so it must be the type's too.
            if (info.c != id.c || info.h != id.h || info.n != id.n || (info.fm != 0) != (id.fm != 0) ||
                info.size != type.size_on(slot))
                return false;
            ++present;
        }
        if (present > 0) padded += type.sectors - present;
    }
    return true;
}

}  // namespace

ResultCode open_dcp(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out) {
    return open_image_as<DcpImage>(out, open, user_data, path, read_only);
}

bool dcp_layout_matches(DiskImage& source, const DiskInfo& disk, std::uint8_t code, std::uint32_t& track_slots) {
    const DcpType* type = find_type(code);
    std::uint64_t padded = 0;
    if (!type || !layout_matches(source, disk, *type, padded)) return false;
    track_slots = type->track_slots;
    return true;
}

// A source with fewer sectors per track matches every type with more of the same
// size: 9 x 512 would match 0x02 (15 x 512) before 0x05. So the type that adds
// the fewest sectors of zeros wins, the first in the table among equals.
std::optional<std::uint8_t> dcp_matching_type(DiskImage& source) {
    DiskInfo disk;
    source.get_disk_info(disk);
    std::optional<std::uint8_t> best;
    std::uint64_t best_padded = 0;
    for (const DcpType& type : TYPES) {
        std::uint64_t padded = 0;
        if (!layout_matches(source, disk, type, padded)) continue;
        if (padded == 0) return type.code;
        if (!best || padded < best_padded) {
            best = type.code;
            best_padded = padded;
        }
    }
    return best;
}

bool dcp_can_write(DiskImage& source) { return dcp_matching_type(source).has_value(); }

ResultCode write_dcp(FileStream& out, DiskImage& source) {
    return guard_no_memory([&]() -> ResultCode {
        const std::optional<std::uint8_t> code = dcp_matching_type(source);
        if (!code) return RESULT_NO_MATCH;
        const DcpType& type = *find_type(*code);

        SectorWalk walk(source);
        Header header{};
        header[0] = type.code;
        header[DCP_HEADER_SIZE - 1] = 1;
        if (!out.write_at(0, DCP_HEADER_SIZE, header.data())) return RESULT_WRITE_FAILED;

        const std::array<std::uint8_t, LARGEST_SIZE> zeros{};
        std::uint64_t position = DCP_HEADER_SIZE;
        ResultCode r = walk.for_each_track([&](const WalkTrack& track) -> ResultCode {
            // Marked not stored: the reader gives zeros, and the source has nothing here.
            if (track.sectors.empty()) return RESULT_OK;
            if (track.slot >= type.track_slots) return RESULT_NO_MATCH;
            std::array<const WalkSector*, MOST_SECTORS> by_position{};
            for (const WalkSector& sector : track.sectors) {
                const std::uint32_t record = sector.info.r;
                if (record == 0 || record > type.sectors) return RESULT_NO_MATCH;
                by_position[record - 1] = &sector;
            }
            const std::uint32_t size = type.size_on(track.slot);
            for (std::uint32_t j = 0; j < type.sectors; ++j) {
                std::span<const std::uint8_t> data(zeros.data(), size);
                if (by_position[j]) {
                    if (by_position[j]->info.size != size) return RESULT_NO_MATCH;
                    ResultCode rr = walk.read(track, *by_position[j], data);
                    if (rr != RESULT_OK) return rr;
                }
                if (!out.write_at(position, size, data.data())) return RESULT_WRITE_FAILED;
                position += size;
            }
            header[1 + track.slot] = 1;
            return RESULT_OK;
        });
        if (r != RESULT_OK) return r;
        if (!out.write_at(0, DCP_HEADER_SIZE, header.data())) return RESULT_WRITE_FAILED;
        return RESULT_OK;
    });
}

}  // namespace zota
