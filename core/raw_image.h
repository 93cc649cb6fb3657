// Raw sector images: nothing but sector data, track after track. The geometry is
// inferred from the data size, the extension, and for a few sizes from whether the
// data holds a consistent one-byte-FAT Disk BASIC file system. The raw core also
// serves containers that put a header in front of such data (it reads at a base
// offset), so it is a class that those images hold as a member.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/disk_image.h"
#include "core/file_stream.h"
#include "core/sector_index.h"

namespace zota {

// How slots map to the data.
enum RawLayout : std::uint32_t {
    RAW_TABLE = 0,       // geometry from the size table or a header, sequential numbering
    RAW_BASIC_2HD = 1,   // 26 sectors; track 0 FM x 128, the rest MFM x 256; interleaved R
    RAW_BASIC_2DD = 2,   // 160 tracks x 16 x 256, interleaved R
    RAW_BASIC_2D = 3,    // 80 tracks x 16 x 256, interleaved R
    RAW_BASIC_1D35 = 4,  // one side, 35 cylinders x 16 x 256
    RAW_BASIC_1D40 = 5,  // one side, 40 cylinders x 16 x 256
    RAW_1S_8X512 = 6,    // one side, 40 cylinders x 8 x 512
    RAW_1S_9X512 = 7,    // one side, 40 cylinders x 9 x 512
};

// What decided the layout, for a report of what was found.
enum class RawChoice : std::uint8_t {
    size_row,     // the size table
    fixed_size,   // a size that has one layout only (1021696, 163840, 184320)
    extension,    // the "hdb" or "ddb" extension
    file_system,  // a consistent Disk BASIC file system
    header,       // a header in front of the data states the geometry
    told,         // the command line states it
};

// What the caller knows of the layout before looking at the data.
enum class RawHint : std::uint8_t {
    automatic,
    basic_2hd,  // only a 1021696-byte image is accepted
    basic_2dd,  // taken whatever the size
};

// The hint that a file name's extension gives ("hdb", "ddb").
RawHint raw_hint_for_path(std::u16string_view path);

// A geometry that a container's header states: cylinders x heads tracks of
// `sectors` sectors of sector_size bytes, cylinder after cylinder, numbered
// sequentially. One head puts cylinder c in track slot 2c, as the one-sided
// layouts do.
struct RawGeometry {
    std::uint32_t cylinders = 0;
    std::uint32_t heads = 0;
    std::uint32_t sectors = 0;
    std::uint32_t sector_size = 0;
};

// Every field within what sector IDs can number: 1..256 cylinders, 1 or 2 heads,
// 1..255 sectors (R is one byte), a size of 128 << N with N 0..7.
bool raw_geometry_supported(const RawGeometry& geometry);

// What the user says of a headerless image (raw data, a DIP's data): a geometry
// with its encoding and first sector number, or one of the fixed layouts, and
// the density, each of which replaces what the size would choose.
struct ToldLayout {
    bool has_geometry = false;
    RawLayout fixed = RAW_TABLE;  // a fixed layout (Disk BASIC ...) in place of the geometry
    RawGeometry geometry;
    bool fm = false;
    std::uint8_t first_r = 1;
    std::int32_t density = -1;  // DENSITY_UNSET: by the capacity rule

    bool any() const { return has_geometry || density != -1; }
    // The data size the geometry describes; 0 without one.
    std::uint64_t data_size() const;
};

// Within raw_geometry_supported, and R from first_r (0 allowed) on stays below 256.
bool told_layout_supported(const ToldLayout& told);

// The named layouts of common disks, for -GEOMETRY NAME.
struct NamedLayout {
    const char16_t* name;
    const char16_t* disks;  // which disks it is for
    ToldLayout layout;
};
std::span<const NamedLayout> named_layouts();

// The sector data of one raw disk, at a base offset in a stream.
class RawCore final : public SectorIndexSource {
public:
    RawCore() = default;
    RawCore(const RawCore&) = delete;
    RawCore& operator=(const RawCore&) = delete;

    bool is_open() const { return stream_ != nullptr; }
    FileStream* stream() const { return stream_.get(); }
    RawLayout layout() const { return layout_; }
    RawChoice choice() const { return choice_; }
    std::uint64_t base_offset() const { return base_; }
    std::uint64_t linear_size() const { return summary_.linear_size; }
    std::uint32_t track_slots() const { return track_slots_; }
    std::uint32_t sides() const { return sides_; }
    std::uint32_t stored_sectors() const { return stored_sectors_; }

    ResultCode raw_read_linear(std::uint64_t offset, std::span<std::uint8_t> dest);
    const std::uint8_t* raw_linear_data();
    void raw_disk_info(DiskInfo& out) const;
    void raw_track_info(std::uint32_t track, TrackInfo& out) const;
    void raw_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) const;
    ResultCode raw_read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest);
    std::span<const std::uint8_t> raw_sector_data(std::uint32_t track, std::uint32_t sector) const;
    Geometry raw_geometry() const;

    // SectorIndexSource
    std::uint32_t max_slots() const override { return sectors_; }
    bool is_absent(std::uint32_t track, std::uint32_t slot) const override;
    SectorId sector_identity(std::uint32_t track, std::uint32_t slot) const override;

