// The per-character table: boundaries, validation, ordering and digits of each
// encoding.
#include <gtest/gtest.h>

#include "tests/text/text_test_util.h"

namespace zota::test {
namespace {

// An input with the verdict and length that char_validate must give. The passing rows end with
// their character; bytes left over behind a complete character are covered by the UTF-8 sweep
// below.
struct ValidateCase {
    TextEncoding enc;
    Bytes in;
    bool ok;
    // Not compared when ok is false, so the 0 in those rows just fills the field and does not
    // promise what a failed call leaves in the length.
    std::uint32_t length;
};

// Surrogates are treated differently by encoding: a lone low one in UTF-16 (0xDC00) and a
// surrogate value in UTF-32 (0xD800) pass, a UTF-16 high one must be followed by a low one, and
// UTF-8 rejects an encoded one. An empty input fails although a NUL character passes. The UTF-32
// limit is checked from both sides: FF FF 10 00 is 0x10FFFF and passes, 00 00 11 00 is 0x110000
// and fails.
TEST(CharValidate, AcceptsCompleteCharactersOnly) {
    const ValidateCase cases[] = {
        // Shift-JIS
        {ENC_SJIS, {}, false, 0},
        {ENC_SJIS, bytes({0x41}), true, 1},
        {ENC_SJIS, bytes({0x00}), true, 1},
        {ENC_SJIS, bytes({0xA1}), true, 1},
        {ENC_SJIS, bytes({0xDF}), true, 1},
        {ENC_SJIS, bytes({0x80}), false, 0},
        {ENC_SJIS, bytes({0xA0}), false, 0},
        {ENC_SJIS, bytes({0xFD}), false, 0},
        {ENC_SJIS, bytes({0xFF, 0x40}), false, 0},
        {ENC_SJIS, bytes({0x81, 0x40}), true, 2},
        {ENC_SJIS, bytes({0xE0, 0x7E}), true, 2},
        {ENC_SJIS, bytes({0xFC, 0xFC}), true, 2},
        {ENC_SJIS, bytes({0x82}), false, 0},  // lead byte cut off
        {ENC_SJIS, bytes({0x82, 0x7F}), false, 0},
        {ENC_SJIS, bytes({0x82, 0x3F}), false, 0},
        {ENC_SJIS, bytes({0x82, 0xFD}), false, 0},
        {ENC_SJIS, bytes({0x82, 0x00}), false, 0},
        // UTF-16
        {ENC_UTF16LE, bytes({0x41}), false, 0},
        {ENC_UTF16LE, bytes({0x41, 0x00}), true, 2},
        {ENC_UTF16LE, bytes({0x00, 0xDC}), true, 2},  // lone low surrogate passes
        {ENC_UTF16LE, bytes({0x00, 0xD8, 0x00, 0xDC}), true, 4},
        {ENC_UTF16LE, bytes({0x00, 0xD8, 0x41, 0x00}), false, 0},
        {ENC_UTF16LE, bytes({0x00, 0xD8, 0x00}), false, 0},
        {ENC_UTF16LE, bytes({0x00, 0xD8}), false, 0},
        {ENC_UTF16BE, bytes({0x00, 0x41}), true, 2},
        {ENC_UTF16BE, bytes({0xD8, 0x00, 0xDC, 0x00}), true, 4},
        {ENC_UTF16BE, bytes({0xD8, 0x00, 0x00, 0x41}), false, 0},
        // EUC-JP
        {ENC_EUCJP, bytes({0x7F}), true, 1},
        {ENC_EUCJP, bytes({0xA1, 0xA1}), true, 2},
        {ENC_EUCJP, bytes({0xA1, 0xA0}), false, 0},
        {ENC_EUCJP, bytes({0xA1}), false, 0},
        {ENC_EUCJP, bytes({0x8E, 0xB1}), true, 2},
        {ENC_EUCJP, bytes({0x8E, 0xE0}), false, 0},
        {ENC_EUCJP, bytes({0x8F, 0xA1, 0xA1}), true, 3},
        {ENC_EUCJP, bytes({0x8F, 0xA1}), false, 0},
        {ENC_EUCJP, bytes({0x80}), false, 0},
        {ENC_EUCJP, bytes({0x00}), true, 1},
        {ENC_EUCJP, bytes({0x8E, 0xA1}), true, 2},
        {ENC_EUCJP, bytes({0x8E, 0xDF}), true, 2},
        {ENC_EUCJP, bytes({0x8E, 0xA0}), false, 0},
        {ENC_EUCJP, bytes({0x8E}), false, 0},
        {ENC_EUCJP, bytes({0xFE, 0xFE}), true, 2},
        {ENC_EUCJP, bytes({0xA1, 0xFF}), false, 0},
        {ENC_EUCJP, bytes({0xFF, 0xA1}), false, 0},
        {ENC_EUCJP, bytes({0x8D, 0xA1}), false, 0},
        {ENC_EUCJP, bytes({0x90, 0xA1}), false, 0},
        {ENC_EUCJP, bytes({0xA0, 0xA1}), false, 0},
        {ENC_EUCJP, bytes({0x8F, 0xFE, 0xFE}), true, 3},
        {ENC_EUCJP, bytes({0x8F, 0xA1, 0xA0}), false, 0},
        {ENC_EUCJP, bytes({0x8F, 0xA0, 0xA1}), false, 0},
        // UTF-8
        {ENC_UTF8, bytes({0x41}), true, 1},
        {ENC_UTF8, bytes({0xC2, 0x80}), true, 2},
        {ENC_UTF8, bytes({0xC1, 0xBF}), false, 0},  // overlong
        {ENC_UTF8, bytes({0xE0, 0x80, 0x80}), false, 0},
        {ENC_UTF8, bytes({0xE0, 0xA0, 0x80}), true, 3},
        {ENC_UTF8, bytes({0xED, 0xA0, 0x80}), false, 0},  // surrogate
        {ENC_UTF8, bytes({0xED, 0x9F, 0xBF}), true, 3},
        {ENC_UTF8, bytes({0xE3, 0x81}), false, 0},
        {ENC_UTF8, bytes({0xE3, 0x81, 0x41}), false, 0},
        {ENC_UTF8, bytes({0xF0, 0x90, 0x80, 0x80}), true, 4},
        {ENC_UTF8, bytes({0xF4, 0x90, 0x80, 0x80}), false, 0},  // above U+10FFFF
        {ENC_UTF8, bytes({0xF5, 0x80, 0x80, 0x80}), false, 0},
        {ENC_UTF8, bytes({0x80}), false, 0},
        // UTF-32
        {ENC_UTF32LE, bytes({0x41, 0, 0, 0}), true, 4},
        {ENC_UTF32LE, bytes({0xFF, 0xFF, 0x10, 0}), true, 4},
        {ENC_UTF32LE, bytes({0, 0, 0x11, 0}), false, 0},
        {ENC_UTF32LE, bytes({0, 0xD8, 0, 0}), true, 4},
        {ENC_UTF32LE, bytes({0x41, 0, 0}), false, 0},
        {ENC_UTF32BE, bytes({0, 0, 0, 0x41}), true, 4},
        {ENC_UTF32BE, bytes({0, 0x11, 0, 0}), false, 0},
    };
    for (const auto& c : cases) {
        std::uint32_t length = 0;
        // The table is indexed by the encoding's value, so its entries must stay in the order of
        // the TextEncoding values. In the empty row the size is 0 and there is no byte behind the
        // pointer, so the size has to be tested before the first read.
        const bool ok = CHAR_OPS.char_validate[c.enc](c.in.data(), static_cast<std::uint32_t>(c.in.size()), length);
        // All rows run through the same checks, so the encoding and bytes are added to the failure
        // message to tell which row failed.
        SCOPED_TRACE(testing::Message() << encoding_name(c.enc) << " " << testing::PrintToString(c.in));
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(length, c.length);
        }
    }
}

// Well-formed UTF-8 from the encoding form itself: the bit patterns, the shortest
// form, no surrogates, nothing above 0x10FFFF.
std::uint32_t utf8_oracle(const std::uint8_t* p, std::uint32_t n) {
    // The first byte is read before n is looked at, so the caller must supply at least one byte;
    // the sweep below starts at n = 1.
    const std::uint8_t b = p[0];
    std::uint32_t len, value;
    if (b < 0x80) return n >= 1 ? 1 : 0;
    // The leading one bits give the length and the bits after them start the value. C0, C1 and F5
    // to F7 get through this step and are turned away by the value checks at the end, while 80 to
    // BF and F8 to FF match no pattern.
    if ((b & 0xE0) == 0xC0) len = 2, value = b & 0x1Fu;
    else if ((b & 0xF0) == 0xE0) len = 3, value = b & 0x0Fu;
    else if ((b & 0xF8) == 0xF0) len = 4, value = b & 0x07u;
    else return 0;
    // Must come before the loop, which would otherwise read bytes past n.
    if (n < len) return 0;
    for (std::uint32_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        // A continuation byte adds six bits: for E3 81 82 the value goes from 3 to 0xC1 to 0x3042.
        value = value << 6 | (p[i] & 0x3Fu);
    }
    // Smallest value that needs a given length, indexed by that length. Slots 0 and 1 just line up
    // the index, as len is 2 to 4 here. C1 BF decodes to 0x7F, which is below 0x80 and therefore
    // overlong.
    const std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < shortest[len] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
    return len;
}

// Compares char_validate with the independent decoder above. The first two bytes take all 256
// values because the lead byte narrows the range of the second one: E0 needs A0 or more, ED needs
// 9F or less, F4 needs 8F or less.
TEST(CharValidate, Utf8AgreesWithTheEncodingForm) {
    // Both sides of each end of the continuation range (7F and 80, BF and C0) plus the extremes.
    // The later bytes have no lead-dependent range, so six values suffice and keep the sweep at
    // 256 * 256 * 6 * 6 inputs, about 2.4 million.
    const std::uint8_t tails[] = {0x00, 0x7F, 0x80, 0xBF, 0xC0, 0xFF};
    for (std::uint32_t lead = 0; lead < 256; ++lead) {
        for (std::uint32_t second = 0; second < 256; ++second) {
            for (std::uint8_t third : tails) {
                for (std::uint8_t fourth : tails) {
                    const std::uint8_t in[4] = {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(second),
                                                third, fourth};
                    // Short lengths cut a character off, and long ones leave surplus bytes behind
                    // it that must not alter the answer: 41 followed by three other bytes still
                    // has length 1 at n = 4.
                    for (std::uint32_t n = 1; n <= 4; ++n) {
                        std::uint32_t length = 0;
                        const bool ok = CHAR_OPS.char_validate[ENC_UTF8](in, n, length);
                        const std::uint32_t expected = utf8_oracle(in, n);
                        // A fatal assertion, so that one wrong rule ends the test at its first
                        // input instead of reporting a failure for a large part of the sweep.
                        ASSERT_EQ(ok, expected != 0) << std::hex << lead << " " << second << " " << int(third) << " "
                                                     << int(fourth) << " n=" << n;
                        if (ok) {
                            ASSERT_EQ(length, expected);
                            // Asked only after validation succeeded, because char_length sees the
                            // first byte alone: E0 gives 3 even though E0 80 80 is refused.
                            ASSERT_EQ(CHAR_OPS.char_length[ENC_UTF8](in), expected);
                        }
                    }
                }
            }
        }
    }
}

struct LengthCase {
    TextEncoding enc;
    // One whole code unit of 1, 2 or 4 bytes and nothing more. char_length is given no size, so
    // reading beyond the first unit would run off this block.
    Bytes first_unit;
    // 0 means that no character begins with this unit.
    std::uint32_t length;
};

// A nonzero length is no proof of validity: UTF-32 gives 4 even for FF FF FF FF. The UTF-16 rows
// also catch swapped byte order, since the bytes 00 D8 are the high surrogate 0xD800 in little
// endian (length 4) but the ordinary unit 0x00D8 in big endian (length 2).
TEST(CharLength, ComesFromTheFirstUnit) {
    const LengthCase cases[] = {
        {ENC_SJIS, bytes({0x00}), 1}, {ENC_SJIS, bytes({0x7F}), 1}, {ENC_SJIS, bytes({0x80}), 0},
        {ENC_SJIS, bytes({0x81}), 2}, {ENC_SJIS, bytes({0x9F}), 2}, {ENC_SJIS, bytes({0xA0}), 0},
        {ENC_SJIS, bytes({0xA1}), 1}, {ENC_SJIS, bytes({0xDF}), 1}, {ENC_SJIS, bytes({0xE0}), 2},
        {ENC_SJIS, bytes({0xFC}), 2}, {ENC_SJIS, bytes({0xFD}), 0}, {ENC_SJIS, bytes({0xFF}), 0},
        {ENC_UTF16LE, bytes({0x00, 0xD8}), 4}, {ENC_UTF16LE, bytes({0xFF, 0xDB}), 4},
        {ENC_UTF16LE, bytes({0x00, 0xDC}), 2}, {ENC_UTF16BE, bytes({0xD8, 0x00}), 4},
        {ENC_UTF16BE, bytes({0x00, 0xD8}), 2}, {ENC_EUCJP, bytes({0x8E}), 2},
        {ENC_EUCJP, bytes({0x8F}), 3}, {ENC_EUCJP, bytes({0x8D}), 0},
        {ENC_EUCJP, bytes({0xA0}), 0}, {ENC_EUCJP, bytes({0xFE}), 2},
        {ENC_EUCJP, bytes({0x7F}), 1}, {ENC_EUCJP, bytes({0x80}), 0},
        {ENC_EUCJP, bytes({0x90}), 0}, {ENC_EUCJP, bytes({0xA1}), 2},
        {ENC_EUCJP, bytes({0xFF}), 0}, {ENC_UTF8, bytes({0x80}), 0},
        {ENC_UTF8, bytes({0xDF}), 2}, {ENC_UTF8, bytes({0xE0}), 3},
        {ENC_UTF8, bytes({0xF0}), 4}, {ENC_UTF32LE, bytes({0, 0, 0, 0}), 4},
        {ENC_UTF8, bytes({0xC1}), 0}, {ENC_UTF8, bytes({0xC2}), 2},
        {ENC_UTF8, bytes({0xEF}), 3}, {ENC_UTF8, bytes({0xF4}), 4},
        {ENC_UTF8, bytes({0xF5}), 0}, {ENC_UTF32BE, bytes({0xFF, 0xFF, 0xFF, 0xFF}), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << encoding_name(c.enc) << " " << testing::PrintToString(c.first_unit));
        EXPECT_EQ(CHAR_OPS.char_length[c.enc](c.first_unit.data()), c.length);
    }
}

struct CompareCase {
    TextEncoding enc;
    Bytes a, b;
    // Whether A-Z and a-z compare as equal.
    bool fold;
    // Compared for equality, so the function must return exactly -1, 0 or 1; a difference such as
    // -32 would fail although its sign is right.
    int expected;
};

// Rows come from places where a plain byte comparison or a careless fold goes wrong. In EUC-JP the
// three bytes 8F A1 A1 order after FE FE because they are longer, although 8F is less than FE. In
// UTF-16 the pair D800 DC00 orders after 0xFFFF because it stands for 0x10000. 5B and 7B differ by
// 0x20 just as A and a do, yet must not fold.
TEST(CharCompare, OrdersCharacters) {
    const CompareCase cases[] = {
        // A shorter Shift-JIS character orders first whatever its bytes.
        {ENC_SJIS, bytes({0xDF}), bytes({0x81, 0x40}), false, -1},
        {ENC_SJIS, bytes({0x81, 0x40}), bytes({0xDF}), false, 1},
        {ENC_SJIS, bytes({0x41}), bytes({0x61}), true, 0},
        {ENC_SJIS, bytes({0x61}), bytes({0x41}), true, 0},
        {ENC_SJIS, bytes({0x41}), bytes({0x61}), false, -1},
        {ENC_SJIS, bytes({0x82, 0x60}), bytes({0x82, 0x81}), true, -1},  // full-width letters never fold
        {ENC_SJIS, bytes({0x82, 0xA0}), bytes({0x82, 0xA0}), false, 0},
        {ENC_SJIS, bytes({0x5B}), bytes({0x7B}), true, -1},  // only A-Z fold
        {ENC_SJIS, bytes({0x40}), bytes({0x60}), true, -1},
        {ENC_EUCJP, bytes({0xA1, 0xA1}), bytes({0x41}), false, 1},
        {ENC_UTF16LE, bytes({0x44, 0}), bytes({0x64, 0}), true, 0},
        {ENC_UTF16LE, bytes({0x44, 0}), bytes({0x64, 0}), false, -1},
        {ENC_UTF16LE, bytes({0x00, 0xD8, 0x00, 0xDC}), bytes({0xFF, 0xFF}), false, 1},
        {ENC_UTF16LE, bytes({0x00, 0xDC}), bytes({0x00, 0xD8, 0x00, 0xDC}), false, -1},
        {ENC_UTF16LE, bytes({0x00, 0x01}), bytes({0xFF, 0x00}), false, 1},  // by value, not by bytes
        {ENC_UTF16BE, bytes({0, 0x41}), bytes({0, 0x42}), false, -1},
        {ENC_UTF16BE, bytes({0, 0x5A}), bytes({0, 0x7A}), true, 0},
        {ENC_UTF8, bytes({0xC3, 0xA9}), bytes({0x7A}), false, 1},
        {ENC_UTF8, bytes({0x41}), bytes({0x61}), true, 0},
        {ENC_UTF8, bytes({0xF0, 0x90, 0x80, 0x80}), bytes({0xEF, 0xBF, 0xBF}), false, 1},
        {ENC_UTF8, bytes({0xE3, 0x81, 0x82}), bytes({0xE3, 0x81, 0x81}), false, 1},
        {ENC_UTF8, bytes({0xF4, 0x8F, 0xBF, 0xBF}), bytes({0xF0, 0x90, 0x80, 0x80}), false, 1},
        {ENC_UTF8, bytes({0xC3, 0x89}), bytes({0xC3, 0xA9}), true, -1},  // only ASCII folds
        {ENC_EUCJP, bytes({0x8E, 0xB1}), bytes({0xA1, 0xA1}), false, -1},
        {ENC_EUCJP, bytes({0x8F, 0xA1, 0xA1}), bytes({0xFE, 0xFE}), false, 1},
        {ENC_EUCJP, bytes({0x5A}), bytes({0x7A}), true, 0},
        {ENC_EUCJP, bytes({0xA3, 0xC1}), bytes({0xA3, 0xE1}), true, -1},  // full-width letters never fold
        {ENC_UTF32BE, bytes({0, 0x10, 0xFF, 0xFF}), bytes({0, 0, 0xFF, 0xFF}), false, 1},
        {ENC_UTF32LE, bytes({0x5B, 0, 0, 0}), bytes({0x7B, 0, 0, 0}), true, -1},
        {ENC_UTF32LE, bytes({0x41, 0, 0, 0}), bytes({0x61, 0, 0, 0}), true, 0},
        {ENC_UTF32BE, bytes({0, 0, 1, 0}), bytes({0, 0, 0, 0xFF}), false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << encoding_name(c.enc) << " " << testing::PrintToString(c.a) << " vs "
                                        << testing::PrintToString(c.b) << (c.fold ? " folded" : ""));
        EXPECT_EQ(CHAR_OPS.char_compare[c.enc](c.a.data(), static_cast<std::uint32_t>(c.a.size()), c.b.data(),
                                               static_cast<std::uint32_t>(c.b.size()), c.fold),
                  c.expected);
    }
}

// One character and the answers of three functions about it. The fields are independent: 2F is
// ASCII but neither digit nor letter.
struct AsciiCase {
    TextEncoding enc;
    Bytes in;
    int digit;   // -1: not a digit
    bool letter;
    int ascii;   // -1: not ASCII
};

// The multi-byte rows have a low byte that looks like ASCII while the character is not: 35 01 in
// UTF-16LE is 0x0135, not the digit 5, and 61 00 01 00 in UTF-32LE is 0x10061, not the letter a.
// Testing the low byte alone would accept both.
TEST(CharAscii, AcceptsOnlyThePlainSingleUnitForm) {
    const AsciiCase cases[] = {
        {ENC_SJIS, bytes({0x30}), 0, false, 0x30},
        {ENC_SJIS, bytes({0x39}), 9, false, 0x39},
        {ENC_SJIS, bytes({0x2F}), -1, false, 0x2F},
        {ENC_SJIS, bytes({0x3A}), -1, false, 0x3A},
        {ENC_SJIS, bytes({0x7A}), -1, true, 0x7A},
        {ENC_SJIS, bytes({0xB1}), -1, false, -1},
        {ENC_SJIS, bytes({0x82, 0x4F}), -1, false, -1},  // full-width zero
        {ENC_UTF8, bytes({0x35}), 5, false, 0x35},
        {ENC_UTF8, bytes({0x61}), -1, true, 0x61},
        {ENC_UTF8, bytes({0xC3, 0xA9}), -1, false, -1},
        {ENC_UTF8, bytes({0xEF, 0xBC, 0x91}), -1, false, -1},  // full-width one
        {ENC_EUCJP, bytes({0x39}), 9, false, 0x39},
        {ENC_EUCJP, bytes({0x5A}), -1, true, 0x5A},
        {ENC_EUCJP, bytes({0x7F}), -1, false, 0x7F},
        {ENC_EUCJP, bytes({0x8E, 0xB1}), -1, false, -1},
        {ENC_EUCJP, bytes({0xA3, 0xB0}), -1, false, -1},  // full-width zero
        {ENC_UTF32LE, bytes({0x7F, 0, 0, 0}), -1, false, 0x7F},
        {ENC_UTF32LE, bytes({0x80, 0, 0, 0}), -1, false, -1},
        {ENC_UTF32LE, bytes({0x61, 0, 1, 0}), -1, false, -1},
        {ENC_UTF32BE, bytes({0, 0, 0, 0x30}), 0, false, 0x30},
        {ENC_UTF16LE, bytes({0x35, 0x00}), 5, false, 0x35},
        {ENC_UTF16LE, bytes({0x35, 0x01}), -1, false, -1},
        {ENC_UTF16LE, bytes({0x41, 0x00}), -1, true, 0x41},
        {ENC_UTF16LE, bytes({0xE9, 0x00}), -1, false, -1},
        {ENC_UTF16BE, bytes({0x00, 0x37}), 7, false, 0x37},
        {ENC_UTF16BE, bytes({0x01, 0x37}), -1, false, -1},
        {ENC_UTF32LE, bytes({0x33, 0, 0, 0}), 3, false, 0x33},
        {ENC_UTF32LE, bytes({0x33, 0, 0, 1}), -1, false, -1},
        {ENC_UTF32BE, bytes({0, 0, 0, 0x5A}), -1, true, 0x5A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << encoding_name(c.enc) << " " << testing::PrintToString(c.in));
        const auto n = static_cast<std::uint32_t>(c.in.size());
        // Starts outside 0 to 9, so a function that reports success without storing the digit is
        // caught, even for the digit 0.
        std::uint32_t digit = 99;
        EXPECT_EQ(CHAR_OPS.char_digit[c.enc](c.in.data(), n, digit), c.digit >= 0);
        // What a refused character leaves in the output is not checked, so callers should go by
        // the return value.
        if (c.digit >= 0) {
            EXPECT_EQ(digit, static_cast<std::uint32_t>(c.digit));
        }
        EXPECT_EQ(CHAR_OPS.char_is_letter[c.enc](c.in.data(), n), c.letter);
        // No row expects the ASCII value 0, so this start value reveals a result that was never
        // stored.
        std::uint8_t ascii = 0;
        EXPECT_EQ(CHAR_OPS.char_to_ascii[c.enc](c.in.data(), n, &ascii), c.ascii >= 0);
        if (c.ascii >= 0) {
            EXPECT_EQ(ascii, c.ascii);
        }
        // The output pointer is optional: with null the function must give the same yes or no
        // without storing anything.
        EXPECT_EQ(CHAR_OPS.char_to_ascii[c.enc](c.in.data(), n, nullptr), c.ascii >= 0);
    }
}

// A constant may hold several characters, written one after another in the encoding's own units.
// Space and tab in UTF-16LE are thus 20 00 09 00, four bytes, and the mark in UTF-32BE has its 2E
// in the last byte.
TEST(CharConstants, AreWrittenInEachEncodingsUnits) {
    EXPECT_EQ(to_bytes(text_constant(CHARS_LINE_BREAKS, ENC_SJIS)), bytes({0x0D, 0x0A}));
    EXPECT_EQ(to_bytes(text_constant(CHARS_BLANKS, ENC_UTF16LE)), bytes({0x20, 0, 0x09, 0}));
    EXPECT_EQ(to_bytes(text_constant(CHARS_CR, ENC_UTF16BE)), bytes({0, 0x0D}));
    EXPECT_EQ(to_bytes(text_constant(CHARS_LF, ENC_UTF32LE)), bytes({0x0A, 0, 0, 0}));
    EXPECT_EQ(to_bytes(text_constant(CHARS_EXTENSION_MARK, ENC_UTF32BE)), bytes({0, 0, 0, 0x2E}));
#ifdef _WIN32
    EXPECT_EQ(to_bytes(text_constant(CHARS_PATH_SEPARATOR, ENC_UTF16LE)), bytes({0x5C, 0}));
#else
    EXPECT_EQ(to_bytes(text_constant(CHARS_PATH_SEPARATOR, ENC_UTF16LE)), bytes({0x2F, 0}));
#endif
    // A value that no encoding uses here yields an empty view, so a lookup by a bad encoding finds
    // no characters.
    EXPECT_EQ(text_constant(CHARS_CR, static_cast<TextEncoding>(7)).length, 0u);
}

TEST(Terminator, WidthFollowsTheCodeUnit) {
    // Indexed by the numeric value of the encoding, so reordering the enum breaks this list.
    // Values 7 and 8 get the widest terminator, four bytes, whereas text_constant returns an empty
    // view for 7.
    const std::uint32_t widths[] = {1, 1, 1, 2, 2, 4, 4, 4, 4};
    for (std::uint32_t e = 0; e < 9; ++e) {
        const TextView t = terminator_of(static_cast<TextEncoding>(e));
        EXPECT_EQ(t.length, widths[e]) << "encoding " << e;
        // Terminators of all widths start at the same data, so NUL_CHAR has to be at least as long
        // as the widest one, four bytes.
        EXPECT_EQ(t.data, NUL_CHAR);
    }
}

}  // namespace
}  // namespace zota::test
