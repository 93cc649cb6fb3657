// Looking inside images (-INFO), hearing why a conversion failed (-VERBOSE),
// output types by name, the installed layout and the Japanese catalog, through
// the program as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/output_types.h"
#include "support/d88_builder.h"
#include "support/fdx_builder.h"
#include "support/hfe_builder.h"
#include "support/run_zota.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using test::Bytes;
using test::RunResult;

// Runs the zota program on small disk images and pins the text and exit codes a user gets back.
// Most tests fill a sandbox folder with images, made by hand or by the container builders, pass a
// command line to box.run and search the captured output for exact pieces of text, spacing and
// line ends included. The install test goes through a shell instead, because it needs a program
// outside the sandbox. Tests share no state and can run in any order, but inside a test later runs
// often read files that earlier ones left.
bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

// Counts matches by searching again from one character past the last hit, so overlapping matches
// count too. The callers use it where finding a text once is not enough, such as one line expected
// from each of two images.
std::size_t count_of(const std::string& out, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
}

// 1261568 bytes is 77 cylinders x 2 heads x 8 sectors x 1024 bytes, the size from which the
// program picks the 2HD layout. Change the size and the slot and total lines expected below no
// longer hold.
Bytes raw_2hd() {
    Bytes b(1261568);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 3);
    return b;
}

using test::bad_type_line;

