/*
 * Checks reading and writing of FDI disk images, a 4096-byte header with the geometry followed by
 * the sector data in slot order. Reader tests pass bytes to open_fdi and compare the image's
 * slots, IDs and linear view with what went in. Geometry tests ask fdi_uniform_geometry whether a
 * disk built in memory is regular, and can_write_fdi whether the reader would take the result
 * back. Writer tests run write_fdi into memory, check the header and reopen the output. Slots
 * count two to a cylinder, so slot 2c + h is cylinder c, head h.
 */
#include "formats/sector/fdi.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/raw_image.h"
#include "support/disk_builder.h"
#include "support/fdi_builder.h"
#include "support/image_reads.h"
#include "support/memory_file.h"

namespace zota {
namespace {

using test::Bytes;
using test::FdiFile;

// The low byte of i * 13 repeats after 256 bytes, so the shifts are mixed in to tell places apart:
// i >> 9 steps with each 512-byte block, and i >> 17 steps after 128 KiB, when the low byte of i
// >> 9 starts over. Byte 0 is 0 and byte 512 is 0 ^ 1 = 1, so a read that is one block off gives
// other bytes.
Bytes position_bytes(std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 13) ^ (i >> 9) ^ (i >> 17));
    return b;
}

ResultCode open_fdi_bytes(const Bytes& bytes, DiskImagePtr& out) {
    return test::open_bytes(open_fdi, bytes, out, u"disk.fdi");
}

// The data length is the product of the four arguments, so the file is consistent until a test
// changes a field. The first factor is widened to size_t so that the whole product is computed in
// that type.
FdiFile fdi_of(std::uint32_t cylinders, std::uint32_t heads, std::uint32_t sectors, std::uint32_t size) {
    const std::size_t bytes = std::size_t{cylinders} * heads * sectors * size;
    return test::fdi_file(cylinders, heads, sectors, size, position_bytes(bytes));
}

// An FDI file written out by hand from the layout table, not by the builder:
// 80 cylinders, 2 heads, 9 sectors of 512 bytes (0x200), data size 737280
// (0x000B4000), header size 4096 (0x1000); the reserved field and the type code
// hold values the reader must ignore.
Bytes hand_written_fdi() {
    // Numbers are little-endian: 00 40 0B 00 is 0x000B4000 = 737280, which is 80 x 2 x 9 x 512.
    // The eight fields end at 0x20.
    Bytes f = {0x78, 0x56, 0x34, 0x12,  // 0x00 reserved: anything
               0xEF, 0xBE, 0x00, 0x00,  // 0x04 media type: anything
               0x00, 0x10, 0x00, 0x00,  // 0x08 header size 4096
               0x00, 0x40, 0x0B, 0x00,  // 0x0C data size 737280
               0x00, 0x02, 0x00, 0x00,  // 0x10 sector size 512
               0x09, 0x00, 0x00, 0x00,  // 0x14 sectors per track 9
               0x02, 0x00, 0x00, 0x00,  // 0x18 heads 2
               0x50, 0x00, 0x00, 0x00}; // 0x1C cylinders 80
    f.resize(0x1000, 0);
    f[0x800] = 0xAA;  // the rest of the header is not looked at
    const Bytes data = position_bytes(737280);
    f.resize(0x1000 + data.size());
    std::copy(data.begin(), data.end(), f.begin() + 0x1000);
    return f;
}

TEST(FdiReader, ReadsAHandWrittenFileFieldByField) {
    const Bytes file = hand_written_fdi();
    DiskImagePtr image;
    ASSERT_EQ(open_fdi_bytes(file, image), RESULT_OK);
    DiskInfo disk;
    image->get_disk_info(disk);
    EXPECT_EQ(disk.track_count, 160u);
    EXPECT_EQ(disk.density, DENSITY_2D);  // 4608 bytes a track
    Geometry g = image->get_geometry();
    EXPECT_EQ(g.track_count, 160u);
    EXPECT_EQ(g.sectors_per_track, 9);
    EXPECT_EQ(g.sector_size, 512);
    SectorInfo s;
    // Slot 159 is cylinder 79, head 1 (79 x 2 + 1), and sector index 8 is R 9 because R counts
    // from 1. N is 2 since 128 << 2 = 512.
    image->get_sector_info(159, 8, s);
    EXPECT_EQ(s.c, 79);
    EXPECT_EQ(s.h, 1);
    EXPECT_EQ(s.r, 9);
    EXPECT_EQ(s.n, 2);
    EXPECT_EQ(s.fm, 0u);
    EXPECT_EQ(s.size, 512u);
    // Slot 5, sector index 2: 5 x 9 + 2 = 47 sectors come before it, so its data starts at 4096 +
    // 47 x 512 = 28160.
    const std::size_t at = 0x1000 + (5 * 9 + 2) * 512;
    EXPECT_EQ(test::read_whole_sector(*image, 5, 2), Bytes(file.begin() + at, file.begin() + at + 512));
    EXPECT_EQ(test::linear_bytes(*image), Bytes(file.begin() + 0x1000, file.end()));
    std::uint8_t comment[8];
    std::uint32_t length = 0;
    EXPECT_FALSE(image->get_comment(comment, sizeof comment, length));
}

