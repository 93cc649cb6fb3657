// NFD revision 1: track blocks found by their offsets, sector records with their
// controller bytes and retries, diagnostic records skipped by their data, the
// files peers made, and what a hostile file cannot make the reader do.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "formats/sector/d88.h"
#include "formats/sector/nfd.h"
#include "support/disk_builder.h"
#include "support/image_reads.h"
#include "support/memory_file.h"
#include "support/nfd_builder.h"
#include "support/peer_fixtures.h"

namespace zota {
namespace {

using test::Bytes;
using test::Nfd1Diagnostic;
using test::Nfd1Disk;
using test::Nfd1Sector;
using test::Nfd1Track;

// Opens an in-memory file through the reader under test, always under the name disk.nfd. The
// result code is handed back unchecked, so good and damaged files can share this helper.
ResultCode open_nfd1_bytes(const Bytes& bytes, DiskImagePtr& out) {
    return test::open_bytes(open_nfd, bytes, out, u"disk.nfd");
}

// Takes what the integrity check reports as a list, so that tests can pin the number and order of
// the warnings as well as their fields.
std::vector<ImageWarning> warnings_of(DiskImage& image) {
    std::vector<ImageWarning> w;
    image.check_integrity(w);
    return w;
}

// Fetches a further read of a sector. k counts from 0 and leaves the first read out, so k = 0 is
// the first retry. The call gets a buffer of the largest sector size, which is then trimmed to the
// sector's own size so that it compares equal to the expected bytes. The check is an EXPECT
// because gtest's ASSERT macros cannot be used in a function that returns a value.
Bytes read_other(DiskImage& image, std::uint32_t t, std::uint32_t s, std::uint32_t k) {
    SectorInfo info;
    image.get_sector_info(t, s, info);
    Bytes data(MAX_SECTOR_SIZE);
    EXPECT_EQ(image.read_other_read(t, s, k, data), RESULT_OK);
    data.resize(info.size);
    return data;
}

// Written by hand from the layout, not by the builder: comment "R1!",
// write-protected; slot 0 absent; slot 1 (c0 h1) holds R1 (N0, MFM, status 0xB0,
// ST 44 20 20, drive type 0x10, one retry) and R2 (N0, FM, deleted, status 0x10),
// then a diagnostic record (command 2, C0 H1 R1 N3, one retry, 8 bytes); slot 3
// is present without sectors. Data: R1 i, its retry 0xFF ^ i, R2 0x80 + i, then
// twice 8 bytes 0xDD.
Bytes hand_written_nfd1() {
    // 0x410 header bytes, three reads of 128 bytes (R1, its retry, R2) and two reads of 8 bytes
    // for the diagnostic record: 0x5A0 bytes in all. Starting from zeros matters, since a zero
    // slot offset is what marks a track absent.
    Bytes f(0x410 + 3 * 128 + 16, 0);
    // The 15 bytes include the terminating zero. The revision digit is at index 13, the byte that
    // the "revision 2" bad case overwrites.
    const char ident[15] = {'T', '9', '8', 'F', 'D', 'D', 'I', 'M', 'A', 'G', 'E', '.', 'R', '1', 0};
    std::copy(ident, ident + 15, f.begin());
    f[0x10] = 'R', f[0x11] = '1', f[0x12] = '!';
    // Multi-byte fields are little-endian: 0x10 then 0x04 reads as 0x0410. Sector data starts at
    // this offset.
    f[0x110] = 0x10, f[0x111] = 0x04;  // header size 0x410
    f[0x114] = 1;                      // write-protected
    f[0x115] = 2;                      // heads
    // The table of block offsets starts at 0x120 with 4 bytes a slot, so slot 1 is at 0x124 and
    // slot 3 at 0x12C. Slots 0 and 2 keep offset zero.
    f[0x124] = 0xC0, f[0x125] = 0x03;  // slot 1's block at 0x3C0
    f[0x12C] = 0x00, f[0x12D] = 0x04;  // slot 3's block at 0x400
    // A 16-byte block header, with the sector count at byte 0 and the diagnostic count at byte 2,
    // followed by three 16-byte records. The 64 bytes run from 0x3C0 to 0x400, exactly where slot
    // 3's block begins, and that one's 16 bytes end at the header size 0x410.
    const std::uint8_t block[64] = {
        2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                         // 2 sectors, 1 diagnostic
        0, 1, 1, 0, 1, 0, 0xB0, 0x44, 0x20, 0x20, 1, 0x10, 0, 0, 0, 0,          // R1
        0, 1, 2, 0, 0, 1, 0x10, 0x04, 0x00, 0x00, 0, 0x10, 0, 0, 0, 0,          // R2
        2, 0, 1, 1, 3, 0xB0, 0x44, 0x20, 0x20, 1, 8, 0, 0, 0, 0x10, 0,          // diagnostic
    };
    std::copy(block, block + 64, f.begin() + 0x3C0);  // slot 3's block stays zero: no records
    // The patterns tell the three reads apart at every byte. For i = 0 they give 0x00, 0xFF and
    // 0x80, so a reader that takes a retry for the next sector, or skips too little, cannot pass
    // by chance.
    for (int i = 0; i < 128; ++i) {
        f[0x410 + i] = static_cast<std::uint8_t>(i);
        f[0x490 + i] = static_cast<std::uint8_t>(0xFF ^ i);
        f[0x510 + i] = static_cast<std::uint8_t>(0x80 + i);
    }
    // From 0x590 to the end are the 16 diagnostic bytes. The value 0xDD occurs in R2's data too,
    // so it is the position that keeps them apart, not the value.
    std::fill(f.begin() + 0x590, f.end(), 0xDD);
    return f;
}

TEST(Nfd1Reader, ReadsAHandWrittenFileFieldByField) {
    const Bytes file = hand_written_nfd1();
    DiskImagePtr image;
    ASSERT_EQ(open_nfd1_bytes(file, image), RESULT_OK);
    DiskInfo disk;
    image->get_disk_info(disk);
    EXPECT_EQ(disk.track_count, 164u);
    EXPECT_EQ(disk.write_protected, 1);
    EXPECT_EQ(disk.density, DENSITY_2D);  // 128 + 2 x 128 counted bytes
    // Larger than the 256 bytes that lie between the comment's start at 0x10 and the header size
    // field at 0x110.
    std::uint8_t comment[300];
    std::uint32_t length = 0;
    ASSERT_TRUE(image->get_comment(comment, sizeof comment, length));
    EXPECT_EQ(std::string(comment, comment + length), "R1!");

    TrackInfo track;
    // Slot 0 has a zero offset and is absent, while slot 3 has a block that counts no sectors and
    // is present. The two must not be reported alike.
    image->get_track_info(0, track);
    EXPECT_EQ(track.absent, 1);
    image->get_track_info(1, track);
    EXPECT_EQ(track.absent, 0);
    EXPECT_EQ(track.sector_count, 2u);
    image->get_track_info(3, track);
    EXPECT_EQ(track.absent, 0);
    EXPECT_EQ(track.sector_count, 0u);

    SectorInfo s;
    image->get_sector_info(1, 0, s);
    EXPECT_EQ(s.c, 0);
    EXPECT_EQ(s.h, 1);
    EXPECT_EQ(s.r, 1);
    EXPECT_EQ(s.n, 0);
    // The record's flag byte is 1 for MFM, so the reader reports the opposite sense: R1 stores 1
    // and gives fm 0, R2 stores 0 and gives a nonzero fm.
    EXPECT_EQ(s.fm, 0u);
    EXPECT_EQ(s.deleted, 0);
    EXPECT_EQ(s.status, 0xB0);
    EXPECT_EQ(s.size, 128u);
    EXPECT_EQ(s.nfd_detail, 1);
    EXPECT_EQ(s.nfd_st0, 0x44);
    EXPECT_EQ(s.nfd_st1, 0x20);
    EXPECT_EQ(s.nfd_st2, 0x20);
    EXPECT_EQ(s.nfd_drive_type, 0x10);
    EXPECT_EQ(s.other_reads, 1);
    EXPECT_EQ(s.weak, 1);  // a data CRC error read two ways
    image->get_sector_info(1, 1, s);
    EXPECT_EQ(s.r, 2);
    EXPECT_NE(s.fm, 0u);
    EXPECT_EQ(s.deleted, 1);
    EXPECT_EQ(s.status, 0x10);
    EXPECT_EQ(s.nfd_st0, 0x04);
    EXPECT_EQ(s.other_reads, 0);
    // Index 2 is one past the track's two sectors. It is reported as absent, and the diagnostic
    // record that follows R2 in the block does not appear as a third sector.
    image->get_sector_info(1, 2, s);
    EXPECT_EQ(s.absent, 1);

    EXPECT_EQ(test::read_whole_sector(*image, 1, 0), Bytes(file.begin() + 0x410, file.begin() + 0x490));
    EXPECT_EQ(read_other(*image, 1, 0, 0), Bytes(file.begin() + 0x490, file.begin() + 0x510));
    Bytes buffer(MAX_SECTOR_SIZE);
    // R1 has one retry, so k = 1 is already past its end, and R2 has none, so even k = 0 is
    // refused.
    EXPECT_EQ(image->read_other_read(1, 0, 1, buffer), RESULT_READ_FAILED);
    EXPECT_EQ(image->read_other_read(1, 1, 0, buffer), RESULT_READ_FAILED);
    EXPECT_EQ(test::read_whole_sector(*image, 1, 1), Bytes(file.begin() + 0x510, file.begin() + 0x590));
    // The linear view holds the first reads only.
    Bytes view(file.begin() + 0x410, file.begin() + 0x490);
    // Skips 0x490 to 0x50F, R1's retry, and joins R2's first read directly to R1's.
    view.insert(view.end(), file.begin() + 0x510, file.begin() + 0x590);
    EXPECT_EQ(test::linear_bytes(*image), view);

    const std::vector<ImageWarning> w = warnings_of(*image);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].kind, WARN_DIAGNOSTIC_READS);
    EXPECT_EQ(w[0].track, 1u);
    EXPECT_EQ(w[0].found, 1u);
    // The diagnostic record takes 8 bytes for its first read and 8 for its one retry. The field
    // carries the bytes skipped, while found counts the records.
    EXPECT_EQ(w[0].expected, 16u);
}

