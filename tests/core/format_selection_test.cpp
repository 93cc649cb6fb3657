/*
 * Checks in which order open_image tries the readers of a table, which answers end its search, and
 * which image and trace it leaves. Three fake readers stand in the table; they answer from global
 * scripts and log a letter per call, so a test sets the scripts, opens a path and compares the
 * log. The fixture resets the scripts before each test, and a test that opens more than once must
 * clear the log in between. The helpers that take and compare a path's extension are tested apart,
 * without readers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/format_selection.h"
#include "support/memory_file.h"

namespace zota {
namespace {

// An image that says which reader made it, whole or damaged.
class MadeImage final : public DiskImage {
public:
    // Whole and damaged images differ only in what damage() lists, so that list alone can make the
    // selection treat them differently.
    MadeImage(char by, bool damaged) : by_(by), damaged_(damaged) {}
    char by() const { return by_; }
    ResultCode read_linear(std::uint64_t, std::span<std::uint8_t>) override { return RESULT_READ_FAILED; }
    std::uint64_t linear_size() const override { return 0; }
    void get_disk_info(DiskInfo& out) override { reset_disk_info(out); }
    void get_track_info(std::uint32_t, TrackInfo& out) override { out.absent = 1; }
    void get_sector_info(std::uint32_t, std::uint32_t, SectorInfo& out) override { out.absent = 1; }
    ResultCode read_sector(std::uint32_t, std::uint32_t, std::span<std::uint8_t>) override {
        return RESULT_READ_FAILED;
    }
    Geometry get_geometry() override { return {}; }
    std::vector<ImageDamage> damage() const override {
        if (!damaged_) return {};
        return {ImageDamage{DAMAGE_TRUNCATED, {}, WARNING_NO_TRACK, 10}};
    }

private:
    char by_;
    bool damaged_;
};

// Readers that record their calls and answer a scripted result; one that
// succeeds hands out an image when told to, whole or damaged.
enum Made { MADE_NONE, MADE_WHOLE, MADE_DAMAGED };
// The scripts are global because a reader's signature has no parameter that could carry them;
// index 0 is reader A, 1 is B and 2 is C.
std::vector<std::string>* g_calls;
ResultCode g_answer[3];
RefusalReason g_reason[3];
Made g_made[3];

// The index is a template argument so that each row gets its own function: fake_reader<1> logs "B"
// and answers g_answer[1].
template <int I>
ResultCode fake_reader(OpenCallback open, std::uint64_t user, std::u16string_view path, bool ro, DiskImagePtr& out) {
    // Logged before the open, so a reader whose file can't be opened still shows up in the calls.
    g_calls->push_back(std::string(1, static_cast<char>('A' + I)));
    FileStreamPtr s;
    ResultCode r = open_through(open, user, path, ro, s);
    if (r != RESULT_OK) return r;
    // A success scripted with MADE_NONE leaves out untouched, which suits tests that look only at
    // the result and the calls.
    if (g_answer[I] == RESULT_OK && g_made[I] != MADE_NONE)
        out = std::make_unique<MadeImage>(static_cast<char>('A' + I), g_made[I] == MADE_DAMAGED);
    // With REFUSED_UNSPECIFIED the answer goes back without passing through refuse(), so this call
    // notes no reason of its own.
    return g_reason[I] == REFUSED_UNSPECIFIED ? g_answer[I] : refuse(g_answer[I], g_reason[I]);
}

constexpr std::u16string_view A_EXT[] = {u"aaa"};
constexpr std::u16string_view B_EXT[] = {u"bbb", u"b2"};
constexpr std::u16string_view C_EXT[] = {u"ccc"};
// The last number is the place in the probing round: B 0, C 1, A 2. It differs from the table
// order on purpose, so probing by position would fail the tests.
const ReaderRow ROWS[] = {
    {"A", A_EXT, fake_reader<0>, 2},
    {"B", B_EXT, fake_reader<1>, 0},
    {"C", C_EXT, fake_reader<2>, 1},
};

struct Selection : ::testing::Test {
    std::vector<std::string> calls;
    test::MemoryFiles files;
    void SetUp() override {
        // The log belongs to the fixture object, which lives for one test, so the pointer has to
        // be set anew each time.
        g_calls = &calls;
        g_answer[0] = g_answer[1] = g_answer[2] = RESULT_BAD_FORMAT;
        g_reason[0] = g_reason[1] = g_reason[2] = REFUSED_UNSPECIFIED;
        g_made[0] = g_made[1] = g_made[2] = MADE_NONE;
        // The fakes open these files but never read them, so only the names matter.
        for (auto name : {u"/d/x.AAA", u"/d/x.b2", u"/d/x", u"/d/x.zzz", u"/d.ccc/x", u"/d/x.ccc "})
            files.put(name, {0});
    }
    ResultCode open(const char16_t* path) {
        DiskImagePtr out;
        return open_image(ROWS, test::MemoryFiles::open_callback(), files.user_data(), path, true, out);
    }
};

// All three readers refuse here, so the whole search is visible. A reader chosen by extension is
// not left out of the probing round: "/d/x.AAA" gives A first, then B, C and A again.
TEST_F(Selection, ExtensionReaderFirstThenProbingOrder) {
    struct Case {
        const char16_t* path;
        std::vector<std::string> calls;
    } cases[] = {
        {u"/d/x.AAA", {"A", "B", "C", "A"}},
        {u"/d/x.b2", {"B", "B", "C", "A"}},
        {u"/d/x", {"B", "C", "A"}},
        {u"/d/x.zzz", {"B", "C", "A"}},
        {u"/d.ccc/x", {"B", "C", "A"}},     // the extension comes from the file name only
        {u"/d/x.ccc ", {"B", "C", "A"}},    // no trimming
    };
    for (const Case& c : cases) {
        calls.clear();
        EXPECT_EQ(open(c.path), RESULT_NO_MATCH);
        EXPECT_EQ(calls, c.calls) << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
    }
}

TEST_F(Selection, OnlySuccessStopAndOpenFailureEndTheSearch) {
    g_answer[2] = RESULT_OK;
    // C's success ends the search in the probing round, before A's second turn.
    EXPECT_EQ(open(u"/d/x.AAA"), RESULT_OK);
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "B", "C"}));

    calls.clear();
    // Running out of memory in C does not end the search: A is still asked, and its RESULT_STOP
    // becomes the result instead of RESULT_NO_MATCH.
    g_answer[2] = RESULT_NO_MEMORY;
    g_answer[0] = RESULT_STOP;
    EXPECT_EQ(open(u"/d/x"), RESULT_STOP);
    EXPECT_EQ(calls, (std::vector<std::string>{"B", "C", "A"}));

    calls.clear();
    // This name was never put into files, so C, picked by extension, fails to open it and no
    // probing follows.
    EXPECT_EQ(open(u"/d/missing.ccc"), RESULT_OPEN_FAILED);
    EXPECT_EQ(calls, (std::vector<std::string>{"C"}));
}

TEST_F(Selection, TraceListsEveryAnswerWithTheNotedReason) {
    // A read failure is an answer like a refusal: the search goes on, A is asked again in its
    // probing turn, and the overall result is still RESULT_NO_MATCH.
    g_answer[0] = RESULT_READ_FAILED;
    g_reason[0] = REFUSED_PAST_END;
    g_reason[1] = REFUSED_SIGNATURE;
    std::vector<ReaderAttempt> trace;
    DiskImagePtr out;
    EXPECT_EQ(open_image(ROWS, test::MemoryFiles::open_callback(), files.user_data(), u"/d/x.AAA", true, out, &trace),
              RESULT_NO_MATCH);
    struct Expected {
        const char* name;
        ResultCode result;
        RefusalReason reason;
    } expected[] = {{"A", RESULT_READ_FAILED, REFUSED_PAST_END},
                    {"B", RESULT_BAD_FORMAT, REFUSED_SIGNATURE},
                    {"C", RESULT_BAD_FORMAT, REFUSED_UNSPECIFIED},  // the last note does not carry over
                    {"A", RESULT_READ_FAILED, REFUSED_PAST_END}};
    // Must be an ASSERT: the loop runs over trace, and a longer one would index past the four
    // expected rows.
    ASSERT_EQ(trace.size(), 4u);
    for (std::size_t i = 0; i < trace.size(); ++i) {
        EXPECT_STREQ(trace[i].row->name, expected[i].name);
        EXPECT_EQ(trace[i].result, expected[i].result);
        EXPECT_EQ(trace[i].reason, expected[i].reason);
    }
}

// A reader that reads what a damaged file holds must not take a file another
// reader takes whole: the damaged image is the answer only when none does, and
// the trace's last answer then names its reader.
TEST_F(Selection, ADamagedImageIsTakenOnlyWhenNoReaderTakesTheFileWhole) {
    // A damaged image comes with RESULT_OK yet lets the search go on, while a whole one ends it.
    // In the third case B and A both make damaged images, and B, asked first, is taken; in the
    // fourth A's whole image wins although B and C came earlier with damaged ones.
    struct Case {
        const char16_t* path;
        Made a, b, c;  // what each reader makes of the file (none: it refuses it)
        char taken_from;
        std::vector<std::string> calls;
    } cases[] = {
        {u"/d/x.AAA", MADE_DAMAGED, MADE_NONE, MADE_WHOLE, 'C', {"A", "B", "C"}},
        {u"/d/x.AAA", MADE_DAMAGED, MADE_NONE, MADE_NONE, 'A', {"A", "B", "C", "A"}},
        {u"/d/x", MADE_DAMAGED, MADE_DAMAGED, MADE_NONE, 'B', {"B", "C", "A"}},
        {u"/d/x", MADE_WHOLE, MADE_DAMAGED, MADE_DAMAGED, 'A', {"B", "C", "A"}},
        {u"/d/x.b2", MADE_NONE, MADE_WHOLE, MADE_DAMAGED, 'B', {"B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)) + " from " +
                     c.taken_from);
        const Made made[3] = {c.a, c.b, c.c};
        // The answer follows from what is made: fake_reader builds an image only under RESULT_OK,
        // so a reader that makes none has to refuse.
        for (int k = 0; k < 3; ++k) {
            g_made[k] = made[k];
            g_answer[k] = made[k] == MADE_NONE ? RESULT_BAD_FORMAT : RESULT_OK;
        }
        calls.clear();
        std::vector<ReaderAttempt> trace;
        DiskImagePtr out;
        ASSERT_EQ(open_image(ROWS, test::MemoryFiles::open_callback(), files.user_data(), c.path, true, out, &trace),
                  RESULT_OK);
        ASSERT_TRUE(out);
        // The cast holds because the readers in ROWS make no other type of image.
        EXPECT_EQ(static_cast<MadeImage&>(*out).by(), c.taken_from);
        // Not simply the last call: in the third case A is asked last, yet the final entry must
        // name B.
        EXPECT_EQ(trace.back().row->name[0], c.taken_from);
        EXPECT_EQ(calls, c.calls);
    }
}

// The separator depends on the platform, so the same three cases are written once for each: the
// last of several dots counts, a dot in a directory name does not, and a name that is only a dot
// and letters is all extension.
TEST(PathExtension, LastComponentOnly) {
#ifdef _WIN32
    EXPECT_EQ(path_extension(u"\\dir\\archive.tar.d88"), u"d88");
    EXPECT_EQ(path_extension(u"\\dir.x\\file"), u"");
    EXPECT_EQ(path_extension(u"\\dir\\.d88"), u"d88");
#else
    EXPECT_EQ(path_extension(u"/dir/archive.tar.d88"), u"d88");
    EXPECT_EQ(path_extension(u"/dir.x/file"), u"");
    EXPECT_EQ(path_extension(u"/dir/.d88"), u"d88");
#endif
    // Holds on either platform, since the last dot lies after the last backslash whether or not
    // that separates.
    EXPECT_EQ(path_extension(u"C:\\dir\\x.d88"), u"d88");
    EXPECT_TRUE(extension_equals(u"D88", u"d88"));
    EXPECT_TRUE(extension_equals(u"2HD", u"2hd"));
    EXPECT_FALSE(extension_equals(u"d8", u"d88"));
    EXPECT_FALSE(extension_equals(u"\u00c4", u"\u00e4"));  // only ASCII letters fold
}

}  // namespace
}  // namespace zota
