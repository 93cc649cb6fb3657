#include "formats/registry.h"

#include <algorithm>

#include "core/raw_image.h"
#include "formats/sector/d88.h"
#include "formats/sector/dcp.h"
#include "formats/sector/dim.h"
#include "formats/sector/dip.h"
#include "formats/sector/fdd.h"
#include "formats/sector/fdi.h"
#include "formats/sector/imd.h"
#include "formats/sector/nfd.h"
#include "formats/sector/td0.h"
#include "formats/sector/twod.h"

#include "formats/flux/kryoflux.h"
#include "formats/flux/scp.h"
#include "formats/track/fdx.h"
#include "formats/track/fix.h"
#include "formats/track/hfe.h"
#include "formats/track/mfm.h"
#include "formats/track/slf.h"

namespace zota {

namespace {

// Rows in extension order; probe_rank gives the probing order
// D88, FDD, NFD, FIX, SLF, DIP, DIM, raw, 2D family, DCP, FDI, IMD, TD0, FDX,
// HFE, SCP, KryoFlux, HxC MFM. DIM comes after every reader that checks a signature of
// its own, so that it takes no file they take, and before those that go by
// sizes and counts (raw, DCP), which a DIM file could satisfy.
using Ext = std::u16string_view;
constexpr Ext FDD_EXT[] = {u"fdd"};
constexpr Ext NFD_EXT[] = {u"nfd"};
constexpr Ext FIX_EXT[] = {u"fix"};
constexpr Ext SLF_EXT[] = {u"slf"};
constexpr Ext DIP_EXT[] = {u"dip"};
constexpr Ext DIM_EXT[] = {u"dim"};
constexpr Ext TWO_D_EXT[] = {u"2hd", u"2dd", u"2d"};
constexpr Ext DCP_EXT[] = {u"dcp", u"dcu"};
constexpr Ext RAW_EXT[] = {u"hdm", u"hd5", u"hd4", u"dd6", u"dd9", u"hdb", u"ddb"};
constexpr Ext FDI_EXT[] = {u"fdi"};
constexpr Ext IMD_EXT[] = {u"imd"};
constexpr Ext TD0_EXT[] = {u"td0"};
constexpr Ext FDX_EXT[] = {u"fdx"};
constexpr Ext HFE_EXT[] = {u"hfe"};
constexpr Ext SCP_EXT[] = {u"scp"};
constexpr Ext MFM_EXT[] = {u"mfm"};
// Only stream names NAMEcc.s.raw are KryoFlux sets; the reader refuses any other
// name at once, and probing goes on.
constexpr Ext KRYOFLUX_EXT[] = {u"raw"};

const ReaderRow READERS[] = {
    {"d88", D88_EXTENSIONS, open_d88, 0, "D88"},
    {"fdd", FDD_EXT, open_fdd, 1, "FDD"},
    {"nfd", NFD_EXT, open_nfd, 2, "NFD"},
    {"fix", FIX_EXT, open_fix, 3, "FIX"},
    {"slf", SLF_EXT, open_slf, 4, "SLF"},
    {"dip", DIP_EXT, open_dip, 5, "DIP", open_dip_told},
    {"dim", DIM_EXT, open_dim, 6, "DIM"},
    {"2hd", TWO_D_EXT, open_2d, 8, "2D/2DD/2HD index and data"},
    {"dcp", DCP_EXT, open_dcp, 9, "DCP/DCU"},
    {"raw", RAW_EXT, open_raw, 7, "raw sector image", open_raw_told},
    {"fdi", FDI_EXT, open_fdi, 10, "FDI"},
    {"imd", IMD_EXT, open_imd, 11, "IMD"},
    {"td0", TD0_EXT, open_td0, 12, "TD0"},
    {"fdx", FDX_EXT, open_fdx, 13, "FDX"},
    {"hfe", HFE_EXT, open_hfe, 14, "HFE"},
    {"scp", SCP_EXT, open_scp, 15, "SCP flux image"},
    {"kryoflux", KRYOFLUX_EXT, open_kryoflux, 16, "KryoFlux stream set"},
    {"mfm", MFM_EXT, open_mfm, 17, "HxC MFM"},
};

// Further names of the files a writer writes.
constexpr Ext RAW_OUT_EXT[] = {u"img", u"ima", u"xdf"};
constexpr Ext D88_OUT_EXT[] = {u"d77", u"d68"};
constexpr Ext DCP_OUT_EXT[] = {u"dcu"};

// The linear view holds every present sector, so a raw image holds any source.
constexpr WriterCapacity ANY_SOURCE{};

// Shared by five writer rows, so a flag added here is claimed for all of them. The dcp and hfe
// rows spell out their own sets because each lacks some of these flags.
constexpr std::uint32_t SECTOR_FIELDS = HOLDS_GEOMETRY | HOLDS_IDS | HOLDS_TRACK_ORDER | HOLDS_FM | HOLDS_DELETED;

// The track images: what the recorded cells keep of a sector and its track.
constexpr WriterHolds HFE_HOLDS{HOLDS_GEOMETRY | HOLDS_IDS | HOLDS_TRACK_ORDER | HOLDS_FM_BY_TRACK | HOLDS_DELETED |
                                    HOLDS_WRITE_PROTECT | HOLDS_GAPS | HOLDS_CRCS,
                                KEEPS_ID_CRC | KEEPS_DATA_CRC | KEEPS_NO_DATA | NO_DATA_HAS_NONE, 0};
// The HxC MFM header has no write-protect byte: the image plays writable.
constexpr WriterHolds MFM_HOLDS{HFE_HOLDS.fields & ~HOLDS_WRITE_PROTECT, HFE_HOLDS.statuses, 0};

const WriterRow WRITERS[] = {
    {0, write_raw, nullptr, ANY_SOURCE, {HOLDS_LINEAR_ONLY | HOLDS_BARE_VIEW, 0, 0}, u"raw", u"hdm",
     nullptr, nullptr, RAW_OUT_EXT},
    {1, write_d88, nullptr, D88_CAPACITY,
     {SECTOR_FIELDS | HOLDS_DENSITY | HOLDS_WRITE_PROTECT, KEEPS_ALL_STATUS, 17}, u"d88", u"d88", nullptr, nullptr,
     D88_OUT_EXT},
    {2, write_fdd, fdd_can_hold, FDD_CAPACITY,
     {SECTOR_FIELDS | HOLDS_HIGH_DENSITY | HOLDS_WRITE_PROTECT, 0, FDD_COMMENT_SIZE}, u"fdd", u"fdd"},
    {3, write_nfd, nfd_can_hold, NFD_CAPACITY,
     {SECTOR_FIELDS | HOLDS_WRITE_PROTECT | HOLDS_NFD_BYTES, KEEPS_ALL_STATUS, NFD_COMMENT_WRITTEN}, u"nfd",
     u"nfd", nfd_why_not},
    // One encoding per track: an FM sector on a track of MFM ones reads back MFM, counted as not kept.
    // Its status is a set of fault bits: a status byte of no fault it names (0xFF from a controller's
    // record) reads back normal, counted as not kept.
    {4, write_slf, slf_can_write, SLF_CAPACITY,
     {(SECTOR_FIELDS & ~HOLDS_FM) | HOLDS_FM_BY_TRACK | HOLDS_GAPS | HOLDS_CRCS,
      KEEPS_ID_CRC | KEEPS_DATA_CRC | KEEPS_NO_DATA | KEEPS_NO_ID, 0},
     u"slf", u"slf", slf_why_not},
    {5, write_dcp, dcp_can_write, DCP_CAPACITY,
     {HOLDS_GEOMETRY | HOLDS_IDS | HOLDS_FM | HOLDS_HIGH_DENSITY | HOLDS_ZERO_PADDING, 0, 0}, u"dcp", u"dcp",
     nullptr, nullptr, DCP_OUT_EXT},
    {6, write_dip, dip_can_write, DIP_CAPACITY, {HOLDS_LINEAR_ONLY, 0, 240}, u"dip", u"dip"},
    {7, write_fdi, can_write_fdi, FDI_CAPACITY, {HOLDS_GEOMETRY, 0, 0}, u"fdi", u"fdi"},
    {8, write_hfe, hfe_can_write, HFE_CAPACITY, HFE_HOLDS, u"hfe", u"hfe"},
    {9, write_imd, imd_can_hold, IMD_CAPACITY,
     {SECTOR_FIELDS | HOLDS_HIGH_DENSITY, KEEPS_DATA_CRC | KEEPS_NO_DATA | NO_DATA_HAS_NONE, IMD_COMMENT_KEPT},
     u"imd", u"imd"},
    {10, write_hfe3, hfe_can_write, HFE_CAPACITY, HFE_HOLDS, u"hfe3", u"hfe", nullptr, "hfe"},
    {11, write_mfm, mfm_can_write, MFM_CAPACITY, MFM_HOLDS, u"mfm", u"mfm"},
    {12, write_dim, dim_can_hold, DIM_CAPACITY, DIM_HOLDS, u"dim", u"dim", dim_why_not},
};

// Its empty name is what reader_for_output tests for.
const WriterRow NO_WRITER = {0xFFFFFFFFu, nullptr, nullptr, {}, {}, {}, {}};

}  // namespace

std::span<const ReaderRow> reader_table() { return READERS; }

const ReaderRow* reader_for_output(std::uint32_t output_type) {
    const WriterRow& writer = writer_row(output_type);
    if (writer.name.empty()) return nullptr;
    for (const ReaderRow& row : READERS) {
        if (writer.reader) {
            if (std::string_view(writer.reader) == row.name) return &row;
        } else if (writer.name.size() == std::char_traits<char>::length(row.name) &&
                   std::equal(writer.name.begin(), writer.name.end(), row.name)) {
            return &row;
        }
    }
    return nullptr;
}

std::uint32_t writer_count() {
    std::uint32_t count = 0;
    // Highest number plus one, here 9 + 1 = 10, not the number of rows: a gap in the numbering
    // would still be counted, and writer_row would give NO_WRITER for it.
    for (const WriterRow& row : WRITERS) count = std::max(count, row.output_type + 1);
    return count;
}

const WriterRow& writer_row(std::uint32_t output_type) {
    for (const WriterRow& row : WRITERS)
        if (row.output_type == output_type) return row;
    return NO_WRITER;
}

}  // namespace zota
