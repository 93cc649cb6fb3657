// NFD images, revision 0. Little-endian; offsets from the start of the file.
//
// Header (68112 bytes, 0x10A10):
//   0x00000   15 bytes   identification "T98FDDIMAGE.R0" and NUL
//   0x0000F    1 byte    reserved
//   0x00010  256 bytes   comment, NUL-terminated when shorter (written: at most 255)
//   0x00110  u32         data offset: where the first sector's data lies, at least
//                        0x10A10 (written as 0x10A10)
//   0x00114  u8          write protection: nonzero = protected (written as 1)
//   0x00115  u8          head count: 1 or 2 (written as 1 when no odd track slot
//                        holds a sector)
//   0x00116   10 bytes   reserved
//   0x00120  4238 x 16   sector entries: track slot t (0..162, 2 x cylinder + head),
//                        sector slot s (0..25) at 0x120 + 416 x t + 16 x s
//   0x10A00   16 bytes   reserved
//
// Sector entry (16 bytes):
//   0  u8  C; 0xFF = empty entry, no sector in this slot
//   1  u8  H (0 or 1)      2  u8  R      3  u8  N (0..7)
//   4  u8  MFM flag (0 or 1): 1 = MFM, 0 = FM
//   5  u8  deleted-data flag (0 or 1)
//   6  u8  controller status (the D88 status convention)
//   7  u8  ST0     8  u8  ST1     9  u8  ST2: the controller's result bytes
//   10 u8  drive type: 0x10 (2DD), 0x30 (2HD, 18 x 512) or 0x90 (2HD)
//   11 5 bytes reserved
// An empty entry is written as 0xFF in bytes 0..10 and zero in bytes 11..15.
//
// Data area: from the data offset, the data of the non-empty entries in entry
// order, 128 << N bytes each, without gaps, up to the end of the file.
#include "formats/sector/nfd.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "core/sector_index.h"
#include "core/sector_walk.h"

namespace zota {

namespace {

constexpr std::size_t IDENT_SIZE = 15;
constexpr char IDENT[IDENT_SIZE] = {'T', '9', '8', 'F', 'D', 'D', 'I', 'M', 'A', 'G', 'E', '.', 'R', '0', '\0'};
constexpr std::size_t COMMENT = 0x00010;
constexpr std::size_t DATA_OFFSET = 0x00110;
constexpr std::size_t PROTECT = 0x00114;
constexpr std::size_t HEADS = 0x00115;
constexpr std::size_t ENTRIES = 0x00120;
constexpr std::size_t ENTRY_SIZE = 16;
constexpr std::uint32_t ENTRY_COUNT = NFD_TRACK_SLOTS * NFD_SECTOR_SLOTS;

// Entry fields.
constexpr std::size_t E_C = 0, E_H = 1, E_R = 2, E_N = 3, E_MFM = 4, E_DELETED = 5, E_STATUS = 6, E_ST0 = 7,
                      E_ST1 = 8, E_ST2 = 9, E_DRIVE = 10;
constexpr std::size_t E_RESERVED = 11;
constexpr std::uint8_t EMPTY = 0xFF;

// ST0's head bit, for sources that recorded no result bytes.
constexpr std::uint8_t ST0_HEAD = 0x04;

bool valid_drive_type(std::uint8_t v) { return v == NFD_DRIVE_2DD || v == NFD_DRIVE_2HD_18X512 || v == NFD_DRIVE_2HD; }

class NfdImage final : public DiskImage, public SectorIndexSource {
public:
    ResultCode open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only);

