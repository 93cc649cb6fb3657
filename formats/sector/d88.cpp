// D88 images. Little-endian; offsets inside a disk count from its header's first byte.
//
// Disk header (688 bytes):
//   0x00  17 bytes   disk name, NUL-terminated when shorter
//   0x11   9 bytes   reserved
//   0x1A  u8         write protection: nonzero = protected (written as 0x10)
//   0x1B  u8         media: 0x00 2D (1D if <= 42 tracks hold sectors), 0x10 2DD,
//                    0x20 2HD, 0x30 1D, 0x40 1DD, other: unset
//   0x1C  u32        disk size: bytes from this header to the end of this disk
//   0x20  164 x u32  track offsets by slot (2 x cylinder + head), 0 = no track;
//                    if any equals 0x2A0 the disk has 160 slots, else 164
//
// Sector header (16 bytes, then the data):
//   0  u8  C      1  u8  H      2  u8  R      3  u8  N (0..6)
//   4  u16 sectors in this track (read from a track's first header only)
//   6  u8  density: nonzero = FM (written as 0x40)
//   7  u8  deleted-data mark: nonzero = deleted (written as 0x10)
//   8  u8  controller status
//   9  5 bytes reserved
//   14 u16 data size, = 128 << N
//
// Sectors of a track and tracks of a disk follow each other without gaps, tracks in
// slot order. Disks follow each other; their sizes add up to the file length.
//
// Files as collections hold them break these rules; under a D88 name (never
// while probing) a file the strict reading refuses is read again with the
// repairs of d88_repair.cpp.
#include "formats/sector/d88.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "core/format_selection.h"
#include "core/sector_index.h"
#include "core/sector_walk.h"
#include "formats/sector/d88_tables.h"

namespace zota {

namespace d88 {

namespace {
constexpr std::uint32_t MAX_SIZE_CODE = 6;
// Every sector header read takes at least its header and the smallest data.
constexpr std::uint64_t MIN_SECTOR_BYTES = D88_SECTOR_HEADER_SIZE + 128;
}  // namespace

std::uint32_t track_slot_count(const Header& h) {
    for (std::uint32_t t = 0; t < MAX_TRACK_SLOTS; ++t)
        if (track_offset(h, t) == SHORT_TABLE_MARK) return SHORT_TRACK_SLOTS;
    return MAX_TRACK_SLOTS;
}

ResultCode read_strict_tables(FileStream& stream, const DiskPlace& place, DiskTables& disk) {
    const std::uint64_t base = place.base;
    const std::uint64_t disk_size = place.end;
    const Header& h = disk.header;
    disk.start(track_slot_count(h));

    // Pre-scan the first header of every track. A first header counting 0 sectors
    // is still read and stepped over by the walk, so each track needs room for at
    // least one header: rooms = sum of max(count, 1). Every room takes at least
    // MIN_SECTOR_BYTES of the disk, which bounds the tables by the file.
    std::uint64_t rooms = 0;
    std::uint32_t largest = 0;
    StreamBytes bytes;  // a header at a time, from memory where the file is held
    for (std::uint32_t t = 0; t < disk.track_slots; ++t) {
        const std::uint32_t off = track_offset(h, t);
        if (off == 0) continue;
        SectorHeader first;
        if (!bytes.read(stream, base + off, D88_SECTOR_HEADER_SIZE, first.data()))
            return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
        const std::uint32_t count = sector_count_field(first);
        rooms += std::max<std::uint32_t>(count, 1);
        largest = std::max(largest, count);
    }
    if (rooms * MIN_SECTOR_BYTES > disk_size) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);

    disk.sectors.reserve(rooms);
    disk.data_offsets.reserve(rooms);
    disk.slots = largest;

