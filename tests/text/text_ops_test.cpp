// Whole-text operations. Texts written in ASCII run in every encoding; what only a
// multi-byte encoding can show has Shift-JIS or UTF-16 bytes of its own.
#include <gtest/gtest.h>

#include <random>

#include "tests/text/text_test_util.h"

namespace zota::test {
namespace {

// Tests comparison, searching, replacing, line and path splitting, number parsing and buffer
// handling on texts held as raw bytes with an explicit encoding. The parameterised fixture writes
// ASCII literals in the encoding under test and decodes results back, so one case table serves
// every encoding, with expected positions given in characters and multiplied by the unit size. The
// plain tests carry their own bytes for what ASCII cannot show, such as trail bytes that look like
// letters, cut-off characters and surrogate pairs. The last test feeds random bytes to most of
// these operations and checks that results stay inside their input.
class EveryEncoding : public testing::TestWithParam<TextEncoding> {
protected:
    TextEncoding enc() const { return GetParam(); }
    std::uint32_t unit() const { return unit_of(GetParam()); }
    Bytes text(std::string_view s) const { return encode_ascii(s, GetParam()); }
    std::string ascii(TextView t) const { return decode_ascii(t, GetParam()); }
};

// The encoding's name becomes the suffix of the test name, so encoding_name must return distinct
// names made of letters, digits and underscores, the form GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Text, EveryEncoding, testing::ValuesIn(ALL_ENCODINGS),
                         [](const auto& info) { return std::string(encoding_name(info.param)); });

// ---- comparison ----

struct CompareCase {
    const char* a;
    const char* b;
    // Counted in characters so that a row holds for each unit size; the loop turns it into the
    // byte limit that text_compare takes.
    std::uint32_t limit_chars;  // 0xFFFFFFFF: no limit
    bool fold;
    int expected;
};

// Results are exactly -1, 0 or 1. Without folding, D (0x44) sorts before d (0x64). The bracket and
// the brace differ by 0x20 just as the two cases of a letter do, so that row proves that folding
// touches letters and not whatever lies 0x20 apart.
TEST_P(EveryEncoding, CompareOrdersTexts) {
    const std::uint32_t all = 0xFFFFFFFFu;
    const CompareCase cases[] = {
        {"d88", "D88", all, true, 0},   {"D88", "d88", all, false, -1}, {"d88", "D88", all, false, 1},
        {"d8", "d88", all, true, -1},   {"d88", "d8", all, true, 1},    {"", "", all, false, 0},
        {"", "a", all, false, -1},      {"a", "", all, false, 1},       {"ab", "ac", 1, false, 0},
        {"ab", "ac", 2, false, -1},     {"abc", "xyz", 0, false, 0},    {"[", "{", all, true, -1},
        {"ENTRYNO", "entryno", all, true, 0}, {"ENTRYNO5", "entryno", all, true, 1},
    };
    for (const auto& c : cases) {
        const Bytes a = text(c.a), b = text(c.b);
        // The no-limit value is passed on unscaled, since multiplying it would wrap: 0xFFFFFFFF *
        // 2 is 0xFFFFFFFE in 32 bits.
        const std::uint32_t limit = c.limit_chars == all ? all : c.limit_chars * unit();
        EXPECT_EQ(text_compare(view(a), view(b), limit, c.fold, enc()), c.expected)
            << c.a << " vs " << c.b << " limit " << c.limit_chars << (c.fold ? " folded" : "");
    }
}

TEST(TextCompare, FallsBackToBytesWhereCharactersDoNotValidate) {
    const std::uint32_t all = 0xFFFFFFFFu;
    struct Case {
        Bytes a, b;
        std::uint32_t limit;
        int expected;
    } cases[] = {
        {bytes({0x41, 0x80, 0x42}), bytes({0x41, 0x80, 0x43}), all, -1},
        {bytes({0x41, 0x80, 0x61}), bytes({0x41, 0x80, 0x41}), all, 1},  // no folding in byte mode
        {bytes({0x41, 0x82}), bytes({0x41, 0x82}), all, 0},              // lead byte at the end
        {bytes({0x41, 0x82}), bytes({0x41, 0x82, 0xA0}), all, -1},
        {bytes({0x82, 0xA0}), bytes({0x82, 0xA2}), 1, 0},  // the limit cuts the character
        {bytes({0x82, 0xA0}), bytes({0x82, 0xA2}), 2, -1},
    };
    for (const auto& c : cases) {
        // Folding is requested for each row, so the expected 1 for 0x61 against 0x41 behind the
        // invalid 0x80 shows that it stops once the comparison has gone over to bytes.
        EXPECT_EQ(text_compare(view(c.a), view(c.b), c.limit, true, ENC_SJIS), c.expected)
            << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
    }
    // A UTF-16 limit of one byte leaves no whole unit: byte by byte.
    const Bytes a = bytes({0x41, 0x00}), b = bytes({0x41, 0x01});
    // With a limit of 1 just the equal low bytes 0x41 are compared. A limit of 2 takes in the
    // whole units 0x0041 and 0x0141, which differ.
    EXPECT_EQ(text_compare(view(a), view(b), 1, false, ENC_UTF16LE), 0);
    EXPECT_EQ(text_compare(view(a), view(b), 2, false, ENC_UTF16LE), -1);
}

// ---- searching ----

TEST_P(EveryEncoding, FindLocatesPatterns) {
    const std::uint32_t nf = TEXT_NOT_FOUND;
    struct Case {
        const char* text;
        const char* pattern;
        std::uint32_t at_char;
    } cases[] = {
        {"a\\nb\\n", "\\n", 1}, {"abcabd", "abd", 3}, {"abc", "", 0}, {"ab", "abc", nf},
        {"aab", "ab", 1},       {"", "a", nf},        {"", "", 0},    {"abab", "ba", 1},
        {"xyz", "z", 2},        {"xyz", "q", nf},
    };
    for (const auto& c : cases) {
        const Bytes t = text(c.text), p = text(c.pattern);
        // Offsets are in bytes: "abd" in "abcabd" starts at character 3, so at 3, 6 or 12
        // depending on the unit. The not-found value is a marker and must not be scaled.
        const std::uint32_t expected = c.at_char == nf ? nf : c.at_char * unit();
        EXPECT_EQ(text_find(view(t), view(p), enc()), expected) << c.text << " / " << c.pattern;
    }
}

TEST_P(EveryEncoding, FindLastCharAndNotInSet) {
    const Bytes dots = text("a.b.c"), dot = text("."), none = text("abc"), blanks = text(" \t");
    EXPECT_EQ(text_find_last_char(view(dots), view(dot), enc()), 3 * unit());
    EXPECT_EQ(text_find_last_char(view(none), view(dot), enc()), TEXT_NOT_FOUND);
    // An empty character is not found, unlike the empty pattern of text_find, which matches at
    // offset 0.
    EXPECT_EQ(text_find_last_char(view(none), TextView{}, enc()), TEXT_NOT_FOUND);

    const Bytes padded = text("ab \t "), spaces = text("   ");
    EXPECT_EQ(text_find_last_not_in_set(view(padded), view(blanks), enc()), 1 * unit());
    EXPECT_EQ(text_find_last_not_in_set(view(spaces), view(blanks), enc()), TEXT_NOT_FOUND);
    // An empty set excludes nothing, so the last character qualifies even though it is a blank:
    // character 2 of three spaces.
    EXPECT_EQ(text_find_last_not_in_set(view(spaces), TextView{}, enc()), 2 * unit());

    const Bytes tab = text("\t"), x = text("x");
    EXPECT_TRUE(char_in_set(tab.data(), unit(), view(blanks), enc()));
    EXPECT_FALSE(char_in_set(x.data(), unit(), view(blanks), enc()));
    EXPECT_FALSE(char_in_set(x.data(), unit(), TextView{}, enc()));
}

TEST(TextFind, StepsWholeCharactersNotBytes) {
    // 0x61 and 0x5C are trail bytes here, not characters.
    const Bytes t = bytes({0x82, 0x61, 0x61}), a = bytes({0x61});
    // The text divides into 82 61 and 61. A plain byte search would stop at offset 1, inside the
    // first character; the search by characters reaches offset 2.
    EXPECT_EQ(text_find(view(t), view(a), ENC_SJIS), 2u);
    const Bytes s = bytes({0x5C, 0x83, 0x5C, 0x41}), backslash = bytes({0x5C});
    // The characters are 5C, 83 5C and 41. The byte 5C at offset 2 is the trail of the second one,
    // so the last real backslash is the one at offset 0.
    EXPECT_EQ(text_find_last_char(view(s), view(backslash), ENC_SJIS), 0u);
    // A surrogate pair is one character: its low half is not found on its own.
    const Bytes pair = bytes({0x00, 0xD8, 0x00, 0xDC}), low = bytes({0x00, 0xDC});
    EXPECT_EQ(text_find(view(pair), view(low), ENC_UTF16LE), TEXT_NOT_FOUND);
}

// ---- replacing ----

TEST_P(EveryEncoding, ReplaceAllShortensInPlace) {
    struct Case {
        const char* in;
        const char* pattern;
        const char* replacement;
        const char* out;
    } cases[] = {
        {"a\\nb\\n", "\\n", "\n", "a\nb\n"},
        {"\\\\n", "\\n", "\n", "\\\n"},  // no escape for the pattern itself
        {"\\nab", "\\n", "\n", "\nab"},
        {"\\n\\n", "\\n", "\n", "\n\n"},
        {"plain", "\\n", "\n", "plain"},
        {"xaxbx", "x", "", "ab"},
        {"abc", "abc", "z", "z"},
        {"abc", "", "z", "abc"},    // empty pattern
        {"abc", "b", "yz", "abc"},  // longer replacement: refused
        {"", "a", "", ""},
    };
    for (const auto& c : cases) {
        Bytes data = text(c.in);
        const Bytes pattern = text(c.pattern), replacement = text(c.replacement);
        TextBuffer buffer;
        const auto size = static_cast<std::uint32_t>(data.size());
        // Length equals capacity, so the buffer has no spare byte and the replacement must work by
        // moving the remaining text forward within the block.
        buffer_init(buffer, data.data(), size, size);
        buffer_replace_all(buffer, view(pattern), view(replacement), enc());
        EXPECT_EQ(ascii(buffer), c.out) << c.in;
        EXPECT_EQ(buffer.capacity, size);
    }
}

TEST(BufferReplaceAll, EscapeLineLosesFourBytesInUtf16) {
    Bytes data = encode_ascii("a\\nb\\n", ENC_UTF16LE);
    const Bytes pattern = encode_ascii("\\n", ENC_UTF16LE), lf = encode_ascii("\n", ENC_UTF16LE);
    TextBuffer buffer;
    buffer_init(buffer, data.data(), 12, 14);
    buffer_replace_all(buffer, view(pattern), view(lf), ENC_UTF16LE);
    // The 12 bytes are six units. Each match of two units (4 bytes) becomes one unit (2 bytes), so
    // two matches take off 4 bytes and leave 8.
    EXPECT_EQ(buffer.length, 8u);
    EXPECT_EQ(to_bytes(buffer), bytes({0x61, 0, 0x0A, 0, 0x62, 0, 0x0A, 0}));
}

// ---- lines, blanks, numbers ----

TEST_P(EveryEncoding, SplitLineCutsAtEachKindOfBreak) {
    struct Case {
        const char* in;
        const char* line;
        const char* rest;
        bool more;
    } cases[] = {
        {"a\r\nb", "a", "b", true}, {"a\n", "a", "", false},  {"a\n\r", "a", "\r", true},
        {"\r", "", "", false},      {"", "", "", false},      {"a\rb", "a", "b", true},
        {"abc", "abc", "", false},  {"\n\nx", "", "\nx", true}, {"a\r", "a", "", false},
        {"a\r\r\nb", "a", "\r\nb", true},
    };
    for (const auto& c : cases) {
        const Bytes t = text(c.in);
        TextView line, rest;
        // The return value says whether anything is left behind the break, not whether a break was
        // found: "a\n" gives false. CR LF is one break, but LF CR is two, and in "a\r\r\nb" the
        // first CR stands alone while the CR LF remains in the rest.
        EXPECT_EQ(text_split_line(view(t), line, rest, enc()), c.more) << testing::PrintToString(std::string(c.in));
        EXPECT_EQ(ascii(line), c.line) << testing::PrintToString(std::string(c.in));
        EXPECT_EQ(ascii(rest), c.rest) << testing::PrintToString(std::string(c.in));
        EXPECT_EQ(line.data, t.data());
        // Even an empty rest must end where the text ends, so a caller can go on from it with
        // ordinary pointer arithmetic.
        EXPECT_EQ(rest.data + rest.length, t.data() + t.size());
    }
}

TEST_P(EveryEncoding, TrimStripsBlanksAtBothEnds) {
    struct Case {
        const char* in;
        const char* out;
        std::uint32_t start_char;
    } cases[] = {
        {" \t12 ", "12", 2}, {"   ", "", 0}, {"", "", 0}, {"a b", "a b", 0}, {"\t", "", 0}, {"x  ", "x", 0},
    };
    for (const auto& c : cases) {
        const Bytes t = text(c.in);
        TextView trimmed;
        text_trim(view(t), trimmed, enc());
        EXPECT_EQ(ascii(trimmed), c.out) << testing::PrintToString(std::string(c.in));
        // For a text of blanks alone the empty result stays at the start of the text, which is why
        // the three-space row expects character 0 and not 3.
        EXPECT_EQ(trimmed.data, t.data() + c.start_char * unit());
    }
}

TEST_P(EveryEncoding, ParseDecimalAcceptsOnlyDigitsBetweenBlanks) {
    struct Case {
        const char* in;
        bool ok;
        std::uint32_t value;
    } cases[] = {
        {"007", true, 7},          {" 12 ", true, 12},        {"\t5", true, 5},
        {"1 2", false, 0},         {"+1", false, 0},          {"12a", false, 0},
        {"", false, 0},            {"   ", false, 0},         {"-3", false, 0},
        {"4294967295", true, 0xFFFFFFFFu}, {"4294967296", true, 0}, {"4294967306", true, 10},
    };
    for (const auto& c : cases) {
        const Bytes t = text(c.in);
        // A value that no row expects shows whether the output was written: on failure it must
        // still be 12345. On success the number is taken modulo 2^32, so 4294967306 yields 10.
        std::uint32_t value = 12345;
        EXPECT_EQ(text_parse_decimal(view(t), value, enc()), c.ok) << c.in;
        EXPECT_EQ(value, c.ok ? c.value : 12345u) << c.in;
    }
}

TEST(TextParseDecimal, RejectsFullWidthDigits) {
    // Both texts are the full-width digit one, 82 50 in Shift-JIS and U+FF11 in UTF-16. Just the
    // ASCII digits count as decimal here.
    const Bytes sjis = bytes({0x82, 0x50});
    const Bytes utf16 = bytes({0x11, 0xFF});
    std::uint32_t value = 0;
    EXPECT_FALSE(text_parse_decimal(view(sjis), value, ENC_SJIS));
    EXPECT_FALSE(text_parse_decimal(view(utf16), value, ENC_UTF16LE));
}

// ---- paths ----

TEST_P(EveryEncoding, PathSplitExtensionUsesTheLastComponent) {
    struct Case {
        const char* path;
        const char* dir;
        const char* base;
        const char* ext;
    } cases[] = {
#ifdef _WIN32
        {"\\dir\\archive.tar.d88", "\\dir\\", "archive.tar", "d88"},
        {"\\dir.x\\file", "\\dir.x\\", "file", ""},
        {"\\dir\\.d88", "\\dir\\", "", "d88"},
        {"dir\\", "dir\\", "", ""},
        {"C:\\dir\\x.d88", "C:\\dir\\", "x", "d88"},
        {"C:/dir/x.d88", "", "C:/dir/x", "d88"},
#else
        {"/dir/archive.tar.d88", "/dir/", "archive.tar", "d88"},
        {"/dir.x/file", "/dir.x/", "file", ""},
        {"/dir/.d88", "/dir/", "", "d88"},
        {"dir/", "dir/", "", ""},
        {"C:\\dir\\x.d88", "", "C:\\dir\\x", "d88"},
#endif
        {"name.d88", "", "name", "d88"},
        {"a.", "", "a", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        const Bytes p = text(c.path);
        TextView dir, base, ext;
        path_split_extension(view(p), &dir, &base, &ext, enc());
        EXPECT_EQ(ascii(dir), c.dir) << c.path;
        EXPECT_EQ(ascii(base), c.base) << c.path;
        // The dot belongs to neither part: "archive.tar.d88" gives "archive.tar" and "d88", and
        // "a." gives "a" with an empty extension. A dot in a directory name does not count, so
        // "file" below "dir.x" has no extension.
        EXPECT_EQ(ascii(ext), c.ext) << c.path;
        EXPECT_EQ(dir.data, p.data());
        EXPECT_EQ(ext.data + ext.length, p.data() + p.size()) << c.path;  // empty extension at the name's end
    }
}

TEST_P(EveryEncoding, PathSplitNameKeepsTheSeparatorWithTheDirectory) {
#ifdef _WIN32
    const Bytes p = text("C:\\tools\\conv.exe");
    const char* dir_expected = "C:\\tools\\";
#else
    const Bytes p = text("/opt/tools/conv");
    const char* dir_expected = "/opt/tools/";
#endif
    TextView dir, name;
    path_split_name(view(p), &dir, &name, enc());
    EXPECT_EQ(ascii(dir), dir_expected);
    // The two views must meet without a gap or an overlap: the separator ends the directory, and
    // the name begins at the very next byte.
    EXPECT_EQ(dir.data + dir.length, name.data);
    EXPECT_EQ(name.data + name.length, p.data() + p.size());

    TextView only_name;
    // An output passed as null is skipped, and leaving it out must not change the others.
    path_split_name(view(p), nullptr, &only_name, enc());
    EXPECT_EQ(only_name.data, name.data);
    path_split_extension(view(p), nullptr, nullptr, nullptr, enc());  // all outputs optional
}

// ---- views and buffers ----

TEST_P(EveryEncoding, FromLiteralWidensIntoScratch) {
    // Room for the seven letters of ENTRYNO at four bytes each, the widest unit among the
    // encodings.
    std::uint8_t scratch[7 * 4];
    TextView v;
    text_from_literal(v, scratch, "ENTRYNO", enc());
    EXPECT_EQ(to_bytes(v), text("ENTRYNO"));
    if (unit() > 1) {
        EXPECT_EQ(v.data, scratch);
        // Too small a scratch leaves the view alone.
        TextView untouched{NUL_CHAR, 3};
        // One byte short of what is needed, for example 13 where UTF-16 takes 14. The pointer and
        // the length 3 set beforehand must both survive, so a caller can prepare a fallback view.
        text_from_literal(untouched, std::span<std::uint8_t>(scratch, 7 * unit() - 1), "ENTRYNO", enc());
        EXPECT_EQ(untouched.data, NUL_CHAR);
        EXPECT_EQ(untouched.length, 3u);
    }
}

TEST(TextFromLiteral, LeavesTheViewForAnUnknownEncoding) {
    std::uint8_t scratch[8];
    TextView v{NUL_CHAR, 5};
    // The returned view and the argument are checked separately: both must still have the length
    // set before the call.
    const TextView r = text_from_literal(v, scratch, "S", static_cast<TextEncoding>(7));
    EXPECT_EQ(v.length, 5u);
    EXPECT_EQ(r.length, 5u);
}

TEST(TextFromTerminated, StopsAtTheFirstNulUnitEvenInsideACharacter) {
    struct Case {
        TextEncoding enc;
        Bytes in;  // each exactly as long as the caller guarantees
        std::uint32_t length;
    } cases[] = {
        {ENC_SJIS, bytes({0x41, 0x42, 0x00}), 2},
        {ENC_SJIS, bytes({0x41, 0x82, 0x00}), 2},
        {ENC_SJIS, bytes({0x82, 0xA0, 0x00}), 2},
        {ENC_SJIS, bytes({0x00}), 0},
        {ENC_SJIS, bytes({0x80, 0x41, 0x00}), 2},
        {ENC_UTF8, bytes({0xE3, 0x00}), 1},
        {ENC_UTF8, bytes({0xE3, 0x81, 0x00}), 2},
        {ENC_UTF16LE, bytes({0x41, 0x00, 0x42, 0x00, 0x00, 0x00}), 4},
        {ENC_UTF16LE, bytes({0x41, 0x00, 0x00, 0xD8, 0x00, 0x00}), 4},
        {ENC_UTF16LE, bytes({0x00, 0x01, 0x00, 0x00}), 2},
        {ENC_UTF16BE, bytes({0xD8, 0x00, 0x00, 0x00}), 2},
        {ENC_UTF32LE, bytes({0x41, 0, 0, 0, 0, 0, 0, 0}), 4},
    };
    for (const auto& c : cases) {
        TextView v;
        text_from_terminated(v, c.in.data(), c.enc);
        EXPECT_EQ(v.data, c.in.data());
        // The scan goes by units, not by characters. In 41 82 00 the NUL ends the text although 82
        // is a lead byte waiting for a trail; taking 00 as that trail would carry the scan past
        // the block. In UTF-16 a single zero byte is not enough: 00 01 is the unit 0x0100, and the
        // text goes on to the next unit.
        EXPECT_EQ(v.length, c.length) << encoding_name(c.enc) << " " << testing::PrintToString(c.in);
    }
}

TEST(Buffer, AppendRefusesWholeWhenRoomIsShort) {
    std::uint8_t block[6] = {};
    TextBuffer b;
    buffer_init(b, block, 0, 6);
    const Bytes abc = bytes({'a', 'b', 'c'}), cdef = bytes({'c', 'd', 'e', 'f'});
    EXPECT_TRUE(buffer_append(b, view(abc)));
    // 3 + 4 bytes exceed the 6 available. Nothing is copied, although three of the four would fit,
    // and the length stays 3.
    EXPECT_FALSE(buffer_append(b, view(cdef)));
    EXPECT_EQ(b.length, 3u);
    EXPECT_TRUE(buffer_append(b, view(abc)));  // exactly full
    EXPECT_EQ(to_bytes(b), bytes({'a', 'b', 'c', 'a', 'b', 'c'}));
    // Appending nothing succeeds even on a full buffer, while the terminator on the next line
    // needs a byte that is not there.
    EXPECT_TRUE(buffer_append(b, TextView{}));
    EXPECT_FALSE(buffer_append_terminator(b, ENC_SJIS));

    TextView copy;
    view_copy(b, copy);
    // The copy is a second view of the same block, not a copy of its bytes, so it is valid no
    // longer than the block is.
    EXPECT_EQ(copy.data, block);
    EXPECT_EQ(copy.length, 6u);
}

TEST(Buffer, TerminatorStandsBehindTheContent) {
    std::uint8_t block[6] = {1, 1, 1, 1, 1, 1};
    TextBuffer b;
    buffer_init(b, block, 4, 6);
    EXPECT_TRUE(buffer_append_terminator(b, ENC_UTF16LE));  // exactly 2 bytes of room
    // The terminator is written behind the content without being counted, so the length still
    // marks the end of the text.
    EXPECT_EQ(b.length, 4u);
    EXPECT_EQ(block[4], 0);
    EXPECT_EQ(block[5], 0);

    std::uint8_t small[5] = {1, 1, 1, 1, 1};
    buffer_init(b, small, 4, 5);
    EXPECT_FALSE(buffer_append_terminator(b, ENC_UTF16LE));  // 1 byte of room
    // A terminator that does not fit must not be half written: byte 4 keeps its old value. The
    // same single byte is enough for the Shift-JIS terminator that follows.
    EXPECT_EQ(small[4], 1);
    EXPECT_TRUE(buffer_append_terminator(b, ENC_SJIS));
}

// ---- validating scan ----

TEST(FindCharValidated, ReportsTheFirstInvalidCharacterOrTheCharacter) {
    struct Case {
        TextEncoding enc;
        Bytes in;
        bool ok;
        std::uint32_t position;
    } cases[] = {
        {ENC_SJIS, bytes({0x41, 0x82}), false, 1},
        {ENC_SJIS, bytes({0x41, 0x80, 0x42}), false, 1},
        {ENC_SJIS, bytes({0xA0}), false, 0},
        {ENC_SJIS, bytes({0x82, 0xA0, 0xFD}), false, 2},
        {ENC_SJIS, bytes({0x41, 0xFE, 0x40}), false, 1},
        {ENC_SJIS, bytes({0xFF}), false, 0},
        {ENC_SJIS, bytes({0x82, 0x00}), false, 0},  // NUL as a trail byte is no character
        {ENC_SJIS, bytes({0x41, 0x42}), true, TEXT_NOT_FOUND},
        {ENC_SJIS, bytes({0x41, 0x00, 0x80}), true, 1},  // the NUL ends the scan first
        {ENC_SJIS, bytes({0x82, 0xA0, 0x00}), true, 2},
        {ENC_SJIS, bytes({}), true, TEXT_NOT_FOUND},
        {ENC_UTF16LE, bytes({0x41, 0x00, 0x00, 0x00}), true, 2},
        {ENC_UTF16LE, bytes({0x00, 0xD8, 0x41, 0x00}), false, 0},
        {ENC_UTF16LE, bytes({0x41, 0x00, 0x42}), false, 2},
    };
    for (const auto& c : cases) {
        // No row expects position 7, so the check further down also proves that the position is
        // written in each outcome: the place of the NUL, the place of the bad character, or
        // TEXT_NOT_FOUND when the scan reaches the end.
        std::uint32_t position = 7;
        EXPECT_EQ(text_find_char_validated(c.in.data(), static_cast<std::uint32_t>(c.in.size()), NUL_CHAR,
                                           position, c.enc),
                  c.ok)
            << encoding_name(c.enc) << " " << testing::PrintToString(c.in);
        EXPECT_EQ(position, c.position) << encoding_name(c.enc) << " " << testing::PrintToString(c.in);
    }
}

// ---- any bytes at all ----

// Random bytes in exactly sized blocks: under the sanitizers any read outside a
// text fails the run; every result must lie inside its input.
TEST(TextRobustness, AnyBytesStayInBounds) {
    // The fixed seed makes the generator repeat its sequence, so a failing round can be reproduced
    // with the same standard library.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> byte(0, 255), len(0, 12), pick(0, 5);
    const std::uint8_t interesting[] = {0x00, 0x0A, 0x0D, 0x20, 0x2E, 0x2F, 0x5C, 0x80, 0x82, 0xA0, 0xD8, 0xDC, 0xFF};
    auto random_bytes = [&] {
        Bytes b(static_cast<std::size_t>(len(rng)));
        // About one byte in six is arbitrary and the others come from the list above, which makes
        // breaks, separators and lead bytes frequent in such short texts. The 13 is the length of
        // that list and has to change with it.
        for (auto& x : b) x = pick(rng) == 0 ? static_cast<std::uint8_t>(byte(rng)) : interesting[byte(rng) % 13];
        return b;
    };
    for (int round = 0; round < 4000; ++round) {
        for (std::uint32_t e = 0; e <= ENCODING_COUNT; ++e) {  // one past the last encoding, too
            const auto enc = static_cast<TextEncoding>(e);
            const Bytes a = random_bytes(), b = random_bytes();
            const TextView va = view(a), vb = view(b);
            const std::uint8_t* end = a.data() + a.size();
            // An empty view passes wherever it points; a view with content must lie wholly within
            // the bytes of a.
            auto inside = [&](TextView v) { return v.length == 0 || (v.data >= a.data() && v.data + v.length <= end); };

            // The limit lies one byte beyond b, so it is the length of b, and not the limit, that
            // has to stop the comparison.
            EXPECT_LE(text_compare(va, vb, static_cast<std::uint32_t>(b.size()) + 1, true, enc) + 1, 2);
            const std::uint32_t f = text_find(va, vb, enc);
            EXPECT_TRUE(f == TEXT_NOT_FOUND || f + b.size() <= a.size());
            EXPECT_TRUE(text_find_last_char(va, vb, enc) == TEXT_NOT_FOUND || text_find_last_char(va, vb, enc) < a.size());
            EXPECT_TRUE(text_find_last_not_in_set(va, vb, enc) == TEXT_NOT_FOUND ||
                        text_find_last_not_in_set(va, vb, enc) < a.size());

            TextView line, rest, trimmed, dir, base, ext;
            text_split_line(va, line, rest, enc);
            text_trim(va, trimmed, enc);
            path_split_extension(va, &dir, &base, &ext, enc);
            for (TextView v : {line, rest, trimmed, dir, base, ext}) EXPECT_TRUE(inside(v));
            std::uint32_t value = 0, position = 0;
            text_parse_decimal(va, value, enc);
            // The position is checked on failure alone, because a successful scan may report
            // TEXT_NOT_FOUND, which is no offset into the text.
            if (!text_find_char_validated(a.data(), static_cast<std::uint32_t>(a.size()), NUL_CHAR, position, enc)) {
                EXPECT_LT(position, a.size());
            }

            // Replacing changes its block, so it gets a copy: a is still needed unchanged for the
            // terminated copy and, through va, for the conversion below.
            Bytes work = a;
            TextBuffer buffer;
            buffer_init(buffer, work.data(), static_cast<std::uint32_t>(work.size()), static_cast<std::uint32_t>(work.size()));
            const Bytes pattern = random_bytes();
            Bytes replacement = random_bytes();
            // A replacement longer than the pattern is refused outright, so it is cut to size;
            // otherwise many rounds would never reach the replacing itself.
            if (replacement.size() > pattern.size()) replacement.resize(pattern.size());
            buffer_replace_all(buffer, view(pattern), view(replacement), enc);
            EXPECT_LE(buffer.length, a.size());

            // A terminated copy: the bytes, padded to whole units, then one NUL unit.
            const std::uint32_t unit = terminator_of(enc).length;
            Bytes terminated = a;
            // Rounds up to whole units and adds one more: 5 bytes become 6 + 2 = 8 with two-byte
            // units and 8 + 4 = 12 with four-byte ones. As the unit is the divisor, terminator_of
            // must give a length above zero for the value past the last encoding too.
            terminated.resize((a.size() + unit - 1) / unit * unit + unit, 0);
            TextView t;
            text_from_terminated(t, terminated.data(), enc);
            // The text can end earlier at a NUL unit among the random bytes, but at the latest it
            // ends just before the added one.
            EXPECT_LE(t.length + unit, terminated.size());

            Bytes out(static_cast<std::size_t>(len(rng)));
            TextBuffer dest;
            buffer_init(dest, out.data(), 0, static_cast<std::uint32_t>(out.size()));
            const std::int32_t produced = convert_text(va, enc, &dest, ENC_UTF16LE);
            // The buffer starts empty, so after a success its length equals the result, and after
            // a failure, for bad characters or for lack of room, it must be back at 0.
            EXPECT_EQ(dest.length, produced < 0 ? 0u : static_cast<std::uint32_t>(produced));
        }
    }
}

}  // namespace
}  // namespace zota::test
