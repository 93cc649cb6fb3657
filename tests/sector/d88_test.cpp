#include "formats/sector/d88.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/raw_image.h"
#include "support/d88_builder.h"
#include "support/disk_builder.h"
#include "support/memory_file.h"

namespace zota {
namespace {

using test::Bytes;
using test::D88Disk;
using test::D88Sector;
using test::D88Track;

ResultCode open_d88_bytes(const Bytes& bytes, DiskImagePtr& out) {
    return test::open_bytes(open_d88, bytes, out, u"disk.d88");
}

// As probing meets it: under a name that is no D88's, read strictly.
ResultCode open_d88_probed(const Bytes& bytes, DiskImagePtr& out) {
    return test::open_bytes(open_d88, bytes, out, u"disk.img");
}

// A track of the given sectors numbered 1.. on (c, h) with size code n.
D88Track track_of(std::uint8_t c, std::uint8_t h, int sectors, std::uint8_t n = 1) {
    // Only the ID fields are set here. The other fields keep their D88Sector defaults, and the
    // tests change them afterwards where they matter. Size code n gives 128 << n data bytes, so
    // the default of 1 means 256.
    D88Track t;
    for (int r = 1; r <= sectors; ++r) {
        D88Sector s;
        s.c = c;
        s.h = h;
        s.r = static_cast<std::uint8_t>(r);
        s.n = n;
        t.sectors.push_back(s);
    }
    return t;
}

// Disk with `tracks` slots holding sectors (one per cylinder, head 0).
D88Disk disk_with_tracks(int tracks, std::uint8_t media) {
    D88Disk d;
    d.media = media;
    // Slot t gets cylinder t with head 0, so the used slots are consecutive and their number
    // equals `tracks`. Size code 0 keeps each track to one 128-byte sector.
    for (int t = 0; t < tracks; ++t) d.tracks.push_back(track_of(static_cast<std::uint8_t>(t), 0, 1, 0));
    return d;
}

// A D88 file written out by hand from the layout table, not by the builder: one
// disk "ABC", write-protected, 2DD, one FM sector C 2 H 1 R 5 N 0 in slot 5,
// deleted, status 0xB0, data 00 01 02 .. 7F.
Bytes hand_written_d88() {
    // The header is 0x20 bytes plus 164 four-byte track offsets, 0x20 + 656 = 688. One 16-byte
    // sector header and 128 data bytes follow, which makes 832 in total.
    Bytes f(688 + 16 + 128, 0);
    f[0] = 'A', f[1] = 'B', f[2] = 'C';        // 0x00 name, NUL-terminated
    f[0x1A] = 0x10;                            // write-protected
    f[0x1B] = 0x10;                            // media 2DD
    f[0x1C] = 0x40, f[0x1D] = 0x03;            // disk size 0x340 = 832
    // Offsets are little-endian, so 0x2B0 is stored as B0 02. Every other entry stays 0, which
    // marks its slot as having no track.
    f[0x20 + 4 * 5] = 0xB0, f[0x21 + 4 * 5] = 0x02;  // track slot 5 at 0x2B0 = 688
    const std::uint8_t sh[16] = {2, 1, 5, 0,        // C H R N
                                 1, 0,              // one sector in the track
                                 0x40, 0x10, 0xB0,  // FM, deleted, status
                                 0, 0, 0, 0, 0,     // reserved
                                 0x80, 0x00};       // 128 data bytes
    std::copy(sh, sh + 16, f.begin() + 688);
    for (int i = 0; i < 128; ++i) f[688 + 16 + i] = static_cast<std::uint8_t>(i);
    return f;
}

TEST(D88Reader, ReadsAHandWrittenFileFieldByField) {
    DiskImagePtr image;
    ASSERT_EQ(open_d88_bytes(hand_written_d88(), image), RESULT_OK);
    DiskInfo disk;
    image->get_disk_info(disk);
    // The count is the number of table slots, not of tracks in use: 164 here although a single
    // slot is filled.
    EXPECT_EQ(disk.track_count, 164u);
    EXPECT_EQ(disk.write_protected, 1);
    EXPECT_EQ(disk.density, DENSITY_2DD);
    std::uint8_t name[32];
    std::uint32_t length = 0;
    ASSERT_TRUE(image->get_comment(name, sizeof name, length));
    EXPECT_EQ(std::string(name, name + length), "ABC");
    TrackInfo track;
    // Slot 4 has offset 0 and must come back as absent, next to the filled slot 5.
    image->get_track_info(4, track);
    EXPECT_EQ(track.absent, 1);
    image->get_track_info(5, track);
    EXPECT_EQ(track.absent, 0);
    EXPECT_EQ(track.sector_count, 1u);
    SectorInfo s;
    image->get_sector_info(5, 0, s);
    EXPECT_EQ(s.c, 2);
    EXPECT_EQ(s.h, 1);
    EXPECT_EQ(s.r, 5);
    EXPECT_EQ(s.n, 0);
    EXPECT_NE(s.fm, 0u);
    EXPECT_EQ(s.deleted, 1);
    EXPECT_EQ(s.status, 0xB0);
    EXPECT_EQ(s.size, 128u);
    Bytes data(MAX_SECTOR_SIZE);
    ASSERT_EQ(image->read_sector(5, 0, data), RESULT_OK);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(data[i], i);
    // The linear view holds present sectors only, so the empty slots add nothing to the 128 bytes.
    EXPECT_EQ(image->linear_size(), 128u);

    // And the writer gives the same bytes back.
    Bytes out;
    // Byte equality also proves that the writer puts the track back in slot 5 and carries over the
    // FM mark, the deleted mark and the status byte.
    ASSERT_EQ(test::write_to_memory(write_d88, *image, out), RESULT_OK);
    EXPECT_EQ(out, hand_written_d88());
}

// Holds its own copy of the data, because all_sectors reads every sector into the same buffer.
struct ImageSector {
    SectorInfo info;
    Bytes data;
};

// Every present sector of an image, in slot order, with its data.
std::vector<ImageSector> all_sectors(DiskImage& image) {
    std::vector<ImageSector> out;
    DiskInfo disk;
    image.get_disk_info(disk);
    Bytes buffer(MAX_SECTOR_SIZE);
    for (std::uint32_t t = 0; t < disk.track_count; ++t) {
        TrackInfo ti;
        image.get_track_info(t, ti);
        // Slot and index are not recorded in the result. Two images therefore compare equal when
        // their present sectors match in sequence, even if one of them keeps absent entries that
        // the other has dropped.
        if (ti.absent) continue;
        for (std::uint32_t s = 0; s < ti.sector_count; ++s) {
            ImageSector sector;
            image.get_sector_info(t, s, sector.info);
            if (sector.info.absent) continue;
            // This has to be EXPECT: the ASSERT macros return without a value and cannot be used
            // in a function that returns one. The loop goes on after a failed read, and the test
            // is marked as failed.
            EXPECT_EQ(image.read_sector(t, s, buffer), RESULT_OK);
            sector.data.assign(buffer.begin(), buffer.begin() + sector.info.size);
            out.push_back(sector);
        }
    }
    return out;
}

void expect_same_sectors(DiskImage& a, DiskImage& b) {
    std::vector<ImageSector> x = all_sectors(a), y = all_sectors(b);
    // The loop below indexes y by positions of x, so the sizes must agree first. A failing ASSERT
    // leaves this helper but not the test that called it.
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        SCOPED_TRACE(i);
        const SectorInfo &p = x[i].info, &q = y[i].info;
        EXPECT_EQ(p.c, q.c);
        EXPECT_EQ(p.h, q.h);
        EXPECT_EQ(p.r, q.r);
        EXPECT_EQ(p.n, q.n);
        // Sources may use different non-zero values for FM, so only zero against non-zero is
        // compared.
        EXPECT_EQ(p.fm != 0, q.fm != 0);
        EXPECT_EQ(p.deleted, q.deleted);
        EXPECT_EQ(p.status, q.status);
        EXPECT_EQ(p.size, q.size);
        EXPECT_EQ(x[i].data, y[i].data);
    }
}

// ---------------------------------------------------------------------------
// Reading.

TEST(D88Reader, DescribesEverySectorField) {
    D88Disk d;
    d.name = "GAMES";
    d.write_protect = 0x10;
    d.media = 0x10;
    d.tracks.push_back(track_of(0, 0, 3, 0));
    // Slot 0 is FM with 128-byte sectors and slot 2 is not FM with 1024-byte ones, so per-track
    // values that leak from one track into another would show.
    for (D88Sector& s : d.tracks[0].sectors) s.fm = true;
    d.tracks.push_back(D88Track{});  // slot 1 not present
    d.tracks.push_back(track_of(1, 0, 2, 3));
    d.tracks[2].sectors[0].deleted = true;
    d.tracks[2].sectors[0].status = STATUS_DELETED;
    d.tracks[2].sectors[1].status = STATUS_DATA_CRC;
    const Bytes file = d88_bytes(d);

    DiskImagePtr image;
    ASSERT_EQ(open_d88_bytes(file, image), RESULT_OK);
    DiskInfo info;
    image->get_disk_info(info);
    EXPECT_EQ(info.track_count, 164u);
    EXPECT_EQ(info.write_protected, 1);
    EXPECT_EQ(info.density, DENSITY_2DD);

    TrackInfo ti;
    image->get_track_info(1, ti);
    EXPECT_EQ(ti.absent, 1);
    EXPECT_EQ(ti.sector_count, 0u);
    image->get_track_info(2, ti);
    EXPECT_EQ(ti.absent, 0);
    EXPECT_EQ(ti.sector_count, 2u);

    SectorInfo si;
    image->get_sector_info(0, 2, si);
    EXPECT_EQ(si.r, 3);
    EXPECT_EQ(si.n, 0);
    EXPECT_NE(si.fm, 0u);
    EXPECT_EQ(si.size, 128u);
    image->get_sector_info(2, 0, si);
    EXPECT_EQ(si.c, 1);
    EXPECT_EQ(si.fm, 0u);
    EXPECT_EQ(si.deleted, 1);
    EXPECT_EQ(si.status, STATUS_DELETED);
    EXPECT_EQ(si.size, 1024u);
    image->get_sector_info(2, 1, si);
    EXPECT_EQ(si.deleted, 0);
    EXPECT_EQ(si.status, STATUS_DATA_CRC);
    // Index 2 is one past the two sectors of this track. Asking for its info reports an absent
    // sector, while reading it below gives RESULT_READ_FAILED.
    image->get_sector_info(2, 2, si);
    EXPECT_EQ(si.absent, 1);

    Bytes data(MAX_SECTOR_SIZE);
    ASSERT_EQ(image->read_sector(2, 1, data), RESULT_OK);
    // This sector carries a data CRC status, yet the read succeeds and returns its stored bytes.
    // The error is reported through the status field alone.
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 1024), test::d88_sector_data(d.tracks[2].sectors[1]));
    EXPECT_EQ(image->read_sector(2, 2, data), RESULT_READ_FAILED);

    Geometry g = image->get_geometry();
    // Geometry counts the tracks that hold sectors, 2 of the 164 slots. The tracks have 3 and 2
    // sectors of 128 and 1024 bytes, and -1 stands for a value that is not uniform.
    EXPECT_EQ(g.track_count, 2u);
    EXPECT_EQ(g.sectors_per_track, -1);
    EXPECT_EQ(g.sector_size, -1);

    // The linear view joins the data in slot order and skips slot 1: 3 * 128 + 2 * 1024 = 2432
    // bytes, deleted and CRC-marked sectors included.
    Bytes expected;
    for (int t : {0, 2})
        for (const D88Sector& s : d.tracks[t].sectors) {
            Bytes b = test::d88_sector_data(s);
            expected.insert(expected.end(), b.begin(), b.end());
        }
    EXPECT_EQ(test::linear_bytes(*image), expected);
}

