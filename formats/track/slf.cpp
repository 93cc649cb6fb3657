// SLF images. Little-endian; offsets from the start of the file unless noted.
//
// File header (16 bytes):
//   0  4 bytes  signature "FDIM"
//   4  u32      version        (written 0x00010000, not read)
//   8  u32      file size      (written, not read)
//  12  u32      reserved       (written 0, not read)
//
// Track table: 160 entries of 32 bytes at 16 (ends at 5136); entry i is track slot
// i = 2 x cylinder + side.
//   0  u32  block offset   file offset of the track block; 0xFFFFFFFF: no track
//   4  u32  block length   32 x sectors + the data sizes
//   8  u32  rate           1000, 1660 or 2000 (carried, not interpreted)
//  12  u16  encoding       1 FM, 2 MFM (0xFFFF written for no track)
//  14  u16  sector count   0..26
//  16  u32  gap 4a  20 u32 sync  24 u32 gap 1   (lengths in SLF cell units: 32 per byte)
//  28  u32  reserved
//
// Track block: the track's sector headers (32 bytes each, in track order), then
// their data in the same order.
//   0  u32  data offset    from the start of the block
//   4  u32  status bits    0x001 no ID mark, 0x002 ID CRC error, 0x004 no data mark,
//                          0x008 data CRC error, 0x100 deleted data; 0 normal
//   8  u16  sync   10 u16 gap 2   12 u16 gap 2 sync   14 u16 gap 3   (cell units)
//  16  u16  ID CRC         18 u16 data CRC   (as recorded, first CRC byte high)
//  20  u32  ID mark        packed mark bytes, track order from the low byte (A1 A1 A1 FE)
//  24  u8 x 4  C H R N     H 0..1, N 0..7
//  28  u32  data mark      packed the same way (A1 A1 A1 FB)
//
// A disk classified 2D keeps its 40 cylinders on the even SLF cylinders and
// cylinders 40..79 on the odd ones; the track operations translate.
#include "formats/track/slf.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "core/sector_index.h"
#include "core/sector_walk.h"
#include "formats/track/bitstream.h"

namespace zota {

namespace {

constexpr std::uint32_t HEADER_SIZE = 16;
constexpr std::uint32_t ENTRY_SIZE = 32;
constexpr std::uint32_t TABLE_OFFSET = HEADER_SIZE;
constexpr std::uint32_t TABLE_SIZE = SLF_TRACK_SLOTS * ENTRY_SIZE;
constexpr std::uint32_t FIRST_BLOCK = TABLE_OFFSET + TABLE_SIZE;  // 5136
constexpr std::uint32_t SECTOR_HEADER_SIZE = 32;
constexpr std::uint32_t NO_TRACK = 0xFFFFFFFFu;
constexpr std::uint16_t NO_ENCODING = 0xFFFF;
constexpr std::uint16_t ENCODING_FM = 1;
constexpr std::uint16_t ENCODING_MFM = 2;
constexpr std::uint32_t MAX_SIZE_CODE = 7;
constexpr std::uint32_t VERSION = 0x00010000;
constexpr std::uint32_t CELLS_PER_BYTE = 32;

constexpr std::uint32_t BIT_NO_ID = 0x001;
constexpr std::uint32_t BIT_ID_CRC = 0x002;
constexpr std::uint32_t BIT_NO_DATA = 0x004;
constexpr std::uint32_t BIT_DATA_CRC = 0x008;
constexpr std::uint32_t BIT_DELETED = 0x100;

// What the writer puts where the source has no layout of its own.
constexpr std::uint16_t DEFAULT_SYNC = 192;
constexpr std::uint16_t DEFAULT_GAP2 = 352;
constexpr std::uint16_t DEFAULT_GAP2_SYNC = 192;
constexpr std::uint32_t DEFAULT_GAP4A = 1232;
constexpr std::uint32_t DEFAULT_TRACK_SYNC = 192;
constexpr std::uint32_t DEFAULT_GAP1 = 800;
constexpr std::uint32_t MFM_ID_MARK = 0xFEA1A1A1u;
constexpr std::uint32_t MFM_DATA_MARK = 0xFBA1A1A1u;

using Entry = const std::uint8_t*;
using SectorHeader = std::array<std::uint8_t, SECTOR_HEADER_SIZE>;
static_assert(sizeof(SectorHeader) == SECTOR_HEADER_SIZE, "a track's headers are read in one piece");

std::uint32_t block_offset(Entry e) { return le32(e, 0); }
std::uint16_t encoding_field(Entry e) { return le16(e, 12); }
std::uint16_t sector_count_field(Entry e) { return le16(e, 14); }

std::uint32_t data_offset_field(const SectorHeader& h) { return le32(h.data(), 0); }
std::uint32_t status_field(const SectorHeader& h) { return le32(h.data(), 4); }

// The cylinder a file slot stands for, read in place and through the 2D translation.
std::uint32_t cylinder_of_slot(std::uint32_t slot) { return slot / 2; }
std::uint32_t cylinder_of_2d_slot(std::uint32_t slot) { return slf_2d_track_of_slot(slot) / 2; }

// How a disk of 2D capacity is read: the first sector of each file slot that
// holds sectors votes for the reading whose cylinder its C names (first_c(slot),
// -1 for none); a tie goes to the 2D translation. The reader decides so, and the
// writer lays a disk out so that the reader's decision is its own.
template <class FirstC>
bool votes_for_2d(FirstC&& first_c) {
    std::uint32_t in_place = 0, as_2d = 0;
    for (std::uint32_t i = 0; i < SLF_TRACK_SLOTS; ++i) {
        const int c = first_c(i);
        if (c < 0) continue;
        if (static_cast<std::uint32_t>(c) == cylinder_of_slot(i)) ++in_place;
        if (static_cast<std::uint32_t>(c) == cylinder_of_2d_slot(i)) ++as_2d;
    }
    return in_place <= as_2d;
}

class SlfImage final : public DiskImage, public SectorIndexSource {
public:
    ResultCode open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only);

