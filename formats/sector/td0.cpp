// Teledisk (TD0) images. Little-endian. CRCs are Teledisk's CRC-16 (td0_crc).
//
// Header (12 bytes, never compressed):
//   0  2    "TD", or "td": everything after the header is one compressed stream
//           (lzhuf.h) that decodes to what a "TD" file holds there
//   2  u8   volume sequence: 0 (later volumes of a set are not read)
//   3  u8   check signature (not used)
//   4  u8   version, 10 = 1.0 .. 21 = 2.1 (others read with a warning; "td" needs
//           20 or later, earlier versions compressed another way)
//   5  u8   data rate: bits 0-1 0 = 250, 1 = 300, 2 (and 3) = 500 kbit/s;
//           bit 7: every track is FM
//   6  u8   drive type       7  u8  stepping; bit 7: a comment block follows
//   8  u8   DOS allocation   9  u8  sides (not used: the track headers tell)
//   10 u16  CRC of bytes 0..9: the format's signature as much as its check
//
// Comment block (if stepping bit 7):
//   0  u16  CRC of bytes 2..9 and the text     2  u16  text length L
//   4  6 x u8  year - 1900, month 0..11, day, hour, minute, second (not used)
//   10 L    text: lines, each ending in a NUL (kept as lines ending in CR LF,
//           the last without)
//
// Tracks, until one whose sector count is 255 (its other bytes may be missing):
//   0  u8   sectors n      1  u8  cylinder
//   2  u8   head: bit 0 the head, bit 7 FM      3  u8  low byte of the CRC of 0..2
//   then n sectors:
//   0  u8 x 4  C H R N of the ID; N 8 and above: an ID without data, left out
//   4  u8   flags: 0x02 data CRC error, 0x04 deleted data, 0x10 not read (no data
//           block; zeros), 0x20 ID without data field (no data block); 0x01, 0x40
//           (duplicate, no ID) are read as plain sectors
//   5  u8   low byte of the CRC of the sector's decoded data
//   6  u16  data block length L (method byte and what follows)
//   8  u8   method, then L - 1 bytes that decode to exactly 128 << N bytes:
//           0  the data itself
//           1  entries of u16 count and two bytes, those two bytes count times
//           2  blocks of type t and count m: t = 0 m bytes as they are; t = 1..7
//              a pattern of 2^t bytes, m times
//
// Tracks lie in the slot 2 x cylinder + head of their own fields; a later track of
// the same cylinder and head replaces an earlier one.
#include "formats/sector/td0.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "base/buffer.h"
#include "base/bytes.h"
#include "core/sector_index.h"
#include "formats/sector/lzhuf.h"