struct StatedCase {
    const char* name;
    std::uint32_t cylinders, heads, sectors, size;
    std::uint32_t track_slots;
    std::int32_t density;
};

// The header decides the layout even where the data size alone would suggest another. The density
// has to come from that geometry, because the type code is ignored; this is why 80 x 2 x 16 x 256
// comes back as DENSITY_2D although its case name says 2DD.
TEST(FdiReader, TakesTheGeometryTheHeaderStates) {
    const StatedCase cases[] = {
        {"2HD 77 x 2 x 8 x 1024", 77, 2, 8, 1024, 154, DENSITY_2HD},
        // Sizes the raw size table does not know, or would read as 8 x 512.
        {"8-inch 77 x 2 x 26 x 256", 77, 2, 26, 256, 154, DENSITY_2HD},
        {"2D 40 x 2 x 16 x 256", 40, 2, 16, 256, 80, DENSITY_2D},
        {"2DD 80 x 2 x 16 x 256", 80, 2, 16, 256, 160, DENSITY_2D},
        {"one side 40 x 16 x 256", 40, 1, 16, 256, 80, DENSITY_1D},
    };
    for (const StatedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const FdiFile f = fdi_of(c.cylinders, c.heads, c.sectors, c.size);
        DiskImagePtr image;
        ASSERT_EQ(open_fdi_bytes(fdi_bytes(f), image), RESULT_OK);
        DiskInfo disk;
        image->get_disk_info(disk);
        EXPECT_EQ(disk.track_count, c.track_slots);
        EXPECT_EQ(disk.density, c.density);
        Geometry g = image->get_geometry();
        EXPECT_EQ(g.sectors_per_track, static_cast<std::int32_t>(c.sectors));
        EXPECT_EQ(g.sector_size, static_cast<std::int32_t>(c.size));
        TrackInfo t;
        // Slot 1 is head 1 of cylinder 0, so it is absent exactly when the header states one head.
        // The slot itself remains, which keeps cylinder 1 at slot 2 for one-sided files as well.
        image->get_track_info(1, t);
        EXPECT_EQ(t.absent, c.heads == 1 ? 1 : 0);
        SectorInfo s;
        image->get_sector_info(2, 1, s);
        EXPECT_EQ(s.c, 1);
        EXPECT_EQ(s.h, 0);
        EXPECT_EQ(s.r, 2);  // in order, not interleaved
        EXPECT_EQ(test::linear_bytes(*image), f.data);
    }
}

// When the stated geometry cannot be expressed as sector IDs, the reader falls back to the data
// size. Here 308 x 4 x 1 x 1024 equals 77 x 2 x 8 x 1024, so the image gets 154 slots of 8
// sectors.
TEST(FdiReader, AHeaderIdsCannotNumberLeavesTheLayoutToTheSize) {
    // 1024 x 1 x 4 x 308 = 1261568: four heads, but the size is a 2HD raw image.
    DiskImagePtr image;
    ASSERT_EQ(open_fdi_bytes(fdi_bytes(fdi_of(308, 4, 1, 1024)), image), RESULT_OK);
    Geometry g = image->get_geometry();
    EXPECT_EQ(g.track_count, 154u);
    EXPECT_EQ(g.sectors_per_track, 8);
    EXPECT_EQ(g.sector_size, 1024);
}

// ---------------------------------------------------------------------------
// Bad inputs.

struct BadCase {
    const char* name;
    std::function<Bytes()> make;
    ResultCode result;
};

// Starts from a valid 2HD file, so what a case changes is what makes the file bad. The data stays
// at 1261568 bytes whatever the header then claims.
Bytes changed(std::function<void(FdiFile&)> change) {
    FdiFile f = fdi_of(77, 2, 8, 1024);
    change(f);
    return fdi_bytes(f);
}

