#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/file_stream.h"
#include "core/memory_stream.h"
#include "core/platform.h"
#include "support/memory_file.h"

namespace zota {
namespace {

using test::TempDir;
using test::u16;

TEST(FileStream, ReadsAreExactOrFail) {
    TempDir dir;
    dir.write("f", {1, 2, 3, 4, 5});
    FileStreamPtr s = open_file_stream(u16(dir.file("f")), true);
    ASSERT_TRUE(s);
    std::uint64_t size = 0;
    ASSERT_TRUE(s->size(size));
    EXPECT_EQ(size, 5u);
    std::uint8_t buf[8] = {};
    EXPECT_TRUE(s->read_at(1, 3, buf));
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(buf[2], 4);
    // Bytes 3 to 5 are asked for and the last one is at 4. A partial read counts as a failure.
    EXPECT_FALSE(s->read_at(3, 3, buf));  // reaches past the end
    EXPECT_FALSE(s->read_at(1ull << 40, 1, buf));
    // Offset plus length wraps round to 0 here, so a bounds check that simply adds the two would
    // let this read through.
    EXPECT_FALSE(s->read_at(~0ull, 1, buf));
    // An empty read exactly at the end is still inside the file.
    EXPECT_TRUE(s->read_at(5, 0, buf));
    EXPECT_FALSE(s->write_at(0, 1, buf));  // opened read-only
}

TEST(FileStream, ReadAheadGivesWhatTheFileHolds) {
    TempDir dir;
    test::Bytes file(200000);
    // The product alone repeats every 256 bytes. The shifted term adds one every 512, so bytes 0
    // and 512 hold 0 and 1, and data from a wrong block shows up.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    dir.write("f", file);
    FileStreamPtr s = open_file_stream(u16(dir.file("f")), true);
    ASSERT_TRUE(s);
    std::uint32_t seed = 1;
    std::vector<std::uint8_t> buf(100000);
    for (int k = 0; k < 2000; ++k) {
        // A fixed linear congruential sequence, so each run makes the same reads. The low bits of
        // such a generator repeat quickly, hence the shift by 8 before use.
        seed = seed * 1103515245u + 12345u;
        // Offsets reach up to 9 bytes past the end, so some reads must fail. After a failure the
        // next good read must still give the right bytes.
        const std::uint64_t at = (seed >> 8) % (file.size() + 10);
        seed = seed * 1103515245u + 12345u;
        // Mostly small pieces, now and then one larger than the window.
        const std::uint32_t n = (k % 50 == 0) ? 70000 : (seed >> 8) % 3000;
        // A start past the end counts as outside even when the length is 0.
        const bool inside = at + n <= file.size();
        ASSERT_EQ(s->read_at(at, n, buf.data()), inside) << at << " " << n;
        if (inside) {
            ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + n, file.begin() + static_cast<std::ptrdiff_t>(at)))
                << at << " " << n;
        }
    }
    // Forward in small pieces, as a reader walks a file: the same bytes.
    test::Bytes back;
    // 200000 is a multiple of 16, so the last piece ends exactly at the end of the file.
    for (std::uint64_t at = 0; at < file.size(); at += 16) {
        std::uint8_t piece[16];
        ASSERT_TRUE(s->read_at(at, 16, piece));
        back.insert(back.end(), piece, piece + 16);
    }
    EXPECT_EQ(back, file);
}

TEST(FileStream, CreateReplacesAndWritesAbove4GiB) {
    TempDir dir;
    dir.write("f", {9, 9, 9, 9});
    FileStreamPtr s = create_file_stream(u16(dir.file("f")));
    ASSERT_TRUE(s);
    // Starts at 1 so that a size call which leaves it untouched cannot pass for an emptied file.
    std::uint64_t size = 1;
    ASSERT_TRUE(s->size(size));
    EXPECT_EQ(size, 0u);
    const std::uint8_t data[2] = {0xAB, 0xCD};
    // An offset cut to 32 bits would become 7, and the size would then come out as 9 instead of
    // far + 2.
    const std::uint64_t far = (1ull << 32) + 7;
    ASSERT_TRUE(s->write_at(far, 2, data));  // sparse on any usual file system
    ASSERT_TRUE(s->size(size));
    EXPECT_EQ(size, far + 2);
    std::uint8_t back[2] = {};
    ASSERT_TRUE(s->read_at(far, 2, back));
    EXPECT_EQ(back[1], 0xCD);
    // The stream lets go of the file before it is deleted, since Windows can refuse to delete a
    // file that is open.
    s.reset();
    std::filesystem::remove(dir.file("f"));
}

