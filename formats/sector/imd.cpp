// ImageDisk (IMD) images. Little-endian; records follow the header to the end of the file.
//
// Header:
//   "IMD "   then text up to the first 0x1A: the rest of the first line (version and
//            date, "IMD 1.18: DD/MM/YYYY HH:MM:SS"), CR LF, the comment, 0x1A.
//            The comment is the text between the first line's end and the 0x1A, less
//            one final CR LF (written: the comment, CR LF, when there is one).
//
// Track record (no count, no terminator):
//   0  u8   mode: 0, 1, 2 FM at 500, 300, 250 kbit/s; 3, 4, 5 MFM at 500, 300, 250
//   1  u8   cylinder 0..255
//   2  u8   head: bit 0 the head; 0x80 a cylinder map follows, 0x40 a head map
//           follows; bits 1..5 are 0
//   3  u8   sectors n, 0..255 (0: an unformatted track)
//   4  u8   size code 0..6, 128 << code bytes for every sector; 0xFF: a size map
//   5  n    R of each sector, in track order
//   .  n    C of each sector, if flagged (else the record's cylinder)
//   .  n    H of each sector, if flagged (else the record's head)
//   .  2n   u16 size of each sector, if the size code is 0xFF: 128, 256, .. 8192
//   .       n data records in the same order: a type byte, then
//             0  nothing: the ID has no data field
//             1  the data            2  one byte, repeated over the sector
//             3, 4  as 1, 2 with a deleted-data mark
//             5, 6  as 1, 2 read with a data CRC error
//             7, 8  deleted and with a data CRC error
//
// Tracks lie in the slot 2 x cylinder + head of their own fields, wherever the
// record stands; a later record of the same track replaces an earlier one. Fewer
// than 5 bytes after the last record cannot start one and are read past. A disk
// of more than 16 MiB of sector data (MAX_DECODED_BYTES) is refused. A file cut
// in its last record (a copy that stopped) opens damaged: a track whose maps are
// cut is missing, and the sectors whose data records are cut keep their IDs
// without data.
#include "formats/sector/imd.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "base/bytes.h"
#include "core/sector_index.h"

namespace zota {

namespace {

constexpr std::uint8_t END_OF_HEADER = 0x1A;
constexpr std::uint32_t RECORD_HEAD = 5;
constexpr std::uint8_t CYLINDER_MAP = 0x80;
constexpr std::uint8_t HEAD_MAP = 0x40;
constexpr std::uint8_t HEAD_BIT = 0x01;
constexpr std::uint8_t SIZE_MAP = 0xFF;
constexpr std::uint8_t MAX_SIZE_CODE = 6;
constexpr std::uint8_t MAX_MODE = 5;
constexpr std::uint8_t MAX_TYPE = 8;
constexpr std::uint32_t SLOTS = 512;  // 256 cylinders x 2 heads

// Modes 0..2 are FM, 3..5 MFM, each at 500, 300, 250 kbit/s.
constexpr bool mode_is_fm(std::uint8_t mode) { return mode < 3; }
constexpr std::uint32_t mode_rate(std::uint8_t mode) {
    constexpr std::uint32_t RATES[] = {500, 300, 250};
    return RATES[mode % 3];
}

// Types 1..8: type - 1 has bit 0 compressed, bit 1 deleted, bit 2 data CRC error.
constexpr bool type_has_data(std::uint8_t type) { return type != 0; }
constexpr bool type_compressed(std::uint8_t type) { return type != 0 && ((type - 1) & 1) != 0; }
constexpr bool type_deleted(std::uint8_t type) { return type != 0 && ((type - 1) & 2) != 0; }
constexpr bool type_crc_error(std::uint8_t type) { return type != 0 && ((type - 1) & 4) != 0; }

ImageWarning warning(ImageWarningKind kind, std::uint32_t track, std::uint64_t found) {
    ImageWarning w;
    w.kind = kind;
    w.track = track;
    w.found = found;
    return w;
}

struct ImdSector {
    std::uint8_t c = 0, h = 0, r = 0, n = 0;
    std::uint8_t type = 0;
    std::uint8_t fill = 0;    // the byte of a compressed record
    std::uint64_t data = 0;   // file offset of an uncompressed record's data
};

struct ImdTrack {
    bool present = false;
    std::uint8_t mode = 0;
    std::vector<ImdSector> sectors;
};

class ImdImage final : public DiskImage, public SectorIndexSource {
public:
    ResultCode open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only);

