/*
 * Checks reading and writing of SLF images, mostly against raw bytes at fixed offsets. Reader
 * tests make a file by hand or from a description, sometimes damage it, then open it and compare
 * the fields. Writer tests give a source image to the writer, inspect the bytes and often open
 * them again. A file is a 16-byte header, 160 table entries of 32 bytes and, from byte 5136, one
 * block per present track with its sector headers before its data. On a disk laid out as 2D the
 * table slot differs from the track number, so byte checks go by slot and image checks by track.
 */
#include "formats/track/slf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "formats/track/hfe.h"
#include "support/bit_oracle.h"
#include "support/disk_builder.h"
#include "support/hfe_builder.h"
#include "support/image_reads.h"
#include "support/memory_file.h"
#include "support/slf_builder.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using test::Bytes;
using test::SlfDisk;
using test::SlfSector;
using test::SlfTrack;

// Hands the image back beside the code, so that a test of a refused file can also check that no
// image came out.
ResultCode open_slf_bytes(const Bytes& bytes, DiskImagePtr& out) {
    return test::open_bytes(open_slf, bytes, out, u"disk.slf");
}

DiskImagePtr open_ok(const Bytes& bytes) { return test::open_ok(open_slf, bytes, u"disk.slf"); }

// The CRC starts at 0xFFFF and is carried from part to part, so mark bytes and sector data given
// separately count as one run.
std::uint16_t reference_crc(std::initializer_list<Bytes> parts) {
    std::uint16_t crc = 0xFFFF;
    for (const Bytes& p : parts) oracle::crc16_update(crc, p.data(), p.size());
    return crc;
}

// An SLF file written out by hand from the layout table, not by the builder: one
// MFM track in slot 1 (cylinder 0, side 1), one sector C 0 H 1 R 5 N 0 with a data
// CRC error, data 00 01 .. 7F.
Bytes hand_written_slf() {
    // 16 for the header, 160 x 32 = 5120 for the table, 32 for one sector header and 128 for its
    // data make 5296. Bytes not set below stay 0.
    Bytes f(16 + 5120 + 32 + 128, 0);
    const std::uint8_t header[16] = {'F', 'D', 'I', 'M',      // signature
                                     0x00, 0x00, 0x01, 0x00,  // version 0x00010000
                                     0xB0, 0x14, 0x00, 0x00,  // file size 0x14B0 = 5296
                                     0, 0, 0, 0};
    std::memcpy(f.data(), header, 16);
    // Every slot is first marked missing, with 0xFFFFFFFF as block offset and 0xFFFF as encoding.
    // Slot 1 is overwritten afterwards, so this loop has to run first.
    for (int i = 0; i < 160; ++i) {
        std::uint8_t* e = f.data() + 16 + 32 * i;
        e[0] = e[1] = e[2] = e[3] = 0xFF;  // no track
        e[12] = e[13] = 0xFF;
    }
    // The numbers are little-endian. The block starts right behind the table, at 16 + 5120 = 5136,
    // and its length covers header and data, 32 + 128 = 160.
    const std::uint8_t entry[32] = {0x10, 0x14, 0x00, 0x00,  // block at 0x1410 = 5136
                                    0xA0, 0x00, 0x00, 0x00,  // block length 160
                                    0xD0, 0x07, 0x00, 0x00,  // rate 2000
                                    0x02, 0x00,              // MFM
                                    0x01, 0x00,              // one sector
                                    0x11, 0x00, 0x00, 0x00,  // gap 4a 0x11
                                    0x22, 0x00, 0x00, 0x00,  // sync 0x22
                                    0x33, 0x00, 0x00, 0x00,  // gap 1 0x33
                                    0x44, 0x00, 0x00, 0x00};  // reserved 0x44
    std::memcpy(f.data() + 16 + 32 * 1, entry, 32);
    // The data offset counts from the start of the block, not of the file: 5136 + 32 = 5168, where
    // the data bytes are put below.
    const std::uint8_t sector[32] = {0x20, 0x00, 0x00, 0x00,  // data at block + 32
                                     0x08, 0x00, 0x00, 0x00,  // data CRC error
                                     0x01, 0x01, 0x02, 0x02,  // sync 0x101, gap 2 0x202
                                     0x03, 0x03, 0x04, 0x04,  // gap 2 sync 0x303, gap 3 0x404
                                     0xEF, 0xBE, 0xFE, 0xCA,  // ID CRC 0xBEEF, data CRC 0xCAFE
                                     0xA1, 0xA1, 0xA1, 0xFE,  // ID mark
                                     0x00, 0x01, 0x05, 0x00,  // C H R N
                                     0xA1, 0xA1, 0xA1, 0xF8};  // deleted-data mark
    std::memcpy(f.data() + 5136, sector, 32);
    for (int i = 0; i < 128; ++i) f[5168 + i] = static_cast<std::uint8_t>(i);
    return f;
}

