/*
 * Checks the reader of a floppy image kept as two files, an index that describes tracks and
 * sectors and a data file with the bytes of the stored sectors. A test makes both byte strings, by
 * hand or from a TwoDDisk with twod_files, puts them into MemoryFiles and calls open_2d, which
 * reaches them through an open callback. The resulting image is compared with values worked out
 * from the same description: track and sector info, sector reads, linear reads and geometry.
 * open_pair shares one static file set between its calls, so a call replaces what the one before
 * it put there.
 */
#include "formats/sector/twod.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/disk_builder.h"
#include "support/image_reads.h"
#include "support/memory_file.h"
#include "support/twod_builder.h"

namespace zota {
namespace {

using test::Bytes;
using test::TwoDDisk;
using test::TwoDFiles;
using test::TwoDSector;
using test::TwoDTrack;

constexpr char16_t INDEX[] = u"/disks/game.2hd";
constexpr char16_t DATA[] = u"/disks/game.DAT";

// Opens an index and its data file from memory; data_path empty: no data file.
ResultCode open_pair(const Bytes& index, const Bytes& data, DiskImagePtr& out,
                     const std::u16string& data_path = DATA) {
    // A local set would be gone by the time the caller reads from the image. Emptying it on each
    // call keeps a data file of an earlier call from being found, which the tests that expect a
    // failed open rely on.
    static test::MemoryFiles files;  // images keep their streams
    files = test::MemoryFiles{};
    files.put(INDEX, index);
    if (!data_path.empty()) files.put(data_path, data);
    return open_2d(test::MemoryFiles::open_callback(), files.user_data(), INDEX, true, out);
}

DiskImagePtr open_ok(const TwoDFiles& f) {
    DiskImagePtr image;
    // EXPECT, because the ASSERT macros of gtest do not compile in a function that returns a
    // value. A failed open therefore comes back as a null image, and callers test it before use.
    EXPECT_EQ(open_pair(f.index, f.data, image), RESULT_OK);
    return image;
}

// An index and data file written out by hand from the layout table, not by the
// builder: "2DD ver1.0", one cylinder; track 0 MFM with a stored sector C 0 H 0
// R 1 N 0 and a deleted fill sector (0xE5) C 0 H 0 R 2 N 1; track 1 FM, empty.
// The data file holds the stored sector: 00 01 .. 7F.
Bytes hand_written_index() {
    // Records follow each other without padding: 10 text bytes and the cylinder count, then 2
    // bytes per track and 8 per sector, here 11 + 2 + 16 + 2 = 31 bytes. One cylinder means two
    // tracks, so the empty one has its record too.
    return Bytes{'2', 'D', 'D', ' ', 'v', 'e', 'r', '1', '.', '0',  // version text
                 1,                                                 // cylinders
                 2, 1,                                              // track 0: 2 sectors, MFM
                 0, 0x00, 0, 0, 1, 0, 0, 0,                         // stored, C H R N N, not deleted
                 1, 0xE5, 0, 0, 2, 1, 1, 1,                         // fill E5, C H R N N, deleted
                 0, 0};                                             // track 1: no sectors, FM
}

Bytes hand_written_data() {
    Bytes d(128);
    // Each byte equals its offset, so a read from a wrong position shows up.
    for (int i = 0; i < 128; ++i) d[i] = static_cast<std::uint8_t>(i);
    return d;
}

TEST(TwoDReader, ReadsAHandWrittenPairFieldByField) {
    DiskImagePtr image;
    ASSERT_EQ(open_pair(hand_written_index(), hand_written_data(), image), RESULT_OK);
    // The data path is not passed to open_2d; it is derived from the index path.
    EXPECT_EQ(image->data_file_path(), DATA);
    DiskInfo disk;
    image->get_disk_info(disk);
    EXPECT_EQ(disk.track_count, 2u);
    EXPECT_EQ(disk.write_protected, 0);
    EXPECT_EQ(disk.density, DENSITY_2DD);

    TrackInfo t;
    image->get_track_info(0, t);
    ASSERT_EQ(t.absent, 0);
    EXPECT_EQ(t.sector_count, 2u);
    // An empty track differs from one that does not exist: one cylinder gives tracks 0 and 1, so
    // track 1 is present with no sectors and track 2 is absent.
    image->get_track_info(1, t);
    EXPECT_EQ(t.absent, 0);
    EXPECT_EQ(t.sector_count, 0u);
    image->get_track_info(2, t);
    EXPECT_EQ(t.absent, 1);

    SectorInfo s;
    image->get_sector_info(0, 0, s);
    EXPECT_EQ(s.absent, 0);
    EXPECT_TRUE(s.c == 0 && s.h == 0 && s.r == 1 && s.n == 0);
    EXPECT_EQ(s.fm, 0u);
    EXPECT_EQ(s.deleted, 0);
    EXPECT_EQ(s.status, STATUS_OK);
    EXPECT_EQ(s.size, 128u);
    image->get_sector_info(0, 1, s);
    EXPECT_TRUE(s.c == 0 && s.h == 0 && s.r == 2 && s.n == 1);
    EXPECT_EQ(s.deleted, 1);
    EXPECT_EQ(s.size, 256u);

    // The start value 9 is none of the expected results, so an output that was not written can be
    // told from one set to 0.
    std::uint8_t flag = 9, fill = 9;
    image->get_sector_fill(0, 0, flag, fill);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(fill, 9);  // left alone
    image->get_sector_fill(0, 1, flag, fill);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(fill, 0xE5);

    EXPECT_EQ(test::read_whole_sector(*image, 0, 0), hand_written_data());
    EXPECT_EQ(test::read_whole_sector(*image, 0, 1), Bytes(256, 0xE5));
    // 128 stored bytes and 256 fill bytes. A fill sector takes its full size in the linear view
    // although the data file holds nothing for it.
    EXPECT_EQ(image->linear_size(), 384u);
    Bytes linear = hand_written_data();
    linear.resize(384, 0xE5);
    EXPECT_EQ(test::linear_bytes(*image), linear);
    Geometry g = image->get_geometry();
    // Tracks without sectors do not count here, which leaves one track of two sectors. Their
    // sizes, 128 and 256, differ, and -1 stands for no common size.
    EXPECT_EQ(g.track_count, 1u);
    EXPECT_EQ(g.sectors_per_track, 2);
    EXPECT_EQ(g.sector_size, -1);
    std::uint8_t comment[8];
    std::uint32_t length = 0;
    EXPECT_FALSE(image->get_comment(comment, sizeof comment, length));
    EXPECT_EQ(image->select_entry(0), RESULT_BAD_FORMAT);
}

TEST(TwoDReader, VersionTextsAllTenBytes) {
    struct Version {
        const char* text;
        std::int32_t density;
    };
    for (const Version& v : {Version{test::TWOD_VERSION_2D, DENSITY_2D}, Version{test::TWOD_VERSION_2DD, DENSITY_2DD},
                             Version{test::TWOD_VERSION_2HD, DENSITY_2HD}}) {
        SCOPED_TRACE(v.text);
        TwoDFiles f = twod_files(test::twod_uniform(1, 2, 4, 1, v.text));
        DiskImagePtr image = open_ok(f);
        ASSERT_TRUE(image);
        DiskInfo disk;
        image->get_disk_info(disk);
        EXPECT_EQ(disk.density, v.density);
        // A text off by one byte anywhere is none of the three.
        for (int i = 0; i < 10; ++i) {
            // Adding 0xFF wraps to one less, and 0x20 turns a capital letter into its small one,
            // so a comparison that ignores case would fail here.
            for (std::uint8_t delta : {1, 0x20, 0xFF}) {
                Bytes index = f.index;
                index[i] = static_cast<std::uint8_t>(index[i] + delta);
                EXPECT_EQ(open_pair(index, f.data, image), RESULT_BAD_FORMAT) << i << " +" << int(delta);
            }
        }
    }
}

TEST(TwoDReader, SeventySevenCylinders) {
    DiskImagePtr image = open_ok(twod_files(test::twod_uniform(77, 2, 8, 3)));
    ASSERT_TRUE(image);
    DiskInfo disk;
    image->get_disk_info(disk);
    // 77 cylinders of two heads make 154 tracks; with 8 sectors of 1024 bytes each that is 154 *
    // 8192 = 1261568 bytes.
    EXPECT_EQ(disk.track_count, 154u);
    EXPECT_EQ(disk.density, DENSITY_2HD);
    EXPECT_EQ(image->linear_size(), 1261568u);
    TwoDSector id;
    // Track 153 is 2 * 76 + 1, and index 7 is R 8 because R starts at 1. As the very last sector,
    // it depends on the sizes of all sectors before it being added up correctly.
    id.c = 76, id.h = 1, id.r = 8, id.n = 3;
    EXPECT_EQ(test::read_whole_sector(*image, 153, 7), test::twod_sector_data(id));
}

TEST(TwoDReader, FillSectorsAndEmptyTracksInEveryView) {
    TwoDDisk d;
    d.version = test::TWOD_VERSION_2D;
    d.tracks.resize(4);
    d.tracks[0].mfm = false;
    for (std::uint8_t r = 1; r <= 5; ++r) {
        TwoDSector s;
        // R 1 to 5 get 128, 256, 128, 256 and 128 bytes. R 2 and R 3 become fills of 0x20 and
        // 0x30, so stored sectors lie on both sides of the fills.
        s.r = r;
        s.n = r % 2 ? 0 : 1;
        if (r == 2 || r == 3) s.fill = static_cast<std::uint8_t>(0x10 * r);
        d.tracks[0].sectors.push_back(s);
    }
    // Track 1 holds no sectors; track 2 a fill sector of the largest size.
    TwoDSector big;
    big.c = 1, big.r = 1, big.n = 7, big.fill = 0x4E;
    d.tracks[2].sectors.push_back(big);
    TwoDSector last;
    last.c = 1, last.h = 1, last.r = 3, last.n = 2;
    d.tracks[3].sectors.push_back(last);
    const TwoDFiles f = twod_files(d);
    // Just the stored sectors count: R 1, R 4 and R 5 of track 0 and the 512-byte sector of track
    // 3.
    EXPECT_EQ(f.data.size(), 128u + 256 + 128 + 512);
    DiskImagePtr image = open_ok(f);
    ASSERT_TRUE(image);

    Bytes expected;
    for (const TwoDTrack& t : d.tracks)
        for (const TwoDSector& s : t.sectors) {
            // The condition asks whether a fill is set, not what it is, so a fill byte of 0 would
            // still count as a fill.
            Bytes b = s.fill ? Bytes(128u << s.n, *s.fill) : test::twod_sector_data(s);
            expected.insert(expected.end(), b.begin(), b.end());
        }
    EXPECT_EQ(image->linear_size(), expected.size());
    EXPECT_EQ(test::linear_bytes(*image), expected);
    // Odd pieces across stored and fill sectors.
    Bytes pieces(expected.size());
    // 77 divides none of the sector sizes, so pieces straddle borders: the second covers bytes 77
    // to 153 and passes from stored R 1 into fill R 2 at 128. Of the 17792 bytes the last piece
    // gets 5, hence the minimum.
    for (std::size_t at = 0; at < pieces.size(); at += 77) {
        const std::size_t n = std::min<std::size_t>(77, pieces.size() - at);
        ASSERT_EQ(image->read_linear(at, std::span<std::uint8_t>(pieces.data() + at, n)), RESULT_OK);
    }
    EXPECT_EQ(pieces, expected);

    SectorInfo s;
    image->get_sector_info(0, 2, s);
    EXPECT_EQ(s.fm, 1u);
    std::uint8_t flag = 0, fill = 0;
    image->get_sector_fill(0, 2, flag, fill);
    EXPECT_TRUE(flag == 1 && fill == 0x30);
    EXPECT_EQ(test::read_whole_sector(*image, 0, 2), Bytes(128, 0x30));
    EXPECT_EQ(test::read_whole_sector(*image, 2, 0), Bytes(16384, 0x4E));
    TrackInfo t;
    image->get_track_info(1, t);
    EXPECT_TRUE(t.absent == 0 && t.sector_count == 0);
    Geometry g = image->get_geometry();
    // Tracks 0, 2 and 3 hold sectors. Their counts, 5, 1 and 1, differ, so there is no common
    // number per track.
    EXPECT_EQ(g.track_count, 3u);
    EXPECT_EQ(g.sectors_per_track, -1);
}

TEST(TwoDReader, NoTracksAndNoData) {
    TwoDDisk d;
    d.cylinders = 0;
    DiskImagePtr image;
    const TwoDFiles f = twod_files(d);
    // The version text and the cylinder count are the whole index. The data file is empty but
    // present; a missing one would make the open fail.
    ASSERT_EQ(f.index.size(), 11u);
    ASSERT_EQ(open_pair(f.index, {}, image), RESULT_OK);
    DiskInfo disk;
    image->get_disk_info(disk);
    EXPECT_EQ(disk.track_count, 0u);
    EXPECT_EQ(image->linear_size(), 0u);
}

TEST(TwoDReader, BytesAfterTheLastRecordAreIgnored) {
    TwoDFiles f = twod_files(test::twod_uniform(2, 2, 3, 1));
    // The cylinder count decides where the records end, not the length of the index. Were these
    // bytes parsed as a track record, 0xFF would be refused as a sector count.
    f.index.resize(f.index.size() + 500, 0xFF);
    EXPECT_TRUE(open_ok(f));
}

TEST(TwoDReader, RejectsBadPairs) {
    const TwoDDisk good = test::twod_uniform(2, 2, 4, 1);
    struct Case {
        const char* name;
        // change edits the description before twod_files writes it out, which puts a wrong value
        // in its proper place; damage then cuts or lengthens the finished bytes.
        std::function<void(TwoDDisk&)> change;
        std::function<void(TwoDFiles&)> damage;
        ResultCode result;
    };
    // A generic lambda, so that the same object converts to both function types.
    auto none = [](auto&) {};
    const Case cases[] = {
        {"index of 10 bytes", none, [](TwoDFiles& f) { f.index.resize(10); }, RESULT_BAD_FORMAT},
        {"records past the end", [](TwoDDisk& d) { d.cylinders = 3; }, none, RESULT_BAD_FORMAT},
        {"heads past the end", [](TwoDDisk& d) { d.cylinders = 200; }, none, RESULT_BAD_FORMAT},
        {"entries past the end", none, [](TwoDFiles& f) { f.index.pop_back(); }, RESULT_BAD_FORMAT},
        {"27 sectors", [](TwoDDisk& d) { d.tracks[1].count = 27; }, none, RESULT_BAD_FORMAT},
        {"MFM flag 2", [](TwoDDisk& d) { d.tracks[2].mfm_flag = 2; }, none, RESULT_BAD_FORMAT},
        {"data flag 2", [](TwoDDisk& d) { d.tracks[0].sectors[1].data_flag = 2; }, none, RESULT_BAD_FORMAT},
        {"H 2", [](TwoDDisk& d) { d.tracks[3].sectors[0].h = 2; }, none, RESULT_BAD_FORMAT},
        {"N 8", [](TwoDDisk& d) { d.tracks[3].sectors[3].n = 8, d.tracks[3].sectors[3].fill = 0; }, none,
         RESULT_BAD_FORMAT},
        {"N bytes 5 and 6 differ", [](TwoDDisk& d) { d.tracks[1].sectors[2].n_again = 2; }, none, RESULT_BAD_FORMAT},
        {"deleted flag 2", [](TwoDDisk& d) { d.tracks[0].sectors[0].deleted_flag = 2; }, none, RESULT_BAD_FORMAT},
        {"data file a byte long", none, [](TwoDFiles& f) { f.data.push_back(0); }, RESULT_BAD_FORMAT},
        {"data file a byte short", none, [](TwoDFiles& f) { f.data.pop_back(); }, RESULT_BAD_FORMAT},
        {"fill sector stored too", [](TwoDDisk& d) { d.tracks[0].sectors[0].data_flag = 1; }, none,
         RESULT_BAD_FORMAT},
    };
    for (const Case& c : cases) {
        // Starting from a fresh copy of the good disk keeps the cases independent of each other
        // and of their order.
        TwoDDisk d = good;
        c.change(d);
        TwoDFiles f = twod_files(d);
        c.damage(f);
        DiskImagePtr image;
        EXPECT_EQ(open_pair(f.index, f.data, image), c.result) << c.name;
        EXPECT_FALSE(image) << c.name;
    }
}

TEST(TwoDReader, DataFileBesideTheIndex) {
    // The last dot of the file name starts the part that is replaced: "game.v2.2dd" keeps ".v2",
    // and "game." loses its bare dot. A name without a dot gets the extension appended.
    EXPECT_EQ(twod_data_path(u"/disks/game.2hd", u".DAT"), u"/disks/game.DAT");
    EXPECT_EQ(twod_data_path(u"/disks/game", u".DAT"), u"/disks/game.DAT");
    EXPECT_EQ(twod_data_path(u"/disks/game.v2.2dd", u".dat"), u"/disks/game.v2.dat");
#ifdef _WIN32
    // A dot in a directory name must not be taken for the start of an extension. Backslash
    // separates directories on Windows, so that form is checked there.
    EXPECT_EQ(twod_data_path(u"C:\\disk.s\\game", u".DAT"), u"C:\\disk.s\\game.DAT");
#else
    EXPECT_EQ(twod_data_path(u"/disk.s/game", u".DAT"), u"/disk.s/game.DAT");
#endif
    EXPECT_EQ(twod_data_path(u"game.2d", u".DAT"), u"game.DAT");
    EXPECT_EQ(twod_data_path(u"/disks/game.", u".DAT"), u"/disks/game.DAT");

    const TwoDFiles f = twod_files(test::twod_uniform(1, 2, 2, 1));
    DiskImagePtr image;
    // Only "game.dat": taken when "game.DAT" does not exist.
    ASSERT_EQ(open_pair(f.index, f.data, image, u"/disks/game.dat"), RESULT_OK);
    EXPECT_EQ(image->data_file_path(), u"/disks/game.dat");
    // Neither: the open fails as for a missing input.
    image.reset();
    // The image was cleared first because the open above succeeded; otherwise the null check at
    // the end of this group would see the old one.
    EXPECT_EQ(open_pair(f.index, f.data, image, u""), RESULT_OPEN_FAILED);
    // A mixed-case extension or the right name in another directory is not accepted as a
    // substitute.
    EXPECT_EQ(open_pair(f.index, f.data, image, u"/disks/game.Dat"), RESULT_OPEN_FAILED);
    EXPECT_EQ(open_pair(f.index, f.data, image, u"/other/game.DAT"), RESULT_OPEN_FAILED);
    EXPECT_FALSE(image);

    // Both: "game.DAT" is the one.
    test::MemoryFiles files;
    files.put(INDEX, f.index);
    files.put(u"/disks/game.DAT", f.data);
    // Three bytes cannot match an index of 4 sectors of 256 bytes, so picking this file would fail
    // the open as well as the path check.
    files.put(u"/disks/game.dat", Bytes(3, 0));
    ASSERT_EQ(open_2d(test::MemoryFiles::open_callback(), files.user_data(), INDEX, true, image), RESULT_OK);
    EXPECT_EQ(image->data_file_path(), u"/disks/game.DAT");
}

TEST(TwoDReader, OpenCallbackAnswersForEitherFile) {
    const TwoDFiles f = twod_files(test::twod_uniform(1, 2, 2, 1));
    struct Files {
        test::MemoryFiles files;
        int data_answer = 0;
    };
    // The opens below pass 0 as the user value, so the callback has to reach its state without it;
    // a static needs no capture.
    static Files state;
    state.files = test::MemoryFiles{};
    state.files.put(INDEX, f.index);
    state.files.put(DATA, f.data);
    auto callback = [](std::u16string_view path, bool read_only, FileStreamPtr& out, std::uint64_t) -> int {
        if (path != INDEX && state.data_answer != 0) return state.data_answer;
        return test::MemoryFiles::open_callback()(path, read_only, out, state.files.user_data());
    };
    DiskImagePtr image;
    // The index opens normally in all three rounds, so the result comes from the answer for the
    // data file: 1 stops, -1 fails, 0 goes on.
    state.data_answer = 1;
    EXPECT_EQ(open_2d(callback, 0, INDEX, true, image), RESULT_STOP);
    state.data_answer = -1;
    EXPECT_EQ(open_2d(callback, 0, INDEX, true, image), RESULT_OPEN_FAILED);
    EXPECT_FALSE(image);
    state.data_answer = 0;
    EXPECT_EQ(open_2d(callback, 0, INDEX, true, image), RESULT_OK);

    // These two ignore the path, so the index gets the same answer as a data file would.
    auto fail = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return -1; };
    auto stop = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return 1; };
    image.reset();
    EXPECT_EQ(open_2d(fail, 0, INDEX, true, image), RESULT_OPEN_FAILED);
    EXPECT_EQ(open_2d(stop, 0, INDEX, true, image), RESULT_STOP);
    EXPECT_FALSE(image);
}

}  // namespace
}  // namespace zota
