// HFE track image: revision 0, the extended HFE (revision 1, read as 0) and
// revision 3 (cells with opcodes, see hfe_v3.h). Little-endian fields. Written:
// what the writer puts.
//
//   Header, block 0 (26 bytes read; written padded with 0xFF):
//     0  8  signature        "HXCPICFE" (revisions 0 and 1) or "HXCHFEV3"
//     8  u8 revision         0 or 1 after "HXCPICFE", 0 after "HXCHFEV3"
//     9  u8 tracks           1..128 (cylinders; one track list entry each)
//    10  u8 sides            1 or 2
//    11  u8 track encoding   0 MFM, 2 FM, 0xFF unknown (not used: the decoder finds it);
//                            written: that of most tracks
//    12  u16 bit rate kbit/s at most 500; written 250 (double density) or 500
//    14  u16 rpm             any; written 0       17 u8 reserved any; written 1
//    16  u8 interface mode   any; written 0x00 IBM PC DD, 0x01 IBM PC HD, 0x07 Shugart
//    18  u16 track list      1 (block number)
//    20  u8 write allowed    0x00 (write-protected) / 0xFF
//    21  u8 single step      0x00 (double step: 40 cylinders in an 80-track drive) / 0xFF;
//                            written 0x00 for a disk of at most 42 cylinders
//    22  u8 track 0 side 0 alternate encoding flag 0x00/0xFF, 23 u8 its encoding 0x00/0x02/0xFF
//    24  u8 track 0 side 1 alternate encoding flag 0x00/0xFF, 25 u8 its encoding 0x00/0x02/0xFF
//                            written 0x00 and the side's own where it differs from byte 11
//
//   Track list, block 1: 128 entries of
//     0  u16 first block of the track's data (0xFFFF: no track)
//     2  u16 bytes of track data, both sides together
//   written: data from block 2, one revolution per side: 12500, 20832 or 25000 bytes
//
//   Track data: 512-byte blocks, bytes 0..255 side 0, 256..511 side 1; each side's
//   stream is half the length. Byte o of side s lies at
//     block * 512 + (o / 256) * 512 + s * 256 + o % 256.
//   First raw bit in the least significant bit. FM is recorded at the MFM cell rate
//   and starts one raw bit into the stream. Bytes past a side's half of the length
//   (the filler of the last half-block: the extended HFE's 00 06 AA AA, revision
//   3's NOP) are not the track's.
#include "formats/track/hfe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "base/buffer.h"
#include "base/bytes.h"
#include "core/sector_walk.h"
#include "formats/track/cell_plan.h"
#include "formats/track/decoded_track.h"
#include "formats/track/hfe_v3.h"

namespace zota {

namespace {

constexpr std::uint32_t BLOCK_SIZE = 512;
constexpr std::uint32_t HALF_BLOCK = 256;
constexpr std::uint32_t HEADER_SIZE = 26;
constexpr std::uint32_t TRACK_LIST_OFFSET = 512;
constexpr std::uint32_t TRACK_LIST_SIZE = 512;
constexpr std::uint32_t MAX_TRACKS = TRACK_LIST_SIZE / 4;
constexpr std::uint16_t NO_TRACK = 0xFFFF;
// Cylinders are written in pieces of at least this much (the output's own buffer
// holds less).
constexpr std::size_t WRITE_PIECE = 256 * 1024;

constexpr bool is_flag(std::uint8_t v) { return v == 0x00 || v == 0xFF; }
constexpr bool is_encoding(std::uint8_t v) { return v == 0x00 || v == 0x02 || v == 0xFF; }

enum Revision : std::uint8_t { REVISION_0 = 0, REVISION_EXTENDED = 1, REVISION_3 = 3 };

ResultCode check_header(const std::uint8_t* h, Revision& revision) {
    if (std::memcmp(h, "HXCHFEV3", 8) == 0) {
        if (h[8] != 0) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
        revision = REVISION_3;
    } else {
        if (std::memcmp(h, "HXCPICFE", 8) != 0) return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);
        if (h[8] > 1) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
        revision = h[8] == 1 ? REVISION_EXTENDED : REVISION_0;
    }
    // An image without tracks holds nothing to convert, and the track list has
    // room for 128 only.
    if (h[9] == 0 || h[9] > MAX_TRACKS) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    // A block carries exactly two side halves.
    if (h[10] == 0 || h[10] > 2) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    if (!is_encoding(h[11])) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    if (le16(h, 12) > 500) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    if (le16(h, 18) != 1) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    if (!is_flag(h[20]) || !is_flag(h[21])) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    if (!is_flag(h[22]) || !is_encoding(h[23])) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    if (!is_flag(h[24]) || !is_encoding(h[25])) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    return RESULT_OK;
}

class HfeImage final : public DecodedTrackImage {
public:
    HfeImage() : DecodedTrackImage({/*lsb_first=*/true, /*fm_phase_skip=*/true}) {}