    ResultCode read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) override;
    std::uint64_t linear_size() const override { return summary_.linear_size; }
    void get_disk_info(DiskInfo& out) override;
    void get_track_info(std::uint32_t track, TrackInfo& out) override;
    void get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) override;
    void get_sector_fill(std::uint32_t track, std::uint32_t sector, std::uint8_t& flag,
                         std::uint8_t& byte) override;
    ResultCode read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) override;
    std::span<const std::uint8_t> sector_data(std::uint32_t track, std::uint32_t sector) override;
    Geometry get_geometry() override {
        return {summary_.tracks_with_sectors, summary_.sectors_per_track, summary_.sector_size};
    }
    bool get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) override;
    void check_integrity(std::vector<ImageWarning>& out) override {
        out.insert(out.end(), warnings_.begin(), warnings_.end());
    }
    std::vector<ImageDamage> damage() const override { return damage_; }

    std::uint32_t max_slots() const override { return max_slots_; }
    std::uint32_t slots_on_track(std::uint32_t t) const override {
        return t < track_count_ ? static_cast<std::uint32_t>(tracks_[t].sectors.size()) : 0;
    }
    bool is_absent(std::uint32_t t, std::uint32_t s) const override { return s >= slots_on_track(t); }
    SectorId sector_identity(std::uint32_t t, std::uint32_t s) const override {
        const ImdSector& x = tracks_[t].sectors[s];
        return SectorId{x.c, x.h, x.r, x.n, mode_is_fm(tracks_[t].mode) ? 1u : 0u};
    }

private:
    ResultCode read_header(std::uint64_t file_size, std::uint64_t& position);
    ResultCode read_record(std::uint64_t file_size, std::uint64_t& position);
    bool read_range(std::uint32_t t, std::uint32_t s, std::uint64_t within, std::uint32_t count,
                    std::uint8_t* dest);
    std::int32_t density() const;

    FileStreamPtr stream_;
    StreamBytes held_;  // stream_'s bytes, for sector_data
    std::vector<std::uint8_t> comment_;
    std::vector<ImdTrack> tracks_ = std::vector<ImdTrack>(SLOTS);
    std::uint32_t track_count_ = 0;  // 2 x (highest cylinder + 1)
    std::uint32_t max_slots_ = 0;
    std::vector<ImageWarning> warnings_;  // what the open read past
    std::vector<ImageDamage> damage_;     // the track the file ends in
    SectorIndexSummary summary_;
    SectorIndex index_;
};

ResultCode ImdImage::open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only) {
    ResultCode r = open_through(open, user_data, path, read_only, stream_);
    if (r != RESULT_OK) return r;
    std::uint64_t file_size = 0;
    if (!stream_->size(file_size)) return RESULT_SIZE_FAILED;

    std::uint64_t position = 0;
    r = read_header(file_size, position);
    if (r != RESULT_OK) return r;
    while (file_size - position >= RECORD_HEAD) {
        r = read_record(file_size, position);
        if (r != RESULT_OK) return r;
    }
    if (position < file_size) warnings_.push_back(warning(WARN_TRAILING_BYTES, WARNING_NO_TRACK, file_size - position));
    // A cut file of which nothing is left is no image.
    if (!damage_.empty() &&
        std::none_of(tracks_.begin(), tracks_.end(), [](const ImdTrack& t) { return t.present; }))
        return refuse(RESULT_BAD_FORMAT, REFUSED_PAST_END);

    for (std::uint32_t t = 0; t < track_count_; ++t)
        max_slots_ = std::max(max_slots_, static_cast<std::uint32_t>(tracks_[t].sectors.size()));
    r = build_sector_index(*this, track_count_, summary_, index_);
    if (r != RESULT_OK) return r;
    // A repeated byte, or an ID without data, takes one byte of the file for up to
    // 8192 of the disk's: a small file would otherwise stand for gigabytes.
    if (summary_.linear_size > MAX_DECODED_BYTES) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);
    return RESULT_OK;
}