namespace zota {

namespace {

constexpr std::uint32_t HEADER_SIZE = 12;
constexpr std::uint32_t COMMENT_HEADER_SIZE = 10;
constexpr std::uint8_t COMMENT_FOLLOWS = 0x80;
constexpr std::uint8_t ALL_FM = 0x80;
constexpr std::uint8_t TRACK_FM = 0x80;
constexpr std::uint8_t END_OF_TRACKS = 0xFF;
constexpr std::uint8_t FLAG_DATA_CRC = 0x02;
constexpr std::uint8_t FLAG_DELETED = 0x04;
constexpr std::uint8_t FLAG_NOT_READ = 0x10;
constexpr std::uint8_t FLAG_NO_DATA = 0x20;
constexpr std::uint8_t FIRST_NO_DATA_CODE = 8;
constexpr std::uint8_t LAST_KNOWN_VERSION = 21;
constexpr std::uint8_t FIRST_KNOWN_VERSION = 10;
constexpr std::uint8_t FIRST_LZHUF_VERSION = 20;
constexpr std::uint32_t SLOTS = 512;  // 256 cylinders x 2 heads

// Slice-by-8 tables: entry k of byte b is what b contributes with k bytes after it.
using CrcTables = std::array<std::array<std::uint16_t, 256>, 8>;
constexpr CrcTables make_crc_tables() {
    CrcTables t{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint16_t crc = static_cast<std::uint16_t>(b << 8);
        for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0xA097 : crc << 1);
        t[0][b] = crc;
    }
    for (unsigned k = 1; k < 8; ++k)
        for (unsigned b = 0; b < 256; ++b) {
            const std::uint16_t prev = t[k - 1][b];
            t[k][b] = static_cast<std::uint16_t>((prev << 8) ^ t[0][prev >> 8]);
        }
    return t;
}
constexpr CrcTables CRC_TABLES = make_crc_tables();

// The bytes after the header, as stored or decompressed, read in order.
class Body {
public:
    virtual ~Body() = default;
    // Exactly count bytes, or why not (RESULT_BAD_FORMAT when they run out).
    virtual ResultCode read(std::uint8_t* dest, std::uint32_t count) = 0;
    // Where the next byte lies in the file, when the body is the file itself.
    virtual bool in_place(std::uint64_t& offset) const = 0;
};

class StoredBody final : public Body {
public:
    StoredBody(FileStream& stream, std::uint64_t at, std::uint64_t end) : stream_(stream), at_(at), end_(end) {}
    ResultCode read(std::uint8_t* dest, std::uint32_t count) override {
        if (count > end_ - at_) return refuse(RESULT_BAD_FORMAT, REFUSED_PAST_END);
        if (count != 0 && !stream_.read_at(at_, count, dest)) return RESULT_READ_FAILED;
        at_ += count;
        return RESULT_OK;
    }
    bool in_place(std::uint64_t& offset) const override {
        offset = at_;
        return true;
    }

private:
    FileStream& stream_;
    std::uint64_t at_, end_;
};

class CompressedBody final : public Body {
public:
    CompressedBody(FileStream& stream, std::uint64_t at, std::uint64_t end) : decoder_(stream, at, end, TD0_LIMIT) {}
    ResultCode read(std::uint8_t* dest, std::uint32_t count) override { return decoder_.read(dest, count); }
    bool in_place(std::uint64_t&) const override { return false; }

private:
    LzhufDecoder decoder_;
};

// Expands a data block (method byte first) into exactly out.size() bytes.
bool expand(std::span<const std::uint8_t> block, std::span<std::uint8_t> out) {
    const std::uint8_t method = block[0];
    std::span<const std::uint8_t> in = block.subspan(1);
    std::size_t done = 0;
    const std::size_t size = out.size();
    switch (method) {
        case 0:
            if (in.size() != size) return false;
            std::copy(in.begin(), in.end(), out.begin());
            return true;
        case 1:
            while (!in.empty()) {
                if (in.size() < 4) return false;
                const std::size_t count = le16(in.data(), 0);
                if (count * 2 > size - done) return false;
                for (std::size_t k = 0; k < count; ++k) {
                    out[done++] = in[2];
                    out[done++] = in[3];
                }
                in = in.subspan(4);
            }
            return done == size;
        case 2:
            while (!in.empty()) {
                if (in.size() < 2) return false;
                const std::uint8_t type = in[0];
                const std::size_t count = in[1];
                in = in.subspan(2);
                if (type == 0) {
                    if (count > in.size() || count > size - done) return false;
                    std::copy_n(in.begin(), count, out.begin() + done);
                    done += count;
                    in = in.subspan(count);
                    continue;
                }
                if (type > 7) return false;
                const std::size_t length = std::size_t{1} << type;
                if (length > in.size() || count * length > size - done) return false;
                for (std::size_t k = 0; k < count; ++k) {
                    std::copy_n(in.begin(), length, out.begin() + done);
                    done += length;
                }
                in = in.subspan(length);
            }
            return done == size;
        default:
            return false;
    }
}

ImageWarning warning(ImageWarningKind kind, std::uint32_t track, std::uint64_t expected, std::uint64_t found,
                     std::int32_t sector = -1) {
    ImageWarning w;
    w.kind = kind;
    w.track = track;
    w.expected = expected;
    w.found = found;
    w.sector = sector;
    return w;
}

// Warnings of one kind beyond these are counted, not listed: a file wrong
// everywhere costs a few lines.
constexpr std::size_t LISTED_WARNINGS = 64;

// DATA: in the store; IN_FILE: its data block where it lies in the file, decoded
// when read.
enum class Held : std::uint8_t { DATA, IN_FILE, FILLED, NONE };

// Decoded sectors in pieces that never move once written: growing one buffer would
// copy it and hold both copies at once.
class SectorStore {
public:
    // Room for size bytes (at most PIECE) at the returned offset, written by the
    // caller; given back by drop_last.
    std::uint64_t add(std::uint32_t size) {
        if (pieces_.empty() || PIECE - used_ < size) {
            pieces_.push_back(uninitialised_array<std::uint8_t>(PIECE));
            used_ = 0;
        }
        const std::uint64_t at = (pieces_.size() - 1) * std::uint64_t{PIECE} + used_;
        used_ += size;
        return at;
    }
    void drop_last(std::uint32_t size) { used_ -= size; }
    std::uint8_t* at(std::uint64_t offset) { return pieces_[offset / PIECE].get() + offset % PIECE; }
    const std::uint8_t* at(std::uint64_t offset) const { return pieces_[offset / PIECE].get() + offset % PIECE; }

