// Conversion between every pair of encodings: the same text written in all seven,
// single characters at the edges of each pair, the capacity and failure rules, and
// whatever bytes a source may hold.
#include <gtest/gtest.h>

#include <random>

#include "tests/text/text_test_util.h"

namespace zota::test {
namespace {

// A, half-width katakana A, hiragana a, the first kanji, a kanji of row 0x5F, NUL:
// one text that every encoding can hold.
Bytes sample(TextEncoding enc) {
    // The two Japanese encodings are spelled out by hand, so the expected bytes do not depend on
    // the mapping under test. The same six characters take 9 bytes in Shift-JIS, 10 in EUC-JP, 14
    // in UTF-8, 12 in UTF-16 and 24 in UTF-32. The NUL at the end shows that conversion goes by
    // length and does not stop at a zero byte.
    switch (enc) {
        case ENC_SJIS: return bytes({0x41, 0xB1, 0x82, 0xA0, 0x88, 0x9F, 0xE0, 0x40, 0x00});
        case ENC_EUCJP: return bytes({0x41, 0x8E, 0xB1, 0xA4, 0xA2, 0xB0, 0xA1, 0xDF, 0xA1, 0x00});
        default: {
            Bytes out;
            for (std::uint32_t v : {0x41u, 0xFF71u, 0x3042u, 0x4E9Cu, 0x6F3Eu, 0u}) {
                const Bytes c = encode_unicode(v, enc);
                out.insert(out.end(), c.begin(), c.end());
            }
            return out;
        }
    }
}

std::string pair_name(TextEncoding from, TextEncoding to) {
    return std::string(encoding_name(from)) + " -> " + encoding_name(to);
}

// Includes the pairs where both encodings are the same. Room is tested at its exact limit, because
// a capacity check that is off by one shows up at just this size.
TEST(ConvertPairs, SampleTextInEveryPairWithExactRoom) {
    // Content already in the buffer. Conversion appends behind it, so these bytes must survive
    // both success and failure.
    const Bytes prefix = bytes({0x5A, 0x5A, 0x5A, 0x5A});
    for (TextEncoding from : ALL_ENCODINGS) {
        for (TextEncoding to : ALL_ENCODINGS) {
            SCOPED_TRACE(pair_name(from, to));
            const Bytes source = sample(from), expected = sample(to);
            const auto size = static_cast<std::uint32_t>(expected.size());
            // A null destination measures: the result is the number of bytes needed, and no
            // capacity limits it.
            EXPECT_EQ(convert_text(view(source), from, nullptr, to), static_cast<std::int32_t>(size));

            Bytes want = prefix;
            want.insert(want.end(), expected.begin(), expected.end());
            // The capacity covers the whole buffer, prefix included, hence 4 + size.
            const Converted exact = convert_into(source, from, to, 4 + size, prefix);
            EXPECT_EQ(exact.result, static_cast<std::int32_t>(size));
            EXPECT_EQ(exact.content, want);

            // For Shift-JIS to UTF-8 this leaves 13 of the 14 bytes needed, so everything but the
            // final NUL would fit. The call must still fail as a whole and put the length back to
            // 4.
            const Converted short_by_one = convert_into(source, from, to, 4 + size - 1, prefix);
            EXPECT_EQ(short_by_one.result, -1);
            EXPECT_EQ(short_by_one.content, prefix);
        }
    }
}

struct PairCase {
    TextEncoding from;
    Bytes source;
    TextEncoding to;
    bool ok;
    // Left empty and not read when ok is false.
    Bytes expected;
};

// Names for the ok column, so that the tables below read as outcomes.
constexpr bool FAILS = false;
constexpr bool GIVES = true;

// Runs each row twice, measuring first and then appending to a buffer, since both must agree on
// the size and on failure.
void run_cases(const std::vector<PairCase>& cases) {
    const Bytes prefix = bytes({0x5A, 0x5A, 0x5A, 0x5A});
    for (const auto& c : cases) {
        SCOPED_TRACE(pair_name(c.from, c.to) + " " + testing::PrintToString(c.source));
        const std::int32_t measured = convert_text(view(c.source), c.from, nullptr, c.to);
        // 64 bytes leave 60 behind the prefix, while the longest expected result in the tables is
        // 12, so a failure here comes from the source or the mapping and not from lack of room.
        const Converted r = convert_into(c.source, c.from, c.to, 64, prefix);
        if (!c.ok) {
            // Measuring must find the bad character too; otherwise a caller would allocate for a
            // conversion that cannot succeed.
            EXPECT_EQ(measured, -1);
            EXPECT_EQ(r.result, -1);
            EXPECT_EQ(r.content, prefix);  // length back to its value at entry
            continue;
        }
        Bytes want = prefix;
        want.insert(want.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(measured, static_cast<std::int32_t>(c.expected.size()));
        EXPECT_EQ(r.result, static_cast<std::int32_t>(c.expected.size()));
        EXPECT_EQ(r.content, want);
    }
}

// Two EUC-JP rows share one Shift-JIS lead byte. Bytes A1 and A2 (rows 0x21 and 0x22) both give
// lead 81, the odd row with trails from 40 and the even row with trails from 9F. Cell DF becomes
// trail 7E and cell E0 becomes 80, as 7F is no trail. The lead jumps from 9F to E0 between rows
// 0x5E and 0x5F, because the single-byte katakana lie in between.
TEST(ConvertPairs, ShiftJisAndEucJpByRowAndCell) {
    run_cases({
        {ENC_EUCJP, bytes({0xA1, 0xA1}), ENC_SJIS, GIVES, bytes({0x81, 0x40})},
        {ENC_SJIS, bytes({0x81, 0x40}), ENC_EUCJP, GIVES, bytes({0xA1, 0xA1})},
        {ENC_EUCJP, bytes({0xDF, 0xA1}), ENC_SJIS, GIVES, bytes({0xE0, 0x40})},  // row 0x5F
        {ENC_SJIS, bytes({0xE0, 0x40}), ENC_EUCJP, GIVES, bytes({0xDF, 0xA1})},
        {ENC_EUCJP, bytes({0x8E, 0xB1}), ENC_SJIS, GIVES, bytes({0xB1})},
        {ENC_SJIS, bytes({0xB1}), ENC_EUCJP, GIVES, bytes({0x8E, 0xB1})},
        {ENC_SJIS, bytes({0xA1, 0xDF}), ENC_EUCJP, GIVES, bytes({0x8E, 0xA1, 0x8E, 0xDF})},
        // Even rows, the trail skipping 7F, the last row and cell.
        {ENC_EUCJP, bytes({0xA2, 0xA1}), ENC_SJIS, GIVES, bytes({0x81, 0x9F})},
        {ENC_EUCJP, bytes({0xA1, 0xDF, 0xA1, 0xE0}), ENC_SJIS, GIVES, bytes({0x81, 0x7E, 0x81, 0x80})},
        {ENC_EUCJP, bytes({0xDE, 0xFE}), ENC_SJIS, GIVES, bytes({0x9F, 0xFC})},
        {ENC_EUCJP, bytes({0xFE, 0xFE}), ENC_SJIS, GIVES, bytes({0xEF, 0xFC})},
        {ENC_SJIS, bytes({0xEF, 0xFC}), ENC_EUCJP, GIVES, bytes({0xFE, 0xFE})},
        {ENC_SJIS, bytes({0x9F, 0xFC, 0x81, 0x9F}), ENC_EUCJP, GIVES, bytes({0xDE, 0xFE, 0xA2, 0xA1})},
        // Rows and cells map by arithmetic, assigned in code page 932 or not.
        {ENC_SJIS, bytes({0x85, 0x40}), ENC_EUCJP, GIVES, bytes({0xA9, 0xA1})},
        {ENC_EUCJP, bytes({0xA9, 0xA1}), ENC_SJIS, GIVES, bytes({0x85, 0x40})},
        {ENC_SJIS, bytes({0x5C, 0x7E, 0x00, 0x7F}), ENC_EUCJP, GIVES, bytes({0x5C, 0x7E, 0x00, 0x7F})},
        // No EUC-JP form beyond row 0x7E, no Shift-JIS form for the three-byte set.
        {ENC_SJIS, bytes({0x41, 0xF0, 0x40}), ENC_EUCJP, FAILS, {}},
        {ENC_SJIS, bytes({0xFC, 0x4B}), ENC_EUCJP, FAILS, {}},
        {ENC_EUCJP, bytes({0x41, 0x8F, 0xA1, 0xA1}), ENC_SJIS, FAILS, {}},
        {ENC_EUCJP, bytes({0x8F, 0xB0, 0xA1}), ENC_UTF16LE, FAILS, {}},
    });
}

// Several rows pick a target that could hold the wrongly decoded value, so nothing but source
// validation can refuse them: C1 81 would decode to 0x41, which EUC-JP can write. Rows that begin
// with 41 fail after a good character and so also check that the length is restored.
TEST(ConvertPairs, SourcesThatDoNotValidateFail) {
    run_cases({
        // Shift-JIS: bad trail, cut-off lead, bytes that begin nothing.
        {ENC_SJIS, bytes({0x41, 0x82, 0x7F}), ENC_EUCJP, FAILS, {}},
        {ENC_SJIS, bytes({0x82, 0x00}), ENC_EUCJP, FAILS, {}},
        {ENC_SJIS, bytes({0x41, 0x82}), ENC_EUCJP, FAILS, {}},
        {ENC_SJIS, bytes({0x80}), ENC_EUCJP, FAILS, {}},
        {ENC_SJIS, bytes({0xA0}), ENC_UTF8, FAILS, {}},
        {ENC_SJIS, bytes({0x41, 0xFD}), ENC_UTF32LE, FAILS, {}},
        // EUC-JP: bad second bytes, cut-off characters, bytes that begin nothing.
        {ENC_EUCJP, bytes({0xA4, 0x41}), ENC_SJIS, FAILS, {}},
        {ENC_EUCJP, bytes({0x8E, 0xE0}), ENC_SJIS, FAILS, {}},
        {ENC_EUCJP, bytes({0x8E, 0x41}), ENC_UTF16LE, FAILS, {}},
        {ENC_EUCJP, bytes({0x41, 0xA4}), ENC_SJIS, FAILS, {}},
        {ENC_EUCJP, bytes({0x8E}), ENC_UTF8, FAILS, {}},
        {ENC_EUCJP, bytes({0x80}), ENC_SJIS, FAILS, {}},
        {ENC_EUCJP, bytes({0xFF, 0xA1}), ENC_SJIS, FAILS, {}},
        // UTF-8: overlong, encoded surrogate, cut off, stray continuation, too large.
        {ENC_UTF8, bytes({0xE0, 0x80, 0x80}), ENC_UTF16LE, FAILS, {}},
        {ENC_UTF8, bytes({0xED, 0xA0, 0x80}), ENC_UTF16LE, FAILS, {}},
        {ENC_UTF8, bytes({0xED, 0xA0, 0x80}), ENC_UTF32LE, FAILS, {}},
        {ENC_UTF8, bytes({0xC0, 0x80}), ENC_SJIS, FAILS, {}},
        {ENC_UTF8, bytes({0xC1, 0x81}), ENC_EUCJP, FAILS, {}},
        {ENC_UTF8, bytes({0x41, 0xE3, 0x81}), ENC_UTF16BE, FAILS, {}},
        {ENC_UTF8, bytes({0xE3, 0x41, 0x82}), ENC_UTF16LE, FAILS, {}},
        {ENC_UTF8, bytes({0x80}), ENC_UTF32BE, FAILS, {}},
        {ENC_UTF8, bytes({0xF4, 0x90, 0x80, 0x80}), ENC_UTF16LE, FAILS, {}},
        {ENC_UTF8, bytes({0xF5, 0x80, 0x80, 0x80}), ENC_UTF32LE, FAILS, {}},
    });
}

// Conversion is stricter than char_validate, which accepts a lone low surrogate in UTF-16 and
// surrogate values in UTF-32; both fail here. The UTF-32 values D800 and DC00 in a row must not
// become UTF-16, where they would merge into a valid pair for 0x10000. The upper limit is traced
// by 0x10FFFF: less 0x10000 it is 0xFFFFF, whose two ten-bit halves give DBFF and DFFF.
TEST(ConvertPairs, UnicodeFormsAndTheirLimits) {
    run_cases({
        // UTF-8 at the edges of each length.
        {ENC_UTF8, bytes({0x7F, 0xC2, 0x80, 0xDF, 0xBF}), ENC_UTF16LE, GIVES, bytes({0x7F, 0, 0x80, 0, 0xFF, 0x07})},
        {ENC_UTF8, bytes({0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}), ENC_UTF16BE, GIVES, bytes({0x08, 0x00, 0xFF, 0xFF})},
        {ENC_UTF8, bytes({0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80}), ENC_UTF32LE, GIVES,
         bytes({0xFF, 0xD7, 0, 0, 0x00, 0xE0, 0, 0})},
        {ENC_UTF8, bytes({0xF0, 0x90, 0x80, 0x80}), ENC_UTF16LE, GIVES, bytes({0x00, 0xD8, 0x00, 0xDC})},
        {ENC_UTF8, bytes({0xF4, 0x8F, 0xBF, 0xBF}), ENC_UTF16LE, GIVES, bytes({0xFF, 0xDB, 0xFF, 0xDF})},
        {ENC_UTF8, bytes({0xF4, 0x8F, 0xBF, 0xBF}), ENC_UTF32BE, GIVES, bytes({0, 0x10, 0xFF, 0xFF})},
        {ENC_UTF32LE, bytes({0x7F, 0, 0, 0, 0x80, 0, 0, 0, 0xFF, 0x07, 0, 0, 0x00, 0x08, 0, 0}), ENC_UTF8, GIVES,
         bytes({0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80})},
        {ENC_UTF16LE, bytes({0xFF, 0xFF, 0x00, 0xD8, 0x00, 0xDC}), ENC_UTF8, GIVES,
         bytes({0xEF, 0xBF, 0xBF, 0xF0, 0x90, 0x80, 0x80})},
        // Surrogate pairs, and halves that are not part of one.
        {ENC_UTF32LE, bytes({0x00, 0x00, 0x01, 0x00}), ENC_UTF16LE, GIVES, bytes({0x00, 0xD8, 0x00, 0xDC})},
        {ENC_UTF32LE, bytes({0x00, 0x00, 0x01, 0x00}), ENC_UTF16BE, GIVES, bytes({0xD8, 0x00, 0xDC, 0x00})},
        {ENC_UTF32LE, bytes({0x00, 0x00, 0x01, 0x00}), ENC_UTF8, GIVES, bytes({0xF0, 0x90, 0x80, 0x80})},
        {ENC_UTF16BE, bytes({0xDB, 0xFF, 0xDF, 0xFF}), ENC_UTF32LE, GIVES, bytes({0xFF, 0xFF, 0x10, 0x00})},
        {ENC_UTF16LE, bytes({0x00, 0xDC}), ENC_UTF8, FAILS, {}},
        {ENC_UTF16LE, bytes({0x00, 0xDC}), ENC_UTF32LE, FAILS, {}},
        {ENC_UTF16LE, bytes({0x00, 0xD8, 0x41, 0x00}), ENC_UTF8, FAILS, {}},
        {ENC_UTF16LE, bytes({0x00, 0xD8, 0x41, 0x00}), ENC_UTF32BE, FAILS, {}},
        {ENC_UTF16LE, bytes({0x41, 0x00, 0x00, 0xD8}), ENC_UTF32LE, FAILS, {}},  // pair cut off
        {ENC_UTF16BE, bytes({0xDC, 0x00, 0xD8, 0x00}), ENC_UTF8, FAILS, {}},
        {ENC_UTF32LE, bytes({0x00, 0xD8, 0, 0, 0x00, 0xDC, 0, 0}), ENC_UTF16LE, FAILS, {}},
        {ENC_UTF32LE, bytes({0x00, 0xDC, 0, 0}), ENC_UTF8, FAILS, {}},
        {ENC_UTF32LE, bytes({0x00, 0x00, 0x11, 0x00}), ENC_UTF16LE, FAILS, {}},
        {ENC_UTF32BE, bytes({0x00, 0x11, 0x00, 0x00}), ENC_UTF8, FAILS, {}},
        {ENC_UTF32LE, bytes({0xFF, 0xFF, 0xFF, 0xFF}), ENC_UTF16BE, FAILS, {}},
        // Units and values cut off by the end of the source.
        {ENC_UTF16LE, bytes({0x41, 0x00, 0x42}), ENC_UTF8, FAILS, {}},
        {ENC_UTF16BE, bytes({0x00}), ENC_SJIS, FAILS, {}},
        {ENC_UTF32LE, bytes({0x41, 0, 0, 0, 0x42, 0, 0}), ENC_UTF16LE, FAILS, {}},
        {ENC_UTF32BE, bytes({0, 0, 0x41}), ENC_EUCJP, FAILS, {}},
    });
}

// EUC-JP results follow from the Shift-JIS form: 0xA2 gives 81 91, which is row and cell A1 F1.
// That is why 0xE000 works for Shift-JIS as F0 40 but fails for EUC-JP, whose rows end at lead EF.
// A round trip may change bytes, as FA 5C decodes to 0x7E8A and that encodes to ED 40. Unassigned
// 85 40 fails here although it converts directly to EUC-JP.
TEST(ConvertPairs, UnicodeToShiftJisAndEucJpThroughCodePage932) {
    run_cases({
        {ENC_UTF32LE, bytes({0x00, 0x00, 0x01, 0x00}), ENC_SJIS, FAILS, {}},  // above 0xFFFF
        {ENC_UTF32LE, bytes({0x00, 0x00, 0x01, 0x00}), ENC_EUCJP, FAILS, {}},
        {ENC_UTF8, bytes({0xF0, 0x90, 0x80, 0x80}), ENC_SJIS, FAILS, {}},
        {ENC_UTF16LE, bytes({0x00, 0xD8, 0x00, 0xDC}), ENC_SJIS, FAILS, {}},  // halves have no form
        {ENC_UTF16LE, bytes({0x00, 0xDC}), ENC_EUCJP, FAILS, {}},
        {ENC_UTF16LE, bytes({0xA5, 0x00}), ENC_SJIS, FAILS, {}},  // no code page 932 form
        {ENC_UTF16LE, bytes({0x80, 0x00}), ENC_EUCJP, FAILS, {}},
        {ENC_UTF32BE, bytes({0, 0, 0xE0, 0x00}), ENC_SJIS, GIVES, bytes({0xF0, 0x40})},  // user-defined area
        {ENC_UTF32BE, bytes({0, 0, 0xE0, 0x00}), ENC_EUCJP, FAILS, {}},                  // ... beyond row 0x7E
        {ENC_UTF16LE, bytes({0x00, 0x00, 0x41, 0x00}), ENC_SJIS, GIVES, bytes({0x00, 0x41})},
        {ENC_UTF16LE, bytes({0x00, 0x00, 0x71, 0xFF}), ENC_EUCJP, GIVES, bytes({0x00, 0x8E, 0xB1})},
        {ENC_UTF8, bytes({0xE3, 0x80, 0x80}), ENC_EUCJP, GIVES, bytes({0xA1, 0xA1})},
        {ENC_UTF16LE, bytes({0xA2, 0x00}), ENC_SJIS, GIVES, bytes({0x81, 0x91})},  // encoded, never decoded
        {ENC_UTF16LE, bytes({0xA2, 0x00}), ENC_EUCJP, GIVES, bytes({0xA1, 0xF1})},
        // Kanji of the extension rows come out in their NEC-selected form, which EUC-JP holds.
        {ENC_UTF16LE, bytes({0x8A, 0x7E}), ENC_SJIS, GIVES, bytes({0xED, 0x40})},
        {ENC_UTF16LE, bytes({0x8A, 0x7E}), ENC_EUCJP, GIVES, bytes({0xF9, 0xA1})},
        {ENC_SJIS, bytes({0xFA, 0x5C}), ENC_UTF16LE, GIVES, bytes({0x8A, 0x7E})},
        {ENC_EUCJP, bytes({0xF9, 0xA1}), ENC_UTF8, GIVES, bytes({0xE7, 0xBA, 0x8A})},
        // Valid Shift-JIS that code page 932 leaves unassigned has no Unicode form.
        {ENC_SJIS, bytes({0x85, 0x40}), ENC_UTF8, FAILS, {}},
        {ENC_EUCJP, bytes({0xA9, 0xA1}), ENC_UTF32LE, FAILS, {}},
        {ENC_SJIS, bytes({0x41, 0x00, 0x42}), ENC_UTF32BE, GIVES, bytes({0, 0, 0, 0x41, 0, 0, 0, 0, 0, 0, 0, 0x42})},
    });
}

// Between the two byte orders of one form, units are reversed without being checked, so lone
// surrogates and values such as 0x04030201 pass. The one demand on the source is a length that is
// a multiple of the unit.
TEST(ConvertPairs, ByteOrderSwapIsAllOrNothing) {
    run_cases({
        {ENC_UTF16LE, bytes({0x41, 0x00, 0x00, 0xDC}), ENC_UTF16BE, GIVES, bytes({0x00, 0x41, 0xDC, 0x00})},
        {ENC_UTF16BE, bytes({0xD8, 0x00}), ENC_UTF16LE, GIVES, bytes({0x00, 0xD8})},  // units unchecked
        {ENC_UTF32LE, bytes({0x01, 0x02, 0x03, 0x04}), ENC_UTF32BE, GIVES, bytes({0x04, 0x03, 0x02, 0x01})},
        {ENC_UTF32BE, bytes({0xFF, 0xFF, 0xFF, 0xFF}), ENC_UTF32LE, GIVES, bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {ENC_UTF16LE, bytes({0x41, 0x00, 0x42}), ENC_UTF16BE, FAILS, {}},
        {ENC_UTF32BE, bytes({0, 0, 0, 0x41, 0, 0}), ENC_UTF32LE, FAILS, {}},
    });
    // Short of room: not one byte is written.
    const Bytes source = bytes({0x41, 0x00, 0x42, 0x00});
    // Behind the prefix 3 bytes are free and 4 are needed. The first unit would fit, yet it must
    // not be stored.
    const Converted r = convert_into(source, ENC_UTF16LE, ENC_UTF16BE, 5, bytes({0x5A, 0x5A}));
    EXPECT_EQ(r.result, -1);
    // EE is what the untouched part of the block holds, so this looks beyond the restored length
    // at the memory itself.
    EXPECT_EQ(r.block, bytes({0x5A, 0x5A, 0xEE, 0xEE, 0xEE}));

    // In place, over the source itself.
    Bytes text = bytes({0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00});
    TextBuffer buffer;
    // The destination is the memory of the source, with length 0 and room for all 8 bytes. A swap
    // keeps the size, so a unit is written exactly where it was read; it must be read whole before
    // it is stored.
    buffer_init(buffer, text.data(), 0, static_cast<std::uint32_t>(text.size()));
    EXPECT_EQ(convert_text(view(text), ENC_UTF32LE, &buffer, ENC_UTF32BE), 8);
    EXPECT_EQ(text, bytes({0x00, 0x00, 0x00, 0x41, 0x00, 0x01, 0x00, 0x00}));
}

TEST(ConvertPairs, FailureAfterStoredCharactersRestoresTheLength) {
    // A good character stored, then one that fails: the length goes back, the
    // bytes stored behind it may stay.
    const Bytes source = bytes({0x41, 0x00, 0x00, 0xDC});
    // The letter takes one byte behind the prefix, then the lone low surrogate 0xDC00 fails.
    // Capacity 8 is ample, so room is not the cause.
    const Converted r = convert_into(source, ENC_UTF16LE, ENC_UTF8, 8, bytes({0x5A}));
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.content, bytes({0x5A}));
    // Requires the letter to be left behind the restored length. This is where
    // character-by-character conversion differs from the byte-order swap, and callers must not
    // expect the bytes past the length to be unchanged.
    EXPECT_EQ(r.block[1], 0x41);
}

// The new buffer's terminator is as wide as the destination's code unit, and it counts toward the
// capacity but not toward the length.
TEST(ConvertToNewBuffer, TerminatesInTheDestinationsWidth) {
    const Bytes sjis = bytes({0x41, 0x82, 0xA0});
    OwnedTextBuffer out;
    ASSERT_TRUE(convert_to_new_buffer(out, ENC_UTF32BE, view(sjis), ENC_SJIS));
    EXPECT_EQ(out.buffer.length, 8u);
    // Two characters of 4 bytes plus a 4-byte terminator: 8 + 4 = 12.
    EXPECT_EQ(out.buffer.capacity, 12u);
    EXPECT_EQ(Bytes(out.block.get(), out.block.get() + 12), bytes({0, 0, 0, 0x41, 0, 0, 0x30, 0x42, 0, 0, 0, 0}));
    OwnedTextBuffer euc;
    // The first result serves as the source. Its length leaves out the terminator, so the text is
    // 41 A4 A2 with a single zero byte added, not a converted NUL as well.
    ASSERT_TRUE(convert_to_new_buffer(euc, ENC_EUCJP, out, ENC_UTF32BE));
    EXPECT_EQ(Bytes(euc.block.get(), euc.block.get() + 4), bytes({0x41, 0xA4, 0xA2, 0x00}));
}

TEST(SplitLine, Utf32) {
    for (TextEncoding enc : {ENC_UTF32LE, ENC_UTF32BE}) {
        SCOPED_TRACE(encoding_name(enc));
        const Bytes text = encode_ascii("a\nb", enc);
        TextView line, rest;
        // True means that a line break was found. The break itself belongs to neither part, as the
        // next two checks show.
        EXPECT_TRUE(text_split_line(view(text), line, rest, enc));
        EXPECT_EQ(to_bytes(line), encode_ascii("a", enc));
        EXPECT_EQ(to_bytes(rest), encode_ascii("b", enc));
        // A value that is no line break although one of its bytes is 0A.
        const Bytes wide = encode_unicode(0x0A0A61, enc);
        // The search must step by whole 4-byte units. A bytewise search would stop at the 0A
        // inside this value; instead the result is false and the line is the entire text.
        EXPECT_FALSE(text_split_line(view(wide), line, rest, enc));
        EXPECT_EQ(line.length, 4u);
    }
}

// Random bytes through every pair, in exactly sized blocks so that the sanitizers
// catch any read outside the source: the measuring pass agrees with the conversion,
// a failure leaves the length as it was, and exact room always suffices.
TEST(ConvertPairs, AnyBytesStayInBoundsAndMeasureRight) {
    // A fixed seed repeats the same inputs on each run with a given standard library, so a failure
    // can be reproduced. The order of the random calls below is part of that: adding one changes
    // all later inputs.
    std::mt19937 rng(20240612);
    // len serves both the source and the small destination, so either can be empty and the room is
    // often too short.
    std::uniform_int_distribution<int> byte(0, 255), len(0, 10), pick(0, 3);
    const std::uint8_t interesting[] = {0x00, 0x0A, 0x41, 0x80, 0x82, 0x8E, 0x8F, 0xA1, 0xA4, 0xBF,
                                        0xD8, 0xDC, 0xE3, 0xED, 0xF0, 0xF4, 0xFE, 0xFF, 0x10, 0x01};
    for (int round = 0; round < 1500; ++round) {
        for (TextEncoding from : ALL_ENCODINGS) {
            Bytes source(static_cast<std::size_t>(len(rng)));
            // One byte in four is fully random and the others come from the list, because lead
            // bytes, trail bytes and surrogate halves would seldom meet by pure chance. The 20
            // must match the number of entries in the list.
            for (auto& b : source) b = pick(rng) == 0 ? static_cast<std::uint8_t>(byte(rng)) : interesting[byte(rng) % 20];
            for (TextEncoding to : ALL_ENCODINGS) {
                const std::int32_t measured = convert_text(view(source), from, nullptr, to);
                Bytes small(static_cast<std::size_t>(len(rng)));
                TextBuffer buffer;
                buffer_init(buffer, small.data(), 0, static_cast<std::uint32_t>(small.size()));
                const std::int32_t r = convert_text(view(source), from, &buffer, to);
                // The buffer starts empty, so a failed call has to leave 0, whether the source was
                // bad or the room too small.
                EXPECT_EQ(buffer.length, r < 0 ? 0u : static_cast<std::uint32_t>(r));
                // A failure is not compared, since a source that measures well may still lack room
                // here. Success must match, which also rules out converting a source that
                // measuring refused.
                if (r >= 0) {
                    EXPECT_EQ(r, measured);
                }
                // A source that cannot be converted has no size to allocate, so the exact-room
                // check is skipped.
                if (measured < 0) {
                    continue;
                }
                // A block of just the measured size: a measurement that is too small makes the
                // call fail, and a write past the end leaves the allocation, where a sanitizer
                // sees it.
                Bytes exact(static_cast<std::size_t>(measured));
                buffer_init(buffer, exact.data(), 0, static_cast<std::uint32_t>(exact.size()));
                EXPECT_EQ(convert_text(view(source), from, &buffer, to), measured)
                    << pair_name(from, to) << " " << testing::PrintToString(source);
            }
        }
    }
}

}  // namespace
}  // namespace zota::test
