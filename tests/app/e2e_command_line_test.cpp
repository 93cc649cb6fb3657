// The command line for people and scripts, through the program: the layout of a
// headerless image told, whole folders at once, help and version.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/disk_image.h"
#include "support/d88_builder.h"
#include "support/run_zota.h"

namespace zota {
namespace {

using test::Bytes;
using test::RunResult;

// The product runs through all 256 byte values and then repeats, while i >> 9 changes the sequence
// from one 512-byte block to the next. With seed 7, byte 0 is 7 and byte 512 is 0 ^ 1 ^ 7 = 6, so
// a block that lands in the wrong place shows. The seed keeps the files of one test apart.
Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 9) ^ seed);
    return b;
}

// For runs that must succeed. MSG20 may stand anywhere in the output, so the helper also works
// where a conversion prints more than that line. Its checks do not stop the calling test.
void expect_done(const RunResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("MSG20"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------
// -GEOMETRY

struct Expected {
    // One sector as the D88 must hold it: slot is the track's index in the D88, c, h, r and n are
    // the ID bytes, and n gives the size as 128 << n, so n = 3 means 1024 bytes.
    std::uint32_t slot, c, h, r, n;
    bool fm;
};

// The test counts t from 0 to cylinders x heads - 1. On a one-sided layout t is therefore the
// cylinder, and id turns it into the slot, 2 * t, since the odd slots belong to head 1.
struct Layout {
    const char* name;
    std::uint32_t cylinders, heads, sectors;
    std::uint8_t media;  // the D88's media byte: its density
    bool slot_order;     // the file holds a track's sectors as they lie on it (else by R)
    // The ID of sector slot s on track slot t (cylinder x 2 + head).
    std::function<Expected(std::uint32_t t, std::uint32_t s)> id;
};

// Suits two-sided layouts only, as it derives cylinder and head from t: t = 5 is cylinder 2, head
// 1, and its slot 0 holds R 1. The lambda copies n and fm because it outlives this call.
std::function<Expected(std::uint32_t, std::uint32_t)> sequential(std::uint32_t n, bool fm = false) {
    return [=](std::uint32_t t, std::uint32_t s) { return Expected{t, t / 2, t % 2, s + 1, n, fm}; };
}

// Disk BASIC: R 1, 9, 2, 10, ... of 16; 1, 14, 2, 15, ... of 26.
std::uint32_t interleaved(std::uint32_t s, std::uint32_t count) { return (s % 2) * (count / 2) + s / 2 + 1; }

// Each layout is written as a raw image of its exact size, converted to D88 and checked twice: the
// sector IDs in track order, then the data put back into the raw file's order. Both are needed,
// since correct IDs could still carry another sector's data. For interleaved sectors, s = 3 of 26
// gives 1 * 13 + 1 + 1 = R 15.
TEST(EndToEndGeometry, EveryNamedLayoutReadsAsItsDisk) {
    const Layout layouts[] = {
        {"pc98-2hd", 77, 2, 8, 0x20, false, sequential(3)},
        {"pc98-2dd", 80, 2, 8, 0x10, false, sequential(2)},
        {"pc98-2d", 40, 2, 16, 0x00, false, sequential(1)},
        {"ibm-1440", 80, 2, 18, 0x20, false, sequential(2)},
        {"ibm-1200", 80, 2, 15, 0x20, false, sequential(2)},
        {"ibm-720", 80, 2, 9, 0x10, false, sequential(2)},
        {"ibm-360", 40, 2, 9, 0x00, false, sequential(2)},
        {"n88-2d", 40, 2, 16, 0x00, true,
         [](std::uint32_t t, std::uint32_t s) { return Expected{t, t / 2, t % 2, interleaved(s, 16), 1, false}; }},
        {"n88-2dd", 80, 2, 16, 0x10, true,
         [](std::uint32_t t, std::uint32_t s) { return Expected{t, t / 2, t % 2, interleaved(s, 16), 1, false}; }},
        {"n88-2hd", 77, 2, 26, 0x20, false,
         [](std::uint32_t t, std::uint32_t s) {
             // Only cylinder 0, head 0 is FM with 128-byte sectors; the other 153 tracks are MFM
             // with 256. The image is thus 26 * 128 + 153 * 26 * 256 = 1021696 bytes.
             return Expected{t, t / 2, t % 2, interleaved(s, 26), t == 0 ? 0u : 1u, t == 0};
         }},
        {"fm8-sssd", 77, 1, 26, 0x20, false,
         [](std::uint32_t t, std::uint32_t s) { return Expected{2 * t, t, 0, s + 1, 0, true}; }},
    };
    test::ZotaSandbox box = test::sandbox();
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        // The size is summed sector by sector because a layout may mix sector sizes between
        // tracks, which a plain product would get wrong.
        std::size_t size = 0;
        for (std::uint32_t t = 0; t < l.cylinders * l.heads; ++t)
            for (std::uint32_t s = 0; s < l.sectors; ++s) size += 128u << l.id(t, s).n;
        const Bytes raw = pattern(size, 7);
        box.dir().write("disk.img", raw);
        expect_done(box.run({"-GEOMETRY", l.name, "d88", "disk.img", "disk.d88"}));
        const test::ParsedD88 d88 = test::parse_d88(box.dir().read("disk.d88"));
        EXPECT_EQ(d88.media, l.media);
        std::size_t tracks = 0;
        Bytes data;
        for (std::uint32_t t = 0; t < l.cylinders * l.heads; ++t) {
            const Expected first = l.id(t, 0);
            // This and the size check below stop the test on failure, because at() would throw for
            // a missing slot and sectors[s] would read past the end of a short track.
            ASSERT_TRUE(d88.tracks.count(first.slot)) << "track " << t;
            const auto& sectors = d88.tracks.at(first.slot);
            ASSERT_EQ(sectors.size(), l.sectors);
            for (std::uint32_t s = 0; s < l.sectors; ++s) {
                const Expected e = l.id(t, s);
                EXPECT_EQ(sectors[s].c, e.c);
                EXPECT_EQ(sectors[s].h, e.h);
                EXPECT_EQ(sectors[s].r, e.r) << "track " << t << " sector " << s;
                EXPECT_EQ(sectors[s].n, e.n);
                EXPECT_EQ(sectors[s].fm, e.fm);
            }
            // Where each sector's data lies in the file.
            std::vector<test::D88Sector> by_r = sectors;
            // Where the file is ordered by R, the D88 may still list the sectors interleaved, as
            // n88-2hd does; sorting restores the file's order. For n88-2d and n88-2dd the file
            // itself follows the track, so sorting would break the comparison.
            if (!l.slot_order)
                std::sort(by_r.begin(), by_r.end(), [](const auto& a, const auto& b) { return a.r < b.r; });
            for (const auto& s : by_r) data.insert(data.end(), s.data.begin(), s.data.end());
            ++tracks;
        }
        // Equal counts rule out extra tracks, which the loop over the expected slots would not
        // notice.
        EXPECT_EQ(d88.tracks.size(), tracks);
        EXPECT_TRUE(data == raw) << "the data in the raw image's order";
    }
}

// An unusual shape that matches none of the layouts tested above, so the values must come from the
// option: 35 cylinders, 1 head, 10 sectors, N = 1 for 256 bytes, MFM, and R counted from 0.
TEST(EndToEndGeometry, TheGeometryTellsCylindersHeadsSectorsSizeEncodingAndFirstSector) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.img", pattern(35 * 1 * 10 * 256, 3));
    expect_done(box.run({"-GEOMETRY", "35,1,10,1,MFM,0", "-DENSITY", "1D", "d88", "disk.img", "disk.d88"}));
    const test::ParsedD88 d88 = test::parse_d88(box.dir().read("disk.d88"));
    EXPECT_EQ(d88.media, 0x00);
    ASSERT_EQ(d88.tracks.size(), 35u);
    // Cylinder 34 is the last of 35, and on head 0 its slot is 34 * 2 = 68, although the D88 holds
    // just 35 tracks. Its ten sectors run from R 0 to R 9.
    EXPECT_EQ(d88.tracks.at(68).front().c, 34);
    EXPECT_EQ(d88.tracks.at(68).front().r, 0);
    EXPECT_EQ(d88.tracks.at(68).back().r, 9);
    // -INFO reads it the same way.
    RunResult info = box.run({"-INFO", "-GEOMETRY", "35,1,10,1,MFM,0", "disk.img"});
    EXPECT_EQ(info.exit_code, 0) << info.out;
    EXPECT_NE(info.out.find("as told on the command line"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  geometry: 35 cylinders x 1 head\n"), std::string::npos) << info.out;
    // The ID is printed in hex as C.H.R.N: 22 is cylinder 34, then head 0, R 0 and N 1.
    EXPECT_NE(info.out.find("slot 68 (c34 h0) MFM 10:  22.00.00.01"), std::string::npos) << info.out;
}

TEST(EndToEndGeometry, AWrongSizeIsRefusedWithTheSizeExpected) {
    test::ZotaSandbox box = test::sandbox();
    // fm8-sssd needs 77 * 26 * 128 = 256256 bytes, and the file is a single 128-byte sector short.
    // Even so small a difference has to be refused, not padded.
    box.dir().write("short.img", pattern(256256 - 128, 1));
    RunResult r = box.run({"-VERBOSE", "-GEOMETRY", "fm8-sssd", "d88", "short.img", "out.d88"});
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_NE(r.out.find("MSG17"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("has 256256 bytes of sector data"), std::string::npos) << r.out;
    EXPECT_FALSE(box.dir().exists("out.d88"));
    // Values outside what sector IDs can number are no geometry.
    for (const char* bad : {"0,2,8,3", "77,3,8,3", "77,2,8,8", "77,2,256,1", "77,2,8", "77,2,8,3,GCR", "77,2,8,3,FM,250",
                            "pc98"}) {
        // The list tries no cylinders, three heads, N = 8, 256 sectors, a missing field, an
        // unknown encoding and an incomplete name. "77,2,8,3,FM,250" has valid fields, but its
        // last R would be 250 + 8 - 1 = 257, more than an ID byte holds. Exit code 2, where the
        // wrong size above gave 3, tells a bad option from a bad input.
        r = box.run({"-GEOMETRY", bad, "d88", "short.img", "out.d88"});
        EXPECT_EQ(r.exit_code, 2) << bad;
        EXPECT_EQ(r.std_out, std::string("MSG22 <") + bad + ">\n");
        // The line after it says what would do.
        EXPECT_EQ(r.std_err.rfind("zota: -GEOMETRY takes C,H,S,N[,FM|MFM][,R0]", 0), 0u) << r.std_err;
        EXPECT_NE(r.std_err.find("pc98-2hd, "), std::string::npos) << r.std_err;
        EXPECT_NE(r.std_err.find(std::string(", not \"") + bad + "\"\n"), std::string::npos) << r.std_err;
    }
    r = box.run({"-DENSITY", "3HD", "d88", "short.img", "out.d88"});
    EXPECT_EQ(r.std_out, "MSG22 <3HD>\n");
    EXPECT_EQ(r.std_err, "zota: -DENSITY takes 2D, 2DD, 2HD, 1D or 1DD, not \"3HD\"\n");
    r = box.run({"-S", "-DENSITY", "3HD", "d88", "short.img", "out.d88"});
    EXPECT_EQ(r.std_out, "MSG22 <3HD>\n") << "-S silences what is added";
}

// "?" in place of a geometry needs no type, input or output. The names are searched for with the
// spaces around them, so that "pc98-2d" is not found inside "pc98-2dd".
TEST(EndToEndGeometry, TheListOfNames) {
    test::ZotaSandbox box = test::sandbox();
    RunResult r = box.run({"-GEOMETRY", "?"});
    EXPECT_EQ(r.exit_code, 0);
    for (const char* name : {"pc98-2hd", "pc98-2dd", "pc98-2d", "ibm-1440", "ibm-1200", "ibm-720", "ibm-360", "n88-2d",
                             "fm8-sssd"})
        EXPECT_NE(r.out.find(std::string("  ") + name + " "), std::string::npos) << name;
}

// ---------------------------------------------------------------------------
// -OUTDIR

TEST(EndToEndBatch, MixedInputsGiveALineEachAndTheWorstExitCode) {
    // The five inputs end in success, unrecognised, cannot open, refused output and success, which
    // alone would give 0, 3, 3, 2 and 0. The batch returns the highest, 3, and b.hdm at the end
    // shows that earlier failures do not stop it.
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("a.hdm", pattern(1261568, 1));
    box.dir().write("noise.bin", pattern(1000, 2));
    box.dir().write("b.hdm", pattern(1261568, 3));
    test::D88Disk d = test::d88_uniform(2, 2, 4, 1);
    box.dir().write("c.d88", test::d88_bytes(d));
    std::filesystem::create_directory(box.file("out"));
    // c.d88 into the folder it is in: its output would be the input itself.
    RunResult r = box.run({"d88", "-OUTDIR", ".", "a.hdm", "noise.bin", "missing.img", "c.d88", "b.hdm"});
    EXPECT_EQ(r.exit_code, 3);
    const std::string c_out = std::string(".") + test::path_separator + "c.d88";
    // The lines follow the order of the arguments, and each begins with the input as it was given.
    EXPECT_EQ(r.std_out, "a.hdm: MSG20\nnoise.bin: MSG17\nmissing.img: MSG16\nc.d88: MSG22 <" + c_out + ">\nb.hdm: MSG20\n");
    // Each failure named with its reason.
    EXPECT_EQ(r.std_err, "zota: noise.bin: not a disk image that zota reads (closest: FIX, data past the end of the "
                         "file); -VERBOSE says what each reader found\nzota: missing.img: cannot open: " +
                             test::system_reason(test::SystemReason::NO_SUCH_FILE) + "\nzota: " + c_out +
                             ": is an input of this batch; it would be lost\n");
    // The refused input must still hold its old bytes. The single conversion after it supplies the
    // reference for what the batch wrote from a.hdm.
    EXPECT_EQ(box.dir().read("c.d88"), test::d88_bytes(d));
    expect_done(box.run({"d88", "a.hdm", "want-a.d88"}));
    EXPECT_EQ(box.dir().read("a.d88"), box.dir().read("want-a.d88"));
    // Raw output keeps a raw input's extension, else it is ".img".
    r = box.run({"raw", "-OUTDIR", "out", "c.d88", "a.hdm"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(box.dir().exists("out/c.img"));
    EXPECT_TRUE(box.dir().exists("out/a.hdm"));
    // Two inputs of one name: the second would replace the first's output.
    std::filesystem::create_directory(box.file("sub"));
    box.dir().write("sub/a.hdm", pattern(1261568, 4));
    r = box.run({"fdd", "-OUTDIR", "out", "a.hdm", "sub/a.hdm"});
    EXPECT_EQ(r.exit_code, 2);
    // Both inputs would become a.fdd in the folder. The search ends at "<out" because the
    // separator after it depends on the platform.
    EXPECT_NE(r.out.find("sub/a.hdm: MSG22 <out"), std::string::npos) << r.out;
}

// Four jobs work on files of two sizes, 1261568 bytes for even k and 737280 for odd k, so they
// need not finish in the order they began. The report must still follow the arguments, and each
// file must equal the one a separate run writes.
TEST(EndToEndBatch, ManyAtOnceWriteWhatOneAtATimeWrites) {
    test::ZotaSandbox box = test::sandbox();
    std::vector<std::string> args{"slf", "-OUTDIR", "many", "-JOBS", "4"};
    for (int k = 0; k < 8; ++k) {
        const std::string name = "disk" + std::to_string(k) + ".hdm";
        box.dir().write(name, pattern(k % 2 ? 737280 : 1261568, static_cast<std::uint8_t>(k)));
        args.push_back(name);
    }
    std::filesystem::create_directory(box.file("many"));
    RunResult r = box.run(args);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::string lines;
    for (int k = 0; k < 8; ++k) lines += "disk" + std::to_string(k) + ".hdm: MSG20\n";
    // Comparing the whole output also shows that no job added a line of its own.
    EXPECT_EQ(r.out, lines);
    for (int k = 0; k < 8; ++k) {
        const std::string name = "disk" + std::to_string(k);
        // The single runs write beside the inputs and not into "many", so the two results never
        // overwrite each other.
        expect_done(box.run({"slf", name + ".hdm", name + ".slf"}));
        EXPECT_EQ(box.dir().read("many/" + name + ".slf"), box.dir().read(name + ".slf")) << name;
    }
}

TEST(EndToEndBatch, EveryDiskOfAMultiDiskFileBecomesAFile) {
    test::ZotaSandbox box = test::sandbox();
    std::vector<test::D88Disk> disks;
    for (int k = 0; k < 3; ++k) {
        // The count and the name differ from disk to disk, so the three expected files differ and
        // a disk written under another's number fails the comparison.
        test::D88Disk d = test::d88_uniform(2, 2, 4 + k, 1);
        d.name = "DISK " + std::to_string(k);
        disks.push_back(d);
    }
    box.dir().write("set.d88", test::d88_file(disks));
    std::filesystem::create_directory(box.file("out"));
    RunResult r = box.run({"-ENTRYNO", "ALL", "d88", "-OUTDIR", "out", "set.d88"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // Disks are numbered from 0, and the same number goes between the stem and the extension of
    // the output: disk 1 of set.d88 becomes set.1.d88.
    EXPECT_EQ(r.out, "set.d88 [0]: MSG20\nset.d88 [1]: MSG20\nset.d88 [2]: MSG20\n");
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(box.dir().read("out/set." + std::to_string(k) + ".d88"), test::d88_bytes(disks[k])) << k;
    // Only into a folder.
    r = box.run({"-ENTRYNO", "ALL", "d88", "set.d88", "x.d88"});
    EXPECT_EQ(r.exit_code, 2);
    // The refusal names the value, ALL, and not the option, because -ENTRYNO with a number is
    // valid for a single output.
    EXPECT_EQ(r.std_out, "MSG22 <ALL>\n");
    EXPECT_EQ(r.std_err, "zota: -ENTRYNO ALL writes a file for each disk: it needs -OUTDIR\n");
}

// ---------------------------------------------------------------------------
// Help and version

TEST(EndToEndHelp, HelpAndVersionSayWhatTheyShouldAndExitZero) {
    test::ZotaSandbox box = test::sandbox();
    for (const char* help : {"--help", "-h", "-?", "/?"}) {
        SCOPED_TRACE(help);
        RunResult r = box.run({help});
        // Help that was asked for is a success with code 0, whereas the usage shown for a bare
        // command line further down returns 2.
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find("Usage: zota [options] <type> <input> <output>\n"), std::string::npos) << r.out;
        // Each type with the extensions of its files, the one -OUTDIR writes first.
        EXPECT_NE(r.out.find("  1  d88  D88 (.d88, .d77, .d68)\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  0  raw  raw sector image (.img, or a raw input's own; also .hdm, .ima, .xdf)\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("-GEOMETRY"), std::string::npos);
    }
    RunResult v = box.run({"--version"});
    EXPECT_EQ(v.exit_code, 0);
    // The version has to be the entire output, so that a script can read it without skipping other
    // lines.
    EXPECT_EQ(v.out, std::string("zota ") + ZOTA_VERSION_TEXT + "\n");
    // No argument at all still shows the catalog's usage, as it always did.
    RunResult bare = box.run({});
    EXPECT_EQ(bare.exit_code, 2);
    // The rest of this screen comes from the catalog, so just its first line is compared. It reads
    // "ZOTA Ver." where --version prints "zota ".
    EXPECT_EQ(bare.out.rfind(std::string("ZOTA Ver.") + ZOTA_VERSION_TEXT + "\n", 0), 0u);
}

}  // namespace
}  // namespace zota