    static constexpr std::uint32_t PIECE = 64 * 1024;

private:
    std::vector<std::unique_ptr<std::uint8_t[]>> pieces_;
    std::uint32_t used_ = 0;
};

struct Td0Sector {
    std::uint8_t c = 0, h = 0, r = 0, n = 0;
    std::uint8_t flags = 0;
    bool coded = false;       // its data came from a data block, whose CRC byte is:
    std::uint8_t crc = 0;
    Held held = Held::NONE;
    std::uint8_t fill = 0;
    std::uint8_t method = 0;  // an IN_FILE sector's data block: its method
    std::uint16_t block = 0;  // and length
    std::uint64_t data = 0;   // where a DATA sector's bytes or an IN_FILE one's block are
};

struct Td0Track {
    bool present = false;
    bool fm = false;
    std::vector<Td0Sector> sectors;
};

class Td0Image final : public DiskImage, public SectorIndexSource {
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
    Geometry get_geometry() override {
        return {summary_.tracks_with_sectors, summary_.sectors_per_track, summary_.sector_size};
    }
    bool get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) override;
    void check_integrity(std::vector<ImageWarning>& out) override;

    std::uint32_t max_slots() const override { return max_slots_; }
    std::uint32_t slots_on_track(std::uint32_t t) const override {
        return t < track_count_ ? static_cast<std::uint32_t>(tracks_[t].sectors.size()) : 0;
    }
    bool is_absent(std::uint32_t t, std::uint32_t s) const override { return s >= slots_on_track(t); }
    SectorId sector_identity(std::uint32_t t, std::uint32_t s) const override {
        const Td0Sector& x = tracks_[t].sectors[s];
        return SectorId{x.c, x.h, x.r, x.n, tracks_[t].fm ? 1u : 0u};
    }

private:
    ResultCode read_header(const std::array<std::uint8_t, HEADER_SIZE>& h);
    ResultCode read_comment(Body& body);
    ResultCode read_tracks(Body& body, bool all_fm);
    ResultCode read_sector_block(Body& body, Td0Sector& sector);
    bool read_range(std::uint32_t t, std::uint32_t s, std::uint64_t within, std::uint32_t count,
                    std::uint8_t* dest);
    std::int32_t density() const;