// Every sector's first read and retries where the layout puts them, across
// absent tracks, diagnostic data between tracks, blocks in any order, data
// behind spare header bytes and a retried sector as the disk's last.
Nfd1Disk layout_disk() {
    // Four cylinders, two heads, five sectors of 256 bytes. After the changes below, slots 0, 1,
    // 3, 4, 6 and 7 hold five sectors apiece, 30 in all. The tests that use this disk have counts
    // worked out from it (6 retries, 3 x 1024 + 7 diagnostic bytes, 15 sectors before a cut), so a
    // change here must be carried into them.
    Nfd1Disk d = test::nfd1_uniform(4, 2, 5, 1);
    d.tracks.resize(2 * 4 + 1);
    d.tracks[8].absent = true;
    d.tracks[2].absent = true;                      // c1 h0: the scan goes on past it
    d.tracks[5].sectors.clear();                    // present, no sectors
    d.tracks[5].diagnostics.push_back(Nfd1Diagnostic{.c = 2, .h = 1, .r = 9, .n = 2, .data = Bytes(300, 0x55)});
    // Two retries mean three reads of 1024 bytes, which have to be stepped over before slot 4's
    // data. The second record of 7 bytes puts what follows at an odd offset, so alignment cannot
    // be assumed.
    d.tracks[3].diagnostics.push_back(Nfd1Diagnostic{.c = 1, .h = 1, .r = 3, .n = 3, .retries = 2,
                                                     .data = Bytes(1024, 0x66)});
    d.tracks[3].diagnostics.push_back(Nfd1Diagnostic{.c = 1, .h = 1, .r = 4, .n = 0, .data = Bytes(7, 0x77)});
    Nfd1Sector& mid = d.tracks[3].sectors[2];
    mid.status = 0xB0;
    mid.retries = {Bytes(256, 0x31), Bytes(256, 0x32)};
    // These retries differ from the first read, but the status stays that of a good sector, so the
    // sector must not be called weak. Being last, they also show that the end of the data is
    // computed with retries included.
    Nfd1Sector& last = d.tracks[7].sectors.back();
    last.retries = {Bytes(256, 0xA1), Bytes(256, 0xA2), Bytes(256, 0xA3)};
    Nfd1Sector& same = d.tracks[6].sectors[0];  // a CRC error read alike each time: not weak
    same.status = 0xB0;
    same.retries = {test::nfd1_sector_data(same)};
    return d;
}