    ResultCode read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) override;
    std::uint64_t linear_size() const override { return summary_.linear_size; }
    void get_disk_info(DiskInfo& out) override;
    void get_track_info(std::uint32_t track, TrackInfo& out) override;
    void get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) override;
    ResultCode read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) override;
    std::span<const std::uint8_t> sector_data(std::uint32_t track, std::uint32_t sector) override {
        const std::uint32_t slot = slot_of(track);
        if (sector >= sectors_on(slot)) return {};
        return stream_->held(data_offset(slot, sector), size_from_code(header(slot, sector)[27]));
    }
    Geometry get_geometry() override {
        return {summary_.tracks_with_sectors, summary_.sectors_per_track, summary_.sector_size};
    }

    // SectorIndexSource, by the caller's track slots: through the 2D translation
    // once it is decided, so that the linear view follows the tracks the image
    // shows, not the order they lie in the file.
    std::uint32_t max_slots() const override { return slots_; }
    std::uint32_t slots_on_track(std::uint32_t track) const override { return sectors_on(slot_of(track)); }
    bool is_absent(std::uint32_t track, std::uint32_t s) const override { return s >= sectors_on(slot_of(track)); }
    SectorId sector_identity(std::uint32_t track, std::uint32_t s) const override {
        const std::uint32_t slot = slot_of(track);
        const SectorHeader& h = header(slot, s);
        return SectorId{h[24], h[25], h[26], h[27], fm(slot) ? 1u : 0u};
    }

private:
    Entry entry(std::uint32_t slot) const { return table_.data() + ENTRY_SIZE * slot; }
    std::uint32_t sectors_on(std::uint32_t slot) const {
        return slot < SLF_TRACK_SLOTS && first_[slot] >= 0 ? sector_count_field(entry(slot)) : 0;
    }
    bool fm(std::uint32_t slot) const { return encoding_field(entry(slot)) != ENCODING_MFM; }
    const SectorHeader& header(std::uint32_t slot, std::uint32_t s) const {
        return headers_[static_cast<std::size_t>(first_[slot]) + s];
    }
    std::uint64_t data_offset(std::uint32_t slot, std::uint32_t s) const {
        return data_offsets_[static_cast<std::size_t>(first_[slot]) + s];
    }
    // The file's slot for a caller's track slot; outside 0..159 unchanged (absent).
    std::uint32_t slot_of(std::uint32_t track) const {
        return map_2d_ && track < SLF_TRACK_SLOTS ? slf_slot_of_2d_track(track) : track;
    }
    bool tracks_lie_as_2d() const;

    FileStreamPtr stream_;
    std::array<std::uint8_t, TABLE_SIZE> table_{};
    std::array<std::int32_t, SLF_TRACK_SLOTS> first_{};  // index into headers_, -1: no track
    std::vector<SectorHeader> headers_;
    std::vector<std::uint64_t> data_offsets_;  // absolute
    std::uint32_t slots_ = 0;                  // largest sector count
    SectorIndexSummary summary_;
    SectorIndex index_;
    std::int32_t density_ = DENSITY_UNSET;
    bool map_2d_ = false;
};

