// HxC MFM image. Little-endian, packed. Written: what the writer puts.
//
//   Header (19 bytes):
//     0  7   signature        "HXCMFM" and a 0 byte (the 0 not checked)
//     7  u16 tracks           cylinders, at least 1
//     9  u8  sides            1 or 2
//    10  u16 rpm              any; written 0
//    12  u16 bit rate kbit/s  any (the MFM rate; a hint only); written 250, 500
//    14  u8  interface mode   any; written as HFE's (0x00 IBM PC DD, 0x01 HD, 0x07 others)
//    15  u32 track table      file offset; written 19
//
//   Track table: tracks x sides entries of 11 bytes, cylinder by cylinder, side 0
//   before side 1; each entry's fields must say where it stands (readers that go
//   by the fields and readers that go by the order would read different disks):
//     0  u16 cylinder          3  u32 track bytes (1 .. 64 KiB)
//     2  u8  side              7  u32 file offset; the bytes lie in the file
//   written: data from the first multiple of 512 after the table, each track on a
//   multiple of 512, zeros between.
//
//   Track data: one revolution of cells from the index, first cell in the most
//   significant bit. FM at the MFM cell rate (a pulse in the second cell of each
//   pair; so written), or at its own rate, one stored cell per FM cell.
#include "formats/track/mfm.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "formats/track/bit_order.h"
#include "formats/track/cell_plan.h"
#include "formats/track/decoded_track.h"

namespace zota {

namespace {

constexpr std::uint32_t HEADER_SIZE = 19;
constexpr std::uint32_t ENTRY_SIZE = 11;
// One revolution at 1 Mbit/s and 300 rpm is 50,000 bytes.
constexpr std::uint32_t MAX_TRACK_BYTES = 64 * 1024;
constexpr std::uint32_t DATA_ALIGN = 512;

class MfmImage final : public DecodedTrackImage {
public:
    // Cells are stored first cell highest and handed over turned around.
    MfmImage() : DecodedTrackImage({/*lsb_first=*/true, /*fm_phase_skip=*/true, /*fm_native=*/true}) {}

    ResultCode open(OpenCallback open, std::uint64_t user_data, std::u16string_view path);

    void get_disk_info(DiskInfo& out) override {
        reset_disk_info(out);
        out.track_count = static_cast<std::uint32_t>(entries_.size());
        out.density = classify_density(*this, out.track_count);
    }
    // Slot = cylinder x sides + side, the table's own order.
    std::uint32_t slot_heads() const override { return sides_; }

protected:
    ResultCode read_stream(std::uint32_t slot, std::vector<std::uint8_t>& out) override {
        const Entry& e = entries_[slot];
        out.resize(e.size);
        if (!stream_->read_at(e.offset, e.size, out.data())) return RESULT_READ_FAILED;
        reverse_bits(out.data(), out.size());
        return RESULT_OK;
    }

private:
    struct Entry {
        std::uint32_t size = 0;
        std::uint32_t offset = 0;
    };
    std::vector<Entry> entries_;
    std::uint32_t sides_ = 1;
};

ResultCode MfmImage::open(OpenCallback open, std::uint64_t user_data, std::u16string_view path) {
    ResultCode r = open_through(open, user_data, path, true, stream_);
    if (r != RESULT_OK) return r;
    std::uint64_t file_size = 0;
    if (!stream_->size(file_size)) return RESULT_SIZE_FAILED;
    std::array<std::uint8_t, HEADER_SIZE> h{};
    if (!stream_->read_at(0, HEADER_SIZE, h.data())) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    if (std::memcmp(h.data(), "HXCMFM", 6) != 0) return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);
    const std::uint32_t tracks = le16(h.data(), 7);
    sides_ = h[9];
    if (tracks == 0 || sides_ == 0 || sides_ > 2) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    const std::uint64_t table = le32(h.data(), 15);
    const std::uint64_t count = std::uint64_t{tracks} * sides_;
    // The table lies in the file before anything is sized by it.
    if (table > file_size || count * ENTRY_SIZE > file_size - table) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    std::vector<std::uint8_t> bytes(count * ENTRY_SIZE);
    if (!stream_->read_at(table, static_cast<std::uint32_t>(bytes.size()), bytes.data())) return RESULT_READ_FAILED;
    entries_.resize(count);
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint8_t* e = bytes.data() + k * ENTRY_SIZE;
        // Each entry stands where its fields say: cylinder k / sides, side k % sides.
        if (le16(e, 0) != k / sides_ || e[2] != k % sides_) return refuse(RESULT_BAD_FORMAT, REFUSED_LAYOUT);
        const std::uint32_t size = le32(e, 3), offset = le32(e, 7);
        if (size == 0 || size > MAX_TRACK_BYTES) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
        if (offset > file_size || size > file_size - offset) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
        entries_[k] = {size, offset};
    }
    return decode_tracks(static_cast<std::uint32_t>(count), file_size);
}