    FileStreamPtr stream_;
    std::uint32_t rate_ = 250;
    std::vector<std::uint8_t> comment_;
    std::vector<Td0Track> tracks_ = std::vector<Td0Track>(SLOTS);
    SectorStore store_;                // the decoded sectors not held as one byte
    std::uint64_t sector_bytes_ = 0;   // of every sector with data, wherever it is
    std::vector<std::uint8_t> block_;   // one data block as stored
    std::vector<std::uint8_t> sector_;  // and what it decodes to
    std::uint32_t track_count_ = 0;
    std::uint32_t max_slots_ = 0;
    std::vector<ImageWarning> warnings_;  // what the open read past
    std::uint64_t unlisted_ = 0;          // and how many more
    void warn(const ImageWarning& w) {
        if (warnings_.size() < LISTED_WARNINGS)
            warnings_.push_back(w);
        else
            ++unlisted_;
    }
    SectorIndexSummary summary_;
    SectorIndex index_;
};

ResultCode Td0Image::open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only) {
    ResultCode r = open_through(open, user_data, path, read_only, stream_);
    if (r != RESULT_OK) return r;
    std::uint64_t file_size = 0;
    if (!stream_->size(file_size)) return RESULT_SIZE_FAILED;

    std::array<std::uint8_t, HEADER_SIZE> h;
    if (file_size < HEADER_SIZE) return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);
    if (!stream_->read_at(0, HEADER_SIZE, h.data())) return RESULT_READ_FAILED;
    r = read_header(h);
    if (r != RESULT_OK) return r;

    std::unique_ptr<Body> body;
    if (h[0] == 't')
        body = std::make_unique<CompressedBody>(*stream_, HEADER_SIZE, file_size);
    else
        body = std::make_unique<StoredBody>(*stream_, HEADER_SIZE, file_size);
    if (h[7] & COMMENT_FOLLOWS) {
        r = read_comment(*body);
        if (r != RESULT_OK) return r;
    }
    if (h[0] != 't') sector_.resize(MAX_SECTOR_SIZE);
    r = read_tracks(*body, (h[5] & ALL_FM) != 0);
    if (r != RESULT_OK) return r;
    if (h[0] == 't') block_ = {};  // kept for a stored file's blocks, decoded when read

    for (std::uint32_t t = 0; t < track_count_; ++t)
        max_slots_ = std::max(max_slots_, static_cast<std::uint32_t>(tracks_[t].sectors.size()));
    return build_sector_index(*this, track_count_, summary_, index_);
}

ResultCode Td0Image::read_header(const std::array<std::uint8_t, HEADER_SIZE>& h) {
    const bool stored = h[0] == 'T' && h[1] == 'D', compressed = h[0] == 't' && h[1] == 'd';
    if (!stored && !compressed) return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);
    if (td0_crc(h.data(), 10) != le16(h.data(), 10)) return refuse(RESULT_BAD_FORMAT, REFUSED_CHECKSUM);
    if (h[2] != 0) return refuse(RESULT_BAD_FORMAT, REFUSED_UNSUPPORTED);
    const std::uint8_t version = h[4];
    if (compressed && version < FIRST_LZHUF_VERSION) return refuse(RESULT_BAD_FORMAT, REFUSED_UNSUPPORTED);
    if (version < FIRST_KNOWN_VERSION || version > LAST_KNOWN_VERSION)
        warn(warning(WARN_VERSION, WARNING_NO_TRACK, 0, version));
    // Rate 3 is not defined; it is read as 500 kbit/s, as the most lenient readers do.
    constexpr std::uint32_t RATES[] = {250, 300, 500, 500};
    rate_ = RATES[h[5] & 3];
    return RESULT_OK;
}

ResultCode Td0Image::read_comment(Body& body) {
    std::array<std::uint8_t, COMMENT_HEADER_SIZE> head;
    ResultCode r = body.read(head.data(), COMMENT_HEADER_SIZE);
    if (r != RESULT_OK) return r;
    const std::uint16_t length = le16(head.data(), 2);
    std::vector<std::uint8_t> text(length);
    r = body.read(text.data(), length);
    if (r != RESULT_OK) return r;
    const std::uint16_t crc = td0_crc(text.data(), text.size(), td0_crc(head.data() + 2, 8));
    if (crc != le16(head.data(), 0)) warn(warning(WARN_COMMENT_CHECKSUM, WARNING_NO_TRACK, le16(head.data(), 0), crc));

    // NUL-ended lines become lines ended the way the other comments end them, so that
    // every line survives a container whose comment ends at a NUL.
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == 0) --end;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] != 0) {
            comment_.push_back(text[i]);
        } else {
            comment_.push_back('\r');
            comment_.push_back('\n');
        }
    }
    return RESULT_OK;
}