// Compares an opened image with the description it was built from. Pass retries_stored as false
// when the file holds one read of each sector: the first reads must still match, but no further
// reads and no weak sectors may be reported.
void expect_layout_read(const Nfd1Disk& d, DiskImage& image, bool retries_stored) {
    std::uint64_t present = 0;
    for (std::uint32_t t = 0; t < d.tracks.size(); ++t) {
        SCOPED_TRACE(testing::Message() << "track slot " << t);
        TrackInfo ti;
        image.get_track_info(t, ti);
        EXPECT_EQ(ti.absent, d.tracks[t].absent ? 1 : 0);
        if (d.tracks[t].absent) continue;
        ASSERT_EQ(ti.sector_count, d.tracks[t].sectors.size());
        for (std::uint32_t s = 0; s < ti.sector_count; ++s) {
            const Nfd1Sector& want = d.tracks[t].sectors[s];
            SectorInfo si;
            image.get_sector_info(t, s, si);
            EXPECT_EQ(si.r, want.r);
            EXPECT_EQ(test::read_whole_sector(image, t, s), test::nfd1_sector_data(want));
            EXPECT_EQ(si.other_reads, retries_stored ? want.retries.size() : 0u);
            // Weak: a data CRC error whose stored reads differ.
            const bool differ = std::any_of(want.retries.begin(), want.retries.end(),
                                            [&](const Bytes& b) { return b != test::nfd1_sector_data(want); });
            EXPECT_EQ(si.weak, retries_stored && want.status == STATUS_DATA_CRC && differ ? 1 : 0);
            for (std::uint32_t k = 0; k < si.other_reads; ++k) EXPECT_EQ(read_other(image, t, s, k), want.retries[k]);
            ++present;
        }
    }
    // The linear view is made of the present sectors' first reads, so neither retries nor
    // diagnostic data may add to it. For layout_disk this is 30 x 256 = 7680 bytes.
    EXPECT_EQ(image.linear_size(), present * 256);
}

