// DIM through the program: the files an independent encoder made decode to their
// source with the IDs of their types, DIM goes out and comes back, a disk no type
// reproduces is refused with a reason a user can follow, and what a reader read
// past is told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/d88_builder.h"
#include "support/dim_builder.h"
#include "support/peer_fixtures.h"
#include "support/run_zota.h"

namespace zota {
namespace {

using test::Bytes;
using test::RunResult;

// Runs the program on DIM files and judges the exit code, the printed text and the files left
// behind. A test writes its input into a sandbox directory, calls box.run, then reads the output
// back. Success means exit code 0 and MSG20; a refused or damaged disk gives exit code 3 and no
// output file. DIM files are compared through without_clock, since their header holds the time of
// writing.
void expect_done(const RunResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("MSG20"), std::string::npos) << r.out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A file's bytes but its date and time, which the writer takes from the clock.
Bytes without_clock(Bytes file) {
    // Zeroes the eight bytes 0xBA to 0xC1. A file too short to hold them is returned as it came,
    // so a truncated output fails the comparison instead of being written past its end.
    if (file.size() >= 0xC2) std::fill(file.begin() + 0xBA, file.begin() + 0xC2, 0);
    return file;
}

// Both layouts hold 9216 bytes a track (18 x 512 and 9 x 1024), which lets one source image serve
// both. n is the size code of the sector ID: a sector has 128 << n bytes, so 2 gives 512 and 3
// gives 1024.
struct PeerDim {
    const char* fixture;
    const char* name;
    int sectors, n;
    bool r_from_10;  // 2HS: R 10..18, the disk's first sector R 1
    const char* comment;
};

void PrintTo(const PeerDim& p, std::ostream* os) { *os << p.fixture; }

class PeerDims : public ::testing::TestWithParam<PeerDim> {};

TEST_P(PeerDims, DecodeToTheirSourceWithTheIdsOfTheirType) {
    const PeerDim& p = GetParam();
    ZOTA_PEER_FIXTURE_OR_SKIP(input, p.fixture);
    ZOTA_PEER_FIXTURE_OR_SKIP(source_path, "src/fat1440.img.gz");
    const Bytes source = test::TempDir::read_path(source_path);
    // 160 tracks x 9216 bytes. A mismatch must stop the test, because the loop below cuts sectors
    // out of source by computed offsets.
    ASSERT_EQ(source.size(), 1474560u);
    test::ZotaSandbox box = test::sandbox();
    const Bytes dim = test::TempDir::read_path(input);
    box.dir().write(p.name, dim);

    // The data, and as much of it: the disk's last cylinders are zeros.
    expect_done(box.run({"raw", p.name, "out.img"}));
    EXPECT_TRUE(box.dir().read("out.img") == source);

    expect_done(box.run({"d88", p.name, "out.d88"}));
    const Bytes d88 = box.dir().read("out.d88");
    EXPECT_EQ(std::string(d88.begin(), d88.begin() + static_cast<std::ptrdiff_t>(std::string(p.comment).size())),
              p.comment);
    const test::ParsedD88 parsed = test::parse_d88(d88);
    EXPECT_EQ(parsed.media, 0x20);
    ASSERT_EQ(parsed.tracks.size(), 160u);
    const std::size_t size = 128u << p.n;
    for (const auto& [slot, sectors] : parsed.tracks) {
        SCOPED_TRACE(testing::Message() << "slot " << slot);
        ASSERT_EQ(sectors.size(), static_cast<std::size_t>(p.sectors));
        for (std::size_t k = 0; k < sectors.size(); ++k) {
            const test::D88Sector& s = sectors[k];
            EXPECT_EQ(s.c, slot / 2);
            EXPECT_EQ(s.h, slot % 2);
            EXPECT_EQ(s.n, p.n);
            // R normally counts from 1. In the 2HS layout it runs from 10 to 18, but slot 0 starts
            // with 1 and goes on with 11 (k = 1 gives 1 + 10), while slot 1 starts with 10.
            const int r = p.r_from_10 && !(slot == 0 && k == 0) ? static_cast<int>(k) + 10 : static_cast<int>(k) + 1;
            EXPECT_EQ(s.r, r);
            EXPECT_FALSE(s.fm || s.deleted || s.status != STATUS_OK);
            // Source data lies in slot order without gaps: with 9 sectors of 1024 bytes, slot 3
            // and k = 2 give (3 x 9 + 2) x 1024 = 29696.
            const std::size_t at = (slot * p.sectors + k) * size;
            EXPECT_TRUE(s.data == Bytes(source.begin() + static_cast<std::ptrdiff_t>(at),
                                        source.begin() + static_cast<std::ptrdiff_t>(at + size)));
        }
    }

    // DIM out of the DIM, and out of the D88 made of it: the same file but for
    // the time of writing.
    expect_done(box.run({"dim", p.name, "again.dim"}));
    EXPECT_TRUE(without_clock(box.dir().read("again.dim")) == without_clock(dim));
    // A D88 has no DIM type byte, so the writer has to find the type again from the sector layout
    // and IDs, and take the comment from the disk name.
    expect_done(box.run({"dim", "out.d88", "from_d88.dim"}));
    EXPECT_TRUE(without_clock(box.dir().read("from_d88.dim")) == without_clock(dim));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PeerDims,
                         ::testing::Values(PeerDim{"dim/fat1440_2hq.dim.gz", "fat1440_2hq.dim", 18, 2, false, ""},
                                           PeerDim{"dim/fat1440_2hs.dim.gz", "fat1440_2hs.dim", 9, 3, true,
                                                   "fat1440 as 2HS"}));

TEST(EndToEndDim, RefusedDisksSayWhereAndWhy) {
    struct Case {
        const char* what;
        test::D88Disk disk;
        const char* reason;
    };
    // R 1 suits the first sector of 2HS, so the mismatch appears at the second: R 2 where 1 + 10 =
    // 11 (0x0B) is due.
    test::D88Disk numbered = test::d88_uniform(80, 2, 9, 3);
    test::D88Disk damaged = test::d88_uniform(77, 2, 8, 3);
    // Slot 3 is cylinder 1, head 1, since slot = 2 x cylinder + head; the reason must name this
    // place and the status.
    damaged.tracks[3].sectors[4].status = STATUS_DATA_CRC;
    test::D88Disk fm = test::d88_uniform(77, 1, 26, 0);
    for (test::D88Track& t : fm.tracks)
        for (test::D88Sector& s : t.sectors) s.fm = true;
    const std::vector<Case> cases = {
        {"9 x 1024 numbered 1 to 9", numbered,
         "zota: out.dim: a DIM file cannot hold this disk: track slot 0 (c0 h0), sector slot 1: its R is 0x02, where "
         "DIM's 2HS type gives 0x0B: DIM stores no IDs, its disk type makes them up"
         "; nothing was written; raw, D88 or IMD can hold it\n"},
        {"a CRC error", damaged,
         "zota: out.dim: a DIM file cannot hold this disk: track slot 3 (c1 h1), sector slot 4: its status is 0xB0: DIM "
         "has no field for it; nothing was written; raw, D88 or IMD can hold it\n"},
        {"2D", test::d88_uniform(40, 2, 16, 1, 0x00),
         "zota: out.dim: a DIM file cannot hold this disk: the disk is 2D: DIM holds 2HD disks only"
         "; nothing was written; raw, D88 or IMD can hold it\n"},
        {"26 FM sectors", fm,
         "zota: out.dim: a DIM file cannot hold this disk: track slot 0 (c0 h0): 26 sectors of 128 bytes: the readers of "
         "DIM read its N88-BASIC type each in their own way; nothing was written; raw, D88 or IMD can hold it\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ZotaSandbox box = test::sandbox();
        box.dir().write("disk.d88", test::d88_bytes(c.disk));
        const RunResult r = box.run({"-VERBOSE", "dim", "disk.d88", "out.dim"});
        EXPECT_EQ(r.exit_code, 3) << r.out;
        EXPECT_TRUE(has(r.out, "MSG18")) << r.out;
        EXPECT_TRUE(has(r.out, c.reason)) << r.out;
        EXPECT_FALSE(box.dir().exists("out.dim"));
    }
}

TEST(EndToEndDim, WhatTheReaderReadPastIsToldAndACutFileIsDamaged) {
    test::DimFile f = test::dim_uniform(test::DIM_2HQ, 4);
    // One flag per track slot. Slot 1 is not stored, so the four tracks in the file are those of
    // slots 0, 2, 3 and 4; the 2 in slot 2 counts as stored but draws a warning.
    f.flags = {1, 0, 2, 1, 1};
    f.cut = 100;
    f.comment = "cut";
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("cut.bin", test::dim_bytes(f));  // found by probing
    // Whole, the file would have 256 + 4 x 9216 = 37120 bytes. It ends 100 earlier, at 37020,
    // inside the last stored track, slot 4.
    const std::string damaged = "track slot 4 (c2 h0): the file ends at byte " + std::to_string(256 + 4 * 9216 - 100) +
                                ", before what its records describe\n";

    const RunResult info = box.run({"-INFO", "cut.bin"});
    EXPECT_EQ(info.exit_code, 3) << info.out;
    for (const std::string& line : {std::string("  container: DIM\n"), std::string("  comment: \"cut\"\n"),
                                    std::string("  warning: track slot 2 (c1 h0): its stored flag is 0x02, taken as "
                                                "stored\n"),
                                    std::string("  warning: track slot 2 (c1 h0): stored after a track that is not"),
                                    "  damaged: " + damaged})
        EXPECT_TRUE(has(info.out, line)) << line << "\n" << info.out;

    RunResult r = box.run({"raw", "cut.bin", "out.img"});
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_TRUE(has(r.out, "zota: cut.bin is damaged: " + damaged)) << r.out;
    EXPECT_FALSE(box.dir().exists("out.img"));

    r = box.run({"-SALVAGE", "raw", "cut.bin", "out.img"});
    expect_done(r);
    EXPECT_TRUE(has(r.out, "zota: cut.bin is damaged: " + damaged)) << r.out;
    // Slots 0, 2 and 3 are whole: 3 x 9216 = 27648 bytes. Neither the unstored slot 1 nor the cut
    // slot 4 adds to the image.
    EXPECT_EQ(box.dir().read("out.img").size(), 3u * 9216);
}

TEST(EndToEndDim, AType3FileWithA2HQBootSectorIsReadAs2HDEWithAWarning) {
    test::DimFile f = test::dim_uniform(test::DIM_2HDE, 160);
    Bytes boot = test::dim_track_data(f, 0);
    // FAT boot sector fields, low byte first: 0x0200 = 512 bytes a sector at offset 11 and 0x0012
    // = 18 sectors a track at 24. 18 x 512 equals the 9 x 1024 of the disk type, so the track size
    // alone cannot show the conflict.
    boot[11] = 0x00, boot[12] = 0x02, boot[24] = 0x12, boot[25] = 0x00;
    f.data[0] = boot;
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.dim", test::dim_bytes(f));
    const RunResult info = box.run({"-INFO", "disk.dim"});
    EXPECT_EQ(info.exit_code, 0) << info.out;
    EXPECT_TRUE(has(info.out, "  warning: the boot sector describes 18 sectors a track, where the disk type has 9: "
                              "the file may come from a tool that takes the type for another layout\n"))
        << info.out;
    EXPECT_TRUE(has(info.out, "9 sectors per track, 1024 bytes per sector")) << info.out;
}

TEST(EndToEndDim, TypeTwelveByNumberAndName) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.d88", test::d88_bytes(test::d88_uniform(77, 2, 8, 3)));
    expect_done(box.run({"12", "disk.d88", "a.dim"}));
    expect_done(box.run({"DIM", "disk.d88", "b.dim"}));
    EXPECT_TRUE(without_clock(box.dir().read("a.dim")) == without_clock(box.dir().read("b.dim")));
    const Bytes a = box.dir().read("a.dim");
    // 77 cylinders x 2 heads = 154 tracks of 8 x 1024 bytes after the 256-byte header. A mismatch
    // stops the test here, as a[0] is read next.
    ASSERT_EQ(a.size(), 256u + 154 * 8192);
    EXPECT_EQ(a[0], 0x00);
    expect_done(box.run({"raw", "a.dim", "back.img"}));
    expect_done(box.run({"raw", "disk.d88", "want.img"}));
    EXPECT_TRUE(box.dir().read("back.img") == box.dir().read("want.img"));
}

}  // namespace
}  // namespace zota