    std::optional<std::uint64_t> position;
    for (std::uint32_t t = 0; t < disk.track_slots; ++t) {
        const std::uint32_t off = track_offset(h, t);
        if (off == 0) continue;
        if (!position)
            position = off;
        else if (*position != off)
            return refuse(RESULT_BAD_FORMAT, REFUSED_LAYOUT);  // a gap or an overlap before this track
        disk.track_first[t] = static_cast<std::int32_t>(disk.sectors.size());
        std::uint32_t headers = 1;
        for (std::uint32_t k = 0; k < headers; ++k) {
            if (disk.sectors.size() >= rooms) return refuse(RESULT_BAD_FORMAT, REFUSED_LAYOUT);
            SectorHeader s;
            if (!bytes.read(stream, base + *position, D88_SECTOR_HEADER_SIZE, s.data()))
                return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
            if (k == 0) {
                disk.track_count[t] = sector_count_field(s);
                headers = std::max<std::uint32_t>(sector_count_field(s), 1);
            }
            *position += D88_SECTOR_HEADER_SIZE;
            const std::uint32_t n = s[3];
            if (n > MAX_SIZE_CODE || data_size_field(s) != size_from_code(n))
                return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
            disk.sectors.push_back(s);
            disk.data_offsets.push_back(*position);
            *position += data_size_field(s);
            // Data past the disk's end would only fail half-way through a write.
            if (*position > disk_size) return refuse(RESULT_BAD_FORMAT, REFUSED_PAST_END);
        }
    }
    return RESULT_OK;
}

}  // namespace d88

using namespace d88;

namespace {

bool d88_family_name(std::u16string_view path) {
    const std::u16string_view ext = path_extension(path);
    return std::any_of(std::begin(D88_EXTENSIONS), std::end(D88_EXTENSIONS),
                       [&](std::u16string_view e) { return extension_equals(e, ext); });
}

class D88Image final : public DiskImage {
public:
    ResultCode open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only);
    ResultCode select(std::uint32_t entry);

    ResultCode read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) override;
    std::uint64_t linear_size() const override { return disk_ ? disk_->summary.linear_size : 0; }
    void get_disk_info(DiskInfo& out) override;
    void get_track_info(std::uint32_t track, TrackInfo& out) override;
    void get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) override;
    ResultCode read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) override;
    std::span<const std::uint8_t> sector_data(std::uint32_t track, std::uint32_t sector) override;
    Geometry get_geometry() override;
    bool get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) override;
    ResultCode select_entry(std::uint32_t entry) override { return select(entry); }
    std::uint32_t entry_count() const override { return static_cast<std::uint32_t>(disks_.size()); }
    std::uint32_t selected_entry() const override { return selected_; }
    void check_integrity(std::vector<ImageWarning>& out) override;
    std::vector<ImageDamage> damage() const override { return disk_ ? disk_->damage : std::vector<ImageDamage>{}; }

private:
    ResultCode find_disks();
    // Reads the bytes of a sector from `from` on into dest, zeros past what the
    // file holds of it.
    bool read_part(std::uint32_t t, std::uint32_t s, std::uint64_t from, std::uint32_t count, std::uint8_t* dest);

    FileStreamPtr stream_;
    std::uint64_t file_size_ = 0;
    bool repair_ = false;  // the file goes by a D88 name: repairs allowed
    std::vector<DiskPlace> disks_;
    std::vector<ImageWarning> file_notices_;
    std::unique_ptr<DiskTables> disk_;
    std::uint32_t selected_ = 0;
    StreamBytes held_;  // stream_'s bytes, for sector_data
};

// The disks as their size fields chain them; they must add up to the file.
ResultCode D88Image::find_disks() {
    // A disk size below the header size cannot loop for ever: the count stops it.
    std::uint64_t position = 0;
    while (position < file_size_ && disks_.size() < D88_MAX_DISKS) {
        Header h;
        if (!stream_->read_at(position, D88_HEADER_SIZE, h.data())) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
        disks_.push_back(DiskPlace{position, disk_size_field(h), false, static_cast<std::uint32_t>(disks_.size())});
        position += disk_size_field(h);
    }
    if (position != file_size_) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);
    return RESULT_OK;
}

ResultCode D88Image::open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only) {
    ResultCode r = open_through(open, user_data, path, read_only, stream_);
    if (r != RESULT_OK) return r;
    if (!stream_->size(file_size_)) return RESULT_SIZE_FAILED;
    repair_ = d88_family_name(path);

    r = find_disks();
    if (r == RESULT_OK) r = select(0);
    if (r == RESULT_OK || !repair_) return r;
    // Read again with repairs when the file starts as a D88 does; a refusal of
    // that reading, more exact, replaces the strict one.
    return guard_no_memory([&]() -> ResultCode {
        Header h;
        if (file_size_ < D88_HEADER_SIZE || !stream_->read_at(0, D88_HEADER_SIZE, h.data()) ||
            !header_looks_like_d88(*stream_, 0, h, file_size_))
            return r;
        disks_.clear();
        disk_.reset();
        auto first = std::make_unique<DiskTables>();
        ResultCode rr = find_disks_repairing(*stream_, file_size_, disks_, *first, file_notices_);
        if (rr != RESULT_OK) return rr;
        rr = build_sector_index(*first, first->track_slots, first->summary, first->index);
        if (rr != RESULT_OK) return rr;
        disk_ = std::move(first);
        selected_ = 0;
        return RESULT_OK;
    });
}

