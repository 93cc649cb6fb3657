// HFE revision 3 (cells with opcodes) and the extended HFE (revision 1).
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "formats/track/hfe.h"
#include "formats/track/hfe_v3.h"
#include "support/disk_builder.h"
#include "support/hfe_builder.h"
#include "support/memory_file.h"
#include "support/image_reads.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using test::Bytes;
using test::EncTrack;
using test::HfeDisk;
using test::HfeV3Side;

EncTrack small_track(int c, int h) {
    return test::standard_track(false, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 4, 1);
}

DiskImagePtr open_ok(const Bytes& bytes) { return test::open_ok(open_hfe, bytes, u"d.hfe"); }

ResultCode open(const Bytes& bytes) {
    DiskImagePtr image;
    return test::open_bytes(open_hfe, bytes, image, u"d.hfe");
}

// Every sector of the image, track slot by track slot: ID, status and data.
struct SectorSeen {
    std::uint8_t c, h, r, n, status, weak;
    Bytes data;
    bool operator==(const SectorSeen&) const = default;
};

std::vector<SectorSeen> sectors_of(DiskImage& image) {
    std::vector<SectorSeen> out;
    DiskInfo d;
    image.get_disk_info(d);
    for (std::uint32_t t = 0; t < d.track_count; ++t) {
        TrackInfo ti;
        image.get_track_info(t, ti);
        for (std::uint32_t s = 0; !ti.absent && s < ti.sector_count; ++s) {
            SectorInfo si;
            image.get_sector_info(t, s, si);
            out.push_back({si.c, si.h, si.r, si.n, si.status, si.weak, test::read_whole_sector(image, t, s)});
        }
    }
    return out;
}

// Bytes of a side stream by hand: INDEX, BITRATE 36, two gap cells bytes, SKIPBITS
// 2 on A5, RAND, an undefined opcode, NOP, one more byte: 38 cells.
TEST(HfeV3Cells, OpcodesGiveTheirCells) {
    const Bytes stream = {0x8F, 0x4F, 0x24, 0x49, 0x2A, 0xCF, 0x40, 0xA5, 0x2F, 0x1F, 0x0F, 0x55};
    V3Cells cells;
    v3_stream_to_cells(stream, 250, cells);
    EXPECT_EQ(cells.cells, (Bytes{0x49, 0x2A, 0x29, 0x40, 0x15}));
    EXPECT_EQ(cells.cell_count, 38u);
    ASSERT_EQ(cells.weak.size(), 1u);
    EXPECT_EQ(cells.weak[0].first, 22u);
    EXPECT_EQ(cells.weak[0].count, 8u);
    EXPECT_EQ(cells.weak_cells, 8u);
    // The header's 250 gives way to BITRATE before the first cell: no change.
    EXPECT_EQ(cells.rate_changes, 0u);
    EXPECT_EQ(cells.main_rate, 500u);
}

// A two-byte opcode at the very end has no argument: the stream ends there.
TEST(HfeV3Cells, OpcodeAtTheEndEndsTheStream) {
    struct Case {
        const char* what;
        Bytes stream;
        std::uint64_t cells, weak;
    } cases[] = {
        {"BITRATE", {0x49, 0x2A, 0x4F}, 16, 0},
        {"SKIPBITS", {0x49, 0x2A, 0xCF}, 16, 0},
        {"SKIPBITS with nothing after it", {0x49, 0x2A, 0xCF, 0x80}, 16, 0},
        {"RAND", {0x49, 0x2A, 0x2F}, 24, 8},
        {"SKIPBITS 5 then RAND", {0x49, 0x2A, 0xCF, 0xA0, 0x2F}, 19, 3},
        {"INDEX", {0x49, 0x2A, 0x8F}, 16, 0},
    };
    for (const Case& c : cases) {
        V3Cells cells;
        v3_stream_to_cells(c.stream, 500, cells);
        EXPECT_EQ(cells.cell_count, c.cells) << c.what;
        EXPECT_EQ(cells.weak_cells, c.weak) << c.what;
    }
}

