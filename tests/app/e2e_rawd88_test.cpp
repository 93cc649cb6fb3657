// Raw and D88 images through the program: conversions both ways, disk selection
// in multi-disk files, inputs that no reader accepts, and D88 files as
// collections hold them, read under their name with what was repaired said.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "support/d88_builder.h"
#include "support/peer_fixtures.h"
#include "support/run_zota.h"

namespace zota {
namespace {

using test::Bytes;
using test::D88Disk;
using test::D88Sector;
using test::RunResult;

// The factor 29 is odd, so each run of 256 bytes holds 256 different values. The XOR with i >> 10
// changes the pattern from one 1024-byte block to the next: byte 0 is 0, while byte 1024 is 1 (the
// low byte of 29696 is 0, then XOR 1). Without it, two swapped 1024-byte sectors would compare
// equal.
Bytes position_bytes(std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 29) ^ (i >> 10));
    return b;
}

// The data of every sector of a description, in file order.
Bytes sector_data_of(const D88Disk& d) {
    Bytes out;
    for (const test::D88Track& t : d.tracks)
        for (const D88Sector& s : t.sectors) {
            // The bytes come from the builder's helper, not from s.data, because descriptions such
            // as varied_disk() never set that field.
            Bytes b = test::d88_sector_data(s);
            out.insert(out.end(), b.begin(), b.end());
        }
    return out;
}

// Both checks are non-fatal, so a failed conversion still lets the caller go on to its own
// comparisons.
void expect_success(const RunResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("MSG20"), std::string::npos) << r.out;
}

// A 2HD disk of 77 x 2 x 8 x 1024, as a D88 and as the raw file it must give.
D88Disk disk_2hd() { return test::d88_uniform(77, 2, 8, 3, 0x20); }

// The first argument picks the target format: "0" writes a raw image and "1" a D88.
TEST(EndToEndRawD88, D88ToRaw) {
    test::ZotaSandbox box = test::sandbox();
    const D88Disk d = disk_2hd();
    box.dir().write("disk.d88", d88_bytes(d));
    expect_success(box.run({"0", "disk.d88", "disk.hdm"}));
    EXPECT_EQ(box.dir().read("disk.hdm"), sector_data_of(d));
}

TEST(EndToEndRawD88, RawToD88) {
    test::ZotaSandbox box = test::sandbox();
    // 77 x 2 x 8 x 1024 = 1261568, the size from which the layout of disk_2hd() is expected.
    const Bytes raw = position_bytes(1261568);
    box.dir().write("disk.hdm", raw);
    expect_success(box.run({"1", "disk.hdm", "disk.d88"}));

    // The description supplies the header and the sector IDs; the loop then replaces its data with
    // successive 1024-byte slices of the raw file. Its 1232 sectors use up the raw bytes exactly,
    // so the iterators stay in range.
    D88Disk expected = disk_2hd();
    std::size_t at = 0;
    for (test::D88Track& t : expected.tracks)
        for (D88Sector& s : t.sectors) {
            s.data.assign(raw.begin() + at, raw.begin() + at + 1024);
            at += 1024;
        }
    EXPECT_EQ(box.dir().read("disk.d88"), d88_bytes(expected));
}

TEST(EndToEndRawD88, RawToD88AndBackKeepsTheFile) {
    // 1021696 bytes: track 0 of 26 FM sectors of 128 bytes, then 26 x 256 per track.
    for (const char* name : {"disk.hdb", "disk.hdm", "disk.dd9"}) {
        SCOPED_TRACE(name);
        test::ZotaSandbox box = test::sandbox();
        // For the longer size, 26 x 128 = 3328 bytes of track 0 plus 153 tracks of 6656 bytes make
        // 1021696.
        const Bytes raw = position_bytes(std::string(name) == "disk.dd9" ? 184320 : 1021696);
        box.dir().write(name, raw);
        expect_success(box.run({"1", name, "disk.d88"}));
        expect_success(box.run({"0", "disk.d88", "back.hdm"}));
        EXPECT_EQ(box.dir().read("back.hdm"), raw);
    }
}

