// The HFE writer: what it puts in the header and the track list for each kind of
// disk, the streams against a hand-written track and the peers' files, and that
// the HFE reader finds every sector again with its ID, encoding, marks, status,
// data, and the gaps and CRCs that the source recorded.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/memory_stream.h"
#include "formats/track/hfe.h"
#include "formats/track/mfm.h"
#include "formats/track/slf.h"
#include "support/disk_builder.h"
#include "support/hfe_builder.h"
#include "support/image_reads.h"
#include "support/memory_file.h"
#include "support/peer_fixtures.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using test::Bytes;
using test::TestDisk;
using test::TestSector;
using test::TestTrack;

Bytes write(DiskImage& source) {
    Bytes out;
    EXPECT_EQ(test::write_to_memory(write_hfe, source, out), RESULT_OK);
    return out;
}

Bytes write(const TestDisk& disk) {
    test::MemoryDisk source(disk);
    EXPECT_TRUE(hfe_can_write(source));
    return write(source);
}

DiskImagePtr reopen(const Bytes& file) { return test::open_ok(open_hfe, file, u"d.hfe"); }

std::uint16_t list_block(const Bytes& file, int c) { return le16(file.data(), 512 + 4 * c); }
std::uint32_t side_length(const Bytes& file, int c) { return le16(file.data(), 512 + 4 * c + 2) / 2u; }

// One side's stream of a cylinder, as long as the track list says.
Bytes side_stream(const Bytes& file, int c, int side) {
    Bytes out(side_length(file, c));
    for (std::uint32_t o = 0; o < out.size(); ++o) {
        const std::uint64_t at = test::hfe_stream_offset(list_block(file, c), side, o);
        if (at >= file.size()) return {};
        out[o] = file[at];
    }
    return out;
}

// What a written file keeps of a sector's status: the ones it records, else the
// deleted mark alone.
std::uint8_t held_status(const SectorInfo& s) {
    if (s.status == STATUS_ID_CRC || s.status == STATUS_DATA_CRC || s.status == STATUS_NO_DATA) return s.status;
    return s.deleted ? STATUS_DELETED : STATUS_OK;
}

std::vector<std::uint32_t> tracks_with_sectors(DiskImage& image) {
    DiskInfo disk;
    image.get_disk_info(disk);
    std::vector<std::uint32_t> slots;
    for (std::uint32_t t = 0; t < disk.track_count; ++t) {
        TrackInfo info;
        image.get_track_info(t, info);
        if (!info.absent && info.sector_count > 0) slots.push_back(t);
    }
    return slots;
}

// Every sector of the source on the same cylinder and head of the written disk,
// in the same order, with what HFE holds of it; and no other sector.
void expect_held(DiskImage& source, DiskImage& back) {
    const std::vector<std::uint32_t> from = tracks_with_sectors(source);
    const std::vector<std::uint32_t> got = tracks_with_sectors(back);
    ASSERT_EQ(got.size(), from.size());
    for (std::size_t k = 0; k < from.size(); ++k) {
        const std::uint32_t cylinder = from[k] / source.slot_heads(), head = from[k] % source.slot_heads();
        ASSERT_EQ(got[k], cylinder * back.slot_heads() + head) << "source slot " << from[k];
        TrackInfo a, b;
        source.get_track_info(from[k], a);
        back.get_track_info(got[k], b);
        ASSERT_EQ(b.sector_count, a.sector_count) << "slot " << from[k];
        for (std::uint32_t s = 0; s < a.sector_count; ++s) {
            SCOPED_TRACE("slot " + std::to_string(from[k]) + " sector " + std::to_string(s));
            SectorInfo x, y;
            source.get_sector_info(from[k], s, x);
            back.get_sector_info(got[k], s, y);
            EXPECT_TRUE(x.c == y.c && x.h == y.h && x.r == y.r && x.n == y.n && x.size == y.size);
            EXPECT_EQ(y.fm, x.fm);
            EXPECT_EQ(y.status, held_status(x));
            // A sector without data field has no data mark, deleted or not.
            EXPECT_EQ(y.deleted, x.status == STATUS_NO_DATA ? 0 : x.deleted);
            const Bytes want =
                x.status == STATUS_NO_DATA ? Bytes(x.size, 0) : test::read_whole_sector(source, from[k], s);
            EXPECT_EQ(test::read_whole_sector(back, got[k], s), want);
        }
    }
}

