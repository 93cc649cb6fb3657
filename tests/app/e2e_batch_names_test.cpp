// Batch outputs never collide: a KryoFlux set, whose every file is named
// NAMEcc.s.raw, is named after its folder or its own prefix; a folder is the set
// inside it; two inputs of one output name are both refused before anything is
// written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/flux_builder.h"
#include "support/run_zota.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using test::Bytes;
using test::RunResult;

// Two cylinders of 2HD tracks, one side, in folder/prefixcc.0.raw; seed changes
// the data, so that the sets differ.
void write_set(const test::ZotaSandbox& box, const std::string& folder, const std::string& prefix, std::uint8_t seed) {
    if (!folder.empty()) std::filesystem::create_directories(box.file(folder));
    for (std::uint8_t c = 0; c < 2; ++c) {
        test::EncTrack track = test::track_2hd_18x512(c, 0);
        for (auto& s : track.sectors) s.data.assign(s.data.size(), static_cast<std::uint8_t>(seed + c));
        test::FluxSpec plan = test::flux_spec(track, 1, 500, 1 / (18432000.0 * 73 / 14 / 4));
        box.dir().write((folder.empty() ? "" : folder + "/") + prefix + "0" + std::to_string(c) + ".0.raw",
                        test::build_kf_stream(test::synthesise_flux(plan)));
    }
}

std::string sep(const std::string& path) {
    std::string p = path;
    for (char& c : p)
        if (c == '/') c = test::path_separator;
    return p;
}

