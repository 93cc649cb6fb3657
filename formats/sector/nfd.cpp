// NFD images. Little-endian; offsets from the start of the file. Byte 13 of the
// identification gives the revision: "T98FDDIMAGE.R0" is read and written,
// "T98FDDIMAGE.R1" read.
//
// Revision 0. Header (68112 bytes, 0x10A10):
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
//
// Revision 1. Header (its size in the file, at least 0x3C0):
//   0x000   15 bytes   identification "T98FDDIMAGE.R1" and NUL
//   0x010  256 bytes   comment, as in revision 0
//   0x110  u32         header size: the track blocks included; the data starts here
//   0x114  u8          write protection: nonzero = protected
//   0x115  u8          heads (not used: the track table says which exist)
//   0x120  164 x u32   offset of track slot t's block (2 x cylinder + head);
//                      0 = no such track
//   0x3B0  u32         reserved     0x3B4  12 bytes reserved
//
// Track block, from 0x3C0 on inside the header, in any order:
//   0  u16  sector records n     2  u16  diagnostic records d     4  12 bytes reserved
//   n sector records (16 bytes):
//     0  C H R N (N 0..7)   4  u8 MFM flag (1 = MFM)   5  u8 deleted-data flag (1)
//     6  u8 status          7  ST0 ST1 ST2             10 u8 retries k
//     11 u8 drive type (any value; 0 = by the sector size)   12  4 bytes reserved
//   d diagnostic records (16 bytes): what a read other than a sector's gave
//     0  u8 command   1  C H R N   5  u8 status   6  ST0 ST1 ST2   9  u8 retries k
//     10 u32 length L             14 u8 drive type                15 reserved
//
// Data area, from the header size, track after track in slot order: each sector
// record's 1 + k reads of 128 << N bytes (the first is the sector's data, the
// others its retries), then each diagnostic record's 1 + k reads of L bytes. The
// file ends there.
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
constexpr std::size_t IDENT_REVISION = 13;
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

// Both revisions keep the comment at one place.
bool copy_comment(const std::uint8_t* header, std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) {
    std::uint32_t n = 0;
    while (n < NFD_COMMENT_SIZE && n < capacity && header[COMMENT + n] != 0) {
        dest[n] = header[COMMENT + n];
        ++n;
    }
    length = n;
    return true;
}

class NfdImage final : public DiskImage, public SectorIndexSource {
public:
    ResultCode open(FileStreamPtr stream);

    ResultCode read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) override;
    std::uint64_t linear_size() const override { return summary_.linear_size; }
    void get_disk_info(DiskInfo& out) override;
    void get_track_info(std::uint32_t track, TrackInfo& out) override;
    void get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) override;
    ResultCode read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) override;
    std::span<const std::uint8_t> sector_data(std::uint32_t track, std::uint32_t sector) override {
        if (is_absent(track, sector)) return {};
        return held_.held(*stream_, data_at(track, sector), size_from_code(entry(track, sector)[E_N]));
    }
    Geometry get_geometry() override;
    bool get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) override {
        return copy_comment(header_.data(), dest, capacity, length);
    }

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
    StreamBytes held_;  // stream_'s bytes, for sector_data
    std::vector<std::uint8_t> header_;
    std::vector<std::uint32_t> sector_offsets_;  // per entry, from the data offset
    std::uint32_t data_offset_ = 0;
    std::uint8_t slots_[NFD_TRACK_SLOTS] = {};  // last non-empty slot + 1; 0: no track
    std::int32_t density_ = DENSITY_2D;
    SectorIndexSummary summary_;
    SectorIndex index_;
};