ResultCode ImdImage::read_header(std::uint64_t file_size, std::uint64_t& position) {
    std::array<std::uint8_t, 4> signature;
    if (file_size < signature.size() || !stream_->read_at(0, 4, signature.data()) ||
        std::memcmp(signature.data(), "IMD ", 4) != 0)
        return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);

    // The header text is as long as the file lets it be; it is read in pieces.
    std::vector<std::uint8_t> text;
    std::array<std::uint8_t, 4096> piece;
    std::uint64_t at = signature.size();
    for (;;) {
        if (at >= file_size) return refuse(RESULT_BAD_FORMAT, REFUSED_PAST_END);  // no 0x1A
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(piece.size(), file_size - at));
        if (!stream_->read_at(at, count, piece.data())) return RESULT_READ_FAILED;
        std::uint8_t* end = std::find(piece.data(), piece.data() + count, END_OF_HEADER);
        text.insert(text.end(), piece.data(), end);
        if (end != piece.data() + count) break;
        at += count;
    }
    position = signature.size() + text.size() + 1;

    // The first line is the version and date; a line may end in LF alone.
    auto line_end = std::find(text.begin(), text.end(), '\n');
    if (line_end == text.end()) return RESULT_OK;
    comment_.assign(line_end + 1, text.end());
    const std::size_t n = comment_.size();
    if (n >= 2 && comment_[n - 2] == '\r' && comment_[n - 1] == '\n')
        comment_.resize(n - 2);
    else if (n >= 1 && comment_[n - 1] == '\n')
        comment_.resize(n - 1);
    return RESULT_OK;
}

ResultCode ImdImage::read_record(std::uint64_t file_size, std::uint64_t& position) {
    std::array<std::uint8_t, RECORD_HEAD> head;
    if (!stream_->read_at(position, RECORD_HEAD, head.data())) return RESULT_READ_FAILED;
    position += RECORD_HEAD;
    const std::uint8_t mode = head[0], cylinder = head[1], flags = head[2], count = head[3], code = head[4];
    if (mode > MAX_MODE) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    if ((flags & ~(CYLINDER_MAP | HEAD_MAP | HEAD_BIT)) != 0) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    if (code > MAX_SIZE_CODE && code != SIZE_MAP) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    const std::uint8_t physical_head = flags & HEAD_BIT;

    // The maps: R always, C and H when flagged, sizes for code 0xFF.
    const bool cylinder_map = (flags & CYLINDER_MAP) != 0, head_map = (flags & HEAD_MAP) != 0;
    const std::uint32_t map_bytes =
        count * (1u + (cylinder_map ? 1u : 0u) + (head_map ? 1u : 0u) + (code == SIZE_MAP ? 2u : 0u));
    const std::uint32_t slot = 2u * cylinder + physical_head;
    // The file ends in this track's maps: the track is missing.
    if (map_bytes > file_size - position) {
        damage_.push_back({DAMAGE_TRUNCATED, {}, slot, file_size});
        position = file_size;
        return RESULT_OK;
    }
    std::array<std::uint8_t, 255 * 5> maps;  // the most four maps can take
    if (map_bytes != 0 && !stream_->read_at(position, map_bytes, maps.data())) return RESULT_READ_FAILED;
    position += map_bytes;
    const std::uint8_t* r_map = maps.data();
    const std::uint8_t* c_map = r_map + count;
    const std::uint8_t* h_map = c_map + (cylinder_map ? count : 0);
    const std::uint8_t* size_map = h_map + (head_map ? count : 0);

    ImdTrack& track = tracks_[slot];
    // Only a few: a file of nothing but one record again and again stays small.
    if (track.present && warnings_.size() < 64) warnings_.push_back(warning(WARN_TRACK_REPLACED, slot, 0));
    track.present = true;
    track.mode = mode;
    track.sectors.assign(count, ImdSector{});
    track_count_ = std::max<std::uint32_t>(track_count_, 2u * (cylinder + 1u));

    for (std::uint32_t s = 0; s < count; ++s) {
        ImdSector& sector = track.sectors[s];
        sector.r = r_map[s];
        sector.c = cylinder_map ? c_map[s] : cylinder;
        sector.h = head_map ? h_map[s] : physical_head;
        if (code == SIZE_MAP) {
            const std::uint16_t size = le16(size_map, 2 * s);
            if (!std::has_single_bit(size) || size < 128 || size > size_from_code(MAX_SIZE_CODE))
                return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
            sector.n = code_from_size(size);
        } else {
            sector.n = code;
        }

        // The file ends in this sector's data record: it and those after it keep
        // their IDs, without data.
        auto cut_here = [&] {
            for (std::uint32_t k = s; k < count; ++k) {
                ImdSector& rest = track.sectors[k];
                rest.r = r_map[k];
                rest.c = cylinder_map ? c_map[k] : cylinder;
                rest.h = head_map ? h_map[k] : physical_head;
                rest.type = 0;
                if (k > s) rest.n = code == SIZE_MAP ? code_from_size(le16(size_map, 2 * k)) : code;
            }
            damage_.push_back({DAMAGE_TRUNCATED, {}, slot, file_size});
            position = file_size;
            return RESULT_OK;
        };
        if (position >= file_size) return cut_here();
        if (!stream_->read_at(position, 1, &sector.type)) return RESULT_READ_FAILED;
        position += 1;
        if (sector.type > MAX_TYPE) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
        if (!type_has_data(sector.type)) continue;
        const std::uint64_t stored = type_compressed(sector.type) ? 1 : size_from_code(sector.n);
        if (stored > file_size - position) return cut_here();
        if (type_compressed(sector.type)) {
            if (!stream_->read_at(position, 1, &sector.fill)) return RESULT_READ_FAILED;
        } else {
            sector.data = position;
        }
        position += stored;
    }
    return RESULT_OK;
}