TEST(FileStream, OpenRefusesWhatIsNotAFile) {
    TempDir dir;
    EXPECT_FALSE(open_file_stream(u16(dir.file("missing")), true));
    EXPECT_FALSE(open_file_stream(u16(dir.path()), true));
#ifdef _WIN32
    // Character devices: the null device and the console.
    for (const char16_t* device : {u"NUL", u"\\\\.\\NUL", u"CON"}) EXPECT_FALSE(open_file_stream(device, true));
#elif !defined(__EMSCRIPTEN__)  // whose runtime makes no FIFOs
    std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(open_file_stream(u16(fifo), true));  // and does not block
#endif
    FileStreamPtr out;
    EXPECT_EQ(open_input_stream(u16(dir.file("missing")), true, out, 0), -1);
    EXPECT_FALSE(out);
}

TEST(Platform, FailedOpenKeepsTheSystemsReason) {
    TempDir dir;
    EXPECT_FALSE(open_file_stream(u16(dir.file("missing")), true));
    // Asked for straight after the failed open, whose reason it reports. The text must end in
    // neither a line break nor a full stop, though Windows system messages usually end in both.
    const std::u16string reason = platform::last_open_error();
    ASSERT_FALSE(reason.empty());
    EXPECT_NE(reason.back(), u'\n');
    EXPECT_NE(reason.back(), u'.');
}

// A path longer than the 260 characters that Windows once allowed.
TEST(Platform, LongPathsOpenAndCreate) {
    TempDir dir;
    std::string deep = dir.path();
    // Ten names of 9 characters with their separator and twenty of 10 add 290 to the path. The
    // temporary folder's own path must supply the rest of the 300 checked below.
    for (int i = 0; i < 30; ++i) {
        deep += test::path_separator + std::string("folder-") + std::to_string(i);
#ifdef _WIN32
        // The test's own library needs the extended form for folders that deep.
        std::filesystem::create_directory(test::native_path("\\\\?\\" + deep));
#else
        std::filesystem::create_directory(deep);
#endif
    }
    ASSERT_GT(deep.size(), 300u);
    const std::u16string out = u16(deep + test::path_separator + "out.img");
    const std::uint8_t data[3] = {1, 2, 3};
    OutputStreamPtr s = create_output_stream(out);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->write_at(0, 3, data));
    ASSERT_TRUE(s->commit());
    FileStreamPtr in = open_file_stream(out, true);
    ASSERT_TRUE(in);
    std::uint64_t size = 0;
    EXPECT_TRUE(in->size(size));
    EXPECT_EQ(size, 3u);
    // Closes the input before the path is compared and the folders are removed.
    in.reset();
    EXPECT_TRUE(platform::same_existing_file(out, out));
    // The path is already absolute with nothing to fold, so it must come back unchanged despite
    // its length.
    EXPECT_EQ(platform::full_path(out).value_or(u"?"), out);
#ifdef _WIN32
    // The error code overload keeps a failed removal from throwing out of the test.
    std::error_code ec;
    std::filesystem::remove_all(test::native_path("\\\\?\\" + dir.path() + "\\folder-0"), ec);
#endif
}

#ifdef _WIN32
TEST(FileStream, InputSharesOnlyReading) {
    TempDir dir;
    dir.write("f", {1, 2, 3});
    const std::u16string f = u16(dir.file("f"));
    {
        // While a reader is open, further readers are let in, but opening for writing and creating
        // anew are both refused. The block's end closes the reader.
        FileStreamPtr reader = open_file_stream(f, true);
        ASSERT_TRUE(reader);
        EXPECT_TRUE(open_file_stream(f, true));
        EXPECT_FALSE(open_file_stream(f, false));
        EXPECT_FALSE(create_file_stream(f));
    }
    // The reverse case: an open writer keeps readers out, and it can open only because the reader
    // above is gone.
    FileStreamPtr writer = open_file_stream(f, false);
    ASSERT_TRUE(writer);
    EXPECT_FALSE(open_file_stream(f, true));
}