TEST(SlfReader, ReadsAHandWrittenFileFieldByField) {
    DiskImagePtr image = open_ok(hand_written_slf());
    ASSERT_TRUE(image);
    DiskInfo disk;
    image->get_disk_info(disk);
    // The track count is the size of the table, although a single slot is in use here.
    EXPECT_EQ(disk.track_count, 160u);
    EXPECT_EQ(disk.write_protected, 0);
    // The track's rate of 2000 does not make this a high-density disk; a track of 128 bytes reads
    // as 2D.
    EXPECT_EQ(disk.density, DENSITY_2D);
    EXPECT_EQ(disk.slf_detail, 1);

    TrackInfo t;
    image->get_track_info(0, t);
    EXPECT_EQ(t.absent, 1);
    image->get_track_info(1, t);
    ASSERT_EQ(t.absent, 0);
    EXPECT_EQ(t.sector_count, 1u);
    EXPECT_EQ(t.slf_detail, 1);
    EXPECT_EQ(t.slf_rate, 2000u);
    EXPECT_EQ(t.slf_encoding, 2);
    EXPECT_EQ(t.slf_gap4a, 0x11u);
    EXPECT_EQ(t.slf_sync, 0x22u);
    EXPECT_EQ(t.slf_gap1, 0x33u);
    EXPECT_EQ(t.slf_reserved, 0x44u);

    SectorInfo s;
    image->get_sector_info(1, 0, s);
    ASSERT_EQ(s.absent, 0);
    EXPECT_EQ(s.c, 0);
    EXPECT_EQ(s.h, 1);
    EXPECT_EQ(s.r, 5);
    EXPECT_EQ(s.n, 0);
    EXPECT_EQ(s.fm, 0u);
    // Status bit 0x008 becomes the disk-independent code here, while the raw bits stay available
    // in slf_status.
    EXPECT_EQ(s.status, STATUS_DATA_CRC);
    // The data mark is 0xF8, a deleted-data mark, but status bit 0x100 is clear. The bit decides,
    // not the mark.
    EXPECT_EQ(s.deleted, 0);
    EXPECT_EQ(s.size, 128u);
    EXPECT_EQ(s.slf_detail, 1);
    EXPECT_EQ(s.slf_status, 8u);
    EXPECT_EQ(s.slf_sync, 0x101);
    EXPECT_EQ(s.slf_gap2, 0x202);
    EXPECT_EQ(s.slf_gap2_sync, 0x303);
    EXPECT_EQ(s.slf_gap3, 0x404);
    // The CRCs come back as stored. They are not computed from the ID or the data, which is what
    // lets the writer reproduce them.
    EXPECT_EQ(s.id_crc, 0xBEEF);
    EXPECT_EQ(s.data_crc, 0xCAFE);
    // The four mark bytes A1 A1 A1 FE are read as one little-endian number, so the mark proper is
    // in the top byte.
    EXPECT_EQ(s.id_mark, 0xFEA1A1A1u);
    EXPECT_EQ(s.data_mark, 0xF8A1A1A1u);

    Bytes data = test::read_whole_sector(*image, 1, 0);
    ASSERT_EQ(data.size(), 128u);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(data[i], i);
    // Missing slots add nothing to the linear view, so its size is that of the one sector.
    EXPECT_EQ(image->linear_size(), 128u);
    EXPECT_EQ(test::linear_bytes(*image), data);
    Geometry g = image->get_geometry();
    // The geometry counts the one track in use, unlike the 160 of the disk info above.
    EXPECT_EQ(g.track_count, 1u);
    EXPECT_EQ(g.sectors_per_track, 1);
    EXPECT_EQ(g.sector_size, 128);

    // Every field came from an SLF source, so the writer gives the file back.
    Bytes out;
    // Slot 1 is track 1 in the 2D layout as well as in the plain one, so the track goes back to
    // where it was.
    ASSERT_EQ(test::write_to_memory(write_slf, *image, out), RESULT_OK);
    EXPECT_EQ(out, hand_written_slf());
}

TEST(SlfReader, StatusBitsAndCodes) {
    struct Case {
        std::uint32_t bits;
        std::uint8_t status;
        std::uint8_t deleted;
    };
    // The faults are looked at in the order 0x001, 0x002, 0x004, 0x008, and 0x100 gives the status
    // only if none of them is set. So 0x10C is no-data, not data CRC. The deleted flag follows bit
    // 0x100 by itself and stays 1 beside a fault.
    const Case cases[] = {
        {0x000, STATUS_OK, 0},       {0x001, STATUS_NO_ID, 0},   {0x002, STATUS_ID_CRC, 0},
        {0x004, STATUS_NO_DATA, 0},  {0x008, STATUS_DATA_CRC, 0}, {0x100, STATUS_DELETED, 1},
        // Several faults: the first one met wins, and the sector never passes for good.
        {0x003, STATUS_NO_ID, 0},    {0x108, STATUS_DATA_CRC, 1}, {0x00A, STATUS_ID_CRC, 0},
        {0x10C, STATUS_NO_DATA, 1},
        // Bits without a meaning alone.
        {0x010, STATUS_OK, 0},       {0x210, STATUS_OK, 0},
    };
    SlfDisk d;
    d.tracks.resize(1);
    for (const Case& c : cases) {
        SlfSector s;
        // The count before the push gives R 1, 2, 3 and so on. Case k thus sits at sector index k,
        // which the loop below relies on; the twelve cases stay under the limit of 26 sectors.
        s.r = static_cast<std::uint8_t>(d.tracks[0].sectors.size() + 1);
        s.status = c.bits;
        d.tracks[0].sectors.push_back(s);
    }
    DiskImagePtr image = open_ok(slf_bytes(d));
    ASSERT_TRUE(image);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SectorInfo s;
        image->get_sector_info(0, static_cast<std::uint32_t>(k), s);
        EXPECT_EQ(s.status, cases[k].status) << std::hex << cases[k].bits;
        EXPECT_EQ(s.deleted, cases[k].deleted) << std::hex << cases[k].bits;
        // Bits such as 0x210 that give a status of OK are still kept as they were read.
        EXPECT_EQ(s.slf_status, cases[k].bits);
    }
    // Back the other way, codes without bits give none.
    const std::pair<std::uint8_t, std::uint32_t> codes[] = {
        {STATUS_OK, 0},         {STATUS_NO_ID, 1},     {STATUS_ID_CRC, 2}, {STATUS_NO_DATA, 4},
        {STATUS_DATA_CRC, 8},   {STATUS_DELETED, 0x100}, {0x40, 0},        {0xFF, 0},
    };
    // A code turns into one bit at most, so a mix such as 0x108 cannot be rebuilt from the status
    // code. The raw bits have to travel with the sector for that.
    for (auto [code, bits] : codes) EXPECT_EQ(slf_status_bits(code), bits) << int(code);
}

TEST(SlfReader, TrackAndSectorLimits) {
    // Builds one track of sectors with R from 1 to count and the same N. It can be called again
    // with the same arguments to get the expected data or file.
    auto track_of = [](int count, std::uint8_t n) {
        SlfDisk d;
        d.tracks.resize(1);
        for (int r = 1; r <= count; ++r) {
            SlfSector s;
            s.r = static_cast<std::uint8_t>(r);
            s.n = n;
            d.tracks[0].sectors.push_back(s);
        }
        return d;
    };
    DiskImagePtr image;
    // 26 sectors are the most a track may have; one more is a format error, not a cut-off list.
    EXPECT_EQ(open_slf_bytes(slf_bytes(track_of(26, 0)), image), RESULT_OK);
    EXPECT_EQ(open_slf_bytes(slf_bytes(track_of(27, 0)), image), RESULT_BAD_FORMAT);

    // N = 7: 16384 bytes, read whole and written whole.
    image = open_ok(slf_bytes(track_of(1, 7)));
    ASSERT_TRUE(image);
    SectorInfo s;
    image->get_sector_info(0, 0, s);
    // The size is 128 << N, here 128 << 7.
    EXPECT_EQ(s.size, 16384u);
    EXPECT_EQ(test::read_whole_sector(*image, 0, 0), test::slf_sector_data(track_of(1, 7).tracks[0].sectors[0]));
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_slf, *image, out), RESULT_OK);
    EXPECT_EQ(out, slf_bytes(track_of(1, 7)));
}