constexpr std::uint32_t align_up(std::uint64_t v) {
    return static_cast<std::uint32_t>((v + DATA_ALIGN - 1) / DATA_ALIGN * DATA_ALIGN);
}

}  // namespace

ResultCode open_mfm(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out) {
    (void)read_only;  // a reader never writes: always opened read-only
    return open_image_as<MfmImage>(out, open, user_data, path);
}

bool mfm_can_write(DiskImage& source) { return cells_fit(source); }

ResultCode write_mfm(FileStream& out, DiskImage& source) {
    return guard_no_memory([&]() -> ResultCode {
        SectorWalk walk(source);
        CellPlan plan;
        if (!plan_cells(walk, plan)) return RESULT_WRITE_FAILED;
        const std::uint32_t count = plan.cylinders * plan.sides;
        std::vector<std::uint8_t> head(HEADER_SIZE + std::size_t{count} * ENTRY_SIZE);
        std::memcpy(head.data(), "HXCMFM", 7);
        put_le16(head.data(), 7, static_cast<std::uint16_t>(plan.cylinders));
        head[9] = static_cast<std::uint8_t>(plan.sides);
        put_le16(head.data(), 10, 0);  // readers go by the track length
        put_le16(head.data(), 12, speed_of(plan.speed).rate_kbps);
        head[14] = plan.interface_mode;
        put_le32(head.data(), 15, HEADER_SIZE);
        // Track k (cylinder k / sides, side k % sides) at offsets[k]; each on a
        // block, as the format's own tools lay them.
        std::vector<std::uint32_t> offsets(count);
        std::uint64_t next = align_up(head.size());
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t size = plan.cylinder_length[k / plan.sides];
            offsets[k] = static_cast<std::uint32_t>(next);
            std::uint8_t* e = head.data() + HEADER_SIZE + std::size_t{k} * ENTRY_SIZE;
            put_le16(e, 0, static_cast<std::uint16_t>(k / plan.sides));
            e[2] = static_cast<std::uint8_t>(k % plan.sides);
            put_le32(e, 3, size);
            put_le32(e, 7, offsets[k]);
            next = align_up(next + size);
        }
        head.resize(offsets[0], 0);
        out.expect_size(std::uint64_t{offsets.back()} + plan.cylinder_length.back());
        if (!out.write_at(0, static_cast<std::uint32_t>(head.size()), head.data())) return RESULT_WRITE_FAILED;
        // Each cylinder is laid where the output holds its image, else in a buffer
        // of its own and written.
        std::vector<std::uint8_t> cylinder;
        return encode_cylinders(walk, plan, [&](std::uint32_t c, std::span<const SideCells> sides) -> bool {
            const std::uint32_t first = c * plan.sides;
            const bool last = c + 1 == plan.cylinders;
            // This cylinder's tracks up to the next one's start (the last track unpadded).
            const std::uint32_t end = last ? offsets[first + plan.sides - 1] + plan.cylinder_length[c]
                                           : offsets[first + plan.sides];
            const std::uint32_t length = end - offsets[first];
            std::uint8_t* at = out.room_at(offsets[first], length);
            const bool in_place = at != nullptr;
            if (!in_place) {
                cylinder.resize(length);
                at = cylinder.data();
            }
            for (std::uint32_t s = 0; s < plan.sides; ++s) {
                // The cells go first cell highest; the padding up to the next track is zero.
                std::uint8_t* track = at + (offsets[first + s] - offsets[first]);
                const std::size_t size = sides[s].stored.size();
                std::memcpy(track, sides[s].stored.data(), size);
                reverse_bits(track, size);
                const std::uint32_t track_end = s + 1 < plan.sides ? offsets[first + s + 1] : end;
                std::memset(track + size, 0, track_end - offsets[first + s] - size);
            }
            return in_place || out.write_at(offsets[first], length, cylinder.data());
        });
    });
}

}  // namespace zota