TEST(Nfd1Reader, FindsEveryReadWhereTheLayoutPutsIt) {
    struct Case {
        const char* name;
        std::function<void(Nfd1Disk&)> change;
    };
    // The content is the same in the three cases and just the header's arrangement changes, so one
    // set of expectations serves them. Data has to be found by slot order and from the header size
    // field, not from where the blocks happen to lie.
    const Case cases[] = {
        {"blocks in track order", [](Nfd1Disk&) {}},
        {"blocks from the last track to the first", [](Nfd1Disk& d) { d.blocks_reversed = true; }},
        {"data behind spare header bytes", [](Nfd1Disk& d) { d.header_padding = 100; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Nfd1Disk d = layout_disk();
        c.change(d);
        DiskImagePtr image;
        ASSERT_EQ(open_nfd1_bytes(nfd1_bytes(d), image), RESULT_OK);
        expect_layout_read(d, *image, true);
        const std::vector<ImageWarning> w = warnings_of(*image);
        ASSERT_EQ(w.size(), 2u);
        EXPECT_EQ(w[0].kind, WARN_DIAGNOSTIC_READS);
        EXPECT_EQ(w[0].track, 3u);
        EXPECT_EQ(w[0].found, 2u);
        // Track 3's two records together: 1024 bytes read three times, and 7 bytes read once.
        EXPECT_EQ(w[0].expected, 3u * 1024 + 7);
        EXPECT_EQ(w[1].track, 5u);
        EXPECT_EQ(w[1].expected, 300u);
    }
}

TEST(Nfd1Reader, TheFileLengthTellsWhetherRetriesAreStored) {
    // A writer that stored one read of each sector: read that way, and say so.
    Nfd1Disk d = layout_disk();
    d.one_read_each = true;
    DiskImagePtr image;
    ASSERT_EQ(open_nfd1_bytes(nfd1_bytes(d), image), RESULT_OK);
    expect_layout_read(d, *image, false);
    std::vector<ImageWarning> w = warnings_of(*image);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[2].kind, WARN_ONE_READ_LAYOUT);
    // The retries counted in the headers but not stored: 2 on slot 3, 1 on slot 6 and 3 on slot 7.
    EXPECT_EQ(w[2].found, 6u);

    // Bytes after the full layout's end are left, and counted.
    Bytes longer = nfd1_bytes(layout_disk());
    // The file is now longer than the full layout needs, so retries are still taken as stored, and
    // the 9 extra bytes become a warning instead of a refusal.
    longer.resize(longer.size() + 9, 0);
    ASSERT_EQ(open_nfd1_bytes(longer, image), RESULT_OK);
    expect_layout_read(layout_disk(), *image, true);
    w = warnings_of(*image);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[2].kind, WARN_BYTES_AFTER_DATA);
    EXPECT_EQ(w[2].found, 9u);
}

TEST(Nfd1Reader, OpenCallbackStopAndFailure) {
    DiskImagePtr image;
    // The callback's value decides the outcome before any data is read: 1 stops the opening and -1
    // fails it. Neither callback supplies a stream, and the image must stay null both times.
    auto stop = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return 1; };
    auto fail = [](std::u16string_view, bool, FileStreamPtr&, std::uint64_t) { return -1; };
    EXPECT_EQ(open_nfd(stop, 0, u"a.nfd", true, image), RESULT_STOP);
    EXPECT_EQ(open_nfd(fail, 0, u"a.nfd", true, image), RESULT_OPEN_FAILED);
    EXPECT_FALSE(image);
}