ResultCode NfdImage::open(FileStreamPtr stream) {
    stream_ = std::move(stream);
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

    ResultCode r = build_sector_index(*this, NFD_TRACK_SLOTS, summary_, index_);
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


// ---------------------------------------------------------------------------
// Revision 1.

constexpr std::size_t R1_FIXED_HEADER = 0x3C0;
constexpr std::size_t R1_HEADER_SIZE = 0x110;
constexpr std::size_t R1_TRACK_TABLE = 0x120;
constexpr std::uint32_t R1_TRACK_SLOTS = 164;
constexpr std::size_t R1_RECORD = 16;
// Sector record fields.
constexpr std::size_t S_MFM = 4, S_DDAM = 5, S_STATUS = 6, S_ST0 = 7, S_ST1 = 8, S_ST2 = 9, S_RETRIES = 10,
                      S_PDA = 11;
// Diagnostic record fields.
constexpr std::size_t D_RETRIES = 9, D_LENGTH = 10;

// a + b, held at cap once it passes it: sums of hostile lengths stay comparable
// with the file size without wrapping.
std::uint64_t add_capped(std::uint64_t a, std::uint64_t b, std::uint64_t cap) {
    return a > cap || b > cap - a ? cap + 1 : a + b;
}

struct Nfd1Sector {
    std::uint8_t record[12];  // bytes 0..11 of the sector record
    std::uint8_t other = 0;   // its further reads that the file holds
    bool weak = false;        // a data CRC error whose reads differ: weak cells
    std::uint64_t data = 0;   // file offset of the first read

    std::uint8_t n() const { return record[3]; }
    std::uint32_t size() const { return size_from_code(record[3]); }
    std::uint32_t retries() const { return record[S_RETRIES]; }
};

struct Nfd1Track {
    std::uint32_t block = 0;  // offset of its block; 0: no track
    std::uint32_t first = 0;  // its first sector in the image's list
    std::uint32_t sectors = 0;
    std::uint32_t diagnostics = 0;
    std::uint64_t diagnostic_bytes = 0;  // all reads of its diagnostic records
};

class Nfd1Image final : public DiskImage, public SectorIndexSource {
public:
    ResultCode open(FileStreamPtr stream);

    ResultCode read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) override {
        return read_linear_from_stream(
            index_, *stream_, [this](std::uint32_t t, std::uint32_t s) { return sector(t, s).data; }, offset, dest);
    }
    std::uint64_t linear_size() const override { return summary_.linear_size; }
    void get_disk_info(DiskInfo& out) override {
        reset_disk_info(out);
        out.track_count = R1_TRACK_SLOTS;
        out.write_protected = header_[PROTECT] != 0 ? 1 : 0;
        out.density = density_;
    }
    void get_track_info(std::uint32_t track, TrackInfo& out) override;
    void get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) override;
    ResultCode read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) override {
        return read_copy(track, sector, 0, dest);
    }
    ResultCode read_other_read(std::uint32_t track, std::uint32_t sector, std::uint32_t k,
                               std::span<std::uint8_t> dest) override {
        if (is_absent(track, sector) || k >= other_reads(this->sector(track, sector))) return RESULT_READ_FAILED;
        return read_copy(track, sector, k + 1, dest);
    }
    Geometry get_geometry() override {
        return Geometry{summary_.tracks_with_sectors, summary_.sectors_per_track, summary_.sector_size};
    }
    bool get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) override {
        return copy_comment(header_.data(), dest, capacity, length);
    }
    void check_integrity(std::vector<ImageWarning>& out) override {
        out.insert(out.end(), warnings_.begin(), warnings_.end());
    }
    std::vector<ImageDamage> damage() const override { return damage_; }

    std::uint32_t max_slots() const override { return max_slots_; }
    std::uint32_t slots_on_track(std::uint32_t track) const override {
        return track < R1_TRACK_SLOTS ? tracks_[track].sectors : 0;
    }
    bool is_absent(std::uint32_t track, std::uint32_t slot) const override { return slot >= slots_on_track(track); }
    SectorId sector_identity(std::uint32_t track, std::uint32_t slot) const override {
        const std::uint8_t* e = sector(track, slot).record;
        return SectorId{e[0], e[1], e[2], e[3], e[S_MFM] != 1 ? 1u : 0u};
    }

private:
    const Nfd1Sector& sector(std::uint32_t track, std::uint32_t slot) const {
        return sectors_[tracks_[track].first + slot];
    }
    std::uint32_t other_reads(const Nfd1Sector& s) const { return s.other; }
    ResultCode read_copy(std::uint32_t track, std::uint32_t sector, std::uint32_t copy, std::span<std::uint8_t> dest);
    ResultCode read_blocks(std::uint64_t header_size);
    ResultCode place_data(std::uint64_t header_size, std::uint64_t file_size);
    ResultCode find_weak();

    FileStreamPtr stream_;
    std::vector<std::uint8_t> header_;  // the fixed part, up to 0x3C0
    Nfd1Track tracks_[R1_TRACK_SLOTS];
    std::vector<Nfd1Sector> sectors_;  // in slot order, then record order
    std::uint32_t max_slots_ = 0;
    bool retries_stored_ = true;
    std::int32_t density_ = DENSITY_2D;
    std::vector<ImageWarning> warnings_;
    std::vector<ImageDamage> damage_;  // where the file is cut short
    SectorIndexSummary summary_;
    SectorIndex index_;
};