std::int32_t ImdImage::density() const {
    // The rate tells high density; below it, as the other double-density
    // containers do, sides and cylinders tell the kinds apart.
    bool two_sides = false, double_track = false, any = false;
    for (std::uint32_t t = 0; t < track_count_; ++t) {
        const ImdTrack& track = tracks_[t];
        if (track.sectors.empty()) continue;
        if (mode_rate(track.mode) == 500) return DENSITY_2HD;
        any = true;
        if (t & 1) two_sides = true;
        if (t / 2 >= FIRST_DOUBLE_TRACK_CYLINDER) double_track = true;
    }
    return any ? double_density_kind(two_sides, double_track) : DENSITY_UNSET;
}

void ImdImage::get_disk_info(DiskInfo& out) {
    reset_disk_info(out);
    out.track_count = track_count_;
    out.density = density();
}

void ImdImage::get_track_info(std::uint32_t track, TrackInfo& out) {
    reset_track_info(out);
    if (track >= track_count_ || !tracks_[track].present) {
        out.absent = 1;
        return;
    }
    out.sector_count = static_cast<std::uint32_t>(tracks_[track].sectors.size());
    out.data_rate = mode_rate(tracks_[track].mode);
}

void ImdImage::get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) {
    reset_sector_info(out);
    if (is_absent(track, sector)) {
        out.absent = 1;
        return;
    }
    const ImdSector& s = tracks_[track].sectors[sector];
    out.c = s.c;
    out.h = s.h;
    out.r = s.r;
    out.n = s.n;
    out.fm = mode_is_fm(tracks_[track].mode) ? 1 : 0;
    out.deleted = type_deleted(s.type) ? 1 : 0;
    out.status = !type_has_data(s.type) ? STATUS_NO_DATA
                 : type_crc_error(s.type) ? STATUS_DATA_CRC
                 : out.deleted            ? STATUS_DELETED
                                          : STATUS_OK;
    out.size = size_from_code(s.n);
}

void ImdImage::get_sector_fill(std::uint32_t track, std::uint32_t sector, std::uint8_t& flag, std::uint8_t& byte) {
    flag = 0;
    if (is_absent(track, sector)) return;
    const ImdSector& s = tracks_[track].sectors[sector];
    if (!type_compressed(s.type)) return;
    flag = 1;
    byte = s.fill;
}

// A sector without a data field reads as zeros.
bool ImdImage::read_range(std::uint32_t t, std::uint32_t s, std::uint64_t within, std::uint32_t count,
                          std::uint8_t* dest) {
    const ImdSector& x = tracks_[t].sectors[s];
    if (within + count > size_from_code(x.n)) return false;
    if (!type_has_data(x.type) || type_compressed(x.type)) {
        std::memset(dest, type_has_data(x.type) ? x.fill : 0, count);
        return true;
    }
    return stream_->read_at(x.data + within, count, dest);
}

