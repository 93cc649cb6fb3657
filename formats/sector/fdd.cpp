// FDD images. Little-endian; offsets from the start of the file.
//
// Header (50172 bytes, 0xC3FC):
//   0x0000    8 bytes   version: "VFD1.00" or "VFD1.01", then NUL (written: "VFD1.00")
//   0x0008  128 bytes   comment, NUL-terminated when shorter
//   0x0088  u16         write protection: nonzero = protected (written as 1)
//   0x008A  u16         header word, carried over uninterpreted (written as 0xFFFF
//                       for a source that is not an FDD image)
//   0x008C   80 bytes   not used
//   0x00DC  4160 x 12   sector entries: track slot t (0..159, 2 x cylinder + head),
//                       sector slot s (0..25) at entry 26 x t + s
//   0xC3DC   32 bytes   not used
//
// Sector entry (12 bytes):
//   0  u8   C (not 0xFF)      1  u8  H (0 or 1)      2  u8  R      3  u8  N (0..7)
//   4  u8   fill byte: the value of every data byte when the data offset is 0xFFFFFFFF
//   5  u8   deleted-data flag (0 or 1)
//   6  u8   MFM flag (0 or 1): 1 = MFM, 0 = FM
//   7  u8   media flag (0 or 1): 1 = high-density media (see below)
//   8  u32  data offset in the file; 0xFFFFFFFF = no data stored, the fill byte repeated
// An entry whose C, H, R and N are all 0xFF is empty: no sector in that slot
// (written as twelve 0xFF bytes).
//
// The data of the entries with data follows the header, 128 << N bytes each at its
// offset, in any order but no two at one offset; the file is exactly the header
// plus their sizes (written in entry order).
//
// Media flag and density: the flag is 1 for a sector of high-density (2HD) media
// and 0 for double-density media, for reader and writer alike, so that FDD to FDD
// keeps every flag and a disk keeps its density through an FDD. The disk is 2HD
// unless more of its sectors carry 0 than 1 (ties and an empty disk: 2HD). One bit
// cannot tell the double-density kinds apart, so for those the geometry does: one
// side when no odd track slot holds a sector, double track when a sector lies on
// cylinder 42 or beyond; hence 2D, 2DD, 1D or 1DD.
#include "formats/sector/fdd.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "core/sector_index.h"
#include "core/sector_walk.h"

namespace zota {

namespace {

constexpr std::size_t VERSION_SIZE = 8;
constexpr char VERSION_100[VERSION_SIZE] = {'V', 'F', 'D', '1', '.', '0', '0', '\0'};
constexpr char VERSION_101[VERSION_SIZE] = {'V', 'F', 'D', '1', '.', '0', '1', '\0'};
constexpr std::size_t COMMENT = 0x0008;
constexpr std::size_t PROTECT = 0x0088;
constexpr std::size_t HEADER_WORD = 0x008A;
constexpr std::size_t ENTRIES = 0x00DC;
constexpr std::size_t ENTRY_SIZE = 12;
constexpr std::uint32_t ENTRY_COUNT = FDD_TRACK_SLOTS * FDD_SECTOR_SLOTS;

// Entry fields.
constexpr std::size_t E_C = 0, E_H = 1, E_R = 2, E_N = 3, E_FILL = 4, E_DELETED = 5, E_MFM = 6, E_MEDIA = 7,
                      E_OFFSET = 8;
constexpr std::uint32_t NO_DATA = 0xFFFFFFFFu;
constexpr std::uint16_t NOT_FROM_FDD = 0xFFFF;

bool entry_empty(const std::uint8_t* e) {
    return e[E_C] == 0xFF && e[E_H] == 0xFF && e[E_R] == 0xFF && e[E_N] == 0xFF;
}

class FddImage final : public DiskImage, public SectorIndexSource {
public:
    ResultCode open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only);