TEST(SlfReader, PresentTrackWithoutSectors) {
    SlfDisk d;
    // Tracks start out present and empty, so track 1 needs no setup. It must come back as present
    // with no sectors, which is not the same as a missing track.
    d.tracks.resize(3);
    d.tracks[0].absent = true;
    d.tracks[2].sectors.push_back(SlfSector{});
    DiskImagePtr image = open_ok(slf_bytes(d));
    ASSERT_TRUE(image);
    TrackInfo t;
    image->get_track_info(0, t);
    EXPECT_EQ(t.absent, 1);
    image->get_track_info(1, t);
    EXPECT_EQ(t.absent, 0);
    EXPECT_EQ(t.sector_count, 0u);
    // The description has three tracks, but the file has a full table; slots beyond the described
    // ones are missing.
    image->get_track_info(159, t);
    EXPECT_EQ(t.absent, 1);
}

TEST(SlfReader, RejectsBadFiles) {
    // Two cylinders, two sides and four sectors of 256 bytes fill slots 0 to 3, each with a block
    // of 4 x 32 + 4 x 256 = 1152 bytes.
    const Bytes good = slf_bytes(test::slf_uniform(2, 2, 4, 1));
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        ResultCode result;
    };
    auto entry = [](Bytes& f, int i) { return f.data() + 16 + 32 * i; };
    // Finds the sector header through the block offset in the entry, so it has to be called while
    // that offset is still intact.
    auto sector = [&](Bytes& f, int i, int s) { return f.data() + le32(entry(f, i), 0) + 32 * s; };
    // Faults in a track entry's reach are read failures, faults in a sector's data range are
    // format errors. The data-past-the-end case moves the last sector from its offset 896 to 897,
    // one byte too far. For slot 0, 5136 + 0xFFFFFFF0 would wrap in 32 bits to 5120, inside the
    // file, so the sum must be taken wider. The largest block offset tried is 0xFFFFFFFE because
    // 0xFFFFFFFF means a missing track.
    const Case cases[] = {
        {"signature", [](Bytes& f) { f[3] = 'N'; }, RESULT_BAD_FORMAT},
        {"encoding 0", [&](Bytes& f) { put_le16(entry(f, 1), 12, 0); }, RESULT_BAD_FORMAT},
        {"encoding 3", [&](Bytes& f) { put_le16(entry(f, 1), 12, 3); }, RESULT_BAD_FORMAT},
        {"27 sectors", [&](Bytes& f) { put_le16(entry(f, 2), 14, 27); }, RESULT_BAD_FORMAT},
        {"H 2", [&](Bytes& f) { sector(f, 3, 1)[25] = 2; }, RESULT_BAD_FORMAT},
        {"N 8", [&](Bytes& f) { sector(f, 0, 3)[27] = 8; }, RESULT_BAD_FORMAT},
        {"block past the end", [&](Bytes& f) { put_le32(entry(f, 1), 0, static_cast<std::uint32_t>(f.size()) - 16); },
         RESULT_READ_FAILED},
        {"block at the largest offset", [&](Bytes& f) { put_le32(entry(f, 2), 0, 0xFFFFFFFE); }, RESULT_READ_FAILED},
        {"data past the end", [&](Bytes& f) { put_le32(sector(f, 3, 3), 0, 32 * 4 + 256 * 3 + 1); },
         RESULT_BAD_FORMAT},
        {"data offset beyond 4 GiB", [&](Bytes& f) { put_le32(sector(f, 0, 0), 0, 0xFFFFFFF0); }, RESULT_BAD_FORMAT},
        {"headers past the end", [&](Bytes& f) {
             // 26 is an allowed count and its headers take 832 bytes, which the block's 1152 would
             // cover. Cutting the file one byte before their end leaves the length as the fault.
             put_le16(entry(f, 3), 14, 26);
             f.resize(le32(entry(f, 3), 0) + 26 * 32 - 1);
         }, RESULT_READ_FAILED},
        {"cut in the table", [](Bytes& f) { f.resize(1000); }, RESULT_READ_FAILED},
        {"cut in the header", [](Bytes& f) { f.resize(15); }, RESULT_READ_FAILED},
        {"cut in the last data", [](Bytes& f) { f.pop_back(); }, RESULT_BAD_FORMAT},
    };
    for (const Case& c : cases) {
        // The damage goes to a copy, so the cases do not add up.
        Bytes f = good;
        c.damage(f);
        DiskImagePtr image;
        EXPECT_EQ(open_slf_bytes(f, image), c.result) << c.name;
        // A refused file must leave the image pointer empty.
        EXPECT_FALSE(image) << c.name;
    }
    // An entry marked missing is not looked at.
    Bytes f = good;
    // The offset alone marks the entry as missing. Encoding 9 and 300 sectors would each be a
    // format error in a present track, so success shows they were not checked.
    put_le32(entry(f, 3), 0, 0xFFFFFFFFu);
    put_le16(entry(f, 3), 12, 9);
    put_le16(entry(f, 3), 14, 300);
    DiskImagePtr image;
    EXPECT_EQ(open_slf_bytes(f, image), RESULT_OK);
}

TEST(SlfReader, OpenCallbackAnswers) {
    DiskImagePtr image;
    // The callbacks leave the stream unset. A negative answer counts as a failure to open and a
    // positive one as a stop asked for by the caller, and the two give different results.
    auto fail = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return -1; };
    auto stop = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return 1; };
    EXPECT_EQ(open_slf(fail, 0, u"a.slf", true, image), RESULT_OPEN_FAILED);
    EXPECT_EQ(open_slf(stop, 0, u"a.slf", true, image), RESULT_STOP);
    EXPECT_FALSE(image);
}

// ---- The 2D cylinder mapping -----------------------------------------------------

TEST(SlfMapping, SlotsBothWays) {
    // Cylinders 0 to 39 go to the even SLF cylinders, 2 x cylinder, and 40 to 79 to the odd ones,
    // 2 x (cylinder - 40) + 1. The side is unchanged. Track 79 is cylinder 39 side 1, so slot 78 x
    // 2 + 1 = 157.
    EXPECT_EQ(slf_slot_of_2d_track(0), 0u);
    EXPECT_EQ(slf_slot_of_2d_track(1), 1u);
    EXPECT_EQ(slf_slot_of_2d_track(2), 4u);   // cylinder 1 on SLF cylinder 2
    EXPECT_EQ(slf_slot_of_2d_track(79), 157u);  // cylinder 39 side 1 on SLF cylinder 78
    EXPECT_EQ(slf_slot_of_2d_track(80), 2u);  // cylinder 40 on SLF cylinder 1
    EXPECT_EQ(slf_slot_of_2d_track(159), 159u);
    // With 160 tracks, slots below 160 and no slot hit twice, the mapping is one to one, so no
    // track can overwrite another. The last check adds that the two functions undo each other.
    std::vector<bool> seen(160);
    for (std::uint32_t t = 0; t < 160; ++t) {
        const std::uint32_t slot = slf_slot_of_2d_track(t);
        ASSERT_LT(slot, 160u);
        EXPECT_FALSE(seen[slot]) << t;
        seen[slot] = true;
        EXPECT_EQ(slf_2d_track_of_slot(slot), t);
    }
}