ResultCode Td0Image::read_tracks(Body& body, bool all_fm) {
    for (;;) {
        std::array<std::uint8_t, 4> th;
        ResultCode r = body.read(th.data(), 1);
        if (r != RESULT_OK) return r;
        if (th[0] == END_OF_TRACKS) return RESULT_OK;
        r = body.read(th.data() + 1, 3);
        if (r != RESULT_OK) return r;
        const std::uint8_t count = th[0], cylinder = th[1], head = th[2] & 1;
        const std::uint32_t slot = 2u * cylinder + head;
        const std::uint8_t crc = static_cast<std::uint8_t>(td0_crc(th.data(), 3));
        if (crc != th[3]) warn(warning(WARN_TRACK_CHECKSUM, slot, th[3], crc));

        Td0Track& track = tracks_[slot];
        if (track.present) warn(warning(WARN_TRACK_REPLACED, slot, 0, 0));
        track.present = true;
        track.fm = all_fm || (th[2] & TRACK_FM) != 0;
        track.sectors.clear();
        track_count_ = std::max<std::uint32_t>(track_count_, 2u * (cylinder + 1u));

        for (std::uint32_t s = 0; s < count; ++s) {
            std::array<std::uint8_t, 6> sh;
            r = body.read(sh.data(), sh.size());
            if (r != RESULT_OK) return r;
            Td0Sector sector;
            sector.c = sh[0];
            sector.h = sh[1];
            sector.r = sh[2];
            sector.n = sh[3];
            sector.flags = sh[4];
            if (sector.n >= FIRST_NO_DATA_CODE) {
                // No container holds a sector of that size; it carries no data.
                warn(warning(WARN_SECTOR_DROPPED, slot, 0, sector.n, sector.r));
                continue;
            }
            if ((sector.flags & (FLAG_NOT_READ | FLAG_NO_DATA)) == 0) {
                sector.coded = true;
                sector.crc = sh[5];
                r = read_sector_block(body, sector);
                if (r != RESULT_OK) return r;
            } else if (sector.flags & FLAG_NOT_READ) {
                sector.held = Held::FILLED;  // zeros, as most readers give it
            }
            track.sectors.push_back(sector);
        }
    }
}

