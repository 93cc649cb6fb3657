// The conversion over memory: bytes in, an image out that its own reader gives
// back as the source, or a refusal with its reason; and the command line's
// output streams, which hold the image in memory up to a limit and in the
// temporary past it, refusing alike either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/catalog.h"
#include "app/convert.h"
#include "core/file_stream.h"
#include "core/write_fully.h"
#include "support/d88_builder.h"
#include "support/flux_builder.h"
#include "support/track_encoder.h"
#include "support/memory_file.h"
#include "support/twod_builder.h"

namespace zota {
namespace {

using test::Bytes;

Bytes sector_data_of(const test::D88Disk& d) {
    Bytes out;
    for (const test::D88Track& t : d.tracks)
        for (const test::D88Sector& s : t.sectors) {
            const Bytes data = test::d88_sector_data(s);
            out.insert(out.end(), data.begin(), data.end());
        }
    return out;
}

Bytes bytes_of(const ByteBuffer& b) { return Bytes(b.begin(), b.end()); }

std::string ascii_of(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A D88 whose name holds 0x1A, where an IMD comment ends: an IMD file of it
// would read back with its comment cut.
test::D88Disk named_with_end_of_text() {
    test::D88Disk d = test::d88_uniform(2, 2, 8, 3);
    d.name = std::string("AB\x1A") + "CDEF";
    return d;
}

struct Converted {
    Bytes input;
    InputFile file;
    ConversionRequest request;

    Converted(Bytes bytes, const char* name, std::uint32_t type) : input(std::move(bytes)) {
        file = InputFile{test::u16(name), input};
        request.files = {&file, 1};
        request.input_path = test::u16(name);
        request.output_type = type;
        request.verbose = true;
    }
};

bool told(const ConversionOutcome& o, const std::string& text) {
    return std::any_of(o.told.begin(), o.told.end(),
                       [&](const std::u16string& line) { return line.find(test::u16(text)) != std::u16string::npos; });
}

TEST(Convert, MemoryInGivesTheImageOut) {
    const test::D88Disk d = test::d88_uniform(77, 2, 8, 3);
    Converted c(test::d88_bytes(d), "disk.d88", 0);
    c.request.output_path = u"disk.img";
    ConversionOutcome o = convert(c.request);
    ASSERT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.entry, ENTRY_DONE);
    EXPECT_EQ(bytes_of(o.bytes), sector_data_of(d));
    ASSERT_FALSE(o.summary.empty());
    EXPECT_EQ(o.summary[0].rfind(u"wrote disk.img (raw): 154 tracks", 0), 0u);

    // And back: the D88 it was made from, byte for byte.
    Converted back(bytes_of(o.bytes), "disk.img", 1);
    ConversionOutcome b = convert(back.request);
    ASSERT_EQ(b.exit_code, 0);
    EXPECT_EQ(bytes_of(b.bytes), test::d88_bytes(d));
}

TEST(Convert, AFileSetIsEveryFileByItsName) {
    const test::TwoDFiles pair = test::twod_files(test::twod_uniform(77, 2, 8, 3));
    const std::vector<InputFile> files{{u"disk.2hd", pair.index}, {u"disk.DAT", pair.data}};
    ConversionRequest request;
    request.files = files;
    request.input_path = u"disk.2hd";
    request.output_type = 0;
    ConversionOutcome o = convert(request);
    ASSERT_EQ(o.exit_code, 0);
    EXPECT_EQ(bytes_of(o.bytes), pair.data);

    // Without its data file the index is no disk; a name not given is no file.
    request.files = std::span(files).first(1);
    EXPECT_EQ(convert(request).exit_code, 3);
    request.input_path = u"other.hdm";
    o = convert(request);
    EXPECT_EQ(o.exit_code, 3);
    EXPECT_EQ(o.entry, ENTRY_OPEN_FAILED);
}

TEST(Convert, RefusalsSayWhyAndHandOutNothing) {
    struct Case {
        const char* name;
        Bytes input;
        std::uint32_t type;
        bool entry_given;
        std::uint32_t entry;
        int exit_code;
        std::uint32_t catalog_entry;
        const char* reason;
    } cases[] = {
        {"would read back otherwise", test::d88_bytes(named_with_end_of_text()), 9, false, 0, 3, ENTRY_DOES_NOT_FIT,
         "an IMD file cannot hold this disk as it is (read back, the disk, comment length: 7 in the source, 2 read "
         "back); nothing was written"},
        {"no entry 4", test::d88_bytes(test::d88_uniform(2, 2, 8, 3)), 0, true, 4, 3, ENTRY_NOT_RECOGNISED,
         "disk.d88: has no disk 4 that can be read; it holds 1"},
        {"not a disk", Bytes(1000, 0xE5), 0, false, 0, 3, ENTRY_NOT_RECOGNISED,
         "disk.d88 is not recognised; every reader, in the order tried:"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Converted c(k.input, "disk.d88", k.type);
        c.request.entry_given = k.entry_given;
        c.request.entry_number = k.entry;
        ConversionOutcome o = convert(c.request);
        EXPECT_EQ(o.exit_code, k.exit_code);
        EXPECT_EQ(o.entry, k.catalog_entry);
        EXPECT_TRUE(o.bytes.empty());
        EXPECT_TRUE(o.summary.empty());
        EXPECT_TRUE(told(o, k.reason)) << (o.told.empty() ? std::string("nothing told") : ascii_of(o.told[0]));
        // Without verbose, the same outcome, and the reason in one line that names
        // the file (the page shows it as the command line does).
        c.request.verbose = false;
        ConversionOutcome quiet = convert(c.request);
        EXPECT_EQ(quiet.exit_code, k.exit_code);
        EXPECT_EQ(quiet.told.size(), 1u);
    }
}

// A flux capture tells its progress track by track, on one thread or many, and
// gives the same image either way.
// A status byte that names no fault SLF records (0xFF, as a controller's record
// may give) reads back normal there: the conversion says so, it is not refused
// after writing, while an ID CRC error and a missing ID keep their place.
TEST(Convert, AStatusSlfHasNoBitForIsToldNotKept) {
    test::D88Disk d = test::d88_uniform(80, 2, 8, 2);
    d.tracks[3].sectors[2].status = 0xFF;
    d.tracks[5].sectors[4].status = STATUS_ID_CRC;
    d.tracks[6].sectors[1].status = STATUS_NO_ID;
    Converted c(test::d88_bytes(d), "disk.d88", 4);
    c.request.output_path = u"disk.slf";
    const ConversionOutcome o = convert(c.request);
    ASSERT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.entry, ENTRY_DONE);
    const auto summed = [&](const std::string& text) {
        return std::any_of(o.summary.begin(), o.summary.end(), [&](const std::u16string& line) {
            return line.find(test::u16(text)) != std::u16string::npos;
        });
    };
    EXPECT_TRUE(summed("1 error statuses not kept: SLF has no field for them"));
}

TEST(Convert, FluxTracksTellTheirProgress) {
    test::ScpFile f;
    for (std::uint32_t slot = 0; slot < 12; ++slot) {
        test::FluxSpec plan = test::flux_spec(
            test::track_2hd_18x512(static_cast<std::uint8_t>(slot / 2), static_cast<std::uint8_t>(slot % 2)), 2, 500);
        test::ScpTrack t;
        t.entry = slot;
        t.revolutions = test::scp_revolutions(test::synthesise_flux(plan));
        f.tracks.push_back(t);
    }
    Converted c(test::build_scp(f), "disk.scp", 0);
    Bytes first;
    for (const std::uint32_t threads : {1u, 5u}) {
        SCOPED_TRACE(threads);
        std::vector<std::uint32_t> done;
        c.request.decode_threads = threads;
        c.request.progress = [&](std::uint32_t n, std::uint32_t total) {
            EXPECT_EQ(total, 12u);
            done.push_back(n);
        };
        ConversionOutcome o = convert(c.request);
        ASSERT_EQ(o.exit_code, 0);
        ASSERT_FALSE(done.empty());
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
        EXPECT_EQ(done.back(), 12u);
        if (first.empty()) first = bytes_of(o.bytes);
        EXPECT_EQ(bytes_of(o.bytes), first);
    }
    EXPECT_EQ(first.size(), 12u * 18 * 512);
}

// The command line's stream: in memory up to its limit, in the temporary past
// it (and read back from there); either way an image that would differ leaves
// the old output as it was and nothing beside it.
TEST(Convert, TheFileOutputRefusesAndWritesAlikeInMemoryAndPastIt) {
    test::TempDir dir;
    const test::D88Disk good = test::d88_uniform(80, 2, 9, 2);
    Converted want(test::d88_bytes(good), "disk.d88", 2);  // an FDD file: no time of writing in it
    const ConversionOutcome in_memory = convert(want.request);
    ASSERT_EQ(in_memory.exit_code, 0);

    for (const std::uint64_t limit : {std::uint64_t{256} << 20, std::uint64_t{4096}, std::uint64_t{0}}) {
        SCOPED_TRACE(limit);
        const std::string out = dir.file("out.img");
        dir.write("out.img", {1, 2, 3});
        auto through_file = [&](ConversionRequest& request) {
            request.output_path = test::u16(out);
            request.create_output = [&](ConversionOutcome&) {
                OutputBuffering buffering;
                buffering.memory_limit = limit;
                return create_output_stream(test::u16(out), std::move(buffering));
            };
            return convert(request);
        };

        Converted bad(test::d88_bytes(named_with_end_of_text()), "disk.d88", 9);
        ConversionOutcome refused = through_file(bad.request);
        EXPECT_EQ(refused.exit_code, 3);
        EXPECT_EQ(refused.entry, ENTRY_DOES_NOT_FIT);
        EXPECT_FALSE(refused.output);
        EXPECT_TRUE(told(refused, "(read back, the disk, comment length"));
        EXPECT_EQ(dir.read("out.img"), (Bytes{1, 2, 3}));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

        ConversionOutcome done = through_file(want.request);
        ASSERT_EQ(done.exit_code, 0);
        ASSERT_TRUE(done.output);
        EXPECT_EQ(dir.read("out.img"), (Bytes{1, 2, 3}));  // not before it is committed
        ASSERT_TRUE(done.output->write_out());
        ASSERT_TRUE(done.output->commit());
        EXPECT_EQ(dir.read("out.img"), bytes_of(in_memory.bytes));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
}

// A buffer goes out in one write where the system takes it whole; where it
// takes less, the rest follows from where it stopped; a write that moves
// nothing, or fails, is a failure.
TEST(WriteFully, OneWriteOrTheRestAgainOrAFailure) {
    struct Case {
        const char* name;
        std::vector<long> answers;  // what each write returns (past the list: all it is given)
        bool written;
        std::vector<std::size_t> asked;  // bytes each write was given
    } cases[] = {
        {"taken whole", {}, true, {1000}},
        {"short, then the rest", {300}, true, {1000, 700}},
        {"interrupted, then whole", {WRITE_AGAIN}, true, {1000, 1000}},
        {"short, then a file-size limit", {300, -1}, false, {1000, 700}},
        {"nothing taken", {0}, false, {1000}},
    };
    std::vector<std::uint8_t> buffer(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::size_t> asked;
        std::vector<std::uint64_t> offsets;
        const bool ok = write_fully(buffer.data(), buffer.size(), [&](const std::uint8_t* p, std::size_t n, std::uint64_t at) -> long {
            EXPECT_EQ(p, buffer.data() + at);
            asked.push_back(n);
            const std::size_t k = asked.size() - 1;
            return k < c.answers.size() ? c.answers[k] : static_cast<long>(n);
        });
        EXPECT_EQ(ok, c.written);
        EXPECT_EQ(asked, c.asked);
    }
}

}  // namespace
}  // namespace zota