ResultCode Nfd1Image::open(FileStreamPtr stream) {
    stream_ = std::move(stream);
    std::uint64_t file_size = 0;
    if (!stream_->size(file_size)) return RESULT_SIZE_FAILED;
    header_.resize(R1_FIXED_HEADER);
    if (!stream_->read_at(0, R1_FIXED_HEADER, header_.data())) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    const std::uint64_t header_size = le32(header_.data(), R1_HEADER_SIZE);
    if (header_size < R1_FIXED_HEADER) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    if (header_size > file_size) return refuse(RESULT_BAD_FORMAT, REFUSED_PAST_END);

    ResultCode r = read_blocks(header_size);
    if (r != RESULT_OK) return r;
    r = place_data(header_size, file_size);
    if (r != RESULT_OK) return r;
    r = find_weak();
    if (r != RESULT_OK) return r;
    r = build_sector_index(*this, R1_TRACK_SLOTS, summary_, index_);
    if (r != RESULT_OK) return r;

    std::uint64_t fullest = 0;
    for (const Nfd1Track& t : tracks_) {
        std::uint64_t bytes = 0;
        for (std::uint32_t s = 0; s < t.sectors; ++s) {
            const Nfd1Sector& x = sectors_[t.first + s];
            bytes += x.record[S_MFM] == 1 ? x.size() : 2 * x.size();
        }
        fullest = std::max(fullest, bytes);
    }
    density_ = nfd_density_from_track_bytes(fullest);
    return RESULT_OK;
}

