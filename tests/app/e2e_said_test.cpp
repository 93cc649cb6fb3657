// What happened, said without -VERBOSE: standard output keeps the catalog's line,
// standard error names the file and the reason; damage is counted and mapped;
// -STRICT exits 4 on it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/disk_image.h"
#include "support/d88_builder.h"
#include "support/run_zota.h"

namespace zota {
namespace {

using test::Bytes;
using test::RunResult;

TEST(EndToEndSaid, EachFailureNamesTheFileAndTheReason) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("a.img", Bytes(1474560, 0xE5));
    box.dir().write("junk.d88", Bytes(1000, 0x11));
    std::vector<test::D88Disk> two{test::d88_uniform(2, 2, 4, 1), test::d88_uniform(2, 2, 4, 1)};
    box.dir().write("two.d88", test::d88_file(two));
    const std::string no_such = test::system_reason(test::SystemReason::NO_SUCH_FILE);
#ifdef _WIN32
    // There a missing folder makes the path not found.
    const std::string no_folder = test::system_reason(test::SystemReason::NOT_A_DIRECTORY);
#else
    const std::string no_folder = no_such;
#endif
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string std_out, std_err;
    } cases[] = {
        {{"1", "nosuch.img", "o.d88"}, 3, "MSG16\n", "zota: nosuch.img: cannot open: " + no_such + "\n"},
        {{"0", "a.img", "a.img"}, 2, "MSG22 <a.img>\n", "zota: a.img: is the input file; it would be lost\n"},
        {{"1", "a.img", "nodir/o.d88"}, 5, "MSG19\n", "zota: nodir/o.d88: cannot create: " + no_folder + "\n"},
        {{"-ENTRYNO", "5", "d88", "two.d88", "o.d88"}, 3, "MSG17\n",
         "zota: two.d88: has no disk 5 that can be read; it holds 2, from 0\n"},
        {{"d88", "two.d88", "o.d88"}, 0, "MSG20\n",
         "zota: two.d88: disk 0 of 2 converted; -ENTRYNO 1 converts the next, -ENTRYNO ALL -OUTDIR <folder> every "
         "one\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        RunResult r = box.run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_EQ(r.std_out, c.std_out);
        EXPECT_EQ(r.std_err, c.std_err);
        std::vector<std::string> silent = c.args;
        silent.insert(silent.begin(), "-S");
        EXPECT_EQ(box.run(silent).out, "") << "-S silences all of it";
    }
    RunResult r = box.run({"0", "junk.d88", "o.img"});
    EXPECT_EQ(r.std_out, "MSG17\n");
    EXPECT_EQ(r.std_err.rfind("zota: junk.d88: not a disk image that zota reads", 0), 0u) << r.std_err;
}

TEST(EndToEndSaid, DamageIsCountedAndMappedAndStrictExitsFour) {
    test::ZotaSandbox box = test::sandbox();
    test::D88Disk d = test::d88_uniform(4, 2, 9, 2);
    d.tracks[5].sectors[2].status = STATUS_DATA_CRC;
    d.tracks[5].sectors[6].status = STATUS_NO_DATA;
    d.tracks[7].sectors[0].status = STATUS_ID_CRC;
    box.dir().write("bad.d88", test::d88_bytes(d));
    const std::string map = "zota: bad.d88: 3 of 72 sectors damaged (their status, by cylinder and head):\n"
                            "zota:   C2 H1: R3 data CRC error, R7 no data\n"
                            "zota:   C3 H1: R1 ID CRC error\n";
    RunResult r = box.run({"bad.d88", "out.img"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.std_out, "MSG20\n");
    EXPECT_EQ(r.std_err, map + "zota: raw keeps their data, not their status\n");
    // A target with a field for each keeps them, and says nothing of the kind.
    r = box.run({"bad.d88", "out.d77"});
    EXPECT_EQ(r.std_err, map);
    r = box.run({"--strict", "-R", "bad.d88", "strict.img"});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.std_out, "MSG20\n4\n");
    EXPECT_TRUE(box.dir().exists("strict.img")) << "written all the same";
    EXPECT_NE(r.std_err.find("zota: written, but the source had damaged sectors (-STRICT)\n"), std::string::npos);
    // A whole disk: nothing said, exit 0 with -STRICT too.
    box.dir().write("good.d88", test::d88_bytes(test::d88_uniform(4, 2, 9, 2)));
    r = box.run({"-STRICT", "good.d88", "good.img"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "MSG20\n");
}

// DCP keeps a track's sectors by R, and its reader lays a 2D track out in the
// Disk BASIC interleave: an ascending track reads back in another order, which
// the loss report counts.
TEST(EndToEndSaid, TheOrderATargetCannotKeepIsCounted) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("2d.d88", test::d88_bytes(test::d88_uniform(40, 2, 16, 1, 0x00)));
    RunResult r = box.run({"-v", "2d.d88", "out.dcp"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.std_err.find("zota: the order of the sectors on 80 tracks not kept: DCP/DCU keeps them by R\n"),
              std::string::npos)
        << r.std_err;
    // A D88 keeps the order as it is: nothing to count.
    r = box.run({"-v", "2d.d88", "out.d88"});
    EXPECT_EQ(r.std_err.find("the order of the sectors"), std::string::npos) << r.std_err;
}

#ifndef _WIN32
// A write the system refuses (a file larger than the shell allows, as a full disk
// refuses it) is named with the system's own words.
TEST(EndToEndSaid, AFailedWriteSaysTheSystemsReason) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.hdm", Bytes(1261568, 0x11));
    RunResult r = box.run_with_file_limit(100, {"disk.hdm", "out.d88"});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.std_out, "MSG19\n");
    EXPECT_EQ(r.std_err, std::string("zota: out.d88: ") + std::strerror(EFBIG) + "\n");
}
#endif