TEST(HfeV3Cells, RateChangesAreCountedAndTheMostCellsGiveTheRate) {
    V3Cells cells;
    // 3 bytes at 250, 1 at 300, then 4 at 500; a period of 0 changes nothing.
    v3_stream_to_cells(Bytes{0x4F, 0x12, 0x49, 0x2A, 0x49, 0x4F, 0x3C, 0x2A, 0x4F, 0x00, 0x4F, 0x24, 0x49, 0x2A, 0x49, 0x2A},
                       500, cells);
    EXPECT_EQ(cells.rate_changes, 2u);
    EXPECT_EQ(cells.main_rate, 500u);
    EXPECT_EQ(v3_rate(72), 250u);
    EXPECT_EQ(v3_rate(60), 300u);
    EXPECT_EQ(v3_period(500), 36u);
}

// The same cells packed with SKIPBITS 3 in front: its byte holds the first 5
// cells, every later byte is moved by 5.
Bytes shifted_with_skipbits(const Bytes& stored) {
    HfeV3Side side;
    side.index().bitrate(36).skipbits(3).stored(static_cast<std::uint8_t>(stored[0] << 3));
    std::uint32_t carry = stored[0] >> 5;  // 3 cells left over
    for (std::size_t i = 1; i < stored.size(); ++i) {
        const std::uint32_t both = carry | std::uint32_t{stored[i]} << 3;
        side.stored(static_cast<std::uint8_t>(both));
        carry = both >> 8;
    }
    return side.bytes();
}

struct EditCase {
    const char* what;
    std::function<Bytes(const EncTrack&)> side;
    std::uint32_t rate_changes;
};

// Streams of the same sectors written with opcodes in different ways decode alike.
TEST(HfeV3, StreamsWithOpcodesDecodeAsTheirCells) {
    const HfeDisk plain = test::hfe_disk(2, 2, small_track);
    const auto plain_sectors = sectors_of(*open_ok(test::build_hfe(plain).bytes));
    ASSERT_EQ(plain_sectors.size(), 16u);
    const EditCase cases[] = {
        {"INDEX and BITRATE in front", [](const EncTrack& t) { return test::hfe_v3_side(t); }, 0},
        {"BITRATE change inside the track",
         [](const EncTrack& t) {
             const Bytes cells = test::hfe_side(t);
             const std::size_t half = cells.size() / 2;
             return HfeV3Side()
                 .index()
                 .bitrate(36)
                 .cells(Bytes(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(half)))
                 .bitrate(72)
                 .nop()
                 .cells(Bytes(cells.begin() + static_cast<std::ptrdiff_t>(half), cells.end()))
                 .bytes();
         },
         1},
        {"SKIPBITS", [](const EncTrack& t) { return shifted_with_skipbits(test::hfe_side(t)); }, 0},
        {"undefined opcodes and NOPs every 100 bytes",
         [](const EncTrack& t) {
             const Bytes cells = test::hfe_side(t);
             HfeV3Side side;
             for (std::size_t i = 0; i < cells.size(); ++i) {
                 if (i % 100 == 0) side.stored(0xFF).nop();
                 side.stored(cells[i]);
             }
             return side.bytes();
         },
         0},
        {"a BITRATE without argument at the end", [](const EncTrack& t) {
             return HfeV3Side().cells(test::hfe_side(t)).stored(0x4F).bytes();
         }, 0},
    };
    for (const EditCase& c : cases) {
        HfeDisk v3 = plain;
        v3.header.signature = "HXCHFEV3";
        for (int cyl = 0; cyl < 2; ++cyl)
            for (int h = 0; h < 2; ++h) v3.tracks[cyl].sides[h] = c.side(small_track(cyl, h));
        const DiskImagePtr image = open_ok(test::build_hfe(v3).bytes);
        EXPECT_EQ(sectors_of(*image), plain_sectors) << c.what;
        DiskInfo d;
        image->get_disk_info(d);
        EXPECT_EQ(d.revision, 3) << c.what;
        TrackCells cells;
        ASSERT_TRUE(image->get_track_cells(0, cells)) << c.what;
        EXPECT_EQ(cells.rate_changes, c.rate_changes) << c.what;
        EXPECT_EQ(cells.weak_cells, 0u) << c.what;
    }
}

