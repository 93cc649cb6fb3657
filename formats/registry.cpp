#include "formats/registry.h"

#include <array>

#include "core/raw_image.h"
#include "formats/sector/d88.h"
#include "formats/sector/dcp.h"
#include "formats/sector/dip.h"
#include "formats/sector/fdd.h"
#include "formats/sector/fdi.h"
#include "formats/sector/nfd.h"
#include "formats/sector/twod.h"

#include "formats/track/fdx.h"
#include "formats/track/fix.h"
#include "formats/track/hfe.h"
#include "formats/track/slf.h"

namespace zota {

namespace {

// Rows in extension order; probe_rank gives the probing order
// D88, FDD, NFD, FIX, SLF, DIP, raw, 2D family, DCP, FDI, FDX, HFE.
using Ext = std::u16string_view;
constexpr Ext D88_EXT[] = {u"d88"};
constexpr Ext FDD_EXT[] = {u"fdd"};
constexpr Ext NFD_EXT[] = {u"nfd"};
constexpr Ext FIX_EXT[] = {u"fix"};
constexpr Ext SLF_EXT[] = {u"slf"};
constexpr Ext DIP_EXT[] = {u"dip"};
constexpr Ext TWO_D_EXT[] = {u"2hd", u"2dd", u"2d"};
constexpr Ext DCP_EXT[] = {u"dcp", u"dcu"};
constexpr Ext RAW_EXT[] = {u"hdm", u"hd5", u"hd4", u"dd6", u"dd9", u"hdb", u"ddb"};
constexpr Ext FDI_EXT[] = {u"fdi"};
constexpr Ext FDX_EXT[] = {u"fdx"};
constexpr Ext HFE_EXT[] = {u"hfe"};

const ReaderRow READERS[] = {
    {"d88", D88_EXT, open_d88, 0, "D88"},
    {"fdd", FDD_EXT, open_fdd, 1, "FDD"},
    {"nfd", NFD_EXT, open_nfd, 2, "NFD"},
    {"fix", FIX_EXT, open_fix, 3, "FIX"},
    {"slf", SLF_EXT, open_slf, 4, "SLF"},
    {"dip", DIP_EXT, open_dip, 5, "DIP"},
    {"2hd", TWO_D_EXT, open_2d, 7, "2D/2DD/2HD index and data"},
    {"dcp", DCP_EXT, open_dcp, 8, "DCP/DCU"},
    {"raw", RAW_EXT, open_raw, 6, "raw sector image"},
    {"fdi", FDI_EXT, open_fdi, 9, "FDI"},
    {"fdx", FDX_EXT, open_fdx, 10, "FDX"},
    {"hfe", HFE_EXT, open_hfe, 11, "HFE"},
};

// The linear view holds every present sector, so a raw image holds any source.
constexpr WriterCapacity ANY_SOURCE{};

const std::array<WriterRow, 8> WRITERS = {{
    {0, write_raw, nullptr, ANY_SOURCE, u"raw"},
    {1, write_d88, nullptr, D88_CAPACITY, u"d88"},
    {2, write_fdd, fdd_can_hold, FDD_CAPACITY, u"fdd"},
    {3, write_nfd, nfd_can_hold, NFD_CAPACITY, u"nfd"},
    {4, write_slf, nullptr, SLF_CAPACITY, u"slf"},
    {5, write_dcp, dcp_can_write, DCP_CAPACITY, u"dcp"},
    {6, write_dip, nullptr, DIP_CAPACITY, u"dip"},
    {7, write_fdi, can_write_fdi, FDI_CAPACITY, u"fdi"},
}};

const WriterRow NO_WRITER = {0xFFFFFFFFu, nullptr, nullptr, {}, {}};

}  // namespace

std::span<const ReaderRow> reader_table() { return READERS; }

const WriterRow& writer_row(std::uint32_t output_type) {
    return output_type < WRITERS.size() ? WRITERS[output_type] : NO_WRITER;
}

}  // namespace zota