ResultCode SlfImage::open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only) {
    ResultCode r = open_through(open, user_data, path, read_only, stream_);
    if (r != RESULT_OK) return r;
    std::uint64_t file_size = 0;
    if (!stream_->size(file_size)) return RESULT_SIZE_FAILED;

    std::array<std::uint8_t, HEADER_SIZE> file_header;
    if (!stream_->read_at(0, HEADER_SIZE, file_header.data())) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    if (std::memcmp(file_header.data(), "FDIM", 4) != 0) return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);
    if (!stream_->read_at(TABLE_OFFSET, TABLE_SIZE, table_.data())) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);

    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < SLF_TRACK_SLOTS; ++i) {
        if (block_offset(entry(i)) == NO_TRACK) continue;
        const std::uint16_t encoding = encoding_field(entry(i));
        const std::uint16_t count = sector_count_field(entry(i));
        if ((encoding != ENCODING_FM && encoding != ENCODING_MFM) || count > SLF_MAX_SECTORS)
            return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
        total += count;
        slots_ = std::max<std::uint32_t>(slots_, count);
    }

    headers_.resize(total);
    data_offsets_.resize(total);
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < SLF_TRACK_SLOTS; ++i) {
        const std::uint32_t block = block_offset(entry(i));
        if (block == NO_TRACK) {
            first_[i] = -1;
            continue;
        }
        first_[i] = static_cast<std::int32_t>(next);
        const std::uint32_t count = sector_count_field(entry(i));
        if (count == 0) continue;
        if (!stream_->read_at(block, count * SECTOR_HEADER_SIZE, headers_[next].data()))
            return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
        for (std::uint32_t s = 0; s < count; ++s, ++next) {
            const SectorHeader& h = headers_[next];
            if (h[25] > 1 || h[27] > MAX_SIZE_CODE) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
            // Data outside the file would only fail half-way through a conversion.
            const std::uint64_t at = std::uint64_t{block} + data_offset_field(h);
            if (at > file_size || size_from_code(h[27]) > file_size - at)
                return refuse(RESULT_BAD_FORMAT, REFUSED_PAST_END);
            data_offsets_[next] = at;
        }
    }

    // The density counts bytes per track, whatever their order; the index is
    // built once the tracks are where the image shows them.
    density_ = classify_density(*this, SLF_TRACK_SLOTS);
    map_2d_ = density_ == DENSITY_2D && tracks_lie_as_2d();
    return build_sector_index(*this, SLF_TRACK_SLOTS, summary_, index_);
}

// A disk of 2D capacity is read through the 2D translation, unless its sector IDs
// say plainly that the tracks already lie in place: a 2DD disk of 16 x 256 has the
// capacity of a 2D one, and translating it would scramble its cylinders. The
// first sector of each track votes for the reading whose cylinder its C matches.
bool SlfImage::tracks_lie_as_2d() const {
    return votes_for_2d([&](std::uint32_t i) { return sectors_on(i) == 0 ? -1 : int{header(i, 0)[24]}; });
}

ResultCode SlfImage::read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) {
    return read_linear_from_stream(
        index_, *stream_, [&](std::uint32_t track, std::uint32_t s) { return data_offset(slot_of(track), s); }, offset,
        dest);
}

void SlfImage::get_disk_info(DiskInfo& out) {
    reset_disk_info(out);
    out.track_count = SLF_TRACK_SLOTS;
    out.write_protected = 0;
    out.density = density_;
    out.slf_detail = 1;
}

void SlfImage::get_track_info(std::uint32_t track, TrackInfo& out) {
    reset_track_info(out);
    const std::uint32_t slot = slot_of(track);
    if (slot >= SLF_TRACK_SLOTS || first_[slot] < 0) {
        out.absent = 1;
        return;
    }
    Entry e = entry(slot);
    out.sector_count = sector_count_field(e);
    out.slf_detail = 1;
    out.slf_rate = le32(e, 8);
    out.slf_encoding = encoding_field(e);
    out.slf_gap4a = le32(e, 16);
    out.slf_sync = le32(e, 20);
    out.slf_gap1 = le32(e, 24);
    out.slf_reserved = le32(e, 28);
}