private:
    friend ResultCode open_raw_core(RawCore&, FileStreamPtr&, std::uint64_t, std::uint64_t, RawHint);
    friend ResultCode open_raw_core_geometry(RawCore&, FileStreamPtr&, std::uint64_t, std::uint64_t,
                                             const RawGeometry&);
    friend ResultCode open_raw_core_told(RawCore&, FileStreamPtr&, std::uint64_t, std::uint64_t, RawHint,
                                         const ToldLayout&);
    friend FileStreamPtr detach_raw_core(RawCore&);

    void reset();
    ResultCode finish_open(FileStreamPtr& stream);
    bool one_sided() const { return sides_ == 1; }
    std::uint32_t sector_size(std::uint32_t track) const;
    // sector_identity, inline: raw_sector_info asks it several times a sector.
    SectorId identity(std::uint32_t track, std::uint32_t slot) const {
        switch (layout_) {
            case RAW_BASIC_2HD:
                return number_interleave_26(track, slot);
            case RAW_BASIC_2DD:
            case RAW_BASIC_2D:
                return number_interleave_16(track, slot);
            default:
                // number_sequential's numbering from first_r_ on, with the size
                // code worked out once at open.
                return SectorId{static_cast<std::uint8_t>(track >> 1), static_cast<std::uint8_t>(track & 1),
                                static_cast<std::uint8_t>(slot + first_r_), size_code_, fm_};
        }
    }
    // Byte offset of (track, slot) from the base offset.
    std::uint64_t position(std::uint32_t track, std::uint32_t slot) const;

    FileStreamPtr stream_;
    std::uint64_t base_ = 0;
    RawLayout layout_ = RAW_TABLE;
    RawChoice choice_ = RawChoice::size_row;
    std::uint32_t track_slots_ = 0;
    std::uint32_t sectors_ = 0;  // per track
    std::int32_t size_ = 0;      // -1 when sizes differ
    std::uint8_t size_code_ = 0; // N of size_ (sequential numbering)
    std::uint32_t fm_ = 0;
    std::uint32_t sides_ = 0;
    std::uint8_t first_r_ = 1;
    std::int32_t told_density_ = -1;
    std::uint32_t stored_sectors_ = 0;
    SectorIndexSummary summary_;
    SectorIndex index_;
    mutable StreamBytes held_;  // stream_'s bytes, for sector_data
};

// Chooses the layout for data_size bytes at base in stream and builds the index.
// On success the core owns the stream (stream is left empty); on failure the caller
// still owns it and the core is reset.
ResultCode open_raw_core(RawCore& core, FileStreamPtr& stream, std::uint64_t base, std::uint64_t data_size,
                         RawHint hint);
// The same for data_size bytes that the stated geometry describes exactly
// (RESULT_BAD_FORMAT otherwise, or when raw_geometry_supported says no).
ResultCode open_raw_core_geometry(RawCore& core, FileStreamPtr& stream, std::uint64_t base, std::uint64_t data_size,
                                  const RawGeometry& geometry);
// The same as the user tells it: the geometry or fixed layout in place of the
// size's choice (RESULT_BAD_FORMAT, REFUSED_SIZE when the data is not exactly
// that size), and the density where given.
ResultCode open_raw_core_told(RawCore& core, FileStreamPtr& stream, std::uint64_t base, std::uint64_t data_size,
                              RawHint hint, const ToldLayout& told);
// Releases the index, resets the core and hands its stream back.
FileStreamPtr detach_raw_core(RawCore& core);

// False when no raw data of this size is ever read without a stated geometry or
// an extension's hint: the layout is taken from the size. (143360 bytes read only
// when they hold a Disk BASIC file system; that size answers true.)
bool raw_size_readable(std::uint64_t data_size);

// True when the data at base holds a consistent Disk BASIC file system for one of
// the sizes 143360, 163840, 327680 and 655360 (false for any other size). A read
// failure is returned as its ResultCode in error.
bool disk_basic_consistent(FileStream& stream, std::uint64_t base, std::uint64_t data_size, ResultCode& error);

// An image whose every operation is the raw core's: the raw file itself, and the
// containers that put a header in front of raw data (they add what their header
// holds, such as a comment).
class RawBackedImage : public DiskImage {
public:
    const RawCore* raw_core() const override { return &core_; }

    ResultCode read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) override {
        return core_.raw_read_linear(offset, dest);
    }
    const std::uint8_t* linear_data() override { return core_.raw_linear_data(); }
    std::uint64_t linear_size() const override { return core_.linear_size(); }
    void get_disk_info(DiskInfo& out) override { core_.raw_disk_info(out); }
    void get_track_info(std::uint32_t track, TrackInfo& out) override { core_.raw_track_info(track, out); }
    void get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) override {
        core_.raw_sector_info(track, sector, out);
    }
    ResultCode read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) override {
        return core_.raw_read_sector(track, sector, dest);
    }
    std::span<const std::uint8_t> sector_data(std::uint32_t track, std::uint32_t sector) override {
        return core_.raw_sector_data(track, sector);
    }
    Geometry get_geometry() override { return core_.raw_geometry(); }

protected:
    RawCore core_;
};

// A raw image file.
class RawImage final : public RawBackedImage {
public:
    RawCore& core() { return core_; }
    const RawCore& core() const { return core_; }
};

// The reader of raw files ("hdm", "hd5", "hd4", "dd6", "dd9", "hdb", "ddb").
ResultCode open_raw(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out);
// The same in the layout the user tells.
ResultCode open_raw_told(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                         const ToldLayout& told, DiskImagePtr& out);

// Copies the source's whole linear view to out at out_offset through one buffer of
// piece_size bytes.
ResultCode copy_linear_view(FileStream& out, DiskImage& source, std::uint64_t out_offset, std::uint32_t piece_size);

inline constexpr std::uint32_t RAW_COPY_PIECE = 65536;

// Output type 0: the source's linear view, nothing else.
ResultCode write_raw(FileStream& out, DiskImage& source);

}  // namespace zota