// ---------------------------------------------------------------------------
// Bad inputs: each refused, without a crash or an allocation the file does not
// justify.

struct BadCase {
    const char* name;
    std::function<void(Bytes&)> damage;  // applied to a good file of 2 x 2 x 4 x 256
    ResultCode result;
};

// Overwrites a 16-bit field at byte offset `at` of slot t's block. Offset 0 is the sector count
// and offset 2 the diagnostic count. The slot must be present in f, since its block is looked up
// from the file itself.
void set_block_field(Bytes& f, std::uint32_t t, std::size_t at, std::uint16_t v) {
    put_le16(f.data(), test::nfd1_block_at(f, t) + at, v);
}

std::vector<BadCase> bad_cases() {
    // Every entry breaks one property of an otherwise good file, so a refusal can be traced to
    // that property. The limits are probed by one where possible: 0x3BF is a byte less than the
    // fixed header, and a header size of f.size() + 1 is a byte past the end.
    return {
        {"shorter than the fixed header", [](Bytes& f) { f.resize(0x3BF); }, RESULT_READ_FAILED},
        {"revision 2", [](Bytes& f) { f[13] = '2'; }, RESULT_BAD_FORMAT},
        {"header size below the fixed header", [](Bytes& f) { put_le32(f.data(), 0x110, 0x3BF); }, RESULT_BAD_FORMAT},
        {"header size past the end",
         [](Bytes& f) { put_le32(f.data(), 0x110, static_cast<std::uint32_t>(f.size() + 1)); }, RESULT_BAD_FORMAT},
        {"a block inside the fixed header", [](Bytes& f) { put_le32(f.data(), 0x120 + 4 * 2, 0x200); },
         RESULT_BAD_FORMAT},
        {"a block past the header size", [](Bytes& f) { put_le32(f.data(), 0x120 + 4 * 2, le32(f.data(), 0x110)); },
         RESULT_BAD_FORMAT},
        {"records past the header size", [](Bytes& f) { set_block_field(f, 3, 0, 5); }, RESULT_BAD_FORMAT},
        {"65535 records on every track",
         [](Bytes& f) {
             // Each block would need 2 x 65535 records of 16 bytes, about 2 MiB, far more than the
             // header holds. The counts have to be checked against the header size before any
             // memory is reserved for them.
             for (std::uint32_t t = 0; t < 4; ++t) set_block_field(f, t, 0, 0xFFFF), set_block_field(f, t, 2, 0xFFFF);
         },
         RESULT_BAD_FORMAT},
        {"two slots sharing a block", [](Bytes& f) { put_le32(f.data(), 0x120 + 4 * 9, test::nfd1_block_at(f, 1)); },
         RESULT_BAD_FORMAT},
        {"blocks that overlap",
         [](Bytes& f) { put_le32(f.data(), 0x120 + 4 * 1, test::nfd1_block_at(f, 0) + 16); }, RESULT_BAD_FORMAT},
        {"N 8", [](Bytes& f) { f[test::nfd1_block_at(f, 2) + 16 + 3] = 8; }, RESULT_BAD_FORMAT},
        {"cut inside the first sector", [](Bytes& f) { f.resize(le32(f.data(), 0x110) + 100); }, RESULT_BAD_FORMAT},
        {"a diagnostic record of 4 GiB read 256 times",
         [](Bytes& f) {
             const std::uint32_t block = test::nfd1_block_at(f, 1);
             f[block + 2] = 1;  // a diagnostic record over the first sector record of slot 2
             // The diagnostic record comes after the 16-byte block header and four 16-byte sector
             // records. Its byte 9 is the retry count, so 255 means 256 reads.
             f[block + 16 + 16 * 4 + 9] = 255;
             // 0xFFFFFFFF bytes times 256 reads is just under 2 to the 40th, which does not fit in
             // 32 bits. Sizes must be summed in a wider type for the comparison with the file
             // length to mean anything.
             put_le32(f.data(), block + 16 + 16 * 4 + 10, 0xFFFFFFFFu);
         },
         RESULT_BAD_FORMAT},
    };
}

