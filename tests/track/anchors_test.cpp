// Values fixed outside this project: the recorded mark patterns of the IBM MFM and
// FM layouts, the CRC-16 check values, and one HFE and one FDX file written here by
// hand from their layout tables (not by the test builders), read field by field.
// A misreading shared by the reader and the builders (bit order, FM phase, a
// mark's clock) cannot pass these.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "formats/track/bitstream.h"
#include "formats/track/fdx.h"
#include "formats/track/hfe.h"
#include "support/image_reads.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The 16 raw bits of one MFM byte, first raw bit highest, as the test encoder writes them.
std::uint16_t encoder_mfm(std::uint8_t value, int missing_clock, bool after_one = false) {
    test::CellWriter w;
    if (after_one) w.mfm_byte(0x01);
    w.mfm_byte(value, missing_clock);
    Bytes b = w.bytes(/*lsb_first=*/false);
    return static_cast<std::uint16_t>((b[b.size() - 2] << 8) | b.back());
}

// An FM byte as 16 cells, clock and data bit interleaved (clock first): the usual
// way the FM marks are written down.
std::uint16_t encoder_fm(std::uint8_t value, std::uint8_t clock) {
    test::CellWriter w;
    w.fm_byte(value, clock);
    Bytes b = w.bytes(/*lsb_first=*/false);
    std::uint32_t raw = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (b[2] << 8) | b[3];
    std::uint16_t cells = 0;
    for (int i = 0; i < 16; ++i) {
        // Each FM cell is two raw bits, "10" or "00".
        EXPECT_EQ((raw >> (30 - 2 * i)) & 1, 0u) << "filler bit of cell " << i;
        cells = static_cast<std::uint16_t>((cells << 1) | ((raw >> (31 - 2 * i)) & 1));
    }
    return cells;
}

TEST(Anchors, MfmSyncWordsWithMissingClock) {
    EXPECT_EQ(encoder_mfm(0xA1, 5), 0x4489);  // ID and data mark sync
    EXPECT_EQ(encoder_mfm(0xC2, 4), 0x5224);  // index mark sync
    // Their first data bit is 1: the cells do not depend on the bit before.
    EXPECT_EQ(encoder_mfm(0xA1, 5, true), 0x4489);
    EXPECT_EQ(encoder_mfm(0xC2, 4, true), 0x5224);
    // Ordinary bytes, for comparison: gap 4E and sync 00 after a 0 bit.
    EXPECT_EQ(encoder_mfm(0x4E, -1), 0x9254);
    EXPECT_EQ(encoder_mfm(0x00, -1), 0xAAAA);
}

TEST(Anchors, FmMarkPatterns) {
    EXPECT_EQ(encoder_fm(0xFC, 0xD7), 0xF77A);  // index mark
    EXPECT_EQ(encoder_fm(0xFE, 0xC7), 0xF57E);  // ID mark
    EXPECT_EQ(encoder_fm(0xFB, 0xC7), 0xF56F);  // data mark
    EXPECT_EQ(encoder_fm(0xF8, 0xC7), 0xF56A);  // deleted data mark
    EXPECT_EQ(encoder_fm(0xFF, 0xFF), 0xFFFF);
    EXPECT_EQ(encoder_fm(0x00, 0xFF), 0xAAAA);
}

TEST(Anchors, CrcCheckValues) {
    const auto* text = reinterpret_cast<const std::uint8_t*>("123456789");
    EXPECT_EQ(crc16(text, 9), 0x29B1);  // CRC-16/CCITT-FALSE check value
    const std::uint8_t sync[] = {0xA1, 0xA1, 0xA1};
    EXPECT_EQ(crc16(sync, 3), 0xCDB4);  // register after the MFM mark sync
}

// ---- a hand-written HFE file -------------------------------------------------

// One MFM track side, one byte per entry as its 16 cells (first raw bit highest).
// Cells of a byte depend on the last data bit before it; the comments say which.
std::vector<std::uint16_t> mfm_track_words() {
    std::vector<std::uint16_t> w = {
        0x9254, 0x9254,          // gap 4a: 4E 4E
        0xAAAA, 0xAAAA,          // sync: 00 00
        0x5224, 0x5224, 0x5224,  // C2 C2 C2, clock missing before bit 4
        0x5552,                  // FC
        0x9254, 0x9254,          // gap 1: 4E 4E (FC ends in 0)
        0xAAAA, 0xAAAA,          // sync: 00 00
        0x4489, 0x4489, 0x4489,  // A1 A1 A1, clock missing before bit 5
        0x5554,                  // FE after a 1 bit
        0xAAAA, 0xAAAA,          // C 00, H 00
        0xAAA9,                  // R 01
        0x2AAA,                  // N 00 after a 1 bit
        0x5444, 0xA451,          // ID CRC EA 2D
        0x1254, 0x9254,          // gap 2: 4E 4E, the first after a 1 bit
        0xAAAA, 0xAAAA,          // 00 00
        0x4489, 0x4489, 0x4489,  // A1 A1 A1
        0x5545,                  // FB after a 1 bit
    };
    w.insert(w.end(), 128, 0x5491);  // data: 128 x E5 (starts with a 1 bit)
    for (std::uint16_t v : {0x14A4, 0x4495,  // data CRC 62 A7
                            0x1254, 0x9254})  // gap 3: 4E 4E
        w.push_back(v);
    return w;
}