// RAND over a data field: that sector reads with a data CRC error and is weak, on
// every open, even where the cells RAND stands for decode to the right bytes (a
// field of zeros); the others read as they are.
TEST(HfeV3, RandOverADataFieldIsADataCrcError) {
    auto track = [](int c, int h) {
        EncTrack t = small_track(c, h);
        t.sectors[1].data.assign(256, 0x00);
        return t;
    };
    for (const std::size_t into : {std::size_t{0}, std::size_t{200}, std::size_t{510}}) {
        HfeDisk v3 = test::hfe_v3_disk(1, 1, track);
        const test::EncodedTrack layout = test::encode_track_with_layout(track(0, 0), true);
        // Sector 2's data field (R 2): 512 stored bytes from its offset; two of them
        // become RAND, the 3 opcode bytes in front moving them along.
        const std::size_t at = 3 + layout.data_offset[1] + into;
        v3.tracks[0].sides[0][at] = V3_RAND;
        v3.tracks[0].sides[0][at + 1] = V3_RAND;
        const Bytes file = test::build_hfe(v3).bytes;
        const auto first = sectors_of(*open_ok(file));
        ASSERT_EQ(first.size(), 4u) << into;
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(first[k].r, k + 1);
            EXPECT_EQ(first[k].status, k == 1 ? STATUS_DATA_CRC : STATUS_OK) << into << " sector " << k;
            EXPECT_EQ(first[k].weak, k == 1 ? 1 : 0) << into << " sector " << k;
        }
        EXPECT_EQ(sectors_of(*open_ok(file)), first);
        TrackCells cells;
        ASSERT_TRUE(open_ok(file)->get_track_cells(0, cells));
        EXPECT_EQ(cells.weak_cells, 16u);
    }
}

struct FileCase {
    const char* what;
    std::function<void(HfeDisk&)> edit;
    ResultCode expected;
};

TEST(HfeV3, HeadersAndTables) {
    const FileCase cases[] = {
        {"revision 3", [](HfeDisk&) {}, RESULT_OK},
        {"revision 3 with revision byte 1", [](HfeDisk& d) { d.header.revision = 1; }, RESULT_BAD_FORMAT},
        {"interface and encoding unset", [](HfeDisk& d) {
             d.header.interface_mode = 0xFF;
             d.header.encoding = 0xFF;
         }, RESULT_OK},
        {"a track table entry past the file", [](HfeDisk& d) { d.tracks[1].block = 0x7000; }, RESULT_READ_FAILED},
    };
    for (const FileCase& c : cases) {
        HfeDisk disk = test::hfe_v3_disk(2, 2, small_track);
        c.edit(disk);
        EXPECT_EQ(open(test::build_hfe(disk).bytes), c.expected) << c.what;
    }
    // A length past the file is what a file cut in its last track has: it opens
    // damaged there, as revision 0 does.
    HfeDisk disk = test::hfe_v3_disk(2, 2, small_track);
    disk.tracks[1].length = 0xFFF0;
    DiskImagePtr image;
    ASSERT_EQ(test::open_bytes(open_hfe, test::build_hfe(disk).bytes, image, u"d.hfe"), RESULT_OK);
    EXPECT_EQ(image->damage().size(), 2u);
}

// The extended HFE is revision 0 with revision byte 1 and a filler of 00 06 AA AA
// after each side, which is not read as cells.
TEST(HfeV3, ExtendedHfeReadsAsRevisionZero) {
    HfeDisk disk = test::hfe_disk(2, 2, small_track);
    const auto plain = sectors_of(*open_ok(test::build_hfe(disk).bytes));
    disk.header.revision = 1;
    for (test::HfeTrack& t : disk.tracks) {
        t.length = static_cast<std::uint16_t>(2 * t.sides[0].size());
        for (Bytes& side : t.sides)
            while (side.size() % 256) side.push_back(std::array<std::uint8_t, 4>{0x00, 0x06, 0xAA, 0xAA}[side.size() % 4]);
    }
    const DiskImagePtr image = open_ok(test::build_hfe(disk).bytes);
    EXPECT_EQ(sectors_of(*image), plain);
    DiskInfo d;
    image->get_disk_info(d);
    EXPECT_EQ(d.revision, 1);
    TrackCells cells;
    EXPECT_FALSE(image->get_track_cells(0, cells));
}