    ResultCode open(OpenCallback open, std::uint64_t user_data, std::u16string_view path);

    void get_disk_info(DiskInfo& out) override {
        reset_disk_info(out);
        out.track_count = track_slots();
        out.write_protected = header_[20] == 0x00 ? 1 : 0;
        out.density = classify_density(*this, track_slots());
        out.revision = revision_;
        out.double_step = header_[21] == 0x00 ? 1 : 0;
    }
    void get_track_info(std::uint32_t track, TrackInfo& out) override {
        DecodedTrackImage::get_track_info(track, out);
        if (!out.absent && track < cells_.size()) out.data_rate = cells_[track].data_rate;
    }
    bool get_track_cells(std::uint32_t track, TrackCells& out) override {
        if (revision_ != REVISION_3 || track >= cells_.size()) return false;
        out = cells_[track];
        return true;
    }
    // Slot = cylinder x sides + side: a one-sided image numbers its cylinders.
    std::uint32_t slot_heads() const override { return sides_; }
    std::vector<ImageDamage> damage() const override { return damage_; }

protected:
    ResultCode read_stream(std::uint32_t slot, std::vector<std::uint8_t>& out) override;

private:
    std::uint32_t track_slots() const { return tracks_per_side_ * sides_; }
    std::uint16_t list_block(std::uint32_t t) const { return le16(track_list_.data(), 4 * t); }
    std::uint32_t side_length(std::uint32_t t) const { return le16(track_list_.data(), 4 * t + 2) / 2u; }

    std::array<std::uint8_t, HEADER_SIZE> header_{};
    std::array<std::uint8_t, TRACK_LIST_SIZE> track_list_{};
    static constexpr std::uint32_t NO_BLOCKS = 0xFFFFFFFFu;
    std::vector<std::uint8_t> blocks_;  // one track's blocks, both sides, while opening
    // Those blocks: in blocks_, or where the stream holds them in memory.
    std::span<const std::uint8_t> track_blocks_;
    std::uint32_t blocks_track_ = NO_BLOCKS;
    std::uint64_t file_size_ = 0;
    std::uint32_t tracks_per_side_ = 0;
    std::uint32_t sides_ = 0;
    Revision revision_ = REVISION_0;
    V3Cells v3_;                    // one side's cells, while opening
    std::vector<TrackCells> cells_;  // revision 3: by track slot
    // Track slots whose stream the file ends in or before: what is there is read.
    std::vector<ImageDamage> damage_;
    bool cut_short_ = false;  // the tracks past the file's end lie where a whole file has them
    bool tracks_lie_end_to_end() const;
};

// Writers lay the tracks end to end from block 2 on. When those the file lacks
// lie so too, the file was cut short (a copy that stopped); a track list that
// points elsewhere past the end is refused as it always was.
bool HfeImage::tracks_lie_end_to_end() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> extents;  // first block, blocks
    for (std::uint32_t t = 0; t < tracks_per_side_; ++t)
        if (list_block(t) != NO_TRACK && side_length(t) > 0)
            extents.push_back({list_block(t), (side_length(t) + HALF_BLOCK - 1) / HALF_BLOCK});
    std::sort(extents.begin(), extents.end());
    std::uint64_t next = 2;
    for (const auto& [first, blocks] : extents) {
        if (std::uint64_t{first} * BLOCK_SIZE >= file_size_ && first != next) return false;
        next = std::uint64_t{first} + blocks;
    }
    return true;
}

