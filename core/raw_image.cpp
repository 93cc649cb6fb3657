// Raw sector images: no header, only sector data from the base offset on.
//
// Layouts (t track slot, s sector slot, p = (s >> 1) + (s & 1) * 13):
//
//   layout          tracks  sectors  size            sides  numbering          position of (t, s)
//   RAW_TABLE       tot/spt spt      table           2      sequential         (t * spt + s) * size
//   RAW_BASIC_2HD   154     26       128 t=0 / 256   2      interleave 26      t=0: p * 128
//                                                                              t>0: ((t-1)*26 + 13 + p) * 256
//   RAW_BASIC_2DD   160     16       256             2      interleave 16      (t * 16 + s) * 256
//   RAW_BASIC_2D     80     16       256             2      interleave 16      (t * 16 + s) * 256
//   RAW_BASIC_1D35   70     16       256             1      sequential         ((t >> 1) * 16 + s) * 256
//   RAW_BASIC_1D40   80     16       256             1      sequential         ((t >> 1) * 16 + s) * 256
//   RAW_1S_8X512     80      8       512             1      sequential         ((t >> 1) * 8 + s) * 512
//   RAW_1S_9X512     80      9       512             1      sequential         ((t >> 1) * 9 + s) * 512
//
// One-sided layouts hold cylinder c in slot 2c; the odd slots are absent.
//
// Size table (RAW_TABLE), first match wins:
//
//   bytes      sectors  spt  size        bytes      sectors  spt  size
//   655360     1280      8   512         1720320    3360     21   512
//   737280     1440      9   512         1763328    3444     21   512
//   1228800    2400     15   512         2949120    5760     36   512
//   1261568    1232      8   1024        327680      640      8   512
//   1474560    2880     18   512         368640      720      9   512
//
// A header may state the geometry instead (open_raw_core_geometry): RAW_TABLE with
// that geometry, one head putting cylinder c in slot 2c.
//
// Layout choice: "hdb" -> RAW_BASIC_2HD (1021696 bytes only); "ddb" -> RAW_BASIC_2DD
// (any size); otherwise 1021696 -> RAW_BASIC_2HD; 655360 / 327680 / 143360 /
// 163840 with a consistent Disk BASIC file system -> 2DD / 2D / 1D35 / 1D40;
// 163840 -> RAW_1S_8X512; 184320 -> RAW_1S_9X512; then the size table.
//
// Disk BASIC file system (one FAT byte per cluster, 16-byte directory entries,
// entry byte 0: 0x00 deleted, 0xFF end; byte 10: first cluster):
//
//   bytes     clusters  sectors/cluster  directory  FAT copy
//   143360     70        8                73728      77056
//   163840     80        8                73728      77056
//   327680    160        8               151552     154880
//   655360    160       16               327680     331008
//
//   FAT value: 0xFE/0xFF free or reserved; 0xC0..0xFD last cluster of a chain;
//   anything else the next cluster, which must exist.
#include "core/raw_image.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "core/format_selection.h"

