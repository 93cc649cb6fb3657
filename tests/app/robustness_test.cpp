// Damaged images of every readable container, offered to format selection as a
// user's file would be: whatever opens must then answer every operation without
// reading out of bounds (the sanitizer build watches), and nothing may crash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "core/format_selection.h"
#include "formats/registry.h"
#include "support/d88_builder.h"
#include "support/dcp_builder.h"
#include "support/dip_builder.h"
#include "support/fdd_builder.h"
#include "support/fdi_builder.h"
#include "support/fdx_builder.h"
#include "support/fix_builder.h"
#include "support/hfe_builder.h"
#include "support/memory_file.h"
#include "support/nfd_builder.h"
#include "support/slf_builder.h"
#include "support/track_encoder.h"
#include "support/twod_builder.h"

namespace zota {
namespace {

using test::Bytes;

// Pulls everything a writer could ask for.
void exercise(DiskImage& image) {
    // Most results are dropped on purpose: a damaged image may refuse any of these calls, and a
    // refusal is a fine answer here. What counts is that the call comes back.
    DiskInfo disk;
    image.get_disk_info(disk);
    image.get_geometry();
    // The reader may claim any comment length, so a successful call must report no more than the
    // 300 bytes it was offered.
    std::uint8_t comment[300];
    std::uint32_t length = 0;
    if (image.get_comment(comment, sizeof comment, length)) {
        EXPECT_LE(length, sizeof comment);
    }
    Bytes buffer(MAX_SECTOR_SIZE);
    // Damaged headers can claim huge counts, so the walk stops at 400 tracks and at 300 sectors a
    // track to keep a round short.
    for (std::uint32_t t = 0; t < disk.track_count && t < 400; ++t) {
        TrackInfo track;
        image.get_track_info(t, track);
        if (track.absent) continue;
        for (std::uint32_t s = 0; s < track.sector_count && s < 300; ++s) {
            SectorInfo info;
            image.get_sector_info(t, s, info);
            if (info.absent) continue;
            std::uint8_t flag = 0, fill = 0;
            image.get_sector_fill(t, s, flag, fill);
            // A sector that claims more than the buffer holds is not read. A smaller one still
            // gets the whole buffer, which is reused throughout.
            if (info.size <= buffer.size()) (void)image.read_sector(t, s, buffer);
        }
    }
    const std::uint64_t total = image.linear_size();
    // Reads the linear view in 64 KiB steps with a shorter last one: a total of 100000 gives
    // 65536, then 34464. The first failed read ends the walk.
    for (std::uint64_t at = 0; at < total; at += 65536) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(65536, total - at));
        Bytes piece(n);
        if (image.read_linear(at, piece) != RESULT_OK) break;
    }
}

// Applies one of five kinds of damage in place. Calls are stacked, so an earlier cut may have left
// the bytes empty, and each kind has to cope with that.
void mutate(Bytes& bytes, std::mt19937& rng) {
    switch (rng() % 5) {
        case 0:  // a few bytes anywhere
            for (int i = 0; i < 4 && !bytes.empty(); ++i) bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
            break;
        case 1:  // a header field
            for (int i = 0; i < 3 && !bytes.empty(); ++i)
                bytes[rng() % std::min<std::size_t>(bytes.size(), 1024)] = static_cast<std::uint8_t>(rng());
            break;
        case 2:  // cut short
            // The + 1 lets the new length be anything from 0 to the full size, and keeps the
            // modulus from being zero when nothing is left.
            bytes.resize(rng() % (bytes.size() + 1));
            break;
        case 3:  // extreme values in a 32-bit field
            if (bytes.size() >= 4) {
                // Taking 3 from the size keeps all four bytes inside: with 4 bytes left the
                // modulus is 1, so the offset is 0.
                std::size_t at = rng() % std::min<std::size_t>(bytes.size() - 3, 1024);
                // Either all ones or a value from 0x7FFFFFF0 to 0x7FFFFFFF, where adding a small
                // offset overflows signed 32-bit arithmetic. It is stored low byte first.
                std::uint32_t v = (rng() & 1) ? 0xFFFFFFFFu : 0x7FFFFFF0u + (rng() % 16);
                for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
            }
            break;
        default:  // grown by junk
            for (int i = 0; i < 700; ++i) bytes.push_back(static_cast<std::uint8_t>(rng()));
            break;
    }
}

// The name only labels failures. The path is what gets opened, and it also tells put_beside
// whether a second file is needed.
struct Sample {
    const char* name;
    std::u16string path;
    Bytes bytes;
};

// The 2D sample's index goes through the damage; its data file lies beside it whole.
const test::TwoDFiles& twod_sample() {
    // Built once, on first use, so the index and the data file come from the same disk and agree
    // until the index is damaged.
    static const test::TwoDFiles files = [] {
        test::TwoDDisk d = test::twod_uniform(3, 2, 4, 1, test::TWOD_VERSION_2DD);
        d.tracks[1].sectors[2].fill = 0xE5;
        return twod_files(d);
    }();
    return files;
}

void put_beside(test::MemoryFiles& files, const Sample& sample) {
    if (sample.path == u"/in/a.2dd") files.put(u"/in/a.DAT", twod_sample().data);
}