ResultCode Td0Image::read_sector_block(Body& body, Td0Sector& sector) {
    std::array<std::uint8_t, 2> length_field;
    ResultCode r = body.read(length_field.data(), 2);
    if (r != RESULT_OK) return r;
    const std::uint16_t length = le16(length_field.data(), 0);
    if (length == 0) return refuse(RESULT_BAD_FORMAT, REFUSED_DAMAGED);
    std::uint64_t file_at = 0;
    const bool in_file = body.in_place(file_at);
    const std::uint32_t size = size_from_code(sector.n);
    const auto one_byte = [](std::span<const std::uint8_t> d) {
        return std::all_of(d.begin(), d.end(), [&](std::uint8_t b) { return b == d[0]; });
    };
    if (block_.size() < length) block_.resize(length);  // as large as the largest block
    r = body.read(block_.data(), 1);
    if (r != RESULT_OK) return r;
    if (!in_file && block_[0] == 0 && length == size + 1) {
        // Raw data out of the decompressor goes straight to the store.
        if (sector_bytes_ + size > TD0_LIMIT) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);
        sector_bytes_ += size;
        const std::uint64_t at = store_.add(size);
        r = body.read(store_.at(at), size);
        if (r != RESULT_OK) return r;
        if (one_byte(std::span<const std::uint8_t>(store_.at(at), size))) {
            sector.held = Held::FILLED;
            sector.fill = *store_.at(at);
            store_.drop_last(size);
        } else {
            sector.held = Held::DATA;
            sector.data = at;
        }
        return RESULT_OK;
    }
    r = body.read(block_.data() + 1, length - 1u);
    if (r != RESULT_OK) return r;

    if (sector_bytes_ + size > TD0_LIMIT) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);
    sector_bytes_ += size;
    if (in_file) {
        // Raw data is looked at where it was read; the rest decoded to be looked at.
        std::span<const std::uint8_t> out;
        if (block_[0] == 0 && length == size + 1) {
            out = std::span<const std::uint8_t>(block_.data() + 1, size);
        } else {
            const std::span<std::uint8_t> decoded(sector_.data(), size);
            if (!expand(std::span<const std::uint8_t>(block_.data(), length), decoded))
                return refuse(RESULT_BAD_FORMAT, REFUSED_DAMAGED);
            out = decoded;
        }
        if (one_byte(out)) {
            sector.held = Held::FILLED;
            sector.fill = out[0];
        } else {
            sector.held = Held::IN_FILE;
            sector.data = file_at;
            sector.method = block_[0];
            sector.block = length;
        }
        return RESULT_OK;
    }
    const std::uint64_t at = store_.add(size);
    const std::span<std::uint8_t> out(store_.at(at), size);
    if (!expand(std::span<const std::uint8_t>(block_.data(), length), out))
        return refuse(RESULT_BAD_FORMAT, REFUSED_DAMAGED);
    if (one_byte(out)) {
        sector.held = Held::FILLED;
        sector.fill = out[0];
        store_.drop_last(size);
    } else {
        sector.held = Held::DATA;
        sector.data = at;
    }
    return RESULT_OK;
}

// The sectors' CRC bytes cost a pass over all their data: checked when asked.
void Td0Image::check_integrity(std::vector<ImageWarning>& out) {
    out.insert(out.end(), warnings_.begin(), warnings_.end());
    if (unlisted_) out.push_back(warning(WARN_MORE, WARNING_NO_TRACK, 0, unlisted_));
    std::vector<std::uint8_t> data(MAX_SECTOR_SIZE);
    std::uint64_t listed = 0, unlisted = 0;
    for (std::uint32_t t = 0; t < track_count_; ++t)
        for (std::uint32_t s = 0; s < tracks_[t].sectors.size(); ++s) {
            const Td0Sector& x = tracks_[t].sectors[s];
            if (!x.coded) continue;
            const std::uint32_t size = size_from_code(x.n);
            if (!read_range(t, s, 0, size, data.data())) continue;  // a stream that fails: read_sector says so
            const std::uint8_t crc = static_cast<std::uint8_t>(td0_crc(data.data(), size));
            if (crc == x.crc) continue;
            if (listed++ < LISTED_WARNINGS)
                out.push_back(warning(WARN_SECTOR_CHECKSUM, t, x.crc, crc, x.r));
            else
                ++unlisted;
        }
    if (unlisted) out.push_back(warning(WARN_MORE, WARNING_NO_TRACK, 0, unlisted));
}

std::int32_t Td0Image::density() const {
    // As for IMD: the rate tells high density, then sides and cylinders the rest.
    if (rate_ == 500) return DENSITY_2HD;
    bool two_sides = false, double_track = false, any = false;
    for (std::uint32_t t = 0; t < track_count_; ++t) {
        if (tracks_[t].sectors.empty()) continue;
        any = true;
        if (t & 1) two_sides = true;
        if (t / 2 >= FIRST_DOUBLE_TRACK_CYLINDER) double_track = true;
    }
    return any ? double_density_kind(two_sides, double_track) : DENSITY_UNSET;
}

void Td0Image::get_disk_info(DiskInfo& out) {
    reset_disk_info(out);
    out.track_count = track_count_;
    out.density = density();
}

void Td0Image::get_track_info(std::uint32_t track, TrackInfo& out) {
    reset_track_info(out);
    if (track >= track_count_ || !tracks_[track].present) {
        out.absent = 1;
        return;
    }
    out.sector_count = static_cast<std::uint32_t>(tracks_[track].sectors.size());
    out.data_rate = rate_;
}

