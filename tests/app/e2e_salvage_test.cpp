// Damaged containers through the program: an HFE or FDX file cut short, a
// KryoFlux set without one of its files. Refused without -SALVAGE, naming what is
// missing; with it, what can be read is converted and what is missing is said.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "support/flux_builder.h"
#include "support/run_zota.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using test::Bytes;
using test::RunResult;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Three cylinders of 2HD tracks, two sides, to HFE through the program, from a
// raw image whose sectors' data tell their place.
Bytes raw_disk() {
    Bytes b(3 * 2 * 18 * 512);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i / 512 + 1);
    return b;
}

TEST(EndToEndSalvage, AnHfeCutShortIsRefusedUnlessSalvaged) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.img", raw_disk());
    const std::string whole = "whole.hfe", cut = "cut.hfe";
    ASSERT_EQ(box.run({"-GEOMETRY", "3,2,18,512", "hfe", "disk.img", whole}).exit_code, 0);
    const Bytes bytes = box.dir().read(whole);
    // Cut where the last cylinder's blocks begin (its track list entry, block 1).
    const std::size_t keep = std::size_t{le16(bytes.data(), 512 + 2 * 4)} * 512;
    ASSERT_GT(bytes.size(), keep);
    box.dir().write(cut, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep)));
    const std::string at = "the file ends at byte " + std::to_string(keep) + ", before what its records describe";

    RunResult refused = box.run({"raw", cut, "out.img"});
    EXPECT_EQ(refused.exit_code, 3);
    EXPECT_EQ(refused.std_out, "MSG17\n");
    // Both sides of the last cylinder, by slot, cylinder and head.
    EXPECT_TRUE(has(refused.std_err, "zota: " + cut + " is damaged: track slot 4 (c2 h0): " + at + "\n"))
        << refused.std_err;
    EXPECT_TRUE(has(refused.std_err, "zota: " + cut + " is damaged: track slot 5 (c2 h1): " + at + "\n"))
        << refused.std_err;
    EXPECT_TRUE(has(refused.std_err, "-SALVAGE converts what can be read"));
    EXPECT_FALSE(box.dir().exists("out.img"));

    RunResult salvaged = box.run({"-SALVAGE", "raw", cut, "out.img"});
    EXPECT_EQ(salvaged.exit_code, 0) << salvaged.out;
    EXPECT_EQ(salvaged.std_out, "MSG20\n");
    EXPECT_TRUE(has(salvaged.std_err, "track slot 5 (c2 h1): " + at)) << salvaged.std_err;
    const Bytes disk = raw_disk();
    EXPECT_TRUE(box.dir().read("out.img") == Bytes(disk.begin(), disk.begin() + 2 * 2 * 18 * 512))
        << "the first two cylinders";
    // A D88 of it has the tracks that were there, and no others.
    ASSERT_EQ(box.run({"-SALVAGE", "d88", cut, "out.d88"}).exit_code, 0);
    RunResult info = box.run({"-INFO", "out.d88"});
    EXPECT_TRUE(has(info.out, "  total: 4 tracks, 72 sectors")) << info.out;
}

// A set of three cylinders, one side; the middle file taken away.
TEST(EndToEndSalvage, AKryofluxSetWithoutOneFileNamesItAndSalvagesTheRest) {
    test::ZotaSandbox box = test::sandbox();
    for (std::uint8_t c = 0; c < 3; ++c) {
        test::FluxSpec plan =
            test::flux_spec(test::track_2hd_18x512(c, 0), 1, 500, 1 / (18432000.0 * 73 / 14 / 4));
        if (c != 1) box.dir().write("track0" + std::to_string(c) + ".0.raw",
                                    test::build_kf_stream(test::synthesise_flux(plan)));
    }
    RunResult refused = box.run({"raw", "track00.0.raw", "out.img"});
    EXPECT_EQ(refused.exit_code, 3);
    EXPECT_EQ(refused.std_out, "MSG17\n");
    EXPECT_TRUE(has(refused.std_err, "zota: track00.0.raw is damaged: track slot 2 (c1 h0): " + box.file("track01.0.raw") +
                                         ": the file is missing: the set has the tracks before and after it\n"))
        << refused.std_err;
    EXPECT_FALSE(box.dir().exists("out.img"));

    RunResult salvaged = box.run({"-SALVAGE", "d88", "track02.0.raw", "out.d88"});
    EXPECT_EQ(salvaged.exit_code, 0) << salvaged.out;
    EXPECT_EQ(salvaged.std_out, "MSG20\n");
    EXPECT_TRUE(has(salvaged.std_err, "track01.0.raw: the file is missing")) << salvaged.std_err;
    EXPECT_FALSE(has(salvaged.std_err, "moved up")) << "D88 keeps the gap";
    RunResult info = box.run({"-INFO", "out.d88"});
    EXPECT_TRUE(has(info.out, "  total: 2 tracks, 36 sectors")) << info.out;
    EXPECT_FALSE(has(info.out, "(c1 h0) MFM")) << info.out;

    // A raw image has no place for the missing track: the last one moves up, and
    // that is said. -STRICT counts a salvaged input as damaged.
    salvaged = box.run({"-SALVAGE", "-STRICT", "raw", "track00.0.raw", "out.img"});
    EXPECT_EQ(salvaged.exit_code, 4) << salvaged.out;
    EXPECT_EQ(salvaged.std_out, "MSG20\n");
    EXPECT_TRUE(has(salvaged.std_err, "zota: raw has no place for what is missing: the sectors after it moved up; "
                                      "D88, IMD or HFE keep the gap\n"))
        << salvaged.std_err;
    EXPECT_EQ(box.dir().read("out.img").size(), 2u * 18 * 512);
}

}  // namespace
}  // namespace zota