// A file shorter than the 32 bytes of header fields is a read failure; one with complete fields
// that do not add up is a bad format. Several cases sit right beside a limit: 31 bytes, header
// size 4095, data size one above and one below the real 1261568.
TEST(FdiReader, BadInputsGiveTheirResult) {
    const BadCase cases[] = {
        {"empty", [] { return Bytes(); }, RESULT_READ_FAILED},
        {"31 bytes", [] { return Bytes(31, 0); }, RESULT_READ_FAILED},
        {"header size 4095", [] { return changed([](FdiFile& f) { f.header_size = 4095; }); }, RESULT_BAD_FORMAT},
        {"header size 0", [] { return changed([](FdiFile& f) { f.header_size = 0; }); }, RESULT_BAD_FORMAT},
        {"data size one more", [] { return changed([](FdiFile& f) { f.data_size = 1261569; }); }, RESULT_BAD_FORMAT},
        {"data size one less", [] { return changed([](FdiFile& f) { f.data_size = 1261567; }); }, RESULT_BAD_FORMAT},
        {"data size 0xFFFFFFFF",
         [] { return changed([](FdiFile& f) { f.data_size = 0xFFFFFFFFu; }); }, RESULT_BAD_FORMAT},
        {"sector size with two bits",
         [] { return fdi_bytes(test::fdi_file(1, 1, 1, 768, Bytes(768, 0))); }, RESULT_BAD_FORMAT},
        // The data alone would be a valid raw image.
        {"80 x 2 x 8 x 1024 over 1261568 bytes",
         [] { return changed([](FdiFile& f) { f.cylinders = 80; }); }, RESULT_BAD_FORMAT},
        {"a product that overflows 32 bits",
         [] {
             // The product 2^31 x (2^32 - 1)^3 takes 127 bits, so a plain 64-bit product would
             // wrap as well and could not be compared with the data size.
             return changed([](FdiFile& f) {
                 f.sector_size = 0x80000000u;
                 f.cylinders = 0xFFFFFFFFu;
                 f.heads = 0xFFFFFFFFu;
                 f.sectors = 0xFFFFFFFFu;
             });
         },
         RESULT_BAD_FORMAT},
        {"a product that wraps to the data size in 32 bits",
         [] {
             // 1024 x 8 x 2 x (77 + 2^18) = 1261568 + 2^32.
             return changed([](FdiFile& f) { f.cylinders = 77 + (1u << 18); });
         },
         RESULT_BAD_FORMAT},
        {"4121440 bytes of data, the limit",
         [] { return fdi_bytes(test::fdi_file(128795, 1, 1, 32, Bytes(4121440, 0))); }, RESULT_BAD_FORMAT},
        {"past the limit with a geometry the reader could number",
         [] { return fdi_bytes(test::fdi_file(256, 2, 32, 256, Bytes(4194304, 0))); }, RESULT_BAD_FORMAT},
        {"no data: the raw core refuses it", [] { return fdi_bytes(test::fdi_file(0, 2, 8, 1024, Bytes())); },
         RESULT_BAD_FORMAT},
        {"a size neither the header nor the table can number",
         [] { return fdi_bytes(test::fdi_file(1000, 1, 1, 1024, Bytes(1024000, 0))); }, RESULT_BAD_FORMAT},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        DiskImagePtr image;
        EXPECT_EQ(open_fdi_bytes(c.make(), image), c.result);
        // A failed open must leave the caller's pointer empty, not holding a half-built image.
        EXPECT_FALSE(image);
    }
}

// Neither callback sets a stream, so its return value decides the result: 1 ends as RESULT_STOP
// and -1 as RESULT_OPEN_FAILED.
TEST(FdiReader, OpenCallbackStopAndFailure) {
    DiskImagePtr image;
    auto stop = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return 1; };
    auto fail = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return -1; };
    EXPECT_EQ(open_fdi(stop, 0, u"a.fdi", true, image), RESULT_STOP);
    EXPECT_EQ(open_fdi(fail, 0, u"a.fdi", true, image), RESULT_OPEN_FAILED);
    EXPECT_FALSE(image);
}

// ---------------------------------------------------------------------------
// Geometry test.

struct GeometryCase {
    const char* name;
    std::function<test::TestDisk()> make;
    // When false, fdi_uniform_geometry has to return nothing and the four numbers below are not
    // looked at.
    bool uniform;
    std::uint32_t present_tracks, heads, sectors, size;
};

