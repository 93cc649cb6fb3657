// The track encoder on its own: its CRCs, and that it never writes past the
// buffer it is given. What it lays down is checked by decoding the files the HFE
// writer makes (hfe_write_test.cpp).
#include <gtest/gtest.h>

#include <vector>

#include "formats/track/bitstream.h"
#include "formats/track/track_encoder.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(TrackEncoder, CrcsCoverTheMarksOfTheirEncoding) {
    // The floppy formats' check value: ID C0 H0 R1 N2 in MFM.
    EXPECT_EQ(ibm_id_crc(false, 0, 0, 1, 2), 0xCA6F);
    // FM has no A1 syncs before its marks.
    const Bytes fm_id = {0xFE, 0, 0, 1, 2};
    EXPECT_EQ(ibm_id_crc(true, 0, 0, 1, 2), crc16(fm_id.data(), fm_id.size()));
    const Bytes data = {1, 2, 3};
    for (bool fm : {false, true})
        for (bool deleted : {false, true}) {
            Bytes field = fm ? Bytes{} : Bytes{0xA1, 0xA1, 0xA1};
            field.push_back(deleted ? 0xF8 : 0xFB);
            field.insert(field.end(), data.begin(), data.end());
            EXPECT_EQ(ibm_data_crc(fm, deleted, data), crc16(field.data(), field.size())) << fm << deleted;
        }
}

// MFM bytes encoded many at a time give the cells of the bit-by-bit writer, whatever
// the bit before them, their number and where they start in the buffer.
TEST(TrackEncoder, MfmBytesGiveTheCellsOfEachBitInTurn) {
    Bytes every;  // each value after a 0 and after a 1 data bit
    for (unsigned v = 0; v < 256; ++v) {
        every.push_back(static_cast<std::uint8_t>(v));
        every.push_back(static_cast<std::uint8_t>(v ^ 0x81));
        every.push_back(static_cast<std::uint8_t>(~v));
    }
    std::vector<std::pair<Bytes, Bytes>> cases;  // lead, body
    for (std::uint8_t lead : {0x00, 0x01, 0x4E, 0xFF})
        for (std::size_t start = 0; start < 18; start += 3) cases.push_back({Bytes(start + 1, lead), every});
    for (std::size_t start = 0; start < 18; ++start)
        for (std::size_t n : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 70, 100}) {
            Bytes body(n);
            for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<std::uint8_t>((i * 0x9D + start * 0x3B) ^ (i >> 2));
            cases.push_back({Bytes(start, static_cast<std::uint8_t>(start * 0x55)), body});
        }
    for (const auto& [lead, body] : cases) {
        SCOPED_TRACE(testing::Message() << "lead " << lead.size() << " body " << body.size());
        test::CellWriter want;
        for (std::uint8_t b : lead) want.mfm_byte(b);
        for (std::uint8_t b : body) want.mfm_byte(b);
        Bytes got(2 * (lead.size() + body.size()) + 8, 0xA5);
        TrackEncoder e(false, std::span(got.data(), got.size() - 8));
        e.bytes(lead);
        e.bytes(body);
        EXPECT_FALSE(e.overflowed());
        EXPECT_EQ(Bytes(got.begin(), got.end() - 8), want.bytes(true));
        EXPECT_EQ(Bytes(got.end() - 8, got.end()), Bytes(8, 0xA5));
    }
}

// A run is its byte encoded count times over.
TEST(TrackEncoder, RunsAreTheirByteRepeated) {
    for (bool fm : {false, true})
        for (std::uint8_t before : {0x00, 0x01})
            for (std::uint8_t value : {0x00, 0x4E, 0xA1, 0xFF})
                for (std::uint32_t count : {0, 1, 2, 3, 4, 5, 8, 9, 17}) {
                    SCOPED_TRACE(testing::Message() << fm << " " << int(before) << " " << int(value) << " " << count);
                    const std::size_t unit = fm ? 4 : 2;
                    Bytes got(unit * (count + 1) + 8, 0xA5), want(got);
                    TrackEncoder g(fm, std::span(got.data(), got.size() - 8));
                    g.bytes(Bytes{before});
                    g.run(value, count);
                    TrackEncoder w(fm, std::span(want.data(), want.size() - 8));
                    w.bytes(Bytes{before});
                    w.bytes(Bytes(count, value));
                    EXPECT_EQ(got, want);
                    EXPECT_EQ(g.position(), w.position());
                }
}

// Whatever does not fit is dropped and remembered, and the bytes past the given
// buffer stay untouched.
TEST(TrackEncoder, StopsAtTheEndOfItsBuffer) {
    for (bool fm : {false, true}) {
        SCOPED_TRACE(fm ? "FM" : "MFM");
        Bytes store(64, 0x5A);
        TrackEncoder e(fm, std::span(store.data(), 30));
        e.gap(3);
        EXPECT_FALSE(e.overflowed());
        e.id_mark();
        e.bytes(Bytes(40, 0x00));
        EXPECT_TRUE(e.overflowed());
        EXPECT_LE(e.position(), 30u);
        e.index_mark();
        e.crc(0x1234);
        EXPECT_LE(e.position(), 30u);
        EXPECT_EQ(Bytes(store.begin() + 30, store.end()), Bytes(34, 0x5A));
    }
}

// Filling cuts the last byte where the buffer ends: an FM byte takes four stored
// bytes, an MFM byte two.
TEST(TrackEncoder, FillCutsTheLastByteAtTheEnd) {
    Bytes fm(6, 0);
    TrackEncoder f(true, fm);
    f.fill(0x00);
    EXPECT_FALSE(f.overflowed());
    EXPECT_EQ(fm, (Bytes{0x22, 0x22, 0x22, 0x22, 0x22, 0x22}));
    Bytes mfm(5, 0);
    TrackEncoder m(false, mfm);
    m.fill(0x4E);
    EXPECT_EQ(mfm, (Bytes{0x49, 0x2A, 0x49, 0x2A, 0x49}));
}

}  // namespace
}  // namespace zota
