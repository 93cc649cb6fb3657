// X68000 DIM images.
//
// Header (256 bytes):
//   0x00  u8         disk type (table below)
//   0x01  170 x u8   track flags by slot t = 2 x cylinder + head (cylinders 0..84):
//                    nonzero = stored (written 0x01)
//   0xAB  13 bytes   "DIFC HEADER  " (two spaces)
//   0xB8  2 bytes    0 (written; not checked)
//   0xBA  4 bytes    date: weekday (0 = Sunday), BCD year - 1980, BCD month, BCD day
//   0xBE  4 bytes    time: 0, BCD hour, BCD minute, BCD second (not read)
//   0xC2  61 bytes   comment, Shift-JIS, up to its first NUL (written: 60 at most)
//   0xFF  u8         1 when a track past the type's standard ones is stored, else 0
//
//   type  name       track                       standard  IDs of slot t (C = t / 2, H = t % 2)
//   0x00  2HD         8 x 1024                   77 cyl.   R 1..8
//   0x01  2HS         9 x 1024                   80        R 10..18; slot 0: R 1, 11..18
//   0x02  2HC        15 x 512                    80        R 1..15
//   0x03  2HDE        9 x 1024                   80        R 1..9, H 0x80 + head; slot 0's first: H 0
//   0x09  2HQ        18 x 512                    80        R 1..18
//   0x11  N88-BASIC  26 x 256; slot 0: 26 x 128  77        R 1..26; slot 0 FM, in the first half of its room
//
// Data from 0x100: each flagged track in slot order, the type's bytes long (26 x
// 256 for every slot of type 0x11), its sectors in the order of the table. An
// unflagged track takes no room: the data is the sectors in C, H, R order.
#include "formats/sector/dim.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "core/sector_index.h"

namespace zota {

namespace {

constexpr std::size_t TYPE = 0x00;
constexpr std::size_t FLAGS = 0x01;
constexpr std::size_t SIGNATURE = 0xAB;
constexpr std::size_t DATE_TIME = 0xBA;
constexpr std::size_t COMMENT = 0xC2;
constexpr std::size_t OVER_TRACK = 0xFF;
constexpr char SIGNATURE_TEXT[] = "DIFC HEADER  ";
constexpr std::size_t SIGNATURE_SIZE = sizeof SIGNATURE_TEXT - 1;

using Header = std::array<std::uint8_t, DIM_HEADER_SIZE>;

struct DimType {
    std::uint8_t code;
    const char* name;
    std::uint32_t sectors;
    std::uint8_t n;
    std::uint32_t standard_tracks;  // tracks past these need the over-track flag

    std::uint32_t sector_size() const { return size_from_code(n); }
    std::uint32_t track_bytes() const { return sectors * sector_size(); }
    bool basic() const { return code == 0x11; }
    // Type 0x11's slot 0 holds FM sectors of 128 bytes in the first half of its room.
    std::uint8_t n_on(std::uint32_t t) const { return basic() && t == 0 ? 0 : n; }

    SectorId id(std::uint32_t t, std::uint32_t s) const {
        SectorId id{static_cast<std::uint8_t>(t / 2), static_cast<std::uint8_t>(t % 2),
                    static_cast<std::uint8_t>(s + 1), n_on(t), basic() && t == 0 ? 1u : 0u};
        if (code == 0x01 && !(t == 0 && s == 0)) id.r = static_cast<std::uint8_t>(s + 10);
        if (code == 0x03 && !(t == 0 && s == 0)) id.h = static_cast<std::uint8_t>(0x80 + t % 2);
        return id;
    }
};

constexpr DimType TYPES[] = {
    {0x00, "2HD", 8, 3, 154}, {0x01, "2HS", 9, 3, 160},  {0x02, "2HC", 15, 2, 160},
    {0x03, "2HDE", 9, 3, 160}, {0x09, "2HQ", 18, 2, 160}, {0x11, "N88-BASIC", 26, 1, 154},
};

const DimType* type_of(std::uint8_t code) {
    for (const DimType& t : TYPES)
        if (t.code == code) return &t;
    return nullptr;
}

// A boot sector of the PC's 18-sector disks: 512 bytes a sector, 18 a track.
bool looks_like_18_sector_boot(const std::uint8_t* b) {
    return b[11] == 0x00 && b[12] == 0x02 && b[24] == 0x12 && b[25] == 0x00;
}

ImageWarning warning(ImageWarningKind kind, std::uint32_t track, std::uint64_t expected, std::uint64_t found) {
    ImageWarning w;
    w.kind = kind;
    w.track = track;
    w.expected = expected;
    w.found = found;
    return w;
}

// A warning that a file can repeat on every track: the first is listed, the
// others counted.
struct Repeated {
    std::optional<ImageWarning> first;
    std::uint64_t more = 0;
    void add(const ImageWarning& w) {
        if (first)
            ++more;
        else
            first = w;
    }
    void flush(std::vector<ImageWarning>& out) const {
        if (first) out.push_back(*first);
        if (more) out.push_back(warning(WARN_MORE, WARNING_NO_TRACK, 0, more));
    }
};

class DimImage final : public DiskImage, public SectorIndexSource {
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
        return held_.held(*stream_, data_at(track, sector), size_from_code(type_->n_on(track)));
    }
    Geometry get_geometry() override {
        return Geometry{summary_.tracks_with_sectors, summary_.sectors_per_track, summary_.sector_size};
    }
    bool get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) override;
    void check_integrity(std::vector<ImageWarning>& out) override {
        out.insert(out.end(), warnings_.begin(), warnings_.end());
    }
    // A file cut inside a track: that track and any after it are not read.
    std::vector<ImageDamage> damage() const override {
        if (!cut_) return {};
        return {ImageDamage{DAMAGE_TRUNCATED, {}, *cut_, file_size_}};
    }