std::vector<Sample> samples() {
    std::vector<Sample> out;
    test::D88Disk small = test::d88_uniform(3, 2, 4, 1);
    // Two disks of different shapes in one file, so that select_entry has another entry to move
    // to.
    out.push_back({"d88", u"/in/a.d88", test::d88_file({small, test::d88_uniform(2, 1, 2, 3)})});
    test::FddDisk fdd = test::fdd_uniform(3, 2, 4, 1);
    fdd.tracks[2].sectors[1].fill = 0xE5;
    out.push_back({"fdd", u"/in/a.fdd", test::fdd_bytes(fdd)});
    out.push_back({"nfd", u"/in/a.nfd", test::nfd_bytes(test::nfd_uniform(3, 2, 4, 1))});
    out.push_back({"raw 2hd", u"/in/a.hdm", Bytes(1261568, 0xE5)});
    out.push_back({"raw hdb", u"/in/a.hdb", Bytes(1021696, 0x00)});
    test::DipFile dip;
    dip.comment = {'D', 'I', 'P'};
    dip.data = Bytes(737280, 0x5A);
    out.push_back({"dip", u"/in/a.dip", test::dip_bytes(dip)});
    test::DcpDisk dcp;
    dcp.type = 0x11;
    dcp.not_stored = {3, 100};
    out.push_back({"dcp", u"/in/a.dcp", test::dcp_bytes(dcp)});
    // The data fills the stated geometry exactly: 40 * 2 * 16 * 256 = 327680 bytes.
    out.push_back({"fdi", u"/in/a.fdi", test::fdi_bytes(test::fdi_file(40, 2, 16, 256, Bytes(327680, 0x6B)))});
    auto track = [](int c, int h) {
        return test::standard_track(false, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 4, 1);
    };
    auto fm_track = [](int c, int h) {
        return test::standard_track(true, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 4, 0);
    };
    out.push_back({"hfe", u"/in/a.hfe", test::build_hfe(test::hfe_disk(2, 2, track)).bytes});
    out.push_back({"hfe fm", u"/in/a.hfe", test::build_hfe(test::hfe_disk(1, 2, fm_track)).bytes});
    out.push_back({"fdx", u"/in/a.fdx", test::build_fdx(test::fdx_disk(2, 2, track))});
    out.push_back({"slf", u"/in/a.slf", test::slf_bytes(test::slf_uniform(3, 2, 4, 1))});
    out.push_back({"fix", u"/in/a.fix", test::fix_bytes(test::fix_uniform(3, 2, 4, 1))});
    out.push_back({"2dd", u"/in/a.2dd", twod_sample().index});
    return out;
}

// ZOTA_FUZZ_SEED and ZOTA_FUZZ_ROUNDS make a longer hunt of the same kind.
unsigned env_number(const char* name, unsigned fallback) {
    const char* v = std::getenv(name);
    // Unset and empty both give the fallback. Text that is not a number becomes 0, and 0 rounds
    // fails the test because nothing was opened.
    return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

TEST(Robustness, DamagedImagesNeverCrashAnyReader) {
    // One generator serves all samples in turn, so a failing round is repeated only with the same
    // seed, the same rounds and the same sample order.
    std::mt19937 rng(env_number("ZOTA_FUZZ_SEED", 20261218));
    const unsigned rounds = env_number("ZOTA_FUZZ_ROUNDS", 600);
    for (const Sample& sample : samples()) {
        int opened = 0;
        for (unsigned round = 0; round < rounds; ++round) {
            // Each round starts from a fresh copy, so damage adds up within a round (one to three
            // times) but not from one round to the next.
            Bytes bytes = sample.bytes;
            int damage = 1 + static_cast<int>(rng() % 3);
            for (int d = 0; d < damage; ++d) mutate(bytes, rng);
            test::MemoryFiles files;
            files.put(sample.path, bytes);
            put_beside(files, sample);
            DiskImagePtr image;
            ResultCode r = open_image(reader_table(), test::MemoryFiles::open_callback(), files.user_data(),
                                      sample.path, true, image);
            // Refusal has one accepted form: no image is handed out and the code is
            // RESULT_NO_MATCH.
            if (r != RESULT_OK) {
                EXPECT_FALSE(image);
                EXPECT_EQ(r, RESULT_NO_MATCH) << sample.name;
                continue;
            }
            ++opened;
            exercise(*image);
            // Entry 40 lies beyond the two disks of the d88 sample. Whether or not a selection
            // succeeds, the image must still answer everything in the second pass.
            for (std::uint32_t entry : {1u, 0u, 40u}) (void)image->select_entry(entry);
            exercise(*image);
        }
        // The damage must leave some images readable, or the later operations go untested.
        EXPECT_GT(opened, 0) << sample.name;
    }
}

TEST(Robustness, RandomBytesOfEverySmallSize) {
    std::mt19937 rng(7);
    // Sizes start at 0 and grow by 1 to 17 bytes a step. The fixed seed gives the same sizes and
    // bytes on each run.
    for (std::size_t size = 0; size < 1200; size += 1 + rng() % 17) {
        Bytes bytes(size);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        // The same bytes are offered under several extensions and under none. No result code is
        // demanded, since random bytes could pass for an image.
        for (const char16_t* name : {u"/x.d88", u"/x.hfe", u"/x.fdx", u"/x.hdm", u"/x.slf", u"/x.fix", u"/x"}) {
            test::MemoryFiles files;
            files.put(name, bytes);
            DiskImagePtr image;
            ResultCode r =
                open_image(reader_table(), test::MemoryFiles::open_callback(), files.user_data(), name, true, image);
            if (r == RESULT_OK) exercise(*image);
        }
    }
}

}  // namespace
}  // namespace zota