// The track heads first, so that blocks that overlap are refused before their
// records take room: the records kept are then bounded by the header's size.
ResultCode Nfd1Image::read_blocks(std::uint64_t header_size) {
    struct Span {
        std::uint64_t from, to;
    };
    std::vector<Span> spans;
    std::uint64_t records = 0;
    for (std::uint32_t t = 0; t < R1_TRACK_SLOTS; ++t) {
        Nfd1Track& track = tracks_[t];
        track.block = le32(header_.data(), R1_TRACK_TABLE + 4 * t);
        if (track.block == 0) continue;
        if (track.block < R1_FIXED_HEADER) return refuse(RESULT_BAD_FORMAT, REFUSED_LAYOUT);
        std::uint8_t head[R1_RECORD];
        if (track.block + R1_RECORD > header_size || !stream_->read_at(track.block, R1_RECORD, head))
            return refuse(RESULT_BAD_FORMAT, REFUSED_PAST_END);
        track.sectors = le16(head, 0);
        track.diagnostics = le16(head, 2);
        const std::uint64_t to = track.block + R1_RECORD * (1 + std::uint64_t{track.sectors} + track.diagnostics);
        if (to > header_size) return refuse(RESULT_BAD_FORMAT, REFUSED_PAST_END);
        spans.push_back({track.block, to});
        records += track.sectors;
        max_slots_ = std::max(max_slots_, track.sectors);
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    for (std::size_t k = 1; k < spans.size(); ++k)
        if (spans[k].from < spans[k - 1].to) return refuse(RESULT_BAD_FORMAT, REFUSED_LAYOUT);

    sectors_.reserve(records);
    std::vector<std::uint8_t> block;
    for (std::uint32_t t = 0; t < R1_TRACK_SLOTS; ++t) {
        Nfd1Track& track = tracks_[t];
        track.first = static_cast<std::uint32_t>(sectors_.size());
        if (track.block == 0) continue;
        block.resize(R1_RECORD * (std::size_t{track.sectors} + track.diagnostics));
        if (!block.empty() && !stream_->read_at(track.block + R1_RECORD, block.size(), block.data()))
            return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
        for (std::uint32_t s = 0; s < track.sectors; ++s) {
            Nfd1Sector x;
            std::memcpy(x.record, block.data() + R1_RECORD * s, sizeof x.record);
            if (!is_valid_size_code(x.n())) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
            sectors_.push_back(x);
        }
        for (std::uint32_t d = 0; d < track.diagnostics; ++d) {
            const std::uint8_t* e = block.data() + R1_RECORD * (std::size_t{track.sectors} + d);
            const std::uint64_t reads = (1 + std::uint64_t{e[D_RETRIES]}) * le32(e, D_LENGTH);
            track.diagnostic_bytes = add_capped(track.diagnostic_bytes, reads, std::uint64_t{1} << 62);
        }
        if (track.diagnostics)
            warnings_.push_back(ImageWarning{WARN_DIAGNOSTIC_READS, t, track.diagnostic_bytes, track.diagnostics});
    }
    return RESULT_OK;
}

// Where each sector's reads lie. The author's layout stores 1 + k reads of a
// sector read k more times; some writers stored one read only. The file's length
// tells which: the full layout when it ends there (or before, with bytes left
// over), the one-read layout when only that one ends there. A file shorter than
// both is cut short: its sectors are read as far as their first reads are whole,
// the rest is damage (converted only to salvage what is there).
ResultCode Nfd1Image::place_data(std::uint64_t header_size, std::uint64_t file_size) {
    std::uint64_t full = header_size, single = header_size;
    std::uint64_t retries = 0;
    for (const Nfd1Track& t : tracks_) {
        for (std::uint32_t s = 0; s < t.sectors; ++s) {
            const Nfd1Sector& x = sectors_[t.first + s];
            full = add_capped(full, (1 + std::uint64_t{x.retries()}) * x.size(), file_size);
            single = add_capped(single, x.size(), file_size);
            retries += x.retries();
        }
        full = add_capped(full, t.diagnostic_bytes, file_size);
        single = add_capped(single, t.diagnostic_bytes, file_size);
    }
    if (full != file_size && single == file_size) {
        retries_stored_ = false;
        warnings_.push_back(ImageWarning{WARN_ONE_READ_LAYOUT, WARNING_NO_TRACK, 0, retries});
    } else if (full < file_size) {
        warnings_.push_back(ImageWarning{WARN_BYTES_AFTER_DATA, WARNING_NO_TRACK, 0, file_size - full});
    }

    std::uint64_t position = header_size;
    bool any = false;
    // Each track the cut costs something: its sectors from the first cut one on,
    // or retries or diagnostic data.
    auto cut = [&](std::uint32_t t, const Nfd1Sector* lost) {
        if (!damage_.empty() && damage_.back().track == t) return;
        ImageDamage d{DAMAGE_TRUNCATED, {}, t, file_size};
        if (lost && damage_.empty()) d.sector = lost->record[2], d.c = lost->record[0], d.h = lost->record[1];
        damage_.push_back(d);
    };
    for (std::uint32_t t = 0; t < R1_TRACK_SLOTS; ++t) {
        Nfd1Track& track = tracks_[t];
        for (std::uint32_t s = 0; s < track.sectors; ++s) {
            Nfd1Sector& x = sectors_[track.first + s];
            if (file_size - std::min(position, file_size) < x.size()) {
                cut(t, &x);
                track.sectors = s;
                break;
            }
            any = true;
            x.data = position;
            const std::uint64_t reads = retries_stored_ ? x.retries() : 0;
            x.other = static_cast<std::uint8_t>(std::min(reads, (file_size - position) / x.size() - 1));
            if (x.other < reads) cut(t, nullptr);
            position = add_capped(position, (1 + reads) * x.size(), file_size);
        }
        position = add_capped(position, track.diagnostic_bytes, file_size);
        if (position > file_size && track.diagnostics) cut(t, nullptr);
    }
    if (!damage_.empty() && !any) return refuse(RESULT_BAD_FORMAT, REFUSED_PAST_END);
    return RESULT_OK;
}

// A sector with a data CRC error whose stored reads differ is what track images
// record as weak cells; those that hold them (HFE revision 3) keep it so. Only
// retried sectors are read, each read once.
ResultCode Nfd1Image::find_weak() {
    std::vector<std::uint8_t> first, again;
    for (Nfd1Sector& x : sectors_) {
        if (x.other == 0 || x.record[S_STATUS] != STATUS_DATA_CRC) continue;
        first.resize(x.size());
        again.resize(x.size());
        if (!stream_->read_at(x.data, x.size(), first.data())) return RESULT_READ_FAILED;
        for (std::uint32_t k = 1; k <= x.other && !x.weak; ++k) {
            if (!stream_->read_at(x.data + std::uint64_t{k} * x.size(), x.size(), again.data())) return RESULT_READ_FAILED;
            x.weak = first != again;
        }
    }
    return RESULT_OK;
}

void Nfd1Image::get_track_info(std::uint32_t track, TrackInfo& out) {
    reset_track_info(out);
    if (track >= R1_TRACK_SLOTS || tracks_[track].block == 0) {
        out.absent = 1;
        return;
    }
    out.sector_count = tracks_[track].sectors;
}

void Nfd1Image::get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) {
    reset_sector_info(out);
    if (is_absent(track, sector)) {
        out.absent = 1;
        return;
    }
    const Nfd1Sector& x = this->sector(track, sector);
    const std::uint8_t* e = x.record;
    out.c = e[0];
    out.h = e[1];
    out.r = e[2];
    out.n = e[3];
    out.fm = e[S_MFM] != 1 ? 1 : 0;
    out.deleted = e[S_DDAM] == 1 ? 1 : 0;
    out.status = e[S_STATUS];
    out.size = x.size();
    out.nfd_detail = 1;
    out.nfd_st0 = e[S_ST0];
    out.nfd_st1 = e[S_ST1];
    out.nfd_st2 = e[S_ST2];
    out.nfd_drive_type = e[S_PDA];
    out.other_reads = static_cast<std::uint8_t>(other_reads(x));
    out.weak = x.weak ? 1 : 0;
}

