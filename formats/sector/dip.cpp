// DIP images. Big-endian; the geometry is not stored: the raw core takes it from
// the size of the data area alone.
//
//   0x00  u16 BE   signature 0x0108 (bytes 01 08)
//   0x02  u32 BE   file size in bytes, = the file's length
//   0x06  u16 BE   data offset, 16 or more and within the file; also the comment's end
//   0x08  8 bytes  reserved, all 0
//   0x10  ...      comment, data offset - 16 bytes (the first zero byte ends its text)
//   data offset    sector data: a raw sector image of file size - data offset bytes
//
// Written: data offset 256, the source's comment in the 240-byte comment area (zero-padded), then the linear view.
#include "formats/sector/dip.h"

#include <array>
#include <vector>

#include "base/bytes.h"
#include "core/raw_image.h"

namespace zota {

namespace {

constexpr std::uint16_t SIGNATURE = 0x0108;
constexpr std::size_t FILE_SIZE = 0x02;
constexpr std::size_t DATA_OFFSET = 0x06;
constexpr std::size_t RESERVED = 0x08;

using Header = std::array<std::uint8_t, DIP_HEADER_SIZE>;

class DipImage final : public RawBackedImage {
public:
    ResultCode open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    const ToldLayout& told = {});

    bool get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) override;

private:
    std::vector<std::uint8_t> comment_;
};

ResultCode DipImage::open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                          const ToldLayout& told) {
    FileStreamPtr stream;
    ResultCode r = open_through(open, user_data, path, read_only, stream);
    if (r != RESULT_OK) return r;

    Header h;
    if (!stream->read_at(0, DIP_HEADER_SIZE, h.data())) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    if (be16(h.data(), 0) != SIGNATURE) return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);
    std::uint64_t file_size = 0;
    if (!stream->size(file_size)) return RESULT_SIZE_FAILED;
    if (be32(h.data(), FILE_SIZE) != file_size) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);
    for (std::size_t i = RESERVED; i < DIP_HEADER_SIZE; ++i)
        if (h[i] != 0) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);

    // Data starting inside the header would leave the comment a negative length.
    const std::uint32_t data_offset = be16(h.data(), DATA_OFFSET);
    if (data_offset < DIP_HEADER_SIZE) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    if (data_offset > file_size) return refuse(RESULT_BAD_FORMAT, REFUSED_PAST_END);

    // At most 65519 bytes: the data offset is 16-bit.
    comment_.resize(data_offset - DIP_HEADER_SIZE);
    if (!comment_.empty() && !stream->read_at(DIP_HEADER_SIZE, static_cast<std::uint32_t>(comment_.size()),
                                              comment_.data()))
        return RESULT_READ_FAILED;

    return open_raw_core_told(core_, stream, data_offset, file_size - data_offset, RawHint::automatic, told);
}

bool DipImage::get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) {
    std::uint32_t n = 0;
    while (n < comment_.size() && n < capacity && comment_[n] != 0) {
        dest[n] = comment_[n];
        ++n;
    }
    length = n;
    return true;
}

}  // namespace

ResultCode open_dip(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out) {
    return open_image_as<DipImage>(out, open, user_data, path, read_only);
}

ResultCode open_dip_told(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                         const ToldLayout& told, DiskImagePtr& out) {
    return open_image_as<DipImage>(out, open, user_data, path, read_only, told);
}

bool dip_can_write(DiskImage& source) { return raw_size_readable(source.linear_size()); }

ResultCode write_dip(FileStream& out, DiskImage& source) {
    return guard_no_memory([&]() -> ResultCode {
        const std::uint64_t linear = source.linear_size();
        // The file size field is 32-bit; a wrapped one would make the file unreadable.
        if (linear > 0xFFFFFFFFull - DIP_WRITTEN_DATA_OFFSET) return RESULT_WRITE_FAILED;
        std::array<std::uint8_t, DIP_WRITTEN_DATA_OFFSET> header{};
        put_be16(header.data(), 0, SIGNATURE);
        put_be32(header.data(), FILE_SIZE, static_cast<std::uint32_t>(linear + DIP_WRITTEN_DATA_OFFSET));
        put_be16(header.data(), DATA_OFFSET, DIP_WRITTEN_DATA_OFFSET);
        // The comment area behind the header carries the source's comment, as far as
        // it goes; the rest stays zero, so an image without one reads back empty.
        std::uint32_t length = 0;
        source.get_comment(header.data() + DIP_HEADER_SIZE, DIP_WRITTEN_DATA_OFFSET - DIP_HEADER_SIZE, length);
        if (!out.write_at(0, DIP_WRITTEN_DATA_OFFSET, header.data())) return RESULT_WRITE_FAILED;
        return copy_linear_view(out, source, DIP_WRITTEN_DATA_OFFSET, RAW_COPY_PIECE);
    });
}

}  // namespace zota