TEST(EndToEndInfo, ShowsEachContainerWithItsTrackMap) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.hdm", raw_2hd());
    test::D88Disk d88 = test::d88_uniform(2, 2, 4, 1, 0x10);
    d88.name = "GAME";
    // The index into tracks is the slot that -INFO prints, and each mark set here shows in one
    // expected line: deleted data as D, a data CRC error as E, an ID CRC error as I, and the
    // no-data status as !F0. The total counts 1 deleted and 3 with error status, so a deleted
    // sector is not also an error.
    d88.tracks[1].sectors[2].deleted = true;
    d88.tracks[1].sectors[2].status = STATUS_DELETED;
    d88.tracks[2].sectors[0].status = STATUS_DATA_CRC;
    d88.tracks[3].sectors[1].status = STATUS_ID_CRC;
    d88.tracks[3].sectors[3].status = STATUS_NO_DATA;
    box.dir().write("disk.d88", test::d88_bytes(d88));
    // Three FM sectors of size code 0 per track. This is the one FM disk of the four, so it checks
    // that the map tells FM from MFM and pads the shorter word.
    auto fm_track = [](int c, int h) {
        return test::standard_track(true, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 3, 0, 3200);
    };
    box.dir().write("disk.hfe", test::build_hfe(test::hfe_disk(2, 2, fm_track)).bytes);
    box.dir().write("disk.fdx", test::build_fdx(test::fdx_disk(1, 2, [](int c, int h) {
                                    return test::track_2hd_8x1024(static_cast<std::uint8_t>(c),
                                                                  static_cast<std::uint8_t>(h));
                                })));

    RunResult r = box.run({"-INFO", "disk.hdm", "disk.d88", "disk.hfe", "disk.fdx"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // A listing that succeeds prints no catalog message, so a stray MSG here means that one of the
    // four files was refused.
    EXPECT_EQ(r.out.find("MSG"), std::string::npos) << r.out;
    // On these two-sided disks a slot is cylinder x 2 + head: slot 153 is 76 x 2 + 1, so c76 h1.
    // Each sector prints its ID as cylinder, head, record and size code in hex, which makes
    // cylinder 76 appear as 4C.
    for (const char* text : {
             "disk.hdm:\n  container: raw sector image\n",
             "  layout: 154 track slots of 8 sectors of 1024 bytes, chosen by the file's size (size table)\n",
             "  density: 2HD\n",
             "  slot 0 (c0 h0) MFM 8:  00.00.01.03  00.00.02.03",
             "  slot 153 (c76 h1) MFM 8:  4C.01.01.03",
             "  total: 154 tracks, 1232 sectors, 1261568 bytes, 0 deleted, 0 with error status\n",
             "disk.d88:\n  container: D88\n",
             "  density: 2DD\n",
             "  comment: \"GAME\"\n",
             "  layout: 164 track slots, 4 sectors per track, 256 bytes per sector\n",
             "  slot 1 (c0 h1) MFM 4:  00.01.01.01  00.01.02.01  00.01.03.01 D  00.01.04.01\n",
             "  slot 2 (c1 h0) MFM 4:  01.00.01.01 E  01.00.02.01",
             "  slot 3 (c1 h1) MFM 4:  01.01.01.01  01.01.02.01 I  01.01.03.01  01.01.04.01 !F0\n",
             "  total: 4 tracks, 16 sectors, 4096 bytes, 1 deleted, 3 with error status\n",
             "disk.hfe:\n  container: HFE\n",
             "  slot 2 (c1 h0) FM  3:  01.00.01.00  01.00.02.00  01.00.03.00\n",
             "disk.fdx:\n  container: FDX\n",
             "  slot 1 (c0 h1) MFM 8:",
         })
        EXPECT_TRUE(has(r.out, text)) << text << "\n---\n" << r.out;
    // Listing must not leave a file behind under the input's name.
    EXPECT_FALSE(box.dir().exists("disk.d88.zota"));
}

// With one head the slot is the cylinder itself: cylinder 3 is slot 3, where two-sided numbering
// would make it slot 6.
TEST(EndToEndInfo, OneSidedTrackImagesNumberTheirSlotsByCylinder) {
    test::ZotaSandbox box = test::sandbox();
    auto make = [](int c, int h) {
        return test::standard_track(false, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 2, 1, 1500);
    };
    box.dir().write("one.hfe", test::build_hfe(test::hfe_disk(4, 1, make)).bytes);
    test::FdxDisk fdx = test::fdx_disk(4, 1, make);
    fdx.header.heads = 1;
    box.dir().write("one.fdx", test::build_fdx(fdx));
    RunResult r = box.run({"-INFO", "one.hfe", "one.fdx"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // Two matches, one from each container. A plain search would pass even if only one of the two
    // readers numbered its slots this way.
    EXPECT_EQ(count_of(r.out, "  slot 3 (c3 h0) MFM 2:  03.00.01.01  03.00.02.01\n"), 2u) << r.out;
}

TEST(EndToEndInfo, EntriesOfAMultiDiskFile) {
    test::ZotaSandbox box = test::sandbox();
    // The two entries differ in every count, so the totals prove which one was shown: 1 x 2 tracks
    // of 2 sectors of 256 bytes make 1024 bytes, and 3 x 1 tracks of 5 sectors of 512 bytes make
    // 7680.
    box.dir().write("two.d88", test::d88_file({test::d88_uniform(1, 2, 2, 1), test::d88_uniform(3, 1, 5, 2)}));
    RunResult first = box.run({"/info", "two.d88"});
    EXPECT_EQ(first.exit_code, 0) << first.out;
    EXPECT_TRUE(has(first.out, "  entries: 2, showing entry 0 (-ENTRYNO n shows another)\n")) << first.out;
    EXPECT_TRUE(has(first.out, "total: 2 tracks, 4 sectors, 1024 bytes")) << first.out;
    RunResult second = box.run({"-INFO", "-ENTRYNO", "1", "two.d88"});
    EXPECT_EQ(second.exit_code, 0) << second.out;
    EXPECT_TRUE(has(second.out, "  entries: 2, showing entry 1")) << second.out;
    EXPECT_TRUE(has(second.out, "total: 3 tracks, 15 sectors, 7680 bytes")) << second.out;
    // Entries count from 0, so in a file of two the number 2 is the first one past the end. It is
    // refused as unreadable input, exit code 3, not as a bad command line.
    RunResult none = box.run({"-INFO", "-ENTRYNO", "2", "two.d88"});
    EXPECT_EQ(none.exit_code, 3);
    EXPECT_TRUE(has(none.out, "MSG17\n  no entry 2 that can be read; it holds 2\n")) << none.out;
}

TEST(EndToEndInfo, RawLayoutSaysWhyItWasChosen) {
    test::ZotaSandbox box = test::sandbox();
    // A blank Disk BASIC 2D disk: every FAT entry free, the directory ended.
    box.dir().write("basic.img", Bytes(327680, 0xFF));
    // Same size as basic.img, so only the content can separate them: 327680 bytes is both 80 x 16
    // x 256 and 80 x 8 x 512. Without a file system to recognise, the size table decides.
    box.dir().write("plain.img", Bytes(327680, 0x00));
    RunResult r = box.run({"-INFO", "basic.img", "plain.img"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "basic.img:\n  container: raw sector image\n  layout: Disk BASIC 2D: 80 track slots of 16 "
                           "sectors of 256 bytes, chosen by its Disk BASIC file system\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "plain.img:\n  container: raw sector image\n  layout: 80 track slots of 8 sectors of 512 "
                           "bytes, chosen by the file's size (size table)\n"))
        << r.out;
}

TEST(EndToEndInfo, RefusedFilesSayWhy) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("noise.img", Bytes(1000, 0x5A));
    box.dir().write("empty.img", Bytes());
    box.dir().write("ok.hdm", raw_2hd());
    std::filesystem::create_directory(box.file("folder"));
    // The good image comes last on purpose: its listing must still appear after four refusals,
    // while the exit code stays 3 for the whole run.
    RunResult r = box.run({"-INFO", "noise.img", "missing.img", "folder", "empty.img", "ok.hdm"});
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_TRUE(has(r.out, "noise.img:\nMSG17\n  not recognised; every reader, in the order tried:\n    D88: ")) << r.out;
    EXPECT_TRUE(has(r.out, "    raw sector image: its size does not match what the format needs\n")) << r.out;
    // The wording of system errors depends on the platform, so the expected text is asked for and
    // not written out here.
    const std::string no_such_file = test::system_reason(test::SystemReason::NO_SUCH_FILE);
    EXPECT_TRUE(has(r.out, "missing.img:\nMSG16\n  " + no_such_file + "\n")) << r.out;
    const std::string is_a_directory = test::system_reason(test::SystemReason::IS_A_DIRECTORY);
    EXPECT_TRUE(has(r.out, "folder:\nMSG16\n  " + is_a_directory + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, "empty.img:\nMSG17\n")) << r.out;
    EXPECT_TRUE(has(r.out, "ok.hdm:\n  container: raw sector image\n")) << r.out;
    // A name whose bytes do not decode prints as those bytes, as everywhere else.
    box.dir().write("odd\xff\x80.img", Bytes(1000, 1));
    // The two bytes are not valid UTF-8. The name must come out byte for byte, or as each
    // platform's branch below expects.
    RunResult odd = box.run({"-INFO", "odd\xff\x80.img"});
#ifdef _WIN32
    // wine keeps no unpaired surrogates in file names: the name is checked, not the file.
    EXPECT_TRUE(has(odd.out, "odd\xff\x80.img:\n")) << odd.out;
#elif defined(__EMSCRIPTEN__)
    // node takes names and arguments as text: such bytes are U+FFFD in both.
    EXPECT_TRUE(has(odd.out, "odd\xEF\xBF\xBD\xEF\xBF\xBD.img:\nMSG17\n")) << odd.out;
#else
    EXPECT_TRUE(has(odd.out, "odd\xff\x80.img:\nMSG17\n")) << odd.out;
#endif
    // -S keeps the catalog quiet but not what was asked for.
    RunResult quiet = box.run({"-INFO", "-S", "noise.img"});
    EXPECT_EQ(quiet.exit_code, 3);
    // The exit code and the explanation survive -S; only the catalog's entry goes.
    EXPECT_FALSE(has(quiet.out, "MSG17"));
    EXPECT_TRUE(has(quiet.out, "not recognised")) << quiet.out;
    // Nothing is written, and the usual command lines are untouched.
    RunResult usage = box.run({"-INFO"});
    // With no file named, -INFO is a usage error, exit code 2, unlike the 3 given for files that
    // cannot be read.
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_TRUE(has(usage.out, "MSG14")) << usage.out;
}

TEST(EndToEndInfo, DamagedFileShowsWhatItCouldReadAndWhereItStopped) {
    test::ZotaSandbox box = test::sandbox();
    // "ddb" takes any size as a 2DD disk; this one ends in its fourth sector.
    box.dir().write("short.ddb", Bytes(1000, 0x41));
    RunResult r = box.run({"-INFO", "short.ddb"});
    EXPECT_EQ(r.exit_code, 3) << r.out;
    // 1000 bytes hold three sectors of 256 (768 bytes) and part of a fourth, which would need
    // 1024. The three whole ones are listed first, in the interleaved order 1, 9, 2. Sector slots
    // count from 0, so the fourth is slot 3.
    EXPECT_TRUE(has(r.out, "  slot 0 (c0 h0) MFM 3:  00.00.01.01  00.00.09.01  00.00.02.01\n"
                           "  stopped: the data of sector slot 3 on track slot 0 cannot be read\nMSG17\n"))
        << r.out;
}

TEST(EndToEndVerbose, SaysWhatHappened) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.hdm", raw_2hd());
    box.dir().write("noise.img", Bytes(1000, 0x5A));
    // An ordinary file, used below as if it were a folder, so that creating a-file/out.d88 fails
    // on any system.
    box.dir().write("a-file", {1});
    // One command line with its exit code and the texts that must all appear, in any order. The
    // cases cover input that cannot be opened or recognised (3), output that cannot be created (5)
    // and success (0).
    struct Case {
        std::vector<std::string> argv;
        int exit_code;
        std::vector<std::string> texts;
    } cases[] = {
        {{"-VERBOSE", "0", "missing.img", "out.hdm"}, 3,
         {"MSG16\n", "zota: missing.img: cannot open: " + test::system_reason(test::SystemReason::NO_SUCH_FILE) + "\n"}},
        {{"-VERBOSE", "0", "noise.img", "out.hdm"}, 3,
         {"MSG17\n", "zota: noise.img is not recognised; every reader, in the order tried:\n",
          "zota:   D88: ", "zota:   raw sector image: its size does not match what the format needs\n",
          "zota:   HFE: "}},
        {{"/verbose", "1", "disk.hdm", "a-file/out.d88"}, 5,
         {"MSG19\n",
          "zota: a-file/out.d88: cannot create: " + test::system_reason(test::SystemReason::NOT_A_DIRECTORY) + "\n"}},
        {{"-VERBOSE", "d88", "disk.hdm", "out.d88"}, 0,
         {"MSG20\n", "zota: wrote out.d88 (d88): 154 tracks, 1232 sectors, 1261568 bytes, 0 deleted, 0 with error "
                     "status; read back equal in what it keeps\n"}},
    };
    for (const Case& c : cases) {
        RunResult r = box.run(c.argv);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        for (const std::string& t : c.texts) EXPECT_TRUE(has(r.out, t)) << t << "\n---\n" << r.out;
    }
    // Every reader is listed once for a file none of them takes.
    RunResult r = box.run({"-VERBOSE", "0", "noise.img", "out.hdm"});
    // The expected number comes from the reader table, so adding a reader needs no change here.
    // Rows without an open function cannot read and are left out.
    std::size_t readers = 0;
    for (const ReaderRow& row : reader_table()) readers += row.open != nullptr;
    // Three spaces follow the colon on the reader lines alone; the heading above them has one, so
    // it is not counted.
    EXPECT_EQ(count_of(r.out, "zota:   "), readers) << r.out;
    // -S silences the verbose lines too; without -VERBOSE nothing changes.
    EXPECT_EQ(box.run({"-VERBOSE", "-S", "0", "missing.img", "out.hdm"}).out, "");
    EXPECT_EQ(box.run({"0", "missing.img", "out.hdm"}).std_out, "MSG16\n");
}

TEST(EndToEndTypes, OutputTypeByName) {
    test::ZotaSandbox box = test::sandbox();
    const Bytes raw = raw_2hd();
    box.dir().write("disk.hdm", raw);
    // The name in either case and the number must all select the same type. Each round writes
    // out.d88 anew, and the last one is the source for the raw conversions below.
    for (const char* name : {"d88", "D88", "1"}) {
        RunResult r = box.run({name, "disk.hdm", "out.d88"});
        EXPECT_EQ(r.exit_code, 0) << name << r.out;
    }
    const Bytes d88 = box.dir().read("out.d88");
    for (const char* name : {"raw", "RAW", "Raw", "0"}) {
        RunResult r = box.run({name, "out.d88", "back.hdm"});
        EXPECT_EQ(r.exit_code, 0) << name << r.out;
        EXPECT_EQ(box.dir().read("back.hdm"), raw);
    }
    // Apart from letter case a name must match exactly: a shortened name, a trailing space, a
    // leading dot and a number outside the list are all refused with exit code 2.
    for (const char* bad : {"d8", "raw ", "99", "dsk", ".d88"}) {
        RunResult r = box.run({bad, "disk.hdm", "x"});
        EXPECT_EQ(r.exit_code, 2) << bad;
        // The catalog message goes to standard output and the explanation to standard error, so
        // each stream is compared whole.
        EXPECT_EQ(r.std_out, std::string("MSG22 <") + bad + ">\n");
        EXPECT_EQ(r.std_err, bad_type_line(bad));
    }
}

TEST(EndToEndInstall, InstalledProgramFindsItsCatalogFromAnyDirectory) {
#ifdef _WIN32
    GTEST_SKIP() << "installs and runs the program through a POSIX shell";
#elif defined(__EMSCRIPTEN__)
    GTEST_SKIP() << "the WebAssembly build installs nothing: its program is a page";
#endif
    // The folder that holds the tested binary is taken as the build folder, which is what cmake
    // --install expects.
    const std::filesystem::path build = std::filesystem::path(ZOTA_BINARY).parent_path();
    test::TempDir prefix;
    const std::string command = "cmake --install '" + build.string() + "' --prefix '" + prefix.path() + "' >/dev/null";
    // Everything after this needs the installed files, so a failed install ends the test here.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(prefix.exists("bin/zota"));
    EXPECT_TRUE(prefix.exists("bin/zotamsg.txt"));
    // Run from elsewhere, as an installed program is.
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.hdm", raw_2hd());
    const std::string zota = prefix.file("bin/zota");
    // The program is called by its full path while the current folder is the sandbox, so the
    // relative image names resolve there. The quotes keep paths with spaces in one piece.
    const std::string run = "cd '" + box.dir().path() + "' && '" + zota + "' 1 disk.hdm out.d88 > out.txt";
    EXPECT_EQ(std::system(run.c_str()), 0);
    EXPECT_TRUE(box.dir().exists("out.d88"));
    // Without its catalog it names the place it looked in.
    std::filesystem::remove(prefix.file("bin/zotamsg.txt"));
    // Standard output keeps the one line scripts read; the place goes to standard error.
    const std::string bare = "cd '" + box.dir().path() + "' && '" + zota + "' > bare.txt 2> bare.err";
    // std::system gives a wait status on POSIX, not the plain exit code, so it is compared only
    // with zero.
    EXPECT_NE(std::system(bare.c_str()), 0);
    const Bytes said = box.dir().read("bare.txt");
    EXPECT_EQ(std::string(said.begin(), said.end()), "Can not load zotamsg.txt (-1)\n");
    const Bytes err = box.dir().read("bare.err");
    const std::string text(err.begin(), err.end());
    EXPECT_TRUE(text.starts_with("Looked for it at: ")) << text;
    // Only the end of the path is checked, since the part before it changes with the temporary
    // prefix.
    EXPECT_TRUE(has(text, "/bin/zotamsg.txt\n")) << text;
}

TEST(EndToEndCatalog, JapaneseCatalog) {
    const Bytes ja = test::TempDir::read_path(std::string(ZOTA_SOURCE_DIR) + "/app/zotamsg.ja.txt");
    ASSERT_FALSE(ja.empty());
    // The shipped Japanese file becomes the sandbox's catalog, so this test checks the real
    // translation and must be updated along with it.
    test::ZotaSandbox box(std::string(ja.begin(), ja.end()).c_str());
    box.set_env("LC_ALL", "C.UTF-8");
    RunResult usage = box.run({});
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_TRUE(has(usage.out, std::string("ZOTA Ver.") + ZOTA_VERSION_TEXT + "\n")) << usage.out;
    EXPECT_TRUE(has(usage.out, "使い方: zota [オプション] [<種類>] <入力> <出力>")) << usage.out;
    EXPECT_TRUE(has(usage.out, "              1 d88  D88\n")) << usage.out;
    RunResult missing = box.run({"0", "missing.img", "out.hdm"});
    EXPECT_EQ(missing.exit_code, 3);
    EXPECT_EQ(missing.std_out, "エラー: 入力ファイルを開けません。\n");
    RunResult bad = box.run({"99", "a", "b"});
    // Both streams together: the translated entry, then the same bad_type_line as under the other
    // catalog, because that explanation is not translated.
    EXPECT_EQ(bad.out, "エラー: 引数が正しくありません: 99\n" + bad_type_line("99"));
}

}  // namespace
}  // namespace zota