TestDisk even_slots(int cylinders, int sectors, int n, bool fm, std::int32_t density) {
    TestDisk disk = test::uniform_disk(cylinders, 1, sectors, n, fm, density);
    std::vector<TestTrack> tracks;
    for (const TestTrack& t : disk.tracks) {
        tracks.push_back(t);
        tracks.push_back(TestTrack{true, {}});
    }
    disk.tracks = tracks;
    return disk;
}

// A PC-98 2HD disk as N88-BASIC formats it: cylinder 0 head 0 in FM, 26 x 128.
TestDisk basic_2hd() {
    TestDisk disk = test::uniform_disk(77, 2, 26, 1, false, DENSITY_2HD);
    for (TestSector& s : disk.tracks[0].sectors) {
        s.n = 0;
        s.fm = true;
    }
    return disk;
}

struct LayoutCase {
    const char* name;
    std::function<TestDisk()> disk;
    std::uint8_t cylinders, sides, encoding;
    std::uint16_t rate;
    std::uint8_t interface_mode;
    std::uint32_t side_length;
    std::uint32_t gap3;  // of the first sector of slot 0
    Bytes alternate;     // header bytes 22..25
};

const Bytes NO_ALTERNATE = {0xFF, 0xFF, 0xFF, 0xFF};

const LayoutCase LAYOUTS[] = {
    {"2HD 8 x 1024", [] { return test::uniform_disk(77, 2, 8, 3, false, DENSITY_2HD); }, 77, 2, 0x00, 500, 0x07,
     20832, 116, NO_ALTERNATE},
    {"1.44 MB", [] { return test::uniform_disk(80, 2, 18, 2, false, DENSITY_2HD); }, 80, 2, 0x00, 500, 0x01, 25000,
     108, NO_ALTERNATE},
    {"1.2 MB of 15 sectors", [] { return test::uniform_disk(80, 2, 15, 2, false, DENSITY_2HD); }, 80, 2, 0x00, 500,
     0x01, 20832, 84, NO_ALTERNATE},
    {"2D 16 x 256", [] { return test::uniform_disk(40, 2, 16, 1, false, DENSITY_2D); }, 40, 2, 0x00, 250, 0x07,
     12500, 50, NO_ALTERNATE},
    {"720 KB", [] { return test::uniform_disk(80, 2, 9, 2, false, DENSITY_2DD); }, 80, 2, 0x00, 250, 0x00, 12500, 80,
     NO_ALTERNATE},
    {"8-inch FM, one side", [] { return even_slots(77, 26, 0, true, DENSITY_2HD); }, 77, 1, 0x02, 500, 0x07, 20832,
     27, NO_ALTERNATE},
    {"PC-98 2HD, FM track 0", basic_2hd, 77, 2, 0x00, 500, 0x07, 20832, 27, {0x00, 0x02, 0xFF, 0xFF}},
    {"2HD tracks labelled 2D", [] { return test::uniform_disk(77, 2, 8, 3, false, DENSITY_2D); }, 77, 2, 0x00, 500,
     0x07, 20832, 116, NO_ALTERNATE},
    {"2DD tracks without density", [] { return test::uniform_disk(80, 2, 16, 1, false, DENSITY_UNSET); }, 80, 2, 0x00,
     250, 0x07, 12500, 50, NO_ALTERNATE},
    // 10 x 512 does not fit a 250 kbit/s track with the usual gap 3 of 80.
    {"2DD of 10 sectors, gaps shortened", [] { return test::uniform_disk(80, 2, 10, 2, false, DENSITY_2DD); }, 80, 2,
     0x00, 250, 0x07, 12500, 36, NO_ALTERNATE},
};