    std::uint32_t max_slots() const override { return type_->sectors; }
    bool is_absent(std::uint32_t t, std::uint32_t s) const override {
        return t >= track_count_ || track_at_[t] < 0 || s >= type_->sectors;
    }
    SectorId sector_identity(std::uint32_t t, std::uint32_t s) const override { return type_->id(t, s); }

private:
    std::uint64_t data_at(std::uint32_t t, std::uint32_t s) const {
        return static_cast<std::uint64_t>(track_at_[t]) + std::uint64_t{s} * size_from_code(type_->n_on(t));
    }

    FileStreamPtr stream_;
    StreamBytes held_;  // stream_'s bytes, for sector_data
    Header header_{};
    const DimType* type_ = nullptr;
    std::uint32_t track_count_ = 0;
    std::array<std::int64_t, DIM_TRACK_SLOTS> track_at_{};  // file offset of a track's data; -1: none
    std::vector<ImageWarning> warnings_;
    std::optional<std::uint32_t> cut_;  // the track the file ends in
    std::uint64_t file_size_ = 0;
    SectorIndexSummary summary_;
    SectorIndex index_;
};

ResultCode DimImage::open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only) {
    ResultCode r = open_through(open, user_data, path, read_only, stream_);
    if (r != RESULT_OK) return r;
    if (!stream_->size(file_size_)) return RESULT_SIZE_FAILED;
    const std::uint64_t file_size = file_size_;
    if (file_size < DIM_HEADER_SIZE) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);
    if (!stream_->read_at(0, DIM_HEADER_SIZE, header_.data())) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    // The NUL after the signature is not asked for: some files lack it.
    if (std::memcmp(header_.data() + SIGNATURE, SIGNATURE_TEXT, SIGNATURE_SIZE) != 0)
        return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);
    type_ = type_of(header_[TYPE]);
    if (!type_) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);

    const std::uint8_t* flags = header_.data() + FLAGS;
    for (std::uint32_t t = 0; t < DIM_TRACK_SLOTS; ++t)
        if (flags[t] != 0) track_count_ = t + 1;

    // A track's length comes from the type, never from the file; each is checked
    // against the file before it is taken. Of a file cut short, the whole tracks
    // are read, and the image is damaged.
    track_at_.fill(-1);
    std::uint64_t position = DIM_HEADER_SIZE;
    Repeated odd_flags, after_gaps;
    for (std::uint32_t t = 0; t < track_count_ && !cut_; ++t) {
        if (flags[t] == 0) continue;
        if (flags[t] != 1) odd_flags.add(warning(WARN_FLAG_VALUE, t, 1, flags[t]));
        if (t > 0 && flags[t - 1] == 0) after_gaps.add(warning(WARN_TRACK_AFTER_GAP, t, 0, 0));
        if (file_size - position < type_->track_bytes()) {
            cut_ = t;
            break;
        }
        track_at_[t] = static_cast<std::int64_t>(position);
        position += type_->track_bytes();
    }
    odd_flags.flush(warnings_);
    after_gaps.flush(warnings_);
    if (!cut_ && position < file_size)
        warnings_.push_back(warning(WARN_BYTES_AFTER_DATA, WARNING_NO_TRACK, 0, file_size - position));

    if (type_->basic() && track_at_[0] >= 0) {
        // The emulator this follows reads slot 0 as FM halves; another reader
        // takes all 26 x 256 as MFM. Both agree on where every track lies.
        const std::uint32_t read = type_->sectors * size_from_code(type_->n_on(0));
        warnings_.push_back(warning(WARN_LAYOUT_UNSURE, 0, 0, type_->track_bytes() - read));
    }
    if (type_->code == 0x03 && track_at_[0] >= 0) {
        // Some tools write an 18 x 512 disk with this type, which has the same
        // track length.
        std::array<std::uint8_t, 26> boot{};
        if (stream_->read_at(static_cast<std::uint64_t>(track_at_[0]), boot.size(), boot.data()) &&
            looks_like_18_sector_boot(boot.data()))
            warnings_.push_back(warning(WARN_LAYOUT_MISLABEL, WARNING_NO_TRACK, type_->sectors, 18));
    }
    return build_sector_index(*this, track_count_, summary_, index_);
}

