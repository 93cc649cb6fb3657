// What becomes of the output file: it is replaced only by a conversion that
// succeeded, a failure leaves the old file as it was and nothing beside it, and a
// source that the target cannot hold is refused before anything is written.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "support/d88_builder.h"
#include "support/hfe_builder.h"
#include "support/run_zota.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using test::Bytes;
using test::RunResult;
namespace fs = std::filesystem;

// A 2HD disk's worth of bytes; each seed gives another disk.
Bytes raw_2hd(std::uint8_t seed = 0) {
    Bytes b(1261568);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12) + seed * 13);
    return b;
}

std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(test::native_path(folder)))
        names.insert(e.path().filename().string());
    return names;
}

std::set<std::string> names_in(const test::ZotaSandbox& box) { return names_in(box.dir().path()); }

bool has_temporary(const std::string& folder) {
    for (const std::string& n : names_in(folder))
        if (n.find(".zota-") != std::string::npos) return true;
    return false;
}

void expect_done(const RunResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("MSG20"), std::string::npos) << r.out;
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

// ---------------------------------------------------------------------------
// Where the image goes: standard output and input, pipes, links, long names, a
// folder that takes no new file, and many conversions racing for one output.

TEST(EndToEndStreams, StandardOutputTakesTheImageAndTheMessageGoesToStandardError) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.hdm", raw_2hd(1));
    expect_done(box.run({"d88", "disk.hdm", "want.d88"}));
    RunResult r = box.run_redirected({"d88", "disk.hdm", "-"}, "", "piped.d88");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "MSG20\n");  // standard error alone
    EXPECT_EQ(box.dir().read("piped.d88"), box.dir().read("want.d88"));
    // A refusal writes nothing there.
    box.dir().write("tiny.d88", {});
    r = box.run_redirected({"d88", "tiny.d88", "-"}, "", "nothing.d88");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(box.dir().read("nothing.d88").empty());
}

TEST(EndToEndStreams, StandardInputIsReadWholeAndProbedByContent) {
    test::ZotaSandbox box = test::sandbox();
    // The sanitizer's leak check stops the program's threads as a tracer would,
    // which a traced program cannot.
    box.set_env("ASAN_OPTIONS", "detect_leaks=0");
    box.dir().write("disk.hdm", raw_2hd(2));
    expect_done(box.run({"d88", "disk.hdm", "want.d88"}));
    expect_done(box.run_redirected({"d88", "-", "in.d88"}, "disk.hdm", ""));
    EXPECT_EQ(box.dir().read("in.d88"), box.dir().read("want.d88"));
    // Both ends standard.
    RunResult r = box.run_redirected({"raw", "-", "-"}, "want.d88", "both.hdm");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(box.dir().read("both.hdm"), raw_2hd(2));
    // Input that no reader takes.
    box.dir().write("noise", Bytes(1000, 0x55));
    r = box.run_redirected({"raw", "-", "out.hdm"}, "noise", "");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.out.find("MSG17"), std::string::npos) << r.out;
}

#ifndef _WIN32
// Standard input stops at 128 MiB, far past any disk or flux capture, and is said
// to be too large, without the whole of it first taken into memory: a file
// given as standard input by its size, a pipe once that much has come.
TEST(EndToEndStreams, StandardInputPastItsBoundIsTooLarge) {
#ifdef __EMSCRIPTEN__
    GTEST_SKIP() << "the WebAssembly tests run on one thread: nothing can feed the input meanwhile";
#endif
    test::ZotaSandbox box = test::sandbox();
    {
        std::ofstream big(box.file("big.img"), std::ios::binary);
        big.seekp(300'000'000 - 1);
        big.put('\0');
    }
    const RunResult file = box.run_redirected({"raw", "-", "out.hdm"}, "big.img", "");
    EXPECT_EQ(file.exit_code, 3) << file.out;
    EXPECT_EQ(file.std_out, "MSG17\n");
    EXPECT_EQ(file.std_err, "zota: the standard input is too large: over 128 MiB, more than any disk image or flux "
                            "capture holds\n");
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own memory hides the program's
    EXPECT_LT(file.max_rss_kb, 64 * 1024);
#endif
    ASSERT_EQ(::mkfifo(box.file("feed").c_str(), 0600), 0);
    std::thread feeder([&] {
        // Ends when zota stops reading.
        const std::string feed = "head -c 300000000 /dev/zero > '" + box.file("feed") + "' 2>/dev/null";
        (void)std::system(feed.c_str());
    });
    const RunResult pipe = box.run_redirected({"-S", "raw", "-", "out.hdm"}, "feed", "");
    feeder.join();
    EXPECT_EQ(pipe.exit_code, 3) << pipe.out;
    EXPECT_EQ(pipe.out, "");
#if !defined(__SANITIZE_ADDRESS__)
    // What was read is at most the bound, in memory once.
    EXPECT_LT(pipe.max_rss_kb, 160 * 1024);
#endif
    EXPECT_FALSE(box.dir().exists("out.hdm"));
}