ResultCode ImdImage::read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) {
    return read_linear_by_piece(
        index_, [this](std::uint32_t t, std::uint32_t s, std::uint64_t within, std::uint32_t count,
                       std::uint8_t* out) { return read_range(t, s, within, count, out); },
        offset, dest);
}

std::span<const std::uint8_t> ImdImage::sector_data(std::uint32_t track, std::uint32_t sector) {
    if (is_absent(track, sector)) return {};
    const ImdSector& x = tracks_[track].sectors[sector];
    if (!type_has_data(x.type) || type_compressed(x.type)) return {};
    return held_.held(*stream_, x.data, size_from_code(x.n));
}

ResultCode ImdImage::read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) {
    if (is_absent(track, sector)) return RESULT_READ_FAILED;
    const std::uint32_t size = size_from_code(tracks_[track].sectors[sector].n);
    if (dest.size() < size || !read_range(track, sector, 0, size, dest.data())) return RESULT_READ_FAILED;
    return RESULT_OK;
}

bool ImdImage::get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) {
    length = static_cast<std::uint32_t>(std::min<std::size_t>(capacity, comment_.size()));
    std::copy_n(comment_.begin(), length, dest);
    return true;
}

// ---------------------------------------------------------------------------
// Writing.

// The physical place of a track, by the source's own numbering of its slots (a
// source of more than two heads has heads IMD cannot name).
struct Place {
    std::uint32_t cylinder, head;
};
Place place_of(DiskImage& source, const WalkTrack& track) {
    const std::uint32_t heads = std::max<std::uint32_t>(source.slot_heads(), 1);
    return {track.source_slot / heads, track.source_slot % heads};
}

bool record_can_hold(DiskImage& source, const WalkTrack& track) {
    const Place at = place_of(source, track);
    if (at.cylinder > 255 || at.head > 1) return false;
    for (const WalkSector& s : track.sectors) {
        const SectorInfo& first = track.sectors.front().info;
        if (s.info.n != first.n || (s.info.fm != 0) != (first.fm != 0)) return false;
        if (s.info.n > MAX_SIZE_CODE || s.info.size != size_from_code(s.info.n)) return false;
    }
    return track.sectors.size() <= 255;
}

// A source's own rate where it records one that agrees with its density (the
// reader tells high density by the rates of the tracks with sectors), else the
// usual one of its density.
std::uint8_t mode_for(const WalkTrack& track, std::int32_t density, bool fm) {
    std::uint32_t rate = track.info.data_rate;
    const bool known = rate == 250 || rate == 300 || rate == 500;
    const bool contradicts = density != DENSITY_UNSET && (rate == 500) != (density == DENSITY_2HD);
    if (!known || (contradicts && !track.sectors.empty()))
        rate = density == DENSITY_2HD ? 500 : 250;
    const std::uint8_t step = rate == 500 ? 0 : rate == 300 ? 1 : 2;
    return static_cast<std::uint8_t>((fm ? 0 : 3) + step);
}

std::vector<std::uint8_t> header_text(DiskImage& source) {
    char line[64];
    std::snprintf(line, sizeof line, "IMD 1.18: 01/01/1970 00:00:00\r\n");
    {
        // localtime's result is shared by every caller; conversions may run side by side.
        static std::mutex clock;
        const std::lock_guard<std::mutex> hold(clock);
        const std::time_t now = std::time(nullptr);
        if (const std::tm* t = std::localtime(&now))
            std::snprintf(line, sizeof line, "IMD 1.18: %02d/%02d/%04d %02d:%02d:%02d\r\n", t->tm_mday,
                          t->tm_mon + 1, t->tm_year + 1900, t->tm_hour, t->tm_min, t->tm_sec);
    }
    std::vector<std::uint8_t> text(line, line + std::strlen(line));

    std::vector<std::uint8_t> comment(IMD_COMMENT_KEPT);
    std::uint32_t length = 0;
    if (!source.get_comment(comment.data(), IMD_COMMENT_KEPT, length)) length = 0;
    length = std::min(length, IMD_COMMENT_KEPT);
    // A 0x1A would end the header early: the comment stops before it.
    const auto end = std::find(comment.begin(), comment.begin() + length, END_OF_HEADER);
    if (end != comment.begin()) {
        text.insert(text.end(), comment.begin(), end);
        text.push_back('\r');
        text.push_back('\n');
    }
    text.push_back(END_OF_HEADER);
    return text;
}

}  // namespace

