// The track encoder on its own: its CRCs, and that it never writes past the
// buffer it is given. What it lays down is checked by decoding the files the HFE
// writer makes (hfe_write_test.cpp).
#include <gtest/gtest.h>

#include <vector>

#include "formats/track/bitstream.h"
#include "formats/track/track_encoder.h"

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
