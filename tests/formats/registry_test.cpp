// The real reader and writer tables: probing order, extensions, writer rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "formats/registry.h"

namespace zota {
namespace {

// Pins the reader and writer tables to fixed values. The readers are checked twice: sorted by
// probe rank, and in the table's own order with the extensions each one lists. The writers are
// looked up by output type, including types that have no writer and the type just past the end,
// and reader_for_output then ties two of those types back to the reader that opens their files.
TEST(Registry, ProbingOrderIsFixed) {
    std::vector<const ReaderRow*> rows;
    for (const ReaderRow& row : reader_table()) rows.push_back(&row);
    std::set<int> ranks;
    for (const ReaderRow* row : rows) EXPECT_TRUE(ranks.insert(row->probe_rank).second) << row->name;
    // Only distinct ranks give one order here: std::sort does not keep equal elements in place, so
    // a tie could come out either way.
    std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->probe_rank < b->probe_rank; });
    std::vector<std::string> order;
    for (const ReaderRow* row : rows) order.push_back(row->name);
    EXPECT_EQ(order, (std::vector<std::string>{"d88", "fdd", "nfd", "fix", "slf", "dip", "dim", "raw", "2hd",
                                               "dcp", "fdi", "imd", "td0", "fdx", "hfe", "scp", "kryoflux", "mfm"}));
}

TEST(Registry, ExtensionRowsInTheirOrder) {
    std::vector<std::pair<std::string, std::vector<std::u16string_view>>> rows;
    // One set for all rows, so an extension listed by two readers fails like one listed twice by
    // the same reader.
    std::set<std::u16string_view> seen;
    for (const ReaderRow& row : reader_table()) {
        rows.emplace_back(row.name, std::vector<std::u16string_view>(row.extensions.begin(), row.extensions.end()));
        for (std::u16string_view e : row.extensions) {
            EXPECT_FALSE(e.empty()) << row.name;
            EXPECT_TRUE(seen.insert(e).second) << row.name << " repeats an extension";
        }
    }
    using V = std::vector<std::u16string_view>;
    // This is not the probing order: 2hd and dcp stand before raw here, but raw has the lower
    // probe rank. The extension raw belongs to kryoflux, not to the reader named raw.
    const std::vector<std::pair<std::string, V>> expected = {
        {"d88", V{u"d88", u"d77", u"d68", u"d98", u"88d", u"d8u", u"1dd"}},
        {"fdd", V{u"fdd"}},
        {"nfd", V{u"nfd"}},
        {"fix", V{u"fix"}},
        {"slf", V{u"slf"}},
        {"dip", V{u"dip"}},
        {"dim", V{u"dim"}},
        {"2hd", V{u"2hd", u"2dd", u"2d"}},
        {"dcp", V{u"dcp", u"dcu"}},
        {"raw", V{u"hdm", u"hd5", u"hd4", u"dd6", u"dd9", u"hdb", u"ddb"}},
        {"fdi", V{u"fdi"}},
        {"imd", V{u"imd"}},
        {"td0", V{u"td0"}},
        {"fdx", V{u"fdx"}},
        {"hfe", V{u"hfe"}},
        {"scp", V{u"scp"}},
        {"kryoflux", V{u"raw"}},
        {"mfm", V{u"mfm"}},
    };
    EXPECT_EQ(rows, expected);
}

TEST(Registry, WriterRowsByType) {
    // A type may wait for its writer while a later one is built.
    for (std::uint32_t type = 0; type < writer_count(); ++type) {
        // A type without a writer gives a row with some other output_type, and its write must then
        // be null.
        if (writer_row(type).output_type != type) {
            EXPECT_EQ(writer_row(type).write, nullptr) << type;
            continue;
        }
        EXPECT_NE(writer_row(type).write, nullptr) << type;
        EXPECT_FALSE(writer_row(type).extension.empty()) << type;
    }
    // One past the last type must still give a row, one without a writer.
    EXPECT_EQ(writer_row(writer_count()).write, nullptr);
    EXPECT_NE(writer_row(0).write, nullptr);
    EXPECT_NE(writer_row(1).write, nullptr);
    // Raw holds any source: its view carries every present sector.
    EXPECT_EQ(writer_row(0).capacity.track_slots, 0xFFFFFFFFu);
    EXPECT_EQ(writer_row(1).capacity.track_slots, 164u);
    EXPECT_EQ(writer_row(9).name, u"imd");
    // Size code 6 is 128 << 6 = 8192 bytes a sector.
    EXPECT_EQ(writer_row(9).capacity.max_size_code, 6u);
    EXPECT_EQ(writer_row(10).name, u"hfe3");
    EXPECT_EQ(writer_row(11).name, u"mfm");
    // Revision 3 files are HFE files: their reader reads them back.
    ASSERT_NE(reader_for_output(10), nullptr);
    EXPECT_EQ(std::string(reader_for_output(10)->name), "hfe");
    ASSERT_NE(reader_for_output(11), nullptr);
    EXPECT_EQ(std::string(reader_for_output(11)->name), "mfm");
    EXPECT_EQ(writer_row(12).name, u"dim");
    EXPECT_NE(writer_row(12).why_not, nullptr);
}

}  // namespace
}  // namespace zota