TEST(D88Reader, CommentIsTheDiskName) {
    struct Case {
        std::string name;
        std::uint32_t capacity;
        std::string copied;
    };
    const Case cases[] = {
        {"ABC", 255, "ABC"},
        {"ABCDEFGHIJKLMNOPQ", 255, "ABCDEFGHIJKLMNOPQ"},  // 17 bytes, no NUL: the field ends it
        {"ABCDEFGHIJKLMNOPQ", 5, "ABCDE"},
        {"", 255, ""},
    };
    for (const Case& c : cases) {
        D88Disk d = test::d88_uniform(1, 1, 1, 1);
        d.name = c.name;
        Bytes file = d88_bytes(d);
        // The name field is bytes 0 to 16, so 0x11 is the first byte behind it. For the 17-byte
        // name there is no NUL in between, and a reader that searched on for one would return an
        // 18th character.
        file[0x11] = 'Z';  // the reserved bytes behind the name are not part of it
        DiskImagePtr image;
        ASSERT_EQ(open_d88_bytes(file, image), RESULT_OK);
        // The 0xEE fill shows which bytes get_comment touched, and the 999 below shows that the
        // length is set even when the name is empty.
        std::string out(300, '\xEE');
        std::uint32_t length = 999;
        ASSERT_TRUE(image->get_comment(reinterpret_cast<std::uint8_t*>(out.data()), c.capacity, length));
        EXPECT_EQ(length, c.copied.size());
        EXPECT_EQ(out.substr(0, length), c.copied);
        EXPECT_EQ(out[length], '\xEE');  // no terminator
    }
}