// A disk whose sectors differ in every field that D88 keeps.
D88Disk varied_disk() {
    D88Disk d;
    d.media = 0x10;
    d.name = "VARIED";
    // Slots 3 and 4 stay empty as well, so the copy has to keep gaps between tracks as well as the
    // tracks.
    d.tracks.resize(6);
    for (int r = 1; r <= 16; ++r) {
        D88Sector s;
        s.r = static_cast<std::uint8_t>(r);
        s.n = 0;
        s.fm = true;
        d.tracks[0].sectors.push_back(s);
    }
    // Slot 1 holds no track.
    const std::uint8_t statuses[] = {STATUS_OK, STATUS_DELETED, STATUS_ID_CRC, STATUS_DATA_CRC, STATUS_NO_ID,
                                     STATUS_NO_DATA};
    // The bound must match the length of statuses. N cycles through 0 to 3, so one track mixes
    // sector sizes: k = 1 gives R 0xF1, 256 bytes and the deleted mark, k = 4 gives R 0xF4 and 128
    // bytes again.
    for (int k = 0; k < 6; ++k) {
        D88Sector s;
        s.c = 1;
        s.r = static_cast<std::uint8_t>(0xF0 + k);
        s.n = static_cast<std::uint8_t>(k % 4);
        s.status = statuses[k];
        s.deleted = statuses[k] == STATUS_DELETED;
        d.tracks[2].sectors.push_back(s);
    }
    for (int k = 0; k < 3; ++k) {
        D88Sector s;
        s.c = 0x28;  // IDs need not match the slot
        s.h = 1;
        // R runs 9, 8, 7, so a copy that sorted its sectors by R would not match.
        s.r = static_cast<std::uint8_t>(9 - k);
        s.n = 2;
        d.tracks[5].sectors.push_back(s);
    }
    return d;
}

TEST(EndToEndRawD88, D88CopyKeepsEverySectorField) {
    test::ZotaSandbox box = test::sandbox();
    const D88Disk src = varied_disk();
    box.dir().write("disk.d88", d88_bytes(src));
    expect_success(box.run({"1", "disk.d88", "copy.d88"}));
    // The copy is the same file, disk name included.
    const Bytes copy = box.dir().read("copy.d88");
    EXPECT_EQ(copy, d88_bytes(src));

    // What zota wrote, zota reads back unchanged.
    expect_success(box.run({"1", "copy.d88", "again.d88"}));
    EXPECT_EQ(box.dir().read("again.d88"), copy);
    expect_success(box.run({"0", "copy.d88", "copy.hdm"}));
    // Sectors with error statuses count towards this size too, so a raw image that left them out
    // would be too short.
    EXPECT_EQ(box.dir().read("copy.hdm").size(), sector_data_of(src).size());
}

// Entries count from 0: 1 takes the second disk, and without the option the first is used. The
// option and its number come before the format argument.
TEST(EndToEndRawD88, EntryNumberSelectsADisk) {
    test::ZotaSandbox box = test::sandbox();
    D88Disk first = test::d88_uniform(2, 2, 8, 1, 0x10);
    D88Disk second = test::d88_uniform(3, 2, 9, 2, 0x00);
    // R stays below 16, so each C and R pair gets its own fill byte: C 2, R 3 gives 35. Both heads
    // share the same values.
    for (test::D88Track& t : second.tracks)
        for (D88Sector& s : t.sectors) s.data = Bytes(512, static_cast<std::uint8_t>(s.c * 16 + s.r));
    box.dir().write("multi.d88", test::d88_file({first, second}));
    box.dir().write("single.hdm", position_bytes(1261568));

    expect_success(box.run({"-ENTRYNO", "1", "0", "multi.d88", "second.hdm"}));
    EXPECT_EQ(box.dir().read("second.hdm"), sector_data_of(second));
    expect_success(box.run({"0", "multi.d88", "first.hdm"}));
    EXPECT_EQ(box.dir().read("first.hdm"), sector_data_of(first));

    // Entry 2 is one past the end of a two-disk file. A raw image refuses even entry 0.
    for (auto argv : {std::vector<std::string>{"-ENTRYNO", "2", "0", "multi.d88", "none.hdm"},
                      std::vector<std::string>{"/ENTRYNO", "0", "1", "single.hdm", "none.hdm"}}) {
        RunResult r = box.run(argv);
        EXPECT_EQ(r.exit_code, 3) << r.out;
        EXPECT_NE(r.out.find("MSG17"), std::string::npos) << r.out;
        EXPECT_FALSE(box.dir().exists("none.hdm"));
    }
}