ResultCode HfeImage::open(OpenCallback open, std::uint64_t user_data, std::u16string_view path) {
    ResultCode r = open_through(open, user_data, path, true, stream_);
    if (r != RESULT_OK) return r;
    if (!stream_->size(file_size_)) return RESULT_SIZE_FAILED;

    if (!stream_->read_at(0, HEADER_SIZE, header_.data())) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    r = check_header(header_.data(), revision_);
    if (r != RESULT_OK) return r;
    tracks_per_side_ = header_[9];
    sides_ = header_[10];
    if (revision_ == REVISION_3) cells_.assign(track_slots(), TrackCells{});
    if (!stream_->read_at(TRACK_LIST_OFFSET, TRACK_LIST_SIZE, track_list_.data()))
        return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    cut_short_ = tracks_lie_end_to_end();
    r = decode_tracks(track_slots(), file_size_);
    std::vector<std::uint8_t>().swap(blocks_);  // every sector is decoded: the file is not read again
    track_blocks_ = {};
    return r;
}

// The track's blocks are read in one piece, both halves whatever the number of
// sides, once for both of its slots, and the slot's side is picked out of them:
// byte o of side s lies at
//   block * 512 + (o / 256) * 512 + s * 256 + o % 256.
ResultCode HfeImage::read_stream(std::uint32_t slot, std::vector<std::uint8_t>& out) {
    const std::uint32_t t = slot / sides_;
    const std::uint32_t side = slot % sides_;
    const std::uint32_t half = list_block(t) == NO_TRACK ? 0 : side_length(t);
    // Every byte is copied over: those kept from the last track need no clearing.
    out.resize(half);
    if (half == 0) return RESULT_OK;
    if (blocks_track_ != t) {
        blocks_track_ = NO_BLOCKS;
        // The extent ends with side 1's last byte; the last block may be cut there.
        const std::uint32_t last_block = (half - 1) / HALF_BLOCK;
        const std::uint32_t tail = half - last_block * HALF_BLOCK;
        const std::uint32_t extent = last_block * BLOCK_SIZE + HALF_BLOCK + tail;
        const std::uint64_t start = std::uint64_t{list_block(t)} * BLOCK_SIZE;
        if ((start > file_size_ || extent > file_size_ - start) && !cut_short_)
            return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
        // A file cut short (a copy that stopped) keeps what lies before its end:
        // the image is damaged there, and the driver says so.
        const std::uint32_t present = start >= file_size_ ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                                                      extent, file_size_ - start));
        track_blocks_ = stream_->held(start, present);
        if (track_blocks_.empty()) {
            blocks_.resize(present);
            if (present > 0 && !stream_->read_at(start, present, blocks_.data())) return RESULT_READ_FAILED;
            track_blocks_ = blocks_;
        }
        blocks_track_ = t;
    }
    // Whole half-blocks in copies of a fixed size, then what is left of the last;
    // of a cut track, the side's bytes up to the file's end.
    // (Addressed from `blocks` only below `present`: there may be none.)
    const std::size_t present = track_blocks_.size();
    const std::uint8_t* blocks = track_blocks_.data();
    std::uint8_t* to = out.data();
    std::uint32_t o = 0;
    std::size_t at = side * HALF_BLOCK;
    for (; o + HALF_BLOCK <= half && at + HALF_BLOCK <= present; o += HALF_BLOCK, to += HALF_BLOCK, at += BLOCK_SIZE)
        std::memcpy(to, blocks + at, HALF_BLOCK);
    const std::size_t last = at >= present ? 0 : std::min<std::size_t>(half - o, present - at);
    if (o < half && last > 0) std::memcpy(to, blocks + at, last);
    if (o + last < half) {
        out.resize(o + last);
        damage_.push_back({DAMAGE_TRUNCATED, {}, slot, file_size_});
    }
    if (revision_ == REVISION_3) {
        v3_stream_to_cells(out, le16(header_.data(), 12), v3_);
        out.swap(v3_.cells);
        stream_weak_ = v3_.weak;
        cells_[slot] = {v3_.main_rate, v3_.rate_changes, v3_.weak_cells};
    }
    return RESULT_OK;
}

// ---- Writer ----------------------------------------------------------------------

// A disk of 40 cylinders or so at the double-density rate was made in a 40-track
// drive: an 80-track drive steps twice per cylinder to play it.
bool double_step(const CellPlan& plan) {
    return plan.cylinders <= FIRST_DOUBLE_TRACK_CYLINDER && plan.speed == SPEED_DD;
}

