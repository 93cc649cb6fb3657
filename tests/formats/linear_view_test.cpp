// The linear view of every reader's images is their sectors end to end, in the
// view's order: on every file the readers' fuzz seeds hold (each reader's
// builder outputs, what writers make of them included) and on the peer files
// where they are there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/format_selection.h"
#include "formats/registry.h"
#include "fuzz/target.h"
#include "support/linear_view.h"
#include "support/memory_file.h"
#include "support/peer_fixtures.h"

namespace zota {
namespace {

const ReaderRow* row_of(ReaderFunction reader) {
    for (const ReaderRow& row : reader_table())
        if (row.open == reader) return &row;
    return nullptr;
}

// Every entry of the image, the view of each against its sectors.
void expect_views_are_sectors(DiskImage& image, const std::string& what) {
    for (std::uint32_t entry = 0; entry < image.entry_count(); ++entry) {
        if (entry > 0 && image.select_entry(entry) != RESULT_OK) continue;
        EXPECT_EQ(test::linear_view_mismatch(image), "") << what << ", entry " << entry;
    }
}

TEST(LinearView, IsTheSectorsOfEveryReadersSeeds) {
    std::size_t opened = 0;
    for (const fuzz::ReaderTarget* target : fuzz::reader_targets()) {
        const std::string name = fuzz::target_name(*target);
        const ReaderRow* row = row_of(target->reader);
        ASSERT_TRUE(row) << name;
        fuzz::Seeds seeds;
        target->seeds(seeds);
        for (std::size_t k = 0; k < seeds.list().size(); ++k) {
            fuzz::InputFiles files;
            if (target->split)
                target->split(seeds.list()[k], files);
            else
                files.push_back({u"disk." + std::u16string(row->extensions.front()), seeds.list()[k]});
            test::MemoryFiles memory;
            for (const fuzz::InputFile& f : files) memory.put(f.path, test::Bytes(f.bytes.begin(), f.bytes.end()));
            DiskImagePtr image;
            if (target->reader(test::MemoryFiles::open_callback(), memory.user_data(), files.front().path, true,
                               image) != RESULT_OK)
                continue;
            ++opened;
            expect_views_are_sectors(*image, name + " seed " + std::to_string(k));
        }
    }
    EXPECT_GT(opened, 30u);
}

// Every peer file a reader takes; those of readers not built yet are passed by.
TEST(LinearView, IsTheSectorsOfThePeerFiles) {
    std::string why;
    const std::optional<std::string> root = test::peer_fixture_root(why);
    if (!root) GTEST_SKIP() << why;
    std::vector<std::string> relatives;
    for (const auto& e : std::filesystem::recursive_directory_iterator(*root))
        if (e.is_regular_file() && e.path().extension() == ".gz")
            relatives.push_back(std::filesystem::relative(e.path(), *root).generic_string());
    std::sort(relatives.begin(), relatives.end());
    std::size_t opened = 0;
    for (const std::string& relative : relatives) {
        std::optional<std::string> path;
        if (relative.ends_with(".tar.gz")) {
            if (std::optional<std::string> dir = test::peer_fixture_set(relative, why)) {
                for (const auto& e : std::filesystem::directory_iterator(*dir))
                    if (!path || e.path().string() < *path) path = e.path().string();
            }
        } else {
            path = test::peer_fixture(relative, why);
        }
        if (!path) GTEST_SKIP() << relative << ": " << why;  // no gzip or tar here
        const std::u16string full(path->begin(), path->end());
        DiskImagePtr image;
        if (open_image(reader_table(), open_input_stream, 0, full, true, image) != RESULT_OK) continue;
        ++opened;
        expect_views_are_sectors(*image, relative);
    }
    EXPECT_GT(opened, relatives.size() / 2);
}

}  // namespace
}  // namespace zota