    ResultCode read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) override;
    std::uint64_t linear_size() const override { return summary_.linear_size; }
    void get_disk_info(DiskInfo& out) override;
    void get_track_info(std::uint32_t track, TrackInfo& out) override;
    void get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) override;
    ResultCode read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) override;
    Geometry get_geometry() override;
    bool get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) override;

    std::uint32_t max_slots() const override { return NFD_SECTOR_SLOTS; }
    std::uint32_t slots_on_track(std::uint32_t track) const override {
        return track < NFD_TRACK_SLOTS ? slots_[track] : 0;
    }
    bool is_absent(std::uint32_t track, std::uint32_t slot) const override {
        return track >= NFD_TRACK_SLOTS || slot >= NFD_SECTOR_SLOTS || entry(track, slot)[E_C] == EMPTY;
    }
    SectorId sector_identity(std::uint32_t track, std::uint32_t slot) const override {
        const std::uint8_t* e = entry(track, slot);
        return SectorId{e[E_C], e[E_H], e[E_R], e[E_N], e[E_MFM] != 1 ? 1u : 0u};
    }

private:
    const std::uint8_t* entry(std::uint32_t track, std::uint32_t slot) const {
        return header_.data() + ENTRIES + ENTRY_SIZE * (NFD_SECTOR_SLOTS * track + slot);
    }
    // File offset of a sector's data.
    std::uint64_t data_at(std::uint32_t track, std::uint32_t slot) const {
        return std::uint64_t{data_offset_} + sector_offsets_[NFD_SECTOR_SLOTS * track + slot];
    }

    FileStreamPtr stream_;
    std::vector<std::uint8_t> header_;
    std::vector<std::uint32_t> sector_offsets_;  // per entry, from the data offset
    std::uint32_t data_offset_ = 0;
    std::uint8_t slots_[NFD_TRACK_SLOTS] = {};  // last non-empty slot + 1; 0: no track
    std::int32_t density_ = DENSITY_2D;
    SectorIndexSummary summary_;
    SectorIndex index_;
};

ResultCode NfdImage::open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only) {
    ResultCode r = open_through(open, user_data, path, read_only, stream_);
    if (r != RESULT_OK) return r;

    header_.resize(NFD_HEADER_SIZE);
    if (!stream_->read_at(0, NFD_HEADER_SIZE, header_.data())) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    if (std::memcmp(header_.data(), IDENT, IDENT_SIZE) != 0) return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);
    // Head count 1 is what the writer gives a one-sided disk, so it is read too.
    if (header_[HEADS] != 1 && header_[HEADS] != 2) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);

    // 4238 sectors of 16384 bytes at most: the running sum stays far below 2^32.
    sector_offsets_.resize(ENTRY_COUNT);
    std::uint32_t sum = 0;
    std::uint64_t fullest = 0;
    for (std::uint32_t t = 0; t < NFD_TRACK_SLOTS; ++t) {
        std::uint64_t track_bytes = 0;
        for (std::uint32_t s = 0; s < NFD_SECTOR_SLOTS; ++s) {
            sector_offsets_[NFD_SECTOR_SLOTS * t + s] = sum;
            const std::uint8_t* e = entry(t, s);
            if (e[E_C] == EMPTY) continue;
            if (e[E_H] > 1 || !is_valid_size_code(e[E_N]) || !is_valid_flag_byte(e[E_MFM]) ||
                !is_valid_flag_byte(e[E_DELETED]) || !valid_drive_type(e[E_DRIVE]))
                return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
            const std::uint32_t size = size_from_code(e[E_N]);
            sum += size;
            track_bytes += e[E_MFM] == 1 ? size : 2 * size;
            slots_[t] = static_cast<std::uint8_t>(s + 1);
        }
        fullest = std::max(fullest, track_bytes);
    }

    r = build_sector_index(*this, NFD_TRACK_SLOTS, summary_, index_);
    if (r != RESULT_OK) return r;

    std::uint64_t file_size = 0;
    if (!stream_->size(file_size)) return RESULT_SIZE_FAILED;
    data_offset_ = le32(header_.data(), DATA_OFFSET);
    // Data inside the header would be the header's own bytes.
    if (data_offset_ < NFD_HEADER_SIZE) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    if (data_offset_ > file_size || file_size - data_offset_ != summary_.linear_size)
        return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);
    density_ = nfd_density_from_track_bytes(fullest);
    return RESULT_OK;
}