TEST(D88Reader, TrackCountRule) {
    struct Case {
        const char* name;
        std::function<void(D88Disk&)> shape;
        std::uint32_t track_count;
    };
    // A track offset of 0x2A0 = 0x20 + 160 * 4 points to where a 160-entry table would end, so the
    // table can have no more than 160 slots. With offsets from 0x2B0 on, all 164 entries count.
    const Case cases[] = {
        {"tracks after a full table", [](D88Disk&) {}, 164},
        {"first track at 0x2A0", [](D88Disk& d) { d.first_track = 0x2A0; }, 160},
        // Only the first 160 entries count then, so slot 163 is never read.
        {"0x2A0 in an entry past slot 160", [](D88Disk& d) { d.offsets[163] = 0x2A0; }, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D88Disk d = test::d88_uniform(2, 2, 4, 1);
        c.shape(d);
        DiskImagePtr image;
        ASSERT_EQ(open_d88_bytes(d88_bytes(d), image), RESULT_OK);
        DiskInfo info;
        image->get_disk_info(info);
        EXPECT_EQ(info.track_count, c.track_count);
        // The four tracks in use, from 2 cylinders with 2 heads, must be found under either table
        // length.
        EXPECT_EQ(image->get_geometry().track_count, 4u);
    }
}

TEST(D88Reader, MediaByteGivesDensity) {
    struct Case {
        std::uint8_t media;
        int tracks;
        std::int32_t density;
    };
    // Media byte 0x00 covers both 1D and 2D, and the number of tracks decides: up to 42 gives 1D,
    // and 43 gives 2D. The other media bytes are expected to map directly, and unknown ones such
    // as 0x50 give DENSITY_UNSET.
    const Case cases[] = {
        {0x00, 40, DENSITY_1D},  {0x00, 42, DENSITY_1D},  {0x00, 43, DENSITY_2D},   {0x10, 40, DENSITY_2DD},
        {0x20, 40, DENSITY_2HD}, {0x30, 80, DENSITY_1D},  {0x40, 80, DENSITY_1DD},  {0x50, 40, DENSITY_UNSET},
        {0xFF, 80, DENSITY_UNSET},
    };
    for (const Case& c : cases) {
        // The cast to int prints the media byte as a number instead of a character.
        SCOPED_TRACE(testing::Message() << int(c.media) << " / " << c.tracks);
        DiskImagePtr image;
        ASSERT_EQ(open_d88_bytes(d88_bytes(disk_with_tracks(c.tracks, c.media)), image), RESULT_OK);
        DiskInfo info;
        image->get_disk_info(info);
        EXPECT_EQ(info.density, c.density);
    }
}

TEST(D88Reader, SelectsDisksOfAMultiDiskFile) {
    std::vector<D88Disk> disks;
    for (int i = 0; i < 3; ++i) {
        // Disk i has 1 + i cylinders and 4 + i sectors per track, so name, geometry and size all
        // tell which disk is selected.
        D88Disk d = test::d88_uniform(1 + i, 2, 4 + i, 1);
        d.name = "DISK" + std::to_string(i);
        disks.push_back(d);
    }
    DiskImagePtr image;
    ASSERT_EQ(open_d88_bytes(test::d88_file(disks), image), RESULT_OK);

    // Both lambdas capture image by reference and ask it anew on each call, so they follow the
    // current selection.
    auto name = [&]() {
        std::string out(17, 0);
        std::uint32_t n = 0;
        image->get_comment(reinterpret_cast<std::uint8_t*>(out.data()), 17, n);
        return out.substr(0, n);
    };
    auto sectors_per_track = [&]() { return image->get_geometry().sectors_per_track; };
    EXPECT_EQ(name(), "DISK0");
    EXPECT_EQ(sectors_per_track(), 4);
    ASSERT_EQ(image->select_entry(1), RESULT_OK);
    EXPECT_EQ(name(), "DISK1");
    EXPECT_EQ(sectors_per_track(), 5);
    EXPECT_EQ(image->linear_size(), 2u * 2 * 5 * 256);
    EXPECT_EQ(test::linear_bytes(*image).size(), image->linear_size());
    ASSERT_EQ(image->select_entry(2), RESULT_OK);
    EXPECT_EQ(name(), "DISK2");
    // Entries are numbered from 0, so 3 is one past the last. A failed selection must leave the
    // earlier disk in place, which the next line checks by name.
    EXPECT_EQ(image->select_entry(3), RESULT_NO_MATCH);
    EXPECT_EQ(name(), "DISK2");
    ASSERT_EQ(image->select_entry(0), RESULT_OK);
    EXPECT_EQ(name(), "DISK0");
    // Data comes from the selected disk, not the first one in the file.
    ASSERT_EQ(image->select_entry(2), RESULT_OK);
    Bytes data(MAX_SECTOR_SIZE);
    // Slot 5 with sector index 5 exists only on the third disk, which has 3 * 2 slots of 6
    // sectors. The first disk ends at slot 1.
    ASSERT_EQ(image->read_sector(5, 5, data), RESULT_OK);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 256), test::d88_sector_data(disks[2].tracks[5].sectors[5]));
}