// An HFE written from a disk with a sector bad (a data CRC error recorded as a
// wrong CRC): read back, the sector is bad in the track itself, and a raw image
// of it says so.
TEST(EndToEndSaid, ATrackImageWithABadSectorIsMapped) {
    test::ZotaSandbox box = test::sandbox();
    test::D88Disk d = test::d88_uniform(2, 2, 18, 2);
    d.tracks[1].sectors[4].status = STATUS_DATA_CRC;
    box.dir().write("bad.d88", test::d88_bytes(d));
    ASSERT_EQ(box.run({"bad.d88", "bad.hfe"}).exit_code, 0);
    RunResult r = box.run({"bad.hfe", "out.img"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.std_out, "MSG20\n");
    EXPECT_EQ(r.std_err, "zota: bad.hfe: 1 of 72 sectors damaged (their status, by cylinder and head):\n"
                         "zota:   C0 H1: R5 data CRC error\n"
                         "zota: raw keeps their data, not their status\n");
    EXPECT_EQ(box.run({"-STRICT", "bad.hfe", "out.img"}).exit_code, 4);
}

// A size that fits several layouts says which was taken and how to ask for the
// others; a size that fits none names -GEOMETRY and the nearest layouts.
TEST(EndToEndSaid, RawSizesSayTheirLayout) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("lab2d16.img", Bytes(327680, 0x11));
    RunResult r = box.run({"lab2d16.img", "out.d88"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.std_err, "zota: lab2d16.img: read as 80 track slots of 8 sectors of 512 bytes, by its size; other "
                         "layouts have that size too: -GEOMETRY pc98-2d (40 x 2 x 16 x 256), -GEOMETRY n88-2d "
                         "(Disk BASIC)\n");
    // Told, or of a size only one layout has: nothing to say.
    EXPECT_EQ(box.run({"-GEOMETRY", "pc98-2d", "lab2d16.img", "out.d88"}).out, "MSG20\n");
    box.dir().write("hd.img", Bytes(1474560, 0x11));
    EXPECT_EQ(box.run({"hd.img", "out.d88"}).out, "MSG20\n");
    box.dir().write("odd.img", Bytes(1000000, 0x11));
    r = box.run({"odd.img", "out.d88"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.std_out, "MSG17\n");
    EXPECT_NE(r.std_err.find("zota: odd.img: if it is a raw image, its 1000000 bytes are the size of no layout zota "
                             "knows: -GEOMETRY C,H,S,N says it (zota -GEOMETRY ? lists the named ones; nearest: "
                             "ibm-720 737280 bytes, n88-2hd 1021696 bytes)\n"),
              std::string::npos)
        << r.std_err;
}

}  // namespace
}  // namespace zota
