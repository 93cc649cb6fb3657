// Files made to cost: each rebuilt here from a description of what it does, and
// the work it makes counted (bytes read from it, sector data it stands for,
// bytes printed), never timed. Each must be refused, or read within a bound set
// by the file itself.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/catalog.h"
#include "app/command_line.h"
#include "app/image_listing.h"
#include "base/bytes.h"
#include "core/file_stream.h"
#include "core/format_selection.h"
#include "formats/registry.h"
#include "support/d88_builder.h"
#include "support/flux_builder.h"
#include "support/imd_builder.h"
#include "support/memory_file.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using test::Bytes;

// Every read of every file an open makes, counted.
class CountingStream final : public FileStream {
public:
    CountingStream(FileStreamPtr inner, std::uint64_t& bytes) : inner_(std::move(inner)), bytes_(bytes) {}
    bool read_at(std::uint64_t offset, std::uint32_t length, void* dest) override {
        const bool read = inner_->read_at(offset, length, dest);
        if (read) bytes_ += length;
        return read;
    }
    bool write_at(std::uint64_t, std::uint32_t, const void*) override { return false; }
    bool close() override { return inner_->close(); }
    bool size(std::uint64_t& out) override { return inner_->size(out); }

private:
    FileStreamPtr inner_;
    std::uint64_t& bytes_;
};

int open_counted(std::u16string_view path, bool read_only, FileStreamPtr& out, std::uint64_t user_data) {
    auto* bytes = reinterpret_cast<std::uint64_t*>(static_cast<std::uintptr_t>(user_data));
    FileStreamPtr stream = open_file_stream(path, read_only);
    if (!stream) return -1;
    out = std::make_unique<CountingStream>(std::move(stream), *bytes);
    return 0;
}

std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// What one file made the program do.
struct Work {
    ResultCode opened = RESULT_NO_MATCH;
    DiskImagePtr image;
    std::uint64_t read = 0;   // bytes read from its files
    std::uint64_t files = 0;  // their bytes
};

Work open_counting(const test::TempDir& dir, const std::string& name, std::uint64_t files_size) {
    Work w;
    w.files = files_size;
    w.opened = open_image(reader_table(), open_counted, reinterpret_cast<std::uintptr_t>(&w.read), u16(dir.file(name)),
                          true, w.image);
    return w;
}

// ---- the files ------------------------------------------------------------------

// The last of 80 tracks holds two revolutions of 2HD flux; every revolution of
// every other track names that flux (offsets count from a track's header, so
// the flux they share lies after them all): a file of one track standing for a
// disk.
Bytes aliasing_scp() {
    constexpr std::uint32_t TRACKS = 80;
    const test::FluxSpec plan = test::flux_spec(test::track_2hd_18x512(0, 0), 2, 500);
    test::ScpFile f;
    for (std::uint32_t slot = 0; slot < TRACKS; ++slot) {
        test::ScpTrack track;
        track.entry = slot;
        track.revolutions = test::scp_revolutions(test::synthesise_flux(plan));
        if (slot + 1 < TRACKS)
            for (test::ScpRevolution& rev : track.revolutions) rev.words.clear();
        f.tracks.push_back(track);
    }
    f.checksum = 0;
    Bytes b = test::build_scp(f);
    const std::uint32_t last = le32(b.data(), 0x10 + 4 * (TRACKS - 1));
    for (std::uint32_t e = 0; e + 1 < TRACKS; ++e) {
        const std::uint32_t header = le32(b.data(), 0x10 + 4 * e);
        for (std::uint32_t k = 0; k < 2; ++k) {
            put_le32(b.data(), header + 8 + 12 * k, le32(b.data(), last + 8 + 12 * k));
            put_le32(b.data(), header + 12 + 12 * k, last + le32(b.data(), last + 12 + 12 * k) - header);
        }
    }
    return b;
}

// Tracks of 255 sectors of 8192 bytes each given as one repeated byte: two
// bytes of the file for 8192 of the disk.
Bytes imd_of_filled_tracks(int tracks) {
    test::ImdFile f;
    for (int t = 0; t < tracks; ++t) {
        test::ImdTrack track;
        track.cylinder = static_cast<std::uint8_t>(t / 2);
        track.head = static_cast<std::uint8_t>(t % 2);
        track.size_code = 6;
        for (int s = 0; s < 255; ++s)
            track.sectors.push_back({static_cast<std::uint8_t>(s + 1), {}, {}, test::IMD_FILLED, 0xE5, {}});
        f.tracks.push_back(track);
    }
    return test::imd_bytes(f);
}

