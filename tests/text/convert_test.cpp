// Shift-JIS to UTF-16 conversion, the capacity and failure rules, the new-buffer
// hand-over and the code-page-932 table behind it.
#include <gtest/gtest.h>

#include "tests/text/text_test_util.h"
#include "text/cp932.h"
#include "text/utf16.h"

namespace zota::test {
namespace {

// Checks conversion mostly out of Shift-JIS by calling convert_text with a null destination, which
// measures, and then with a real buffer, where the result must be the same byte count. On failure
// the result is -1 and the buffer keeps what it held at entry. The convert_to_new_buffer tests
// cover the variant that allocates its own block and ends it with a terminator. The Cp932 tests go
// below the conversion to the table functions, running codes to Unicode and back.
TEST(ConvertSjis, GivesOneUtf16UnitPerCharacter) {
    const Bytes sjis = bytes({0x41, 0xB1, 0x82, 0xA0});
    EXPECT_EQ(convert_text(view(sjis), ENC_SJIS, nullptr, ENC_UTF16LE), 6);
    const Converted le = convert_into(sjis, ENC_SJIS, ENC_UTF16LE, 6);
    EXPECT_EQ(le.result, 6);
    EXPECT_EQ(le.content, bytes({0x41, 0x00, 0x71, 0xFF, 0x42, 0x30}));
    const Converted be = convert_into(sjis, ENC_SJIS, ENC_UTF16BE, 6);
    EXPECT_EQ(be.content, bytes({0x00, 0x41, 0xFF, 0x71, 0x30, 0x42}));
}

TEST(ConvertSjis, MapsByCodePage932) {
    struct Case {
        Bytes sjis;
        std::u16string utf16;
    } cases[] = {
        {bytes({0x5C, 0x7E}), u"\\~"},  // the ASCII half, not JIS-Roman
        {bytes({0x41, 0x00, 0x42}), std::u16string(u"A\0B", 3)},
        {bytes({0x81, 0x40}), u"\u3000"},
        {bytes({0x88, 0x9F}), u"\u4E9C"},
        {bytes({0x87, 0x40}), u"\u2460"},  // NEC special row
        {bytes({0xFA, 0x40}), u"\u2170"},  // IBM extension
        {bytes({0xF0, 0x40}), u"\uE000"},  // user-defined area
        {bytes({0xDF}), u"\uFF9F"},
    };
    for (const auto& c : cases) {
        const Converted r = convert_into(c.sjis, ENC_SJIS, ENC_UTF16LE, 16);
        // The result counts bytes while size() counts UTF-16 units, hence the doubling: the A,
        // NUL, B case must give 6, which also shows that a NUL in the source is converted and does
        // not end it.
        EXPECT_EQ(r.result, static_cast<std::int32_t>(c.utf16.size() * 2)) << testing::PrintToString(c.sjis);
        EXPECT_EQ(from_utf16le(view(r.content)), c.utf16) << testing::PrintToString(c.sjis);
    }
}

TEST(ConvertSjis, FailsWholeOnTheFirstBadCharacter) {
    const Bytes cases[] = {
        bytes({0x41, 0x82}),        // lead byte cut off by the end
        bytes({0x41, 0x80}),        // bytes that begin no character
        bytes({0xA0}),
        bytes({0xFD, 0x41}),
        bytes({0xFF}),
        bytes({0x82, 0x7F}),        // trail outside the ranges
        bytes({0x82, 0x00}),
        bytes({0x41, 0x81, 0xAD}),  // well-formed but unmapped
        bytes({0x85, 0x40}),
        bytes({0xFC, 0x4C}),
    };
    // A non-empty prefix separates going back to the length at entry from simply clearing the
    // buffer; both would look alike if the buffer started empty.
    const Bytes prefix = bytes({0x5A, 0x00});
    for (const auto& sjis : cases) {
        SCOPED_TRACE(testing::PrintToString(sjis));
        EXPECT_EQ(convert_text(view(sjis), ENC_SJIS, nullptr, ENC_UTF16LE), -1);
        // Capacity 32 leaves 30 bytes behind the prefix, so a failure here comes from the
        // characters and not from lack of room. Where a good 0x41 comes first, its output has to
        // be taken back too.
        const Converted r = convert_into(sjis, ENC_SJIS, ENC_UTF16LE, 32, prefix);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.content, prefix);  // length back to its value at entry
    }
}

TEST(ConvertSjis, NeedsRoomForEveryByte) {
    const Bytes sjis = bytes({0x41, 0x82, 0xA0});
    const Bytes prefix = bytes({0x5A, 0x00});
    // Capacity is counted from the start of the block, prefix included: 2 bytes held plus 4
    // produced fill the 6 exactly, while the result reports just the 4 added.
    const Converted exact = convert_into(sjis, ENC_SJIS, ENC_UTF16LE, 6, prefix);
    EXPECT_EQ(exact.result, 4);
    EXPECT_EQ(exact.content, bytes({0x5A, 0x00, 0x41, 0x00, 0x42, 0x30}));
    // Three bytes remain behind the prefix, enough for the A but not for the second character. The
    // A must not stay behind on its own.
    const Converted short_by_one = convert_into(sjis, ENC_SJIS, ENC_UTF16LE, 5, prefix);
    EXPECT_EQ(short_by_one.result, -1);
    EXPECT_EQ(short_by_one.content, prefix);
}

TEST(ConvertText, EmptySourceGivesNothing) {
    EXPECT_EQ(convert_text(TextView{}, ENC_SJIS, nullptr, ENC_UTF16LE), 0);
    // Zero capacity is enough for an empty source, and the result is 0, which callers must keep
    // apart from the -1 of a failure.
    const Converted r = convert_into({}, ENC_SJIS, ENC_UTF16LE, 0);
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.content.empty());
}

