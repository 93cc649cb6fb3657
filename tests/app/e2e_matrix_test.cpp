// Every readable container into every written one and back to raw, through the
// program: one 2HD disk (77 x 2 x 8 x 1024) must come out with the same sector
// data whichever way it travels, and -INFO must show it the same from each.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fdx_builder.h"
#include "support/fix_builder.h"
#include "support/hfe_builder.h"
#include "support/run_zota.h"
#include "support/td0_builder.h"
#include "support/track_encoder.h"
#include "support/twod_builder.h"

namespace zota {
namespace {

using test::Bytes;
using test::RunResult;

// Carries one 2HD disk through the program along every pair of source container and output type,
// and demands identical sector data at the end. sources() lists how each input file is made,
// either by zota itself from sample() or by a test builder, and EveryRoute runs once per entry in
// a sandbox of its own. A run first converts the source straight to raw, then takes it through
// each output type and back, comparing with that first result, and lastly checks the -INFO
// listing. All sources must share the 77 x 2 x 8 x 1024 geometry for the sizes and totals to hold.
constexpr std::size_t DISK_BYTES = 77 * 2 * 8 * 1024;
// Each name serves twice, as the type argument and as the extension of the intermediate file, so
// via.d88 is written as d88. A new output type joins all routes by being added here.
const char* const OUTPUT_TYPES[] = {"raw", "d88", "fdd", "nfd", "slf", "dcp", "dip", "fdi", "hfe", "imd", "hfe3", "mfm", "dim"};

Bytes sample() {
    Bytes b(DISK_BYTES);
    // The first term repeats every 256 bytes; the shifts make sectors differ, so that swapped ones
    // are noticed. Sector 0 starts with 0 and sector 1 with 1. At sector 256 the low byte of i >>
    // 10 is 0 again, but i >> 17 is 2, so it starts with 2.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((i * 37) ^ (i >> 10) ^ (i >> 17));
    return b;
}

struct Source {
    const char* name;       // file name; its extension is the container's
    const char* container;  // as -INFO shows it
    // Writes the source into the sandbox (with zota itself or a builder).
    std::function<void(const test::ZotaSandbox&)> make;
};

void expect_ok(const RunResult& r, const std::string& what) {
    EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.out;
}

// A source written by zota from the raw sample.
Source written(const char* name, const char* container, const char* type) {
    // Captures by value because the function runs long after written() has returned. The pointers
    // stay valid as the callers pass string literals.
    return {name, container, [=](const test::ZotaSandbox& box) {
                box.dir().write("sample.hdm", sample());
                expect_ok(box.run({type, "sample.hdm", name}), std::string("making ") + name);
            }};
}

// The sample as a compressed TD0 file, which only a builder writes.
Bytes sample_td0() {
    const Bytes data = sample();
    test::Td0File f = test::td0_uniform(77, 2, 8, 3, 0x02);
    f.compressed = true;
    std::size_t at = 0;
    // Tracks and sectors are filled in the order they are stored, which has to be the raw image's
    // order. The 77 x 2 x 8 sectors of 1024 bytes use up the sample exactly, so the ranges never
    // pass its end.
    for (test::Td0Track& t : f.tracks)
        for (test::Td0Sector& s : t.sectors) {
            s.data.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + 1024));
            at += 1024;
        }
    return test::td0_bytes(f);
}