ResultCode NfdImage::read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) {
    return read_linear_from_stream(
        index_, *stream_, [this](std::uint32_t t, std::uint32_t s) { return data_at(t, s); }, offset, dest);
}

void NfdImage::get_disk_info(DiskInfo& out) {
    reset_disk_info(out);
    out.track_count = NFD_TRACK_SLOTS;
    out.write_protected = header_[PROTECT] != 0 ? 1 : 0;
    out.density = density_;
}

void NfdImage::get_track_info(std::uint32_t track, TrackInfo& out) {
    reset_track_info(out);
    if (slots_on_track(track) == 0) {
        out.absent = 1;
        return;
    }
    out.sector_count = NFD_SECTOR_SLOTS;
}

void NfdImage::get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) {
    reset_sector_info(out);
    if (is_absent(track, sector)) {
        out.absent = 1;
        return;
    }
    const std::uint8_t* e = entry(track, sector);
    out.c = e[E_C];
    out.h = e[E_H];
    out.r = e[E_R];
    out.n = e[E_N];
    out.fm = e[E_MFM] != 1 ? 1 : 0;
    out.deleted = e[E_DELETED] == 1 ? 1 : 0;
    out.status = e[E_STATUS];
    out.size = size_from_code(e[E_N]);
    out.nfd_detail = 1;
    out.nfd_st0 = e[E_ST0];
    out.nfd_st1 = e[E_ST1];
    out.nfd_st2 = e[E_ST2];
    out.nfd_drive_type = e[E_DRIVE];
}

ResultCode NfdImage::read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) {
    if (is_absent(track, sector)) return RESULT_READ_FAILED;
    const std::uint32_t size = size_from_code(entry(track, sector)[E_N]);
    if (dest.size() < size) return RESULT_READ_FAILED;
    return stream_->read_at(data_at(track, sector), size, dest.data()) ? RESULT_OK : RESULT_READ_FAILED;
}

Geometry NfdImage::get_geometry() {
    return Geometry{summary_.tracks_with_sectors, summary_.sectors_per_track, summary_.sector_size};
}

bool NfdImage::get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) {
    std::uint32_t n = 0;
    while (n < NFD_COMMENT_SIZE && n < capacity && header_[COMMENT + n] != 0) {
        dest[n] = header_[COMMENT + n];
        ++n;
    }
    length = n;
    return true;
}

bool ids_fit(const SectorInfo& s) { return s.h <= 1 && s.c != EMPTY; }

}  // namespace

ResultCode open_nfd(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out) {
    return open_image_as<NfdImage>(out, open, user_data, path, read_only);
}

std::int32_t nfd_density_from_track_bytes(std::uint64_t fullest_track_bytes) {
    if (fullest_track_bytes >= 6656) return DENSITY_2HD;
    if (fullest_track_bytes >= 4096) return DENSITY_2DD;
    return DENSITY_2D;
}

// Every double-density kind (one or two sides, single or double track) goes on
// the double-density drive; high density, and a source that names no density,
// on a 2HD drive, the 18 x 512 kind when the geometry says so.
std::uint8_t nfd_drive_type_for(std::int32_t density, std::int32_t sectors_per_track, std::int32_t sector_size) {
    switch (density) {
        case DENSITY_2D:
        case DENSITY_2DD:
        case DENSITY_1D:
        case DENSITY_1DD:
            return NFD_DRIVE_2DD;
        default:
            return sectors_per_track != -1 && sectors_per_track >= 18 && sector_size == 512 ? NFD_DRIVE_2HD_18X512
                                                                                           : NFD_DRIVE_2HD;
    }
}

bool nfd_can_hold(DiskImage& source) {
    DiskInfo disk;
    source.get_disk_info(disk);
    for (std::uint32_t t = 0; t < disk.track_count; ++t) {
        TrackInfo track;
        source.get_track_info(t, track);
        if (track.absent) continue;
        for (std::uint32_t s = 0; s < track.sector_count; ++s) {
            SectorInfo info;
            source.get_sector_info(t, s, info);
            if (!info.absent && !ids_fit(info)) return false;
        }
    }
    return true;
}