// 40 cylinders of 16 x 256 on SLF cylinders 0, 2, .., 78, as a 2D disk is stored.
SlfDisk slf_2d_disk() {
    SlfDisk d;
    d.tracks.resize(160);
    // Tracks are present by default, so they are all marked missing first and the 80 in use are
    // switched on one at a time.
    for (auto& t : d.tracks) t.absent = true;
    for (std::uint32_t track = 0; track < 80; ++track) {
        SlfTrack& t = d.tracks[slf_slot_of_2d_track(track)];
        t.absent = false;
        for (int r = 1; r <= 16; ++r) {
            SlfSector s;
            // The ID names the disk's own cylinder, not the SLF cylinder it is stored on: C 1 lies
            // on SLF cylinder 2. This difference is what tells the reader to translate.
            s.c = static_cast<std::uint8_t>(track / 2);
            s.h = static_cast<std::uint8_t>(track % 2);
            s.r = static_cast<std::uint8_t>(r);
            s.n = 1;
            t.sectors.push_back(s);
        }
    }
    return d;
}

TEST(SlfMapping, A2DDiskIsReadFromTheEvenCylinders) {
    DiskImagePtr image = open_ok(slf_bytes(slf_2d_disk()));
    ASSERT_TRUE(image);
    DiskInfo disk;
    image->get_disk_info(disk);
    EXPECT_EQ(disk.density, DENSITY_2D);
    // The image is asked by the disk's own track number. Tracks 80 to 159 stand for the odd SLF
    // cylinders, which this file leaves missing.
    for (std::uint32_t track = 0; track < 160; ++track) {
        TrackInfo t;
        image->get_track_info(track, t);
        ASSERT_EQ(t.absent, track < 80 ? 0 : 1) << track;
        if (t.absent) continue;
        SectorInfo s;
        image->get_sector_info(track, 15, s);
        EXPECT_EQ(s.c, track / 2);
        EXPECT_EQ(s.h, track % 2);
        EXPECT_EQ(s.r, 16);
        // The expected data follows from C, H, R and N, the same four fields that slf_2d_disk
        // sets.
        SlfSector id;
        id.c = s.c, id.h = s.h, id.r = 16, id.n = 1;
        EXPECT_EQ(test::read_whole_sector(*image, track, 15), test::slf_sector_data(id));
    }
}

TEST(SlfMapping, A2DDDiskOfThe2DCapacityStaysInPlace) {
    // 80 cylinders of 16 x 256 hold no more per track than a 2D disk, but their IDs
    // say that every track lies where it is.
    DiskImagePtr image = open_ok(slf_bytes(test::slf_uniform(80, 2, 16, 1)));
    ASSERT_TRUE(image);
    DiskInfo disk;
    image->get_disk_info(disk);
    EXPECT_EQ(disk.density, DENSITY_2D);
    // C equal to track / 2 for all 160 tracks shows that slot and track number are the same here.
    // A wrong translation would show at track 2, which would then give C 2.
    for (std::uint32_t track = 0; track < 160; ++track) {
        SectorInfo s;
        image->get_sector_info(track, 0, s);
        EXPECT_EQ(s.c, track / 2) << track;
        EXPECT_EQ(s.h, track % 2) << track;
    }
    // Written again it is laid out as a 2D disk, which every reader takes the same
    // way; the tracks read as before.
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_slf, *image, out), RESULT_OK);
    // Slot 4 is SLF cylinder 2, side 0, and byte 24 of a sector header is C. The first header
    // stands at the start of the block.
    EXPECT_EQ(out[le32(out.data(), 16 + 32 * 4) + 24], 1);  // SLF cylinder 2 holds cylinder 1
    DiskImagePtr again = open_ok(out);
    ASSERT_TRUE(again);
    for (std::uint32_t track = 0; track < 160; ++track)
        EXPECT_EQ(test::read_whole_sector(*again, track, 3), test::read_whole_sector(*image, track, 3)) << track;
}

TEST(SlfMapping, A2DSourceIsWrittenToTheEvenCylinders) {
    test::TestDisk src = test::uniform_disk(40, 2, 16, 1, false, DENSITY_2D);
    test::MemoryDisk disk(src);
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_slf, disk, out), RESULT_OK);
    // This loop goes by table slot and checks raw bytes, as the reader would undo the mapping and
    // hide a slip in it.
    for (std::uint32_t slot = 0; slot < 160; ++slot) {
        const std::uint8_t* e = out.data() + 16 + 32 * slot;
        const std::uint32_t cylinder = slot / 2;
        if (cylinder % 2 == 1) {
            EXPECT_EQ(le32(e, 0), 0xFFFFFFFFu) << slot;
            EXPECT_EQ(le16(e, 12), 0xFFFF) << slot;
            continue;
        }
        ASSERT_NE(le32(e, 0), 0xFFFFFFFFu) << slot;
        EXPECT_EQ(le32(e, 8), 1000u);  // 2D rate
        // Slot 4 is SLF cylinder 2 and must hold C 1; slot 156 is SLF cylinder 78 and must hold C
        // 39.
        EXPECT_EQ(out[le32(e, 0) + 24], cylinder / 2) << slot;  // C of its first sector
        EXPECT_EQ(out[le32(e, 0) + 25], slot % 2) << slot;
    }
    // Read back, every cylinder is where the source had it, in file order too.
    DiskImagePtr image = open_ok(out);
    ASSERT_TRUE(image);
    for (std::uint32_t track = 0; track < 80; ++track)
        for (std::uint32_t s = 0; s < 16; ++s) {
            SectorInfo a, b;
            disk.get_sector_info(track, s, a);
            image->get_sector_info(track, s, b);
            EXPECT_TRUE(a.c == b.c && a.h == b.h && a.r == b.r && a.n == b.n) << track << " " << s;
            EXPECT_EQ(test::read_whole_sector(*image, track, s), test::read_whole_sector(disk, track, s));
        }
    // The linear view has to run in the source's track order, not in the order of the table slots.
    EXPECT_EQ(test::linear_bytes(*image), test::linear_bytes(disk));
    // Blocks follow the table's order.
    std::uint32_t next = 5136;
    for (std::uint32_t slot = 0; slot < 160; ++slot) {
        const std::uint8_t* e = out.data() + 16 + 32 * slot;
        if (le32(e, 0) == 0xFFFFFFFFu) continue;
        EXPECT_EQ(le32(e, 0), next) << slot;
        next += le32(e, 4);
    }
    EXPECT_EQ(next, out.size());
}

