// What becomes of the output file: it is replaced only by a conversion that
// succeeded, a failure leaves the old file as it was and nothing beside it, and a
// source that the target cannot hold is refused before anything is written.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <set>
#include <string>

#include "base/bytes.h"
#include "support/d88_builder.h"
#include "support/hfe_builder.h"
#include "support/run_zota.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using test::Bytes;
using test::RunResult;

Bytes raw_2hd() {
    Bytes b(1261568);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
    return b;
}

std::set<std::string> names_in(const test::ZotaSandbox& box) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(box.dir().path()))
        names.insert(e.path().filename().string());
    return names;
}

void expect_entry(const RunResult& r, int exit_code, const char* entry) {
    EXPECT_EQ(r.exit_code, exit_code) << r.out;
    EXPECT_NE(r.out.find(entry), std::string::npos) << r.out;
}

TEST(EndToEndOutput, FailedWriteLeavesTheOldOutputAndNoTemporary) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a file-size limit (ulimit -f), which Windows does not have";
#else
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.hdm", raw_2hd());
    const Bytes old = {'o', 'l', 'd'};
    box.dir().write("old.d88", old);
    const std::set<std::string> before = names_in(box);

    // 100 blocks of 512 bytes: the D88 of 1.2 MB cannot be written.
    expect_entry(box.run_with_file_limit(100, {"1", "disk.hdm", "old.d88"}), 5, "MSG19");
    EXPECT_EQ(box.dir().read("old.d88"), old);
    EXPECT_EQ(names_in(box), before);

    // A new output is not created at all; a cut-short file would read as a disk.
    expect_entry(box.run_with_file_limit(100, {"0", "disk.hdm", "new.hdm"}), 5, "MSG19");
    EXPECT_EQ(names_in(box), before);
#endif
}

TEST(EndToEndOutput, SuccessReplacesTheFileAndKeepsItsPermissions) {
    test::ZotaSandbox box = test::sandbox();
    const Bytes raw = raw_2hd();
    box.dir().write("disk.hdm", raw);
    box.dir().write("out.hdm", {1, 2, 3});
#ifndef _WIN32  // Windows files have no permission bits
    ASSERT_EQ(::chmod(box.file("out.hdm").c_str(), 0640), 0);
#endif
    expect_entry(box.run({"0", "disk.hdm", "out.hdm"}), 0, "MSG20");
    EXPECT_EQ(box.dir().read("out.hdm"), raw);
#ifndef _WIN32  // permission bits, and links, which need a privilege on Windows
    struct stat st {};
    ASSERT_EQ(::stat(box.file("out.hdm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Through a link the file it names is replaced; the link stays a link.
    std::filesystem::create_directory(box.file("real"));
    box.dir().write("real/target.hdm", {9});
    std::filesystem::create_symlink("real/target.hdm", box.file("link.hdm"));
    expect_entry(box.run({"0", "disk.hdm", "link.hdm"}), 0, "MSG20");
    EXPECT_TRUE(std::filesystem::is_symlink(box.file("link.hdm")));
    EXPECT_EQ(box.dir().read("real/target.hdm"), raw);
    EXPECT_EQ(std::filesystem::directory_iterator(box.file("real"))->path().filename(), "target.hdm");
#endif
}

TEST(EndToEndOutput, DevicesAreWrittenInPlace) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.hdm", raw_2hd());
#ifdef _WIN32
    // The null device by its reserved name and by its device path.
    for (const char* device : {"NUL", "nul", "\\\\.\\NUL"})
        expect_entry(box.run({"0", "disk.hdm", device}), 0, "MSG20");
    EXPECT_EQ(names_in(box), (std::set<std::string>{"disk.hdm", "zota.exe", "zotamsg.txt"}));
#else
    expect_entry(box.run({"0", "disk.hdm", "/dev/null"}), 0, "MSG20");
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // A full disk: the failure is reported, not "done".
    if (::stat("/dev/full", &st) == 0) expect_entry(box.run({"0", "disk.hdm", "/dev/full"}), 5, "MSG19");
#endif
}

TEST(EndToEndOutput, MissingFolderIsAWriteFailure) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.hdm", raw_2hd());
    expect_entry(box.run({"0", "disk.hdm", "no/such/out.hdm"}), 5, "MSG19");
}

TEST(EndToEndOutput, SourceWiderThanD88IsRefusedBeforeWriting) {
    // 84 cylinders: slots 164 to 167 hold sectors that a D88 has no offsets for.
    test::HfeDisk d = test::hfe_disk(84, 2, [](int c, int h) {
        return test::standard_track(false, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 2, 1, 1500);
    });
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("wide.hfe", test::build_hfe(d).bytes);
    box.dir().write("old.d88", {7});
    expect_entry(box.run({"1", "wide.hfe", "new.d88"}), 3, "MSG18");
    EXPECT_FALSE(box.dir().exists("new.d88"));
    expect_entry(box.run({"1", "wide.hfe", "old.d88"}), 3, "MSG18");
    EXPECT_EQ(box.dir().read("old.d88"), Bytes{7});
    // A raw image holds every sector.
    expect_entry(box.run({"0", "wide.hfe", "all.hdm"}), 0, "MSG20");
    EXPECT_EQ(box.dir().read("all.hdm").size(), 84u * 2 * 2 * 256);
}

TEST(EndToEndOutput, LongTrackCostsMemoryInProportionToItsSectors) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own memory hides the program's";
#else
    // One track of 65535 sectors of 128 bytes: 9.4 MB.
    test::D88Disk d;
    d.tracks.resize(1);
    for (std::uint32_t k = 0; k < 0xFFFF; ++k) {
        test::D88Sector s;
        s.c = static_cast<std::uint8_t>(k >> 8);
        s.r = static_cast<std::uint8_t>(k);
        s.n = 0;
        s.data = Bytes(128, static_cast<std::uint8_t>(k));
        d.tracks[0].sectors.push_back(s);
    }
    const Bytes file = test::d88_bytes(d);
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("long.d88", file);
    for (const char* type : {"0", "1"}) {
        SCOPED_TRACE(type);
        RunResult r = box.run({type, "long.d88", "out.img"});
        expect_entry(r, 0, "MSG20");
        if (r.max_rss_kb < 0) GTEST_SKIP() << "the system does not tell the program's peak memory";
        EXPECT_LT(r.max_rss_kb * 1024, static_cast<long>(file.size()) * 10) << r.max_rss_kb << " KiB";
    }
    EXPECT_EQ(box.dir().read("out.img"), file);
#endif
}

}  // namespace
}  // namespace zota
