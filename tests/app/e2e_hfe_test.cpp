// HFE output through the program: disks of each kind to HFE and back, equal in
// all that an HFE file holds; a disk whose tracks no revolution holds is refused
// before anything is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "support/d88_builder.h"
#include "support/hfe_builder.h"
#include "support/peer_fixtures.h"
#include "support/run_zota.h"

namespace zota {
namespace {

using test::Bytes;
using test::D88Disk;
using test::D88Sector;
using test::D88Track;

void expect_done(const test::ZotaSandbox& box, const std::vector<std::string>& args) {
    const test::RunResult r = box.run(args);
    EXPECT_EQ(r.exit_code, 0) << args[1] << " -> " << args[0] << ": " << r.out;
    EXPECT_EQ(r.std_out, "MSG20\n");
}

Bytes position_bytes(std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 37) ^ (i >> 10) ^ (i >> 17));
    return b;
}

// Raw images of the 2HD sample's layout and of a 1.44 MB disk come back byte for
// byte, and their D88 through HFE is their D88 made directly.
TEST(EndToEndHfe, RawDisksThroughHfe) {
    for (std::size_t size : {std::size_t{1261568}, std::size_t{1474560}}) {
        SCOPED_TRACE(size);
        test::ZotaSandbox box = test::sandbox();
        box.dir().write("disk.hdm", position_bytes(size));
        expect_done(box, {"hfe", "disk.hdm", "disk.hfe"});
        expect_done(box, {"raw", "disk.hfe", "back.hdm"});
        EXPECT_TRUE(box.dir().read("back.hdm") == box.dir().read("disk.hdm"));
        expect_done(box, {"d88", "disk.hfe", "via.d88"});
        expect_done(box, {"d88", "disk.hdm", "direct.d88"});
        EXPECT_TRUE(box.dir().read("via.d88") == box.dir().read("direct.d88"));
    }
}

// A D88 whose sectors carry each mark and status: what HFE records comes back,
// a sector without data field has no data (zeros) and no data mark, and statuses
// that a track cannot show read as normal. The disk name has no place in HFE.
D88Disk marked_disk() {
    D88Disk d = test::d88_uniform(3, 2, 8, 3, 0x20);
    d.name = "MARKED";
    struct Mark {
        std::uint32_t slot, sector;
        std::uint8_t status;
        bool deleted;
    } marks[] = {
        {0, 1, STATUS_DELETED, true},  {0, 2, STATUS_ID_CRC, false},   {0, 3, STATUS_DATA_CRC, false},
        {0, 4, STATUS_NO_DATA, false}, {1, 0, STATUS_DATA_CRC, true},   {1, 7, STATUS_NO_DATA, false},
        {2, 0, STATUS_NO_ID, false},   {3, 5, STATUS_ID_CRC, false},    {5, 7, STATUS_DELETED, true},
    };
    for (const Mark& m : marks) {
        D88Sector& s = d.tracks[m.slot].sectors[m.sector];
        s.status = m.status;
        s.deleted = m.deleted;
    }
    return d;
}

D88Disk held_by_hfe(D88Disk d) {
    d.name.clear();
    for (D88Track& t : d.tracks)
        for (D88Sector& s : t.sectors) {
            if (s.status == STATUS_NO_DATA) {
                s.data = Bytes(128u << s.n, 0);
                s.deleted = false;
            } else if (s.status != STATUS_ID_CRC && s.status != STATUS_DATA_CRC) {
                s.status = s.deleted ? STATUS_DELETED : STATUS_OK;
            }
        }
    return d;
}

TEST(EndToEndHfe, D88DisksThroughHfeKeepWhatHfeHolds) {
    const struct {
        const char* name;
        D88Disk disk;
        std::uint8_t sides;
        std::uint16_t rate;
    } cases[] = {
        {"2D 16 x 256", test::d88_uniform(40, 2, 16, 1, 0x00), 2, 250},
        {"marked sectors", marked_disk(), 2, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ZotaSandbox box = test::sandbox();
        box.dir().write("disk.d88", test::d88_bytes(c.disk));
        expect_done(box, {"hfe", "disk.d88", "disk.hfe"});
        const Bytes hfe = box.dir().read("disk.hfe");
        ASSERT_GE(hfe.size(), 512u);
        EXPECT_EQ(hfe[10], c.sides);
        EXPECT_EQ(le16(hfe.data(), 12), c.rate);
        expect_done(box, {"d88", "disk.hfe", "back.d88"});
        EXPECT_TRUE(box.dir().read("back.d88") == test::d88_bytes(held_by_hfe(c.disk)));
    }
}

// An 8-inch FM disk of one side goes into a one-sided HFE file, and from it into
// the same D88 again.
TEST(EndToEndHfe, OneSidedFmDisk) {
    D88Disk d;
    d.tracks.resize(2 * 77);
    for (int c = 0; c < 77; ++c)
        for (int r = 1; r <= 26; ++r) {
            D88Sector s;
            s.c = static_cast<std::uint8_t>(c);
            s.r = static_cast<std::uint8_t>(r);
            s.n = 0;
            s.fm = true;
            d.tracks[2 * c].sectors.push_back(s);
        }
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("fm8.d88", test::d88_bytes(d));
    expect_done(box, {"hfe", "fm8.d88", "fm8.hfe"});
    const Bytes hfe = box.dir().read("fm8.hfe");
    ASSERT_GE(hfe.size(), 512u);
    EXPECT_EQ(hfe[9], 77);
    EXPECT_EQ(hfe[10], 1);
    EXPECT_EQ(hfe[11], 0x02);
    expect_done(box, {"d88", "fm8.hfe", "back.d88"});
    EXPECT_TRUE(box.dir().read("back.d88") == test::d88_bytes(d));
    expect_done(box, {"raw", "fm8.hfe", "fm8.img"});
    expect_done(box, {"raw", "fm8.d88", "direct.img"});
    EXPECT_TRUE(box.dir().read("fm8.img") == box.dir().read("direct.img"));
}

// The same disk through an SLF copy, whose recorded layout the HFE file takes.
TEST(EndToEndHfe, SlfCopyThroughHfe) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.d88", test::d88_bytes(marked_disk()));
    expect_done(box, {"slf", "disk.d88", "disk.slf"});
    expect_done(box, {"hfe", "disk.slf", "disk.hfe"});
    expect_done(box, {"d88", "disk.hfe", "back.d88"});
    EXPECT_TRUE(box.dir().read("back.d88") == test::d88_bytes(held_by_hfe(marked_disk())));
}

