// HFE track image, revision 0. Little-endian fields.
//
//   Header, block 0 (26 bytes read):
//     0  8  signature        "HXCPICFE"
//     8  u8 revision         0
//     9  u8 tracks           1..128 (cylinders; one track list entry each)
//    10  u8 sides            1 or 2
//    11  u8 track encoding   0 MFM, 2 FM, 0xFF unknown (not used: the decoder finds it)
//    12  u16 bit rate kbit/s at most 500
//    14  u16 rpm             any       16 u8 interface mode  any      17 u8 reserved any
//    18  u16 track list      1 (block number)
//    20  u8 write allowed    0x00/0xFF 21 u8 single step     0x00/0xFF
//    22  u8 track 0 side 0 alternate encoding flag 0x00/0xFF, 23 u8 its encoding 0x00/0x02/0xFF
//    24  u8 track 0 side 1 alternate encoding flag 0x00/0xFF, 25 u8 its encoding 0x00/0x02/0xFF
//
//   Track list, block 1: 128 entries of
//     0  u16 first block of the track's data (0xFFFF: no track)
//     2  u16 bytes of track data, both sides together
//
//   Track data: 512-byte blocks, bytes 0..255 side 0, 256..511 side 1; each side's
//   stream is half the length. Byte o of side s lies at
//     block * 512 + (o / 256) * 512 + s * 256 + o % 256.
//   First raw bit in the least significant bit. FM is recorded at the MFM cell rate
//   and starts one raw bit into the stream.
#include "formats/track/hfe.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/bytes.h"
#include "formats/track/decoded_track.h"

namespace zota {

namespace {

constexpr std::uint32_t BLOCK_SIZE = 512;
constexpr std::uint32_t HALF_BLOCK = 256;
constexpr std::uint32_t HEADER_SIZE = 26;
constexpr std::uint32_t TRACK_LIST_OFFSET = 512;
constexpr std::uint32_t TRACK_LIST_SIZE = 512;
constexpr std::uint32_t MAX_TRACKS = TRACK_LIST_SIZE / 4;
constexpr std::uint16_t NO_TRACK = 0xFFFF;

constexpr bool is_flag(std::uint8_t v) { return v == 0x00 || v == 0xFF; }
constexpr bool is_encoding(std::uint8_t v) { return v == 0x00 || v == 0x02 || v == 0xFF; }

ResultCode check_header(const std::uint8_t* h) {
    if (std::memcmp(h, "HXCPICFE", 8) != 0) return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);
    if (h[8] != 0) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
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
        out.write_protected = 0;
        out.density = classify_density(*this, track_slots());
    }
    // Slot = cylinder x sides + side: a one-sided image numbers its cylinders.
    std::uint32_t slot_heads() const override { return sides_; }

protected:
    ResultCode read_stream(std::uint32_t slot, std::vector<std::uint8_t>& out) override;

private:
    std::uint32_t track_slots() const { return tracks_per_side_ * sides_; }
    std::uint16_t list_block(std::uint32_t t) const { return le16(track_list_.data(), 4 * t); }
    std::uint32_t side_length(std::uint32_t t) const { return le16(track_list_.data(), 4 * t + 2) / 2u; }

    std::array<std::uint8_t, HEADER_SIZE> header_{};
    std::array<std::uint8_t, TRACK_LIST_SIZE> track_list_{};
    std::vector<std::uint8_t> blocks_;  // one track's blocks, both sides
    std::uint64_t file_size_ = 0;
    std::uint32_t tracks_per_side_ = 0;
    std::uint32_t sides_ = 0;
};

ResultCode HfeImage::open(OpenCallback open, std::uint64_t user_data, std::u16string_view path) {
    ResultCode r = open_through(open, user_data, path, true, stream_);
    if (r != RESULT_OK) return r;
    if (!stream_->size(file_size_)) return RESULT_SIZE_FAILED;

    if (!stream_->read_at(0, HEADER_SIZE, header_.data())) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    r = check_header(header_.data());
    if (r != RESULT_OK) return r;
    tracks_per_side_ = header_[9];
    sides_ = header_[10];
    if (!stream_->read_at(TRACK_LIST_OFFSET, TRACK_LIST_SIZE, track_list_.data()))
        return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    return decode_tracks(track_slots());
}

// The track's blocks are read in one piece, both halves whatever the number of
// sides, and the slot's side is picked out of them: byte o of side s lies at
//   block * 512 + (o / 256) * 512 + s * 256 + o % 256.
ResultCode HfeImage::read_stream(std::uint32_t slot, std::vector<std::uint8_t>& out) {
    const std::uint32_t t = slot / sides_;
    const std::uint32_t side = slot % sides_;
    out.clear();
    if (list_block(t) == NO_TRACK) return RESULT_OK;
    const std::uint32_t half = side_length(t);
    if (half == 0) return RESULT_OK;
    // The extent ends with side 1's last byte; the last block may be cut there.
    const std::uint32_t last_block = (half - 1) / HALF_BLOCK;
    const std::uint32_t tail = half - last_block * HALF_BLOCK;
    const std::uint32_t extent = last_block * BLOCK_SIZE + HALF_BLOCK + tail;
    const std::uint64_t start = std::uint64_t{list_block(t)} * BLOCK_SIZE;
    if (start > file_size_ || extent > file_size_ - start) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    blocks_.resize(extent);
    if (!stream_->read_at(start, extent, blocks_.data())) return RESULT_READ_FAILED;
    out.resize(half);
    for (std::uint32_t o = 0; o < half; o += HALF_BLOCK) {
        const std::uint32_t piece = std::min(HALF_BLOCK, half - o);
        std::memcpy(out.data() + o, blocks_.data() + (o / HALF_BLOCK) * BLOCK_SIZE + side * HALF_BLOCK, piece);
    }
    return RESULT_OK;
}

}  // namespace

ResultCode open_hfe(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out) {
    (void)read_only;  // a reader never writes: always opened read-only
    return open_image_as<HfeImage>(out, open, user_data, path);
}

}  // namespace zota
