// Each way the decoder can run (plain words, 128-bit and 256-bit vectors) against
// the bit-at-a-time reference, where they differ: data fields of every length
// around the vector widths, at every bit offset, with a broken clock anywhere, and
// gap runs ending anywhere in a vector step.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "formats/track/bitstream.h"
#include "support/bit_oracle.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct PathCase {
    CellPath path;
    const char* name;
};
constexpr PathCase kPaths[] = {{CellPath::WORDS, "words"}, {CellPath::SSE2, "sse2"}, {CellPath::AVX2, "avx2"}};

// Pins a path for a scope; the widest one again after it.
class PinnedPath {
public:
    explicit PinnedPath(CellPath path) : ok_(bitstream_paths::use(path)) {}
    ~PinnedPath() { bitstream_paths::use(bitstream_paths::best()); }
    PinnedPath(const PinnedPath&) = delete;
    PinnedPath& operator=(const PinnedPath&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

TEST(BitstreamPaths, WordsAreAlwaysThereAndTheBestIsAvailable) {
    EXPECT_TRUE(bitstream_paths::available(CellPath::WORDS));
    EXPECT_TRUE(bitstream_paths::available(bitstream_paths::best()));
    for (const PathCase& p : kPaths) EXPECT_EQ(bitstream_paths::use(p.path), bitstream_paths::available(p.path));
    bitstream_paths::use(bitstream_paths::best());
}

// Lengths around the 16- and 32-byte steps and the 4-byte words.
constexpr std::uint32_t kCounts[] = {0, 1, 3, 4, 5, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 97, 130, 1024};

// A data field of `count` bytes, its first cell `first_bit` raw bits into the
// stream after a lead byte that sets the bit before it; byte `broken` (if below
// count) with a broken clock; `tail` raw bytes of gap after it.
struct Field {
    Bytes raw;  // from the byte holding the first cell
    std::uint8_t prev = 0;
};

Field make_field(bool fm, bool lsb, unsigned first_bit, std::uint32_t count, std::uint32_t broken, unsigned tail,
                 std::mt19937& rng) {
    test::CellWriter w;
    for (unsigned i = 0; i < first_bit; ++i) w.raw_bit(rng() & 1);
    const std::uint8_t lead = static_cast<std::uint8_t>(rng());
    if (fm)
        w.fm_byte(lead);
    else
        w.mfm_byte(lead);
    Field f;
    f.prev = lead & 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t v = static_cast<std::uint8_t>(rng());
        // 00 with a missing clock before bit 3 always breaks the rule; so does
        // an FM clock pattern other than FF.
        if (fm)
            w.fm_byte(v, i == broken ? 0xC7 : 0xFF);
        else if (i == broken)
            w.mfm_byte(0x00, 3);
        else
            w.mfm_byte(v);
    }
    for (unsigned i = 0; i < tail; ++i) fm ? w.fm_byte(0xFF) : w.mfm_byte(0x4E);
    Bytes all = w.bytes(lsb);
    const std::size_t lead_bytes = fm ? 4 : 2;  // the lead byte's cells: first_bit stays the offset
    f.raw.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(lead_bytes, all.size())), all.end());
    return f;
}