ResultCode DimImage::read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) {
    return read_linear_from_stream(
        index_, *stream_, [&](std::uint32_t t, std::uint32_t s) { return data_at(t, s); }, offset, dest);
}

void DimImage::get_disk_info(DiskInfo& out) {
    reset_disk_info(out);
    out.track_count = track_count_;
    out.density = DENSITY_2HD;
}

void DimImage::get_track_info(std::uint32_t track, TrackInfo& out) {
    reset_track_info(out);
    if (track >= track_count_ || track_at_[track] < 0) {
        out.absent = 1;
        return;
    }
    out.sector_count = type_->sectors;
    out.data_rate = 500;
}

void DimImage::get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) {
    reset_sector_info(out);
    if (is_absent(track, sector)) {
        out.absent = 1;
        return;
    }
    const SectorId id = type_->id(track, sector);
    out.c = id.c;
    out.h = id.h;
    out.r = id.r;
    out.n = id.n;
    out.fm = id.fm;
    out.size = size_from_code(id.n);
}

ResultCode DimImage::read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) {
    if (is_absent(track, sector)) return RESULT_READ_FAILED;
    const std::uint32_t size = size_from_code(type_->n_on(track));
    if (dest.size() < size || !stream_->read_at(data_at(track, sector), size, dest.data())) return RESULT_READ_FAILED;
    return RESULT_OK;
}

bool DimImage::get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) {
    std::uint32_t n = 0;
    while (n < DIM_COMMENT_SIZE && n < capacity && header_[COMMENT + n] != 0) {
        dest[n] = header_[COMMENT + n];
        ++n;
    }
    length = n;
    return true;
}

// ---------------------------------------------------------------------------
// Which type reproduces a source.

// The type a track's layout names, by its first track with sectors: 9 x 1024
// is 2HDE when its heads carry 0x80, else 2HS.
const DimType* type_for(const WalkTrack& track) {
    const std::uint32_t count = static_cast<std::uint32_t>(track.sectors.size());
    const std::uint32_t size = track.sectors.front().info.size;
    const bool high_heads = std::any_of(track.sectors.begin(), track.sectors.end(),
                                        [](const WalkSector& s) { return s.info.h >= 0x80; });
    for (const DimType& t : TYPES)
        if (!t.basic() && t.sectors == count && t.sector_size() == size && (t.code != 0x01 || !high_heads) &&
            (t.code != 0x03 || high_heads))
            return &t;
    return nullptr;
}

bool uniform_size(const WalkTrack& track) {
    return std::all_of(track.sectors.begin(), track.sectors.end(),
                       [&](const WalkSector& s) { return s.info.size == track.sectors.front().info.size; });
}

