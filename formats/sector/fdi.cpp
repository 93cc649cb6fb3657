// FDI images. Little-endian; a 4096-byte header, then the sector data.
//
//   0x00  u32  reserved                 ignored; written 0
//   0x04  u32  media type code          ignored; written 0x10, 0x30, 0x50 or 0x90
//   0x08  u32  header size              = 4096
//   0x0C  u32  data size                + 4096 = the file's length
//   0x10  u32  sector size              at most one bit set
//   0x14  u32  sectors per track        the product size x sectors x heads x cylinders
//   0x18  u32  heads                    must equal the data size and stay below
//   0x1C  u32  cylinders                4121440
//   0x20  ...  zero up to 0x1000        ignored
//   0x1000     sector data              cylinder after cylinder, head after head,
//                                       sectors R = 1.. in order
//
// The reader takes the geometry the header states where sector IDs can number it
// (1..256 cylinders, 1 or 2 heads, 1..255 sectors, 128..16384 bytes), so that a
// disk the size table does not know, or one it would read as another layout,
// comes back as written. Any other header passing the checks leaves the layout to
// the raw core's choice by data size.
//
// Media type code written: track bytes below 6656: 0x50 for at most 84 track
// slots, else 0x10; otherwise 0x30 for sectors of at most 512 bytes, else 0x90.
#include "formats/sector/fdi.h"

#include <array>
#include <bit>
#include <initializer_list>
#include <vector>

#include "base/bytes.h"
#include "core/raw_image.h"

namespace zota {

namespace {

constexpr std::size_t FIELDS_SIZE = 32;
constexpr std::size_t MEDIA_TYPE = 0x04;
constexpr std::size_t HEADER_SIZE = 0x08;
constexpr std::size_t DATA_SIZE = 0x0C;
constexpr std::size_t SECTOR_SIZE = 0x10;
constexpr std::size_t SECTORS = 0x14;
constexpr std::size_t HEADS = 0x18;
constexpr std::size_t CYLINDERS = 0x1C;

// Far above the data limit: a product that reaches it only says "too large".
constexpr std::uint64_t PRODUCT_CAP = 1ull << 40;

std::uint64_t capped_product(std::initializer_list<std::uint32_t> factors) {
    std::uint64_t product = 1;
    for (std::uint32_t f : factors) {
        if (f == 0) return 0;
        product = product > PRODUCT_CAP / f ? PRODUCT_CAP : product * f;
    }
    return product;
}

class FdiImage final : public RawBackedImage {
public:
    ResultCode open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only);
};

ResultCode FdiImage::open(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only) {
    FileStreamPtr stream;
    ResultCode r = open_through(open, user_data, path, read_only, stream);
    if (r != RESULT_OK) return r;

    std::array<std::uint8_t, FIELDS_SIZE> h;
    if (!stream->read_at(0, FIELDS_SIZE, h.data())) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    // The header size is the one fixed value the format has.
    if (le32(h.data(), HEADER_SIZE) != FDI_HEADER_SIZE) return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);
    std::uint64_t file_size = 0;
    if (!stream->size(file_size)) return RESULT_SIZE_FAILED;
    const std::uint64_t data_size = le32(h.data(), DATA_SIZE);
    if (data_size + FDI_HEADER_SIZE != file_size) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);
    const RawGeometry stated{le32(h.data(), CYLINDERS), le32(h.data(), HEADS), le32(h.data(), SECTORS),
                             le32(h.data(), SECTOR_SIZE)};
    if (std::popcount(stated.sector_size) > 1) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    const std::uint64_t product = capped_product({stated.sector_size, stated.cylinders, stated.heads, stated.sectors});
    if (product != data_size) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);
    if (product >= FDI_DATA_LIMIT) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);

    if (raw_geometry_supported(stated))
        return open_raw_core_geometry(core_, stream, FDI_HEADER_SIZE, data_size, stated);
    return open_raw_core(core_, stream, FDI_HEADER_SIZE, data_size, RawHint::automatic);
}