void SlfImage::get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) {
    reset_sector_info(out);
    const std::uint32_t slot = slot_of(track);
    if (sector >= sectors_on(slot)) {
        out.absent = 1;
        return;
    }
    const SectorHeader& h = header(slot, sector);
    const std::uint32_t bits = status_field(h);
    out.c = h[24];
    out.h = h[25];
    out.r = h[26];
    out.n = h[27];
    out.fm = fm(slot) ? 1 : 0;
    out.status = slf_status_code(bits);
    out.deleted = (bits & BIT_DELETED) != 0 ? 1 : 0;
    out.size = size_from_code(h[27]);
    out.slf_detail = 1;
    out.slf_status = bits;
    out.slf_sync = le16(h.data(), 8);
    out.slf_gap2 = le16(h.data(), 10);
    out.slf_gap2_sync = le16(h.data(), 12);
    out.slf_gap3 = le16(h.data(), 14);
    out.id_crc = le16(h.data(), 16);
    out.data_crc = le16(h.data(), 18);
    out.id_mark = le32(h.data(), 20);
    out.data_mark = le32(h.data(), 28);
}

ResultCode SlfImage::read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) {
    const std::uint32_t slot = slot_of(track);
    if (sector >= sectors_on(slot)) return RESULT_READ_FAILED;
    const std::uint32_t size = size_from_code(header(slot, sector)[27]);
    if (dest.size() < size || !stream_->read_at(data_offset(slot, sector), size, dest.data()))
        return RESULT_READ_FAILED;
    return RESULT_OK;
}

// ---- Writer ----------------------------------------------------------------------

std::uint16_t cells16(std::uint32_t bytes) {
    // A run of more than 2047 bytes has no 16-bit length; the longest one stands for it.
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(std::uint64_t{bytes} * CELLS_PER_BYTE, 0xFFFF));
}
std::uint32_t cells32(std::uint32_t bytes) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{bytes} * CELLS_PER_BYTE, 0xFFFFFFFFu));
}

// What the writer lays down for one source track, worked out from the
// descriptions before any data is read.
struct TrackPlan {
    bool present = false;
    std::array<std::uint8_t, ENTRY_SIZE> entry{};  // its table entry, block offset aside
    std::uint32_t start = 0;                       // block offset
    std::uint32_t length = 0;                      // block length
};

void fill_entry(std::uint8_t* e, const WalkTrack& track, std::uint32_t rate);

// What decides how a disk is laid out: each walk slot's data bytes (an FM track's
// counted twice, as the reader counts them) and the C of its first sector.
struct TrackShape {
    bool present = false;
    std::uint64_t bytes = 0;
    int first_c = -1;  // -1: no sector
};
using Shapes = std::array<TrackShape, SLF_TRACK_SLOTS>;

Shapes track_shapes(DiskImage& source) {
    Shapes shapes{};
    SectorWalk walk(source);
    (void)walk.for_each_track([&](const WalkTrack& track) -> ResultCode {
        if (track.info.absent || track.slot >= SLF_TRACK_SLOTS) return RESULT_OK;
        std::array<std::uint8_t, ENTRY_SIZE> entry{};
        fill_entry(entry.data(), track, 0);
        const bool fm_track = le16(entry.data(), 12) != ENCODING_MFM;
        TrackShape& shape = shapes[track.slot];
        shape.present = true;
        for (const WalkSector& sector : track.sectors) shape.bytes += (fm_track ? 2u : 1u) * sector.info.size;
        if (!track.sectors.empty()) shape.first_c = track.sectors.front().info.c;
        return RESULT_OK;
    });
    return shapes;
}

// A disk no fuller than 2D is laid out the 2D way, as the reader takes such a
// disk, unless its sector IDs would make the reader take that file in place;
// then in place, unless they would make it take that one the 2D way too.
enum class Layout { IN_PLACE, AS_2D, NONE };

