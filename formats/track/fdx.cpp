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
#include "formats/track/decoded_track.h"
#include "formats/track/vector_code.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zota {

namespace {

constexpr std::uint32_t HEADER_SIZE = 256;
constexpr std::uint32_t TRACK_HEADER_SIZE = 16;
// One revolution at the fastest rate the header admits (1000 kbit/s, 300 rpm) is
// 25,000 bytes; 1 MiB leaves room for forty.
constexpr std::uint64_t MAX_STREAM_BYTES = 1u << 20;
// Padding up to this long between a stream and the next block is read through.
constexpr std::uint64_t MAX_READ_THROUGH = 4096;

// The decoder walks streams first bit lowest: each byte is turned around where it
// was read, rather than copied into a turned stream of its own.
std::uint64_t reverse_bits_in_bytes(std::uint64_t w) {
    w = ((w >> 1) & 0x5555555555555555u) | ((w & 0x5555555555555555u) << 1);
    w = ((w >> 2) & 0x3333333333333333u) | ((w & 0x3333333333333333u) << 2);
    return ((w >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((w & 0x0F0F0F0F0F0F0F0Fu) << 4);
}

// Where the processor has 256-bit vectors, each half of a byte is turned by a
// table lookup, 32 bytes a step.
#if defined(ZOTA_TRACK_AVX2)
#define ZOTA_FDX_AVX2 1

// The bytes turned in 32-byte steps; how many were.
ZOTA_AVX2_TARGET std::size_t reverse_bits_avx2(std::uint8_t* p, std::size_t n) {
    // A low half turned and moved up, a high half turned and moved down.
    const __m256i up = _mm256_setr_epi8(0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0,
                                        0x30, 0xB0, 0x70, 0xF0, 0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0,
                                        0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0);
    const __m256i down = _mm256_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7,
                                          0xF, 0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB,
                                          0x7, 0xF);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i low = _mm256_and_si256(v, nibble);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i),
                            _mm256_or_si256(_mm256_shuffle_epi8(up, low), _mm256_shuffle_epi8(down, high)));
    }
    return i;
}
#endif

void reverse_bits(std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
#if defined(ZOTA_FDX_AVX2)
    if (cpu_has_avx2()) i = reverse_bits_avx2(p, n);
#endif
#if defined(__SSE2__)
    const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 1), m1), _mm_slli_epi16(_mm_and_si128(v, m1), 1));
        v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 2), m2), _mm_slli_epi16(_mm_and_si128(v, m2), 2));
        v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 4), m4), _mm_slli_epi16(_mm_and_si128(v, m4), 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
    }
#endif
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        w = reverse_bits_in_bytes(w);
        std::memcpy(p + i, &w, 8);
    }
    for (; i < n; ++i) p[i] = static_cast<std::uint8_t>(reverse_bits_in_bytes(p[i]));
}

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
    if (count - 1 > (file_size_ - HEADER_SIZE - TRACK_HEADER_SIZE) / block_size_)
        return refuse(RESULT_READ_FAILED, REFUSED_SIZE);
    if (count > 0xFFFFFFFFu) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    blocks_ = static_cast<std::uint32_t>(count);
    return decode_tracks(blocks_);
}

ResultCode FdxImage::read_stream(std::uint32_t k, std::vector<std::uint8_t>& out) {
    const std::uint64_t block = HEADER_SIZE + std::uint64_t{k} * block_size_;
    std::array<std::uint8_t, TRACK_HEADER_SIZE> th{};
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
    if (at + bytes > file_size_) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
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