TEST(D88Reader, TrackWhoseFirstHeaderCountsNoSectors) {
    D88Disk d = test::d88_uniform(3, 1, 4, 1);
    d.tracks[1].sectors.resize(1);
    // The header and its 256 data bytes still take up 272 bytes in the file. The reader must step
    // over them to find slot 2 where its offset says, because tracks have to follow each other
    // without a gap.
    d.tracks[1].sectors[0].count = 0;  // still one header and its data to step over
    DiskImagePtr image;
    ASSERT_EQ(open_d88_bytes(d88_bytes(d), image), RESULT_OK);
    TrackInfo ti;
    image->get_track_info(1, ti);
    // The slot has an offset, so the track is present but empty. Geometry and linear size below
    // then count only the other two tracks, 2 * 4 * 256 bytes.
    EXPECT_EQ(ti.absent, 0);
    EXPECT_EQ(ti.sector_count, 0u);
    image->get_track_info(2, ti);
    EXPECT_EQ(ti.sector_count, 4u);
    SectorInfo si;
    image->get_sector_info(2, 3, si);
    EXPECT_EQ(si.c, 2);
    EXPECT_EQ(si.r, 4);
    EXPECT_EQ(image->get_geometry().track_count, 2u);
    EXPECT_EQ(image->linear_size(), 8u * 256);
}