TEST(HfeWrite, HeaderTrackListAndSectorsForEachKindOfDisk) {
    for (const LayoutCase& c : LAYOUTS) {
        SCOPED_TRACE(c.name);
        test::MemoryDisk source(c.disk());
        const Bytes file = write(source);
        ASSERT_GE(file.size(), 1024u);
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), Bytes({'H', 'X', 'C', 'P', 'I', 'C', 'F', 'E'}));
        EXPECT_EQ(file[8], 0);
        EXPECT_EQ(file[9], c.cylinders);
        EXPECT_EQ(file[10], c.sides);
        EXPECT_EQ(file[11], c.encoding);
        EXPECT_EQ(le16(file.data(), 12), c.rate);
        EXPECT_EQ(le16(file.data(), 14), 0);
        EXPECT_EQ(file[16], c.interface_mode);
        EXPECT_EQ(file[17], 0x01);
        EXPECT_EQ(le16(file.data(), 18), 1);
        EXPECT_EQ(file[20], 0xFF);
        // The 40-cylinder 2D disk asks an 80-track drive for double steps.
        EXPECT_EQ(file[21], std::string(c.name) == "2D 16 x 256" ? 0x00 : 0xFF);
        EXPECT_EQ(Bytes(file.begin() + 22, file.begin() + 26), c.alternate);
        EXPECT_EQ(Bytes(file.begin() + 26, file.begin() + 512), Bytes(486, 0xFF));

        // Cylinders one after the other from block 2, each a revolution per side.
        const std::uint32_t blocks = (c.side_length + 255) / 256;
        for (int cyl = 0; cyl < c.cylinders; ++cyl) {
            EXPECT_EQ(list_block(file, cyl), 2 + cyl * blocks) << cyl;
            EXPECT_EQ(side_length(file, cyl), c.side_length) << cyl;
        }
        EXPECT_EQ(Bytes(file.begin() + 512 + 4 * c.cylinders, file.begin() + 1024),
                  Bytes(512 - 4 * c.cylinders, 0xFF));
        EXPECT_EQ(file.size(), 1024u + std::size_t{c.cylinders} * blocks * 512);

        DiskImagePtr back = reopen(file);
        ASSERT_TRUE(back);
        expect_held(source, *back);
        SectorInfo first;
        back->get_sector_info(0, 0, first);
        EXPECT_EQ(first.gap3_count, c.gap3);
    }
}

// The first bytes of a one-sided FM disk of one sector (C0 H0 R1 N0), written out
// by hand from the cell tables of the format: an FM bit b is stored as the cells
// 0 1 0 b, the first cell in bit 0, so two bits (b1, b2) make the stored byte
// 0x22 | b1 << 3 | b2 << 7. Side 0 takes the first 256 bytes of each block.
TEST(HfeWrite, TinyFmTrackAsTheFormatDrawsIt) {
    TestDisk disk;
    disk.density = DENSITY_2HD;
    TestSector s;
    s.n = 0;
    s.fm = true;
    disk.tracks.push_back(TestTrack{false, {s}});
    const Bytes file = write(disk);

    auto run = [](std::uint8_t b, std::size_t n) { return Bytes(n, b); };
    Bytes stream;
    auto add = [&](const Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); };
    add(run(0xAA, 40 * 4));                              // gap 4a: 40 x FF
    add(run(0x22, 6 * 4));                               // sync: 6 x 00
    add({0xAA, 0xA8, 0xA8, 0x22});                       // index mark FC, clock D7
    add(run(0xAA, 26 * 4));                              // gap 1: 26 x FF
    add(run(0x22, 6 * 4));                               // sync
    add({0xAA, 0x88, 0xA8, 0x2A});                       // ID mark FE, clock C7
    add(run(0x22, 8));                                   // C 00, H 00
    add({0x22, 0x22, 0x22, 0xA2});                       // R 01
    add(run(0x22, 4));                                   // N 00
    add({0xAA, 0xA2, 0x22, 0x2A, 0xAA, 0x22, 0x22, 0xAA});  // CRC D2 C3 of FE 00 00 01 00

    const Bytes header = {'H', 'X', 'C', 'P', 'I', 'C', 'F', 'E', 0x00, 0x01, 0x01, 0x02, 0xF4, 0x01, 0x00, 0x00,
                          0x07, 0x01, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_GE(file.size(), 2048u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + header.size()), header);
    EXPECT_EQ(Bytes(file.begin() + 512, file.begin() + 516), (Bytes{0x02, 0x00, 0xC0, 0xA2}));  // block 2, 41664
    EXPECT_EQ(Bytes(file.begin() + 1024, file.begin() + 1280), Bytes(stream.begin(), stream.begin() + 256));
    EXPECT_EQ(Bytes(file.begin() + 1280, file.begin() + 1536), Bytes(256, 0x00));  // no side 1
    EXPECT_EQ(Bytes(file.begin() + 1536, file.begin() + 1536 + (stream.size() - 256)),
              Bytes(stream.begin() + 256, stream.end()));
}