TEST(SlfMapping, WhatTheWriterLaysDownReadsBackWhateverTheSourceCalledIt) {
    // Tracks of 16 x 256 from sources calling them 2DD, 2D and nothing; tracks of
    // 10 x 512 from a source calling them 2D.
    struct Case {
        int cylinders, sectors, n;
        std::int32_t density;
    };
    // A track of 16 x 256 holds 4096 bytes, which a 2D track can take, and one of 10 x 512 holds
    // 5120, which it cannot. The density named by the source therefore may disagree with the
    // layout the reader picks from the file.
    for (const Case& c : {Case{80, 16, 1, DENSITY_2DD}, Case{40, 16, 1, DENSITY_2D}, Case{80, 16, 1, DENSITY_UNSET},
                          Case{40, 10, 2, DENSITY_2D}}) {
        SCOPED_TRACE(testing::Message() << c.cylinders << " x " << c.sectors << " density " << c.density);
        test::MemoryDisk disk(test::uniform_disk(c.cylinders, 2, c.sectors, c.n, false, c.density));
        Bytes out;
        ASSERT_EQ(test::write_to_memory(write_slf, disk, out), RESULT_OK);
        DiskImagePtr image = open_ok(out);
        ASSERT_TRUE(image);
        for (std::uint32_t track = 0; track < 160; ++track) {
            TrackInfo t;
            image->get_track_info(track, t);
            // Two tracks to a cylinder: 40 cylinders must fill tracks 0 to 79 and leave the rest
            // missing. A wrong layout would already fail here, with tracks turning up in the upper
            // half.
            ASSERT_EQ(t.absent, track < 2u * c.cylinders ? 0 : 1) << track;
            if (t.absent) continue;
            SectorInfo s;
            image->get_sector_info(track, 0, s);
            EXPECT_EQ(s.c, track / 2) << track;
            EXPECT_EQ(test::read_whole_sector(*image, track, 0), test::read_whole_sector(disk, track, 0));
        }
    }
}

// The reader decides a 2D disk's layout by its IDs; the writer lays a disk out
// as the reader will take it, and refuses one whose IDs would make the reader
// take either layout for the other: a 40-cylinder disk whose C counts double
// steps (C = 2 x cylinder), and tracks whose first sector names another track.
TEST(SlfMapping, TheWriterLaysADiskOutAsTheReaderWillTakeIt) {
    // Cylinder 1 says C 2 on both heads, cylinder 2 C 2 on head 0 and C 5 on head
    // 1: laid out the 2D way, cylinder 1 would lie on SLF cylinder 2 and be read
    // there in place.
    test::TestDisk half_ids = test::uniform_disk(3, 2, 2, 1, false, DENSITY_2D);
    // Tracks 2 and 3 are cylinder 1, track 4 is cylinder 2 on head 0. The loop below gives track
    // 5, cylinder 2 on head 1, its C 5.
    for (int t : {2, 3, 4})
        for (test::TestSector& s : half_ids.tracks[static_cast<std::size_t>(t)].sectors) s.c = 2;
    for (test::TestSector& s : half_ids.tracks[5].sectors) s.c = 5;
    test::TestDisk double_steps = test::uniform_disk(40, 2, 2, 1, false, DENSITY_2D);
    // The integer division drops the side before doubling: tracks 2 and 3 both give C 2, tracks 78
    // and 79 give C 78.
    for (std::size_t t = 0; t < double_steps.tracks.size(); ++t)
        for (test::TestSector& s : double_steps.tracks[t].sectors) s.c = static_cast<std::uint8_t>(t / 2 * 2);
    struct Case {
        const char* name;
        test::TestDisk disk;
        bool writable;
    };
    for (const Case& c : {Case{"ids_of_their_own_cylinders", test::uniform_disk(40, 2, 16, 1, false, DENSITY_2D), true},
                          Case{"ids_naming_other_cylinders", half_ids, true},
                          Case{"ids_counting_double_steps", double_steps, false}}) {
        SCOPED_TRACE(c.name);
        test::MemoryDisk disk(c.disk);
        LayoutMismatch why;
        // The yes-or-no question, the explanation and the write itself must agree on a disk. The
        // explanation returns true when there is something to explain, the opposite of
        // slf_can_write.
        EXPECT_EQ(slf_can_write(disk), c.writable);
        EXPECT_EQ(slf_why_not(disk, why), !c.writable);
        Bytes out;
        if (!c.writable) {
            EXPECT_EQ(why.kind, LayoutMismatch::SLF_PLACES);
            EXPECT_NE(test::write_to_memory(write_slf, disk, out), RESULT_OK);
            continue;
        }
        ASSERT_EQ(test::write_to_memory(write_slf, disk, out), RESULT_OK);
        DiskImagePtr image = open_ok(out);
        ASSERT_TRUE(image);
        // Tracks are compared by their number in the source, and C must be the one the source had,
        // even where it names another cylinder.
        for (std::uint32_t track = 0; track < c.disk.tracks.size(); ++track) {
            SectorInfo s;
            image->get_sector_info(track, 0, s);
            EXPECT_EQ(s.c, c.disk.tracks[track].sectors[0].c) << track;
            EXPECT_EQ(test::read_whole_sector(*image, track, 1), test::read_whole_sector(disk, track, 1)) << track;
        }
    }
}

// ---- Writer ------------------------------------------------------------------------

struct Written {
    Bytes file;
    const std::uint8_t* entry(std::uint32_t slot) const { return file.data() + 16 + 32 * slot; }
    // The slot must be a present one. A missing entry has 0xFFFFFFFF as its block offset, which
    // would lead far outside the file.
    const std::uint8_t* sector(std::uint32_t slot, std::uint32_t s) const {
        return file.data() + le32(entry(slot), 0) + 32 * s;
    }
    Bytes data(std::uint32_t slot, std::uint32_t s) const {
        const std::uint8_t* h = sector(slot, s);
        // Two offsets add up: the block within the file and the data within the block. The length
        // comes from N in byte 27, so N 3 gives 128 << 3 = 1024 bytes.
        const std::size_t at = le32(entry(slot), 0) + le32(h, 0);
        return Bytes(file.begin() + at, file.begin() + at + (128u << h[27]));
    }
};

Written write(DiskImage& source) {
    Written w;
    EXPECT_EQ(test::write_to_memory(write_slf, source, w.file), RESULT_OK);
    return w;
}