// Called while the tests are registered, so it only describes the sources; no file is written
// until a test calls make with its sandbox.
std::vector<Source> sources() {
    return {
        {"disk.hdm", "raw sector image", [](const test::ZotaSandbox& box) { box.dir().write("disk.hdm", sample()); }},
        written("disk.d88", "D88", "d88"),
        written("disk.fdd", "FDD", "fdd"),
        written("disk.nfd", "NFD", "nfd"),
        written("disk.slf", "SLF", "slf"),
        written("disk.dcp", "DCP/DCU", "dcp"),
        written("disk.dip", "DIP", "dip"),
        written("disk.fdi", "FDI", "fdi"),
        written("disk.imd", "IMD", "imd"),
        written("disk.mfm", "HxC MFM", "mfm"),
        written("disk.hfe3", "HFE", "hfe3"),
        written("disk.dim", "DIM", "dim"),
        {"disk.hfe", "HFE",
         [](const test::ZotaSandbox& box) {
             box.dir().write("disk.hfe", test::build_hfe(test::hfe_disk(77, 2, [](int c, int h) {
                                                             return test::track_2hd_8x1024(
                                                                 static_cast<std::uint8_t>(c),
                                                                 static_cast<std::uint8_t>(h));
                                                         })).bytes);
         }},
        {"disk.fdx", "FDX",
         [](const test::ZotaSandbox& box) {
             box.dir().write("disk.fdx", test::build_fdx(test::fdx_disk(77, 2, [](int c, int h) {
                                 return test::track_2hd_8x1024(static_cast<std::uint8_t>(c),
                                                               static_cast<std::uint8_t>(h));
                             })));
         }},
        {"disk.td0", "TD0", [](const test::ZotaSandbox& box) { box.dir().write("disk.td0", sample_td0()); }},
        {"disk.fix", "FIX",
         [](const test::ZotaSandbox& box) { box.dir().write("disk.fix", test::fix_bytes(test::fix_uniform(77, 2, 8, 3))); }},
        {"disk.2hd", "2D/2DD/2HD index and data",
         [](const test::ZotaSandbox& box) {
             test::TwoDFiles files = test::twod_files(test::twod_uniform(77, 2, 8, 3));
             box.dir().write("disk.2hd", files.index);
             // This container is a pair of files with one stem. The test names only disk.2hd on
             // the command line, so the program has to find the data file itself.
             box.dir().write("disk.DAT", files.data);
         }},
    };
}

class EveryRoute : public ::testing::TestWithParam<Source> {};

TEST_P(EveryRoute, SameSectorDataThroughEveryWrittenContainer) {
    const Source& source = GetParam();
    test::ZotaSandbox box = test::sandbox();
    source.make(box);
    // Failures inside make are only recorded, so this stops the test before the conversions run on
    // a file that was never made.
    ASSERT_TRUE(box.dir().exists(source.name));

    expect_ok(box.run({"raw", source.name, "direct.img"}), "direct");
    const Bytes direct = box.dir().read("direct.img");
    // Only the size is checked, because some builders fill the disk with data of their own and not
    // with sample(). The direct result is then the reference for the routes below.
    ASSERT_EQ(direct.size(), DISK_BYTES);

    for (const char* type : OUTPUT_TYPES) {
        SCOPED_TRACE(type);
        const std::string middle = std::string("via.") + type;
        expect_ok(box.run({type, source.name, middle}), std::string(source.name) + " -> " + type);
        // The exit code matters as much as the data: back.img is reused, and after a failed
        // conversion the previous round's file would still compare equal.
        expect_ok(box.run({"raw", middle, "back.img"}), middle + " -> raw");
        EXPECT_EQ(box.dir().read("back.img"), direct) << source.name << " -> " << type << " -> raw";
    }

    RunResult info = box.run({"-INFO", source.name});
    expect_ok(info, "-INFO");
    EXPECT_NE(info.out.find(std::string("  container: ") + source.container + "\n"), std::string::npos) << info.out;
    // 77 x 2 gives 154 tracks, x 8 gives 1232 sectors, x 1024 gives 1261568 bytes.
    EXPECT_NE(info.out.find("  total: 154 tracks, 1232 sectors, 1261568 bytes, 0 deleted, 0 with error status\n"),
              std::string::npos)
        << info.out;
}

INSTANTIATE_TEST_SUITE_P(Sources, EveryRoute, ::testing::ValuesIn(sources()),
                         [](const ::testing::TestParamInfo<Source>& p) {
                             std::string n = p.param.name;
                             // The extension becomes the test's name, as in hdm or 2hd. GoogleTest
                             // wants these unique and made of letters, digits and underscores, so
                             // two sources cannot share an extension.
                             return n.substr(n.find('.') + 1);
                         });

}  // namespace
}  // namespace zota