// A controller's view of damaged sectors, as a D88 or an NFD records it, in MFM
// and in FM: the reader of the written file reports the same.
// Where the output holds its image in memory, the writers of recorded cells lay
// each cylinder there themselves: the bytes are those written through write_at,
// and none of a reused buffer's old bytes is left, for every kind of disk.
TEST(HfeWrite, CylindersLaidInPlaceAreWhatWritesGive) {
    const struct {
        const char* name;
        WriterFunction write;
    } writers[] = {{"hfe", write_hfe}, {"hfe3", write_hfe3}, {"mfm", write_mfm}};
    for (const LayoutCase& c : LAYOUTS)
        for (const auto& w : writers) {
            SCOPED_TRACE(std::string(c.name) + ", " + w.name);
            test::MemoryDisk source(c.disk());
            Bytes written;
            ASSERT_EQ(test::write_to_memory(w.write, source, written), RESULT_OK);
            ByteBuffer used;
            used.assign(written.size() + 4096, 0xEE);
            MemoryOutputStream in_place(std::move(used));
            ASSERT_EQ(w.write(in_place, source), RESULT_OK);
            const std::span<const std::uint8_t> laid = in_place.bytes();
            ASSERT_EQ(laid.size(), written.size());
            const auto differ = std::mismatch(laid.begin(), laid.end(), written.begin());
            EXPECT_TRUE(differ.first == laid.end()) << "first difference at byte " << (differ.first - laid.begin());
        }
}

TEST(HfeWrite, StatusesReadBackAsTheSourceHadThem) {
    struct Mark {
        std::uint8_t status;
        bool deleted;
    };
    const Mark marks[] = {
        {STATUS_OK, false},      {STATUS_DELETED, true},   {STATUS_ID_CRC, false},  {STATUS_DATA_CRC, false},
        {STATUS_NO_DATA, false}, {STATUS_DATA_CRC, true},  {STATUS_ID_CRC, true},   {STATUS_OK, true},
        {STATUS_NO_ID, false},   {0x40, false},            {STATUS_OK, false},      {STATUS_NO_DATA, true},
    };
    for (bool fm : {false, true}) {
        SCOPED_TRACE(fm ? "FM" : "MFM");
        TestDisk disk = test::uniform_disk(2, 2, 12, fm ? 0 : 1, fm, DENSITY_2HD);
        for (TestTrack& t : disk.tracks)
            for (std::size_t k = 0; k < t.sectors.size(); ++k) {
                t.sectors[k].status = marks[k].status;
                t.sectors[k].deleted = marks[k].deleted;
            }
        test::MemoryDisk source(disk);
        DiskImagePtr back = reopen(write(source));
        ASSERT_TRUE(back);
        expect_held(source, *back);
    }
}