void Td0Image::get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) {
    reset_sector_info(out);
    if (is_absent(track, sector)) {
        out.absent = 1;
        return;
    }
    const Td0Sector& s = tracks_[track].sectors[sector];
    out.c = s.c;
    out.h = s.h;
    out.r = s.r;
    out.n = s.n;
    out.fm = tracks_[track].fm ? 1 : 0;
    out.deleted = (s.flags & FLAG_DELETED) != 0 ? 1 : 0;
    out.status = (s.flags & FLAG_NO_DATA) != 0    ? STATUS_NO_DATA
                 : (s.flags & FLAG_DATA_CRC) != 0 ? STATUS_DATA_CRC
                 : out.deleted                    ? STATUS_DELETED
                                                  : STATUS_OK;
    out.size = size_from_code(s.n);
}

void Td0Image::get_sector_fill(std::uint32_t track, std::uint32_t sector, std::uint8_t& flag, std::uint8_t& byte) {
    flag = 0;
    if (is_absent(track, sector)) return;
    const Td0Sector& s = tracks_[track].sectors[sector];
    if (s.held != Held::FILLED) return;
    flag = 1;
    byte = s.fill;
}

bool Td0Image::read_range(std::uint32_t t, std::uint32_t s, std::uint64_t within, std::uint32_t count,
                          std::uint8_t* dest) {
    const Td0Sector& x = tracks_[t].sectors[s];
    if (within + count > size_from_code(x.n)) return false;
    switch (x.held) {
        case Held::DATA:
            std::memcpy(dest, store_.at(x.data) + within, count);
            return true;
        case Held::IN_FILE: {
            if (x.method == 0) return stream_->read_at(x.data + 1 + within, count, dest);
            if (!stream_->read_at(x.data, x.block, block_.data())) return false;
            const std::span<const std::uint8_t> block(block_.data(), x.block);
            if (within == 0 && count == size_from_code(x.n)) return expand(block, std::span<std::uint8_t>(dest, count));
            if (!expand(block, std::span<std::uint8_t>(sector_.data(), size_from_code(x.n)))) return false;
            std::memcpy(dest, sector_.data() + within, count);
            return true;
        }
        case Held::FILLED:
        case Held::NONE:
            break;
    }
    std::memset(dest, x.held == Held::FILLED ? x.fill : 0, count);
    return true;
}

ResultCode Td0Image::read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) {
    return read_linear_by_piece(
        index_, [this](std::uint32_t t, std::uint32_t s, std::uint64_t within, std::uint32_t count,
                       std::uint8_t* out) { return read_range(t, s, within, count, out); },
        offset, dest);
}

ResultCode Td0Image::read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) {
    if (is_absent(track, sector)) return RESULT_READ_FAILED;
    const std::uint32_t size = size_from_code(tracks_[track].sectors[sector].n);
    if (dest.size() < size || !read_range(track, sector, 0, size, dest.data())) return RESULT_READ_FAILED;
    return RESULT_OK;
}

bool Td0Image::get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) {
    length = static_cast<std::uint32_t>(std::min<std::size_t>(capacity, comment_.size()));
    std::copy_n(comment_.begin(), length, dest);
    return true;
}

}  // namespace

std::uint16_t td0_crc(const std::uint8_t* data, std::size_t length, std::uint16_t crc) {
    const CrcTables& t = CRC_TABLES;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const std::uint8_t* d = data + i;
        crc = static_cast<std::uint16_t>(t[7][d[0] ^ (crc >> 8)] ^ t[6][d[1] ^ (crc & 0xFF)] ^ t[5][d[2]] ^
                                         t[4][d[3]] ^ t[3][d[4]] ^ t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]]);
    }
    for (; i < length; ++i) crc = static_cast<std::uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

ResultCode open_td0(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out) {
    return open_image_as<Td0Image>(out, open, user_data, path, read_only);
}

}  // namespace zota