namespace zota {

namespace {

// One row per plain image size: the sector total of the whole disk, the sectors of one track and
// the bytes of one sector. Lookups match a file on total * size, and total / sectors gives the
// track slots, so the total must be a multiple of sectors. The 1261568-byte row gives 1232 / 8 =
// 154 slots.
struct SizeRow {
    std::uint64_t bytes;
    std::uint32_t total;
    std::uint32_t sectors;
    std::uint32_t size;
};

// The one-sided rows (327680 and 368640 bytes) are read as two-sided disks of 40
// cylinders: 80 slots, all present, cylinder t >> 1 and head t & 1. That is what
// their sequential numbering and positions say already, so the description and
// the linear view agree without odd-slot exceptions.
constexpr SizeRow SIZE_TABLE[] = {
    {655360, 1280, 8, 512},   {737280, 1440, 9, 512},   {1228800, 2400, 15, 512}, {1261568, 1232, 8, 1024},
    {1474560, 2880, 18, 512}, {1720320, 3360, 21, 512}, {1763328, 3444, 21, 512}, {2949120, 5760, 36, 512},
    {327680, 640, 8, 512},    {368640, 720, 9, 512},
};

// Where the Disk BASIC check finds its structures for one data size. In each row clusters *
// sectors_per_cluster * 256 equals bytes, for example 70 * 8 * 256 = 143360, so the FAT covers the
// whole disk.
struct BasicRow {
    std::uint64_t bytes;
    std::uint32_t clusters;
    std::uint32_t sectors_per_cluster;
    // This offset and the FAT offset count from the start of the sector data, so readers must add
    // the base offset.
    std::uint64_t directory;
    std::uint64_t fat;
    RawLayout layout;
};

constexpr BasicRow BASIC_TABLE[] = {
    {655360, 160, 16, 327680, 331008, RAW_BASIC_2DD},
    {327680, 160, 8, 151552, 154880, RAW_BASIC_2D},
    {143360, 70, 8, 73728, 77056, RAW_BASIC_1D35},
    {163840, 80, 8, 73728, 77056, RAW_BASIC_1D40},
};

// Track 0 holds 26 * 128 = 3328 bytes and the other 153 tracks hold 26 * 256 each: 3328 + 1018368
// = 1021696.
constexpr std::uint64_t BASIC_2HD_BYTES = 1021696;

// Rows are picked by using the RawLayout value as the index, so their order must follow that enum.
struct FixedLayout {
    std::uint32_t track_slots;
    std::uint32_t sectors;
    // Bytes per sector, or -1 where the size differs between tracks. Code that multiplies by it
    // must handle RAW_BASIC_2HD beforehand.
    std::int32_t size;
    std::uint32_t sides;
    // Sectors really present in the file. One-sided layouts count half their slots: 70 slots * 16
    // sectors / 2 = 560.
    std::uint32_t stored;
};

// Geometry of the fixed layouts 1..7 (RAW_TABLE comes from the size table).
constexpr FixedLayout FIXED[] = {
    {0, 0, 0, 0, 0},           // RAW_TABLE
    {154, 26, -1, 2, 4004},    // RAW_BASIC_2HD
    {160, 16, 256, 2, 2560},   // RAW_BASIC_2DD
    {80, 16, 256, 2, 1280},    // RAW_BASIC_2D
    {70, 16, 256, 1, 560},     // RAW_BASIC_1D35
    {80, 16, 256, 1, 640},     // RAW_BASIC_1D40
    {80, 8, 512, 1, 320},      // RAW_1S_8X512
    {80, 9, 512, 1, 360},      // RAW_1S_9X512
};

// Finds the Disk BASIC row for an exact data size, or null if no such layout has that size. The
// pointer refers to the constant table, so it stays valid.
const BasicRow* basic_row(std::uint64_t bytes) {
    for (const BasicRow& row : BASIC_TABLE)
        if (row.bytes == bytes) return &row;
    return nullptr;
}

}  // namespace

// Turns the file extension into a hint that open_raw_core applies before it looks at size or
// content. Other extensions leave the choice to those two.
RawHint raw_hint_for_path(std::u16string_view path) {
    std::u16string_view ext = path_extension(path);
    if (extension_equals(ext, u"hdb")) return RawHint::basic_2hd;
    if (extension_equals(ext, u"ddb")) return RawHint::basic_2dd;
    return RawHint::automatic;
}

// Tests whether the FAT and directory fit together, so that sizes shared by several layouts can be
// told apart. False with error at RESULT_OK means "not this file system"; false with
// RESULT_READ_FAILED means the test could not be made. Callers must check error before they fall
// back to another layout.
bool disk_basic_consistent(FileStream& stream, std::uint64_t base, std::uint64_t data_size, ResultCode& error) {
    error = RESULT_OK;
    const BasicRow* row = basic_row(data_size);
    if (!row) return false;

    std::array<std::uint8_t, 256> fat{};
    if (!stream.read_at(base + row->fat, fat.size(), fat.data())) {
        error = RESULT_READ_FAILED;
        return false;
    }

    // At most 256 entries, up to the first end marker.
    std::vector<std::uint8_t> first_clusters;
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::array<std::uint8_t, 16> entry{};
        if (!stream.read_at(base + row->directory + 16u * i, entry.size(), entry.data())) {
            error = RESULT_READ_FAILED;
            return false;
        }
        // The end marker stops the scan, so whatever follows it in the directory has no influence
        // on the result.
        if (entry[0] == 0xFF) break;
        if (entry[0] == 0x00) continue;
        first_clusters.push_back(entry[10]);
    }