ResultCode Nfd1Image::read_copy(std::uint32_t track, std::uint32_t sector, std::uint32_t copy,
                                std::span<std::uint8_t> dest) {
    if (is_absent(track, sector)) return RESULT_READ_FAILED;
    const Nfd1Sector& x = this->sector(track, sector);
    if (dest.size() < x.size()) return RESULT_READ_FAILED;
    return stream_->read_at(x.data + std::uint64_t{copy} * x.size(), x.size(), dest.data()) ? RESULT_OK
                                                                                          : RESULT_READ_FAILED;
}

bool ids_fit(const SectorInfo& s) { return s.h <= 1 && s.c != EMPTY; }

}  // namespace

ResultCode open_nfd(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out) {
    return guard_no_memory([&]() -> ResultCode {
        FileStreamPtr stream;
        ResultCode r = open_through(open, user_data, path, read_only, stream);
        if (r != RESULT_OK) return r;
        char ident[IDENT_SIZE];
        if (!stream->read_at(0, IDENT_SIZE, ident)) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
        const char revision = ident[IDENT_REVISION];
        ident[IDENT_REVISION] = IDENT[IDENT_REVISION];
        if (std::memcmp(ident, IDENT, IDENT_SIZE) != 0 || (revision != '0' && revision != '1'))
            return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);
        if (revision == '1') return open_image_as<Nfd1Image>(out, std::move(stream));
        return open_image_as<NfdImage>(out, std::move(stream));
    });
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

bool nfd_why_not(DiskImage& source, LayoutMismatch& out) {
    return find_sector(source, [&](std::uint32_t t, std::uint32_t s, const SectorInfo& info) {
        const bool no_drive_type = info.nfd_detail && !valid_drive_type(info.nfd_drive_type);
        if (ids_fit(info) && !no_drive_type) return false;
        out = LayoutMismatch{};
        out.kind = info.h > 1 ? LayoutMismatch::HEAD : !ids_fit(info) ? LayoutMismatch::EMPTY_C : LayoutMismatch::DRIVE_TYPE;
        out.track = walk_slot_of(source, t);
        out.sector = s;
        out.found = info.h > 1 ? info.h : !ids_fit(info) ? info.c : info.nfd_drive_type;
        return true;
    });
}

bool nfd_can_hold(DiskImage& source) {
    LayoutMismatch unused;
    return !nfd_why_not(source, unused);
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
                    // A drive type revision 0 has no code for (revision 1's 0, "by the
                    // sector size") becomes the geometry's; the driver's check refuses
                    // such a source before writing.
                    e[E_DRIVE] = valid_drive_type(s.nfd_drive_type) ? s.nfd_drive_type : drive_type;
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