TEST(EndToEndRawD88, RejectedInputsLeaveNoOutput) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    D88Disk big_sector = test::d88_uniform(1, 1, 1, 7);
    D88Disk gap = test::d88_uniform(2, 2, 4, 1);
    gap.gap_after_each_track = 16;
    const Case cases[] = {
        {"noise.d88", position_bytes(1000)},
        // Found by probing, read strictly (a D88 name reads both with repairs).
        {"n7.img", d88_bytes(big_sector)},
        {"gap.img", d88_bytes(gap)},
        {"odd.hdm", position_bytes(1474560 + 1)},
        {"nofs.hdm", position_bytes(143360)},   // a Disk BASIC size without its file system
        {"wrong.hdb", Bytes(1261568, 0)},       // the extension asks for 1021696 bytes
        {"empty.d88", Bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ZotaSandbox box = test::sandbox();
        box.dir().write(c.name, c.bytes);
        for (const char* type : {"0", "1"}) {
            RunResult r = box.run({type, c.name, "out.img"});
            EXPECT_EQ(r.exit_code, 3) << r.out;
            EXPECT_NE(r.out.find("MSG17"), std::string::npos) << r.out;
            EXPECT_FALSE(box.dir().exists("out.img"));
        }
    }
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(EndToEndRawD88, AD88NameRepairsWhatCollectionsGetWrongAndSaysWhat) {
    test::ZotaSandbox box = test::sandbox();
    D88Disk d = test::d88_uniform(3, 2, 4, 1, 0x00);
    d.tracks[5].sectors[2].data.assign(128, 0x77);  // C2 H1 R3 holds 128 of its 256 bytes
    Bytes file = d88_bytes(d);
    const std::size_t real_size = file.size();
    put_le32(file.data(), 0x1C, 0);
    box.dir().write("GAME.D88", file);
    box.dir().write("game.img", file);

    RunResult r = box.run({"-VERBOSE", "raw", "GAME.D88", "game.hdm"});
    expect_success(r);
    EXPECT_TRUE(has(r.out, "zota: GAME.D88: disk 0: disk-size field is 0; used " + std::to_string(real_size) +
                               ", the end of its last track\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "zota: GAME.D88: disk 0: track slot 5 (c2 h1): C2 H1 R3 holds 128 of 256 bytes; padded "
                           "with zeros\n"))
        << r.out;
    Bytes want = sector_data_of(d);
    const std::size_t at = 5 * 4 * 256 + 2 * 256;
    want.insert(want.begin() + at + 128, 128, 0);
    EXPECT_EQ(box.dir().read("game.hdm"), want);
    // Nothing on standard output but the catalog's line, and without -VERBOSE no notice.
    r = box.run({"raw", "GAME.D88", "quiet.hdm"});
    expect_success(r);
    EXPECT_FALSE(has(r.out, "disk-size")) << r.out;

    r = box.run({"-INFO", "GAME.D88"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "  warning: disk 0: disk-size field is 0")) << r.out;

    // Written back, the file is one that every reader reads: strictly, under any name.
    expect_success(box.run({"d88", "GAME.D88", "fixed.d88"}));
    box.dir().write("fixed.img", box.dir().read("fixed.d88"));
    r = box.run({"-VERBOSE", "raw", "fixed.img", "fixed.hdm"});
    expect_success(r);
    EXPECT_FALSE(has(r.out, "warning")) << r.out;
    EXPECT_EQ(box.dir().read("fixed.hdm"), want);

    // Found by probing, the same bytes are refused as before.
    r = box.run({"raw", "game.img", "none.hdm"});
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_TRUE(has(r.out, "MSG17")) << r.out;
    EXPECT_FALSE(box.dir().exists("none.hdm"));
}

TEST(EndToEndRawD88, TheGeneratorsCutFileIsRefusedUnlessSalvaged) {
    ZOTA_PEER_FIXTURE_OR_SKIP(cut, "d88q/truncated_sector.d88.gz");
    ZOTA_PEER_FIXTURE_OR_SKIP(source, "src/lab2d16.img.gz");
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("cut.d88", test::TempDir::read_path(cut));
    const std::string damage =
        "cut.d88 is damaged: track slot 79 (c39 h1): the file ends at byte 348748 inside C39 H1 R16; it and what "
        "follows are missing";
    RunResult r = box.run({"raw", "cut.d88", "out.img"});
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_TRUE(has(r.out, "MSG17")) << r.out;
    EXPECT_TRUE(has(r.out, damage)) << r.out;
    EXPECT_FALSE(box.dir().exists("out.img"));

    r = box.run({"-SALVAGE", "raw", "cut.d88", "out.img"});
    expect_success(r);
    EXPECT_TRUE(has(r.out, damage)) << r.out;
    Bytes want = test::TempDir::read_path(source);
    want.resize(want.size() - 256);
    EXPECT_EQ(box.dir().read("out.img"), want);
}

}  // namespace
}  // namespace zota