TEST(HfeV3, DoubleStepFlagIsReported) {
    for (const std::uint8_t step : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        HfeDisk disk = test::hfe_v3_disk(1, 2, small_track);
        disk.header.single_step = step;
        DiskInfo d;
        open_ok(test::build_hfe(disk).bytes)->get_disk_info(d);
        EXPECT_EQ(d.double_step, step == 0x00 ? 1 : 0);
    }
}

// What a Gotek plays: INDEX and BITRATE at each side's start, the header rate that
// BITRATE's, NOP to the end of each side's blocks, and a weak sector's data field
// as RAND; it reads back as its source, the weak sector weak with its error.
TEST(HfeV3Write, SidesOpenWithIndexAndRateAndWeakDataIsRand) {
    test::TestDisk d = test::uniform_disk(40, 2, 16, 1, false, DENSITY_2D);
    d.tracks[3].sectors[5].weak = true;
    d.tracks[3].sectors[5].status = STATUS_DATA_CRC;
    test::MemoryDisk source(d);
    Bytes file;
    ASSERT_EQ(test::write_to_memory(write_hfe3, source, file), RESULT_OK);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 9), (Bytes{'H', 'X', 'C', 'H', 'F', 'E', 'V', '3', 0}));
    EXPECT_EQ(le16(file.data(), 12), 250u);
    EXPECT_EQ(file[21], 0x00);  // 40 cylinders: double steps
    for (std::uint32_t c = 0; c < 40; ++c) {
        const std::uint16_t block = le16(file.data(), 512 + 4 * c);
        EXPECT_EQ(le16(file.data(), 512 + 4 * c + 2), 2 * (12500 + 3));
        for (int side = 0; side < 2; ++side) {
            const std::uint8_t* at = file.data() + block * 512 + side * 256;
            EXPECT_EQ(Bytes(at, at + 3), (Bytes{V3_INDEX, V3_BITRATE, 0x12})) << c;
            // The side's last half-block past its 12503 bytes.
            const std::uint8_t* last = file.data() + (block + 12503 / 256) * 512 + side * 256;
            EXPECT_EQ(last[12503 % 256], V3_NOP);
            EXPECT_EQ(last[255], V3_NOP);
        }
    }
    const DiskImagePtr image = open_ok(file);
    const auto sectors = sectors_of(*image);
    ASSERT_EQ(sectors.size(), 40u * 2 * 16);
    for (std::size_t k = 0; k < sectors.size(); ++k) {
        const bool weak = k == 3 * 16 + 5;
        EXPECT_EQ(sectors[k].weak, weak ? 1 : 0) << k;
        EXPECT_EQ(sectors[k].status, weak ? STATUS_DATA_CRC : STATUS_OK) << k;
        if (!weak) {
            EXPECT_EQ(sectors[k].data, test::sector_bytes(d.tracks[k / 16].sectors[k % 16])) << k;
        }
    }
    TrackCells cells;
    ASSERT_TRUE(image->get_track_cells(3, cells));
    EXPECT_EQ(cells.weak_cells, 8u * 256 * 2);
    EXPECT_EQ(cells.data_rate, 250u);
    // Revision 0 has no weak cells: the sector keeps its data and its error.
    Bytes plain;
    ASSERT_EQ(test::write_to_memory(write_hfe, source, plain), RESULT_OK);
    const auto kept = sectors_of(*open_ok(plain));
    EXPECT_EQ(kept[3 * 16 + 5].status, STATUS_DATA_CRC);
    EXPECT_EQ(kept[3 * 16 + 5].weak, 0);
    EXPECT_EQ(kept[3 * 16 + 5].data, test::sector_bytes(d.tracks[3].sectors[5]));
}

}  // namespace
}  // namespace zota