Layout layout_of(const Shapes& shapes) {
    const bool fits_2d =
        std::all_of(shapes.begin(), shapes.end(), [](const TrackShape& t) { return !t.present || t.bytes <= 4608; });
    if (!fits_2d) return Layout::IN_PLACE;
    if (votes_for_2d([&](std::uint32_t i) { return shapes[slf_2d_track_of_slot(i)].first_c; })) return Layout::AS_2D;
    if (!votes_for_2d([&](std::uint32_t i) { return shapes[i].first_c; })) return Layout::IN_PLACE;
    return Layout::NONE;
}

// The track's table entry from the first rule that applies: the source's own SLF
// fields, its decoded bit stream, or the defaults.
void fill_entry(std::uint8_t* e, const WalkTrack& track, std::uint32_t rate) {
    std::uint32_t fm_sectors = 0;
    for (const WalkSector& s : track.sectors)
        if (s.info.fm) ++fm_sectors;
    const std::uint32_t mfm_sectors = static_cast<std::uint32_t>(track.sectors.size()) - fm_sectors;
    put_le16(e, 14, static_cast<std::uint16_t>(track.sectors.size()));
    const TrackInfo& t = track.info;
    if (t.slf_detail) {
        put_le32(e, 8, t.slf_rate);
        put_le16(e, 12, t.slf_encoding);
        put_le32(e, 16, t.slf_gap4a);
        put_le32(e, 20, t.slf_sync);
        put_le32(e, 24, t.slf_gap1);
        put_le32(e, 28, t.slf_reserved);
    } else if (t.bitstream_detail) {
        put_le32(e, 8, rate);
        put_le16(e, 12, t.encoding != 0 ? ENCODING_FM : ENCODING_MFM);
        put_le32(e, 16, cells32(t.gap4a_count));
        put_le32(e, 20, cells32(t.sync_count));
        put_le32(e, 24, cells32(t.gap1_count));
        put_le32(e, 28, 0);
    } else {
        put_le32(e, 8, rate);
        put_le16(e, 12, mfm_sectors < fm_sectors ? ENCODING_FM : ENCODING_MFM);
        put_le32(e, 16, DEFAULT_GAP4A);
        put_le32(e, 20, DEFAULT_TRACK_SYNC);
        put_le32(e, 24, DEFAULT_GAP1);
        put_le32(e, 28, 0);
    }
}

// The sector header the writer stores, data offset aside.
void fill_sector_header(std::uint8_t* h, const SectorInfo& s, std::span<const std::uint8_t> data,
                        std::uint16_t gap3_default) {
    h[24] = s.c;
    h[25] = s.h;
    h[26] = s.r;
    h[27] = s.n;
    if (s.slf_detail) {
        put_le32(h, 4, s.slf_status);
        put_le16(h, 8, s.slf_sync);
        put_le16(h, 10, s.slf_gap2);
        put_le16(h, 12, s.slf_gap2_sync);
        put_le16(h, 14, s.slf_gap3);
        put_le16(h, 16, s.id_crc);
        put_le16(h, 18, s.data_crc);
        put_le32(h, 20, s.id_mark);
        put_le32(h, 28, s.data_mark);
        return;
    }
    if (s.bitstream_detail) {
        // The decoded status travels in slf_status; a source that gives only the
        // status code still has it kept.
        put_le32(h, 4, s.slf_status != 0 ? s.slf_status : slf_status_bits(s.status));
        put_le16(h, 8, cells16(s.sync_count));
        put_le16(h, 10, cells16(s.gap2_count));
        put_le16(h, 12, cells16(s.gap2_sync_count));
        put_le16(h, 14, cells16(s.gap3_count));
        put_le16(h, 16, s.id_crc);
        put_le16(h, 18, s.data_crc);
        put_le32(h, 20, s.id_mark);
        put_le32(h, 28, s.data_mark);
        return;
    }
    // The deleted mark has a bit of its own beside the fault's: a deleted sector
    // with a CRC error keeps both.
    std::uint32_t bits = slf_status_bits(s.status);
    if (s.deleted) bits |= BIT_DELETED;
    put_le32(h, 4, bits);
    put_le16(h, 8, DEFAULT_SYNC);
    put_le16(h, 10, DEFAULT_GAP2);
    put_le16(h, 12, DEFAULT_GAP2_SYNC);
    put_le16(h, 14, gap3_default);
    // The marks and CRCs of a good MFM sector, whatever the status says.
    const std::uint8_t id[8] = {0xA1, 0xA1, 0xA1, 0xFE, s.c, s.h, s.r, s.n};
    put_le16(h, 16, crc16(id, sizeof id));
    const std::uint8_t mark[4] = {0xA1, 0xA1, 0xA1, 0xFB};
    std::uint16_t crc = 0xFFFF;
    crc16_update(crc, mark, sizeof mark);
    crc16_update(crc, data.data(), data.size());
    put_le16(h, 18, crc);
    put_le32(h, 20, MFM_ID_MARK);
    put_le32(h, 28, MFM_DATA_MARK);
}

}  // namespace