    // These values start at 192, above the largest cluster count of 160, so a chain end cannot be
    // mistaken for a link to a cluster.
    auto is_chain_end = [](std::uint8_t v) { return v >= 0xC0 && v <= 0xFD; };
    const std::uint32_t clusters = row->clusters;
    std::array<bool, 256> accounted{};
    // Free and reserved clusters are marked before the chains are walked, so a file that runs into
    // one is refused below. A link to a cluster beyond the disk refuses the image even if no file
    // uses it: with 160 clusters, 0xA0 fails and 0x9F passes.
    for (std::uint32_t c = 0; c < clusters; ++c) {
        std::uint8_t v = fat[c];
        if (v >= 0xFE)
            accounted[c] = true;
        else if (!is_chain_end(v) && v >= clusters)
            return false;
    }
    // Each step marks a new cluster, so a chain ends within `clusters` steps.
    for (std::uint32_t c : first_clusters) {
        // With first cluster 3, fat[3] = 4 and fat[4] = 0xC2, the walk marks 3 and 4 and stops. If
        // fat[4] were 3, it would meet a marked cluster and fail.
        for (;;) {
            // The range test comes first because the cluster number is raw directory or FAT data.
            // A marked cluster here is free, reserved, shared with another file or part of a loop.
            if (c >= clusters || accounted[c]) return false;
            accounted[c] = true;
            std::uint8_t v = fat[c];
            if (is_chain_end(v)) break;
            c = v;
        }
    }
    for (std::uint32_t c = 0; c < clusters; ++c) {
        if (accounted[c]) continue;
        // A cluster that no file reaches may still hold an end value, but its low part must be a
        // count from 1 to the cluster's sectors: 0xC1 to 0xC8 for 8 sectors. A stray link to
        // another cluster fails.
        if (fat[c] < 0xC1 || fat[c] > 0xC0 + row->sectors_per_cluster) return false;
    }
    return true;
}

// Brings the core back to its empty state. Each open function calls this before anything else, so
// no first sector number or stated density from an earlier disk carries over to the next.
void RawCore::reset() {
    stream_.reset();
    base_ = 0;
    layout_ = RAW_TABLE;
    choice_ = RawChoice::size_row;
    track_slots_ = sectors_ = 0;
    size_ = 0;
    size_code_ = 0;
    fm_ = 0;
    sides_ = 0;
    stored_sectors_ = 0;
    first_r_ = 1;
    told_density_ = DENSITY_UNSET;
    summary_ = SectorIndexSummary{};
    release_sector_index(index_);
    held_.reset();
}

// Judges by size alone, without reading the data. True is not a promise that opening works: 143360
// bytes has no size table row, so open_raw_core still refuses it when the Disk BASIC check fails.
bool raw_size_readable(std::uint64_t data_size) {
    if (data_size == BASIC_2HD_BYTES || data_size == 163840 || data_size == 184320 || basic_row(data_size)) return true;
    for (const SizeRow& row : SIZE_TABLE)
        if (static_cast<std::uint64_t>(row.total) * row.size == data_size) return true;
    return false;
}