// What keeps the track from reading back from the type's made-up IDs; NONE
// when nothing does.
LayoutMismatch track_mismatch(const DimType& type, const WalkTrack& track) {
    LayoutMismatch m;
    m.track = track.slot;
    m.layout = type.name;
    m.count = static_cast<std::uint32_t>(track.sectors.size());
    m.size = uniform_size(track) ? track.sectors.front().info.size : 0;
    m.want_count = type.sectors;
    m.want_size = type.sector_size();
    for (const WalkSector& s : track.sectors) {
        m.sector = s.slot;
        const SectorInfo& i = s.info;
        if (i.fm) m.kind = LayoutMismatch::FM;
        else if (i.deleted || i.status == STATUS_DELETED) m.kind = LayoutMismatch::DELETED;
        else if (i.status != STATUS_OK) m.kind = LayoutMismatch::STATUS, m.found = i.status;
        else if (i.n > 7 || i.size != size_from_code(i.n))
            m.kind = LayoutMismatch::SIZE, m.found = i.size, m.expected = size_from_code(i.n);
        if (m.kind != LayoutMismatch::NONE) return m;
    }
    m.sector = -1;
    if (m.count != type.sectors || m.size != type.sector_size()) {
        m.kind = LayoutMismatch::OTHER_LAYOUT;
        return m;
    }
    // Each of the table's IDs once, in any order.
    std::array<bool, 18> taken{};
    for (std::size_t k = 0; k < track.sectors.size(); ++k) {
        const WalkSector& s = track.sectors[k];
        m.sector = s.slot;
        std::uint32_t place = 0;
        while (place < type.sectors && type.id(track.slot, place).r != s.info.r) ++place;
        if (place == type.sectors || taken[place]) {
            // The R that is missing from the track, or the one due here.
            std::uint32_t due = static_cast<std::uint32_t>(k);
            if (place < type.sectors)
                due = static_cast<std::uint32_t>(std::find(taken.begin(), taken.begin() + type.sectors, false) - taken.begin());
            m.kind = LayoutMismatch::ID_FIELD, m.field = 'R', m.found = s.info.r;
            m.expected = type.id(track.slot, due).r;
            return m;
        }
        taken[place] = true;
        const SectorId want = type.id(track.slot, place);
        if (s.info.c != want.c) m.kind = LayoutMismatch::ID_FIELD, m.field = 'C', m.found = s.info.c, m.expected = want.c;
        else if (s.info.h != want.h)
            m.kind = LayoutMismatch::ID_FIELD, m.field = 'H', m.found = s.info.h, m.expected = want.h;
        else if (s.info.n != want.n)
            m.kind = LayoutMismatch::ID_FIELD, m.field = 'N', m.found = s.info.n, m.expected = want.n;
        if (m.kind != LayoutMismatch::NONE) return m;
    }
    m.sector = -1;
    return m;
}

// The type for the source (RESULT_OK), or the first thing no type reproduces
// (RESULT_NO_MATCH). A disk without sectors is an empty 2HD one.
ResultCode choose_type(DiskImage& source, const DimType*& chosen, LayoutMismatch& why) {
    why = LayoutMismatch{};
    chosen = nullptr;
    const ResultCode r = guard_no_memory([&]() -> ResultCode {
        SectorWalk walk(source);
        const std::int32_t density = walk.disk().density;
        if (density != DENSITY_UNSET && density != DENSITY_2HD) {
            why.kind = LayoutMismatch::DENSITY;
            why.found = static_cast<std::uint32_t>(density);
            return RESULT_NO_MATCH;
        }
        return walk.for_each_track([&](const WalkTrack& track) -> ResultCode {
            if (track.sectors.empty()) return RESULT_OK;
            if (track.slot >= DIM_TRACK_SLOTS) {
                why.kind = LayoutMismatch::PLACE;
                why.track = track.slot;
                why.want_count = DIM_TRACK_SLOTS / 2;
                return RESULT_NO_MATCH;
            }
            if (!chosen) chosen = type_for(track);
            if (!chosen) {
                // A sector whose data disagrees with its size code says more than
                // the sizes it makes uneven.
                why = track_mismatch(TYPES[0], track);
                if (why.kind == LayoutMismatch::SIZE) return RESULT_NO_MATCH;
                why = LayoutMismatch{};
                why.track = track.slot;
                why.count = static_cast<std::uint32_t>(track.sectors.size());
                why.size = uniform_size(track) ? track.sectors.front().info.size : 0;
                // 26-sector disks have a type, but no two of its readers read it alike.
                why.kind = why.count == 26 ? LayoutMismatch::UNSURE_LAYOUT : LayoutMismatch::NO_LAYOUT;
                if (why.count == 26) why.layout = type_of(0x11)->name;
                return RESULT_NO_MATCH;
            }
            why = track_mismatch(*chosen, track);
            return why.kind == LayoutMismatch::NONE ? RESULT_OK : RESULT_NO_MATCH;
        });
    });
    if (r == RESULT_NO_MATCH && why.kind == LayoutMismatch::NONE) {
        // The walk's own refusal: sectors on a head past the second.
        why.kind = LayoutMismatch::PLACE;
        why.track = WALK_NO_SLOT;
        why.want_count = DIM_TRACK_SLOTS / 2;
    }
    if (r == RESULT_OK && !chosen) chosen = &TYPES[0];
    return r;
}