TEST(D88Reader, SectorDataPastTheDiskIsRefusedAtOpen) {
    // Cut short: the last sector's data runs past the disk size and the file.
    D88Disk d = test::d88_uniform(1, 1, 2, 1);
    Bytes cut = d88_bytes(d);
    cut.resize(cut.size() - 100);
    put_le32(cut.data(), 0x1C, static_cast<std::uint32_t>(cut.size()));
    // Two disks whose sizes add up, but the first one's data runs into the second.
    Bytes first = d88_bytes(d);
    const std::uint32_t whole = static_cast<std::uint32_t>(first.size());
    Bytes overlapping = test::d88_file({d, d});
    put_le32(overlapping.data(), 0x1C, whole - 256);
    put_le32(overlapping.data(), whole - 256 + 0x1C, whole + 256);
    for (const Bytes* file : {&cut, &overlapping}) {
        DiskImagePtr image;
        EXPECT_EQ(open_d88_probed(*file, image), RESULT_BAD_FORMAT);
        EXPECT_FALSE(image);
    }
    // Under a D88 name the cut file is damaged, converted only to salvage it;
    // the overlap is a size field repaired (see the quirk table).
    DiskImagePtr image;
    ASSERT_EQ(open_d88_bytes(cut, image), RESULT_OK);
    EXPECT_FALSE(image->damage().empty());
}

TEST(D88Reader, OpenCallbackStopAndFailure) {
    DiskImagePtr image;
    // A callback result of 1 becomes RESULT_STOP and -1 becomes RESULT_OPEN_FAILED. Neither lambda
    // sets a stream, so the reader must check the result before using one.
    auto stop = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return 1; };
    auto fail = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return -1; };
    EXPECT_EQ(open_d88(stop, 0, u"a.d88", true, image), RESULT_STOP);
    EXPECT_EQ(open_d88(fail, 0, u"a.d88", true, image), RESULT_OPEN_FAILED);
    EXPECT_FALSE(image);
}

// ---------------------------------------------------------------------------
// Bad inputs: each gives its result, without a crash, a hang or a huge allocation.

struct BadCase {
    const char* name;
    std::function<Bytes()> make;
    ResultCode result;                     // read strictly, as probing reads it
    bool repaired_under_d88_name = false;  // a D88 name reads it with repairs (the quirk table)
};

// Four tracks of four 256-byte sectors: 688 + 16 * 272 = 5040 bytes.
Bytes one_disk() { return d88_bytes(test::d88_uniform(2, 2, 4, 1)); }

std::vector<BadCase> bad_cases() {
    return {
        {"empty file", [] { return Bytes(); }, RESULT_NO_MATCH},
        {"shorter than a header", [] { return Bytes(500, 0); }, RESULT_READ_FAILED},
        {"33 disks",
         [] { return test::d88_file(std::vector<D88Disk>(33, test::d88_uniform(1, 1, 1, 0))); },
         RESULT_BAD_FORMAT},
        {"32 disks then a short tail",
         [] {
             Bytes b = test::d88_file(std::vector<D88Disk>(32, test::d88_uniform(1, 1, 1, 0)));
             b.resize(b.size() + 10);
             return b;
         },
         RESULT_BAD_FORMAT, true},
        {"disk size past the end",
         [] {
             Bytes b = one_disk();
             put_le32(b.data(), 0x1C, static_cast<std::uint32_t>(b.size() + 1));
             return b;
         },
         RESULT_BAD_FORMAT, true},
        {"bytes after the last disk",
         [] {
             Bytes b = one_disk();
             b.resize(b.size() + 100);
             return b;
         },
         RESULT_READ_FAILED, true},
        {"disk size 0", [] {
             Bytes b = one_disk();
             put_le32(b.data(), 0x1C, 0);
             return b;
         },
         RESULT_BAD_FORMAT, true},
        {"disk size below the header",
         [] {
             Bytes b(688, 0);
             put_le32(b.data(), 0x1C, 100);
             return b;
         },
         RESULT_READ_FAILED},
        {"disk size 0xFFFFFFFF",
         [] {
             Bytes b = one_disk();
             put_le32(b.data(), 0x1C, 0xFFFFFFFFu);
             return b;
         },
         RESULT_BAD_FORMAT, true},
        {"sector count 65535",
         [] {
             D88Disk d = test::d88_uniform(2, 2, 4, 1);
             d.tracks[2].sectors[0].count = 65535;
             return d88_bytes(d);
         },
         RESULT_BAD_FORMAT},
        {"sector counts that together exceed the disk",
         [] {
             D88Disk d = test::d88_uniform(40, 2, 1, 0);
             for (D88Track& t : d.tracks) t.sectors[0].count = 100;
             return d88_bytes(d);
         },
         RESULT_BAD_FORMAT},
        {"more sectors counted than stored",
         [] {
             D88Disk d = test::d88_uniform(1, 1, 16, 0);
             d.tracks[0].sectors[0].count = 20;
             return d88_bytes(d);
         },
         RESULT_READ_FAILED},
        {"track offset near 2^32",
         [] {
             D88Disk d = test::d88_uniform(2, 2, 4, 1);
             d.offsets[1] = 0xFFFFFFF8u;
             return d88_bytes(d);
         },
         RESULT_READ_FAILED, true},
        {"first track offset past the end",
         [] {
             D88Disk d = test::d88_uniform(2, 2, 4, 1);
             d.offsets[0] = 0x80000000u;
             return d88_bytes(d);
         },
         RESULT_READ_FAILED},
        {"gap between tracks",
         [] {
             D88Disk d = test::d88_uniform(2, 2, 4, 1);
             d.gap_after_each_track = 16;
             return d88_bytes(d);
         },
         RESULT_BAD_FORMAT, true},
        {"tracks out of slot order",
         [] {
             D88Disk d = test::d88_uniform(2, 1, 4, 1);
             Bytes b = d88_bytes(d);
             std::uint32_t t0 = le32(b.data(), 0x20), t1 = le32(b.data(), 0x24);
             put_le32(b.data(), 0x20, t1);
             put_le32(b.data(), 0x24, t0);
             return b;
         },
         RESULT_BAD_FORMAT, true},
        {"N = 7",
         [] {
             D88Disk d = test::d88_uniform(1, 1, 1, 7);
             return d88_bytes(d);
         },
         RESULT_BAD_FORMAT, true},
        {"N = 255",
         [] {
             D88Disk d = test::d88_uniform(1, 1, 2, 1);
             d.tracks[0].sectors[1].n = 255;
             d.tracks[0].sectors[1].data = Bytes(256, 0);
             d.tracks[0].sectors[1].size_field = 256;
             return d88_bytes(d);
         },
         RESULT_BAD_FORMAT, true},
        {"data size not 128 << N",
         [] {
             D88Disk d = test::d88_uniform(1, 1, 2, 1);
             d.tracks[0].sectors[1].size_field = 255;
             return d88_bytes(d);
         },
         RESULT_BAD_FORMAT, true},
    };
}