// Chooses the layout from hint, size and content, fills in the geometry and lets finish_open build
// the index. The stream stays with the caller until finish_open succeeds, so after a failure the
// caller can still use it. On failure the core is left empty.
ResultCode open_raw_core(RawCore& core, FileStreamPtr& stream, std::uint64_t base, std::uint64_t data_size,
                         RawHint hint) {
    core.reset();
    if (!stream) return RESULT_READ_FAILED;
    ResultCode result = guard_no_memory([&]() -> ResultCode {
        const SizeRow* table_row = nullptr;
        RawLayout layout = RAW_TABLE;
        RawChoice choice = RawChoice::size_row;
        if (hint == RawHint::basic_2hd) {
            // The extension is binding here: a wrong size is refused and not tried against the
            // other layouts.
            if (data_size != BASIC_2HD_BYTES) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);
            layout = RAW_BASIC_2HD;
            choice = RawChoice::extension;
        } else if (hint == RawHint::basic_2dd) {
            // No size comparison is made on this path. The geometry still comes from the fixed
            // row, 160 slots of 16 sectors, whatever data_size is.
            layout = RAW_BASIC_2DD;
            choice = RawChoice::extension;
        } else if (data_size == BASIC_2HD_BYTES) {
            layout = RAW_BASIC_2HD;
            choice = RawChoice::fixed_size;
        } else {
            bool basic = false;
            // The file system is tried before the plain layouts because the sizes overlap. An
            // image of 655360 bytes becomes 16 x 256 if its FAT is consistent, and otherwise falls
            // through to the 8 x 512 row.
            if (const BasicRow* row = basic_row(data_size)) {
                ResultCode error = RESULT_OK;
                basic = disk_basic_consistent(*stream, base, data_size, error);
                // A failed read must not count as "no Disk BASIC", or the image would open with
                // the wrong sector layout.
                if (error != RESULT_OK) return error;
                if (basic) {
                    layout = row->layout;
                    choice = RawChoice::file_system;
                }
            }
            if (!basic) {
                if (data_size == 163840) {
                    layout = RAW_1S_8X512;
                    choice = RawChoice::fixed_size;
                } else if (data_size == 184320) {
                    layout = RAW_1S_9X512;
                    choice = RawChoice::fixed_size;
                } else {
                    for (const SizeRow& row : SIZE_TABLE)
                        if (static_cast<std::uint64_t>(row.total) * row.size == data_size) {
                            table_row = &row;
                            break;
                        }
                    if (!table_row) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);
                }
            }
        }

        core.layout_ = layout;
        core.choice_ = choice;
        core.base_ = base;
        core.fm_ = 0;
        if (layout == RAW_TABLE) {
            // RAW_TABLE is reached here only with table_row set, because a size without a match
            // was refused above. For 737280 bytes this gives 1440 / 9 = 160 slots.
            core.track_slots_ = table_row->total / table_row->sectors;
            core.sectors_ = table_row->sectors;
            core.size_ = static_cast<std::int32_t>(table_row->size);
            core.sides_ = 2;  // also the one-sided rows: see SIZE_TABLE
            core.stored_sectors_ = table_row->total;
        } else {
            const FixedLayout& fixed = FIXED[layout];
            core.track_slots_ = fixed.track_slots;
            core.sectors_ = fixed.sectors;
            core.size_ = fixed.size;
            core.sides_ = fixed.sides;
            core.stored_sectors_ = fixed.stored;
        }
        return RESULT_OK;
    });
    if (result != RESULT_OK) {
        core.reset();
        return result;
    }
    return core.finish_open(stream);
}

// The number of bytes the stated layout needs, which open_raw_core_told compares with the real
// data size. Zero stands for "no geometry stated".
std::uint64_t ToldLayout::data_size() const {
    if (!has_geometry) return 0;
    // Kept apart from the next case because this layout has -1 as its sector size, so stored *
    // size would be meaningless.
    if (fixed == RAW_BASIC_2HD) return BASIC_2HD_BYTES;
    if (fixed != RAW_TABLE) return static_cast<std::uint64_t>(FIXED[fixed].stored) * FIXED[fixed].size;
    // The cast to 64 bits comes first so that the whole product is computed in 64 bits.
    return static_cast<std::uint64_t>(geometry.cylinders) * geometry.heads * geometry.sectors * geometry.sector_size;
}

// For a fixed layout only the enum range is checked, since its row supplies every number. A free
// geometry must also keep its sector numbers within one byte.
bool told_layout_supported(const ToldLayout& t) {
    if (t.fixed != RAW_TABLE) return t.fixed <= RAW_1S_9X512;
    // The geometry check runs first and guarantees at least one sector, so the subtraction cannot
    // wrap. Starting at 250 with 9 sectors would end at 258 and is refused.
    return raw_geometry_supported(t.geometry) && t.first_r + t.geometry.sectors - 1u <= 255u;
}