void put_header(const CellPlan& plan, bool v3, std::uint8_t* h) {
    std::memset(h, 0xFF, BLOCK_SIZE);
    std::memcpy(h, v3 ? "HXCHFEV3" : "HXCPICFE", 8);
    h[8] = 0;
    h[9] = static_cast<std::uint8_t>(plan.cylinders);
    h[10] = static_cast<std::uint8_t>(plan.sides);
    h[11] = plan.encoding;
    put_le16(h, 12, speed_of(plan.speed).rate_kbps);
    put_le16(h, 14, 0);  // readers go by the track length
    h[16] = plan.interface_mode;
    h[17] = 0x01;
    put_le16(h, 18, 1);
    h[20] = plan.write_protected ? 0x00 : 0xFF;
    h[21] = double_step(plan) ? 0x00 : 0xFF;
    std::memcpy(h + 22, plan.alternate, 4);
}

// The cylinder's blocks: byte o of side s at (o / 256) * 512 + s * 256 + o % 256.
// Past the side's end its last half-block repeats the stream's last cells (2
// stored bytes MFM, 4 FM), which continue its final gap; a one-sided file leaves
// the second halves zero.
void interleave(std::span<const std::uint8_t> side, std::uint32_t s, std::uint32_t unit, std::uint8_t* blocks,
                std::size_t block_count) {
    const std::size_t length = side.size();
    std::size_t o = 0;
    std::uint8_t* half = blocks + s * HALF_BLOCK;
    for (; o + HALF_BLOCK <= length && o < block_count * HALF_BLOCK; o += HALF_BLOCK, half += BLOCK_SIZE)
        std::memcpy(half, side.data() + o, HALF_BLOCK);
    for (; o < block_count * HALF_BLOCK; o += HALF_BLOCK, half += BLOCK_SIZE) {
        const std::size_t piece = o < length ? length - o : 0;
        if (piece > 0) std::memcpy(half, side.data() + o, piece);
        for (std::size_t k = piece, u = 0; k < HALF_BLOCK; ++k, u = u + 1 == unit ? 0 : u + 1)
            half[k] = side[length - unit + u];
    }
}

// What opens a revision-3 side: the index here, and the cell rate.
constexpr std::uint32_t V3_LEAD = 3;

// A revision-3 side into the cylinder's blocks: INDEX, BITRATE, the cells with the
// weak data fields as RAND, then NOP to the end of the blocks. Stream byte q lies
// at (q / 256) * 512 + s * 256 + q % 256.
void interleave_v3(const SideCells& side, std::uint32_t s, std::uint8_t period, std::uint8_t* blocks,
                   std::size_t block_count) {
    const std::uint8_t lead[V3_LEAD] = {V3_INDEX, V3_BITRATE, v3_reverse(period)};
    const std::size_t length = V3_LEAD + side.stored.size();
    auto at = [&](std::size_t q) { return blocks + q / HALF_BLOCK * BLOCK_SIZE + s * HALF_BLOCK + q % HALF_BLOCK; };
    for (std::size_t q = 0; q < block_count * HALF_BLOCK; q += HALF_BLOCK) {
        std::uint8_t* half = at(q);
        std::size_t k = 0;
        for (; k < HALF_BLOCK && q + k < V3_LEAD; ++k) half[k] = lead[q + k];
        if (q + k < length) {
            const std::size_t n = std::min(HALF_BLOCK - k, length - (q + k));
            std::memcpy(half + k, side.stored.data() + (q + k - V3_LEAD), n);
            k += n;
        }
        std::memset(half + k, V3_NOP, HALF_BLOCK - k);
    }
    for (const StoredRange& w : side.weak)
        for (std::size_t q = V3_LEAD + w.first; q < V3_LEAD + w.first + w.count; ++q) *at(q) = V3_RAND;
}

}  // namespace

ResultCode open_hfe(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out) {
    (void)read_only;  // a reader never writes: always opened read-only
    return open_image_as<HfeImage>(out, open, user_data, path);
}

}  // namespace zota