// The header geometry of a source this reader would take back, if any.
std::optional<RawGeometry> header_geometry(DiskImage& source, FdiGeometry& uniform) {
    std::optional<FdiGeometry> g = fdi_uniform_geometry(source);
    if (!g) return std::nullopt;
    uniform = *g;
    const RawGeometry stated{g->present_tracks / g->heads, g->heads, g->sectors, g->sector_size};
    if (!raw_geometry_supported(stated)) return std::nullopt;
    const std::uint64_t data = capped_product({stated.sector_size, stated.cylinders, stated.heads, stated.sectors});
    if (data >= FDI_DATA_LIMIT) return std::nullopt;
    return stated;
}

}  // namespace

ResultCode open_fdi(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out) {
    return open_image_as<FdiImage>(out, open, user_data, path, read_only);
}

std::optional<FdiGeometry> fdi_uniform_geometry(DiskImage& source) {
    DiskInfo disk;
    source.get_disk_info(disk);
    // One side: a source that numbers its track slots by cylinder (a one-sided
    // HFE or FDX), or a 1D or 1DD disk, whose odd slots (the second head's) are
    // empty.
    const bool by_cylinder = source.slot_heads() == 1;
    const bool one_sided = by_cylinder || disk.density == DENSITY_1D || disk.density == DENSITY_1DD;
    if (disk.track_count == 0) return std::nullopt;

    FdiGeometry g;
    g.heads = one_sided ? 1 : 2;
    bool absent_seen = false;
    for (std::uint32_t t = 0; t < disk.track_count; ++t) {
        TrackInfo track;
        source.get_track_info(t, track);
        if (one_sided && !by_cylinder && (t & 1)) {
            if (!track.absent) return std::nullopt;
            continue;
        }
        if (track.absent) {
            absent_seen = true;
            continue;
        }
        if (absent_seen || track.sector_count == 0) return std::nullopt;
        std::uint32_t present = 0;
        bool absent_sector_seen = false;
        for (std::uint32_t s = 0; s < track.sector_count; ++s) {
            SectorInfo info;
            source.get_sector_info(t, s, info);
            if (info.absent) {
                absent_sector_seen = true;
                continue;
            }
            if (absent_sector_seen) return std::nullopt;
            if (g.sector_size == 0) g.sector_size = info.size;
            if (info.size != g.sector_size) return std::nullopt;
            ++present;
        }
        if (present == 0) return std::nullopt;
        if (g.present_tracks == 0) g.sectors = present;
        if (present != g.sectors) return std::nullopt;
        ++g.present_tracks;
    }
    if (g.present_tracks == 0) return std::nullopt;
    if (!one_sided && (g.present_tracks & 1)) return std::nullopt;
    return g;
}

bool can_write_fdi(DiskImage& source) {
    FdiGeometry uniform;
    return header_geometry(source, uniform).has_value();
}

std::uint32_t fdi_media_type(const FdiGeometry& g) {
    if (static_cast<std::uint64_t>(g.sectors) * g.sector_size < 6656) return g.present_tracks <= 84 ? 0x50 : 0x10;
    return g.sector_size <= 512 ? 0x30 : 0x90;
}

ResultCode write_fdi(FileStream& out, DiskImage& source) {
    return guard_no_memory([&]() -> ResultCode {
        FdiGeometry uniform;
        std::optional<RawGeometry> stated = header_geometry(source, uniform);
        if (!stated) return RESULT_NO_MATCH;
        const std::uint64_t linear = source.linear_size();
        // A uniform source's view is exactly its sectors; anything else would not
        // match the header.
        if (linear != capped_product({stated->sector_size, stated->cylinders, stated->heads, stated->sectors}))
            return RESULT_NO_MATCH;

        std::vector<std::uint8_t> header(FDI_HEADER_SIZE, 0);
        put_le32(header.data(), MEDIA_TYPE, fdi_media_type(uniform));
        put_le32(header.data(), HEADER_SIZE, FDI_HEADER_SIZE);
        put_le32(header.data(), DATA_SIZE, static_cast<std::uint32_t>(linear));
        put_le32(header.data(), SECTOR_SIZE, stated->sector_size);
        put_le32(header.data(), SECTORS, stated->sectors);
        put_le32(header.data(), HEADS, stated->heads);
        put_le32(header.data(), CYLINDERS, stated->cylinders);
        if (!out.write_at(0, FDI_HEADER_SIZE, header.data())) return RESULT_WRITE_FAILED;
        return copy_linear_view(out, source, FDI_HEADER_SIZE, RAW_COPY_PIECE);
    });
}

}  // namespace zota