TEST(BitstreamPaths, DataFieldsAtEveryBitOffsetAndLengthWithABrokenClockAnywhere) {
    std::mt19937 rng(31);
    for (const PathCase& p : kPaths) {
        PinnedPath pinned(p.path);
        if (!pinned.ok()) continue;
        for (bool fm : {false, true})
            for (unsigned first_bit = 0; first_bit < 8; ++first_bit)
                for (std::uint32_t count : kCounts) {
                    const std::uint32_t none = count;
                    std::vector<std::uint32_t> breaks = {none, 0, count / 2, 15, 16, 31, 32, count - 1};
                    std::erase_if(breaks, [&](std::uint32_t b) { return b > count; });
                    for (std::uint32_t broken : breaks)
                        for (unsigned tail : {0u, 9u}) {
                            // Both bit orders are covered across the offsets.
                            const bool lsb = (first_bit + tail) % 2 == 0;
                            Field f = make_field(fm, lsb, first_bit, count, broken, tail, rng);
                            // The whole stream, and one cut a byte short of the field.
                            for (std::size_t cut : {std::size_t{0}, std::size_t{tail == 0 && !f.raw.empty() ? 1u : 0u}}) {
                                const std::span<const std::uint8_t> raw(f.raw.data(), f.raw.size() - cut);
                                for (bool lenient : {false, true})
                                    for (auto [skip, n] : {std::pair<std::uint32_t, std::uint32_t>{0, count},
                                                           {1, count > 0 ? count - 1 : 0}}) {
                                        SCOPED_TRACE(std::string(p.name) + (fm ? " fm" : " mfm") + " bit " +
                                                     std::to_string(first_bit) + " count " + std::to_string(count) +
                                                     " broken " + std::to_string(broken) + " tail " +
                                                     std::to_string(tail) + " cut " + std::to_string(cut) +
                                                     (lenient ? " lenient" : "") + " skip " + std::to_string(skip));
                                        Bytes want(n + 1, 0xAA), got(n + 1, 0xAA);
                                        const bool rw =
                                            fm ? oracle::read_fm_data(raw, lsb, first_bit, skip, n, want.data(), lenient)
                                               : oracle::read_mfm_data(raw, lsb, first_bit, f.prev, skip, n, want.data(),
                                                                       lenient);
                                        const bool rg =
                                            fm ? read_fm_data(raw, lsb, first_bit, skip, n, got.data(), lenient)
                                               : read_mfm_data(raw, lsb, first_bit, f.prev, skip, n, got.data(), lenient);
                                        ASSERT_EQ(rw, rg);
                                        // A strict read that fails leaves what it wrote unspecified.
                                        if (rw) {
                                            ASSERT_EQ(want, got);
                                        }
                                    }
                            }
                        }
                }
    }
}

// Decodes with the pinned path and the reference, tracks and kept data.
void expect_track_match(const Bytes& raw, bool lsb, bool phase_skip, const std::string& what) {
    SCOPED_TRACE(what);
    DecodedTrack want, got;
    Bytes data;
    ASSERT_EQ(oracle::decode_track(raw, lsb, phase_skip, want), RESULT_OK);
    ASSERT_EQ(decode_track(raw, lsb, phase_skip, got, data), RESULT_OK);
    ASSERT_EQ(oracle::describe_difference(want, got), "");
    Bytes expected;
    for (const DecodedSector& s : want.sectors) {
        if (s.no_data) continue;
        Bytes field(128u << s.n);
        ASSERT_TRUE(oracle::read_sector_data(raw, lsb, want.encoding, s, 0, static_cast<std::uint32_t>(field.size()),
                                             field.data()));
        expected.insert(expected.end(), field.begin(), field.end());
    }
    EXPECT_EQ(expected, data);
}

// The raw bits one later: a 0 bit in front.
Bytes one_bit_late(const Bytes& raw, bool lsb) {
    Bytes out(raw.size() + 1, 0);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        out[i] |= static_cast<std::uint8_t>(lsb ? raw[i] << 1 : raw[i] >> 1);
        out[i + 1] |= static_cast<std::uint8_t>(lsb ? raw[i] >> 7 : raw[i] << 7);
    }
    return out;
}

TEST(BitstreamPaths, WholeTracksWithFlippedDataBitsAndShiftedCells) {
    struct TrackCase {
        const char* name;
        test::EncTrack track;
    };
    const TrackCase tracks[] = {
        {"2HD 8 x 1024", test::track_2hd_8x1024(3, 1)},
        {"2HD 18 x 512", test::track_2hd_18x512(5, 0)},
        {"2HD 26 x 128 FM", test::track_2hd_26x128_fm(7, 1)},
    };
    for (const PathCase& p : kPaths) {
        PinnedPath pinned(p.path);
        if (!pinned.ok()) continue;
        for (const TrackCase& t : tracks)
            for (bool lsb : {false, true}) {
                const test::EncodedTrack enc = test::encode_track_with_layout(t.track, lsb);
                const std::string what = std::string(p.name) + " " + t.name + (lsb ? " lsb" : " msb");
                expect_track_match(enc.raw, lsb, false, what);
                expect_track_match(one_bit_late(enc.raw, lsb), lsb, false, what + " one bit late");
                // A data bit flipped at several places of the second field: a broken
                // clock where it lands, and a CRC error the scan reports.
                for (std::uint32_t byte : {0u, 17u, 63u, 100u, 127u}) {
                    Bytes raw = enc.raw;
                    const std::size_t at = enc.data_offset[1] + 2 * byte;
                    if (at >= raw.size()) continue;
                    raw[at] ^= lsb ? 0x02 : 0x40;
                    expect_track_match(raw, lsb, false, what + " flipped at " + std::to_string(byte));
                    expect_track_match(one_bit_late(raw, lsb), lsb, false,
                                       what + " flipped at " + std::to_string(byte) + " one bit late");
                }
            }
    }
}