TEST(SlfWriter, DefaultsWithExactCrcs) {
    // 77 cylinders of 8 x 1024 hold more per track than a 2D disk, so slot and source track are
    // the same number throughout this test.
    test::TestDisk src = test::uniform_disk(77, 2, 8, 3, false, DENSITY_2HD);
    src.tracks[5].sectors[2].status = STATUS_DATA_CRC;
    src.tracks[5].sectors[3].status = STATUS_DELETED;
    src.tracks[5].sectors[3].deleted = true;
    test::MemoryDisk disk(src);
    const Written w = write(disk);

    EXPECT_EQ(std::string(w.file.begin(), w.file.begin() + 4), "FDIM");
    EXPECT_EQ(le32(w.file.data(), 4), 0x00010000u);
    EXPECT_EQ(le32(w.file.data(), 8), w.file.size());
    EXPECT_EQ(le32(w.file.data(), 12), 0u);
    // 154 tracks of 8 sectors, each with a 32-byte header and 1024 bytes of data, behind the
    // header and table.
    EXPECT_EQ(w.file.size(), 5136u + 154 * 8 * (32 + 1024));

    std::uint32_t next = 5136;
    for (std::uint32_t slot = 0; slot < 160; ++slot) {
        const std::uint8_t* e = w.entry(slot);
        // The last six slots have no source track. Besides the two missing marks, their other
        // fields must be zero.
        if (slot >= 154) {
            EXPECT_EQ(le32(e, 0), 0xFFFFFFFFu);
            EXPECT_EQ(le16(e, 12), 0xFFFF);
            for (int k : {4, 8, 14, 16, 20, 24, 28}) EXPECT_EQ(e[k], 0) << slot << " " << k;
            continue;
        }
        EXPECT_EQ(le32(e, 0), next);
        EXPECT_EQ(le32(e, 4), 8u * (32 + 1024));
        EXPECT_EQ(le32(e, 8), 1660u);
        EXPECT_EQ(le16(e, 12), 2);
        EXPECT_EQ(le16(e, 14), 8);
        EXPECT_EQ(le32(e, 16), 1232u);
        EXPECT_EQ(le32(e, 20), 192u);
        EXPECT_EQ(le32(e, 24), 800u);
        EXPECT_EQ(le32(e, 28), 0u);
        next += le32(e, 4);
        for (std::uint32_t s = 0; s < 8; ++s) {
            const std::uint8_t* h = w.sector(slot, s);
            const test::TestSector& ts = src.tracks[slot].sectors[s];
            // Data starts behind all eight headers, at 256, and the sectors follow one another in
            // 1024-byte steps.
            EXPECT_EQ(le32(h, 0), 8 * 32 + 1024 * s);
            EXPECT_EQ(h[24], ts.c);
            EXPECT_EQ(h[25], ts.h);
            EXPECT_EQ(h[26], ts.r);
            EXPECT_EQ(h[27], 3);
            // A MemoryDisk has no gap counts of its own to pass on, so these four fields and the
            // three in the entry hold the writer's defaults for this density.
            EXPECT_EQ(le16(h, 8), 192);
            EXPECT_EQ(le16(h, 10), 352);
            EXPECT_EQ(le16(h, 12), 192);
            EXPECT_EQ(le16(h, 14), 1856);
            EXPECT_EQ(le32(h, 20), 0xFEA1A1A1u);
            EXPECT_EQ(le32(h, 28), 0xFBA1A1A1u);
            const Bytes data = test::sector_bytes(ts);
            EXPECT_EQ(w.data(slot, s), data);
            // The ID CRC covers the three A1 bytes, the mark and C H R N. The data CRC likewise
            // starts at the A1 bytes before its mark, then runs over the data.
            EXPECT_EQ(le16(h, 16), reference_crc({{0xA1, 0xA1, 0xA1, 0xFE, ts.c, ts.h, ts.r, 3}}));
            EXPECT_EQ(le16(h, 18), reference_crc({{0xA1, 0xA1, 0xA1, 0xFB}, data}));
        }
    }
    EXPECT_EQ(next, w.file.size());
    // Sector 2 was given a data CRC error and sector 3 the deleted status; sector 4 shows that its
    // neighbours' bits do not spread.
    EXPECT_EQ(le32(w.sector(5, 2), 4), 0x008u);
    EXPECT_EQ(le32(w.sector(5, 3), 4), 0x100u);
    EXPECT_EQ(le32(w.sector(5, 4), 4), 0u);
    // Marks and CRCs stay those of a good sector whatever the status says.
    EXPECT_EQ(le32(w.sector(5, 3), 28), 0xFBA1A1A1u);

    // One ID CRC anchored on a value worked out by hand: C 0 H 0 R 1 N 3.
    EXPECT_EQ(le16(w.sector(0, 0), 16), 0xDA4E);
}

TEST(SlfWriter, RatesAndGap3ByDensityAndGeometry) {
    struct Case {
        std::int32_t density;
        int cylinders, sectors, n;
        std::uint32_t rate;
        std::uint16_t gap3;
    };
    // 18 or 20 sectors of 512 bytes give rate 2000, while 17 of them or 8 of 1024 give 1660. An
    // unset density with 18 x 512 is treated like 2HD, so the geometry counts there. Gap 3 changes
    // with the density alone: 1280 for 2D and 2DD, 1856 for the others.
    const Case cases[] = {
        {DENSITY_2D, 40, 16, 1, 1000, 1280},     {DENSITY_2DD, 80, 9, 2, 1000, 1280},
        {DENSITY_2HD, 80, 18, 2, 2000, 1856},    {DENSITY_2HD, 80, 17, 2, 1660, 1856},
        {DENSITY_UNSET, 80, 18, 2, 2000, 1856},  {DENSITY_2HD, 77, 8, 3, 1660, 1856},
        {DENSITY_1D, 40, 16, 1, 1660, 1856},     {DENSITY_2HD, 80, 20, 2, 2000, 1856},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "density " << c.density << ", " << c.sectors << " x " << (128 << c.n));
        test::MemoryDisk disk(test::uniform_disk(c.cylinders, 2, c.sectors, c.n, false, c.density));
        const Written w = write(disk);
        // Track 0 lies in slot 0 in both layouts, so these two checks need no mapping.
        EXPECT_EQ(le32(w.entry(0), 8), c.rate);
        EXPECT_EQ(le16(w.sector(0, 0), 14), c.gap3);
    }
    // A disk of mixed sector sizes has no uniform size, so no 2000.
    test::TestDisk mixed = test::uniform_disk(80, 2, 18, 2, false, DENSITY_2HD);
    // One 256-byte sector among the 512-byte ones is enough to turn the 2000 of 18 x 512 into
    // 1660.
    mixed.tracks[7].sectors[0].n = 1;
    test::MemoryDisk disk(mixed);
    EXPECT_EQ(le32(write(disk).entry(0), 8), 1660u);
}