test::TestDisk uniform(int c, int h, int s, int n, std::int32_t density = DENSITY_UNSET) {
    return test::uniform_disk(c, h, s, n, false, density);
}

// One-sided: cylinder c in slot 2c, the odd slots absent.
test::TestDisk one_sided(int cylinders, int sectors, int n, std::int32_t density) {
    // Removes the second side from a two-sided disk, so cylinder c stays in slot 2c: 40 cylinders
    // give 80 slots, 40 of them present.
    test::TestDisk d = test::uniform_disk(cylinders, 2, sectors, n, false, density);
    for (std::size_t t = 1; t < d.tracks.size(); t += 2) {
        d.tracks[t].absent = true;
        d.tracks[t].sectors.clear();
    }
    return d;
}

// A source is uniform when its present tracks share one length and sector size, with no gap before
// the last of them. Absent slots or sectors at the end are allowed, since dropping them moves
// nothing. A gap in the middle would shift what follows, as the file stores no positions. With a
// one-sided density the even slots form the sequence and the odd ones must be absent.
TEST(FdiGeometry, UniformSourcesAndTheirFaults) {
    const GeometryCase cases[] = {
        {"2HD", [] { return uniform(77, 2, 8, 3); }, true, 154, 2, 8, 1024},
        {"one-sided 1D, even slots only", [] { return one_sided(40, 16, 1, DENSITY_1D); }, true, 40, 1, 16, 256},
        {"one-sided 1DD", [] { return one_sided(80, 9, 2, DENSITY_1DD); }, true, 80, 1, 9, 512},
        {"absent slots at the end",
         [] {
             test::TestDisk d = uniform(40, 2, 9, 2);
             d.tracks.resize(90);
             // New slots start out present but without sectors, which would make the disk
             // non-uniform, so they have to be marked absent.
             for (std::size_t t = 80; t < 90; ++t) d.tracks[t].absent = true;
             return d;
         },
         true, 80, 2, 9, 512},
        {"absent sectors at the end of every track",
         [] {
             test::TestDisk d = uniform(2, 2, 9, 2);
             for (test::TestTrack& t : d.tracks) {
                 t.sectors.resize(12);
                 for (std::size_t s = 9; s < 12; ++s) t.sectors[s].absent = true;
             }
             return d;
         },
         true, 4, 2, 9, 512},
        {"no tracks", [] { return test::TestDisk{}; }, false, 0, 0, 0, 0},
        {"every slot absent",
         [] {
             test::TestDisk d = uniform(2, 2, 9, 2);
             for (test::TestTrack& t : d.tracks) t.absent = true;
             return d;
         },
         false, 0, 0, 0, 0},
        {"slot 1 empty, slot 2 holds sectors",
         [] {
             test::TestDisk d = uniform(2, 2, 9, 2);
             // Slots 2 and 3 still hold sectors behind the gap, so their data would land one track
             // too early.
             d.tracks[1].absent = true;
             return d;
         },
         false, 0, 0, 0, 0},
        {"a present track without sectors",
         [] {
             test::TestDisk d = uniform(2, 2, 9, 2);
             d.tracks[3].sectors.clear();
             return d;
         },
         false, 0, 0, 0, 0},
        {"sector 3 absent, sector 4 present",
         [] {
             test::TestDisk d = uniform(2, 2, 9, 2);
             d.tracks[2].sectors[3].absent = true;
             return d;
         },
         false, 0, 0, 0, 0},
        {"sizes differ",
         [] {
             test::TestDisk d = uniform(2, 2, 9, 2);
             // The one difference is in the last sector of the last track, 256 bytes against 512,
             // so the check has to run through to the end.
             d.tracks[3].sectors[8].n = 1;
             return d;
         },
         false, 0, 0, 0, 0},
        {"track lengths differ",
         [] {
             test::TestDisk d = uniform(2, 2, 9, 2);
             d.tracks[3].sectors.pop_back();
             return d;
         },
         false, 0, 0, 0, 0},
        {"two-sided with an odd number of tracks",
         [] {
             test::TestDisk d = uniform(2, 2, 9, 2);
             d.tracks.pop_back();
             return d;
         },
         false, 0, 0, 0, 0},
        {"one-sided with an odd slot present", [] { return uniform(40, 2, 16, 1, DENSITY_1D); }, false, 0, 0, 0, 0},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::MemoryDisk source(c.make());
        std::optional<FdiGeometry> g = fdi_uniform_geometry(source);
        ASSERT_EQ(g.has_value(), c.uniform);
        EXPECT_EQ(can_write_fdi(source), c.uniform);
        if (!g) continue;
        EXPECT_EQ(g->present_tracks, c.present_tracks);
        EXPECT_EQ(g->heads, c.heads);
        EXPECT_EQ(g->sectors, c.sectors);
        EXPECT_EQ(g->sector_size, c.size);
    }
}