#ifndef __EMSCRIPTEN__  // whose runtime has neither pipes of its own nor SIGPIPE
// A pipe whose reader has gone fails the write: exit code 5 and the reason,
// not the end of the program by SIGPIPE.
TEST(EndToEndStreams, AClosedPipeAsStandardOutputIsAWriteFailure) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.hdm", raw_2hd(6));
    const RunResult r = box.run_into_closed_pipe({"-VERBOSE", "d88", "disk.hdm", "-"});
    EXPECT_EQ(r.exit_code, 5) << r.out;
    EXPECT_NE(r.out.find("zota: -: " + std::string(std::strerror(EPIPE)) + "\nMSG19\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(has_temporary(box.dir().path()));
}
#endif
#endif

TEST(EndToEndStreams, AFileNamedDashIsReachedAsDotSlashDash) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("-", raw_2hd(3));
    const std::string dash = std::string(".") + test::path_separator + "-";
    expect_done(box.run({"d88", dash, "out.d88"}));
    expect_done(box.run({"raw", "out.d88", dash + "copy"}));
    EXPECT_EQ(box.dir().read("-copy"), raw_2hd(3));
    expect_done(box.run({"raw", "out.d88", dash}));
    EXPECT_EQ(box.dir().read("-"), raw_2hd(3));
}

#ifndef _WIN32
TEST(EndToEndStreams, AFifoTakesTheImageFrontToBack) {
#ifdef __EMSCRIPTEN__
    GTEST_SKIP() << "the WebAssembly runtime makes no FIFOs, nor threads to read one";
#endif
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.hdm", raw_2hd(4));
    expect_done(box.run({"d88", "disk.hdm", "want.d88"}));
    ASSERT_EQ(::mkfifo(box.file("pipe").c_str(), 0600), 0);
    Bytes got;
    std::thread reader([&] {
        std::ifstream in(box.file("pipe"), std::ios::binary);
        got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    RunResult r = box.run({"d88", "disk.hdm", "pipe"});
    reader.join();
    expect_done(r);
    EXPECT_EQ(got, box.dir().read("want.d88"));
    EXPECT_FALSE(has_temporary(box.dir().path()));
}
#endif

TEST(EndToEndOutputPath, ALongNameGetsAShortTemporaryAndKeepsItself) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.hdm", raw_2hd(5));
    // 255 bytes: the longest name a folder takes; the temporary's affixes would not fit.
    const std::string name = std::string(251, 'n') + ".d88";
    expect_done(box.run({"d88", "disk.hdm", name}));
    EXPECT_TRUE(box.dir().exists(name));
    EXPECT_FALSE(has_temporary(box.dir().path()));
}

#ifndef _WIN32
TEST(EndToEndOutputPath, ThroughADanglingLinkTheFileIsMadeWhereTheLinkPoints) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.hdm", raw_2hd(6));
    fs::create_directory(box.file("real"));
    fs::create_symlink("real/new.hdm", box.file("link.hdm"));
    // A write that fails leaves nothing in either folder.
    RunResult r = box.run_with_file_limit(100, {"raw", "disk.hdm", "link.hdm"});
    EXPECT_EQ(r.exit_code, 5) << r.out;
    EXPECT_TRUE(names_in(box.file("real")).empty());
    EXPECT_FALSE(has_temporary(box.dir().path()));

    expect_done(box.run({"raw", "disk.hdm", "link.hdm"}));
    EXPECT_TRUE(fs::is_symlink(box.file("link.hdm")));
    EXPECT_EQ(box.dir().read("real/new.hdm"), raw_2hd(6));
    EXPECT_EQ(names_in(box.file("real")), std::set<std::string>{"new.hdm"});
}

// A folder with no room for one more file: no temporary can be made, so the
// conversion is refused and the old output stays whole.
class FullFolder {
public:
    FullFolder(const std::string& path) : path_(path) {
        fs::create_directory(path_);
        if (::geteuid() != 0) {
            // Others' folders and file systems are out of reach; permissions do it.
            std::ofstream(path_ + "/old.d88", std::ios::binary) << "old";
            ::chmod(path_.c_str(), 0555);
            ready_ = true;
            return;
        }
        // Root writes anywhere: a file system with three inodes (the root folder,
        // the old output, one spare that a filler takes).
        const std::string mount = "mount -t tmpfs -o size=1m,nr_inodes=3 zota-test '" + path_ + "' 2>/dev/null";
        if (std::system(mount.c_str()) != 0) {
            why_ = "no folder that takes no new file can be made here (mount refused)";
            return;
        }
        mounted_ = true;
        std::ofstream(path_ + "/old.d88", std::ios::binary) << "old";
        std::ofstream(path_ + "/filler", std::ios::binary) << "x";
        ready_ = !std::ofstream(path_ + "/another", std::ios::binary).is_open();
        if (!ready_) why_ = "the file system took more files than it has inodes for";
    }
    ~FullFolder() {
        if (mounted_) (void)std::system(("umount '" + path_ + "'").c_str());
        else ::chmod(path_.c_str(), 0755);
    }
    bool ready() const { return ready_; }
    const std::string& why_not() const { return why_; }

private:
    std::string path_;
    std::string why_;
    bool mounted_ = false;
    bool ready_ = false;
};