TEST(SlfWriter, AbsentSlotsBetweenSectorsGiveContiguousHeaders) {
    test::TestDisk src;
    src.density = DENSITY_2HD;
    src.tracks.resize(2);
    src.tracks[0].absent = true;
    for (int k = 0; k < 5; ++k) {
        test::TestSector s;
        s.r = static_cast<std::uint8_t>(k + 1);
        // N runs 0, 1, 2, 0, 1. With the second and fourth sector absent, R 1, 3 and 5 remain with
        // 128, 512 and 256 bytes.
        s.n = static_cast<std::uint8_t>(k % 3);
        s.absent = k == 1 || k == 3;
        src.tracks[1].sectors.push_back(s);
    }
    test::MemoryDisk disk(src);
    const Written w = write(disk);
    EXPECT_EQ(le32(w.entry(0), 0), 0xFFFFFFFFu);
    const std::uint8_t* e = w.entry(1);
    EXPECT_EQ(le32(e, 0), 5136u);
    // The count and the block length cover the three present sectors alone. The headers take 3 x
    // 32 = 96 bytes, so the first data offset is 96, not 160 as with five headers.
    EXPECT_EQ(le16(e, 14), 3);
    EXPECT_EQ(le32(e, 4), 3 * 32 + 128 + 512 + 256);
    const std::uint8_t want_r[] = {1, 3, 5};
    const std::uint32_t want_offset[] = {96, 96 + 128, 96 + 128 + 512};
    for (std::uint32_t j = 0; j < 3; ++j) {
        EXPECT_EQ(w.sector(1, j)[26], want_r[j]);
        EXPECT_EQ(le32(w.sector(1, j), 0), want_offset[j]);
    }
    EXPECT_EQ(w.file.size(), 5136u + 96 + 896);
}

TEST(SlfWriter, TrackEncodingByMajorityAndDeletedMarks) {
    test::TestDisk src;
    src.density = DENSITY_2HD;
    src.tracks.resize(3);
    auto sector = [](int r, bool fm) {
        test::TestSector s;
        s.r = static_cast<std::uint8_t>(r);
        s.n = 0;
        s.fm = fm;
        return s;
    };
    // Two FM sectors out of three, one out of two, and none out of one: a majority, a tie and a
    // plain MFM track.
    src.tracks[0].sectors = {sector(1, true), sector(2, true), sector(3, false)};
    src.tracks[1].sectors = {sector(1, true), sector(2, false)};
    src.tracks[2].sectors = {sector(1, false)};
    // A deleted mark with no status of its own still reaches the status bits.
    src.tracks[2].sectors[0].deleted = true;
    test::MemoryDisk disk(src);
    const Written w = write(disk);
    EXPECT_EQ(le16(w.entry(0), 12), 1);
    EXPECT_EQ(le16(w.entry(1), 12), 2);  // a tie is MFM
    // Cylinder 1 of a disk this small lies on SLF cylinder 2; cylinder 1 is empty.
    EXPECT_EQ(le16(w.entry(4), 12), 2);
    // Slot 2 is SLF cylinder 1, which the 2D layout leaves empty on a disk this small.
    EXPECT_EQ(le16(w.entry(2), 12), 0xFFFF);
    EXPECT_EQ(le32(w.sector(4, 0), 4), 0x100u);
    DiskImagePtr image = open_ok(w.file);
    ASSERT_TRUE(image);
    SectorInfo s;
    image->get_sector_info(2, 0, s);
    EXPECT_EQ(s.deleted, 1);
    image->get_sector_info(0, 2, s);
    // Sector index 2 of track 0 was MFM in the source. SLF has one encoding for the whole track,
    // so it comes back as FM with the majority.
    EXPECT_EQ(s.fm, 1u);  // the track's encoding decides
}

TEST(SlfWriter, SourcesThatDoNotFitAndFailingReads) {
    Bytes out;
    test::MemoryDisk wide(test::uniform_disk(1, 1, 27, 0));
    EXPECT_EQ(test::write_to_memory(write_slf, wide, out), RESULT_WRITE_FAILED);
    test::MemoryDisk full(test::uniform_disk(1, 1, 26, 0));
    EXPECT_EQ(test::write_to_memory(write_slf, full, out), RESULT_OK);
    // source_fits must give the same answer as the writer, so that a caller can ask before
    // writing.
    EXPECT_FALSE(source_fits(wide, SLF_CAPACITY));
    EXPECT_TRUE(source_fits(full, SLF_CAPACITY));

    // 81 cylinders on two sides make 162 tracks, two more than the table has slots, and the last
    // two hold sectors.
    test::TestDisk beyond = test::uniform_disk(81, 2, 1, 0);
    test::MemoryDisk long_disk(beyond);
    EXPECT_EQ(test::write_to_memory(write_slf, long_disk, out), RESULT_WRITE_FAILED);
    EXPECT_FALSE(source_fits(long_disk, SLF_CAPACITY));
    // Slots past 160 that hold nothing are no obstacle.
    beyond.tracks.resize(160);
    // One extra track is present but without sectors, the other is marked absent. Neither holds
    // anything to store.
    beyond.tracks.push_back(test::TestTrack{});
    beyond.tracks.push_back(test::TestTrack{true, {}});
    test::MemoryDisk empty_tail(beyond);
    EXPECT_EQ(test::write_to_memory(write_slf, empty_tail, out), RESULT_OK);

    test::MemoryDisk failing(test::uniform_disk(2, 2, 4, 1));
    // An error while reading the source comes out as it is, not turned into a write failure, so a
    // caller can tell which side failed.
    failing.fail_sector_reads = RESULT_READ_FAILED;
    EXPECT_EQ(test::write_to_memory(write_slf, failing, out), RESULT_READ_FAILED);
}

TEST(SlfWriter, ASourceWithoutTracks) {
    // What remains is the header and a full table of missing entries, 16 + 5120 bytes. The reader
    // must accept that as a disk with no data.
    test::MemoryDisk disk(test::TestDisk{});
    const Written w = write(disk);
    EXPECT_EQ(w.file.size(), 5136u);
    EXPECT_EQ(le32(w.file.data(), 8), 5136u);
    DiskImagePtr image = open_ok(w.file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->linear_size(), 0u);
}