namespace {

// Builds a free geometry; n is the size code, so 0 gives 128 bytes and 3 gives 1024. The fixed
// layout and first sector number keep their defaults.
ToldLayout told_geometry(std::uint32_t c, std::uint32_t h, std::uint32_t s, std::uint32_t n, bool fm = false,
                         std::int32_t density = DENSITY_UNSET) {
    ToldLayout t;
    t.has_geometry = true;
    t.geometry = RawGeometry{c, h, s, 128u << n};
    t.fm = fm;
    t.density = density;
    return t;
}

// Sets has_geometry although the geometry fields stay at their defaults: without the flag,
// open_raw_core_told would go back to choosing a layout by itself.
ToldLayout told_fixed(RawLayout layout) {
    ToldLayout t;
    t.has_geometry = true;
    t.fixed = layout;
    return t;
}

// The disks whose raw dumps users have, as the size table, the Disk BASIC
// layouts and the one-sided rows of the raw reader know them. Each names its
// density too: the capacity rule cannot tell 80 cylinders of double density
// (2DD) from 40 (2D), and 8-inch disks are recorded at the 2HD rate.
const NamedLayout NAMED[] = {
    {u"pc98-2hd", u"PC-98 and X68000 2HD, 1.25 MB (77 x 2 x 8 x 1024)", told_geometry(77, 2, 8, 3, false, DENSITY_2HD)},
    {u"pc98-2dd", u"PC-98 2DD, 640 KB (80 x 2 x 8 x 512)", told_geometry(80, 2, 8, 2, false, DENSITY_2DD)},
    {u"pc98-2d", u"PC-98, PC-88 and X1 2D of 16 sectors, 320 KB (40 x 2 x 16 x 256)", told_geometry(40, 2, 16, 1, false, DENSITY_2D)},
    {u"ibm-1440", u"PC/AT 1.44 MB (80 x 2 x 18 x 512)", told_geometry(80, 2, 18, 2, false, DENSITY_2HD)},
    {u"ibm-1200", u"PC/AT 1.2 MB, also PC-98 1.2 MB of 512-byte sectors (80 x 2 x 15 x 512)",
     told_geometry(80, 2, 15, 2, false, DENSITY_2HD)},
    {u"ibm-720", u"PC/AT 720 KB (80 x 2 x 9 x 512)", told_geometry(80, 2, 9, 2, false, DENSITY_2DD)},
    {u"ibm-360", u"PC/AT 360 KB (40 x 2 x 9 x 512)", told_geometry(40, 2, 9, 2, false, DENSITY_2D)},
    {u"n88-2hd", u"N88-BASIC and other Disk BASIC 2HD: track 0 of 26 FM sectors of 128 bytes, then 26 x 256",
     told_fixed(RAW_BASIC_2HD)},
    {u"n88-2dd", u"Disk BASIC 2DD, 640 KB (80 x 2 x 16 x 256, sectors interleaved)", told_fixed(RAW_BASIC_2DD)},
    {u"n88-2d", u"N88-BASIC and other Disk BASIC 2D, 320 KB (40 x 2 x 16 x 256, sectors interleaved)",
     told_fixed(RAW_BASIC_2D)},
    {u"n88-1d", u"Disk BASIC 1D, one side (40 x 1 x 16 x 256)", told_fixed(RAW_BASIC_1D40)},
    {u"fm8-sssd", u"8-inch single-sided single density, 250 KB (77 x 1 x 26 x 128, FM)",
     told_geometry(77, 1, 26, 0, true, DENSITY_2HD)},
};

}  // namespace

std::span<const NamedLayout> named_layouts() { return NAMED; }

// Limits that the open functions rely on. At most 256 * 2 * 255 = 130560 sectors can result, which
// fits in 32 bits, and the power-of-two rule lets the size be written as a size code.
bool raw_geometry_supported(const RawGeometry& g) {
    return g.cylinders >= 1 && g.cylinders <= 256 && (g.heads == 1 || g.heads == 2) && g.sectors >= 1 &&
           g.sectors <= 255 && g.sector_size >= 128 && g.sector_size <= MAX_SECTOR_SIZE &&
           std::has_single_bit(g.sector_size);
}

// Opens with a geometry taken from a header, skipping hints and the file system check. The stated
// geometry must account for data_size exactly; neither spare nor lacking bytes are accepted.
ResultCode open_raw_core_geometry(RawCore& core, FileStreamPtr& stream, std::uint64_t base, std::uint64_t data_size,
                                  const RawGeometry& g) {
    core.reset();
    if (!stream) return RESULT_READ_FAILED;
    if (!raw_geometry_supported(g)) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    const std::uint64_t total = static_cast<std::uint64_t>(g.cylinders) * g.heads * g.sectors;
    if (total * g.sector_size != data_size) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);
    core.layout_ = RAW_TABLE;
    core.choice_ = RawChoice::header;
    core.base_ = base;
    core.fm_ = 0;
    core.track_slots_ = g.cylinders * 2;  // one head: cylinder c in slot 2c, the odd slots absent
    core.sectors_ = g.sectors;
    core.size_ = static_cast<std::int32_t>(g.sector_size);
    core.sides_ = g.heads;
    core.stored_sectors_ = static_cast<std::uint32_t>(total);
    return core.finish_open(stream);
}