TEST(OutputStream, ReadOnlyFileIsNotReplaced) {
    TempDir dir;
    dir.write("out", {1, 2, 3});
    namespace fs = std::filesystem;
    // Taking the write permissions away sets the read-only attribute there.
    fs::permissions(dir.file("out"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // The refusal must come at creation, not at the commit after all the data has been written.
    // The folder count below shows that no temporary was left.
    EXPECT_FALSE(create_output_stream(u16(dir.file("out"))));
    EXPECT_EQ(dir.read("out"), (test::Bytes{1, 2, 3}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
    // Windows does not delete a read-only file, so the attribute is cleared again before the
    // folder is cleaned up.
    fs::permissions(dir.file("out"), fs::perms::owner_write, fs::perm_options::add);
}
#endif

TEST(Platform, NativeNamesRoundTripThroughUtf16) {
    // Set first, because how native bytes decode can depend on the locale.
    platform::set_user_locale();
    // 0xFF never occurs in UTF-8, 0x80 is a continuation byte with no start, and the last two
    // bytes are a three-byte sequence cut short. All must survive the way to UTF-16 and back.
    std::string odd = "a\xff\x80z\xe3\x81";  // bytes that do not decode in UTF-8 or C
    std::u16string wide = platform::from_native(odd);
    EXPECT_EQ(platform::to_native(wide), odd);
    EXPECT_EQ(platform::to_native(u"plain.d88"), "plain.d88");
}

#ifdef _WIN32
TEST(Platform, FullPathIsLexical) {
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"C:\\a\\b\\..\\c\\.\\d.d88", u"C:\\a\\c\\d.d88"},
        {u"C:/a//b/../x", u"C:\\a\\x"},
        {u"C:\\..\\x", u"C:\\x"},
        {u"\\\\server\\share\\a\\..\\b", u"\\\\server\\share\\b"},
        {u"C:\\dir\\", u"C:\\dir\\"},
    };
    // A path that gives no result turns into "?" and shows up as an ordinary mismatch. The cases
    // keep ".." from climbing above the drive or share, and keep a trailing separator.
    for (const Case& c : cases) EXPECT_EQ(platform::full_path(c.in).value_or(u"?"), c.out);
    auto rel = platform::full_path(u"not-yet-created.d88");
    ASSERT_TRUE(rel);
    // A relative name becomes absolute: a drive letter, a colon and a backslash come first. The
    // file need not exist.
    EXPECT_EQ(rel->substr(1, 2), u":\\");
    EXPECT_EQ(rel->substr(rel->size() - 20), u"\\not-yet-created.d88");
    // A path beyond the old limit of 260 characters is no failure.
    std::u16string deep = u"C:";
    // This makes 2 + 200 * 7 = 1402 characters. The ".." then takes off the last "\folder", which
    // is 7 characters.
    for (int i = 0; i < 200; ++i) deep += u"\\folder";
    EXPECT_EQ(platform::full_path(deep + u"\\..\\x").value_or(u"?"), deep.substr(0, deep.size() - 7) + u"\\x");
    EXPECT_FALSE(platform::full_path(u""));
}
#else
TEST(Platform, FullPathIsLexical) {
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"/a/b/../c/./d.d88", u"/a/c/d.d88"},
        {u"/../x", u"/x"},
        {u"//a//b", u"/a/b"},
        {u"/a/back\\slash", u"/a/back\\slash"},
    };
    // Here a backslash is an ordinary character in a name, and repeated slashes shrink to one,
    // even at the front.
    for (const Case& c : cases) EXPECT_EQ(platform::full_path(c.in).value_or(u"?"), c.out);
    auto rel = platform::full_path(u"not-yet-created.d88");
    ASSERT_TRUE(rel);
    EXPECT_EQ(rel->front(), u'/');
    EXPECT_EQ(rel->substr(rel->size() - 19), u"not-yet-created.d88");
    EXPECT_FALSE(platform::full_path(u""));
}
#endif