TEST(ConvertText, SameEncodingCopiesOrRefusesWhole) {
    const Bytes text = bytes({0x82, 0xA0, 0x41});
    EXPECT_EQ(convert_text(view(text), ENC_SJIS, nullptr, ENC_SJIS), 3);
    const Converted fits = convert_into(text, ENC_SJIS, ENC_SJIS, 4, bytes({0x5A}));
    EXPECT_EQ(fits.result, 3);
    EXPECT_EQ(fits.content, bytes({0x5A, 0x82, 0xA0, 0x41}));
    // Two bytes are free, which would hold the whole first character 82 A0, yet nothing is copied:
    // a short copy is refused even at a character boundary.
    const Converted no_room = convert_into(text, ENC_SJIS, ENC_SJIS, 3, bytes({0x5A}));
    EXPECT_EQ(no_room.result, -1);
    EXPECT_EQ(no_room.content, bytes({0x5A}));
}

TEST(ConvertText, EncodingsAboveSixFail) {
    const Bytes a = bytes({0x41, 0x00});
    EXPECT_EQ(convert_text(view(a), ENC_SJIS, nullptr, static_cast<TextEncoding>(7)), -1);
    EXPECT_EQ(convert_text(view(a), static_cast<TextEncoding>(7), nullptr, ENC_UTF16LE), -1);
    // The same unknown value on both sides must be rejected before the same-encoding copy is
    // considered, or it would pass as a plain copy.
    EXPECT_EQ(convert_text(view(a), static_cast<TextEncoding>(9), nullptr, static_cast<TextEncoding>(9)), -1);
    const Converted r = convert_into(a, ENC_UTF16LE, static_cast<TextEncoding>(7), 8, bytes({0x5A}));
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.content, bytes({0x5A}));
}

TEST(ConvertToNewBuffer, HandsOverATerminatedBlock) {
    const Bytes sjis = bytes({0x41, 0x82, 0xA0});
    OwnedTextBuffer out;
    ASSERT_TRUE(convert_to_new_buffer(out, ENC_UTF16LE, view(sjis), ENC_SJIS));
    ASSERT_NE(out.block, nullptr);
    // The buffer points at the separately allocated block and not into the owner object, which is
    // why the move further down leaves it valid.
    EXPECT_EQ(out.buffer.data, out.block.get());
    EXPECT_EQ(out.buffer.length, 4u);
    EXPECT_EQ(out.buffer.capacity, 6u);  // exactly text + terminator
    EXPECT_EQ(Bytes(out.block.get(), out.block.get() + 6), bytes({0x41, 0x00, 0x42, 0x30, 0x00, 0x00}));

    // Moving the owner keeps the view valid.
    OwnedTextBuffer moved = std::move(out);
    EXPECT_EQ(from_utf16le(moved), u"A\u3042");
}