TEST(D88Reader, RejectsBadInputs) {
    for (const BadCase& c : bad_cases()) {
        SCOPED_TRACE(c.name);
        DiskImagePtr image;
        EXPECT_EQ(open_d88_probed(c.make(), image), c.result);
        EXPECT_FALSE(image);
        if (c.repaired_under_d88_name) continue;
        // Refused, or damaged: converted only to salvage what is there.
        const ResultCode r = open_d88_bytes(c.make(), image);
        EXPECT_TRUE(r != RESULT_OK || !image->damage().empty()) << r;
    }
}

TEST(D88Reader, ABadSecondDiskFailsOnlyItsSelection) {
    D88Disk bad = test::d88_uniform(1, 1, 2, 1);
    bad.tracks[0].sectors[1].size_field = 100;
    DiskImagePtr image;
    ASSERT_EQ(open_d88_probed(test::d88_file({test::d88_uniform(1, 1, 2, 1), bad}), image), RESULT_OK);
    EXPECT_EQ(image->select_entry(1), RESULT_BAD_FORMAT);
}

// ---------------------------------------------------------------------------
// Writing.

TEST(D88Writer, WritesExactHeaderAndSectorHeaders) {
    test::TestDisk src;
    src.density = DENSITY_2HD;
    src.write_protected = true;
    src.comment = "MY DISK";
    src.tracks.resize(4);
    for (int r = 1; r <= 3; ++r) {
        test::TestSector s;
        s.r = static_cast<std::uint8_t>(r);
        s.n = 0;
        s.fm = true;
        src.tracks[0].sectors.push_back(s);
    }
    src.tracks[1].absent = true;
    test::TestSector deleted;
    deleted.c = 1;
    deleted.r = 1;
    deleted.n = 2;
    deleted.deleted = true;
    deleted.status = STATUS_DELETED;
    // Copies the deleted sector with its data settings, so that only the absent flag keeps it out
    // of the file.
    test::TestSector gone = deleted;
    gone.r = 2;
    gone.absent = true;
    test::TestSector crc = deleted;
    crc.r = 3;
    crc.deleted = false;
    crc.status = STATUS_DATA_CRC;
    crc.n = 7;  // written whole, although the reader stops at N = 6
    src.tracks[2].sectors = {deleted, gone, crc};
    // The vector above already holds its own copy, so these changes affect slot 3 alone.
    gone.c = 1;
    gone.h = 1;
    src.tracks[3].sectors = {gone};  // a track of absent sectors is not written
    test::MemoryDisk disk(src);

    Bytes out;
    ASSERT_EQ(test::write_to_memory(write_d88, disk, out), RESULT_OK);

    // The same disk as a description of the file.
    D88Disk expected;
    expected.write_protect = 0x10;
    expected.name = "MY DISK";
    expected.media = 0x20;
    // Three tracks are enough: slot 3 has nothing to write, so its offset must be 0 like that of
    // the unused slots.
    expected.tracks.resize(3);
    for (const test::TestSector& s : src.tracks[0].sectors)
        expected.tracks[0].sectors.push_back(D88Sector{s.c, s.h, s.r, s.n, true, false, 0, {}, {}, {}});
    // The data is passed explicitly, taken from the source sector. The FM sectors above leave it
    // empty, so there both builders have to produce the same default bytes.
    expected.tracks[2].sectors.push_back(
        D88Sector{1, 0, 1, 2, false, true, STATUS_DELETED, test::sector_bytes(deleted), {}, {}});
    expected.tracks[2].sectors.push_back(
        D88Sector{1, 0, 3, 7, false, false, STATUS_DATA_CRC, test::sector_bytes(crc), {}, {}});
    EXPECT_EQ(out, d88_bytes(expected));

    // And a few bytes spelled out.
    ASSERT_GE(out.size(), 688u + 16);
    const Bytes name = {'M', 'Y', ' ', 'D', 'I', 'S', 'K'};
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 7), name);             // the comment as name
    EXPECT_EQ(Bytes(out.begin() + 7, out.begin() + 0x1A), Bytes(0x1A - 7, 0));  // NUL-padded, zero reserved
    EXPECT_EQ(out[0x1A], 0x10);
    EXPECT_EQ(out[0x1B], 0x20);
    EXPECT_EQ(le32(out.data(), 0x1C), out.size());
    EXPECT_EQ(le32(out.data(), 0x20), 688u);
    EXPECT_EQ(le32(out.data(), 0x24), 0u);
    // Slot 2 follows directly after the three FM sectors of slot 0, at 688 + 432 = 1120. Slots 1
    // and 3 have offset 0.
    EXPECT_EQ(le32(out.data(), 0x28), 688u + 3 * (16 + 128));
    EXPECT_EQ(le32(out.data(), 0x2C), 0u);
    const std::uint8_t first[16] = {0, 0, 1, 0, 3, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 128, 0};
    EXPECT_EQ(Bytes(out.begin() + 688, out.begin() + 704), Bytes(first, first + 16));
    const std::size_t t2 = 688 + 3 * (16 + 128);
    // The sector count is 2, not 3, because the absent sector is left out. The two 0x10 bytes are
    // the deleted mark and the status, and 00 02 is the size 512.
    const std::uint8_t del[16] = {1, 0, 1, 2, 2, 0, 0, 0x10, 0x10, 0, 0, 0, 0, 0, 0x00, 0x02};
    EXPECT_EQ(Bytes(out.begin() + t2, out.begin() + t2 + 16), Bytes(del, del + 16));
    // The second stored header begins after 16 + 512 bytes, and its size field is at byte 14. 128
    // << 7 = 16384 still fits the 16-bit field.
    EXPECT_EQ(le16(out.data(), t2 + 16 + 512 + 14), 16384u);
    EXPECT_EQ(out.size(), t2 + 16 + 512 + 16 + 16384);
}