namespace zota {

bool hfe_can_write(DiskImage& source) { return cells_fit(source); }

namespace {

ResultCode write_revision(FileStream& out, DiskImage& source, bool v3) {
    return guard_no_memory([&]() -> ResultCode {
        SectorWalk walk(source);
        CellPlan plan;
        // The driver refuses such sources; a direct caller gets a failure.
        if (!plan_cells(walk, plan)) return RESULT_WRITE_FAILED;
        // A revision-3 side holds its opcodes too.
        const std::uint32_t lead = v3 ? V3_LEAD : 0;
        const std::uint8_t period = v3_period(speed_of(plan.speed).rate_kbps);

        std::vector<std::uint32_t> first_block(plan.cylinders);
        std::array<std::uint8_t, 2 * BLOCK_SIZE> head;
        put_header(plan, v3, head.data());
        std::uint8_t* list = head.data() + TRACK_LIST_OFFSET;
        std::memset(list, 0xFF, TRACK_LIST_SIZE);
        // At most 128 cylinders of 128 blocks from block 2: block numbers fit 16 bits.
        std::uint32_t next = 2;
        for (std::uint32_t c = 0; c < plan.cylinders; ++c) {
            first_block[c] = next;
            put_le16(list, 4 * c, static_cast<std::uint16_t>(next));
            put_le16(list, 4 * c + 2, static_cast<std::uint16_t>(2 * (lead + plan.cylinder_length[c])));
            next += (lead + plan.cylinder_length[c] + HALF_BLOCK - 1) / HALF_BLOCK;
        }
        out.expect_size(std::uint64_t{next} * BLOCK_SIZE);
        if (!out.write_at(0, static_cast<std::uint32_t>(head.size()), head.data())) return RESULT_WRITE_FAILED;

        // The cylinders follow each other in the file. Each is laid where the
        // output holds its image; where it holds none, they are gathered and go
        // out some at a time, in writes large enough to pass no buffer on their way.
        std::size_t largest = 0;
        for (std::uint32_t length : plan.cylinder_length)
            largest = std::max<std::size_t>(largest, (lead + length + HALF_BLOCK - 1) / HALF_BLOCK * BLOCK_SIZE);
        std::unique_ptr<std::uint8_t[]> gathered;
        std::size_t filled = 0;
        std::uint64_t gathered_at = 0;
        return encode_cylinders(walk, plan, [&](std::uint32_t c, std::span<const SideCells> sides) -> bool {
            const std::uint32_t blocks = (lead + plan.cylinder_length[c] + HALF_BLOCK - 1) / HALF_BLOCK;
            const std::uint64_t at = std::uint64_t{first_block[c]} * BLOCK_SIZE;
            const std::uint32_t bytes = blocks * BLOCK_SIZE;
            std::uint8_t* cylinder_blocks = filled == 0 ? out.room_at(at, bytes) : nullptr;
            if (!cylinder_blocks) {
                // Not cleared: every byte written out is laid there first.
                if (!gathered) gathered = uninitialised_array<std::uint8_t>(WRITE_PIECE + largest);
                if (filled == 0) gathered_at = at;
                cylinder_blocks = gathered.get() + filled;
                filled += bytes;
            }
            // Each side fills its halves of every block: only a missing side's are
            // cleared (revision 3: NOPs).
            for (std::uint32_t s = plan.sides; s < 2; ++s)
                for (std::uint32_t b = 0; b < blocks; ++b)
                    std::memset(cylinder_blocks + std::size_t{b} * BLOCK_SIZE + s * HALF_BLOCK, v3 ? V3_NOP : 0,
                                HALF_BLOCK);
            for (std::uint32_t s = 0; s < plan.sides; ++s)
                if (v3)
                    interleave_v3(sides[s], s, period, cylinder_blocks, blocks);
                else
                    interleave(sides[s].stored, s, sides[s].unit, cylinder_blocks, blocks);
            if (filled == 0 || (filled < WRITE_PIECE && c + 1 < plan.cylinders)) return true;
            const auto length = static_cast<std::uint32_t>(filled);
            filled = 0;
            return out.write_at(gathered_at, length, gathered.get());
        });
    });
}

}  // namespace

ResultCode write_hfe(FileStream& out, DiskImage& source) { return write_revision(out, source, false); }

ResultCode write_hfe3(FileStream& out, DiskImage& source) { return write_revision(out, source, true); }

}  // namespace zota
