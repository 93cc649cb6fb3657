// 2D/2DD/2HD index-and-data images.
//
// Index file:
//    0  10 bytes  version text: "2D  ver1.0" (2D), "2DD ver1.0" (2DD),
//                 "ver 1.10  " (2HD); nothing else
//   10  u8        cylinders c: 2c track slots, slot = 2 x cylinder + head
//   11            2c track records back to back; bytes after the last are ignored
//
// Track record:
//    0  u8        sector count k, 0..26
//    1  u8        1 MFM, 0 FM (every sector of the track)
//    2  k x 8     sector entries in track order:
//                   0 u8 data flag  0: stored in the data file; 1: not stored,
//                                   every byte is the fill byte
//                   1 u8 fill byte
//                   2 u8 C   3 u8 H (0..1)   4 u8 R   5 u8 N (0..7)
//                   6 u8 N again, size code of the data; equals byte 5
//                   7 u8 deleted-data flag 0..1
//
// Data file: the index's directory and base name + ".DAT" (or ".dat" where only
// that exists); the data of every stored entry in index order, 128 << N bytes
// each, nothing else: its length is exactly their sum.
#include "formats/sector/twod.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/sector_index.h"
#include "text/text.h"
#include "text/utf16.h"

namespace zota {

namespace {

constexpr std::uint32_t HEAD_SIZE = 11;
constexpr std::uint32_t VERSION_SIZE = 10;
constexpr std::uint32_t TRACK_HEAD_SIZE = 2;
constexpr std::uint32_t ENTRY_SIZE = 8;
constexpr std::uint32_t MAX_SIZE_CODE = 7;
// The longest index that can matter: 255 cylinders of full tracks.
constexpr std::uint32_t MAX_INDEX = HEAD_SIZE + 2 * 255 * (TRACK_HEAD_SIZE + TWOD_MAX_SECTORS * ENTRY_SIZE);

struct Version {
    const char* text;
    std::int32_t density;
};
constexpr Version VERSIONS[] = {
    {"ver 1.10  ", DENSITY_2HD},
    {"2DD ver1.0", DENSITY_2DD},
    {"2D  ver1.0", DENSITY_2D},
};

using Entry = std::array<std::uint8_t, ENTRY_SIZE>;

bool stored(const Entry& e) { return e[0] == 0; }
std::uint32_t data_size(const Entry& e) { return size_from_code(e[6]); }

bool valid_entry(const Entry& e) {
    return e[0] <= 1 && e[3] <= 1 && e[5] <= MAX_SIZE_CODE && e[6] == e[5] && e[7] <= 1;
}

struct Track {
    std::uint32_t count = 0;
    bool mfm = false;
    std::uint32_t first = 0;  // index of its first entry
};

class TwoDImage final : public DiskImage, public SectorIndexSource {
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
    std::span<const std::uint8_t> sector_data(std::uint32_t track, std::uint32_t sector) override {
        if (is_absent(track, sector) || fill_of(track, sector) >= 0) return {};
        return data_held_.held(*data_stream_, offsets_[index_of(track, sector)], data_size(entry(track, sector)));
    }
    Geometry get_geometry() override {
        return {summary_.tracks_with_sectors, summary_.sectors_per_track, summary_.sector_size};
    }
    std::u16string data_file_path() const override { return data_path_; }

    std::uint32_t max_slots() const override { return TWOD_MAX_SECTORS; }
    std::uint32_t slots_on_track(std::uint32_t t) const override { return sectors_on(t); }
    bool is_absent(std::uint32_t t, std::uint32_t s) const override { return s >= sectors_on(t); }
    SectorId sector_identity(std::uint32_t t, std::uint32_t s) const override {
        const Entry& e = entry(t, s);
        return SectorId{e[2], e[3], e[4], e[5], tracks_[t].mfm ? 0u : 1u};
    }

private:
    std::uint32_t sectors_on(std::uint32_t t) const { return t < tracks_.size() ? tracks_[t].count : 0; }
    std::uint32_t index_of(std::uint32_t t, std::uint32_t s) const { return tracks_[t].first + s; }
    const Entry& entry(std::uint32_t t, std::uint32_t s) const { return entries_[index_of(t, s)]; }
    // The fill byte of a sector not stored, else -1.
    int fill_of(std::uint32_t t, std::uint32_t s) const {
        const Entry& e = entry(t, s);
        return stored(e) ? -1 : int{e[1]};
    }
    ResultCode open_data(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only);

    FileStreamPtr index_stream_;
    FileStreamPtr data_stream_;
    StreamBytes data_held_;  // data_stream_'s bytes, for sector_data
    std::u16string data_path_;
    std::int32_t density_ = DENSITY_UNSET;
    std::vector<Track> tracks_;  // 2c slots
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> offsets_;  // per entry: its data's place in the data file
    SectorIndexSummary summary_;
    SectorIndex index_;
};

ResultCode TwoDImage::open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only) {
    ResultCode r = open_through(open, user_data, path, read_only, index_stream_);
    if (r != RESULT_OK) return r;
    std::uint64_t index_size = 0;
    if (!index_stream_->size(index_size)) return RESULT_SIZE_FAILED;
    if (index_size < HEAD_SIZE) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);

