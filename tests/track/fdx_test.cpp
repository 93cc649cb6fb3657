/*
 * Checks the FDX image reader by describing disks as FdxDisk values, turning them into file bytes
 * with build_fdx and opening those with open_fdx. The file is a 256-byte header followed by track
 * blocks of one common size, each a 16-byte track header and then its bit stream. Opening reads
 * and decodes the streams; the track, sector and linear queries afterwards are answered from that
 * result. A refused open leaves the image pointer null, so a test has to check the pointer or the
 * result code before it queries anything.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/bytes.h"
#include "formats/track/fdx.h"
#include "support/counting_file.h"
#include "support/fdx_builder.h"
#include "support/image_reads.h"
#include "support/memory_file.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using test::Bytes;
using test::EncTrack;
using test::FdxDisk;

// Four sectors numbered R 1 to 4 with size code 1, which is 256 bytes each, so a decoded track
// adds 1024 bytes to the linear view. The tests' offsets and totals rest on these sizes.
EncTrack small_track(int c, int h) {
    return test::standard_track(false, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 4, 1);
}

// Slots run through the heads of one cylinder before the next cylinder: with two heads, slot k
// holds cylinder k / 2, head k % 2.
FdxDisk small_disk(int cylinders = 2, int heads = 2) { return test::fdx_disk(cylinders, heads, small_track); }

// Returns the result code instead of asserting on it, for tests that expect a refusal or accept
// several outcomes.
ResultCode open(const Bytes& bytes, DiskImagePtr& image) { return test::open_bytes(open_fdx, bytes, image, u"d.fdx"); }

// For images that have to open. Callers still assert the pointer, since a null one must end the
// test before it is dereferenced.
DiskImagePtr open_ok(const Bytes& bytes) { return test::open_ok(open_fdx, bytes, u"d.fdx"); }

Bytes read_sector(DiskImage& image, std::uint32_t track, std::uint32_t sector) {
    return test::read_whole_sector(image, track, sector);
}

TEST(Fdx, DecodesEveryTrackBlock) {
    FdxDisk disk = small_disk();
    DiskImagePtr image = open_ok(test::build_fdx(disk));
    ASSERT_TRUE(image);
    Geometry g = image->get_geometry();
    EXPECT_EQ(g.track_count, 4u);
    EXPECT_EQ(g.sectors_per_track, 4);
    EXPECT_EQ(g.sector_size, 256);
    // The IDs decoded from each stream must agree with the slot the block sits in, so a block read
    // from the wrong offset shows up as a wrong C or H even if it decodes cleanly.
    for (std::uint32_t k = 0; k < 4; ++k) {
        TrackInfo ti;
        image->get_track_info(k, ti);
        ASSERT_EQ(ti.absent, 0);
        EXPECT_EQ(ti.sector_count, 4u);
        EXPECT_EQ(ti.bitstream_detail, 1);
        EXPECT_EQ(ti.bitstream_length, disk.tracks[k].stream.size());
        EXPECT_EQ(ti.encoding, 0);
        EXPECT_EQ(ti.gap4a_count, 80u);
        for (std::uint32_t s = 0; s < 4; ++s) {
            SectorInfo si;
            image->get_sector_info(k, s, si);
            EXPECT_EQ(si.c, k / 2);
            EXPECT_EQ(si.h, k % 2);
            EXPECT_EQ(si.r, s + 1);
            EXPECT_EQ(si.fm, 0u);
            EXPECT_EQ(si.bitstream_detail, 1);
            EXPECT_EQ(read_sector(*image, k, s), test::sector_pattern(si.c, si.h, si.r, 256));
        }
    }
    // Offset 256 * 5 + 100 = 1380 lies past track 0's 1024 bytes by 356, which is byte 100 of the
    // second sector of slot 1: cylinder 0, head 1, R 2.
    Bytes piece(10);
    EXPECT_EQ(image->read_linear(256 * 5 + 100, piece), RESULT_OK);
    Bytes want = test::sector_pattern(0, 1, 2, 256);
    EXPECT_EQ(piece, Bytes(want.begin() + 100, want.begin() + 110));
}

TEST(Fdx, DiskTypeGivesTheDensity) {
    // Types 1 and 2 both come out as 2HD. Type 3 is refused at open, which the header cases below
    // check, so these three are the whole range.
    const std::pair<std::uint32_t, std::int32_t> cases[] = {{0, DENSITY_2D}, {1, DENSITY_2HD}, {2, DENSITY_2HD}};
    for (auto [type, density] : cases) {
        FdxDisk disk = small_disk(1, 2);
        disk.header.disk_type = type;
        DiskImagePtr image = open_ok(test::build_fdx(disk));
        ASSERT_TRUE(image);
        DiskInfo di;
        image->get_disk_info(di);
        EXPECT_EQ(di.density, density) << type;
        EXPECT_EQ(di.track_count, 2u);
        EXPECT_EQ(di.write_protected, 0);
    }
}

// One change to a valid image and the result it must give. The offset counts from the start of the
// file, and the text only labels failures.
struct HeaderCase {
    const char* what;
    std::size_t offset;
    int width;  // 1 or 4 bytes
    std::uint32_t value;
    ResultCode expected;
};

// Each row is applied alone, so an expected refusal can only come from that field. Values that are
// malformed in themselves give RESULT_BAD_FORMAT; sizes and counts that merely reach far beyond
// the file give RESULT_READ_FAILED. Rows expecting RESULT_OK pin down what must stay accepted,
// such as bytes the reader does not examine.
const HeaderCase HEADER_CASES[] = {
    {"signature", 0, 1, 'f', RESULT_BAD_FORMAT},
    {"signature end", 2, 1, 'Y', RESULT_BAD_FORMAT},
    {"version 2", 3, 1, 2, RESULT_BAD_FORMAT},
    {"version 4", 3, 1, 4, RESULT_BAD_FORMAT},
    {"unexamined bytes", 4, 4, 0xDEADBEEF, RESULT_OK},
    {"disk type 3", 68, 4, 3, RESULT_BAD_FORMAT},
    {"disk type high", 68, 4, 0x100, RESULT_BAD_FORMAT},
    {"bit rate 250", 80, 4, 250, RESULT_BAD_FORMAT},
    {"bit rate 1000", 80, 4, 1000, RESULT_OK},
    {"rpm 300", 84, 4, 300, RESULT_OK},
    {"rpm 301", 84, 4, 301, RESULT_BAD_FORMAT},
    {"flag 1", 88, 4, 1, RESULT_OK},
    {"flag 2", 88, 4, 2, RESULT_BAD_FORMAT},
    {"unexamined 92", 92, 4, 0xFFFFFFFF, RESULT_OK},
    {"zero cylinders", 72, 4, 0, RESULT_BAD_FORMAT},
    {"zero heads", 76, 4, 0, RESULT_BAD_FORMAT},
    {"block smaller than a track header", 100, 4, 15, RESULT_BAD_FORMAT},
    {"a header cannot ask for gigabytes", 72, 4, 0xFFFFFFFF, RESULT_READ_FAILED},
    {"huge blocks past the end", 100, 4, 0x80000000, RESULT_READ_FAILED},
};

TEST(Fdx, HeaderFieldsOutsideTheirValuesAreRefused) {
    const Bytes good = test::build_fdx(small_disk());
    for (const HeaderCase& c : HEADER_CASES) {
        Bytes bytes = good;
        // The signature and version are single bytes; writing four there would also overwrite
        // their neighbours and blur which byte caused the refusal. The other fields are
        // little-endian 32-bit values.
        if (c.width == 1)
            bytes[c.offset] = static_cast<std::uint8_t>(c.value);
        else
            put_le32(bytes.data(), c.offset, c.value);
        DiskImagePtr image;
        EXPECT_EQ(open(bytes, image), c.expected) << c.what;
        // The image must be set exactly when the open succeeds, never left half built beside an
        // error code.
        EXPECT_EQ(image != nullptr, c.expected == RESULT_OK) << c.what;
    }
}

TEST(Fdx, StreamOfBitsTakesWholeBytes) {
    // 8m bits take m bytes; one bit more takes m + 1, which a block of 16 + m
    // bytes can no longer hold.
    const Bytes stream = test::fdx_stream(small_track(0, 0));
    // The bit count is rounded up to bytes: 8m - 7 bits still need m bytes, 8m + 1 need m + 1. The
    // case 0xFFFFFFFF guards the rounding itself, because adding 7 in 32 bits would wrap to 6 and
    // give a length of 0 that fits any block.
    const std::uint32_t m = static_cast<std::uint32_t>(stream.size());
    struct Case {
        std::uint32_t bits, block_size;
        ResultCode expected;
        std::uint32_t length;
    } cases[] = {
        {8 * m, 16 + m, RESULT_OK, m},
        {8 * m + 1, 16 + m, RESULT_BAD_FORMAT, 0},
        {8 * m + 1, 16 + m + 1, RESULT_OK, m + 1},
        {8 * m - 7, 16 + m, RESULT_OK, m},
        {0xFFFFFFFF, 16 + m, RESULT_BAD_FORMAT, 0},
    };
    for (const Case& c : cases) {
        FdxDisk disk;
        disk.header.heads = 1;
        disk.header.block_size = c.block_size;
        disk.tracks.push_back({stream, c.bits});
        Bytes bytes = test::build_fdx(disk);
        DiskImagePtr image;
        ASSERT_EQ(open(bytes, image), c.expected) << c.bits;
        // The refused cases end here, as they have no image to ask for a length.
        if (!image) continue;
        TrackInfo ti;
        image->get_track_info(0, ti);
        EXPECT_EQ(ti.bitstream_length, c.length) << c.bits;
        EXPECT_EQ(ti.sector_count, 4u) << c.bits;
    }
}

// Memory follows the streams, not what a header claims: a stream longer than
// any track is refused before anything that large is allocated.
TEST(Fdx, OverlongStreamIsRefused) {
    // The first track is a good one because an image without any sector is refused with the same
    // RESULT_BAD_FORMAT. With it present, the only reason left for a refusal is the length of the
    // all-zero second stream: 1048576 bytes pass, 1048577 do not.
    const Bytes good = test::fdx_stream(small_track(0, 0));
    for (std::uint32_t bytes : {1u << 20, (1u << 20) + 1}) {
        FdxDisk disk;
        disk.header.heads = 1;
        disk.header.block_size = 16 + bytes;
        disk.tracks.push_back({good, std::nullopt});
        disk.tracks.push_back({Bytes(bytes, 0x00), std::nullopt});
        DiskImagePtr image;
        EXPECT_EQ(open(test::build_fdx(disk), image), bytes <= (1u << 20) ? RESULT_OK : RESULT_BAD_FORMAT) << bytes;
    }
}

// One read of a track header and one of its stream per track at open, and none
// afterwards, however many sectors the tracks hold.
TEST(Fdx, ReadsEachTrackOnceAtOpenOnly) {
    FdxDisk disk = test::fdx_disk(10, 2, [](int c, int h) {
        return test::track_2hd_18x512(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h));
    });
    test::CountingFile file(test::build_fdx(disk));
    DiskImagePtr image;
    ASSERT_EQ(file.open(open_fdx, image), RESULT_OK);
    const std::uint32_t tracks = 20;
    // One read for the file header and two per track allow at most 41. Fewer are fine, since a
    // track header may arrive together with the stream before it.
    EXPECT_LE(file.reads(), 1 + 2 * tracks);
    const std::uint64_t opened = file.reads();
    Bytes all(image->linear_size());
    ASSERT_EQ(all.size(), tracks * 18u * 512);
    for (std::size_t at = 0; at < all.size(); at += 65536) {
        // The 184320 bytes are read as 65536, 65536 and 53248. A track holds 9216 bytes, so the
        // pieces begin and end inside tracks and each read has to cross several of them.
        const std::size_t n = std::min<std::size_t>(65536, all.size() - at);
        ASSERT_EQ(image->read_linear(at, std::span<std::uint8_t>(all.data() + at, n)), RESULT_OK);
    }
    Bytes want = test::sector_pattern(9, 1, 18, 512);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), all.end() - 512));
    Bytes dest(MAX_SECTOR_SIZE);
    EXPECT_EQ(image->read_sector(0, 0, dest), RESULT_OK);
    EXPECT_EQ(file.reads(), opened);
}

// A track's header comes with the stream before it where little lies between
// them; farther apart, it is read on its own. The sectors are the same either way.
TEST(Fdx, TrackHeaderIsReadWithThePreviousStreamWhenClose) {
    const Bytes stream = test::fdx_stream(small_track(0, 0));
    const auto m = static_cast<std::uint32_t>(stream.size());
    // With three tracks, close blocks cost the file header, the first track header and three
    // streams, 5 reads in all. Far blocks cost a header and a stream per track plus the file
    // header, 7 reads. The limit is inclusive: 4096 bytes of padding are still read through, 4097
    // are not.
    struct Case {
        std::uint32_t padding;  // between a stream and the next block
        std::uint64_t reads;    // file header, first track header, then per track
    } cases[] = {{0, 2 + 3}, {1, 2 + 3}, {4096, 2 + 3}, {4097, 2 + 2 * 3 - 1}, {30000, 2 + 2 * 3 - 1}};
    for (const Case& c : cases) {
        FdxDisk disk = test::fdx_disk(3, 1, small_track);
        disk.header.block_size = 16 + m + c.padding;
        test::CountingFile file(test::build_fdx(disk));
        DiskImagePtr image;
        ASSERT_EQ(file.open(open_fdx, image), RESULT_OK) << c.padding;
        EXPECT_EQ(file.reads(), c.reads) << c.padding;
        for (std::uint32_t k = 0; k < 3; ++k)
            for (std::uint32_t s = 0; s < 4; ++s)
                EXPECT_EQ(read_sector(*image, k, s), test::sector_pattern(k, 0, s + 1, 256)) << c.padding;
    }
}

// A file cut in its header is no FDX file; cut in its blocks, it opens damaged:
// what lies before the cut is read, and each track slot the cut costs is named
// with where the file ends.
TEST(Fdx, FileCutShortOpensDamagedWithWhatItHolds) {
    FdxDisk disk = small_disk();
    const Bytes good = test::build_fdx(disk);
    // The end of the last track's stream, which is the last byte position the reader depends on.
    // The bytes after it are only spare room in the last block, and the assertion below makes sure
    // there are some, so that cuts in that room can be told from cuts that lose data.
    const std::uint64_t needed = test::fdx_stream_offset(disk, 3) + disk.tracks[3].stream.size();
    ASSERT_LT(needed, good.size());  // the last block has room to spare
    EXPECT_GT(test::open_cut_files(open_fdx, u"d.fdx", good, 256 + 16, needed, 3, RESULT_OK), 10u);
}

TEST(Fdx, EmptyAndUndecodableTracksAreAbsent) {
    FdxDisk disk = small_disk(2, 2);
    disk.tracks[1].bits = 0;
    // A fixed seed makes the noise the same on every run, so whether it happens to contain a
    // sector cannot vary.
    std::mt19937 rng(7);
    for (auto& b : disk.tracks[2].stream) b = static_cast<std::uint8_t>(rng());
    DiskImagePtr image = open_ok(test::build_fdx(disk));
    ASSERT_TRUE(image);
    for (std::uint32_t k = 0; k < 4; ++k) {
        TrackInfo ti;
        image->get_track_info(k, ti);
        EXPECT_EQ(ti.absent, k == 1 || k == 2 ? 1 : 0) << k;
    }
    // Absent tracks take no room in the linear view: only slots 0 and 3 count, 2 * 4 * 256 = 2048
    // bytes.
    EXPECT_EQ(image->linear_size(), 2u * 4 * 256);
}

TEST(Fdx, FmTrackDecodesFromTheFirstBit) {
    FdxDisk disk = test::fdx_disk(1, 2, [](int c, int h) {
        return h == 0 ? test::track_2hd_26x128_fm(0, 0) : small_track(c, h);
    });
    // The same FM track half a cell late, as an HFE side would hold it.
    disk.tracks.push_back({test::encode_track(test::track_2hd_26x128_fm(1, 0), false, true), std::nullopt});
    // The track appended above makes three streams, so the geometry has to become 1 cylinder by 3
    // heads for slot 2 to exist.
    disk.header.cylinders = 1;
    disk.header.heads = 3;
    DiskImagePtr image = open_ok(test::build_fdx(disk));
    ASSERT_TRUE(image);
    TrackInfo ti;
    image->get_track_info(0, ti);
    EXPECT_EQ(ti.encoding, 1);
    ASSERT_EQ(ti.sector_count, 26u);
    SectorInfo si;
    image->get_sector_info(0, 25, si);
    EXPECT_EQ(si.fm, 1u);
    EXPECT_EQ(si.r, 26);
    EXPECT_EQ(read_sector(*image, 0, 25), test::sector_pattern(0, 0, 26, 128));
    // Half a cell late, the walk misses it; the scan finds it, one raw bit in.
    image->get_track_info(2, ti);
    EXPECT_EQ(ti.absent, 0);
    EXPECT_EQ(ti.encoding, 1);
    EXPECT_EQ(ti.sector_count, 26u);
    EXPECT_EQ(ti.gap4a_count, 0u);
    // The stream in slot 2 was encoded for cylinder 1, head 0, and its pattern follows those IDs,
    // not the slot's position on the disk.
    EXPECT_EQ(read_sector(*image, 2, 25), test::sector_pattern(1, 0, 26, 128));
}

TEST(Fdx, ImageWithoutAnySectorIsNotRecognised) {
    FdxDisk disk;
    disk.header.heads = 1;
    std::mt19937 rng(11);
    for (int k = 0; k < 3; ++k) {
        Bytes noise(5000);
        for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
        disk.tracks.push_back({noise, std::nullopt});
    }
    DiskImagePtr image;
    EXPECT_EQ(open(test::build_fdx(disk), image), RESULT_BAD_FORMAT);
    EXPECT_FALSE(image);
    // One decodable track among noise is enough for the image to be accepted.
    disk.tracks[1].stream = test::fdx_stream(small_track(1, 0));
    EXPECT_EQ(open(test::build_fdx(disk), image), RESULT_OK);
}

TEST(Fdx, DeletedDataMarkIsReportedAsDeleted) {
    EncTrack t = small_track(0, 0);
    t.sectors[2].deleted = true;
    FdxDisk disk;
    disk.header.heads = 1;
    disk.tracks.push_back({test::fdx_stream(t), std::nullopt});
    DiskImagePtr image = open_ok(test::build_fdx(disk));
    ASSERT_TRUE(image);
    SectorInfo si;
    image->get_sector_info(0, 2, si);
    EXPECT_EQ(si.deleted, 1);
    EXPECT_EQ(si.status, STATUS_DELETED);
    // The mark byte sits on top of the three A1 sync bytes: F8 for deleted data, where a normal
    // MFM sector has FB.
    EXPECT_EQ(si.data_mark, 0xF8A1A1A1u);
    // The neighbouring sector must stay normal, so the deleted state belongs to one sector and not
    // to the track.
    image->get_sector_info(0, 1, si);
    EXPECT_EQ(si.deleted, 0);
    EXPECT_EQ(si.status, STATUS_OK);
}

// What the image serves was decoded at open: a file damaged or cut under it
// afterwards changes nothing.
TEST(Fdx, SectorsAreThoseReadAtOpen) {
#ifdef _WIN32
    GTEST_SKIP() << "an input open for reading shares no writing on Windows: it cannot change under the image";
#else
    test::TempDir dir;
    EncTrack t = small_track(0, 0);
    FdxDisk disk;
    disk.header.heads = 1;
    disk.tracks.push_back({test::fdx_stream(t), std::nullopt});
    disk.tracks.push_back({test::fdx_stream(small_track(1, 0)), std::nullopt});
    dir.write("d.fdx", test::build_fdx(disk));
    DiskImagePtr image;
    ASSERT_EQ(open_fdx(test::open_uncached_stream, 0, test::u16(dir.file("d.fdx")), true, image), RESULT_OK);

    // Gives the place of each sector's data within the encoded stream, so that the write below
    // lands 100 bytes into the raw data of sector index 3, the one read back afterwards.
    test::EncodedTrack layout = test::encode_track_with_layout(t, false);
    {
        // The enclosing block closes the file, which flushes the zeros before the file is cut.
        std::fstream f(dir.file("d.fdx"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(test::fdx_stream_offset(disk, 0) + layout.data_offset[3] + 100));
        f.write("\0\0\0", 3);
    }
    // 300 bytes leave the 256-byte file header, the 16-byte track header and 28 bytes of the first
    // stream. The second track's block is gone completely, yet its first sector must still be
    // readable below.
    std::filesystem::resize_file(dir.file("d.fdx"), 300);
    Bytes dest(MAX_SECTOR_SIZE);
    ASSERT_EQ(image->read_sector(0, 3, dest), RESULT_OK);
    const Bytes want = test::sector_data(t.sectors[3]);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), dest.begin()));
    Bytes tail(10);
    // 3 * 256 + 246 = 1014, so these ten bytes are the last of track 0, the end of the sector that
    // was overwritten in the file.
    EXPECT_EQ(image->read_linear(3 * 256 + 246, tail), RESULT_OK);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), want.end() - 10));
    ASSERT_EQ(image->read_sector(1, 0, dest), RESULT_OK);
#endif
}

TEST(Fdx, RandomBytesAfterAValidHeaderNeverCrash) {
    const Bytes good = test::build_fdx(small_disk());
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        Bytes bytes = good;
        // Random track headers and streams; now and then random geometry too.
        for (std::size_t i = 256; i < bytes.size(); ++i)
            if (rng() % 3 == 0) bytes[i] = static_cast<std::uint8_t>(rng());
        // Taken from the untouched image, so the writes below hit the four real track headers even
        // in rounds that go on to change the block size in the header.
        const std::uint32_t block_size = le32(good.data(), 100);
        // Without this, the field at offset 12 would often hold a huge random number and be
        // refused at once; values below 60000 let more rounds get as far as decoding.
        for (std::uint32_t k = 0; k < 4; ++k) put_le32(bytes.data(), 256 + k * block_size + 12, rng() % 60000);
        // Picks the cylinder count at 72 or the head count at 76 and sets it to 0 to 8, so zero
        // and counts larger than the file holds both occur.
        if (round % 4 == 0) put_le32(bytes.data(), 72 + 4 * (rng() % 2), rng() % 9);
        if (round % 7 == 0) put_le32(bytes.data(), 100, rng() % 9000);
        // The new length runs from 256 to the full size: the file header stays whole and the cut
        // falls somewhere in the blocks or not at all.
        bytes.resize(256 + rng() % (bytes.size() - 255));
        DiskImagePtr image;
        ResultCode r = open(bytes, image);
        ASSERT_TRUE(r == RESULT_OK || r == RESULT_READ_FAILED || r == RESULT_BAD_FORMAT) << round << " " << r;
        if (r != RESULT_OK) continue;
        // An image that did open must also survive having its whole linear view read, whatever
        // sectors the noise left in it.
        Bytes all(image->linear_size());
        ResultCode lr = image->read_linear(0, all);
        EXPECT_TRUE(lr == RESULT_OK || lr == RESULT_READ_FAILED);
    }
}

TEST(Fdx, FailedOpenLeavesTheImageUnset) {
    DiskImagePtr image;
    // 100 bytes are less than the 256-byte file header, so the failed read is reported rather than
    // the wrong signature that the zeros would also be.
    EXPECT_EQ(open(Bytes(100, 0), image), RESULT_READ_FAILED);
    EXPECT_FALSE(image);
    // An opener that returns 1 without supplying a stream: the open must end with RESULT_STOP,
    // distinct from a read failure, and leave the image null.
    auto stop = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return 1; };
    EXPECT_EQ(open_fdx(stop, 0, u"x.fdx", true, image), RESULT_STOP);
    EXPECT_FALSE(image);
}

}  // namespace
}  // namespace zota