std::uint8_t bcd(int v) { return static_cast<std::uint8_t>((v / 10) << 4 | v % 10); }

}  // namespace

std::array<std::uint8_t, 8> dim_date_time(const std::optional<platform::CalendarTime>& when) {
    std::array<std::uint8_t, 8> b{};
    if (!when) return b;
    const platform::CalendarTime& t = *when;
    const bool valid = t.year >= 1980 && t.year <= 2079 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
                       t.day <= 31 && t.weekday >= 0 && t.weekday <= 6 && t.hour >= 0 && t.hour <= 23 &&
                       t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 60;
    if (!valid) return b;
    // The leading byte of the time is left 0: its meaning is not known, and no
    // reader looks at it.
    b = {static_cast<std::uint8_t>(t.weekday), bcd(t.year - 1980), bcd(t.month), bcd(t.day),
         0, bcd(t.hour), bcd(t.minute), bcd(std::min(t.second, 59))};
    return b;
}

ResultCode open_dim(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out) {
    return open_image_as<DimImage>(out, open, user_data, path, read_only);
}

bool dim_can_hold(DiskImage& source) {
    const DimType* type = nullptr;
    LayoutMismatch why;
    return choose_type(source, type, why) == RESULT_OK;
}

bool dim_why_not(DiskImage& source, LayoutMismatch& out) {
    const DimType* type = nullptr;
    return choose_type(source, type, out) == RESULT_NO_MATCH;
}

ResultCode write_dim(FileStream& out, DiskImage& source) {
    const DimType* type = nullptr;
    LayoutMismatch why;
    // The driver's check refuses such sources; a direct caller gets a failure.
    if (ResultCode r = choose_type(source, type, why); r != RESULT_OK) return r;
    return guard_no_memory([&]() -> ResultCode {
        SectorWalk walk(source);
        Header header{};
        header[TYPE] = type->code;
        std::memcpy(header.data() + SIGNATURE, SIGNATURE_TEXT, SIGNATURE_SIZE);
        const std::array<std::uint8_t, 8> stamp = dim_date_time(platform::local_time());
        std::copy(stamp.begin(), stamp.end(), header.begin() + DATE_TIME);
        std::uint32_t comment_length = 0;
        if (!source.get_comment(header.data() + COMMENT, DIM_COMMENT_WRITTEN, comment_length)) comment_length = 0;
        // Text ends at its first NUL: what follows one is not the comment.
        const auto comment_end = header.begin() + COMMENT + std::min(comment_length, DIM_COMMENT_WRITTEN);
        std::fill(std::find(header.begin() + COMMENT, comment_end, std::uint8_t{0}), header.begin() + OVER_TRACK,
                  std::uint8_t{0});
        if (!out.write_at(0, DIM_HEADER_SIZE, header.data())) return RESULT_WRITE_FAILED;

        std::vector<std::uint8_t> data(type->track_bytes());
        std::uint64_t position = DIM_HEADER_SIZE;
        ResultCode r = walk.for_each_track([&](const WalkTrack& track) -> ResultCode {
            if (track.sectors.empty()) return RESULT_OK;
            const std::uint32_t size = type->sector_size();
            for (const WalkSector& s : track.sectors) {
                std::uint32_t place = 0;
                while (place < type->sectors && type->id(track.slot, place).r != s.info.r) ++place;
                std::span<const std::uint8_t> bytes;
                ResultCode rr = walk.read(track, s, bytes);
                if (rr != RESULT_OK) return rr;
                if (place == type->sectors || bytes.size() != size) return RESULT_NO_MATCH;
                std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(place) * size);
            }
            if (!out.write_at(position, type->track_bytes(), data.data())) return RESULT_WRITE_FAILED;
            position += type->track_bytes();
            header[FLAGS + track.slot] = 0x01;
            if (track.slot >= type->standard_tracks) header[OVER_TRACK] = 1;
            return RESULT_OK;
        });
        if (r != RESULT_OK) return r;
        if (!out.write_at(0, DIM_HEADER_SIZE, header.data())) return RESULT_WRITE_FAILED;
        return RESULT_OK;
    });
}

}  // namespace zota
