// Both ways of computing the CRC-16 against the published check value and against
// the bit-at-a-time definition, at every length around their block sizes, every
// alignment and any starting register.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "formats/track/bitstream.h"
#include "formats/track/crc16.h"
#include "support/bit_oracle.h"

namespace zota {
namespace {

using Update = std::uint16_t (*)(std::uint16_t, const std::uint8_t*, std::size_t);

struct Path {
    const char* name;
    Update update;
    bool available;
};

// The table is offered unconditionally and the carry-less multiply only where the processor has
// it, so a caller checks available before it calls update.
std::vector<Path> paths() {
    return {{"table", crc16_paths::update_table, true},
            {"clmul", crc16_paths::update_clmul, crc16_paths::clmul_available()}};
}

TEST(Crc16Paths, CheckValue) {
    const auto* text = reinterpret_cast<const std::uint8_t*>("123456789");
    for (const Path& p : paths()) {
        if (!p.available) continue;
        EXPECT_EQ(p.update(0xFFFF, text, 9), 0x29B1) << p.name;
        // No bytes must give the register back unchanged, however large a block the method works
        // in.
        EXPECT_EQ(p.update(0xFFFF, text, 0), 0xFFFF) << p.name;
    }
    EXPECT_EQ(crc16(text, 9), 0x29B1);
}

TEST(Crc16Paths, EveryLengthAlignmentAndRegister) {
    std::mt19937 rng(16);
    // The furthest read ends at 15 + 1076 = 1091, inside these 1116 bytes: the largest alignment
    // plus the last length the loop reaches.
    std::vector<std::uint8_t> bytes(16 + 1100);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    for (const Path& p : paths()) {
        if (!p.available) {
            std::cout << "[  SKIPPED ] " << p.name << ": not on this processor\n";
            continue;
        }
        // Lengths go up by one to 300, then by 97: 397, 494 and so on to 1076, the last that is
        // not above 1100.
        for (std::size_t length = 0; length <= 1100; length += length < 300 ? 1 : 97)
            for (std::size_t align : {0, 1, 7, 8, 15}) {
                // A random start catches an update that counts on 0xFFFF or drops the register it
                // was given.
                const auto start = static_cast<std::uint16_t>(rng());
                std::uint16_t want = start;
                oracle::crc16_update(want, bytes.data() + align, length);
                ASSERT_EQ(p.update(start, bytes.data() + align, length), want)
                    << p.name << " length " << length << " align " << align;
            }
    }
}

TEST(Crc16Paths, SplitUpdatesGiveTheWholeCrc) {
    std::vector<std::uint8_t> bytes(1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::uint16_t whole = crc16(bytes.data(), bytes.size());
    for (std::size_t split : {0, 1, 15, 16, 63, 64, 65, 500, 1023, 1024}) {
        std::uint16_t crc = 0xFFFF;
        // The register left by the first piece is the start of the second, so the order of the two
        // calls matters. Splits 0 and 1024 leave one of the pieces empty.
        crc16_update(crc, bytes.data(), split);
        crc16_update(crc, bytes.data() + split, bytes.size() - split);
        EXPECT_EQ(crc, whole) << split;
    }
}

}  // namespace
}  // namespace zota
