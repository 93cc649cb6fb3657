// D88 files as collections hold them: each quirk as a small file built here, what
// a D88 name reads of it and the repair it reports; the same file found by
// probing is refused as before. Then what stays refused under any name, the
// notices every file gets, and the files an independent generator made
// (../shared/fixtures/d88q).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "formats/sector/d88.h"
#include "support/d88_builder.h"
#include "support/disk_builder.h"
#include "support/image_reads.h"
#include "support/memory_file.h"
#include "support/peer_fixtures.h"

namespace zota {
namespace {

using test::Bytes;
using test::D88Disk;
using test::D88Sector;
using test::D88Track;

// Feeds the D88 reader small files that each depart from one good disk, and checks what it makes
// of them. A case builds its bytes in memory, opens them through open_named under a D88 name and
// mostly under another name too, and compares the sector data, the notices or the damage list with
// values worked out by hand. The good disk is a 688-byte header and six tracks of four 272-byte
// sectors, 7216 bytes in all, and the offsets and counts in the cases rest on that layout. The
// generated files at the end go through the same helpers.
ResultCode open_named(const Bytes& bytes, const std::u16string& name, DiskImagePtr& out) {
    return test::open_bytes(open_d88, bytes, out, name);
}

// The notices stay in the order the image gives them; the quirk test compares them by index.
std::vector<ImageWarning> warnings_of(DiskImage& image) {
    std::vector<ImageWarning> w;
    image.check_integrity(w);
    return w;
}

// 3 cylinders x 2 heads x 4 x 256, media 2D: nothing to notice about it.
D88Disk plain() { return test::d88_uniform(3, 2, 4, 1, 0x00); }

// Sets the ID only. A case that needs certain bytes sets data itself; the size code 7 case leaves
// it and compares with d88_sector_data.
D88Sector sector(std::uint8_t c, std::uint8_t h, std::uint8_t r, std::uint8_t n) {
    D88Sector s;
    s.c = c, s.h = h, s.r = r, s.n = n;
    return s;
}

// The sectors' data as a strict reading of the plain disk gives it.
Bytes plain_view() {
    // EXPECT and not ASSERT below, as the function returns a value. A failed open gives empty
    // bytes, which the size check at the start of the quirk test catches.
    DiskImagePtr image;
    EXPECT_EQ(open_named(d88_bytes(plain()), u"plain.d88", image), RESULT_OK);
    return image ? test::linear_bytes(*image) : Bytes();
}

// File offset of sector header k of track slot t in a file whose tracks are
// stored whole (a walk by the data-size fields).
std::size_t header_at(const Bytes& f, std::uint32_t t, std::uint32_t k) {
    // Slot offsets are 32-bit values from 0x20 on; a sector is a 16-byte header, its data size at
    // +14, and then the data. In the plain file slot 2 starts at 688 + 2 * 1088 = 2864, so its
    // sector 1 is at 2864 + 272 = 3136. The walk does not look at the counts, so it still works
    // after a case has changed one, but a wrong size field leads it astray.
    std::size_t at = le32(f.data(), 0x20 + 4 * t);
    for (std::uint32_t i = 0; i < k; ++i) at += 16 + le16(f.data(), at + 14);
    return at;
}

// Changes the table entry alone: the track's bytes and the disk size field stay as they are.
void set_offset(Bytes& f, std::uint32_t t, std::uint32_t offset) { put_le32(f.data(), 0x20 + 4 * t, offset); }

// One expected notice. What is found several times is folded into one notice: track is the first
// slot met and count how many there are, so the gaps after slots 0 to 4 are one notice with track
// 0 and count 5.
struct Want {
    ImageWarningKind kind;
    std::uint32_t track = WARNING_NO_TRACK;
    std::uint64_t found = 0;  // 0: not checked
    std::uint32_t count = 1;
    std::int32_t entry = 0;   // -1: about the file
};

// One odd file and what must come of it. strict_reads false means the file must be refused under
// another name; true means both names must give the same data and equally many notices.
struct Quirk {
    const char* name;
    std::function<Bytes()> make;
    std::vector<Want> notices;              // what the D88 name's reading reports, in order
    std::function<void(DiskImage&)> check = nullptr;  // null: the plain disk's data
    bool strict_reads = false;                        // read strictly as well: notices only
};

// Sector k of a track of the plain disk, as read.
Bytes plain_sector(int c, int h, int r) {
    // In the plain disk slot t is cylinder t / 2, head t % 2, and sector index k has R = k + 1, so
    // slot 3, index 2 is asked for as (1, 1, 3). The size code stays at TestSector's default,
    // which has to match the plain disk's 256 bytes.
    test::TestSector id;
    id.c = static_cast<std::uint8_t>(c), id.h = static_cast<std::uint8_t>(h), id.r = static_cast<std::uint8_t>(r);
    return test::sector_bytes(id);
}

// Settings the builder knows are changed before d88_bytes, stored bytes after it. A case that
// changes the length of the disk itself must also mend the later offsets and the size field, or a
// second notice would join the expected one.
std::vector<Quirk> quirks() {
    return {
        // Disk size and trailing bytes.
        {"size field 0",
         [] {
             Bytes f = d88_bytes(plain());
             // 0x1C is the disk size field. The notice carries the size worked out from the
             // tracks, 688 + 24 * 272 = 7216.
             put_le32(f.data(), 0x1C, 0);
             return f;
         },
         {{WARN_DISK_SIZE_FIELD, WARNING_NO_TRACK, 688 + 24 * 272}}},
        {"size field smaller than the data",
         [] {
             Bytes f = d88_bytes(plain());
             // 1000 falls inside the second sector of the first track, which runs from 960 to
             // 1231.
             put_le32(f.data(), 0x1C, 1000);
             return f;
         },
         {{WARN_DISK_SIZE_FIELD, WARNING_NO_TRACK, 688 + 24 * 272}}},
        {"size field beyond the end of the file",
         [] {
             Bytes f = d88_bytes(plain());
             put_le32(f.data(), 0x1C, 0x7FFFFFFF);
             return f;
         },
         {{WARN_DISK_SIZE_FIELD, WARNING_NO_TRACK, 688 + 24 * 272}}},
        {"junk after the last disk",
         [] {
             Bytes f = d88_bytes(plain());
             // The size field still says 7216, so these bytes belong to no disk: the notice has
             // entry -1, and found is their number.
             for (int i = 0; i < 100; ++i) f.push_back(static_cast<std::uint8_t>(i * 7));
             return f;
         },
         {{WARN_AFTER_LAST_DISK, WARNING_NO_TRACK, 100, 1, -1}}},
        {"a kilobyte of zeros after the last disk",
         [] {
             Bytes f = d88_bytes(plain());
             f.resize(f.size() + 1024, 0);
             return f;
         },
         {{WARN_AFTER_LAST_DISK, WARNING_NO_TRACK, 1024, 1, -1}}},
        {"the last of two disks with size field 0",
         [] {
             Bytes f = test::d88_file({test::d88_uniform(1, 2, 2, 1, 0x00), plain()});
             // The first disk has two tracks of two sectors, 688 + 4 * 272 = 1776 bytes, so the
             // second disk's size field is at 1776 + 0x1C. The notice must name entry 1.
             put_le32(f.data(), 688 + 4 * 272 + 0x1C, 0);
             return f;
         },
         {{WARN_DISK_SIZE_FIELD, WARNING_NO_TRACK, 688 + 24 * 272, 1, 1}},
         [](DiskImage& image) {
             EXPECT_EQ(image.entry_count(), 2u);
             ASSERT_EQ(image.select_entry(1), RESULT_OK);
             EXPECT_EQ(test::linear_bytes(image), plain_view());
         }},
        {"the first of two disks whose size ends inside its last track",
         [] {
             Bytes f = test::d88_file({plain(), plain()});
             // 6960 is where the data of the last sector begins; its header is at 6944. The second
             // disk has to be looked for at 7216 and not at the 6960 stored.
             put_le32(f.data(), 0x1C, 688 + 24 * 272 - 256);
             return f;
         },
         {{WARN_DISK_SIZE_FIELD, WARNING_NO_TRACK, 688 + 24 * 272}},
         [](DiskImage& image) {
             EXPECT_EQ(test::linear_bytes(image), plain_view());
             ASSERT_EQ(image.entry_count(), 2u);
             ASSERT_EQ(image.select_entry(1), RESULT_OK);
             EXPECT_EQ(test::linear_bytes(image), plain_view());
         }},
        {"32 disks and bytes that start no 33rd",
         [] {
             // 32 disks are still taken, while 33 are refused in a later test. Ten bytes cannot
             // hold a 688-byte header, so they count as bytes after the last disk.
             Bytes f = test::d88_file(std::vector<D88Disk>(32, test::d88_uniform(1, 1, 1, 0, 0x00)));
             f.resize(f.size() + 10);
             return f;
         },
         {{WARN_AFTER_LAST_DISK, WARNING_NO_TRACK, 10, 1, -1}},
         [](DiskImage& image) { EXPECT_EQ(image.entry_count(), 32u); }},

        // Track table and offsets.
        {"tracks out of slot order",
         [] {
             D88Disk d = plain();
             // Each slot keeps its own data, but slot 1 is now stored at 5040 and slot 4 at 1776.
             // In file order the slots are 0, 4, 2, 3, 1, 5, which steps back twice.
             std::swap(d.tracks[1], d.tracks[4]);  // stored in slot order, then the slots swapped back
             Bytes f = d88_bytes(d);
             const std::uint32_t a = le32(f.data(), 0x24), b = le32(f.data(), 0x30);
             set_offset(f, 1, b);
             set_offset(f, 4, a);
             return f;
         },
         {{WARN_TRACKS_OUT_OF_ORDER, 2, 0, 2}}},  // slot 2 after 4, slot 1 after 3
        {"gaps between the tracks",
         [] {
             D88Disk d = plain();
             // Six tracks have five gaps between them.
             d.gap_after_each_track = 48;
             return d88_bytes(d);
         },
         {{WARN_GAP_AFTER_TRACK, 0, 48, 5}}},
        {"an offset at the disk's end: an unformatted slot",
         [] {
             Bytes f = d88_bytes(plain());
             // 7216 is one past the last byte, so no header can be there. The plain disk fills
             // slots 0 to 5 only, so slot 9 must add nothing to the view.
             set_offset(f, 9, static_cast<std::uint32_t>(f.size()));
             return f;
         },
         {{WARN_SLOT_PAST_DISK, 9}}},
        {"an offset past the end of the file, the size field right",
         [] {
             Bytes f = d88_bytes(plain());
             // Adding a 16-byte header to this offset wraps to 0 in 32 bits, so a bounds check
             // done in 32 bits would let it pass.
             set_offset(f, 7, 0xFFFFFFF0u);
             return f;
         },
         {{WARN_SLOT_PAST_DISK, 7}}},

        // Sector counts.
        {"every count stored big-endian",
         [] {
             Bytes f = d88_bytes(plain());
             // 0x0400 is stored as the bytes 00 04: 1024 when read low byte first, 4 when swapped,
             // which is what each track holds. The six tracks share one notice.
             for (std::uint32_t t = 0; t < 6; ++t)
                 for (std::uint32_t k = 0; k < 4; ++k) put_le16(f.data(), header_at(f, t, k) + 4, 0x0400);
             return f;
         },
         {{WARN_COUNT_BIG_ENDIAN, 0, 0, 6}}},
        {"a first header counting fewer sectors than the track holds",
         [] {
             Bytes f = d88_bytes(plain());
             // Only the first header is lowered to 2; the other three still say 4, and all four
             // sectors must be read.
             put_le16(f.data(), header_at(f, 2, 0) + 4, 2);
             return f;
         },
         {{WARN_COUNT_RAISED, 2, 4}}},
        {"an unformatted track stored as one header counting 0",
         [] {
             D88Disk d = plain();
             D88Sector dummy = sector(3, 0, 0, 0);
             // The one data byte is taken off again by pop_back, so the file ends with the bare
             // 16-byte header and the size field becomes 7216 + 16 = 7232.
             dummy.data = Bytes(1, 0);
             dummy.count = 0;
             dummy.size_field = 0;
             d.tracks.push_back(D88Track{{dummy}});
             Bytes f = d88_bytes(d);
             f.pop_back();  // the header alone
             put_le32(f.data(), 0x1C, static_cast<std::uint32_t>(f.size()));
             return f;
         },
         {{WARN_COUNT_ZERO_TRACK, 6}},
         [](DiskImage& image) {
             TrackInfo ti;
             image.get_track_info(6, ti);
             // The slot is there but empty, which is not the same as absent, and it adds nothing
             // to the view.
             EXPECT_EQ(ti.absent, 0);
             EXPECT_EQ(ti.sector_count, 0u);
             EXPECT_EQ(test::linear_bytes(image), plain_view());
         }},

        // Data size against N.
        {"fewer bytes than N says",
         [] {
             D88Disk d = plain();
             // The header keeps size code 1, 256 bytes, while only 128 are stored.
             d.tracks[3].sectors[2].data = plain_sector(1, 1, 3);
             d.tracks[3].sectors[2].data.resize(128);
             return d88_bytes(d);
         },
         {{WARN_SECTOR_SHORT, 3, 128}},
         [](DiskImage& image) {
             Bytes want = plain_sector(1, 1, 3);
             std::fill(want.begin() + 128, want.end(), 0);
             EXPECT_EQ(test::read_whole_sector(image, 3, 2), want);
             Bytes view = plain_view();
             // The missing half reads as zeros, so the sectors after it keep their places. It
             // covers bytes 3712 to 3839 of the view.
             std::fill(view.begin() + 3 * 1024 + 2 * 256 + 128, view.begin() + 3 * 1024 + 3 * 256, 0);
             EXPECT_EQ(test::linear_bytes(image), view);
         }},
        {"more bytes than N says",
         [] {
             D88Disk d = plain();
             d.tracks[3].sectors[2].data = plain_sector(1, 1, 3);
             // The sector's own 256 bytes with 44 of 0xEE behind them. With no check given the
             // view must equal the plain disk's, so the extra bytes must not show.
             d.tracks[3].sectors[2].data.resize(300, 0xEE);
             return d88_bytes(d);
         },
         {{WARN_SECTOR_LONG, 3, 300}}},
        {"data size 0 and no data: an ID without data",
         [] {
             D88Disk d = plain();
             D88Sector& s = d.tracks[4].sectors[1];
             s.data = Bytes(1, 0);
             s.size_field = 0;
             s.status = STATUS_NO_DATA;
             Bytes f = d88_bytes(d);
             const std::size_t at = header_at(f, 4, 1) + 16;
             f.erase(f.begin() + static_cast<std::ptrdiff_t>(at));
             // The byte erased lies before slot 5, whose offset drops from 5873 to 5872. Slots 0
             // to 4 start before it and stay.
             for (std::uint32_t t = 5; t < 6; ++t) set_offset(f, t, le32(f.data(), 0x20 + 4 * t) - 1);
             put_le32(f.data(), 0x1C, static_cast<std::uint32_t>(f.size()));
             return f;
         },
         {{WARN_SECTOR_NO_DATA, 4}},
         [](DiskImage& image) {
             SectorInfo si;
             image.get_sector_info(4, 1, si);
             EXPECT_EQ(si.status, STATUS_NO_DATA);
             EXPECT_EQ(si.size, 256u);
             EXPECT_EQ(test::read_whole_sector(image, 4, 1), Bytes(256, 0));
             // R3's header follows R2's directly. Getting R3's data right shows that no bytes were
             // skipped for the 256 that R2's size code promises.
             EXPECT_EQ(test::read_whole_sector(image, 4, 2), plain_sector(2, 0, 3));
         }},
        {"data size 0 with the data stored",
         [] {
             D88Disk d = plain();
             // The 256 bytes are stored as usual, so a reader stepping by the size field would
             // take data for the next header. Unlike the sector without data above, this one must
             // read in full.
             d.tracks[2].sectors[0].size_field = 0;
             return d88_bytes(d);
         },
         {{WARN_SECTOR_SIZE0_DATA, 2}}},
        {"size code 8 with 256 bytes stored: left out",
         [] {
             D88Disk d = plain();
             // Size code 8 would be 128 << 8 = 32768 bytes. The sector is dropped, not shortened:
             // the track keeps three sectors and the view loses its eighth block of 256 bytes.
             d.tracks[1].sectors[3].n = 8;
             d.tracks[1].sectors[3].data = Bytes(256, 0x88);
             return d88_bytes(d);
         },
         {{WARN_SECTOR_TOO_LARGE, 1, 256}},
         [](DiskImage& image) {
             TrackInfo ti;
             image.get_track_info(1, ti);
             EXPECT_EQ(ti.sector_count, 3u);
             Bytes view = plain_view();
             view.erase(view.begin() + 7 * 256, view.begin() + 8 * 256);  // C0 H1 R4
             EXPECT_EQ(test::linear_bytes(image), view);
         }},
        {"size code 7 with 16384 bytes: kept",
         [] {
             D88Disk d = plain();
             // Size code 7 is 128 << 7 = 16384 bytes. The new track lands in slot 6, cylinder 3,
             // head 0.
             d.tracks.push_back(D88Track{{sector(3, 0, 1, 7)}});
             return d88_bytes(d);
         },
         {{WARN_SECTOR_N7, 6, 16384}},
         [](DiskImage& image) {
             EXPECT_EQ(test::read_whole_sector(image, 6, 0), test::d88_sector_data(sector(3, 0, 1, 7)));
             EXPECT_EQ(image.linear_size(), 24u * 256 + 16384);
         }},

        // Read strictly too: the notices of what looks odd.
        {"a later header of a track counting otherwise",
         [] {
             D88Disk d = plain();
             // The notice carries the first header's 4, and the data must come out as if the 9
             // were not there.
             d.tracks[5].sectors[2].count = 9;
             return d88_bytes(d);
         },
         {{WARN_COUNTS_DIFFER, 5, 4}},
         nullptr,
         true},
        {"media byte 2DD on a 3-cylinder disk",
         [] {
             D88Disk d = plain();
             d.media = 0x10;
             return d88_bytes(d);
         },
         {{WARN_MEDIA_MISMATCH, WARNING_NO_TRACK, 0x10}},
         nullptr,
         true},
        {"FM and MFM on one track",
         [] {
             D88Disk d = plain();
             d.tracks[2].sectors[1].fm = true;
             return d88_bytes(d);
         },
         {{WARN_MIXED_ENCODING, 2}},
         nullptr,
         true},
        {"an ID twice on a track, copies and not",
         [] {
             D88Disk d = plain();
             // Slot 0 gets an exact copy of its first sector, slot 1 the same ID with other data,
             // and each has its own kind of notice. Both copies stay in the view, 24 + 2 = 26
             // sectors.
             d.tracks[0].sectors.push_back(d.tracks[0].sectors[0]);
             d.tracks[1].sectors.push_back(d.tracks[1].sectors[0]);
             d.tracks[1].sectors.back().data = Bytes(256, 0x5A);
             return d88_bytes(d);
         },
         {{WARN_DUPLICATE_COPY, 0}, {WARN_DUPLICATE_ID, 1}},
         [](DiskImage& image) { EXPECT_EQ(image.linear_size(), 26u * 256); },
         true},
        {"a write-protect byte of 0x01",
         [] {
             D88Disk d = plain();
             d.write_protect = 0x01;
             return d88_bytes(d);
         },
         {{WARN_PROTECT_BYTE, WARNING_NO_TRACK, 0x01}},
         [](DiskImage& image) {
             DiskInfo di;
             image.get_disk_info(di);
             EXPECT_EQ(di.write_protected, 1);
         },
         true},
        {"one side, the track table packed by cylinder",
         [] {
             D88Disk d = test::d88_uniform(3, 1, 4, 1, 0x30);
             return d88_bytes(d);
         },
         {{WARN_ONE_SIDED_PACKED}},
         [](DiskImage& image) { EXPECT_EQ(image.linear_size(), 12u * 256); },
         true},
    };
}

TEST(D88Quirks, ADisk88NameReadsEachWithItsRepairAndProbingRefusesIt) {
    const Bytes view = plain_view();
    // Without this an empty view from a failed open would be the yardstick for the cases that have
    // no check of their own.
    ASSERT_EQ(view.size(), 24u * 256);
    for (const Quirk& q : quirks()) {
        SCOPED_TRACE(q.name);
        const Bytes file = q.make();
        DiskImagePtr image;
        ASSERT_EQ(open_named(file, u"GAME.D88", image), RESULT_OK);
        const std::vector<ImageWarning> w = warnings_of(*image);
        // An unexpected extra notice fails as well as a missing one, and the loop below can then
        // index both lists.
        ASSERT_EQ(w.size(), q.notices.size());
        for (std::size_t k = 0; k < w.size(); ++k) {
            EXPECT_EQ(w[k].kind, q.notices[k].kind) << k;
            EXPECT_EQ(w[k].track, q.notices[k].track) << k;
            EXPECT_EQ(w[k].count, q.notices[k].count) << k;
            if (q.notices[k].found) {
                EXPECT_EQ(w[k].found, q.notices[k].found) << k;
            }
            EXPECT_EQ(w[k].entry, q.notices[k].entry) << k;
        }
        if (q.check)
            q.check(*image);
        else
            EXPECT_EQ(test::linear_bytes(*image), view);

        DiskImagePtr probed;
        // Checked both ways: a quirk that probing starts to accept fails just like one it stops
        // accepting.
        EXPECT_EQ(open_named(file, u"game.img", probed) == RESULT_OK, q.strict_reads);
        if (!q.strict_reads) continue;
        // What the strict reading gives is what a D88 name gives.
        EXPECT_EQ(test::linear_bytes(*probed), test::linear_bytes(*image));
        EXPECT_EQ(warnings_of(*probed).size(), w.size());
    }
}

TEST(D88Quirks, EveryNameOfTheFamilyRepairsAndNoOtherDoes) {
    Bytes f = d88_bytes(plain());
    // With a size field of 0 the file opens only if a repair is allowed, so opening it shows
    // whether the name allows one. The names below mix upper and lower case.
    put_le32(f.data(), 0x1C, 0);
    for (const char16_t* name : {u"a.d88", u"a.D77", u"a.d68", u"a.d98", u"a.88d", u"a.d8u", u"a.1DD"}) {
        DiskImagePtr image;
        EXPECT_EQ(open_named(f, name, image), RESULT_OK);
    }
    // The whole last extension counts: d8 is only the start of one, and a.d88.bak ends in bak.
    for (const char16_t* name : {u"a.img", u"a.d8", u"a.2d", u"a", u"-", u"a.d88.bak"}) {
        DiskImagePtr image;
        EXPECT_NE(open_named(f, name, image), RESULT_OK);
    }
}

// Refused under any name: what no repair can read without guessing.
TEST(D88Quirks, WhatNoRepairReadsStaysRefused) {
    struct Case {
        const char* name;
        std::function<Bytes()> make;
    };
    const Case cases[] = {
        {"an offset into the header",
         [] {
             Bytes f = d88_bytes(plain());
             // 0x100 lies inside the 688-byte header, where no track can start.
             set_offset(f, 3, 0x100);
             return f;
         }},
        {"two slots sharing one track",
         [] {
             Bytes f = d88_bytes(plain());
             // 0x24 holds the offset of slot 1, so slots 1 and 8 now claim the same bytes.
             set_offset(f, 8, le32(f.data(), 0x24));
             return f;
         }},
        {"a track running into the next",
         [] {
             Bytes f = d88_bytes(plain());
             // Slot 2 holds four sectors, so its fifth header would be the first of slot 3, at
             // 3952. The same excess in the last track, with nothing behind it, is read as damage
             // in the test of cut files.
             put_le16(f.data(), header_at(f, 2, 0) + 4, 5);
             return f;
         }},
        {"the file ending inside the first track",
         [] {
             Bytes f = d88_bytes(plain());
             // The file ends at 788, but the first sector would end at 960, so there is no whole
             // sector to read.
             f.resize(header_at(f, 0, 0) + 100);
             return f;
         }},
        {"a count past the track's sectors into bytes that are no header",
         [] {
             Bytes f = d88_bytes(plain());
             const std::size_t at = header_at(f, 5, 0);
             // The filler moves slot 5 from 6128 to 6428. The fifth header that slot 4 is made to
             // claim would be at 6128, where there is now only 0xAA. Offset and size field are
             // mended, so the count alone is at fault.
             f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), 300, 0xAA);
             set_offset(f, 5, static_cast<std::uint32_t>(at + 300));
             put_le32(f.data(), 0x1C, static_cast<std::uint32_t>(f.size()));
             put_le16(f.data(), header_at(f, 4, 0) + 4, 5);
             return f;
         }},
        {"a raw sector image", [] { return Bytes(327680, 0xE5); }},
        {"a raw image of zeros", [] { return Bytes(327680, 0); }},
        {"a header without tracks",
         [] {
             Bytes f(688, 0);
             put_le32(f.data(), 0x1C, 0);
             return f;
         }},
        {"an unknown media byte",
         [] {
             D88Disk d = plain();
             d.media = 0x50;
             Bytes f = d88_bytes(d);
             // A size field of 0 would be repaired under a D88 name, so the refusal there comes
             // from the media byte.
             put_le32(f.data(), 0x1C, 0);
             return f;
         }},
        {"a count of 4096 that is not big-endian 16",
         [] {
             Bytes f = d88_bytes(plain());
             // 0x1001 reads as 4097, and as 0x0110 = 272 when swapped. Neither is the four sectors
             // the track holds.
             put_le16(f.data(), header_at(f, 1, 0) + 4, 0x1001);
             return f;
         }},
        {"33 disks",
         [] {
             Bytes f = test::d88_file(std::vector<D88Disk>(33, test::d88_uniform(1, 1, 1, 0, 0x00)));
             put_le32(f.data(), 0x1C, 0);
             return f;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = c.make();
        // A refusal must also leave the image pointer empty, under either name.
        for (const char16_t* name : {u"GAME.D88", u"game.img"}) {
            DiskImagePtr image;
            EXPECT_NE(open_named(file, name, image), RESULT_OK);
            EXPECT_FALSE(image);
        }
    }
}

// A file cut short: what is whole is read, what is missing said as damage (the
// driver converts it only with -SALVAGE); found by probing, refused.
TEST(D88Quirks, AFileCutShortIsReadAsFarAsItsWholeSectorsGo) {
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        // Slots that lost anything, in slot order, with those that lie wholly past the cut.
        std::vector<std::uint32_t> damaged_tracks;
        std::int32_t cut_r;        // the sector the file ends inside; -1: none named
        std::uint64_t view_bytes;  // what is read
    };
    const Case cases[] = {
        {"inside the last sector",
         [] {
             Bytes f = d88_bytes(plain());
             // The last sector's data should run from 6960 to 7215, but the file now ends at 7116.
             // The sector is named, R 4, but only the 23 whole ones are read.
             f.resize(f.size() - 100);
             return f;
         },
         {5}, 4, 23 * 256},
        {"inside a sector header",
         [] {
             Bytes f = d88_bytes(plain());
             // 6128 + 272 + 8 = 6408 is halfway through the header of slot 5's second sector, so
             // no sector can be named. Five full tracks and one sector remain, 5 * 4 + 1 = 21.
             f.resize(header_at(f, 5, 1) + 8);
             return f;
         },
         {5}, -1, 21 * 256},
        {"inside a track, the later tracks missing, the size field 0",
         [] {
             Bytes f = d88_bytes(plain());
             // 3952 + 2 * 272 + 26 = 4522 is ten bytes into the data of slot 3's R 3. Whole are 3
             // * 4 + 2 = 14 sectors; slots 4 and 5 start past the end and are listed too.
             f.resize(header_at(f, 3, 2) + 16 + 10);
             put_le32(f.data(), 0x1C, 0);
             return f;
         },
         {3, 4, 5}, 3, 14 * 256},
        {"the first count past the sectors stored, at the end of the file",
         [] {
             Bytes f = d88_bytes(plain());
             // No byte is missing here: the last track claims six sectors, holds four and ends
             // with the file, which looks the same as two sectors lost. All 24 are read, with
             // damage at the file's end.
             put_le16(f.data(), header_at(f, 5, 0) + 4, 6);
             return f;
         },
         {5}, -1, 24 * 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = c.make();
        DiskImagePtr image;
        ASSERT_EQ(open_named(file, u"GAME.D88", image), RESULT_OK);
        test::expect_cut(*image, c.damaged_tracks, file.size(), c.cut_r);
        // A sector cut short reads with zeros past the cut: it is not shown in place.
        EXPECT_GT(test::expect_held_as_read(*image), 0u);
        const Bytes view = test::linear_bytes(*image);
        const Bytes whole = plain_view();
        // ASSERT, because std::equal below takes its length from view alone and would run past the
        // end of whole if view were longer.
        ASSERT_EQ(view.size(), c.view_bytes);
        EXPECT_TRUE(std::equal(view.begin(), view.end(), whole.begin()));
        DiskImagePtr probed;
        EXPECT_NE(open_named(file, u"game.img", probed), RESULT_OK);
    }
}

// Cut at every length under a D88 name: refused while no sector is whole,
// else damaged at the cut, or, cut right where a track starts, read with that
// slot as an unformatted one (an offset at the file's end says no more).
TEST(D88Quirks, CutAtEveryLengthOpensDamagedOrRefuses) {
    const Bytes whole = d88_bytes(plain());
    std::size_t damaged = 0;
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        DiskImagePtr image;
        if (open_named(bytes, u"cut.d88", image) != RESULT_OK) {
            // The first sector ends at 688 + 272 = 960; from that length on the file has to open.
            EXPECT_LT(cut, header_at(whole, 0, 1));  // nothing whole yet
            continue;
        }
        test::expect_held_as_read(*image);
        const std::vector<ImageDamage> damage = image->damage();
        for (const ImageDamage& d : damage) EXPECT_EQ(d.offset, cut);
        if (!damage.empty()) {
            // Wherever the cut falls, the last slot has lost something too, so the list must end
            // with slot 5.
            EXPECT_EQ(damage.back().track, 5u);
            ++damaged;
            continue;
        }
        bool at_a_track = false;
        // Slot 0 is left out: a file that ends where it starts has no sector at all.
        for (std::uint32_t t = 1; t < 6; ++t) at_a_track = at_a_track || header_at(whole, t, 0) == cut;
        EXPECT_TRUE(at_a_track);
    }
    // Lengths 960 to 7215 are 6256 cuts, and at most the five track starts among them may open
    // without damage. That leaves at least 6251, so the bound fails if many cuts go unreported.
    EXPECT_GT(damaged, 6000u);
}

// A well-formed file: no notice, and the same reading under any name.
TEST(D88Quirks, AWellFormedFileHasNothingToNotice) {
    for (const D88Disk& d : {plain(), test::d88_uniform(80, 2, 18, 2, 0x20), test::d88_uniform(77, 2, 26, 1, 0x20)}) {
        const Bytes file = d88_bytes(d);
        DiskImagePtr a, b;
        ASSERT_EQ(open_named(file, u"x.d88", a), RESULT_OK);
        ASSERT_EQ(open_named(file, u"x.img", b), RESULT_OK);
        EXPECT_TRUE(warnings_of(*a).empty());
        EXPECT_EQ(test::linear_bytes(*a), test::linear_bytes(*b));
    }
}

// ---------------------------------------------------------------------------
// The generator's files: what a D88 name reads, and what it says.

struct PeerQuirk {
    const char* fixture;
    const char* source;
    std::vector<ImageWarningKind> notices;
    bool strict_reads;
    // Turns the source image into what the D88 file should give; null where the two are the same.
    std::function<void(Bytes&)> expected;  // applied to the source's bytes
};

class D88PeerQuirks : public ::testing::TestWithParam<PeerQuirk> {};

TEST_P(D88PeerQuirks, ReadAsTheGeneratorSays) {
    const PeerQuirk& p = GetParam();
    ZOTA_PEER_FIXTURE_OR_SKIP(input, p.fixture);
    ZOTA_PEER_FIXTURE_OR_SKIP(source_path, p.source);
    const Bytes file = test::TempDir::read_path(input);
    Bytes want = test::TempDir::read_path(source_path);
    if (p.expected) p.expected(want);
    DiskImagePtr image;
    ASSERT_EQ(open_named(file, u"quirk.d88", image), RESULT_OK);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two whole images.
    EXPECT_TRUE(test::linear_bytes(*image) == want);
    std::vector<ImageWarningKind> kinds;
    for (const ImageWarning& w : warnings_of(*image)) kinds.push_back(w.kind);
    EXPECT_EQ(kinds, p.notices);
    DiskImagePtr probed;
    EXPECT_EQ(open_named(file, u"quirk.img", probed) == RESULT_OK, p.strict_reads);
}

// lab2d16's 16 x 256 tracks, cylinder by cylinder.
constexpr std::size_t LAB_TRACK = 16 * 256;

INSTANTIATE_TEST_SUITE_P(
    Generator, D88PeerQuirks,
    ::testing::Values(
        PeerQuirk{"d88q/size_zero.d88.gz", "src/lab2d16.img.gz", {WARN_DISK_SIZE_FIELD}, false, nullptr},
        PeerQuirk{"d88q/table160_2d.d88.gz", "src/lab2d16.img.gz", {}, true, nullptr},
        PeerQuirk{"d88q/order_gap.d88.gz", "src/lab2d16.img.gz", {WARN_TRACKS_OUT_OF_ORDER, WARN_GAP_AFTER_TRACK},
                  false, nullptr},
        PeerQuirk{"d88q/count_be.d88.gz", "src/lab2d16.img.gz", {WARN_COUNT_BIG_ENDIAN}, false, nullptr},
        PeerQuirk{"d88q/data_short.d88.gz", "src/lab2d16.img.gz", {WARN_SECTOR_SHORT}, false,
                  [](Bytes& b) {
                      // Tracks alternate between the heads, so C2 H1 is track 2 * 2 + 1 = 5, and
                      // the bytes start at 20480 + 512 + 128 = 21120.
                      const std::size_t at = 5 * LAB_TRACK + 2 * 256 + 128;  // C2 H1 R3, bytes 128-255
                      std::fill(b.begin() + at, b.begin() + at + 128, 0);
                  }},
        PeerQuirk{"d88q/onesided_1d_packed.d88.gz", "src/lab2d16.img.gz", {WARN_ONE_SIDED_PACKED}, true,
                  [](Bytes& b) {
                      Bytes side0;
                      // Track 2 * c is head 0 of cylinder c. Forty of them make 163840 bytes, half
                      // of the source.
                      for (std::size_t c = 0; c < 40; ++c)
                          side0.insert(side0.end(), b.begin() + 2 * c * LAB_TRACK, b.begin() + (2 * c + 1) * LAB_TRACK);
                      b = side0;
                  }},
        PeerQuirk{"d88q/dup_oversized.d88.gz", "src/lab2d16.img.gz", {WARN_DUPLICATE_COPY}, true,
                  [](Bytes& b) {
                      // The view in file order: C4 H0's 28 sectors in place.
                      const std::size_t at = 8 * LAB_TRACK;
                      // Copied out first, since a vector must not be given a range of its own
                      // elements to insert. The twelve sectors go in behind the track's sixteen,
                      // which makes the 28.
                      Bytes again(b.begin() + at, b.begin() + at + 12 * 256);
                      b.insert(b.begin() + at + LAB_TRACK, again.begin(), again.end());
                  }}),
    [](const ::testing::TestParamInfo<PeerQuirk>& info) {
        // The name is what stands between d88q/ and the first dot, such as size_zero. GoogleTest
        // takes only letters, digits and underscores here, and each name once.
        std::string n;
        for (const char* c = info.param.fixture + 5; *c && *c != '.'; ++c) n += *c;
        return n;
    });

TEST(D88PeerQuirks, TheCutFileIsDamagedAndGivesAllButItsCutSector) {
    ZOTA_PEER_FIXTURE_OR_SKIP(input, "d88q/truncated_sector.d88.gz");
    ZOTA_PEER_FIXTURE_OR_SKIP(source, "src/lab2d16.img.gz");
    const Bytes file = test::TempDir::read_path(input);
    Bytes want = test::TempDir::read_path(source);
    // The source ends with C39 H1, so dropping its last 256 bytes removes R 16 and nothing else.
    want.resize(want.size() - 256);  // C39 H1 R16
    DiskImagePtr image;
    ASSERT_EQ(open_named(file, u"cut.d88", image), RESULT_OK);
    const std::vector<ImageDamage> damage = image->damage();
    ASSERT_EQ(damage.size(), 1u);
    // Cylinder 39, head 1 is slot 2 * 39 + 1 = 79.
    EXPECT_EQ(damage[0].track, 79u);
    EXPECT_EQ(damage[0].offset, file.size());
    EXPECT_EQ(damage[0].c, 39);
    EXPECT_EQ(damage[0].h, 1);
    EXPECT_EQ(damage[0].sector, 16);
    EXPECT_TRUE(test::linear_bytes(*image) == want);
    DiskImagePtr probed;
    EXPECT_NE(open_named(file, u"cut.img", probed), RESULT_OK);
}

}  // namespace
}  // namespace zota
