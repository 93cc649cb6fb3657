/*
 * These tests check how an argument list is sorted into options and positionals, and which kind of
 * outcome the parser reports. The two helpers for single arguments, option matching and number
 * parsing, are tested first, then whole command lines. A RUN or INFO result carries options and
 * positionals; an error names the argument at fault where there is one. Each list is kept in a
 * named variable for as long as its result is read, because the result refers to the caller's
 * strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"

namespace zota {
namespace {

std::vector<std::u16string> args(std::initializer_list<const char16_t*> list) {
    std::vector<std::u16string> out;
    for (auto a : list) out.emplace_back(a);
    return out;
}

// Matching ignores case and accepts / or - as the prefix, but the whole argument must fit: a
// missing letter, a trailing space or an attached value gives OPTION_NONE. U+017F, the long s,
// must not match S although Unicode case mapping turns it into one.
TEST(Options, RecognisedOnlyInFull) {
    struct Case {
        const char16_t* arg;
        int option;
    } cases[] = {
        {u"/s", OPTION_S},         {u"-S", OPTION_S},          {u"/EntryNo", OPTION_ENTRYNO},
        {u"-r", OPTION_R},         {u"-x", OPTION_NONE},       {u"/", OPTION_NONE},
        {u"-", OPTION_NONE},       {u"/ENTRYNO5", OPTION_NONE}, {u"S", OPTION_NONE},
        {u"--S", OPTION_NONE},     {u"/S ", OPTION_NONE},      {u"/\u017f", OPTION_NONE},
        {u"", OPTION_NONE},        {u"/INFO", OPTION_INFO},    {u"-info", OPTION_INFO},
        {u"-Verbose", OPTION_VERBOSE}, {u"-INF", OPTION_NONE}, {u"/VERBOSE=1", OPTION_NONE},
    };
    for (const Case& c : cases) EXPECT_EQ(recognise_option(c.arg), c.option) << std::u16string(c.arg).size();
}

// Blanks around the digits are skipped, but signs, inner blanks and full-width digits are refused.
// A value too large for 32 bits is not an error: 4294967296 is 2^32 and wraps to 0.
TEST(Options, DecimalParsing) {
    struct Case {
        const char16_t* text;
        bool ok;
        std::uint32_t value;
    } cases[] = {
        {u"7", true, 7},      {u" \t7 ", true, 7},    {u"007", true, 7}, {u"4294967296", true, 0},
        {u"8", true, 8},      {u"+1", false, 0},      {u"-1", false, 0}, {u"1 2", false, 0},
        {u"", false, 0},      {u"  ", false, 0},      {u"12a", false, 0}, {u"\uff11", false, 0},
    };
    for (const Case& c : cases) {
        // The odd starting value shows that a failed parse leaves the output untouched.
        std::uint32_t v = 12345;
        EXPECT_EQ(parse_decimal(c.text, v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : 12345u);
    }
}

TEST(CommandLine, PassesSeparateOptionsFromPositionals) {
    // The positional list refers to the arguments, which must outlive it.
    auto a1 = args({u"-ENTRYNO", u"1", u"0", u"a.d88", u"b.hdm"});
    ParsedCommandLine p = parse_command_line(a1);
    ASSERT_EQ(p.kind, ParsedCommandLine::RUN);
    EXPECT_TRUE(p.options.entry_given);
    EXPECT_EQ(p.options.entry_number, 1u);
    ASSERT_EQ(p.positional.size(), 3u);
    // The 1 after -ENTRYNO belongs to the option, so the first positional is the pass "0".
    EXPECT_EQ(p.positional[0], u"0");
    EXPECT_EQ(p.positional[2], u"b.hdm");

    auto a2 = args({u"0", u"/r", u"a", u"-s", u"b"});
    // Options may stand between positionals; removing /r and -s leaves 0, a and b.
    p = parse_command_line(a2);
    ASSERT_EQ(p.kind, ParsedCommandLine::RUN);
    EXPECT_TRUE(p.options.silent);
    EXPECT_TRUE(p.options.print_result);
    EXPECT_FALSE(p.options.entry_given);
    EXPECT_EQ(p.positional.size(), 3u);

    // Like an option, but not one: named as such rather than taken for a file.
    auto a3 = args({u"-q", u"0", u"a", u"b"});
    p = parse_command_line(a3);
    ASSERT_EQ(p.kind, ParsedCommandLine::UNKNOWN_OPTION);
    EXPECT_EQ(p.bad_argument, u"-q");

    // Three arguments run the passes; the driver sees two positionals.
    auto a4 = args({u"/S", u"0", u"in"});
    p = parse_command_line(a4);
    ASSERT_EQ(p.kind, ParsedCommandLine::RUN);
    // The minimum of three counts options too, so /S 0 in runs with just two positionals, while
    // -VERBOSE a below has two arguments and shows the usage.
    EXPECT_EQ(p.positional.size(), 2u);
}

TEST(CommandLine, ListingNeedsOnlyFiles) {
    auto a1 = args({u"-INFO", u"a.d88"});
    ParsedCommandLine p = parse_command_line(a1);
    ASSERT_EQ(p.kind, ParsedCommandLine::INFO);
    EXPECT_TRUE(p.options.info);
    ASSERT_EQ(p.positional.size(), 1u);
    EXPECT_EQ(p.positional[0], u"a.d88");

    auto a2 = args({u"a", u"/info", u"-ENTRYNO", u"1", u"b", u"c", u"d"});
    p = parse_command_line(a2);
    ASSERT_EQ(p.kind, ParsedCommandLine::INFO);
    EXPECT_EQ(p.options.entry_number, 1u);
    EXPECT_EQ(p.positional.size(), 4u);

    auto a3 = args({u"-INFO"});
    EXPECT_EQ(parse_command_line(a3).kind, ParsedCommandLine::USAGE);
    // Without INFO, two arguments still show the usage.
    auto a4 = args({u"-VERBOSE", u"a"});
    EXPECT_EQ(parse_command_line(a4).kind, ParsedCommandLine::USAGE);
    auto a5 = args({u"-VERBOSE", u"0", u"a", u"b"});
    p = parse_command_line(a5);
    ASSERT_EQ(p.kind, ParsedCommandLine::RUN);
    EXPECT_TRUE(p.options.verbose);
}

// With three arguments, a trailing -ENTRYNO lacks its value and gives ARGUMENT_COUNT; with the
// value 3 added, no positional is left and the result is USAGE. A repeated option is a bad
// argument even in another case, and it is reported as typed the second time.
TEST(CommandLine, Errors) {
    struct Case {
        std::vector<std::u16string> argv;
        ParsedCommandLine::Kind kind;
        std::u16string bad;
    } cases[] = {
        {args({}), ParsedCommandLine::USAGE, u""},
        {args({u"/S", u"/R"}), ParsedCommandLine::USAGE, u""},
        {args({u"/S", u"/R", u"-ENTRYNO"}), ParsedCommandLine::ARGUMENT_COUNT, u""},
        {args({u"/S", u"/R", u"-ENTRYNO", u"3"}), ParsedCommandLine::USAGE, u""},
        {args({u"-s", u"-S", u"0", u"a", u"b"}), ParsedCommandLine::BAD_ARGUMENT, u"-S"},
        {args({u"-ENTRYNO", u"x", u"0", u"a", u"b"}), ParsedCommandLine::BAD_ARGUMENT, u"x"},
        {args({u"-ENTRYNO", u"1", u"/entryno", u"2", u"a"}), ParsedCommandLine::BAD_ARGUMENT, u"/entryno"},
        // The value of ENTRYNO is consumed even when it looks like an option.
        {args({u"-ENTRYNO", u"/S", u"0", u"a", u"b"}), ParsedCommandLine::BAD_ARGUMENT, u"/S"},
    };
    for (const Case& c : cases) {
        ParsedCommandLine p = parse_command_line(c.argv);
        EXPECT_EQ(p.kind, c.kind) << c.argv.size();
        EXPECT_EQ(std::u16string(p.bad_argument), c.bad);
    }
}

}  // namespace
}  // namespace zota