    // The whole index in one read: it is small, and what lies past the longest one
    // possible is ignored anyway.
    std::vector<std::uint8_t> index(static_cast<std::size_t>(std::min<std::uint64_t>(index_size, MAX_INDEX)));
    if (!index_stream_->read_at(0, static_cast<std::uint32_t>(index.size()), index.data()))
        return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    const Version* version = std::find_if(std::begin(VERSIONS), std::end(VERSIONS), [&](const Version& v) {
        return std::memcmp(index.data(), v.text, VERSION_SIZE) == 0;
    });
    if (version == std::end(VERSIONS)) return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);
    density_ = version->density;

    const std::uint32_t track_slots = 2u * index[VERSION_SIZE];
    if (HEAD_SIZE + TRACK_HEAD_SIZE * track_slots > index.size()) return refuse(RESULT_BAD_FORMAT, REFUSED_PAST_END);
    tracks_.resize(track_slots);
    std::uint32_t stored_length = 0;
    std::size_t at = HEAD_SIZE;
    for (Track& t : tracks_) {
        if (TRACK_HEAD_SIZE > index.size() - at) return refuse(RESULT_BAD_FORMAT, REFUSED_PAST_END);
        const std::uint8_t count = index[at], mfm = index[at + 1];
        at += TRACK_HEAD_SIZE;
        if (count > TWOD_MAX_SECTORS || mfm > 1) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
        if (std::size_t{count} * ENTRY_SIZE > index.size() - at) return refuse(RESULT_BAD_FORMAT, REFUSED_PAST_END);
        t = Track{count, mfm == 1, static_cast<std::uint32_t>(entries_.size())};
        for (std::uint32_t s = 0; s < count; ++s, at += ENTRY_SIZE) {
            Entry e;
            std::memcpy(e.data(), index.data() + at, ENTRY_SIZE);
            if (!valid_entry(e)) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
            entries_.push_back(e);
            // Sectors stored so far sit before this one: 510 x 26 x 16 KiB at most.
            offsets_.push_back(stored_length);
            if (stored(e)) stored_length += data_size(e);
        }
    }

    r = build_sector_index(*this, track_slots, summary_, index_);
    if (r != RESULT_OK) return r;

    r = open_data(open, user_data, path, read_only);
    if (r != RESULT_OK) return r;
    std::uint64_t data_size = 0;
    if (!data_stream_->size(data_size)) return RESULT_SIZE_FAILED;
    if (data_size != stored_length) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);
    return RESULT_OK;
}

// ".DAT" as the format names it; on a file system that tells case apart, a data
// file written as ".dat" is found too.
ResultCode TwoDImage::open_data(OpenCallback open, std::uint64_t user_data, std::u16string_view path,
                                bool read_only) {
    ResultCode r = RESULT_OPEN_FAILED;
    for (std::u16string_view extension : {u".DAT", u".dat"}) {
        data_path_ = twod_data_path(path, extension);
        r = open_through(open, user_data, data_path_, read_only, data_stream_);
        if (r != RESULT_OPEN_FAILED) break;
    }
    if (r != RESULT_OK) data_path_.clear();
    return r;
}

ResultCode TwoDImage::read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) {
    return read_linear_from_stream(
        index_, *data_stream_, [this](std::uint32_t t, std::uint32_t s) { return offsets_[index_of(t, s)]; },
        [this](std::uint32_t t, std::uint32_t s) { return fill_of(t, s); }, offset, dest);
}

void TwoDImage::get_disk_info(DiskInfo& out) {
    reset_disk_info(out);
    out.track_count = static_cast<std::uint32_t>(tracks_.size());
    out.write_protected = 0;
    out.density = density_;
}

void TwoDImage::get_track_info(std::uint32_t track, TrackInfo& out) {
    reset_track_info(out);
    if (track >= tracks_.size()) {
        out.absent = 1;
        return;
    }
    out.sector_count = tracks_[track].count;  // a track of 0 sectors is present and empty
}

void TwoDImage::get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) {
    reset_sector_info(out);
    if (is_absent(track, sector)) {
        out.absent = 1;
        return;
    }
    const Entry& e = entry(track, sector);
    out.c = e[2];
    out.h = e[3];
    out.r = e[4];
    out.n = e[5];
    out.fm = tracks_[track].mfm ? 0 : 1;
    out.deleted = e[7];
    out.status = STATUS_OK;
    out.size = data_size(e);
}

void TwoDImage::get_sector_fill(std::uint32_t track, std::uint32_t sector, std::uint8_t& fill_flag,
                                std::uint8_t& fill_byte) {
    fill_flag = 0;
    if (is_absent(track, sector) || stored(entry(track, sector))) return;
    fill_flag = 1;
    fill_byte = entry(track, sector)[1];
}

ResultCode TwoDImage::read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) {
    if (is_absent(track, sector)) return RESULT_READ_FAILED;
    const std::uint32_t size = data_size(entry(track, sector));
    if (dest.size() < size) return RESULT_READ_FAILED;
    if (const int fill = fill_of(track, sector); fill >= 0) {
        std::memset(dest.data(), fill, size);
        return RESULT_OK;
    }
    return data_stream_->read_at(offsets_[index_of(track, sector)], size, dest.data()) ? RESULT_OK
                                                                                        : RESULT_READ_FAILED;
}

}  // namespace

std::u16string twod_data_path(std::u16string_view index_path, std::u16string_view extension) {
    if (index_path.empty()) return std::u16string(extension);
    const std::vector<std::uint8_t> bytes = utf16le_bytes(index_path);
    TextView base;
    path_split_extension(view_of(bytes), nullptr, &base, nullptr, ENC_UTF16LE);
    // The directory and base name are one run from the start: the directory ends
    // where the name begins.
    const std::uint32_t end = static_cast<std::uint32_t>(base.data - bytes.data()) + base.length;
    std::u16string out = from_utf16le(TextView{bytes.data(), end});
    out.append(extension);
    return out;
}

ResultCode open_2d(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                   DiskImagePtr& out) {
    return open_image_as<TwoDImage>(out, open, user_data, path, read_only);
}

}  // namespace zota