// A track of both encodings is written in that of its first sector; the sector
// of the other is told as not kept.
TEST(EndToEndHfe, TrackOfBothEncodings) {
    D88Disk d = test::d88_uniform(2, 2, 8, 3, 0x20);
    d.tracks[1].sectors[3].fm = true;
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("mixed.d88", test::d88_bytes(d));
    const test::RunResult r = box.run({"-VERBOSE", "hfe", "mixed.d88", "mixed.hfe"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("zota: 1 FM flags not kept: HFE has one encoding per track\n"), std::string::npos) << r.out;
    expect_done(box, {"d88", "mixed.hfe", "back.d88"});
    d.tracks[1].sectors[3].fm = false;
    EXPECT_TRUE(box.dir().read("back.d88") == test::d88_bytes(d));
}

// The peers' HFE files, rewritten by the program, give their disks back.
TEST(EndToEndHfe, PeersFilesThroughTheProgram) {
    const struct {
        const char* hfe;
        const char* image;
    } cases[] = {
        {"hfe/fat1440_gw.hfe.gz", "src/fat1440.img.gz"},
        {"hfe/fat1440_hxcfe.hfe.gz", "src/fat1440.img.gz"},
        {"hfe/lab2d16_deleted_hxcfe.hfe.gz", "src/lab2d16.img.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hfe);
        ZOTA_PEER_FIXTURE_OR_SKIP(hfe, c.hfe);
        ZOTA_PEER_FIXTURE_OR_SKIP(image, c.image);
        test::ZotaSandbox box = test::sandbox();
        box.dir().write("peer.hfe", test::TempDir::read_path(hfe));
        expect_done(box, {"hfe", "peer.hfe", "ours.hfe"});
        expect_done(box, {"raw", "ours.hfe", "disk.img"});
        EXPECT_TRUE(box.dir().read("disk.img") == test::TempDir::read_path(image));
    }
}

TEST(EndToEndHfe, TracksTooFullForARevolutionAreRefused) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("full.d88", test::d88_bytes(test::d88_uniform(2, 2, 24, 2, 0x20)));
    const test::RunResult r = box.run({"hfe", "full.d88", "full.hfe"});
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_EQ(r.std_out, "MSG18\n");
    EXPECT_FALSE(box.dir().exists("full.hfe"));
}

// A revision-3 file whose RAND spoils a data field: its hfe3 copy keeps the weak
// cells (read back weak, so not compared by data), -INFO says where they are.
TEST(EndToEndHfe, WeakCellsGoThroughRevisionThree) {
    test::HfeDisk v3 = test::hfe_v3_disk(2, 2, [](int c, int h) {
        return test::standard_track(false, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 4, 1);
    });
    const test::EncodedTrack layout = test::encode_track_with_layout(
        test::standard_track(false, 1, 0, 4, 1), true);
    v3.tracks[1].sides[0][3 + layout.data_offset[2] + 10] = 0x2F;
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("weak.hfe", test::build_hfe(v3).bytes);
    expect_done(box, {"hfe3", "weak.hfe", "copy.hfe"});
    for (const char* file : {"weak.hfe", "copy.hfe"}) {
        const test::RunResult info = box.run({"-INFO", file});
        EXPECT_EQ(info.exit_code, 0);
        EXPECT_NE(info.out.find("  revision: 3\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("01.00.03.01 E"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(" weak cells\n"), std::string::npos) << info.out;
    }
    expect_done(box, {"d88", "copy.hfe", "copy.d88"});
    // Revision 0 has no weak cells: -VERBOSE says so, the copy keeps the error.
    const test::RunResult plain = box.run({"-VERBOSE", "hfe", "weak.hfe", "plain.hfe"});
    EXPECT_EQ(plain.exit_code, 0) << plain.out;
    EXPECT_NE(plain.out.find("zota: 1 weak sectors' weak cells not kept: HFE records none"), std::string::npos)
        << plain.out;
    const test::RunResult info = box.run({"-INFO", "plain.hfe"});
    EXPECT_NE(info.out.find("01.00.03.01 E"), std::string::npos) << info.out;
}

}  // namespace
}  // namespace zota
