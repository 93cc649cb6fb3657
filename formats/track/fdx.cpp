// FDX track image, version 3. Little-endian fields.
//
//   Header (256 bytes):
//     0   3   signature      "FDX"
//     3   u8  version        3
//     4   64  (not examined)
//    68   u32 disk type      0 (2D), 1 or 2 (2HD)
//    72   u32 cylinders      \ cylinders x heads blocks, each of which the file
//    76   u32 heads          /  must hold in full
//    80   u32 bit rate       500 or 1000 kbit/s
//    84   u32 rpm            300 or 360
//    88   u32 flag           0 or 1
//    92   u32, 96 u32        (not examined)
//   100   u32 block size     bytes per track block
//   104   152                (not examined)
//
//   Track block k = cylinder * heads + head, at 256 + k * block size:
//     0   3 x u32            (not examined)
//    12   u32 stream bits
//    16   ceil(bits / 8) raw bytes, first raw bit in the most significant bit;
//         16 + those bytes fit in the block, and at most 1 MiB.
//         FM starts at the first raw bit.
#include "formats/track/fdx.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/bytes.h"
#include "formats/track/bit_order.h"
#include "formats/track/decoded_track.h"

namespace zota {

namespace {

constexpr std::uint32_t HEADER_SIZE = 256;
constexpr std::uint32_t TRACK_HEADER_SIZE = 16;
// One revolution at the fastest rate the header admits (1000 kbit/s, 300 rpm) is
// 25,000 bytes; 1 MiB leaves room for forty.
constexpr std::uint64_t MAX_STREAM_BYTES = 1u << 20;
// Padding up to this long between a stream and the next block is read through.
constexpr std::uint64_t MAX_READ_THROUGH = 4096;
// A file cut short (a copy that stopped) is read up to its end when its header
// describes a disk: blocks no larger than a track can need, and no more of them
// than two sides of 255 cylinders.
constexpr std::uint64_t MAX_CUT_BLOCK = TRACK_HEADER_SIZE + MAX_STREAM_BYTES + MAX_READ_THROUGH;
constexpr std::uint64_t MAX_CUT_BLOCKS = 2 * 255;

ResultCode check_header(const std::uint8_t* h) {
    if (std::memcmp(h, "FDX", 3) != 0) return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);
    if (h[3] != 3) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    if (le32(h, 68) > 2) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    const std::uint32_t rate = le32(h, 80);
    if (rate != 500 && rate != 1000) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    const std::uint32_t rpm = le32(h, 84);
    if (rpm != 300 && rpm != 360) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    if (le32(h, 88) > 1) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    return RESULT_OK;
}

class FdxImage final : public DecodedTrackImage {
public:
    // Streams are stored first bit highest and handed over turned around.
    FdxImage() : DecodedTrackImage({/*lsb_first=*/true, /*fm_phase_skip=*/false}) {}

    ResultCode open(OpenCallback open, std::uint64_t user_data, std::u16string_view path);

    void get_disk_info(DiskInfo& out) override {
        reset_disk_info(out);
        out.track_count = static_cast<std::uint32_t>(tracks_.size());
        out.write_protected = 0;
        out.density = le32(header_.data(), 68) == 0 ? DENSITY_2D : DENSITY_2HD;
    }
    // Block k = cylinder x heads + head is track slot k.
    std::uint32_t slot_heads() const override { return le32(header_.data(), 76); }
    std::vector<ImageDamage> damage() const override { return damage_; }

protected:
    ResultCode read_stream(std::uint32_t k, std::vector<std::uint8_t>& out) override;

private:
    static constexpr std::uint32_t NO_BLOCK = 0xFFFFFFFFu;