Bytes kf_track(int c, int h) {
    const test::FluxSpec plan = test::flux_spec(
        test::track_2hd_18x512(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h)), 2, 500,
        1 / (18432000.0 * 73 / 14 / 4));
    return test::build_kf_stream(test::synthesise_flux(plan));
}

struct Hostile {
    const char* name;
    std::function<void(const test::TempDir& dir)> check;
};

const Hostile HOSTILE[] = {
    {"scp_whose_tracks_all_name_one_run_of_flux",
     [](const test::TempDir& dir) {
         const Bytes scp = aliasing_scp();
         dir.write("alias.scp", scp);

         const Work w = open_counting(dir, "alias.scp", scp.size());
         EXPECT_EQ(w.opened, RESULT_NO_MATCH) << w.read << " " << w.files;
         // Refused before its flux is decoded at all: no more is read than the file
         // holds, once for each reader that looks at it.
         EXPECT_LT(w.read, 4 * w.files);
     }},
    {"imd_of_compressed_records_past_16_mib",
     [](const test::TempDir& dir) {
         const Bytes bomb = imd_of_filled_tracks(9);  // 18.8 MB of sector data from 4.6 KB
         dir.write("bomb.imd", bomb);
         const Work w = open_counting(dir, "bomb.imd", bomb.size());
         EXPECT_EQ(w.opened, RESULT_NO_MATCH);
         // Read whole by its own reader twice (by its extension, and in the
         // probing order), looked at by the others.
         EXPECT_LT(w.read, 8 * w.files);
     }},
    {"imd_of_compressed_records_within_16_mib",
     [](const test::TempDir& dir) {
         const Bytes fill = imd_of_filled_tracks(8);  // 16.7 MB
         dir.write("fill.imd", fill);
         const Work w = open_counting(dir, "fill.imd", fill.size());
         ASSERT_EQ(w.opened, RESULT_OK);
         EXPECT_EQ(w.image->linear_size(), 8u * 255 * 8192);
         EXPECT_LE(w.image->linear_size(), MAX_DECODED_BYTES);
         EXPECT_LT(w.read, 4 * w.files);
     }},
    {"kryoflux_set_whose_second_stream_is_cut_short",
     [](const test::TempDir& dir) {
         const Bytes first = kf_track(0, 0);
         Bytes second = kf_track(0, 1);
         second.resize(second.size() / 3);
         dir.write("track00.0.raw", first);
         dir.write("track00.1.raw", second);
         const Work w = open_counting(dir, "track00.0.raw", first.size() + second.size());
         ASSERT_EQ(w.opened, RESULT_OK);
         const std::vector<ImageDamage> damage = w.image->damage();
         ASSERT_EQ(damage.size(), 1u);
         EXPECT_EQ(damage[0].kind, DAMAGE_STREAM_END);
         EXPECT_EQ(damage[0].track, 1u);
         EXPECT_EQ(damage[0].offset, second.size());
         EXPECT_EQ(damage[0].file, u16(dir.file("track00.1.raw")));
         // Each stream read once, besides the looks of the readers before.
         EXPECT_LT(w.read, 4 * w.files);
     }},
    {"d88_whose_comment_drives_the_terminal",
     [](const test::TempDir& dir) {
         test::D88Disk d = test::d88_uniform(2, 2, 4, 1);
         d.name = "\x1B]0;T\x07\r\nFAKE:OK";
         dir.write("comment.d88", test::d88_bytes(d));
         const std::string path = dir.file("comment.d88");
         const std::u16string wide = u16(path);
         CapturedOutput printed;
         EXPECT_EQ(run_listing(CommandOptions{}, {wide}), 0);
         for (char16_t c : printed.out) EXPECT_TRUE(c >= 0x20 ? !(c >= 0x7F && c <= 0x9F) : c == u'\n') << int(c);
         EXPECT_NE(printed.out.find(u"\\x1B]0;T\\x07\\x0D\\x0AFAKE"), std::u16string::npos);
         // The listing of a disk of eight sectors stays a few lines long.
         EXPECT_LT(printed.out.size(), 2048u);
     }},
};

class HostileInput : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileInput, IsRefusedOrReadWithinItsBound) {
    test::TempDir dir;
    GetParam().check(dir);
}

INSTANTIATE_TEST_SUITE_P(Files, HostileInput, ::testing::ValuesIn(HOSTILE),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zota
