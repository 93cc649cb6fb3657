/*
 * These tests feed byte strings to the message catalogue parser and check what it stores, then
 * check how an entry becomes printed text. Line splitting, escapes and Shift-JIS decoding go
 * through parse(), which passes an explicit length so that zero bytes reach the parser. Formatting
 * is tested on its own, with no catalogue.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/catalog.h"

namespace zota {
namespace {

int parse(const std::string& bytes, std::unique_ptr<MessageCatalog>& out) {
    return parse_catalog(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out);
}

// Each line gets its terminator, the last one too: lines(2) is "line0\r\nline1\r\n", which must
// count as 2 entries, not 3.
std::string lines(int n, const char* end = "\r\n") {
    std::string s;
    for (int i = 0; i < n; ++i) s += "line" + std::to_string(i) + end;
    return s;
}

TEST(Catalog, CountsLinesAsTheFileHoldsThem) {
    struct Case {
        std::string bytes;
        std::uint32_t count;
    } cases[] = {
        {lines(23), 23},
        {lines(23, "\n"), 23},
        {lines(23, "\r"), 23},
        {lines(23) + "\r\n", 24},  // an empty 24th line
        {lines(22) + "last", 23},
        {"", 1},
        {"a\n\rb", 3},  // LF CR is two breaks
        {lines(23) + std::string(1, '\0') + lines(5), 23},
    };
    for (const Case& c : cases) {
        std::unique_ptr<MessageCatalog> cat;
        ASSERT_EQ(parse(c.bytes, cat), 0);
        EXPECT_EQ(cat->count(), c.count) << c.bytes;
    }
}

TEST(Catalog, EscapesAndShiftJis) {
    std::unique_ptr<MessageCatalog> cat;
    ASSERT_EQ(parse("a\\nb\\tc\r\nx\\\\ny\r\n\x82\xa0\xb1\\n", cat), 0);
    ASSERT_EQ(cat->count(), 3u);
    EXPECT_EQ(cat->entry(0), u"a\nb\tc");
    // A doubled backslash is no escape: the first one stays and the second joins the n to make a
    // line feed.
    EXPECT_EQ(cat->entry(1), u"x\\\ny");
    EXPECT_EQ(cat->entry(2), u"\u3042\uff71\n");
    EXPECT_EQ(cat->entry(3), u"");  // outside: empty, never out of bounds
}

TEST(Catalog, RejectsInvalidShiftJis) {
    for (std::string bad : {std::string("ok\r\n\x80"), std::string("\xa0"), std::string("x\xfd"),
                            std::string("ends in a lead byte \x82")}) {
        std::unique_ptr<MessageCatalog> cat;
        EXPECT_EQ(parse(bad, cat), -5) << bad;
        // A failed parse must leave the caller's pointer null.
        EXPECT_FALSE(cat);
    }
    // Invalid bytes behind the first zero byte are never looked at.
    std::unique_ptr<MessageCatalog> cat;
    EXPECT_EQ(parse(std::string("fine", 4) + std::string(1, '\0') + "\x80", cat), 0);
}

// Only the first %s takes the argument, and %% is consumed as a pair, so the s in "%%s" is plain
// text. Without an argument nothing changes.
TEST(Catalog, EntriesPrintLiterally) {
    std::u16string_view arg = u"x.d88";
    struct Case {
        std::u16string entry;
        bool with_arg;
        std::u16string out;
    } cases[] = {
        {u"Bad: %s", true, u"Bad: x.d88"},
        {u"%s and %s", true, u"x.d88 and %s"},
        {u"%n%d%x %ls", true, u"%n%d%x %ls"},
        {u"100%% %s", true, u"100% x.d88"},
        {u"%%s %s", true, u"%s x.d88"},
        {u"%s %n", false, u"%s %n"},
        {u"trailing %", false, u"trailing %"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_entry(c.entry, c.with_arg ? &arg : nullptr), c.out) << c.entry.size();
}

}  // namespace
}  // namespace zota