std::uint8_t reversed(std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i)) r = static_cast<std::uint8_t>(r | (0x80u >> i));
    return r;
}

Bytes hand_written_hfe() {
    Bytes f(2048, 0x00);
    const std::uint8_t header[26] = {
        'H', 'X', 'C', 'P', 'I', 'C', 'F', 'E',  // signature
        0x00,                                    // revision
        0x01,                                    // tracks
        0x01,                                    // sides
        0x00,                                    // track encoding: IBM MFM
        0xFA, 0x00,                              // bit rate 250 kbit/s
        0x2C, 0x01,                              // 300 rpm
        0x07,                                    // interface mode
        0x01,                                    // reserved
        0x01, 0x00,                              // track list in block 1
        0xFF,                                    // write allowed
        0xFF,                                    // single step
        0xFF, 0xFF,                              // track 0 side 0: no alternate encoding
        0xFF, 0xFF,                              // track 0 side 1: no alternate encoding
    };
    std::fill(f.begin() + 26, f.begin() + 1024, 0xFF);  // rest of block 0, unused list entries
    std::memcpy(f.data(), header, sizeof header);
    // Track 0: data from block 2, 648 bytes (324 per side).
    const std::uint8_t entry[4] = {0x02, 0x00, 0x88, 0x02};
    std::memcpy(f.data() + 512, entry, 4);
    // Side 0 fills the first half of blocks 2 and 3, first raw bit in bit 0 of
    // each byte; side 1's halves stay zero.
    Bytes side;
    for (std::uint16_t w : mfm_track_words()) {
        side.push_back(reversed(static_cast<std::uint8_t>(w >> 8)));
        side.push_back(reversed(static_cast<std::uint8_t>(w)));
    }
    EXPECT_EQ(side.size(), 324u);
    for (std::size_t o = 0; o < side.size(); ++o) f[1024 + (o / 256) * 512 + o % 256] = side[o];
    // The first ID sync as stored: 0x4489 is 22 91 least significant bit first.
    EXPECT_EQ(f[1024 + 24], 0x22);
    EXPECT_EQ(f[1024 + 25], 0x91);
    return f;
}

TEST(Anchors, HandWrittenHfeReadsFieldByField) {
    DiskImagePtr image = test::open_ok(open_hfe, hand_written_hfe(), u"hand.hfe");
    ASSERT_TRUE(image);
    DiskInfo di;
    image->get_disk_info(di);
    EXPECT_EQ(di.track_count, 1u);
    EXPECT_EQ(di.density, DENSITY_1D);
    Geometry g = image->get_geometry();
    EXPECT_EQ(g.sectors_per_track, 1);
    EXPECT_EQ(g.sector_size, 128);

    TrackInfo ti;
    image->get_track_info(0, ti);
    EXPECT_EQ(ti.absent, 0);
    EXPECT_EQ(ti.sector_count, 1u);
    EXPECT_EQ(ti.bitstream_detail, 1);
    EXPECT_EQ(ti.bitstream_length, 324u);
    EXPECT_EQ(ti.encoding, 0);
    EXPECT_EQ(ti.gap4a_count, 2u);
    EXPECT_EQ(ti.sync_count, 2u);
    EXPECT_EQ(ti.gap1_count, 2u);

    SectorInfo si;
    image->get_sector_info(0, 0, si);
    EXPECT_EQ(si.absent, 0);
    EXPECT_EQ(si.c, 0);
    EXPECT_EQ(si.h, 0);
    EXPECT_EQ(si.r, 1);
    EXPECT_EQ(si.n, 0);
    EXPECT_EQ(si.fm, 0u);
    EXPECT_EQ(si.size, 128u);
    EXPECT_EQ(si.deleted, 0);
    EXPECT_EQ(si.status, STATUS_OK);
    EXPECT_EQ(si.bitstream_detail, 1);
    EXPECT_EQ(si.id_mark, 0xFEA1A1A1u);
    EXPECT_EQ(si.data_mark, 0xFBA1A1A1u);
    EXPECT_EQ(si.id_crc, 0xEA2D);
    EXPECT_EQ(si.data_crc, 0x62A7);
    EXPECT_EQ(si.sync_count, 2);
    EXPECT_EQ(si.gap2_count, 2);
    EXPECT_EQ(si.gap2_sync_count, 2);
    EXPECT_EQ(si.gap3_count, 2);

    EXPECT_EQ(test::read_whole_sector(*image, 0, 0), Bytes(128, 0xE5));
    EXPECT_EQ(image->linear_size(), 128u);
}

// ---- a hand-written FDX file -------------------------------------------------