// Opens with what the user stated. If that includes no geometry, the normal choice is made and
// only the density is taken over; otherwise hint and content are not consulted.
ResultCode open_raw_core_told(RawCore& core, FileStreamPtr& stream, std::uint64_t base, std::uint64_t data_size,
                              RawHint hint, const ToldLayout& told) {
    core.reset();
    if (!stream) return RESULT_READ_FAILED;
    if (!told.has_geometry) {
        ResultCode r = open_raw_core(core, stream, base, data_size, hint);
        // Set after the call because open_raw_core resets the core and would wipe an earlier
        // value.
        if (r == RESULT_OK) core.told_density_ = told.density;
        return r;
    }
    if (!told_layout_supported(told)) return refuse(RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE);
    if (told.data_size() != data_size) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);
    core.layout_ = told.fixed;
    core.choice_ = RawChoice::told;
    core.base_ = base;
    if (told.fixed != RAW_TABLE) {
        const FixedLayout& fixed = FIXED[told.fixed];
        core.track_slots_ = fixed.track_slots;
        core.sectors_ = fixed.sectors;
        core.size_ = fixed.size;
        core.sides_ = fixed.sides;
        core.stored_sectors_ = fixed.stored;
    } else {
        const RawGeometry& g = told.geometry;
        core.fm_ = told.fm ? 1 : 0;
        // The first sector number and the FM flag must be in place before finish_open, which
        // builds the index from the core's description of its sectors.
        core.first_r_ = told.first_r;
        core.track_slots_ = g.cylinders * 2;  // one head: cylinder c in slot 2c, the odd slots absent
        core.sectors_ = g.sectors;
        core.size_ = static_cast<std::int32_t>(g.sector_size);
        core.sides_ = g.heads;
        core.stored_sectors_ = g.cylinders * g.heads * g.sectors;
    }
    core.told_density_ = told.density;
    return core.finish_open(stream);
}

// Last step of each way to open. Layout, base and geometry must be set before the call, because
// the index is built from them. If that fails, the core is emptied and the stream is not taken.
ResultCode RawCore::finish_open(FileStreamPtr& stream) {
    size_code_ = code_from_size(static_cast<std::uint32_t>(size_));
    ResultCode result = guard_no_memory([&] { return build_sector_index(*this, track_slots_, summary_, index_); });
    if (result != RESULT_OK) {
        reset();
        return result;
    }
    // Ownership moves only now, when nothing further can fail, so callers keep their stream on
    // every error.
    stream_ = std::move(stream);
    held_.reset();
    return RESULT_OK;
}

// Hands the stream back and empties the core. The move must come before the reset, which would
// otherwise drop the stream. The result is null if the core had none.
FileStreamPtr detach_raw_core(RawCore& core) {
    FileStreamPtr stream = std::move(core.stream_);
    core.reset();
    return stream;
}

// True for slots past the geometry and for the odd slots of one-sided disks: there slot 3 is
// absent and slot 4 is cylinder 2.
bool RawCore::is_absent(std::uint32_t track, std::uint32_t slot) const {
    return track >= track_slots_ || slot >= sectors_ || (one_sided() && (track & 1));
}

SectorId RawCore::sector_identity(std::uint32_t track, std::uint32_t slot) const { return identity(track, slot); }

std::uint32_t RawCore::sector_size(std::uint32_t track) const {
    if (layout_ == RAW_BASIC_2HD) return track == 0 ? 128 : 256;
    return static_cast<std::uint32_t>(size_);
}