    ResultCode read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) override;
    std::uint64_t linear_size() const override { return summary_.linear_size; }
    void get_disk_info(DiskInfo& out) override;
    void get_track_info(std::uint32_t track, TrackInfo& out) override;
    void get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) override;
    void get_sector_fill(std::uint32_t track, std::uint32_t sector, std::uint8_t& fill_flag,
                         std::uint8_t& fill_byte) override;
    ResultCode read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) override;
    std::span<const std::uint8_t> sector_data(std::uint32_t track, std::uint32_t sector) override;
    Geometry get_geometry() override;
    bool get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) override;

    std::uint32_t max_slots() const override { return FDD_SECTOR_SLOTS; }
    std::uint32_t slots_on_track(std::uint32_t track) const override {
        return track < FDD_TRACK_SLOTS ? slots_[track] : 0;
    }
    bool is_absent(std::uint32_t track, std::uint32_t slot) const override {
        return track >= FDD_TRACK_SLOTS || slot >= FDD_SECTOR_SLOTS || entry_empty(entry(track, slot));
    }
    SectorId sector_identity(std::uint32_t track, std::uint32_t slot) const override {
        const std::uint8_t* e = entry(track, slot);
        return SectorId{e[E_C], e[E_H], e[E_R], e[E_N], e[E_MFM] != 1 ? 1u : 0u};
    }

private:
    const std::uint8_t* entry(std::uint32_t track, std::uint32_t slot) const {
        return header_.data() + ENTRIES + ENTRY_SIZE * (FDD_SECTOR_SLOTS * track + slot);
    }
    std::int32_t density_from_entries() const;

    FileStreamPtr stream_;
    StreamBytes held_;  // stream_'s bytes, for sector_data
    std::vector<std::uint8_t> header_;
    std::uint8_t slots_[FDD_TRACK_SLOTS] = {};  // last non-empty slot + 1; 0: no track
    std::int32_t density_ = DENSITY_2HD;
    SectorIndexSummary summary_;
    SectorIndex index_;
};

ResultCode FddImage::open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only) {
    ResultCode r = open_through(open, user_data, path, read_only, stream_);
    if (r != RESULT_OK) return r;
    std::uint64_t file_size = 0;
    if (!stream_->size(file_size)) return RESULT_SIZE_FAILED;
    if (file_size < FDD_HEADER_SIZE) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);

    header_.resize(FDD_HEADER_SIZE);
    if (!stream_->read_at(0, FDD_HEADER_SIZE, header_.data())) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    if (std::memcmp(header_.data(), VERSION_100, VERSION_SIZE) != 0 &&
        std::memcmp(header_.data(), VERSION_101, VERSION_SIZE) != 0)
        return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);

    // The end of the data is checked in 64 bits: an offset near 2^32 must not wrap
    // round to pass for data inside the file.
    std::vector<std::uint32_t> data_offsets;
    data_offsets.reserve(ENTRY_COUNT);
    std::uint64_t data_bytes = 0;
    for (std::uint32_t t = 0; t < FDD_TRACK_SLOTS; ++t)
        for (std::uint32_t s = 0; s < FDD_SECTOR_SLOTS; ++s) {
            const std::uint8_t* e = entry(t, s);
            if (entry_empty(e)) continue;
            if (e[E_C] == 0xFF || e[E_H] > 1 || !is_valid_size_code(e[E_N]) || !is_valid_flag_byte(e[E_DELETED]) ||
                !is_valid_flag_byte(e[E_MFM]) || !is_valid_flag_byte(e[E_MEDIA]))
                return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
            slots_[t] = static_cast<std::uint8_t>(s + 1);
            const std::uint32_t offset = le32(e, E_OFFSET);
            if (offset == NO_DATA) continue;
            const std::uint32_t size = size_from_code(e[E_N]);
            if (std::uint64_t{offset} + size > file_size) return refuse(RESULT_BAD_FORMAT, REFUSED_PAST_END);
            data_offsets.push_back(offset);
            data_bytes += size;
        }
    std::sort(data_offsets.begin(), data_offsets.end());
    if (std::adjacent_find(data_offsets.begin(), data_offsets.end()) != data_offsets.end())
        return refuse(RESULT_BAD_FORMAT, REFUSED_LAYOUT);
    if (FDD_HEADER_SIZE + data_bytes != file_size) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);

    r = build_sector_index(*this, FDD_TRACK_SLOTS, summary_, index_);
    if (r != RESULT_OK) return r;
    density_ = density_from_entries();
    return RESULT_OK;
}