TEST(EndToEndOutputPath, NoRoomForATemporaryLeavesTheOldOutputWhole) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.hdm", raw_2hd(7));
    FullFolder full(box.file("full"));
    if (!full.ready()) GTEST_SKIP() << full.why_not();
    RunResult r = box.run({"-VERBOSE", "d88", "disk.hdm", "full/old.d88"});
    EXPECT_EQ(r.exit_code, 5) << r.out;
    EXPECT_NE(r.out.find("MSG19"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("zota: full/old.d88: cannot create: "), std::string::npos) << r.out;
    EXPECT_EQ(box.dir().read("full/old.d88"), (Bytes{'o', 'l', 'd'}));
}
#endif

TEST(EndToEndOutputPath, ConversionsRacingForOneOutputLeaveOneWholeImage) {
#ifdef __EMSCRIPTEN__
    GTEST_SKIP() << "the WebAssembly tests run on one thread: no conversions at once";
#endif
    constexpr int WRITERS = 12;
    test::ZotaSandbox box = test::sandbox();
    std::vector<Bytes> images;
    for (int k = 0; k < WRITERS; ++k) {
        const std::string in = "disk" + std::to_string(k) + ".hdm";
        box.dir().write(in, raw_2hd(static_cast<std::uint8_t>(10 + k)));
        expect_done(box.run({"d88", in, "want" + std::to_string(k) + ".d88"}));
        images.push_back(box.dir().read("want" + std::to_string(k) + ".d88"));
    }
    std::vector<RunResult> results(WRITERS);
    std::vector<std::thread> threads;
    for (int k = 0; k < WRITERS; ++k)
        threads.emplace_back([&, k] { results[k] = box.run({"d88", "disk" + std::to_string(k) + ".hdm", "out.d88"}); });
    for (std::thread& t : threads) t.join();
    for (const RunResult& r : results) {
        // A system that cannot replace a file another is renaming says so.
        EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 5) << r.out;
    }
    const Bytes out = box.dir().read("out.d88");
    EXPECT_TRUE(std::find(images.begin(), images.end(), out) != images.end()) << "a mix of images";
    EXPECT_FALSE(has_temporary(box.dir().path()));
}

// The image goes out in one write once it read back equal, to the temporary or
// to standard output alike; under a file-size limit that write comes up short,
// is continued, fails, and the conversion fails with it.
TEST(EndToEndOutputPath, TheImageIsOneWrite) {
#ifdef _WIN32
    GTEST_SKIP() << "counts the system's write calls with strace";
#else
    const char* strace = "/usr/bin/strace";
    if (!fs::exists(strace)) GTEST_SKIP() << "needs strace to count the writes";
    test::ZotaSandbox box = test::sandbox();
    // The sanitizer's leak check stops the program's threads as a tracer would,
    // which a traced program cannot.
    box.set_env("ASAN_OPTIONS", "detect_leaks=0");
    box.dir().write("disk.hdm", raw_2hd(2));
    expect_done(box.run({"d88", "disk.hdm", "want.d88"}));
    const std::size_t image = box.dir().read("want.d88").size();
    for (const char* out : {"out.d88", "-"}) {
        SCOPED_TRACE(out);
        const std::string trace = box.file("trace.txt");
        const RunResult r = box.run_wrapped({strace, "-f", "-qq", "-e", "trace=write,pwrite64,writev,pwritev", "-o",
                                             trace},
                                            {"d88", "disk.hdm", out});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        // Every write of more than a message's bytes: the one of the whole image.
        std::ifstream lines(test::native_path(trace));
        std::vector<std::size_t> large;
        for (std::string line; std::getline(lines, line);) {
            const std::size_t eq = line.rfind("= ");
            if (eq == std::string::npos) continue;
            const std::size_t n = std::strtoull(line.c_str() + eq + 2, nullptr, 10);
            if (n > 4096) large.push_back(n);
        }
        EXPECT_EQ(large, std::vector<std::size_t>{image});
    }
#endif
}

TEST(EndToEndOutputPath, TheOutputThatIsTheInputIsRefusedWithItsReason) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.hdm", raw_2hd(8));
    RunResult r = box.run({"-VERBOSE", "raw", "disk.hdm", "./disk.hdm"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.out.find("MSG22 <./disk.hdm>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("is the input file; it would be lost"), std::string::npos) << r.out;
    EXPECT_EQ(box.dir().read("disk.hdm"), raw_2hd(8));
}

}  // namespace
}  // namespace zota