// Offset of a sector from the start of the data; callers add base_. It does not check its
// arguments, so they test is_absent first or take the pair from the index.
std::uint64_t RawCore::position(std::uint32_t t, std::uint32_t s) const {
    const std::uint64_t size = sector_size(t);
    if (layout_ == RAW_BASIC_2HD) {
        // Even slots fill the first 13 places and odd slots the last 13: slot 0 goes to 0, slot 1
        // to 13, slot 2 to 1 and slot 25 to 25.
        const std::uint64_t p = (s >> 1) + (s & 1) * 13;
        // The 13 stands for track 0, whose 26 * 128 = 3328 bytes equal 13 sectors of 256. Track 1,
        // slot 0 therefore starts at 3328.
        return t == 0 ? p * 128 : ((t - 1) * 26ull + 13 + p) * 256;
    }
    // Halving the slot closes the gaps of the missing side. With 16 sectors of 256 bytes, slot 6,
    // sector 2 lies at (3 * 16 + 2) * 256 = 12800.
    if (one_sided()) return (static_cast<std::uint64_t>(t >> 1) * sectors_ + s) * size;
    return (static_cast<std::uint64_t>(t) * sectors_ + s) * size;
}

// Reads a range of the linear view, with the index deciding which sectors it covers and position()
// where each lies in the file. Without a stream only an empty read succeeds.
ResultCode RawCore::raw_read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) {
    if (!stream_) return dest.empty() ? RESULT_OK : RESULT_READ_FAILED;
    return read_linear_from_stream(
        index_, *stream_, [this](std::uint32_t t, std::uint32_t s) { return base_ + position(t, s); }, offset, dest);
}

void RawCore::raw_disk_info(DiskInfo& out) const {
    reset_disk_info(out);
    out.track_count = track_slots_;
    out.write_protected = 0;
    switch (layout_) {
        case RAW_TABLE:
            // RAW_TABLE covers many disks, so the density is worked out from the capacity. A core
            // with no slots has nothing to classify.
            out.density = track_slots_ ? classify_density(*this, track_slots_) : DENSITY_UNSET;
            // A stated one-sided geometry stays one-sided: the capacity picks 1D or 1DD.
            if (one_sided())
                out.density = out.density == DENSITY_2D || out.density == DENSITY_1D ? DENSITY_1D : DENSITY_1DD;
            break;
        case RAW_BASIC_2HD:
            out.density = DENSITY_2HD;
            break;
        case RAW_BASIC_2DD:
            out.density = DENSITY_2DD;
            break;
        case RAW_BASIC_2D:
            out.density = DENSITY_2D;
            break;
        // The remaining layouts are the one-sided ones.
        default:
            out.density = DENSITY_1D;
            break;
    }
    // Applied last so that a stated density wins over both the fixed and the computed one.
    if (told_density_ != DENSITY_UNSET) out.density = told_density_;
}

void RawCore::raw_track_info(std::uint32_t track, TrackInfo& out) const {
    reset_track_info(out);
    if (track >= track_slots_ || (one_sided() && (track & 1))) {
        out.absent = 1;
        return;
    }
    out.sector_count = sectors_;
}

// Reports a sector's ID without touching the stream. The size is derived from the ID's own size
// code, so the two agree.
void RawCore::raw_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) const {
    reset_sector_info(out);
    if (is_absent(track, sector)) {
        out.absent = 1;
        return;
    }
    const SectorId id = identity(track, sector);
    out.c = id.c;
    out.h = id.h;
    out.r = id.r;
    out.n = id.n;
    out.fm = id.fm;
    out.size = size_from_code(id.n);
}

// Reads one whole sector; a buffer smaller than the sector is refused before any read. A larger
// one is accepted, and only the sector's size is requested.
ResultCode RawCore::raw_read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) {
    if (!stream_ || is_absent(track, sector)) return RESULT_READ_FAILED;
    const std::uint32_t size = sector_size(track);
    if (dest.size() < size) return RESULT_READ_FAILED;
    if (!stream_->read_at(base_ + position(track, sector), size, dest.data())) return RESULT_READ_FAILED;
    return RESULT_OK;
}

// Offers the linear view without copying, or null if that is not possible. Null is no error:
// copy_linear_view then goes through read_linear. The size limit exists because the length is
// passed to view() as 32 bits.
const std::uint8_t* RawCore::raw_linear_data() {
    if (!stream_ || linear_size() > 0xFFFFFFFFu) return nullptr;
    // The view is the file's bytes from base_ on only where every sector lies in
    // the file where the view puts it (not so for a layout that skips odd slots).
    for (std::size_t p = 0; p < index_.order.size(); ++p) {
        // An index entry packs both numbers as track * max_slots + slot. With 26 slots, entry 53
        // is track 2, slot 1.
        const std::uint32_t id = index_.order[p];
        if (position(id / index_.max_slots, id % index_.max_slots) != index_.offsets[p]) return nullptr;
    }
    return stream_->view(base_, static_cast<std::uint32_t>(linear_size()));
}