bool slf_why_not(DiskImage& source, LayoutMismatch& out) {
    const ResultCode r = guard_no_memory([&] {
        return layout_of(track_shapes(source)) == Layout::NONE ? RESULT_NO_MATCH : RESULT_OK;
    });
    if (r == RESULT_NO_MATCH) {
        out = LayoutMismatch{};
        out.kind = LayoutMismatch::SLF_PLACES;
        out.track = WALK_NO_SLOT;
        return true;
    }
    return find_sector(source, [&](std::uint32_t t, std::uint32_t s, const SectorInfo& info) {
        if (info.h <= 1) return false;
        out = LayoutMismatch{};
        out.kind = LayoutMismatch::HEAD;
        out.track = walk_slot_of(source, t);
        out.sector = s;
        out.found = info.h;
        return true;
    });
}

bool slf_can_write(DiskImage& source) {
    LayoutMismatch unused;
    return !slf_why_not(source, unused);
}

std::uint8_t slf_status_code(std::uint32_t bits) {
    // One code holds one fault; where several bits are set (a deleted sector with a
    // data CRC error, an ID and a data CRC error) the first fault a controller meets
    // wins, rather than the sector passing for a good one. Unknown bits alone: normal.
    if (bits & BIT_NO_ID) return STATUS_NO_ID;
    if (bits & BIT_ID_CRC) return STATUS_ID_CRC;
    if (bits & BIT_NO_DATA) return STATUS_NO_DATA;
    if (bits & BIT_DATA_CRC) return STATUS_DATA_CRC;
    if (bits & BIT_DELETED) return STATUS_DELETED;
    return STATUS_OK;
}

std::uint32_t slf_status_bits(std::uint8_t status) {
    switch (status) {
        case STATUS_NO_ID:
            return BIT_NO_ID;
        case STATUS_ID_CRC:
            return BIT_ID_CRC;
        case STATUS_NO_DATA:
            return BIT_NO_DATA;
        case STATUS_DATA_CRC:
            return BIT_DATA_CRC;
        case STATUS_DELETED:
            return BIT_DELETED;
        default:
            return 0;
    }
}

std::uint32_t slf_slot_of_2d_track(std::uint32_t track) {
    const std::uint32_t c = track / 2, s = track % 2;
    return c < 40 ? s + 4 * c : s + 2 + 4 * (c - 40);
}

std::uint32_t slf_2d_track_of_slot(std::uint32_t slot) {
    const std::uint32_t c = slot / 2, s = slot % 2;
    return s + 2 * ((c / 2) + 40 * (c % 2));
}

ResultCode open_slf(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out) {
    return open_image_as<SlfImage>(out, open, user_data, path, read_only);
}