TEST(Platform, FullPathResolvesExistingFoldersAsTheSystemDoes) {
#ifdef _WIN32
    GTEST_SKIP() << "about links and the kernel's \"..\"; Windows folds paths lexically";
#else
    TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir.file("a/b"));
    fs::create_directories(dir.file("a/same"));
    fs::create_directories(dir.file("sub"));
    // The link sits in sub but leads to a/b, so ".." after it gives a if the link is followed and
    // sub if only the text is folded.
    fs::create_directory_symlink(dir.file("a/b"), dir.file("sub/dirlink"));
    // The temporary folder may itself be reached through a link, so expected paths start from its
    // resolved form.
    const std::string root = fs::canonical(dir.path()).string();
    struct Case {
        std::string in, out;
    } cases[] = {
        // ".." after a link leaves the link's target, as the shell's open does.
        {dir.file("sub/dirlink/../same/x.img"), root + "/a/same/x.img"},
        {dir.file("sub/dirlink/x.img"), root + "/a/b/x.img"},
        // A folder that does not exist yet is folded lexically.
        {dir.file("none/../y.img"), root + "/y.img"},
        {dir.file("sub/dirlink/.."), root + "/a"},
    };
    // The image files are never created. Only the folders before them exist to be resolved.
    for (const Case& c : cases) EXPECT_EQ(platform::full_path(u16(c.in)).value_or(u"?"), u16(c.out)) << c.in;
#endif
}