ResultCode write_nfd(FileStream& out, DiskImage& source) {
    return guard_no_memory([&]() -> ResultCode {
        SectorWalk walk(source);
        const DiskInfo& disk = walk.disk();
        std::vector<std::uint8_t> header(NFD_HEADER_SIZE, 0);
        std::memcpy(header.data(), IDENT, IDENT_SIZE);
        put_le32(header.data(), DATA_OFFSET, NFD_HEADER_SIZE);
        header[PROTECT] = disk.write_protected ? 1 : 0;
        header[HEADS] = 2;
        for (std::uint32_t i = 0; i < ENTRY_COUNT; ++i)
            std::memset(header.data() + ENTRIES + ENTRY_SIZE * i, EMPTY, E_RESERVED);
        if (!out.write_at(0, NFD_HEADER_SIZE, header.data())) return RESULT_WRITE_FAILED;

        const Geometry geometry = source.get_geometry();
        const std::uint8_t drive_type =
            nfd_drive_type_for(disk.density, geometry.sectors_per_track, geometry.sector_size);
        std::uint32_t position = NFD_HEADER_SIZE;  // 163 x 26 x 16384 bytes at most: no wrap
        bool single_sided = true;
        ResultCode r = walk.for_each_track([&](const WalkTrack& track) -> ResultCode {
            if (track.sectors.empty()) return RESULT_OK;
            // The driver refuses such sources; a direct caller gets a failure, not a
            // silently shorter disk.
            if (track.slot >= NFD_CAPACITY.track_slots || track.sectors.size() > NFD_CAPACITY.sectors_per_track)
                return RESULT_WRITE_FAILED;
            if (track.slot & 1) single_sided = false;
            // Sectors keep their slots where the table has them, so that NFD to NFD
            // keeps the file; a track with sectors beyond slot 25 is packed in order.
            // Either way the data follows in entry order.
            const bool keep_slots = track.sectors.back().slot < NFD_SECTOR_SLOTS;
            std::uint32_t k = 0;
            for (const WalkSector& sector : track.sectors) {
                const SectorInfo& s = sector.info;
                if (!ids_fit(s) || !is_valid_size_code(s.n) || s.size != size_from_code(s.n))
                    return RESULT_WRITE_FAILED;
                std::uint8_t* e = header.data() + ENTRIES +
                                  ENTRY_SIZE * (NFD_SECTOR_SLOTS * track.slot + (keep_slots ? sector.slot : k));
                ++k;
                e[E_C] = s.c;
                e[E_H] = s.h;
                e[E_R] = s.r;
                e[E_N] = s.n;
                e[E_MFM] = s.fm ? 0 : 1;
                e[E_DELETED] = s.deleted ? 1 : 0;
                e[E_STATUS] = s.status;
                if (s.nfd_detail) {
                    e[E_ST0] = s.nfd_st0;
                    e[E_ST1] = s.nfd_st1;
                    e[E_ST2] = s.nfd_st2;
                    e[E_DRIVE] = s.nfd_drive_type;
                } else {
                    e[E_ST0] = s.h != 0 ? ST0_HEAD : 0;
                    e[E_ST1] = 0;
                    e[E_ST2] = 0;
                    e[E_DRIVE] = drive_type;
                }
                std::span<const std::uint8_t> data;
                ResultCode rr = walk.read(track, sector, data);
                if (rr != RESULT_OK) return rr;
                if (!out.write_at(position, s.size, data.data())) return RESULT_WRITE_FAILED;
                position += s.size;
            }
            return RESULT_OK;
        });
        if (r != RESULT_OK) return r;

        if (single_sided) header[HEADS] = 1;
        std::uint32_t comment_length = 0;  // a source without one leaves the field zero
        source.get_comment(header.data() + COMMENT, NFD_COMMENT_WRITTEN, comment_length);
        if (!out.write_at(0, NFD_HEADER_SIZE, header.data())) return RESULT_WRITE_FAILED;
        return RESULT_OK;
    });
}

}  // namespace zota