TEST(D88Writer, NameCarriesTheSourceCommentUpTo17Bytes) {
    struct Case {
        std::string comment;
        std::string name;
    } cases[] = {{"", ""}, {"DISK A", "DISK A"}, {"EXACTLY 17 BYTES!", "EXACTLY 17 BYTES!"},
                 {"A COMMENT LONGER THAN THE NAME", "A COMMENT LONGER "}};
    for (const Case& c : cases) {
        test::TestDisk d = test::uniform_disk(1, 1, 1, 1);
        d.comment = c.comment;
        test::MemoryDisk disk(d);
        Bytes out;
        ASSERT_EQ(test::write_to_memory(write_d88, disk, out), RESULT_OK);
        // 0x1A bytes cover the 17-byte name and the 9 reserved bytes behind it, so a long comment
        // that spilled over would show. A name of exactly 17 bytes has no NUL inside its field.
        Bytes expected(0x1A, 0);
        std::copy(c.name.begin(), c.name.end(), expected.begin());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 0x1A), expected) << c.comment;
    }
}

TEST(D88Writer, DensityGivesMediaByte) {
    struct Case {
        std::int32_t density;
        std::uint8_t media;
    };
    // The mapping loses detail: 1D shares 0x00 with 2D, and 1DD shares 0x10 with 2DD. Unset and
    // unknown densities such as 17 become 0x20, the byte for 2HD.
    const Case cases[] = {{DENSITY_2D, 0x00},  {DENSITY_2DD, 0x10}, {DENSITY_2HD, 0x20},  {DENSITY_1D, 0x00},
                          {DENSITY_1DD, 0x10}, {DENSITY_UNSET, 0x20}, {17, 0x20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.density);
        EXPECT_EQ(d88_media_from_density(c.density), c.media);
        test::MemoryDisk disk(test::uniform_disk(1, 1, 1, 1, false, c.density));
        Bytes out;
        ASSERT_EQ(test::write_to_memory(write_d88, disk, out), RESULT_OK);
        EXPECT_EQ(out[0x1B], c.media);
    }
}

TEST(D88Writer, SectorsPastSlot163DoNotFit) {
    // 168 slots: the last four cannot be stored, so nothing is written silently short.
    test::MemoryDisk wide(test::uniform_disk(84, 2, 1, 0));
    EXPECT_FALSE(source_fits(wide, D88_CAPACITY));
    Bytes out;
    EXPECT_EQ(test::write_to_memory(write_d88, wide, out), RESULT_WRITE_FAILED);

    // Empty slots past 163 are no loss.
    test::TestDisk d = test::uniform_disk(84, 2, 1, 0);
    // The slots stay in the source but hold no sectors. Whether a disk fits therefore depends on
    // where its sectors are, not on its slot count.
    for (std::size_t t = 164; t < d.tracks.size(); ++t) d.tracks[t].sectors.clear();
    test::MemoryDisk narrow(d);
    EXPECT_TRUE(source_fits(narrow, D88_CAPACITY));
    ASSERT_EQ(test::write_to_memory(write_d88, narrow, out), RESULT_OK);
    // All 164 slots are used, each with one 16-byte header and 128 data bytes: 688 + 23616 =
    // 24304.
    EXPECT_EQ(out.size(), 688u + 164 * (16 + 128));
    DiskImagePtr image;
    ASSERT_EQ(open_d88_bytes(out, image), RESULT_OK);
    EXPECT_EQ(image->get_geometry().track_count, 164u);
}