// A file cut short: what is whole is read, what is missing said as damage (the
// driver converts it only with -SALVAGE).
TEST(Nfd1Reader, AFileCutShortIsReadAsFarAsItsFirstReadsGo) {
    struct Case {
        const char* name;
        std::function<Nfd1Disk()> disk;
        std::function<void(Bytes&)> cut;
        std::vector<std::uint32_t> damaged_tracks;
        std::int32_t cut_r;      // the sector named; -1: none
        std::uint64_t sectors;  // whole ones read
    };
    // For "inside track 1", 4 x 256 + 300 bytes keep slot 0's four sectors, one of slot 1 and 44
    // bytes of its second: five whole sectors, with R2 named as cut. Where the cut falls in a
    // retry or in diagnostic data no first read is split, so no sector is named. One byte beyond
    // the one-read length matches neither layout exactly, and the file is taken as a full layout
    // cut short.
    const Case cases[] = {
        {"one byte short", [] { return test::nfd1_uniform(2, 2, 4, 1); }, [](Bytes& f) { f.pop_back(); }, {3}, 4, 15},
        {"inside track 1", [] { return test::nfd1_uniform(2, 2, 4, 1); },
         [](Bytes& f) { f.resize(le32(f.data(), 0x110) + 4 * 256 + 300); }, {1, 2, 3}, 2, 5},
        {"a retry cut",
         [] {
             Nfd1Disk d = test::nfd1_uniform(2, 2, 4, 1);
             d.tracks[3].sectors[3].retries = {Bytes(256, 1), Bytes(256, 2)};
             return d;
         },
         [](Bytes& f) { f.resize(f.size() - 10); }, {3}, -1, 16},
        {"retries counted but none stored, a byte more",
         [] {
             Nfd1Disk d = test::nfd1_uniform(2, 2, 4, 1);
             d.tracks[3].sectors[3].retries = {Bytes(256, 1), Bytes(256, 2)};
             d.one_read_each = true;
             return d;
         },
         [](Bytes& f) { f.push_back(0); }, {3}, -1, 16},
        // 100 bytes before the end of track 3's diagnostic data: slots 4 to 7 follow
        // with 5 sectors, 300 bytes, and 6 and 8 sectors' reads.
        {"inside diagnostic data", [] { return layout_disk(); },
         [](Bytes& f) { f.resize(f.size() - (5 + 6 + 8) * 256 - 300 - 100); }, {3, 4, 5, 6, 7}, -1, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Nfd1Disk d = c.disk();
        Bytes file = nfd1_bytes(d);
        c.cut(file);
        DiskImagePtr image;
        ASSERT_EQ(open_nfd1_bytes(file, image), RESULT_OK);
        // The list names the track where the data ends and the present tracks after it. In the
        // diagnostic case that includes slot 5, which has no sectors but does have data of its
        // own.
        test::expect_cut(*image, c.damaged_tracks, file.size(), c.cut_r);
        EXPECT_EQ(image->linear_size(), c.sectors * 256);
        // Every sector read is whole and its own; its further reads too.
        for (std::uint32_t t = 0; t < d.tracks.size(); ++t) {
            TrackInfo ti;
            image->get_track_info(t, ti);
            // The bounds come from the image, not from the disk description, because a cut track
            // offers fewer sectors and a cut sector fewer further reads than were built. How many
            // must be left is pinned by the linear size above.
            for (std::uint32_t s = 0; s < ti.sector_count; ++s) {
                EXPECT_EQ(test::read_whole_sector(*image, t, s), test::nfd1_sector_data(d.tracks[t].sectors[s]));
                SectorInfo si;
                image->get_sector_info(t, s, si);
                for (std::uint32_t k = 0; k < si.other_reads; ++k)
                    EXPECT_EQ(read_other(*image, t, s, k), d.tracks[t].sectors[s].retries[k]);
            }
        }
    }
}

TEST(Nfd1Reader, CutAtManyLengthsOpensDamagedOrRefuses) {
    // The lower length is taken from the header size field at 0x110, so the cuts fall in the
    // sector data and the track blocks stay whole.
    const Bytes whole = nfd1_bytes(test::nfd1_uniform(2, 2, 4, 1));
    EXPECT_GT(test::open_cut_files(open_nfd, u"d.nfd", whole, le32(whole.data(), 0x110), whole.size(), 3, RESULT_OK),
              10u);
}

TEST(Nfd1Reader, RejectsBadInputs) {
    const Bytes good = nfd1_bytes(test::nfd1_uniform(2, 2, 4, 1));
    {
        // The undamaged file has to open first. Otherwise the refusals below could come from the
        // base file and prove nothing about the damage.
        DiskImagePtr image;
        ASSERT_EQ(open_nfd1_bytes(good, image), RESULT_OK);
    }
    for (const BadCase& c : bad_cases()) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so damage does not build up from one to the next.
        Bytes file = good;
        c.damage(file);
        DiskImagePtr image;
        EXPECT_EQ(open_nfd1_bytes(file, image), c.result);
        EXPECT_FALSE(image);
    }
}

// ---------------------------------------------------------------------------
// Into the containers written.