// A regular geometry is not enough for writing: can_write_fdi also asks whether the reader would
// accept the file. 256 sectors would need R 256, and 100 x 2 x 21 x 1024 = 4300800 bytes is above
// 4121440, a size the reader already refuses.
TEST(FdiGeometry, UniformButBeyondWhatTheReaderTakesBack) {
    struct Case {
        const char* name;
        test::TestDisk disk;
    };
    test::TestDisk many_sectors = uniform(1, 2, 256, 0);  // R is one byte
    test::TestDisk too_large = uniform(100, 2, 21, 3);    // 4300800 bytes, over the limit
    for (const Case& c : {Case{"256 sectors a track", many_sectors}, Case{"4300800 bytes", too_large}}) {
        SCOPED_TRACE(c.name);
        test::MemoryDisk source(c.disk);
        EXPECT_TRUE(fdi_uniform_geometry(source).has_value());
        EXPECT_FALSE(can_write_fdi(source));
        Bytes out;
        EXPECT_EQ(test::write_to_memory(write_fdi, source, out), RESULT_NO_MATCH);
        EXPECT_TRUE(out.empty());
    }
}

// ---------------------------------------------------------------------------
// Writing.

struct TypeCase {
    const char* name;
    int cylinders, heads, sectors, n;
    std::int32_t density;
    std::uint32_t type_code;
};

// The type code depends on more than the density. 2HD gives 0x90 for 8 x 1024 and 0x30 for the
// other two layouts. A 2D disk has 0x50 with 84 slots, but with 86 it takes the 0x10 that the 2DD
// disk has.
TEST(FdiWriter, HeaderFieldsAndTypeCode) {
    const TypeCase cases[] = {
        {"2HD 77 x 2 x 8 x 1024", 77, 2, 8, 3, DENSITY_2HD, 0x90},
        {"2DD 80 x 2 x 9 x 512", 80, 2, 9, 2, DENSITY_2DD, 0x10},
        {"40 x 2 x 9 x 512", 40, 2, 9, 2, DENSITY_2D, 0x50},
        {"42 x 2 x 9 x 512 (84 slots)", 42, 2, 9, 2, DENSITY_2D, 0x50},
        {"43 x 2 x 9 x 512 (86 slots)", 43, 2, 9, 2, DENSITY_2D, 0x10},
        {"2HD 80 x 2 x 18 x 512", 80, 2, 18, 2, DENSITY_2HD, 0x30},
        {"8-inch 77 x 2 x 26 x 256 (6656 bytes a track)", 77, 2, 26, 1, DENSITY_2HD, 0x30},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::MemoryDisk source(test::uniform_disk(c.cylinders, c.heads, c.sectors, c.n, false, c.density));
        Bytes out;
        ASSERT_EQ(test::write_to_memory(write_fdi, source, out), RESULT_OK);
        const std::uint32_t size = 128u << c.n;
        const std::uint32_t data = static_cast<std::uint32_t>(c.cylinders * c.heads * c.sectors) * size;
        ASSERT_EQ(out.size(), 4096u + data);
        EXPECT_EQ(le32(out.data(), 0x00), 0u);
        EXPECT_EQ(le32(out.data(), 0x04), c.type_code);
        EXPECT_EQ(le32(out.data(), 0x08), 4096u);
        EXPECT_EQ(le32(out.data(), 0x0C), data);
        EXPECT_EQ(le32(out.data(), 0x10), size);
        EXPECT_EQ(le32(out.data(), 0x14), static_cast<std::uint32_t>(c.sectors));
        EXPECT_EQ(le32(out.data(), 0x18), static_cast<std::uint32_t>(c.heads));
        EXPECT_EQ(le32(out.data(), 0x1C), static_cast<std::uint32_t>(c.cylinders));
        // The remaining 4096 - 32 = 4064 header bytes must be zero, so no leftover buffer contents
        // may reach the file.
        EXPECT_EQ(Bytes(out.begin() + 0x20, out.begin() + 4096), Bytes(4096 - 0x20, 0));
        EXPECT_EQ(Bytes(out.begin() + 4096, out.end()), test::linear_bytes(source));
    }
}