TEST(D88Writer, FailuresGiveTheirResult) {
    test::MemoryDisk disk(test::uniform_disk(1, 1, 2, 1));
    // An error from the source must come through as it is, not turned into RESULT_WRITE_FAILED.
    disk.fail_sector_reads = RESULT_READ_FAILED;
    Bytes out;
    EXPECT_EQ(test::write_to_memory(write_d88, disk, out), RESULT_READ_FAILED);
}

// ---------------------------------------------------------------------------
// Round trips.

ResultCode open_file(ReaderFunction reader, const std::string& path, DiskImagePtr& out) {
    return reader(open_input_stream, 0, test::u16(path), true, out);
}

ResultCode write_file(WriterFunction writer, const std::string& path, DiskImage& source) {
    FileStreamPtr out = create_file_stream(test::u16(path));
    if (!out) return RESULT_CREATE_FAILED;
    ResultCode r = writer(*out, source);
    // The stream is closed even when the writer failed. A failed close replaces the writer's
    // result, because data may not have reached the file.
    return out->close() ? r : RESULT_WRITE_FAILED;
}

Bytes position_bytes(std::size_t size) {
    Bytes b(size);
    // i * 13 gives a pattern that repeats every 256 bytes, and i >> 9 changes it from one 512-byte
    // block to the next: byte 0 is 0 and byte 512 is 1. Blocks stored in the wrong place then show
    // up.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 13) ^ (i >> 9));
    return b;
}

TEST(D88RoundTrip, RawToD88ToRaw) {
    struct Case {
        const char* name;
        std::size_t size;
        std::int32_t density;
    };
    // 1D and 2D are both written as media byte 0x00. The expected densities come back because the
    // one-sided image uses no more than 42 tracks and the last image uses more.
    const Case cases[] = {
        {"disk.hdm", 1261568, DENSITY_2HD},
        {"disk.hdb", 1021696, DENSITY_2HD},  // FM track 0 of 128-byte sectors, interleaved R
        {"disk.dd9", 184320, DENSITY_1D},    // one side, odd slots absent
        {"disk.hdm", 737280, DENSITY_2D},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
        const Bytes original = position_bytes(c.size);
        dir.write(c.name, original);
        DiskImagePtr raw;
        ASSERT_EQ(open_file(open_raw, dir.file(c.name), raw), RESULT_OK);
        ASSERT_EQ(write_file(write_d88, dir.file("mid.d88"), *raw), RESULT_OK);

        DiskImagePtr d88;
        ASSERT_EQ(open_file(open_d88, dir.file("mid.d88"), d88), RESULT_OK);
        DiskInfo info;
        d88->get_disk_info(info);
        EXPECT_EQ(info.density, c.density);
        // Compares sectors before going back to raw, so a failure shows whether an ID field or the
        // data went wrong on the way into D88.
        expect_same_sectors(*raw, *d88);

        ASSERT_EQ(write_file(write_raw, dir.file("back.hdm"), *d88), RESULT_OK);
        // Equal bytes show that D88 kept the sectors in the order raw needs, also where the R
        // numbers are interleaved.
        EXPECT_EQ(dir.read("back.hdm"), original);

        // D88 to D88 keeps the file as it is.
        ASSERT_EQ(write_file(write_d88, dir.file("copy.d88"), *d88), RESULT_OK);
        EXPECT_EQ(dir.read("copy.d88"), dir.read("mid.d88"));
    }
}

TEST(D88RoundTrip, KeepsIdsFlagsAndStatusOfAnySource) {
    // Six slots of five sectors. Leaving out absent slot 4 and one sector of slot 5 gives 24
    // sectors to compare.
    test::TestDisk src = test::uniform_disk(3, 2, 5, 1, false, DENSITY_2DD);
    src.tracks[0].sectors[1].fm = true;
    src.tracks[0].sectors[2].n = 0;
    src.tracks[1].sectors[0].deleted = true;
    src.tracks[1].sectors[0].status = STATUS_DELETED;
    src.tracks[2].sectors[3].status = STATUS_ID_CRC;
    // These ID values do not match the sector's place on the disk. Writer and reader must carry
    // them through without correcting or refusing them.
    src.tracks[3].sectors[4].r = 0xF7;
    src.tracks[3].sectors[4].c = 0x55;
    src.tracks[4].absent = true;
    src.tracks[5].sectors[2].absent = true;
    test::MemoryDisk disk(src);
    test::TempDir dir;
    ASSERT_EQ(write_file(write_d88, dir.file("t.d88"), disk), RESULT_OK);
    DiskImagePtr back;
    ASSERT_EQ(open_file(open_d88, dir.file("t.d88"), back), RESULT_OK);
    // The absent sector has no entry in the file, so later indexes in slot 5 move down by one. The
    // comparison allows for that by skipping absent sectors on both sides.
    expect_same_sectors(disk, *back);
}

}  // namespace
}  // namespace zota