TEST(EndToEndBatchNames, KryofluxSetsAreNamedAfterTheirFolderOrPrefix) {
    test::ZotaSandbox box = test::sandbox();
    write_set(box, "kfA", "track", 1);
    write_set(box, "kfB", "track", 2);
    write_set(box, "flat", "disk1_", 3);
    write_set(box, "flat", "disk2-", 4);
    write_set(box, "one", "side", 5);
    std::filesystem::create_directory(box.file("o"));
    struct Case {
        std::vector<std::string> inputs;
        std::string std_out;
        std::vector<std::string> written;
    } cases[] = {
        // Every file of a set is track00.0.raw: the folder names it.
        {{"kfA/track00.0.raw", "kfB/track00.0.raw"},
         "kfA/track00.0.raw: MSG20\nkfB/track00.0.raw: MSG20\n",
         {"o/kfA.d88", "o/kfB.d88"}},
        // Several sets in one folder: each by its prefix.
        {{"flat/disk1_00.0.raw", "flat/disk2-01.0.raw"},
         "flat/disk1_00.0.raw: MSG20\nflat/disk2-01.0.raw: MSG20\n",
         {"o/disk1.d88", "o/disk2.d88"}},
        // A folder is the set in it, or each set in it.
        {{"kfA", "flat"}, "kfA: MSG20\n" + sep("flat/disk1_") + ": MSG20\n" + sep("flat/disk2-") + ": MSG20\n",
         {"o/kfA.d88", "o/disk1.d88", "o/disk2.d88"}},
        // The files of one set given one by one (a shell's one/*.raw) are one conversion.
        {{"one/side00.0.raw", "one/side01.0.raw"}, "one/side00.0.raw: MSG20\n", {"o/one.d88"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs[0]);
        std::filesystem::remove_all(box.file("o"));
        std::filesystem::create_directory(box.file("o"));
        std::vector<std::string> args{"d88", "-OUTDIR", "o"};
        for (const std::string& in : c.inputs) args.push_back(sep(in));
        RunResult r = box.run(args);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(r.std_out, sep(c.std_out));
        for (const std::string& w : c.written) EXPECT_TRUE(box.dir().exists(w)) << w;
        std::size_t files = 0;
        for (auto& e : std::filesystem::directory_iterator(box.file("o"))) files += e.is_regular_file();
        EXPECT_EQ(files, c.written.size());
    }
    // Each is its own disk: what a conversion of the set alone writes.
    RunResult one = box.run({"d88", "kfB/track01.0.raw", "kfB.d88"});
    ASSERT_EQ(one.exit_code, 0) << one.out;
    box.run({"d88", "-OUTDIR", "o", "kfB"});
    EXPECT_TRUE(box.dir().read("o/kfB.d88") == box.dir().read("kfB.d88"));
}

// A single conversion takes a folder as the set in it too; a folder of several
// sets says so.
TEST(EndToEndBatchNames, AFolderIsTheSetInItForOneConversion) {
    test::ZotaSandbox box = test::sandbox();
    write_set(box, "kfA", "track", 1);
    write_set(box, "flat", "disk1_", 3);
    write_set(box, "flat", "disk2-", 4);
    RunResult r = box.run({"kfA", "folder.d88"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    ASSERT_EQ(box.run({sep("kfA/track01.0.raw"), "file.d88"}).exit_code, 0);
    EXPECT_TRUE(box.dir().read("folder.d88") == box.dir().read("file.d88"));
    r = box.run({"flat", "flat.d88"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.std_out, "MSG16\n");
    EXPECT_EQ(r.std_err, "zota: flat: holds 2 KryoFlux stream sets: name a file of one, or -OUTDIR converts each\n");
}

TEST(EndToEndBatchNames, TwoInputsOfOneOutputNameAreBothRefusedBeforeAnythingIsWritten) {
    test::ZotaSandbox box = test::sandbox();
    std::filesystem::create_directories(box.file("x"));
    std::filesystem::create_directories(box.file("y"));
    std::filesystem::create_directories(box.file("o"));
    box.dir().write("x/disk.hdm", Bytes(1261568, 0x11));
    box.dir().write("y/disk.img", Bytes(1261568, 0x22));
    box.dir().write("other.hdm", Bytes(1261568, 0x33));
    RunResult r = box.run({"fdd", "-OUTDIR", "o", sep("x/disk.hdm"), "other.hdm", sep("y/disk.img")});
    EXPECT_EQ(r.exit_code, 2);
    const std::string out = sep("o/disk.fdd");
    EXPECT_EQ(r.std_out, sep("x/disk.hdm") + ": MSG22 <" + out + ">\nother.hdm: MSG20\n" + sep("y/disk.img") +
                             ": MSG22 <" + out + ">\n");
    EXPECT_EQ(r.std_err, "zota: " + out + ": " + sep("x/disk.hdm") + " and " + sep("y/disk.img") +
                             " would both be written there; neither is converted\n" + "zota: " + out + ": " +
                             sep("y/disk.img") + " and " + sep("x/disk.hdm") +
                             " would both be written there; neither is converted\n");
    EXPECT_FALSE(box.dir().exists("o/disk.fdd"));
    EXPECT_TRUE(box.dir().exists("o/other.fdd"));
    // An output that is an input of the batch is refused alone.
    r = box.run({"hdm", "-OUTDIR", ".", "other.hdm"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.std_err, "zota: " + sep("./other.hdm") + ": is an input of this batch; it would be lost\n");
    EXPECT_EQ(box.run({"-S", "hdm", "-OUTDIR", ".", "other.hdm"}).out, "");
}

// A folder that is not there yet is made, with its parents; one that cannot be
// made (a file has its name) is said once, and each input fails on its line.
TEST(EndToEndBatchNames, AMissingFolderIsMadeAndOneThatCannotBeIsSaid) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("a.hdm", Bytes(1261568, 0x11));
    box.dir().write("b.hdm", Bytes(1261568, 0x22));
    RunResult r = box.run({"d88", "-OUTDIR", sep("new/deeper"), "a.hdm", "b.hdm"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.std_out, "a.hdm: MSG20\nb.hdm: MSG20\n");
    EXPECT_TRUE(box.dir().exists("new/deeper/a.d88"));
    EXPECT_TRUE(box.dir().exists("new/deeper/b.d88"));

    box.dir().write("file", Bytes(1, 0));
    r = box.run({"d88", "-OUTDIR", sep("file/out"), "a.hdm", "b.hdm"});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.std_out, "a.hdm: MSG19\nb.hdm: MSG19\n");
    EXPECT_EQ(r.std_err.rfind("zota: " + sep("file/out") + ": cannot create the folder: ", 0), 0u) << r.std_err;
    // Refused before anything is written: no folder either.
    r = box.run({"d88", "-OUTDIR", "unmade", "a.hdm", "a.hdm"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_FALSE(box.dir().exists("unmade"));
}

}  // namespace
}  // namespace zota