ResultCode D88Image::select(std::uint32_t entry) {
    return guard_no_memory([&]() -> ResultCode {
        if (entry >= disks_.size()) return RESULT_NO_MATCH;
        auto next = std::make_unique<DiskTables>();
        ResultCode r = read_disk(*stream_, file_size_, disks_[entry], repair_, *next);
        if (r != RESULT_OK) return r;
        r = build_sector_index(*next, next->track_slots, next->summary, next->index);
        if (r != RESULT_OK) return r;
        disk_ = std::move(next);  // the previous disk's tables go with it
        selected_ = entry;
        return RESULT_OK;
    });
}

bool D88Image::read_part(std::uint32_t t, std::uint32_t s, std::uint64_t from, std::uint32_t count,
                         std::uint8_t* dest) {
    const std::uint32_t stored = disk_->stored_bytes(t, s);
    const std::uint32_t held = from < stored ? static_cast<std::uint32_t>(std::min<std::uint64_t>(stored - from, count))
                                             : 0;
    if (held && !stream_->read_at(disk_->disk_offset + disk_->data_offset(t, s) + from, held, dest)) return false;
    std::memset(dest + held, 0, count - held);
    return true;
}

ResultCode D88Image::read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) {
    if (!disk_) return dest.empty() ? RESULT_OK : RESULT_READ_FAILED;
    const DiskTables& d = *disk_;
    if (!d.stored.empty())
        return read_linear_by_piece(
            d.index,
            [&](std::uint32_t t, std::uint32_t s, std::uint64_t skip, std::uint32_t count, std::uint8_t* out) {
                return read_part(t, s, skip, count, out);
            },
            offset, dest);
    auto data_at = [&](std::uint32_t t, std::uint32_t s) { return d.disk_offset + d.data_offset(t, s); };
    return read_linear_from_stream(d.index, *stream_, data_at, offset, dest);
}

void D88Image::get_disk_info(DiskInfo& out) {
    reset_disk_info(out);
    if (!disk_) return;
    out.track_count = disk_->track_slots;
    out.write_protected = disk_->header[PROTECT] != 0 ? 1 : 0;
    out.density = d88_density_from_media(disk_->header[MEDIA], disk_->summary.tracks_with_sectors);
}

void D88Image::get_track_info(std::uint32_t track, TrackInfo& out) {
    reset_track_info(out);
    if (!disk_ || track >= disk_->track_slots || disk_->track_first[track] < 0) {
        out.absent = 1;
        return;
    }
    out.sector_count = disk_->track_sectors(track);
}

void D88Image::get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) {
    reset_sector_info(out);
    if (!disk_ || disk_->is_absent(track, sector)) {
        out.absent = 1;
        return;
    }
    const SectorHeader& h = disk_->sector(track, sector);
    out.c = h[0];
    out.h = h[1];
    out.r = h[2];
    out.n = h[3];
    out.fm = h[6] != 0 ? 1 : 0;
    out.deleted = h[7] != 0 ? 1 : 0;
    out.status = h[8];
    out.size = data_size_field(h);
}

ResultCode D88Image::read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) {
    if (!disk_ || disk_->is_absent(track, sector)) return RESULT_READ_FAILED;
    const std::uint32_t size = data_size_field(disk_->sector(track, sector));
    if (dest.size() < size) return RESULT_READ_FAILED;
    return read_part(track, sector, 0, size, dest.data()) ? RESULT_OK : RESULT_READ_FAILED;
}

std::span<const std::uint8_t> D88Image::sector_data(std::uint32_t track, std::uint32_t sector) {
    if (!disk_ || disk_->is_absent(track, sector)) return {};
    const std::uint32_t size = data_size_field(disk_->sector(track, sector));
    // A sector the file cuts short reads with zeros for the rest.
    if (disk_->stored_bytes(track, sector) < size) return {};
    return held_.held(*stream_, disk_->disk_offset + disk_->data_offset(track, sector), size);
}

Geometry D88Image::get_geometry() {
    if (!disk_) return Geometry{};
    const SectorIndexSummary& s = disk_->summary;
    return Geometry{s.tracks_with_sectors, s.sectors_per_track, s.sector_size};
}