TEST(OutputStream, ReplacesTheFileOnlyWhenCommitted) {
    TempDir dir;
    dir.write("out", {1, 2, 3});
    const std::uint8_t data[2] = {7, 8};
    {
        // This stream is dropped without a commit, which must leave the old bytes in place and no
        // temporary beside them.
        OutputStreamPtr s = create_output_stream(u16(dir.file("out")));
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->write_at(0, 2, data));
        EXPECT_EQ(dir.read("out"), (test::Bytes{1, 2, 3}));  // not yet
    }
    EXPECT_EQ(dir.read("out"), (test::Bytes{1, 2, 3}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    OutputStreamPtr s = create_output_stream(u16(dir.file("out")));
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->write_at(0, 2, data));
    ASSERT_TRUE(s->commit());
    EXPECT_EQ(dir.read("out"), (test::Bytes{7, 8}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // With no folder to hold the output, creation itself fails rather than the commit.
    EXPECT_FALSE(create_output_stream(u16(dir.file("missing/out"))));
}

TEST(OutputStream, GatheredWritesLandWhereTheyWereAsked) {
    TempDir dir;
    OutputStreamPtr s = create_output_stream(u16(dir.file("out")));
    ASSERT_TRUE(s);
    // A writer's pattern: placeholder header, data in order, header again, a large
    // piece, a read back and a size in between.
    test::Bytes expected(700000, 0);
    // Writes to the stream and to a model of the file alike, so the final comparison covers
    // overlaps and rewrites. The ASSERT macros return without a value, so the lambda has to be
    // void.
    auto put = [&](std::uint64_t at, const test::Bytes& b) {
        ASSERT_TRUE(s->write_at(at, static_cast<std::uint32_t>(b.size()), b.data()));
        std::copy(b.begin(), b.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(0, test::Bytes(16, 0));
    // Block k is filled with the low byte of k. The blocks end at 16 + 300 * 1000 = 300016, where
    // the large piece below begins and runs on to 700000.
    for (int k = 0; k < 300; ++k) put(16 + 1000 * k, test::Bytes(1000, static_cast<std::uint8_t>(k)));
    put(0, test::Bytes(16, 0xAA));
    std::uint8_t back[4] = {};
    // A read in mid-writing must see block 7 even if its bytes are still being gathered in memory.
    // The size asked for later must count such bytes too.
    ASSERT_TRUE(s->read_at(1000 * 7 + 16, 4, back));
    EXPECT_EQ(back[0], 7);
    put(300016, test::Bytes(399984, 0x55));  // larger than any gathering
    std::uint64_t size = 0;
    ASSERT_TRUE(s->size(size));
    EXPECT_EQ(size, 700000u);
    put(5, test::Bytes(3, 0x11));  // back inside what was gathered before
    ASSERT_TRUE(s->commit());
    EXPECT_EQ(dir.read("out"), expected);
}

// A batch hands the last image's buffer to the next: none of its old bytes
// show, what a write skips over reads as zeros, and the image is as long as
// what was written, not as the room.
TEST(OutputStream, AReusedBufferShowsOnlyWhatWasWritten) {
    TempDir dir;
    OutputBuffering buffering;
    buffering.room.assign(5000, 0xEE);
    OutputStreamPtr s = create_output_stream(u16(dir.file("out")), std::move(buffering));
    ASSERT_TRUE(s);
    std::uint64_t size = 1;
    ASSERT_TRUE(s->size(size));
    EXPECT_EQ(size, 0u);
    test::Bytes expected(9000, 0);
    auto put = [&](std::uint64_t at, const test::Bytes& b) {
        ASSERT_TRUE(s->write_at(at, static_cast<std::uint32_t>(b.size()), b.data()));
        std::copy(b.begin(), b.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(100, test::Bytes(10, 1));      // past the end, inside the room
    put(0, test::Bytes(4, 2));         // back at the start
    put(4990, test::Bytes(20, 3));     // across the room's end
    s->expect_size(9000);
    put(8990, test::Bytes(10, 4));     // past the end again, in the room expected
    ASSERT_TRUE(s->size(size));
    EXPECT_EQ(size, 9000u);
    std::uint8_t back[6] = {};
    ASSERT_TRUE(s->read_at(98, 6, back));
    EXPECT_EQ(test::Bytes(back, back + 6), (test::Bytes{0, 0, 1, 1, 1, 1}));
    EXPECT_FALSE(s->read_at(8995, 6, back));
    ASSERT_TRUE(s->finish());
    ASSERT_TRUE(s->write_out());
    ASSERT_TRUE(s->commit());
    EXPECT_EQ(dir.read("out"), expected);
}

// A writer may lay bytes where the image is held instead of writing a copy: the
// room counts as written (size, reads, the file), past the end the bytes skipped
// read as zeros, and past the memory's limit there is no room but writes still
// go to the temporary.
TEST(OutputStream, RoomIsWhereTheImageIsHeld) {
    MemoryOutputStream memory;
    std::uint8_t* room = memory.room_at(4, 3);
    ASSERT_TRUE(room);
    std::fill(room, room + 3, 9);
    EXPECT_EQ(test::Bytes(memory.bytes().begin(), memory.bytes().end()), (test::Bytes{0, 0, 0, 0, 9, 9, 9}));
    ASSERT_TRUE(memory.room_at(0, 2));
    memory.room_at(0, 2)[1] = 5;
    std::uint8_t back[2] = {};
    ASSERT_TRUE(memory.read_at(0, 2, back));
    EXPECT_EQ(back[1], 5);
    EXPECT_FALSE(MemoryOutputStream({}, 100).room_at(90, 11));

    TempDir dir;
    OutputBuffering buffering;
    buffering.memory_limit = 1000;
    OutputStreamPtr s = create_output_stream(u16(dir.file("out")), std::move(buffering));
    ASSERT_TRUE(s);
    room = s->room_at(0, 600);
    ASSERT_TRUE(room);
    std::fill(room, room + 600, 1);
    std::uint64_t size = 0;
    ASSERT_TRUE(s->size(size));
    EXPECT_EQ(size, 600u);
    EXPECT_FALSE(s->room_at(600, 600));
    const test::Bytes more(600, 2);
    ASSERT_TRUE(s->write_at(600, 600, more.data()));
    EXPECT_FALSE(s->room_at(0, 1));  // the image is in the temporary now
    ASSERT_TRUE(s->commit());
    test::Bytes expected(1200, 1);
    std::fill(expected.begin() + 600, expected.end(), 2);
    EXPECT_EQ(dir.read("out"), expected);
}

// The read-back sees the written bytes wherever a read falls, whether the image
// is held in memory or, past the memory limit, in the temporary (read there in
// windows): inside one window, across two, larger than any, at the very end,
// and past it not at all.
TEST(OutputStream, ReadBackGivesWhatWasWrittenAtAnyOffset) {
    for (const std::uint64_t limit : {std::uint64_t{256} << 20, std::uint64_t{1} << 20}) {
        SCOPED_TRACE(limit);
        TempDir dir;
        OutputBuffering buffering;
        buffering.memory_limit = limit;
        OutputStreamPtr s = create_output_stream(u16(dir.file("out")), std::move(buffering));
        ASSERT_TRUE(s);
        test::Bytes written(2500003);
        for (std::size_t k = 0; k < written.size(); ++k) written[k] = static_cast<std::uint8_t>(k * 7 + (k >> 16));
        // In pieces, so that the limit falls inside the image.
        for (std::size_t at = 0; at < written.size(); at += 300000) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(300000, written.size() - at));
            ASSERT_TRUE(s->write_at(at, n, written.data() + at));
        }
        ASSERT_TRUE(s->finish());
        EXPECT_EQ(s->view(0, 16) != nullptr, limit > written.size());
        FileStreamPtr back = read_back_stream(*s);
        ASSERT_TRUE(back);
        struct Read {
            std::uint64_t at;
            std::uint32_t length;
        };
        const std::uint32_t end = static_cast<std::uint32_t>(written.size());
        for (const Read r : {Read{0, 16}, Read{1048570, 8}, Read{1100000, 900000}, Read{5, 1040000}, Read{65536, 1},
                             Read{end - 3, 3}, Read{2097150, 4}, Read{0, end}, Read{end, 0}, Read{100, 16}}) {
            SCOPED_TRACE(r.at);
            test::Bytes got(r.length);
            ASSERT_TRUE(back->read_at(r.at, r.length, got.data()));
            EXPECT_TRUE(std::equal(got.begin(), got.end(), written.begin() + static_cast<std::ptrdiff_t>(r.at)));
        }
        std::uint8_t two[2] = {};
        EXPECT_FALSE(back->read_at(end, 1, two));
        EXPECT_FALSE(back->read_at(end - 1, 2, two));
        back.reset();
        ASSERT_TRUE(s->write_out());
        ASSERT_TRUE(s->commit());
        EXPECT_EQ(dir.read("out"), written);
    }
}

TEST(Platform, SameExistingFileSeesLinks) {
    TempDir dir;
    dir.write("a", {1});
    dir.write("b", {1});
#ifdef _WIN32
    // Symbolic links need a privilege there; a hard link and another spelling do not.
    std::filesystem::create_hard_link(dir.file("a"), dir.file("link"));
    EXPECT_TRUE(platform::same_existing_file(u16(dir.file("a")), u16(dir.path() + "/./A")));
#else
    std::filesystem::create_symlink(dir.file("a"), dir.file("link"));
#endif
    EXPECT_TRUE(platform::same_existing_file(u16(dir.file("a")), u16(dir.file("link"))));
    EXPECT_FALSE(platform::same_existing_file(u16(dir.file("a")), u16(dir.file("b"))));
    EXPECT_FALSE(platform::same_existing_file(u16(dir.file("a")), u16(dir.file("none"))));
}

// The browser platform has no signals, nor gtest death tests there.
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
// Any signal that ends the program and can be caught takes the temporary with it.
TEST(OutputStreamDeathTest, EverySignalThatEndsTheProgramRemovesTheTemporary) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF,
                    SIGXCPU}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        const std::u16string out = u16(dir.file("out.d88"));
        EXPECT_EXIT(
            {
                OutputStreamPtr s = create_output_stream(out);
                if (!s || !s->write_at(0, 3, "abc") || !s->finish()) std::_Exit(3);
                ::raise(sig);
                std::_Exit(4);
            },
            ::testing::KilledBySignal(sig), "");
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}
#endif

}  // namespace
}  // namespace zota