TEST(FdiWriter, TheHeadlineTwoHdFile) {
    test::MemoryDisk source(test::uniform_disk(77, 2, 8, 3, false, DENSITY_2HD));
    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_fdi, source, out), RESULT_OK);
    EXPECT_EQ(out.size(), 1265664u);
    EXPECT_EQ(le32(out.data(), 0x04), 0x90u);
    EXPECT_EQ(le32(out.data(), 0x0C), 1261568u);
    DiskImagePtr back;
    ASSERT_EQ(open_fdi_bytes(out, back), RESULT_OK);
    EXPECT_EQ(test::linear_bytes(*back), test::linear_bytes(source));
}

TEST(FdiWriter, RoundTripGivesTheSameSectors) {
    struct Case {
        const char* name;
        test::TestDisk disk;
    };
    const Case cases[] = {
        {"2HD", uniform(77, 2, 8, 3, DENSITY_2HD)},
        {"8-inch 26 x 256", uniform(77, 2, 26, 1, DENSITY_2HD)},
        {"2D 16 x 256", uniform(40, 2, 16, 1, DENSITY_2D)},
        {"one side 1D", one_sided(40, 16, 1, DENSITY_1D)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MemoryDisk source(c.disk);
        Bytes out;
        ASSERT_EQ(test::write_to_memory(write_fdi, source, out), RESULT_OK);
        DiskImagePtr back;
        ASSERT_EQ(open_fdi_bytes(out, back), RESULT_OK);
        DiskInfo a, b;
        source.get_disk_info(a);
        back->get_disk_info(b);
        EXPECT_EQ(b.track_count, a.track_count);
        // The density is compared for the one-sided disk alone. As the reader ignores the type
        // code, a density need not come back in general: the reader test above gets DENSITY_2D for
        // a 2DD layout.
        const bool one_side = a.density == DENSITY_1D;
        if (one_side) {
            EXPECT_EQ(b.density, DENSITY_1D);
        }
        for (std::uint32_t t = 0; t < a.track_count; ++t) {
            TrackInfo ta, tb;
            source.get_track_info(t, ta);
            back->get_track_info(t, tb);
            ASSERT_EQ(ta.absent, tb.absent) << t;
            if (ta.absent) continue;
            ASSERT_EQ(ta.sector_count, tb.sector_count);
            for (std::uint32_t s = 0; s < ta.sector_count; ++s) {
                SectorInfo sa, sb;
                source.get_sector_info(t, s, sa);
                back->get_sector_info(t, s, sb);
                EXPECT_EQ(sa.c, sb.c);
                EXPECT_EQ(sa.h, sb.h);
                EXPECT_EQ(sa.r, sb.r);
                EXPECT_EQ(sa.n, sb.n);
                EXPECT_EQ(test::read_whole_sector(source, t, s), test::read_whole_sector(*back, t, s));
            }
        }
        // What zota wrote, it writes again byte for byte.
        Bytes again;
        // Byte equality covers the type code too, so the density the reader works out has to lead
        // the writer to the same code.
        ASSERT_EQ(test::write_to_memory(write_fdi, *back, again), RESULT_OK);
        EXPECT_EQ(again, out);
    }
}

// Slot 1 is absent with sectors behind it. The empty output shows that the check comes before the
// first write.
TEST(FdiWriter, RefusesANonUniformSourceWithoutWriting) {
    test::TestDisk d = uniform(2, 2, 9, 2);
    d.tracks[1].absent = true;
    test::MemoryDisk source(d);
    Bytes out;
    EXPECT_EQ(test::write_to_memory(write_fdi, source, out), RESULT_NO_MATCH);
    EXPECT_TRUE(out.empty());
}

// Opening succeeds and the error appears once write_fdi reads sectors, so the writer has to return
// the source's result and not one of its own. How much has been written by then is left open.
TEST(FdiWriter, SourceReadFailureIsPassedOn) {
    // A "ddb" raw image is taken as 2DD whatever its size; its view reads past the end.
    DiskImagePtr source;
    ASSERT_EQ(test::open_bytes(open_raw, Bytes(1000, 0), source, u"short.ddb"), RESULT_OK);
    Bytes out;
    EXPECT_EQ(test::write_to_memory(write_fdi, *source, out), RESULT_READ_FAILED);
}

}  // namespace
}  // namespace zota