// One FM track, one byte per entry as its 16 cells (clock and data bit
// interleaved, clock first); in the stream each cell takes two raw bits, "10" or
// "00". The sector has a deleted data mark.
std::vector<std::uint16_t> fm_track_words() {
    std::vector<std::uint16_t> w = {
        0xFFFF, 0xFFFF,                  // gap 4a: FF FF
        0xAAAA, 0xAAAA,                  // sync: 00 00
        0xF77A,                          // index mark FC, clock D7
        0xFFFF, 0xFFFF,                  // gap 1
        0xAAAA, 0xAAAA,                  // sync
        0xF57E,                          // ID mark FE, clock C7
        0xAAAA, 0xAAAA, 0xAAAB, 0xAAAA,  // C 00, H 00, R 01, N 00
        0xFBAE, 0xFAAF,                  // ID CRC D2 C3
        0xFFFF, 0xFFFF,                  // gap 2
        0xAAAA, 0xAAAA,                  // sync
        0xF56A,                          // deleted data mark F8, clock C7
    };
    w.insert(w.end(), 128, 0xFEBB);  // data: 128 x E5
    for (std::uint16_t v : {0xAABE, 0xAFFB,  // data CRC 06 3D
                            0xFFFF, 0xFFFF})  // gap 3
        w.push_back(v);
    return w;
}

void put32(Bytes& f, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) f[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

Bytes hand_written_fdx() {
    Bytes stream;
    for (std::uint16_t w : fm_track_words()) {
        std::uint32_t raw = 0;
        for (int i = 15; i >= 0; --i) raw = (raw << 2) | (((w >> i) & 1u) << 1);
        for (int k = 3; k >= 0; --k) stream.push_back(static_cast<std::uint8_t>(raw >> (8 * k)));  // first raw bit in bit 7
    }
    EXPECT_EQ(stream.size(), 612u);
    Bytes f(256 + 640, 0x00);
    std::memcpy(f.data(), "FDX", 3);
    f[3] = 3;                    // version
    put32(f, 68, 2);             // disk type 2 (2HD)
    put32(f, 72, 1);             // cylinders
    put32(f, 76, 1);             // heads
    put32(f, 80, 500);           // bit rate
    put32(f, 84, 360);           // rpm
    put32(f, 88, 0);             // flag
    put32(f, 100, 640);          // track block size
    put32(f, 256 + 0, 0);        // track header: cylinder,
    put32(f, 256 + 4, 0);        //   head,
    put32(f, 256 + 12, 612 * 8); //   stream bits
    std::copy(stream.begin(), stream.end(), f.begin() + 256 + 16);
    // The ID mark's first cells as stored: F57E at the MFM cell rate is AA 22 2A A8.
    const std::uint8_t id_mark[] = {0xAA, 0x22, 0x2A, 0xA8};
    EXPECT_EQ(std::memcmp(f.data() + 256 + 16 + 9 * 4, id_mark, 4), 0);
    return f;
}

TEST(Anchors, HandWrittenFdxReadsFieldByField) {
    DiskImagePtr image = test::open_ok(open_fdx, hand_written_fdx(), u"hand.fdx");
    ASSERT_TRUE(image);
    DiskInfo di;
    image->get_disk_info(di);
    EXPECT_EQ(di.track_count, 1u);
    EXPECT_EQ(di.density, DENSITY_2HD);

    TrackInfo ti;
    image->get_track_info(0, ti);
    EXPECT_EQ(ti.absent, 0);
    EXPECT_EQ(ti.sector_count, 1u);
    EXPECT_EQ(ti.bitstream_length, 612u);
    EXPECT_EQ(ti.encoding, 1);
    EXPECT_EQ(ti.gap4a_count, 2u);
    EXPECT_EQ(ti.sync_count, 2u);
    EXPECT_EQ(ti.gap1_count, 2u);

    SectorInfo si;
    image->get_sector_info(0, 0, si);
    EXPECT_EQ(si.c, 0);
    EXPECT_EQ(si.h, 0);
    EXPECT_EQ(si.r, 1);
    EXPECT_EQ(si.n, 0);
    EXPECT_EQ(si.fm, 1u);
    EXPECT_EQ(si.size, 128u);
    EXPECT_EQ(si.deleted, 1);
    EXPECT_EQ(si.status, STATUS_DELETED);
    EXPECT_EQ(si.id_mark, 0xFE000000u);
    EXPECT_EQ(si.data_mark, 0xF8000000u);
    EXPECT_EQ(si.id_crc, 0xD2C3);
    EXPECT_EQ(si.data_crc, 0x063D);
    EXPECT_EQ(si.sync_count, 2);
    EXPECT_EQ(si.gap2_count, 2);
    EXPECT_EQ(si.gap2_sync_count, 2);
    EXPECT_EQ(si.gap3_count, 2);

    EXPECT_EQ(test::read_whole_sector(*image, 0, 0), Bytes(128, 0xE5));
}

}  // namespace
}  // namespace zota