std::int32_t FddImage::density_from_entries() const {
    std::uint32_t high = 0, double_density = 0;
    bool two_sides = false, double_track = false;
    for (std::uint32_t t = 0; t < FDD_TRACK_SLOTS; ++t)
        for (std::uint32_t s = 0; s < slots_[t]; ++s) {
            const std::uint8_t* e = entry(t, s);
            if (entry_empty(e)) continue;
            ++(e[E_MEDIA] != 0 ? high : double_density);
            if (t & 1) two_sides = true;
            if ((t >> 1) >= FIRST_DOUBLE_TRACK_CYLINDER) double_track = true;
        }
    if (double_density <= high) return DENSITY_2HD;
    return double_density_kind(two_sides, double_track);
}

ResultCode FddImage::read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) {
    return read_linear_from_stream(
        index_, *stream_, [this](std::uint32_t t, std::uint32_t s) { return le32(entry(t, s), E_OFFSET); },
        [this](std::uint32_t t, std::uint32_t s) {
            const std::uint8_t* e = entry(t, s);
            return le32(e, E_OFFSET) == NO_DATA ? int{e[E_FILL]} : -1;
        },
        offset, dest);
}

void FddImage::get_disk_info(DiskInfo& out) {
    reset_disk_info(out);
    out.track_count = FDD_TRACK_SLOTS;
    out.write_protected = le16(header_.data(), PROTECT) != 0 ? 1 : 0;
    out.density = density_;
    out.fdd_detail = 1;
    out.fdd_header_word = le16(header_.data(), HEADER_WORD);
}

void FddImage::get_track_info(std::uint32_t track, TrackInfo& out) {
    reset_track_info(out);
    if (slots_on_track(track) == 0) {
        out.absent = 1;
        return;
    }
    out.sector_count = FDD_SECTOR_SLOTS;
}

void FddImage::get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) {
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
    out.deleted = e[E_DELETED] != 0 ? 1 : 0;
    out.status = STATUS_OK;
    out.size = size_from_code(e[E_N]);
    out.fdd_detail = 1;
    out.fdd_media_flag = e[E_MEDIA];
}

void FddImage::get_sector_fill(std::uint32_t track, std::uint32_t sector, std::uint8_t& fill_flag,
                               std::uint8_t& fill_byte) {
    fill_flag = 0;
    if (is_absent(track, sector)) return;
    const std::uint8_t* e = entry(track, sector);
    if (le32(e, E_OFFSET) != NO_DATA) return;
    fill_flag = 1;
    fill_byte = e[E_FILL];
}

ResultCode FddImage::read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) {
    if (is_absent(track, sector)) return RESULT_READ_FAILED;
    const std::uint8_t* e = entry(track, sector);
    const std::uint32_t size = size_from_code(e[E_N]);
    if (dest.size() < size) return RESULT_READ_FAILED;
    const std::uint32_t data = le32(e, E_OFFSET);
    if (data == NO_DATA) {
        std::memset(dest.data(), e[E_FILL], size);
        return RESULT_OK;
    }
    return stream_->read_at(data, size, dest.data()) ? RESULT_OK : RESULT_READ_FAILED;
}

std::span<const std::uint8_t> FddImage::sector_data(std::uint32_t track, std::uint32_t sector) {
    if (is_absent(track, sector)) return {};
    const std::uint8_t* e = entry(track, sector);
    const std::uint32_t data = le32(e, E_OFFSET);
    if (data == NO_DATA) return {};
    return held_.held(*stream_, data, size_from_code(e[E_N]));
}

Geometry FddImage::get_geometry() {
    return Geometry{summary_.tracks_with_sectors, summary_.sectors_per_track, summary_.sector_size};
}

bool FddImage::get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) {
    std::uint32_t n = 0;
    while (n < FDD_COMMENT_SIZE && n < capacity && header_[COMMENT + n] != 0) {
        dest[n] = header_[COMMENT + n];
        ++n;
    }
    length = n;
    return true;
}

// True when all bytes equal the first.
bool one_byte_repeated(std::span<const std::uint8_t> data) {
    return data.size() < 2 || std::memcmp(data.data(), data.data() + 1, data.size() - 1) == 0;
}

