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
//         16 + those bytes fit in the block. FM starts at the first raw bit.
#include "formats/track/fdx.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/bytes.h"
#include "formats/track/decoded_track.h"

namespace zota {

namespace {

constexpr std::uint32_t HEADER_SIZE = 256;
constexpr std::uint32_t TRACK_HEADER_SIZE = 16;

ResultCode check_header(const std::uint8_t* h) {
    if (std::memcmp(h, "FDX", 3) != 0) return RESULT_BAD_FORMAT;
    if (h[3] != 3) return RESULT_BAD_FORMAT;
    if (le32(h, 68) > 2) return RESULT_BAD_FORMAT;
    const std::uint32_t rate = le32(h, 80);
    if (rate != 500 && rate != 1000) return RESULT_BAD_FORMAT;
    const std::uint32_t rpm = le32(h, 84);
    if (rpm != 300 && rpm != 360) return RESULT_BAD_FORMAT;
    if (le32(h, 88) > 1) return RESULT_BAD_FORMAT;
    return RESULT_OK;
}

class FdxImage final : public DecodedTrackImage {
public:
    ResultCode open(OpenCallback open, std::uint64_t user_data, std::u16string_view path);

    void get_disk_info(DiskInfo& out) override {
        reset_disk_info(out);
        out.track_count = static_cast<std::uint32_t>(tracks_.size());
        out.write_protected = 0;
        out.density = le32(header_.data(), 68) == 0 ? DENSITY_2D : DENSITY_2HD;
    }

protected:
    bool read_sector_range(std::uint32_t track, std::uint32_t slot, std::uint64_t skip, std::uint32_t count,
                           std::uint8_t* dest, ResultCode& error) override;

private:
    std::uint64_t stream_offset(std::uint64_t k) const { return HEADER_SIZE + k * block_size_ + TRACK_HEADER_SIZE; }

    std::array<std::uint8_t, HEADER_SIZE> header_{};
    std::uint32_t block_size_ = 0;
    // As large as the longest stream, not the block: a header cannot size it.
    std::vector<std::uint8_t> scratch_;
};

ResultCode FdxImage::open(OpenCallback open, std::uint64_t user_data, std::u16string_view path) {
    ResultCode r = open_through(open, user_data, path, true, stream_);
    if (r != RESULT_OK) return r;
    std::uint64_t file_size = 0;
    if (!stream_->size(file_size)) return RESULT_SIZE_FAILED;

    if (!stream_->read_at(0, HEADER_SIZE, header_.data())) return RESULT_READ_FAILED;
    r = check_header(header_.data());
    if (r != RESULT_OK) return r;
    block_size_ = le32(header_.data(), 100);
    const std::uint64_t count = std::uint64_t{le32(header_.data(), 72)} * le32(header_.data(), 76);
    // A disk without tracks holds nothing to convert.
    if (count == 0) return RESULT_BAD_FORMAT;
    // A block smaller than its track header holds no stream at all.
    if (block_size_ < TRACK_HEADER_SIZE) return RESULT_BAD_FORMAT;
    // Every block's track header must lie in the file; that bounds the table by
    // the file's size before it is allocated.
    if (file_size < HEADER_SIZE + TRACK_HEADER_SIZE) return RESULT_READ_FAILED;
    if (count - 1 > (file_size - HEADER_SIZE - TRACK_HEADER_SIZE) / block_size_) return RESULT_READ_FAILED;
    if (count > 0xFFFFFFFFu) return RESULT_BAD_FORMAT;

    tracks_.resize(count);
    for (std::uint64_t k = 0; k < count; ++k) {
        std::array<std::uint8_t, TRACK_HEADER_SIZE> th{};
        const std::uint64_t block = HEADER_SIZE + k * block_size_;
        if (!stream_->read_at(block, TRACK_HEADER_SIZE, th.data())) return RESULT_READ_FAILED;
        const std::uint64_t bytes = (std::uint64_t{le32(th.data(), 12)} + 7) / 8;
        if (bytes + TRACK_HEADER_SIZE > block_size_) return RESULT_BAD_FORMAT;
        if (stream_offset(k) + bytes > file_size) return RESULT_READ_FAILED;
        if (scratch_.size() < bytes) scratch_.resize(bytes);
        const auto n = static_cast<std::uint32_t>(bytes);
        if (!stream_->read_at(stream_offset(k), n, scratch_.data())) return RESULT_READ_FAILED;
        r = decode_track(std::span<const std::uint8_t>(scratch_.data(), n), /*lsb_first=*/false,
                         /*fm_phase_skip=*/false, tracks_[k]);
        if (r != RESULT_OK) return r;
    }
    return build_index();
}

bool FdxImage::read_sector_range(std::uint32_t track, std::uint32_t slot, std::uint64_t skip, std::uint32_t count,
                                 std::uint8_t* dest, ResultCode& error) {
    error = RESULT_READ_FAILED;
    const DecodedSector* s = sector_at(track, slot);
    if (!s) return false;
    const DecodedTrack& t = tracks_[track];
    const std::uint32_t n = s->data_raw_length;
    if (s->data_offset > t.stream_length || n > t.stream_length - s->data_offset || n > scratch_.size())
        return false;
    if (!stream_->read_at(stream_offset(track) + s->data_offset, n, scratch_.data())) return false;
    return decode_data_field(track, *s, std::span<const std::uint8_t>(scratch_.data(), n), /*lsb_first=*/false,
                             /*fm_phase_skip=*/false, skip, count, dest, error);
}

}  // namespace

ResultCode open_fdx(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out) {
    (void)read_only;  // a reader never writes: always opened read-only
    return open_image_as<FdxImage>(out, open, user_data, path);
}

}  // namespace zota
