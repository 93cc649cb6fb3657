#include "formats/registry.h"

#include <array>

#include "core/raw_image.h"
#include "formats/sector/d88.h"

#include "formats/track/fdx.h"
#include "formats/track/hfe.h"

namespace zota {

namespace {

// Rows in extension order; probe_rank gives the probing order
// D88, FDD, NFD, FIX, SLF, DIP, raw, 2D family, DCP, FDI, FDX, HFE.
const ReaderRow READERS[] = {
    {"d88", {u"d88"}, open_d88, 0},
    {"fdd", {u"fdd"}, nullptr, 1},
    {"nfd", {u"nfd"}, nullptr, 2},
    {"fix", {u"fix"}, nullptr, 3},
    {"slf", {u"slf"}, nullptr, 4},
    {"dip", {u"dip"}, nullptr, 5},
    {"2hd", {u"2hd", u"2dd", u"2d"}, nullptr, 7},
    {"dcp", {u"dcp", u"dcu"}, nullptr, 8},
    {"raw", {u"hdm", u"hd5", u"hd4", u"dd6", u"dd9", u"hdb", u"ddb"}, open_raw, 6},
    {"fdi", {u"fdi"}, nullptr, 9},
    {"fdx", {u"fdx"}, open_fdx, 10},
    {"hfe", {u"hfe"}, open_hfe, 11},
};

const std::array<WriterRow, 8> WRITERS = {{
    {0, write_raw, nullptr},  // raw
    {1, write_d88, nullptr},  // D88
    {2, nullptr, nullptr},  // FDD
    {3, nullptr, nullptr},  // NFD
    {4, nullptr, nullptr},  // SLF
    {5, nullptr, nullptr},  // DCP
    {6, nullptr, nullptr},  // DIP
    {7, nullptr, nullptr},  // FDI
}};

const WriterRow NO_WRITER = {0xFFFFFFFFu, nullptr, nullptr};

}  // namespace

std::span<const ReaderRow> reader_table() { return READERS; }

const WriterRow& writer_row(std::uint32_t output_type) {
    return output_type < WRITERS.size() ? WRITERS[output_type] : NO_WRITER;
}

}  // namespace zota