TEST(Nfd1Reader, IntoNfdKeepsStatusControllerBytesAndComment) {
    // Two cylinders, two heads, eight sectors of 512 bytes, drive type 0x30. The disk is opened,
    // written out with write_nfd and opened again, and the two images are compared sector by
    // sector. Retries are not part of the comparison, just the first reads and the marks.
    Nfd1Disk d = test::nfd1_uniform(2, 2, 8, 2, 0x30);
    d.comment = "PROTECTED DISK";
    d.write_protect = 1;
    Nfd1Sector& weak = d.tracks[3].sectors[4];
    weak.status = 0xB0;
    weak.st0 = 0x44, weak.st1 = 0x20, weak.st2 = 0x20;
    weak.retries = {Bytes(512, 1)};
    d.tracks[1].sectors[0].ddam = 1;
    d.tracks[1].sectors[0].status = 0x10;
    DiskImagePtr image;
    ASSERT_EQ(open_nfd1_bytes(nfd1_bytes(d), image), RESULT_OK);
    Bytes written;
    ASSERT_EQ(test::write_to_memory(write_nfd, *image, written), RESULT_OK);
    DiskImagePtr again;
    ASSERT_EQ(test::open_bytes(open_nfd, written, again, u"again.nfd"), RESULT_OK);
    std::uint8_t comment[64];
    std::uint32_t length = 0;
    ASSERT_TRUE(again->get_comment(comment, sizeof comment, length));
    EXPECT_EQ(std::string(comment, comment + length), "PROTECTED DISK");
    DiskInfo di;
    again->get_disk_info(di);
    EXPECT_EQ(di.write_protected, 1);
    for (std::uint32_t t = 0; t < 4; ++t)
        for (std::uint32_t s = 0; s < 8; ++s) {
            SectorInfo a, b;
            image->get_sector_info(t, s, a);
            again->get_sector_info(t, s, b);
            EXPECT_EQ(b.status, a.status);
            EXPECT_EQ(b.deleted, a.deleted);
            EXPECT_EQ(b.nfd_st0, a.nfd_st0);
            EXPECT_EQ(b.nfd_st1, a.nfd_st1);
            EXPECT_EQ(b.nfd_st2, a.nfd_st2);
            // Compared with the literal given to the builder, so the value cannot be lost in both
            // images alike and still match.
            EXPECT_EQ(b.nfd_drive_type, 0x30);
            EXPECT_EQ(test::read_whole_sector(*again, t, s), test::read_whole_sector(*image, t, s));
        }
}

// ---------------------------------------------------------------------------
// The files an independent encoder made (../shared/fixtures/nfd1): each reads as
// its source by the first reads, with the marks and records its MANIFEST lists.

struct PeerNfd {
    // One file made by the other encoder, with the plain sector image it was made from. The
    // geometry fields are used both to check the tracks and to find a sector in the source, and n
    // is the size code: sectors have 128 << n bytes.
    const char* fixture;
    const char* source;
    int cylinders, heads, sectors, n;
    bool fm;
    std::uint8_t pda;
    const char* comment;
    std::array<int, 3> deleted;  // C H R of the deleted sector; -1: none
    std::array<int, 3> retried;  // of the sector read 3 times, its last two reads differing in bytes 100-103
};

class Nfd1PeerFiles : public ::testing::TestWithParam<PeerNfd> {};