ResultCode write_slf(FileStream& out, DiskImage& source) {
    // The driver's check refuses such sources; a direct caller gets a failure, not
    // a file its reader refuses.
    if (!slf_can_write(source)) return RESULT_BAD_FORMAT;
    return guard_no_memory([&]() -> ResultCode {
        SectorWalk walk(source);
        const DiskInfo& disk = walk.disk();
        const Geometry geometry = source.get_geometry();
        std::uint32_t rate = 1660;
        std::uint16_t gap3_default = 1856;
        if (disk.density == DENSITY_2D || disk.density == DENSITY_2DD) {
            rate = 1000;
            gap3_default = 1280;
        } else if (geometry.sectors_per_track >= 18 && geometry.sector_size == 512) {
            rate = 2000;
        }

        // First the plan of every track from the descriptions alone.
        std::array<TrackPlan, SLF_TRACK_SLOTS> plan{};
        ResultCode r = walk.for_each_track([&](const WalkTrack& track) -> ResultCode {
            if (track.info.absent) return RESULT_OK;
            // The driver refuses sources that do not fit; a direct caller gets a
            // failure, not a silently shorter disk.
            if (track.slot >= SLF_TRACK_SLOTS) return track.sectors.empty() ? RESULT_OK : RESULT_WRITE_FAILED;
            if (track.sectors.size() > SLF_MAX_SECTORS) return RESULT_WRITE_FAILED;
            TrackPlan& p = plan[track.slot];
            p.present = true;
            fill_entry(p.entry.data(), track, rate);
            p.length = static_cast<std::uint32_t>(track.sectors.size()) * SECTOR_HEADER_SIZE;
            for (const WalkSector& sector : track.sectors) {
                if (sector.info.n > MAX_SIZE_CODE || sector.info.size != size_from_code(sector.info.n))
                    return RESULT_WRITE_FAILED;
                p.length += sector.info.size;
            }
            put_le32(p.entry.data(), 4, p.length);
            return RESULT_OK;
        });
        if (r != RESULT_OK) return r;

        // A reader takes the 2D translation for a disk whose fullest track holds
        // no more than a 2D track (4608 bytes), whatever the source called it,
        // where the IDs do not say otherwise; the tracks are laid out to match,
        // so that the file reads back as written.
        const Layout layout = layout_of(track_shapes(source));
        if (layout == Layout::NONE) return RESULT_NO_MATCH;
        const bool map_2d = layout == Layout::AS_2D;

        // Blocks follow each other in file-slot order. At most 160 x 26 x (32 +
        // 16384) bytes: far below 4 GiB.
        std::array<std::uint8_t, FIRST_BLOCK> head{};
        std::uint8_t* table = head.data() + TABLE_OFFSET;
        std::uint32_t end = FIRST_BLOCK;
        for (std::uint32_t i = 0; i < SLF_TRACK_SLOTS; ++i) {
            std::uint8_t* e = table + ENTRY_SIZE * i;
            TrackPlan& p = plan[map_2d ? slf_2d_track_of_slot(i) : i];
            if (!p.present) {
                put_le32(e, 0, NO_TRACK);
                put_le16(e, 12, NO_ENCODING);
                continue;
            }
            p.start = end;
            end += p.length;
            std::memcpy(e, p.entry.data(), ENTRY_SIZE);
            put_le32(e, 0, p.start);
        }
        // The header and table as placeholders until the data is down.
        std::array<std::uint8_t, FIRST_BLOCK> zeros{};
        if (!out.write_at(0, FIRST_BLOCK, zeros.data())) return RESULT_WRITE_FAILED;

        // Each block is put together whole, headers and data, and written in one
        // piece: the headers need the data's CRCs, and the output then sees the
        // file front to back.
        std::vector<std::uint8_t> block;
        r = walk.for_each_track([&](const WalkTrack& track) -> ResultCode {
            if (track.info.absent || track.slot >= SLF_TRACK_SLOTS) return RESULT_OK;
            const TrackPlan& p = plan[track.slot];
            if (!p.present || track.sectors.size() > SLF_MAX_SECTORS) return RESULT_WRITE_FAILED;
            block.assign(p.length, 0);
            std::uint32_t position = static_cast<std::uint32_t>(track.sectors.size()) * SECTOR_HEADER_SIZE;
            std::uint8_t* h = block.data();
            for (const WalkSector& sector : track.sectors) {
                // A source that tells a second walk another story would overrun the block.
                if (sector.info.size > p.length - position) return RESULT_WRITE_FAILED;
                std::span<const std::uint8_t> data;
                ResultCode rr = walk.read(track, sector, data);
                if (rr != RESULT_OK) return rr;
                put_le32(h, 0, position);
                fill_sector_header(h, sector.info, data, gap3_default);
                std::memcpy(block.data() + position, data.data(), data.size());
                position += sector.info.size;
                h += SECTOR_HEADER_SIZE;
            }
            if (position != p.length) return RESULT_WRITE_FAILED;
            if (!block.empty() && !out.write_at(p.start, p.length, block.data())) return RESULT_WRITE_FAILED;
            return RESULT_OK;
        });
        if (r != RESULT_OK) return r;

        std::memcpy(head.data(), "FDIM", 4);
        put_le32(head.data(), 4, VERSION);
        put_le32(head.data(), 8, end);
        put_le32(head.data(), 12, 0);
        if (!out.write_at(0, FIRST_BLOCK, head.data())) return RESULT_WRITE_FAILED;
        return RESULT_OK;
    });
}

}  // namespace zota