TEST(BitstreamPaths, GapRunsEndingAnywhereInAVectorStep) {
    for (const PathCase& p : kPaths) {
        PinnedPath pinned(p.path);
        if (!pinned.ok()) continue;
        for (bool fm : {false, true})
            for (std::uint32_t gap = 60; gap < 60 + 70; ++gap) {
                test::EncTrack t = test::standard_track(fm, 1, 0, 2, 1);
                t.gap4a = gap;
                t.gap1 = gap + 33;
                t.sectors[0].gap3 = gap * 3;
                const bool lsb = gap % 2 == 0;
                const Bytes raw = test::encode_track(t, lsb);
                const std::string what = std::string(p.name) + (fm ? " fm" : " mfm") + " gap " + std::to_string(gap);
                expect_track_match(raw, lsb, false, what);
                expect_track_match(one_bit_late(raw, lsb), lsb, false, what + " one bit late");
            }
    }
}


// A sector as the scan must find it: sync, ID field, gap, data field, with its
// CRCs computed here.
void write_sector(test::CellWriter& w, bool fm, std::uint8_t r) {
    const std::uint8_t id[] = {0xFE, 2, 1, r, 0};
    Bytes data(128);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + r);
    const auto field = [&](std::uint8_t mark, const std::uint8_t* body, std::size_t size) {
        Bytes all = fm ? Bytes{} : Bytes{0xA1, 0xA1, 0xA1};
        all.push_back(mark);
        all.insert(all.end(), body, body + size);
        const std::uint16_t crc = crc16(all.data(), all.size());
        for (int i = 0; i < 6; ++i) fm ? w.fm_byte(0x00) : w.mfm_byte(0x00);
        if (fm) {
            w.fm_byte(mark, 0xC7);
        } else {
            for (int i = 0; i < 3; ++i) w.mfm_byte(0xA1, 5);
            w.mfm_byte(mark);
        }
        for (std::size_t i = 0; i < size; ++i) fm ? w.fm_byte(body[i]) : w.mfm_byte(body[i]);
        for (std::uint8_t b : {static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)})
            fm ? w.fm_byte(b) : w.mfm_byte(b);
        for (int i = 0; i < 11; ++i) fm ? w.fm_byte(0xFF) : w.mfm_byte(0x4E);
    };
    field(id[0], id + 1, 4);
    field(0xFB, data.data(), data.size());
}

// Without an index mark every sector is the scan's to find: its marks placed at
// every byte of a 32-byte search step and every bit offset, after random bits and
// a run of A1 syncs (a mark in all but its last byte), and cut short near the end.
TEST(BitstreamPaths, MarksAnywhereInASearchStep) {
    std::mt19937 rng(53);
    for (const PathCase& p : kPaths) {
        PinnedPath pinned(p.path);
        if (!pinned.ok()) continue;
        for (bool fm : {false, true})
            for (unsigned lead = 0; lead < 8 * 40; ++lead) {
                test::CellWriter w;
                for (unsigned i = 0; i < lead; ++i) w.raw_bit(rng() & 1);
                for (int i = 0; i < 20; ++i) w.mfm_byte(0xA1, 5);
                write_sector(w, fm, 1);
                for (unsigned i = 0; i < lead % 37; ++i) w.raw_bit(rng() & 1);
                write_sector(w, fm, 2);
                const bool lsb = lead % 3 != 0;
                Bytes raw = w.bytes(lsb);
                const std::string what =
                    std::string(p.name) + (fm ? " fm" : " mfm") + " lead " + std::to_string(lead);
                expect_track_match(raw, lsb, false, what);
                raw.resize(raw.size() - lead % 61);
                expect_track_match(raw, lsb, false, what + " cut");
            }
    }
}

}  // namespace
}  // namespace zota