bool ids_fit(const SectorInfo& s) { return s.h <= 1 && s.c != 0xFF; }

}  // namespace

ResultCode open_fdd(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out) {
    return open_image_as<FddImage>(out, open, user_data, path, read_only);
}

bool fdd_can_hold(DiskImage& source) {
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

std::uint8_t fdd_media_flag_for(std::int32_t density) { return density == DENSITY_2HD ? 1 : 0; }

ResultCode write_fdd(FileStream& out, DiskImage& source) {
    return guard_no_memory([&]() -> ResultCode {
        SectorWalk walk(source);
        const DiskInfo& disk = walk.disk();
        std::vector<std::uint8_t> header(FDD_HEADER_SIZE, 0);
        std::memcpy(header.data(), VERSION_100, VERSION_SIZE);
        put_le16(header.data(), PROTECT, disk.write_protected ? 1 : 0);
        put_le16(header.data(), HEADER_WORD, disk.fdd_detail ? disk.fdd_header_word : NOT_FROM_FDD);
        std::uint32_t comment_length = 0;  // a source without one leaves the field zero
        source.get_comment(header.data() + COMMENT, FDD_COMMENT_SIZE, comment_length);
        std::memset(header.data() + ENTRIES, 0xFF, ENTRY_SIZE * ENTRY_COUNT);
        if (!out.write_at(0, FDD_HEADER_SIZE, header.data())) return RESULT_WRITE_FAILED;

        const std::uint8_t media = fdd_media_flag_for(disk.density);
        std::uint32_t position = FDD_HEADER_SIZE;  // 160 x 26 x 16384 bytes at most: no wrap
        ResultCode r = walk.for_each_track([&](const WalkTrack& track) -> ResultCode {
            if (track.sectors.empty()) return RESULT_OK;
            // The driver refuses such sources; a direct caller gets a failure, not a
            // silently shorter disk.
            if (track.slot >= FDD_CAPACITY.track_slots || track.sectors.size() > FDD_CAPACITY.sectors_per_track)
                return RESULT_WRITE_FAILED;
            // Sectors keep their slots where the table has them, so that FDD to FDD
            // keeps the file; a track with sectors beyond slot 25 is packed in order.
            const bool keep_slots = track.sectors.back().slot < FDD_SECTOR_SLOTS;
            std::uint32_t k = 0;
            for (const WalkSector& sector : track.sectors) {
                const SectorInfo& s = sector.info;
                if (!ids_fit(s) || !is_valid_size_code(s.n) || s.size != size_from_code(s.n))
                    return RESULT_WRITE_FAILED;
                std::uint8_t* e = header.data() + ENTRIES +
                                  ENTRY_SIZE * (FDD_SECTOR_SLOTS * track.slot + (keep_slots ? sector.slot : k));
                ++k;
                e[E_C] = s.c;
                e[E_H] = s.h;
                e[E_R] = s.r;
                e[E_N] = s.n;
                e[E_DELETED] = s.deleted ? 1 : 0;
                e[E_MFM] = s.fm ? 0 : 1;
                e[E_MEDIA] = s.fdd_detail ? (s.fdd_media_flag != 0 ? 1 : 0) : media;
                std::uint8_t fill = 0;
                if (walk.fill(track, sector, fill)) {
                    e[E_FILL] = fill;
                    continue;  // data offset stays 0xFFFFFFFF
                }
                std::span<const std::uint8_t> data;
                ResultCode rr = walk.read(track, sector, data);
                if (rr != RESULT_OK) return rr;
                if (one_byte_repeated(data)) {
                    e[E_FILL] = data.empty() ? 0xFF : data[0];
                    continue;
                }
                e[E_FILL] = 0xFF;
                put_le32(e, E_OFFSET, position);
                if (!out.write_at(position, s.size, data.data())) return RESULT_WRITE_FAILED;
                position += s.size;
            }
            return RESULT_OK;
        });
        if (r != RESULT_OK) return r;
        if (!out.write_at(0, FDD_HEADER_SIZE, header.data())) return RESULT_WRITE_FAILED;
        return RESULT_OK;
    });
}

}  // namespace zota