TEST(ConvertToNewBuffer, EmptySourceGivesOnlyTheTerminator) {
    OwnedTextBuffer out;
    ASSERT_TRUE(convert_to_new_buffer(out, ENC_UTF16LE, TextView{}, ENC_SJIS));
    EXPECT_EQ(out.buffer.length, 0u);
    EXPECT_EQ(out.buffer.capacity, 2u);
    EXPECT_EQ(out.block[0], 0);
    EXPECT_EQ(out.block[1], 0);
}

TEST(ConvertToNewBuffer, FailureLeavesNoBlock) {
    const Bytes bad = bytes({0x41, 0x82});
    OwnedTextBuffer out;
    EXPECT_FALSE(convert_to_new_buffer(out, ENC_UTF16LE, view(bad), ENC_SJIS));
    EXPECT_EQ(out.block, nullptr);
    EXPECT_EQ(out.buffer.data, nullptr);
}

// ---- the table itself ----

TEST(Cp932, EveryMappedCodeReencodesToTheSameUnit) {
    std::uint32_t mapped = 0;
    for (std::uint32_t lead = 0; lead < 256; ++lead) {
        for (std::uint32_t trail = 0; trail < 256; ++trail) {
            const std::uint8_t in[2] = {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)};
            std::uint32_t len = 0;
            // A one-byte character validates with whatever trail follows it, so it is taken with
            // trail 0 alone; otherwise it would be counted 256 times.
            if (!CHAR_OPS.char_validate[ENC_SJIS](in, 2, len) || (len == 1 && trail != 0)) continue;
            const std::uint16_t u = cp932_to_unicode(in, len);
            // Zero is the table's answer for an unmapped code, and also the value of NUL itself,
            // so NUL drops out of the count here.
            if (u == 0) continue;
            ++mapped;
            std::uint8_t back[2] = {};
            const std::uint32_t n = cp932_from_unicode(u, back);
            ASSERT_NE(n, 0u) << std::hex << lead << " " << trail;
            // Units are compared instead of bytes, because several codes can share one Unicode
            // value and the reverse direction can return just one of them.
            EXPECT_EQ(cp932_to_unicode(back, n), u) << std::hex << lead << " " << trail;
        }
    }
    EXPECT_EQ(mapped, 127u + 63u + 9604u);  // ASCII without NUL, katakana, two-byte codes
}

TEST(Cp932, ReverseDirection) {
    struct Case {
        std::uint16_t unit;
        Bytes sjis;  // empty: not representable
    } cases[] = {
        {0x0000, bytes({0x00})},       {0x0041, bytes({0x41})},       {0xFF71, bytes({0xB1})},
        {0x3042, bytes({0x82, 0xA0})}, {0xFFE2, bytes({0x81, 0xCA})}, {0x00A2, bytes({0x81, 0x91})},
        {0x00A5, {}},                  {0xD800, {}},                  {0xDC00, {}},
        {0x0080, {}},                  {0xF8F0, {}},
    };
    for (const auto& c : cases) {
        std::uint8_t out[2] = {0xEE, 0xEE};
        const std::uint32_t n = cp932_from_unicode(c.unit, out);
        // A return of 0 builds an empty Bytes and so matches the unrepresentable cases, whereas
        // U+0000 returns 1 and yields the single byte 00.
        EXPECT_EQ(Bytes(out, out + n), c.sjis) << std::hex << c.unit;
    }
}

TEST(Utf16Helpers, RoundTripWithExplicitByteOrder) {
    const std::u16string s = u"a\u3042\xFF";
    const Bytes b = utf16le_bytes(s);
    EXPECT_EQ(b, bytes({0x61, 0x00, 0x42, 0x30, 0xFF, 0x00}));
    EXPECT_EQ(from_utf16le(view_of(b)), s);
    // The third byte is half a unit, and the helper drops it instead of reading past the end.
    const Bytes odd = bytes({0x61, 0x00, 0x62});
    EXPECT_EQ(from_utf16le(view_of(odd)), u"a");
    EXPECT_EQ(view_of(Bytes{}).length, 0u);
}

}  // namespace
}  // namespace zota::test