bool D88Image::get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) {
    std::uint32_t n = 0;
    if (disk_)
        while (n < NAME_SIZE && n < capacity && disk_->header[n] != 0) {
            dest[n] = disk_->header[n];
            ++n;
        }
    length = n;
    return true;
}

void D88Image::check_integrity(std::vector<ImageWarning>& out) {
    out.insert(out.end(), file_notices_.begin(), file_notices_.end());
    if (!disk_) return;
    out.insert(out.end(), disk_->notices.begin(), disk_->notices.end());
    content_notices(*stream_, *disk_, selected_, out);
}

}  // namespace

std::int32_t d88_density_from_media(std::uint8_t media, std::uint32_t tracks_with_sectors) {
    switch (media) {
        case 0x00:
            return tracks_with_sectors <= 42 ? DENSITY_1D : DENSITY_2D;
        case 0x10:
            return DENSITY_2DD;
        case 0x20:
            return DENSITY_2HD;
        case 0x30:
            return DENSITY_1D;
        case 0x40:
            return DENSITY_1DD;
        default:
            return DENSITY_UNSET;
    }
}

std::uint8_t d88_media_from_density(std::int32_t density) {
    switch (density) {
        case DENSITY_2D:
        case DENSITY_1D:
            return 0x00;
        case DENSITY_2DD:
        case DENSITY_1DD:
            return 0x10;
        default:
            return 0x20;
    }
}

ResultCode open_d88(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out) {
    return open_image_as<D88Image>(out, open, user_data, path, read_only);
}

ResultCode write_d88(FileStream& out, DiskImage& source) {
    return guard_no_memory([&]() -> ResultCode {
        SectorWalk walk(source);
        Header header{};
        // The disk name carries the source's comment, as far as its 17 bytes go: a
        // D88 copy of a D88 keeps its name.
        std::uint32_t name_length = 0;  // a source without one leaves the name zero
        source.get_comment(header.data(), NAME_SIZE, name_length);
        header[PROTECT] = walk.disk().write_protected ? 0x10 : 0x00;
        header[MEDIA] = d88_media_from_density(walk.disk().density);
        if (!out.write_at(0, D88_HEADER_SIZE, header.data())) return RESULT_WRITE_FAILED;

        // Offsets and the disk size are 32-bit: a larger disk cannot be written.
        std::uint64_t position = D88_HEADER_SIZE;
        ResultCode r = walk.for_each_track([&](const WalkTrack& track) -> ResultCode {
            if (track.sectors.empty()) return RESULT_OK;
            // The driver refuses such sources; a direct caller gets a failure, not a
            // silently shorter disk.
            if (track.slot >= D88_CAPACITY.track_slots || track.sectors.size() > D88_CAPACITY.sectors_per_track)
                return RESULT_WRITE_FAILED;
            put_le32(header.data(), TRACK_TABLE + 4 * track.slot, static_cast<std::uint32_t>(position));
            for (const WalkSector& sector : track.sectors) {
                const SectorInfo& s = sector.info;
                if (position + D88_SECTOR_HEADER_SIZE + s.size > 0xFFFFFFFFull) return RESULT_WRITE_FAILED;
                std::span<const std::uint8_t> data;
                ResultCode rr = walk.read(track, sector, data);
                if (rr != RESULT_OK) return rr;
                SectorHeader sh{};
                sh[0] = s.c;
                sh[1] = s.h;
                sh[2] = s.r;
                sh[3] = s.n;
                put_le16(sh.data(), 4, static_cast<std::uint16_t>(track.sectors.size()));
                sh[6] = s.fm ? 0x40 : 0x00;
                sh[7] = s.deleted ? 0x10 : 0x00;
                sh[8] = s.status;
                put_le16(sh.data(), 14, static_cast<std::uint16_t>(s.size));
                if (!out.write_at(position, D88_SECTOR_HEADER_SIZE, sh.data())) return RESULT_WRITE_FAILED;
                position += D88_SECTOR_HEADER_SIZE;
                if (!out.write_at(position, s.size, data.data())) return RESULT_WRITE_FAILED;
                position += s.size;
            }
            return RESULT_OK;
        });
        if (r != RESULT_OK) return r;

        put_le32(header.data(), DISK_SIZE, static_cast<std::uint32_t>(position));
        if (!out.write_at(0, D88_HEADER_SIZE, header.data())) return RESULT_WRITE_FAILED;
        return RESULT_OK;
    });
}

}  // namespace zota
