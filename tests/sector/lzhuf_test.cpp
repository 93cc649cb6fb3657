#include "formats/sector/lzhuf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "support/memory_file.h"
#include "support/td0_builder.h"

namespace zota {
namespace {

using test::Bytes;
using test::LzToken;

constexpr std::uint64_t NO_LIMIT = 1ull << 40;

// Decodes the whole of `coded` in pieces of `piece` bytes, as many as `want`.
ResultCode decode(const Bytes& coded, std::size_t want, Bytes& out, std::size_t piece = 1 << 20,
                  std::uint64_t limit = NO_LIMIT) {
    test::MemoryStream stream(std::make_shared<Bytes>(coded));
    LzhufDecoder decoder(stream, 0, coded.size(), limit);
    out.assign(want, 0);
    for (std::size_t at = 0; at < want; at += piece) {
        ResultCode r = decoder.read(out.data() + at, std::min(piece, want - at));
        if (r != RESULT_OK) return r;
    }
    return RESULT_OK;
}

void expect_decodes(const std::vector<LzToken>& tokens, std::size_t piece = 1 << 20) {
    const Bytes plain = test::lzhuf_expand(tokens);
    Bytes out;
    ASSERT_EQ(decode(test::lzhuf_encode(tokens), plain.size(), out, piece), RESULT_OK);
    EXPECT_EQ(out, plain);
}

// Literals of every value, varied, count of them.
std::vector<LzToken> literals(std::size_t count, std::uint32_t seed = 7) {
    std::vector<LzToken> tokens;
    for (std::size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        tokens.push_back(LzToken::literal(static_cast<std::uint8_t>(i < 256 ? i : seed >> 16)));
    }
    return tokens;
}

TEST(Lzhuf, EveryPositionCodeLengthAndMatchLength) {
    std::vector<LzToken> tokens = literals(4200);
    // Upper position bits 0, 1, 4, 12, 24, 48 start the code groups of 3 to 8 bits;
    // 63 is the far end of the window.
    for (unsigned high : {0u, 1u, 3u, 4u, 11u, 12u, 23u, 24u, 47u, 48u, 63u})
        for (unsigned low : {0u, 37u, 63u}) tokens.push_back(LzToken::match(static_cast<std::uint16_t>((high << 6 | low) + 1), 5));
    for (std::uint8_t length = 3; length <= 60; ++length) tokens.push_back(LzToken::match(length * 7u, length));
    tokens.push_back(LzToken::match(1, 60));  // a copy of the byte it is writing
    tokens.push_back(LzToken::match(2, 59));
    expect_decodes(tokens);
}

TEST(Lzhuf, MatchesAcrossTheWindowsEnd) {
    // The window is written from 4036 on, so after 60 bytes it wraps. Matches whose
    // source runs over its end, and the farthest one, 4096 back.
    std::vector<LzToken> tokens = literals(5000);
    std::size_t produced = 5000;
    for (std::uint32_t from_end : {1u, 10u, 59u}) {
        const std::uint32_t at = (4036 + produced) % 4096;
        const std::uint32_t from = 4096 - from_end;
        const std::uint32_t back = (at + 4096 - from) % 4096;
        tokens.push_back(LzToken::match(static_cast<std::uint16_t>(back == 0 ? 4096 : back), 60));
        produced += 60;
    }
    tokens.push_back(LzToken::match(4096, 60));
    expect_decodes(tokens);
}

TEST(Lzhuf, TheTreeIsRebuiltAsOftenAsItFillsUp) {
    // 0x8000 symbols fill the root's count; a skewed run changes the shape on the way.
    std::vector<LzToken> tokens = literals(70000);
    for (std::size_t i = 0; i < 30000; ++i) tokens.push_back(LzToken::literal(i % 3 ? 0x00 : 0xE5));
    expect_decodes(tokens);
}

TEST(Lzhuf, PiecesOfAnySizeGiveTheSameBytes) {
    std::vector<LzToken> tokens = literals(300);
    for (int i = 0; i < 200; ++i) tokens.push_back(LzToken::match(static_cast<std::uint16_t>(1 + i % 250), 60));
    for (std::size_t piece : {1u, 7u, 59u, 4096u}) {
        SCOPED_TRACE(piece);
        expect_decodes(tokens, piece);
    }
}

TEST(Lzhuf, MatchesOfEveryDistanceNearAndFar) {
    // A match nearer than its length repeats what it writes; a farther one has its
    // source whole. Both, over the window's end, read in pieces that cut them.
    std::vector<LzToken> tokens = literals(300);
    for (std::uint16_t back = 1; back <= 70; ++back)
        for (std::uint8_t length : {3, 4, 8, 9, 17, 33, 59, 60}) tokens.push_back(LzToken::match(back, length));
    for (std::uint16_t back : {61, 255, 1000, 4000, 4095, 4096}) tokens.push_back(LzToken::match(back, 60));
    for (std::size_t piece : {1u, 5u, 64u, 1u << 20}) {
        SCOPED_TRACE(piece);
        expect_decodes(tokens, piece);
    }
}

TEST(Lzhuf, LongOutputInPiecesOfEverySize) {
    // Far more than the window comes out, read in pieces that end anywhere in a
    // match: every distance, near and far, and every length, many times over.
    std::vector<LzToken> tokens = literals(4200);
    std::uint32_t seed = 5;
    for (std::size_t i = 0; i < 6000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::uint16_t back = static_cast<std::uint16_t>(i % 3 ? 1 + (seed >> 8) % 24 : 1 + (seed >> 8) % 4096);
        tokens.push_back(LzToken::match(back, static_cast<std::uint8_t>(3 + (seed >> 20) % 58)));
        if (i % 5 == 0) tokens.push_back(LzToken::literal(static_cast<std::uint8_t>(seed >> 12)));
    }
    ASSERT_GT(test::lzhuf_expand(tokens).size(), 150000u);
    for (std::size_t piece : {1u, 6u, 61u, 512u, 40000u, 1u << 20}) {
        SCOPED_TRACE(piece);
        expect_decodes(tokens, piece);
    }
}

TEST(Lzhuf, CodesAcrossTheInputsPieces) {
    // Over 128 KiB of input is read in pieces of 64 KiB, and bits eight bytes at a
    // time where a piece has them: codes of every length straddle both seams.
    std::vector<LzToken> tokens;
    std::uint32_t seed = 99;
    for (std::size_t i = 0; i < 150000; ++i) {
        seed = seed * 1103515245u + 12345u;
        if (i > 100 && (seed >> 28) == 0)
            tokens.push_back(LzToken::match(static_cast<std::uint16_t>(1 + (seed >> 8) % 100),
                                            static_cast<std::uint8_t>(3 + (seed >> 4) % 58)));
        else
            tokens.push_back(LzToken::literal(static_cast<std::uint8_t>(seed >> 16)));
    }
    ASSERT_GT(test::lzhuf_encode(tokens).size(), 2u * 65536);
    expect_decodes(tokens);
}

TEST(Lzhuf, ThePaddingIsSixtyFourZeroBytes) {
    // No input reads as 64 zero bytes, then stops: what it gives is where 64 zero
    // bytes of input (and their own padding) begin, and it gives less.
    const auto run_out = [](const Bytes& coded, Bytes& out) {
        test::MemoryStream stream(std::make_shared<Bytes>(coded));
        LzhufDecoder decoder(stream, 0, coded.size(), NO_LIMIT);
        std::uint8_t byte;
        while (decoder.read(&byte, 1) == RESULT_OK) out.push_back(byte);
        return decoder.produced();
    };
    Bytes none, zeros;
    const std::uint64_t from_none = run_out(Bytes{}, none);
    const std::uint64_t from_zeros = run_out(Bytes(LzhufDecoder::PADDING, 0), zeros);
    EXPECT_GT(from_none, 0u);
    EXPECT_GT(from_zeros, from_none);
    ASSERT_LE(none.size(), zeros.size());
    EXPECT_TRUE(std::equal(none.begin(), none.end(), zeros.begin()));
}

TEST(Lzhuf, TheSpacesBeforeTheStartButNoFurther) {
    // An encoder sees the 60 spaces just before the first byte; nothing lies before them.
    std::vector<LzToken> tokens = literals(10);
    tokens.push_back(LzToken::match(70, 30));
    expect_decodes(tokens);
    tokens.back() = LzToken::match(71, 30);
    Bytes out;
    EXPECT_EQ(decode(test::lzhuf_encode(tokens), 40, out), RESULT_BAD_FORMAT);
    EXPECT_EQ(last_refusal(), REFUSED_DAMAGED);
}

TEST(Lzhuf, TheBytesBeforeAFaultAreGiven) {
    // The bytes before a match that reaches too far come out whole, however they
    // are asked for; only a read that needs the match fails.
    std::vector<LzToken> tokens = literals(1000);
    tokens.push_back(LzToken::match(2000, 30));
    tokens.push_back(LzToken::literal(1));
    const Bytes coded = test::lzhuf_encode(tokens);
    const Bytes plain = test::lzhuf_expand(literals(1000));
    for (std::size_t piece : {1u, 999u, 1000u}) {
        SCOPED_TRACE(piece);
        Bytes out;
        ASSERT_EQ(decode(coded, 1000, out, piece), RESULT_OK);
        EXPECT_EQ(out, plain);
        EXPECT_EQ(decode(coded, 1001, out, piece), RESULT_BAD_FORMAT);
        EXPECT_EQ(last_refusal(), REFUSED_DAMAGED);
    }
}

TEST(Lzhuf, InputThatEndsEarly) {
    const std::vector<LzToken> tokens = literals(10000);
    const Bytes coded = test::lzhuf_encode(tokens);
    Bytes out;
    // The last byte's padding bits, and a few zero bytes after it, are part of the stream.
    ASSERT_EQ(decode(coded, 10000, out), RESULT_OK);
    const Bytes half(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(coded.size() / 2));
    EXPECT_EQ(decode(half, 10000, out), RESULT_BAD_FORMAT);
    EXPECT_EQ(last_refusal(), REFUSED_PAST_END);
    // No input at all decodes only the padding, then stops.
    EXPECT_EQ(decode(Bytes{}, 1 << 20, out), RESULT_BAD_FORMAT);
}

TEST(Lzhuf, GivesNoMoreThanItsLimit) {
    std::vector<LzToken> tokens = literals(100);
    Bytes out;
    const Bytes coded = test::lzhuf_encode(tokens);
    EXPECT_EQ(decode(coded, 100, out, 10, 100), RESULT_OK);
    EXPECT_EQ(decode(coded, 100, out, 10, 99), RESULT_BAD_FORMAT);
}

}  // namespace
}  // namespace zota