TEST_P(Nfd1PeerFiles, ReadAsTheirSourceByTheFirstReads) {
    const PeerNfd& p = GetParam();
    ZOTA_PEER_FIXTURE_OR_SKIP(input, p.fixture);
    ZOTA_PEER_FIXTURE_OR_SKIP(source_path, p.source);
    const Bytes source = test::TempDir::read_path(source_path);
    const Bytes file = test::TempDir::read_path(input);
    DiskImagePtr image;
    ASSERT_EQ(open_nfd1_bytes(file, image), RESULT_OK);
    EXPECT_EQ(test::linear_bytes(*image), source);
    std::uint8_t comment[300];
    std::uint32_t length = 0;
    ASSERT_TRUE(image->get_comment(comment, sizeof comment, length));
    EXPECT_EQ(std::string(comment, comment + length), p.comment);
    // Size code 0 gives 128 bytes, 1 gives 256 and 2 gives 512.
    const std::size_t size = 128u << p.n;
    for (int c = 0; c < p.cylinders; ++c)
        for (int h = 0; h < 2; ++h) {
            SCOPED_TRACE(testing::Message() << "c" << c << " h" << h);
            // Slots are numbered with two heads to a cylinder even when the disk has one side. On
            // the single-sided disk the odd slots must therefore be absent, which is why the loop
            // runs over both heads and not p.heads.
            const std::uint32_t t = static_cast<std::uint32_t>(2 * c + h);
            TrackInfo ti;
            image->get_track_info(t, ti);
            ASSERT_EQ(ti.absent, h < p.heads ? 0 : 1);
            if (ti.absent) continue;
            ASSERT_EQ(ti.sector_count, static_cast<std::uint32_t>(p.sectors));
            for (std::uint32_t s = 0; s < ti.sector_count; ++s) {
                SectorInfo si;
                image->get_sector_info(t, s, si);
                EXPECT_EQ(si.c, c);
                EXPECT_EQ(si.h, h);
                EXPECT_EQ(si.n, p.n);
                EXPECT_EQ(si.fm != 0, p.fm);
                EXPECT_EQ(si.nfd_drive_type, p.pda);
                // The source holds sectors in C, H, R order without gaps for a missing side, so
                // p.heads is the factor here and not 2. The place comes from the sector's own R,
                // which counts from 1, not from its index on the track. For C1 H0 R3 with 2 heads
                // and 16 sectors of 256 bytes: ((1 x 2 + 0) x 16 + 2) x 256 = 8704.
                const std::size_t at = ((static_cast<std::size_t>(c) * p.heads + h) * p.sectors + si.r - 1) * size;
                const Bytes data(source.begin() + at, source.begin() + at + size);
                EXPECT_EQ(test::read_whole_sector(*image, t, s), data);
                // An entry of -1, -1, -1 in the parameters cannot equal a real C H R, so disks
                // without such a sector need no separate case.
                const std::array<int, 3> id{c, h, si.r};
                EXPECT_EQ(si.deleted != 0, id == p.deleted) << int(si.r);
                EXPECT_EQ(si.status, id == p.deleted ? 0x10 : id == p.retried ? 0xB0 : 0x00) << int(si.r);
                EXPECT_EQ(si.other_reads, id == p.retried ? 2 : 0) << int(si.r);
                EXPECT_EQ(si.weak, id == p.retried ? 1 : 0) << int(si.r);
                if (id != p.retried) continue;
                EXPECT_EQ(si.nfd_st0, 0x44);
                EXPECT_EQ(si.nfd_st1, 0x20);
                EXPECT_EQ(si.nfd_st2, 0x20);
                for (std::uint32_t k = 0; k < 2; ++k) {
                    const Bytes again = read_other(*image, t, s, k);
                    // Outside bytes 100 to 103 the further reads must repeat the source. An ASSERT
                    // ends the test at the first wrong byte rather than reporting hundreds. The
                    // message adds 2 to k because the first read counts as number 1.
                    for (std::size_t i = 0; i < size; ++i)
                        if (i < 100 || i > 103) {
                            ASSERT_EQ(again[i], data[i]) << "read " << k + 2 << " byte " << i;
                        }
                    // The four bytes are compared as a group, so it is enough that one of them
                    // differs.
                    EXPECT_NE(Bytes(again.begin() + 100, again.begin() + 104), Bytes(data.begin() + 100, data.begin() + 104));
                }
            }
        }
}

INSTANTIATE_TEST_SUITE_P(
    Encoder, Nfd1PeerFiles,
    ::testing::Values(PeerNfd{"nfd1/lab2d16.nfd.gz", "src/lab2d16.img.gz", 40, 2, 16, 1, false, 0x10,
                              "lab2d16 r1; C1 H0 R3 deleted", {1, 0, 3}, {-1, -1, -1}},
                      PeerNfd{"nfd1/fat1440_retry.nfd.gz", "src/fat1440.img.gz", 80, 2, 18, 2, false, 0x30,
                              "fat1440 r1; C5 H1 R7 read 3 times, CRC error", {-1, -1, -1}, {5, 1, 7}},
                      PeerNfd{"nfd1/fm8sssd.nfd.gz", "src/fm8sssd.img.gz", 77, 1, 26, 0, true, 0x90, "", {-1, -1, -1},
                              {-1, -1, -1}}),
    [](const ::testing::TestParamInfo<PeerNfd>& info) {
        // Builds the test name from the fixture path: skip the 5 characters of "nfd1/" and stop at
        // the first dot, so "nfd1/lab2d16.nfd.gz" gives "lab2d16". gtest accepts just letters,
        // digits and underscores in these names and requires them to be unique, so a new fixture
        // needs the same prefix and a stem within those limits.
        std::string n;
        for (const char* c = info.param.fixture + 5; *c && *c != '.'; ++c) n += *c;
        return n;
    });

}  // namespace
}  // namespace zota