TEST(SlfWriter, SlfSourceKeepsEveryField) {
    // Ten sectors of 512 bytes: more than a 2D track holds, so no translation.
    SlfDisk d = test::slf_uniform(3, 2, 10, 2);
    // The counter goes up with each sector, and the track fields use its value on entry. Fields
    // are multiples of it by different factors, so a swapped or dropped field would change the
    // file.
    std::uint32_t k = 0;
    for (SlfTrack& t : d.tracks) {
        t.rate = 1234 + k;
        t.encoding = k % 2 ? 1 : 2;
        t.gap4a = 7 * k, t.sync = 11 * k, t.gap1 = 13 * k, t.reserved = 0xABC00000 + k;
        for (SlfSector& s : t.sectors) {
            ++k;
            // The cycle of 0x002, 0 and 0x108 includes a status of two bits. A status code holds
            // one fault, so 0x108 can survive only through the raw bits.
            s.status = k % 3 == 0 ? 0x108 : k % 3 == 1 ? 0x002 : 0;
            s.sync = static_cast<std::uint16_t>(k), s.gap2 = static_cast<std::uint16_t>(2 * k);
            s.gap2_sync = static_cast<std::uint16_t>(3 * k), s.gap3 = static_cast<std::uint16_t>(4 * k);
            // From k = 16 on, 0x1111 x k no longer fits 16 bits and the cast keeps the low half,
            // 0x1110 for k = 16. These are not real CRCs, so a writer that computed them anew
            // would fail the comparison.
            s.id_crc = static_cast<std::uint16_t>(0x1111 * k), s.data_crc = static_cast<std::uint16_t>(0x0101 * k);
            s.id_mark = 0xFE000000u + k, s.data_mark = 0xF8000000u + k;
        }
    }
    d.tracks[3].sectors.clear();  // present, empty
    const Bytes file = slf_bytes(d);
    DiskImagePtr image = open_ok(file);
    ASSERT_TRUE(image);
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_slf, *image, out), RESULT_OK);
    // The whole file is compared byte by byte, which also covers the empty track and the order of
    // the blocks.
    EXPECT_EQ(out, file);
}

// A decoded bit stream carries its own layout: the SLF keeps it, in cells.
TEST(SlfWriter, BitStreamSourceKeepsPreambleAndGapCounts) {
    auto make = [](int c, int h) {
        // Cylinder 0 is FM with 128-byte sectors and cylinder 1 MFM with 256-byte sectors, so one
        // disk covers both kinds of marks and CRCs.
        test::EncTrack t = c == 0 ? test::standard_track(true, 0, static_cast<std::uint8_t>(h), 4, 0)
                                  : test::standard_track(false, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 4, 1);
        // The counts vary with the cylinder, the head and, below, the sector. A value taken from
        // the wrong track or sector would therefore differ from the expected one.
        t.gap4a = 40 + c, t.sync = 6 + h, t.gap1 = 26;
        for (std::size_t k = 0; k < t.sectors.size(); ++k) {
            test::EncSector& s = t.sectors[k];
            s.sync = 6 + static_cast<std::uint32_t>(k), s.gap2 = 11, s.gap2_sync = 6, s.gap3 = 27 + c;
        }
        t.sectors[1].deleted = true;
        return t;
    };
    const test::HfeDisk hfe = test::hfe_disk(2, 2, make);
    DiskImagePtr image = test::open_ok(open_hfe, test::build_hfe(hfe).bytes, u"d.hfe");
    ASSERT_TRUE(image);
    const Written w = write(*image);
    for (std::uint32_t track = 0; track < 4; ++track) {
        SCOPED_TRACE(track);
        const int c = static_cast<int>(track / 2), h = static_cast<int>(track % 2);
        const std::uint32_t slot = slf_slot_of_2d_track(track);  // a disk this small is laid out as 2D
        // The layout is built again with the arguments used for the HFE file and serves as the
        // expected result. It is found by track, the written entry by slot.
        const test::EncTrack t = make(c, h);
        const std::uint8_t* e = w.entry(slot);
        EXPECT_EQ(le16(e, 12), c == 0 ? 1 : 2);
        // The encoder counts gaps in bytes and the SLF in cells, 32 to a byte: a gap of 40 bytes
        // is stored as 1280. The same factor holds in FM and MFM.
        EXPECT_EQ(le32(e, 16), 32u * (40 + c));
        EXPECT_EQ(le32(e, 20), 32u * (6 + h));
        EXPECT_EQ(le32(e, 24), 32u * 26);
        EXPECT_EQ(le32(e, 28), 0u);
        ASSERT_EQ(le16(e, 14), 4);
        for (std::uint32_t k = 0; k < 4; ++k) {
            const std::uint8_t* s = w.sector(slot, k);
            const test::EncSector& es = t.sectors[k];
            // Sync lengths grow from 6 to 9 bytes over the four sectors, so the expected values
            // are 192, 224, 256 and 288.
            EXPECT_EQ(le16(s, 8), 32 * (6 + k));
            EXPECT_EQ(le16(s, 10), 32 * 11);
            EXPECT_EQ(le16(s, 12), 32 * 6);
            // The last sector's gap runs to the end of the stream.
            if (k < 3) {
                EXPECT_EQ(le16(s, 14), 32 * (27 + c));
            }
            EXPECT_EQ(le32(s, 4), es.deleted ? 0x100u : 0u);
            // Here the mark comes from the stream, so a deleted sector keeps its 0xF8. A source
            // without marks of its own gets 0xFB even when deleted.
            const std::uint8_t mark = es.deleted ? 0xF8 : 0xFB;
            const Bytes data = test::sector_data(es);
            if (c == 0) {
                EXPECT_EQ(le32(s, 20), 0xFE000000u);
                // FM has no A1 bytes before the mark, so the three lower bytes are zero and the
                // CRC starts at the mark itself.
                EXPECT_EQ(le32(s, 28), std::uint32_t{mark} << 24);
                EXPECT_EQ(le16(s, 16), reference_crc({{0xFE, es.c, es.h, es.r, es.n}}));
                EXPECT_EQ(le16(s, 18), reference_crc({{mark}, data}));
            } else {
                EXPECT_EQ(le32(s, 20), 0xFEA1A1A1u);
                EXPECT_EQ(le32(s, 28), (std::uint32_t{mark} << 24) | 0xA1A1A1u);
                EXPECT_EQ(le16(s, 16), reference_crc({{0xA1, 0xA1, 0xA1, 0xFE, es.c, es.h, es.r, es.n}}));
                EXPECT_EQ(le16(s, 18), reference_crc({{0xA1, 0xA1, 0xA1, mark}, data}));
            }
            // The data is looked up through the offset in the written header, so this also checks
            // the offsets for 128-byte and 256-byte sectors.
            EXPECT_EQ(w.data(slot, k), data);
        }
    }
}

}  // namespace
}  // namespace zota