// Sectors of the other encoding on a track go down in the track's (its first
// sector's): all are found, with the track's encoding.
TEST(HfeWrite, TrackOfBothEncodingsIsWrittenInItsFirstSectorsEncoding) {
    TestDisk disk = test::uniform_disk(1, 2, 8, 1, false, DENSITY_2HD);
    disk.tracks[0].sectors[3].fm = true;
    disk.tracks[1].sectors[0].fm = true;
    test::MemoryDisk source(disk);
    DiskImagePtr back = reopen(write(source));
    ASSERT_TRUE(back);
    for (std::uint32_t t = 0; t < 2; ++t) {
        TrackInfo info;
        back->get_track_info(t, info);
        ASSERT_EQ(info.sector_count, 8u);
        for (std::uint32_t s = 0; s < 8; ++s) {
            SectorInfo x, y;
            source.get_sector_info(t, s, x);
            back->get_sector_info(t, s, y);
            EXPECT_EQ(y.r, x.r);
            EXPECT_EQ(y.fm, t == 1 ? 1u : 0u);
            EXPECT_EQ(test::read_whole_sector(*back, t, s), test::read_whole_sector(source, t, s));
        }
    }
}

// Unformatted tracks among formatted ones stay unformatted; the disk ends with its
// last formatted cylinder, and write protection goes with it.
TEST(HfeWrite, UnformattedTracksAndWriteProtection) {
    TestDisk disk = test::uniform_disk(5, 2, 16, 1, false, DENSITY_2D);
    disk.tracks[3].absent = true;
    disk.tracks[4].sectors.clear();
    disk.tracks.push_back(TestTrack{true, {}});
    disk.tracks.push_back(TestTrack{false, {}});
    disk.write_protected = true;
    test::MemoryDisk source(disk);
    const Bytes file = write(source);
    EXPECT_EQ(file[9], 5);
    EXPECT_EQ(file[20], 0x00);
    DiskImagePtr back = reopen(file);
    ASSERT_TRUE(back);
    expect_held(source, *back);
    DiskInfo info;
    back->get_disk_info(info);
    EXPECT_EQ(info.write_protected, 1);
}