    std::array<std::uint8_t, HEADER_SIZE> header_{};
    std::uint32_t block_size_ = 0;
    std::uint32_t blocks_ = 0;
    std::uint64_t file_size_ = 0;
    // The track header of the block after the one last read, read with its stream.
    std::array<std::uint8_t, TRACK_HEADER_SIZE> next_header_{};
    std::uint32_t next_header_block_ = NO_BLOCK;
    bool cut_short_ = false;            // the file ends before its last block
    std::vector<ImageDamage> damage_;  // the track slots the cut costs
};

ResultCode FdxImage::open(OpenCallback open, std::uint64_t user_data, std::u16string_view path) {
    ResultCode r = open_through(open, user_data, path, true, stream_);
    if (r != RESULT_OK) return r;
    if (!stream_->size(file_size_)) return RESULT_SIZE_FAILED;

    if (!stream_->read_at(0, HEADER_SIZE, header_.data())) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    r = check_header(header_.data());
    if (r != RESULT_OK) return r;
    block_size_ = le32(header_.data(), 100);
    const std::uint64_t count = std::uint64_t{le32(header_.data(), 72)} * le32(header_.data(), 76);
    // A disk without tracks holds nothing to convert.
    if (count == 0) return refuse(RESULT_BAD_FORMAT, REFUSED_EMPTY);
    // A block smaller than its track header holds no stream at all.
    if (block_size_ < TRACK_HEADER_SIZE) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    // Every block's track header must lie in the file; that bounds the table by
    // the file's size before it is allocated.
    if (file_size_ < HEADER_SIZE + TRACK_HEADER_SIZE) return refuse(RESULT_READ_FAILED, REFUSED_SIZE);
    if (count - 1 > (file_size_ - HEADER_SIZE - TRACK_HEADER_SIZE) / block_size_) {
        if (count > MAX_CUT_BLOCKS || block_size_ > MAX_CUT_BLOCK) return refuse(RESULT_READ_FAILED, REFUSED_SIZE);
        cut_short_ = true;
    }
    if (count > 0xFFFFFFFFu) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    blocks_ = static_cast<std::uint32_t>(count);
    return decode_tracks(blocks_, file_size_);
}

ResultCode FdxImage::read_stream(std::uint32_t k, std::vector<std::uint8_t>& out) {
    const std::uint64_t block = HEADER_SIZE + std::uint64_t{k} * block_size_;
    std::array<std::uint8_t, TRACK_HEADER_SIZE> th{};
    // Of a file cut short, a block whose header lies past the end is missing.
    if (cut_short_ && block + TRACK_HEADER_SIZE > file_size_) {
        damage_.push_back({DAMAGE_TRUNCATED, {}, k, file_size_});
        out.clear();
        return RESULT_OK;
    }
    if (next_header_block_ == k)
        th = next_header_;
    else if (!stream_->read_at(block, TRACK_HEADER_SIZE, th.data()))
        return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    next_header_block_ = NO_BLOCK;
    const std::uint64_t bytes = (std::uint64_t{le32(th.data(), 12)} + 7) / 8;
    if (bytes + TRACK_HEADER_SIZE > block_size_) return refuse(RESULT_BAD_FORMAT, REFUSED_LAYOUT);
    // Memory follows the stream, never the block size a header claims; a stream
    // far longer than any track can be is refused before it is read.
    if (bytes > MAX_STREAM_BYTES) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    const std::uint64_t at = block + TRACK_HEADER_SIZE;
    if (at + bytes > file_size_) {
        if (!cut_short_ && k + 1 < blocks_) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
        // The stream the file ends in: what lies before the end is read.
        damage_.push_back({DAMAGE_TRUNCATED, {}, k, file_size_});
        cut_short_ = true;
        out.resize(static_cast<std::size_t>(file_size_ - at));
        if (!out.empty() && !stream_->read_at(at, static_cast<std::uint32_t>(out.size()), out.data()))
            return RESULT_READ_FAILED;
        reverse_bits(out.data(), out.size());
        return RESULT_OK;
    }
    // The next block's header, where little lies between, comes in the same read:
    // one read per track, of the track's own size.
    const std::uint64_t gap = block_size_ - TRACK_HEADER_SIZE - bytes;
    const std::uint64_t next = block + block_size_;
    const bool with_next = k + 1 < blocks_ && gap <= MAX_READ_THROUGH && next + TRACK_HEADER_SIZE <= file_size_;
    const auto n = static_cast<std::uint32_t>(bytes + (with_next ? gap + TRACK_HEADER_SIZE : 0));
    // Every byte is read over: no need to clear the ones kept from the last track.
    out.resize(n);
    if (n > 0 && !stream_->read_at(at, n, out.data())) return RESULT_READ_FAILED;
    if (with_next) {
        std::memcpy(next_header_.data(), out.data() + (n - TRACK_HEADER_SIZE), TRACK_HEADER_SIZE);
        next_header_block_ = k + 1;
        out.resize(bytes);
    }
    reverse_bits(out.data(), out.size());
    return RESULT_OK;
}

}  // namespace

ResultCode open_fdx(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out) {
    (void)read_only;  // a reader never writes: always opened read-only
    return open_image_as<FdxImage>(out, open, user_data, path);
}

}  // namespace zota
