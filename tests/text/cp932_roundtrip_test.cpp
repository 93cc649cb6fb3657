// Every character of code page 932 through each encoding and back.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "tests/text/text_test_util.h"
#include "text/cp932.h"

namespace zota::test {
namespace {

struct Cp932Char {
    Bytes sjis;
    std::uint32_t unit;
};

// NUL and every one- and two-byte Shift-JIS character the code page maps.
std::vector<Cp932Char> all_characters() {
    std::vector<Cp932Char> out;
    out.push_back({bytes({0x00}), 0});
    for (std::uint32_t lead = 1; lead < 256; ++lead) {
        for (std::uint32_t trail = 0; trail < 256; ++trail) {
            const std::uint8_t in[2] = {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)};
            std::uint32_t length = 0;
            if (!CHAR_OPS.char_validate[ENC_SJIS](in, 2, length)) continue;
            if (length == 1 && trail != 0) continue;  // each single byte once
            const std::uint16_t unit = cp932_to_unicode(in, length);
            if (unit != 0) out.push_back({Bytes(in, in + length), unit});
        }
    }
    return out;
}

// The converted text, or nothing when the conversion fails; measuring first and
// converting into exactly that room.
std::optional<Bytes> convert(const Bytes& source, TextEncoding from, TextEncoding to) {
    const std::int32_t measured = convert_text(view(source), from, nullptr, to);
    if (measured < 0) return std::nullopt;
    Bytes out(static_cast<std::size_t>(measured));
    TextBuffer buffer;
    buffer_init(buffer, out.data(), 0, static_cast<std::uint32_t>(out.size()));
    if (convert_text(view(source), from, &buffer, to) != measured || buffer.length != out.size()) {
        ADD_FAILURE() << "measured " << measured << " but converted " << buffer.length;
        return std::nullopt;
    }
    return out;
}

const TextEncoding UTF_ENCODINGS[] = {ENC_UTF8, ENC_UTF16LE, ENC_UTF16BE, ENC_UTF32LE, ENC_UTF32BE};

// Through UTF-8, UTF-16 and UTF-32 a character comes back as the code the code
// page encodes its Unicode value to (the same bytes, except for the duplicated
// codes of the extension rows). Through EUC-JP it comes back byte for byte, and
// only the rows beyond 0x7E (leads F0-FC) have no EUC-JP form.
TEST(Cp932RoundTrip, EveryCharacterThroughEveryEncodingAndBack) {
    const std::vector<Cp932Char> chars = all_characters();
    EXPECT_EQ(chars.size(), 1u + 127u + 63u + 9604u);
    std::uint32_t identical = 0, without_euc = 0;
    for (const Cp932Char& c : chars) {
        SCOPED_TRACE(testing::PrintToString(c.sjis));
        std::uint8_t canonical_bytes[2] = {};
        const std::uint32_t n = cp932_from_unicode(static_cast<std::uint16_t>(c.unit), canonical_bytes);
        ASSERT_NE(n, 0u);
        const Bytes canonical(canonical_bytes, canonical_bytes + n);
        if (canonical == c.sjis) ++identical;
        const std::optional<Bytes> canonical_euc = convert(canonical, ENC_SJIS, ENC_EUCJP);

        for (TextEncoding e : UTF_ENCODINGS) {
            SCOPED_TRACE(encoding_name(e));
            const Bytes form = encode_unicode(c.unit, e);
            EXPECT_EQ(convert(c.sjis, ENC_SJIS, e), form);
            EXPECT_EQ(convert(form, e, ENC_SJIS), canonical);
            EXPECT_EQ(convert(form, e, ENC_EUCJP), canonical_euc);
            for (TextEncoding other : UTF_ENCODINGS) {
                EXPECT_EQ(convert(form, e, other), encode_unicode(c.unit, other)) << "to " << encoding_name(other);
            }
        }

        const std::optional<Bytes> euc = convert(c.sjis, ENC_SJIS, ENC_EUCJP);
        if (c.sjis.size() == 2 && c.sjis[0] >= 0xF0) {
            EXPECT_FALSE(euc.has_value());
            ++without_euc;
            continue;
        }
        ASSERT_TRUE(euc.has_value());
        std::uint32_t length = 0;
        EXPECT_TRUE(CHAR_OPS.char_validate[ENC_EUCJP](euc->data(), static_cast<std::uint32_t>(euc->size()), length));
        EXPECT_EQ(length, euc->size());
        EXPECT_EQ(convert(*euc, ENC_EUCJP, ENC_SJIS), c.sjis);
        for (TextEncoding e : UTF_ENCODINGS) {
            EXPECT_EQ(convert(*euc, ENC_EUCJP, e), encode_unicode(c.unit, e)) << "to " << encoding_name(e);
        }
    }
    EXPECT_EQ(without_euc, 1880u + 388u);  // user-defined area and the IBM extension rows
    EXPECT_EQ(chars.size() - identical, 398u);  // codes whose Unicode value encodes to another code
}

// All of it as one text, once round the seven encodings each way.
TEST(Cp932RoundTrip, WholeRepertoireAsOneTextRoundAllEncodings) {
    Bytes text;
    std::set<std::uint32_t> seen;
    for (const Cp932Char& c : all_characters()) {
        std::uint8_t b[2] = {};
        const std::uint32_t n = cp932_from_unicode(static_cast<std::uint16_t>(c.unit), b);
        if (b[0] >= 0xF0 && n == 2) continue;  // no EUC-JP form
        if (seen.insert(c.unit).second) text.insert(text.end(), b, b + n);
    }
    const TextEncoding forward[] = {ENC_SJIS,    ENC_EUCJP,   ENC_UTF8,    ENC_UTF16LE,
                                    ENC_UTF16BE, ENC_UTF32LE, ENC_UTF32BE, ENC_SJIS};
    for (bool reverse : {false, true}) {
        Bytes current = text;
        for (std::size_t i = 0; i + 1 < std::size(forward); ++i) {
            const TextEncoding from = reverse ? forward[std::size(forward) - 1 - i] : forward[i];
            const TextEncoding to = reverse ? forward[std::size(forward) - 2 - i] : forward[i + 1];
            SCOPED_TRACE(std::string(encoding_name(from)) + " -> " + encoding_name(to));
            std::optional<Bytes> next = convert(current, from, to);
            ASSERT_TRUE(next.has_value());
            current = std::move(*next);
        }
        EXPECT_EQ(current, text);
    }
}

}  // namespace
}  // namespace zota::test