// Disks an HFE file cannot carry are refused by the check, and by the writer
// called without it.
TEST(HfeWrite, RefusesWhatNoTrackHolds) {
    const struct {
        const char* name;
        std::function<TestDisk()> disk;
    } cases[] = {
        {"24 x 512 on a track", [] { return test::uniform_disk(2, 2, 24, 2, false, DENSITY_2HD); }},
        {"N = 7", [] { return test::uniform_disk(2, 2, 1, 7, false, DENSITY_2HD); }},
        {"data shorter than N says",
         [] {
             TestDisk d = test::uniform_disk(2, 2, 8, 2, false, DENSITY_2HD);
             d.tracks[1].sectors[2].data = Bytes(256, 0xE5);
             return d;
         }},
        {"129 cylinders", [] { return test::uniform_disk(129, 2, 1, 0, false, DENSITY_2D); }},
        {"no sector at all", [] { return TestDisk{{TestTrack{true, {}}}, DENSITY_2HD, false, ""}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::MemoryDisk source(c.disk());
        EXPECT_FALSE(hfe_can_write(source));
        Bytes out;
        EXPECT_EQ(test::write_to_memory(write_hfe, source, out), RESULT_WRITE_FAILED);
    }
}

// A bit-stream source keeps its own layout: gaps, syncs, a recorded bad CRC, a
// track without index mark, a track a little longer than a revolution beside a
// shorter one; re-encoded MFM tracks come out cell for cell.
TEST(HfeWrite, RecordedLayoutOfABitStreamSourceIsKept) {
    auto make = [](int c, int h) {
        test::EncTrack t = test::standard_track(false, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 9,
                                                2, 10416);
        t.gap4a = 60;
        t.sync = 10;
        t.gap1 = 33;
        t.sectors[0].sync = 14;
        t.sectors[1].gap2 = 30;
        t.sectors[2].gap2_sync = 9;
        t.sectors[3].gap3 = 70;
        t.sectors[4].bad_data_crc = true;
        t.sectors[5].deleted = true;
        t.sectors[6].bad_id_crc = true;
        t.sectors[7].omit_data_field = true;
        if (c == 1 && h == 1) t.index_mark = false;
        if (c == 2 && h == 0) t.length = 10460;
        return t;
    };
    const test::HfeFile source_file = test::build_hfe(test::hfe_disk(3, 2, make));
    DiskImagePtr source = reopen(source_file.bytes);
    ASSERT_TRUE(source);
    const Bytes file = write(*source);
    DiskImagePtr back = reopen(file);
    ASSERT_TRUE(back);
    expect_held(*source, *back);
    for (std::uint32_t t = 0; t < 6; ++t) {
        SCOPED_TRACE("slot " + std::to_string(t));
        TrackInfo a, b;
        source->get_track_info(t, a);
        back->get_track_info(t, b);
        EXPECT_TRUE(a.gap4a_count == b.gap4a_count && a.sync_count == b.sync_count && a.gap1_count == b.gap1_count);
        for (std::uint32_t s = 0; s < a.sector_count; ++s) {
            SectorInfo x, y;
            source->get_sector_info(t, s, x);
            back->get_sector_info(t, s, y);
            EXPECT_TRUE(x.sync_count == y.sync_count && x.gap2_count == y.gap2_count &&
                        x.gap2_sync_count == y.gap2_sync_count && x.gap3_count == y.gap3_count)
                << s << ": " << x.sync_count << " " << x.gap2_count << " " << x.gap2_sync_count << " " << x.gap3_count
                << " / " << y.sync_count << " " << y.gap2_count << " " << y.gap2_sync_count << " " << y.gap3_count;
            EXPECT_TRUE(x.id_crc == y.id_crc && x.data_crc == y.data_crc && x.id_mark == y.id_mark &&
                        x.data_mark == y.data_mark)
                << s;
        }
        // Cylinder 1 head 1 starts with the source's lead-in as gap bytes alone;
        // cylinder 2 head 1 goes on with sync bytes as long as head 0.
        const Bytes want = test::hfe_side(make(t / 2, t % 2));
        const Bytes got = side_stream(file, t / 2, t % 2);
        if (t != 3) {
            ASSERT_GE(got.size(), want.size());
            EXPECT_TRUE(Bytes(got.begin(), got.begin() + want.size()) == want);
        }
        EXPECT_EQ(got.size(), t / 2 == 2 ? 20920u : 20832u);
    }
}

// An SLF copy of a bit-stream disk carries its layout in cell units; written to
// HFE it gives the same layout again.
TEST(HfeWrite, RecordedLayoutComesThroughAnSlfCopy) {
    for (bool fm : {false, true}) {
        SCOPED_TRACE(fm ? "FM" : "MFM");
        auto make = [fm](int c, int h) {
            test::EncTrack t = test::standard_track(fm, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h),
                                                    fm ? 15 : 8, fm ? 1 : 3, fm ? 5200 : 10410);
            t.sectors[2].gap3 = 44;
            t.sectors[3].sync = 8;
            return t;
        };
        DiskImagePtr hfe = reopen(test::build_hfe(test::hfe_disk(2, 2, make)).bytes);
        ASSERT_TRUE(hfe);
        Bytes slf_file;
        ASSERT_EQ(test::write_to_memory(write_slf, *hfe, slf_file), RESULT_OK);
        DiskImagePtr slf = test::open_ok(open_slf, slf_file, u"d.slf");
        ASSERT_TRUE(slf);
        DiskImagePtr back = reopen(write(*slf));
        ASSERT_TRUE(back);
        expect_held(*hfe, *back);
        for (std::uint32_t t = 0; t < 4; ++t)
            for (std::uint32_t s = 0; s < (fm ? 15u : 8u); ++s) {
                SectorInfo x, y;
                hfe->get_sector_info(t, s, x);
                back->get_sector_info(t, s, y);
                EXPECT_TRUE(x.sync_count == y.sync_count && x.gap2_count == y.gap2_count &&
                            x.gap2_sync_count == y.gap2_sync_count && x.gap3_count == y.gap3_count)
                    << t << " " << s;
            }
    }
}

// Written twice over, a disk comes out the same file: what the writer lays down
// is what it takes back as recorded.
TEST(HfeWrite, WritingItsOwnFileAgainChangesNothing) {
    const std::function<TestDisk()> disks[] = {
        [] { return test::uniform_disk(3, 2, 18, 2, false, DENSITY_2HD); },
        [] { return even_slots(3, 26, 0, true, DENSITY_2HD); },
        basic_2hd,
        [] {
            TestDisk d = test::uniform_disk(2, 2, 16, 1, false, DENSITY_2D);
            d.tracks[1].sectors[4].status = STATUS_NO_DATA;
            d.tracks[1].sectors.back().status = STATUS_NO_DATA;
            d.tracks[2].sectors[0].status = STATUS_ID_CRC;
            d.tracks[3].sectors[5].status = STATUS_DATA_CRC;
            return d;
        },
    };
    for (std::size_t k = 0; k < std::size(disks); ++k) {
        const Bytes first = write(disks[k]());
        DiskImagePtr image = reopen(first);
        ASSERT_TRUE(image);
        const Bytes second = write(*image);
        std::size_t at = 0;
        while (at < std::min(first.size(), second.size()) && first[at] == second[at]) ++at;
        EXPECT_TRUE(first == second) << "disk " << k << ": first difference at byte " << at;
    }
}

// The peers' files of the same disks: gw lays the 1.44 MB disk down cell for cell
// as this writer does (it leaves the interface mode unset and fills past the
// track's end with 0x88); hxcfe's 2D disk, with a deleted sector, has 4 bytes
// more per side. Their files read back to the same sectors as the source.
TEST(HfeWrite, PeersFilesOfTheSameDisks) {
    ZOTA_PEER_FIXTURE_OR_SKIP(fat1440, "src/fat1440.img.gz");
    ZOTA_PEER_FIXTURE_OR_SKIP(gw1440, "hfe/fat1440_gw.hfe.gz");
    ZOTA_PEER_FIXTURE_OR_SKIP(lab2d16, "src/lab2d16.img.gz");
    ZOTA_PEER_FIXTURE_OR_SKIP(hxcfe2d, "hfe/lab2d16_deleted_hxcfe.hfe.gz");
    const Bytes gw = test::TempDir::read_path(gw1440);
    const Bytes hxcfe = test::TempDir::read_path(hxcfe2d);

    struct Peer {
        const Bytes& file;
        const std::string& data;
        int cylinders, sectors, n;
        std::int32_t density;
        std::uint32_t compared;  // stream bytes per side that must agree
    } peers[] = {{gw, fat1440, 80, 18, 2, DENSITY_2HD, 25000}, {hxcfe, lab2d16, 40, 16, 1, DENSITY_2D, 12500}};
    for (const Peer& p : peers) {
        const Bytes data = test::TempDir::read_path(p.data);
        TestDisk disk = test::uniform_disk(p.cylinders, 2, p.sectors, p.n, false, p.density);
        std::size_t at = 0;
        for (TestTrack& t : disk.tracks)
            for (TestSector& s : t.sectors) {
                s.data.assign(data.begin() + at, data.begin() + at + (128u << p.n));
                at += s.data.size();
                s.deleted = &p.file == &hxcfe && s.c == 1 && s.h == 0 && s.r == 3;
                if (s.deleted) s.status = STATUS_DELETED;
            }
        ASSERT_EQ(at, data.size());
        const Bytes mine = write(disk);
        ASSERT_EQ(mine[9], p.file[9]);
        if (&p.file == &gw)
            for (std::size_t k = 0; k < 512; ++k)
                if (k != 16) {
                    EXPECT_EQ(mine[k], gw[k]) << "header byte " << k;
                }
        for (int c = 0; c < p.cylinders; ++c)
            for (int h = 0; h < 2; ++h) {
                const Bytes a = side_stream(mine, c, h), b = side_stream(p.file, c, h);
                ASSERT_GE(b.size(), p.compared);
                ASSERT_TRUE(Bytes(a.begin(), a.begin() + p.compared) == Bytes(b.begin(), b.begin() + p.compared))
                    << "cylinder " << c << " head " << h;
            }
        test::MemoryDisk source(disk);
        DiskImagePtr peer = reopen(p.file);
        ASSERT_TRUE(peer);
        expect_held(source, *peer);
    }
}

// hxcfe writes more cylinders than the disk has (unformatted, or noise) and its
// tracks a few bytes longer than a revolution, 300-rpm ones for a 1.2 MB disk
// from D88: rewritten, the disk has its own cylinders, its tracks as long as
// recorded, and every sector with its gaps.
TEST(HfeWrite, PeersFilesRewrittenWithTheirOwnTracks) {
    const struct {
        const char* fixture;
        std::uint8_t cylinders;
        std::uint16_t rate;
        std::uint32_t side_length;
    } cases[] = {{"hfe/fat1232_from_d88_hxcfe.hfe.gz", 77, 500, 25008},
                 {"hfe/fat1440_hxcfe.hfe.gz", 80, 500, 25004},
                 {"hfe/lab2d16_deleted_hxcfe.hfe.gz", 40, 250, 12504}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        ZOTA_PEER_FIXTURE_OR_SKIP(path, c.fixture);
        const Bytes original = test::TempDir::read_path(path);
        DiskImagePtr peer = reopen(original);
        ASSERT_TRUE(peer);
        const Bytes file = write(*peer);
        EXPECT_EQ(file[9], c.cylinders);
        EXPECT_EQ(le16(file.data(), 12), c.rate);
        EXPECT_EQ(side_length(file, 0), c.side_length);
        EXPECT_EQ(side_length(original, 0), c.side_length);
        DiskImagePtr back = reopen(file);
        ASSERT_TRUE(back);
        expect_held(*peer, *back);
        TrackInfo track;
        peer->get_track_info(0, track);
        SectorInfo a, b;
        peer->get_sector_info(0, track.sector_count - 1, a);
        back->get_sector_info(0, track.sector_count - 1, b);
        EXPECT_EQ(b.gap3_count, a.gap3_count);
    }
}

// A file that takes its first `allowed` writes and refuses the rest.
class RefusingFile final : public FileStream {
public:
    explicit RefusingFile(std::uint32_t allowed) : allowed_(allowed) {}
    bool read_at(std::uint64_t, std::uint32_t, void*) override { return false; }
    bool write_at(std::uint64_t offset, std::uint32_t length, const void* src) override {
        if (writes_ == allowed_) return false;
        ++writes_;
        if (offset + length > bytes_.size()) bytes_.resize(offset + length);
        std::memcpy(bytes_.data() + offset, src, length);
        return true;
    }
    bool close() override { return true; }
    bool size(std::uint64_t& out) override {
        out = bytes_.size();
        return true;
    }
    std::uint32_t writes() const { return writes_; }
    const Bytes& bytes() const { return bytes_; }

private:
    std::uint32_t allowed_;
    std::uint32_t writes_ = 0;
    Bytes bytes_;
};

// Cylinders go out several at a time: a write refused anywhere, the first or the
// last, fails the whole, and the writes taken make the file.
TEST(HfeWrite, AnyRefusedWriteFailsTheFile) {
    for (const auto& make : {std::function<TestDisk()>{[] { return test::uniform_disk(80, 2, 18, 2, false, DENSITY_2HD); }},
                             std::function<TestDisk()>{[] { return test::uniform_disk(77, 1, 26, 0, true, DENSITY_2HD); }}}) {
        test::MemoryDisk source(make());
        RefusingFile whole(0xFFFFFFFFu);
        ASSERT_EQ(write_hfe(whole, source), RESULT_OK);
        EXPECT_EQ(whole.bytes(), write(source));
        ASSERT_GT(whole.writes(), 2u);
        for (std::uint32_t allowed = 0; allowed < whole.writes(); ++allowed) {
            RefusingFile file(allowed);
            EXPECT_EQ(write_hfe(file, source), RESULT_WRITE_FAILED) << allowed;
        }
    }
}

}  // namespace
}  // namespace zota