ResultCode open_imd(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out) {
    return open_image_as<ImdImage>(out, open, user_data, path, read_only);
}

bool imd_can_hold(DiskImage& source) {
    ResultCode r = guard_no_memory([&]() -> ResultCode {
        SectorWalk walk(source);
        return walk.for_each_track([&](const WalkTrack& track) {
            return track.sectors.empty() || record_can_hold(source, track) ? RESULT_OK : RESULT_NO_MATCH;
        });
    });
    return r == RESULT_OK;
}

ResultCode write_imd(FileStream& out, DiskImage& source) {
    return guard_no_memory([&]() -> ResultCode {
        SectorWalk walk(source);
        const std::vector<std::uint8_t> header = header_text(source);
        if (!out.write_at(0, static_cast<std::uint32_t>(header.size()), header.data())) return RESULT_WRITE_FAILED;
        std::uint64_t position = header.size();

        std::vector<std::uint8_t> record;
        return walk.for_each_track([&](const WalkTrack& track) -> ResultCode {
            if (track.info.absent) return RESULT_OK;
            const Place at = place_of(source, track);
            // An unformatted track is kept as a record without sectors, so that a
            // blank last cylinder still counts; one past IMD's cylinders holds nothing.
            if (track.sectors.empty() && (at.cylinder > 255 || at.head > 1)) return RESULT_OK;
            // The driver's check refuses such sources; a direct caller gets a failure.
            if (!track.sectors.empty() && !record_can_hold(source, track)) return RESULT_NO_MATCH;

            const bool fm = !track.sectors.empty() && track.sectors.front().info.fm != 0;
            const std::uint8_t code = track.sectors.empty() ? 0 : track.sectors.front().info.n;
            bool other_c = false, other_h = false;
            for (const WalkSector& s : track.sectors) {
                other_c |= s.info.c != at.cylinder;
                other_h |= s.info.h != at.head;
            }
            record.clear();
            record.push_back(mode_for(track, walk.disk().density, fm));
            record.push_back(static_cast<std::uint8_t>(at.cylinder));
            record.push_back(static_cast<std::uint8_t>(at.head | (other_c ? CYLINDER_MAP : 0) |
                                                       (other_h ? HEAD_MAP : 0)));
            record.push_back(static_cast<std::uint8_t>(track.sectors.size()));
            record.push_back(code);
            for (const WalkSector& s : track.sectors) record.push_back(s.info.r);
            if (other_c)
                for (const WalkSector& s : track.sectors) record.push_back(s.info.c);
            if (other_h)
                for (const WalkSector& s : track.sectors) record.push_back(s.info.h);

            for (const WalkSector& s : track.sectors) {
                // An ID without a data field has nothing to carry; other statuses
                // than a data CRC error have no record type.
                if (s.info.status == STATUS_NO_DATA) {
                    record.push_back(0);
                    continue;
                }
                const std::uint8_t type = static_cast<std::uint8_t>(
                    1 + (s.info.deleted ? 2 : 0) + (s.info.status == STATUS_DATA_CRC ? 4 : 0));
                std::uint8_t fill = 0;
                if (walk.fill(track, s, fill)) {
                    record.push_back(type + 1);
                    record.push_back(fill);
                    continue;
                }
                std::span<const std::uint8_t> data;
                ResultCode r = walk.read(track, s, data);
                if (r != RESULT_OK) return r;
                if (std::all_of(data.begin(), data.end(), [&](std::uint8_t b) { return b == data[0]; })) {
                    record.push_back(type + 1);
                    record.push_back(data[0]);
                } else {
                    record.push_back(type);
                    record.insert(record.end(), data.begin(), data.end());
                }
            }
            if (!out.write_at(position, static_cast<std::uint32_t>(record.size()), record.data()))
                return RESULT_WRITE_FAILED;
            position += record.size();
            return RESULT_OK;
        });
    });
}

}  // namespace zota