std::span<const std::uint8_t> RawCore::raw_sector_data(std::uint32_t track, std::uint32_t sector) const {
    if (!stream_ || is_absent(track, sector)) return {};
    return held_.held(*stream_, base_ + position(track, sector), sector_size(track));
}

// The sector size is passed on as stored, so RAW_BASIC_2HD reports -1 and callers must ask for the
// size per track.
Geometry RawCore::raw_geometry() const {
    return Geometry{track_slots_, static_cast<std::int32_t>(sectors_), size_};
}

// Opens a file whose data starts at offset 0. The output pointer is assigned only after everything
// has succeeded; on an error it keeps its old value.
ResultCode open_raw(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out) {
    return guard_no_memory([&]() -> ResultCode {
        auto image = std::make_unique<RawImage>();
        const RawHint hint = raw_hint_for_path(path);
        FileStreamPtr stream;
        ResultCode r = open_through(open, user_data, path, read_only, stream);
        if (r != RESULT_OK) return r;
        std::uint64_t size = 0;
        if (!stream->size(size)) return RESULT_SIZE_FAILED;
        r = open_raw_core(image->core(), stream, 0, size, hint);
        if (r != RESULT_OK) return r;
        out = std::move(image);
        return RESULT_OK;
    });
}

// Same course as open_raw, but with a stated layout. The path's hint matters only if told carries
// no geometry.
ResultCode open_raw_told(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                         const ToldLayout& told, DiskImagePtr& out) {
    return guard_no_memory([&]() -> ResultCode {
        auto image = std::make_unique<RawImage>();
        FileStreamPtr stream;
        ResultCode r = open_through(open, user_data, path, read_only, stream);
        if (r != RESULT_OK) return r;
        std::uint64_t size = 0;
        if (!stream->size(size)) return RESULT_SIZE_FAILED;
        r = open_raw_core_told(image->core(), stream, 0, size, raw_hint_for_path(path), told);
        if (r != RESULT_OK) return r;
        out = std::move(image);
        return RESULT_OK;
    });
}

// Copies the linear view of a disk to out, starting at out_offset. An empty view succeeds at once.
// If a read or write fails midway, the pieces already written stay in the output.
ResultCode copy_linear_view(FileStream& out, DiskImage& source, std::uint64_t out_offset, std::uint32_t piece_size) {
    return guard_no_memory([&]() -> ResultCode {
        const std::uint64_t total = source.linear_size();
        if (total == 0) return RESULT_OK;
        // A zero piece would never advance the buffered loop below.
        if (piece_size == 0) return RESULT_NO_MEMORY;  // no buffer to copy through
        if (const std::uint8_t* held = source.linear_data()) {
            for (std::uint64_t position = 0; position < total;) {
                // The write length is 32 bits, so a large view goes out in pieces of at most 1
                // GiB.
                const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{1} << 30, total - position));
                if (!out.write_at(out_offset + position, n, held + position)) return RESULT_WRITE_FAILED;
                position += n;
            }
            return RESULT_OK;
        }
        std::vector<std::uint8_t> buffer(piece_size);
        for (std::uint64_t position = 0; position < total;) {
            // The last piece may be shorter: 737280 bytes in pieces of 65536 make 11 full ones and
            // one of 16384.
            const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(piece_size, total - position));
            ResultCode r = source.read_linear(position, std::span<std::uint8_t>(buffer.data(), n));
            if (r != RESULT_OK) return r;
            if (!out.write_at(out_offset + position, n, buffer.data())) return RESULT_WRITE_FAILED;
            position += n;
        }
        return RESULT_OK;
    });
}

// Writes the view from offset 0 with nothing in front of it, which is all a raw image consists of.
ResultCode write_raw(FileStream& out, DiskImage& source) {
    return copy_linear_view(out, source, 0, RAW_COPY_PIECE);
}

}  // namespace zota
