// SCP files: the layout as written by hand, one and two sides, the quirks of the
// files other tools write, the checksum, and files that must be refused.
#include <gtest/gtest.h>

#include <functional>

#include "base/bytes.h"
#include "flux/flux_support.h"
#include "formats/flux/scp.h"
#include "support/flux_builder.h"
#include "support/memory_file.h"

namespace zota {
namespace {

using test::Bytes;
using test::EncTrack;
using test::ScpFile;
using test::ScpTrack;

// Opens from memory under a fixed name. It does not clear the last refusal, so a test that reads
// the reason must do that itself first.
ResultCode open(const Bytes& bytes, DiskImagePtr& image) { return test::open_bytes(open_scp, bytes, image, u"d.scp"); }

// A track recorded `revolutions` times, as SCP revolutions.
ScpTrack scp_track(std::uint32_t entry, const EncTrack& track, int revolutions = 2,
                   const std::function<void(test::FluxSpec&)>& change = {}) {
    // The tick is left at flux_spec's default. The 50 ns case needs another one and so builds its
    // plan itself instead of calling this.
    test::FluxSpec plan = test::flux_spec(track, revolutions, 500);
    if (change) change(plan);
    ScpTrack t;
    // The entry is the index in the file's track table, which is not always the slot: one-sided
    // files may use entries 0, 1, 2 for slots 0, 2, 4.
    t.entry = entry;
    t.revolutions = test::scp_revolutions(test::synthesise_flux(plan));
    return t;
}

// Two cylinders on both sides: entries 0 to 3.
ScpFile two_cylinders() {
    ScpFile f;
    // Entry 3 is cylinder 1, side 1. Tracks are added in entry order, so the cases below can reach
    // entry e as tracks[e].
    for (std::uint32_t e = 0; e < 4; ++e) f.tracks.push_back(scp_track(e, test::small_track(e / 2, e % 2)));
    return f;
}

// What two_cylinders must decode to. Both build their tracks by the same formula, so a change to
// one needs the same change in the other.
std::map<std::uint32_t, EncTrack> two_cylinder_tracks() {
    std::map<std::uint32_t, EncTrack> m;
    for (std::uint32_t e = 0; e < 4; ++e) m[e] = test::small_track(e / 2, e % 2);
    return m;
}

// Written from the layout, not by the builder: header, a table of 168 entries
// with track 0 at 0x2B0, its header of one revolution, then the flux. The flux
// starts with an interval of 70000 ticks (a 0 word and 4464) before the track's
// own, each the ticks up to the next one cell, 40 ticks a cell.
TEST(Scp, FileWrittenByHandDecodes) {
    const EncTrack track = test::small_track(0, 0);
    const Bytes cells = test::track_cells(track);
    // A zero word adds 65536 to the interval that the next word ends: 65536 + 4464 = 70000.
    std::vector<std::uint16_t> words = {0x0000, 4464};
    std::uint32_t run = 0;
    // Bits are read from the high end of each byte. Starting at cell 1 makes each run the distance
    // between cell starts, so a one at cell 3 ends a first run of 3, or 120 ticks.
    for (std::size_t k = 1; k < 8 * cells.size(); ++k) {
        ++run;
        if ((cells[k / 8] >> (7 - k % 8)) & 1) {
            words.push_back(static_cast<std::uint16_t>(40 * run));
            run = 0;
        }
    }
    // The index time must cover all the flux. The first two words already count as 70000 together,
    // so the sum goes on from the third.
    std::uint32_t ticks = 70000;
    for (std::size_t i = 2; i < words.size(); ++i) ticks += words[i];

    // One revolution, first and last track 0, flags 0x01, heads 1 for side 0 only, resolution 0
    // for 25 ns ticks. The last four bytes are the checksum, where zero stands for none.
    Bytes file = {'S', 'C', 'P', 0x19, 0x80, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    // 16 + 4 * 168 is 688, or 0x2B0, so the table ends exactly where the track header begins. The
    // entries left at zero are tracks the file does not have.
    file.resize(0x10 + 4 * 168, 0);
    put_le32(file.data(), 0x10, 0x2B0);
    const Bytes track_header = {'T', 'R', 'K', 0x00};
    file.insert(file.end(), track_header.begin(), track_header.end());
    // Four bytes of signature and number, then three 32-bit fields for the one revolution, filled
    // in below: index time, count of words and offset.
    file.resize(0x2B0 + 16, 0);
    put_le32(file.data(), 0x2B0 + 4, ticks);
    put_le32(file.data(), 0x2B0 + 8, static_cast<std::uint32_t>(words.size()));
    // The offset counts from the track header, not from the start of the file, and the flux
    // follows that header directly.
    put_le32(file.data(), 0x2B0 + 12, 16);
    for (std::uint16_t w : words) {
        // Flux words have the high byte first, while the header fields are little-endian: 80 ticks
        // are stored as 00 50.
        file.push_back(static_cast<std::uint8_t>(w >> 8));
        file.push_back(static_cast<std::uint8_t>(w));
    }

    DiskImagePtr image;
    ASSERT_EQ(open(file, image), RESULT_OK);
    test::expect_disk(*image, {{0, track}});
    TrackCapture capture;
    ASSERT_TRUE(image->get_track_capture(0, capture));
    EXPECT_EQ(capture.revolutions, 1u);
    EXPECT_EQ(capture.data_rate, 500u);

    // The builder lays out the same file.
    ScpFile f;
    f.flags = 0x01;
    f.heads = 1;
    f.checksum = 0;
    ScpTrack t;
    t.revolutions = {{ticks, words, {}, {}}};
    f.tracks = {t};
    // Comparing the files byte for byte ties the builder to the layout written out here, and the
    // other tests in this file rely on the builder.
    EXPECT_EQ(test::build_scp(f), file);
}

struct SidesCase {
    const char* name;
    std::uint8_t heads;
    std::vector<std::uint32_t> entries;  // table entries used
    std::vector<std::uint32_t> slots;    // the track slots they stand for
};

class ScpSides : public ::testing::TestWithParam<SidesCase> {};

TEST_P(ScpSides, TracksLandOnTheirCylinderAndSide) {
    const SidesCase& c = GetParam();
    ScpFile f;
    f.heads = c.heads;
    std::map<std::uint32_t, EncTrack> want;
    // entries and slots run in parallel. The sector IDs come from the slot, while the entry only
    // says where in the table the track is put.
    for (std::size_t k = 0; k < c.entries.size(); ++k) {
        const EncTrack track = test::small_track(c.slots[k] / 2, c.slots[k] % 2);
        f.tracks.push_back(scp_track(c.entries[k], track));
        want[c.slots[k]] = track;
    }
    DiskImagePtr image;
    ASSERT_EQ(open(test::build_scp(f), image), RESULT_OK);
    // The image numbers its slots for two heads even when the file holds one side, so the other
    // side's slots exist and must be absent.
    EXPECT_EQ(image->slot_heads(), 2u);
    test::expect_disk(*image, want);
}

// The heads value does not settle the layout: with heads 1, entry 2 is slot 2 in one case and slot
// 4 in another. Only the entries in use differ, so they have to decide.
INSTANTIATE_TEST_SUITE_P(
    Sides, ScpSides,
    ::testing::Values(SidesCase{"both_sides", 0, {0, 1, 2, 3}, {0, 1, 2, 3}},
                      SidesCase{"side_0_even_entries", 1, {0, 2, 4}, {0, 2, 4}},
                      SidesCase{"side_1_odd_entries", 2, {1, 3, 5}, {1, 3, 5}},
                      SidesCase{"side_0_consecutive_entries", 1, {0, 1, 2}, {0, 2, 4}},
                      SidesCase{"side_1_consecutive_entries", 2, {0, 1, 2}, {1, 3, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

struct QuirkCase {
    const char* name;
    std::function<void(ScpFile&)> change;
};

class ScpQuirks : public ::testing::TestWithParam<QuirkCase> {};

// What other tools write, or leave out, that a reader takes as they do.
TEST_P(ScpQuirks, FileStillDecodesWhole) {
    // Each quirk is applied to the description before the file is built, and the content wanted
    // stays the same for all of them.
    ScpFile f = two_cylinders();
    GetParam().change(f);
    DiskImagePtr image;
    ASSERT_EQ(open(test::build_scp(f), image), RESULT_OK);
    test::expect_disk(*image, two_cylinder_tracks());
}

INSTANTIATE_TEST_SUITE_P(
    Quirks, ScpQuirks,
    ::testing::Values(
        QuirkCase{"table_of_166_entries", [](ScpFile& f) { f.table_entries = 166; }},
        QuirkCase{"extension_block_before_the_tracks", [](ScpFile& f) { f.extension_block = true; }},
        QuirkCase{"footer", [](ScpFile& f) { f.footer = true; }},
        QuirkCase{"word_after_the_revolution_entries",
                  [](ScpFile& f) {
                      for (ScpTrack& t : f.tracks) t.checksum_word = true;
                  }},
        QuirkCase{"empty_revolution_entries_at_the_end", [](ScpFile& f) { f.revolutions = 4; }},
        QuirkCase{"other_version_and_disk_type",
                  [](ScpFile& f) {
                      f.version = 0;
                      f.disk_type = 0x15;
                  }},
        QuirkCase{"cell_width_16", [](ScpFile& f) { f.cell_width = 16; }},
        QuirkCase{"start_and_end_short_of_the_entries",
                  [](ScpFile& f) {
                      // The header names only tracks 1 and 2 while the table has 0 to 3, and all
                      // four must be read: the table counts, not the range.
                      f.start_track = 1;
                      f.end_track = 2;
                  }},
        QuirkCase{"three_revolutions",
                  [](ScpFile& f) {
                      for (ScpTrack& t : f.tracks) t = scp_track(t.entry, test::small_track(t.entry / 2, t.entry % 2), 3);
                  }},
        QuirkCase{"not_cued_to_the_index",
                  [](ScpFile& f) {
                      // Without bit 0x01 the capture need not start at the index. A revolution
                      // here is 100000 cells, so starting at cell 33333 puts the start a third of
                      // the way round.
                      f.flags = 0x02;
                      for (ScpTrack& t : f.tracks)
                          t = scp_track(t.entry, test::small_track(t.entry / 2, t.entry % 2), 3,
                                        [](test::FluxSpec& s) { s.start_cell = 33333; });
                  }},
        QuirkCase{"ticks_of_50ns",
                  [](ScpFile& f) {
                      // Resolution 1 means ticks of 50 ns. The flux has to be made again at that
                      // tick, 20 to a cell: changing the header alone would double the length of
                      // all intervals.
                      f.resolution = 1;
                      for (ScpTrack& t : f.tracks) {
                          test::FluxSpec plan = test::flux_spec(test::small_track(t.entry / 2, t.entry % 2), 2, 500, 50e-9);
                          t.revolutions = test::scp_revolutions(test::synthesise_flux(plan));
                      }
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Scp, EntriesWithoutTrackAreAbsentSlots) {
    ScpFile f;
    std::map<std::uint32_t, EncTrack> want;
    // Entry 9 is cylinder 4, side 1. The gaps between these entries must show as absent slots, not
    // move later tracks down.
    for (std::uint32_t e : {0u, 1u, 6u, 9u}) {
        want[e] = test::small_track(e / 2, e % 2);
        f.tracks.push_back(scp_track(e, want[e]));
    }
    // A track whose first revolution is empty holds nothing.
    ScpTrack empty = scp_track(4, test::small_track(2, 0));
    // Only the first revolution loses its index time. The second still has its flux, yet slot 4 is
    // not in want, so it must come out absent.
    empty.revolutions[0].index_ticks = 0;
    f.tracks.push_back(empty);
    DiskImagePtr image;
    ASSERT_EQ(open(test::build_scp(f), image), RESULT_OK);
    test::expect_disk(*image, want);
    TrackCapture capture;
    // A track that is there but empty and one the table does not have answer alike: no capture.
    EXPECT_FALSE(image->get_track_capture(4, capture));
    EXPECT_FALSE(image->get_track_capture(3, capture));
}

TEST(Scp, ReadsThirtyTwoRevolutionsAndSaysHowManyMore) {
    ScpFile f;
    // Two sectors of 128 bytes in a revolution of 1000 bytes, 16 ms long, keep a capture of 34
    // revolutions small.
    const EncTrack track = test::standard_track(false, 0, 0, 2, 0, 1000);
    f.tracks.push_back(scp_track(0, track, 34));
    DiskImagePtr image;
    ASSERT_EQ(open(test::build_scp(f), image), RESULT_OK);
    test::expect_disk(*image, {{0, track}});
    TrackCapture capture;
    ASSERT_TRUE(image->get_track_capture(0, capture));
    EXPECT_EQ(capture.revolutions, 32u);
    // 34 recorded less the 32 read. The rest are reported, not dropped in silence.
    EXPECT_EQ(capture.revolutions_unread, 2u);
}

// The checksum costs a pass over the file: it is checked only when asked, and
// a wrong one is a warning, not a reason to refuse.
TEST(Scp, ChecksumIsCheckedWhenAsked) {
    const struct {
        const char* name;
        std::function<void(ScpFile&)> change;
        bool warned;
    } cases[] = {
        {"right", [](ScpFile&) {}, false},
        {"wrong", [](ScpFile& f) { f.checksum = 12345; }, true},
        {"zero_for_none", [](ScpFile& f) { f.checksum = 0; }, false},
        {"not_computed_flag", [](ScpFile& f) { f.flags |= 0x10; f.checksum = 77; }, false},
    };
    for (const auto& c : cases) {
        // The file is built afresh for each case, so one case's checksum or flags do not carry
        // over to the next.
        ScpFile f = two_cylinders();
        c.change(f);
        DiskImagePtr image;
        ASSERT_EQ(open(test::build_scp(f), image), RESULT_OK) << c.name;
        std::vector<ImageWarning> warnings;
        image->check_integrity(warnings);
        ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.name;
        if (c.warned) {
            EXPECT_EQ(warnings[0].kind, WARN_CHECKSUM);
            // The expected value is the one stated in the file. The warning concerns the file as a
            // whole and so names no track.
            EXPECT_EQ(warnings[0].expected, 12345u);
            EXPECT_EQ(warnings[0].track, WARNING_NO_TRACK);
        }
    }
}

struct BadCase {
    const char* name;
    std::function<void(ScpFile&)> change;  // on the description
    std::function<void(Bytes&)> damage;    // then on the bytes
    ResultCode result;
    RefusalReason reason;
};

class ScpRefused : public ::testing::TestWithParam<BadCase> {};

// Every count, offset and length is checked against the file before it is used.
TEST_P(ScpRefused, FileIsRefused) {
    const BadCase& c = GetParam();
    ScpFile f = two_cylinders();
    // Either step may be left empty. Description changes go in before the builder lays out the
    // file; byte damage comes after, for what is easier to spoil in place.
    if (c.change) c.change(f);
    Bytes bytes = test::build_scp(f);
    if (c.damage) c.damage(bytes);
    DiskImagePtr image;
    // Cleared so that the reason compared below can only come from this open.
    clear_refusal();
    EXPECT_EQ(open(bytes, image), c.result);
    EXPECT_EQ(last_refusal(), c.reason);
    EXPECT_FALSE(image);
}

// Whatever points or runs past the end is RESULT_READ_FAILED with REFUSED_PAST_END; values and
// layouts that are wrong in themselves are RESULT_BAD_FORMAT. In the last case 41000000 ticks of
// 25 ns are 1.025 s, just over the limit of a second.
INSTANTIATE_TEST_SUITE_P(
    Bad, ScpRefused,
    ::testing::Values(
        BadCase{"wrong_signature", [](ScpFile& f) { f.signature = "SCQ"; }, {}, RESULT_BAD_FORMAT, REFUSED_SIGNATURE},
        BadCase{"no_revolutions", [](ScpFile& f) { f.revolutions = 0; }, {}, RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE},
        BadCase{"end_before_start",
                [](ScpFile& f) {
                    f.start_track = 5;
                    f.end_track = 4;
                },
                {}, RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE},
        BadCase{"end_past_the_table", [](ScpFile& f) { f.end_track = 168; }, {}, RESULT_BAD_FORMAT,
                REFUSED_HEADER_VALUE},
        BadCase{"extended_mode", [](ScpFile& f) { f.flags |= 0x40; }, {}, RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE},
        BadCase{"cell_width_8", [](ScpFile& f) { f.cell_width = 8; }, {}, RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE},
        BadCase{"three_heads", [](ScpFile& f) { f.heads = 3; }, {}, RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE},
        BadCase{"resolution_16", [](ScpFile& f) { f.resolution = 16; }, {}, RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE},
        BadCase{"no_track", [](ScpFile& f) { f.tracks.clear(); }, {}, RESULT_BAD_FORMAT, REFUSED_EMPTY},
        BadCase{"file_shorter_than_the_header", {}, [](Bytes& b) { b.resize(12); }, RESULT_READ_FAILED,
                REFUSED_PAST_END},
        BadCase{"table_entry_past_the_file", {}, [](Bytes& b) { put_le32(b.data(), 0x10 + 4 * 3, 0x7FFFFFF0); },
                RESULT_READ_FAILED, REFUSED_PAST_END},
        BadCase{"track_header_inside_the_file_header", {}, [](Bytes& b) { put_le32(b.data(), 0x10 + 4 * 3, 8); },
                RESULT_BAD_FORMAT, REFUSED_LAYOUT},
        BadCase{"track_header_without_its_signature", [](ScpFile& f) { f.tracks[2].signature = "TRX"; }, {},
                RESULT_BAD_FORMAT, REFUSED_LAYOUT},
        BadCase{"track_header_of_another_track", [](ScpFile& f) { f.tracks[1].number = 7; }, {}, RESULT_BAD_FORMAT,
                REFUSED_LAYOUT},
        BadCase{"revolution_entries_past_the_file", {},
                [](Bytes& b) {
                    // Two revolutions need a header of 4 + 2 * 12 = 28 bytes, and 8 are left.
                    // Those bytes are flux, not a signature, so the reason expected also shows
                    // that the length is checked first.
                    put_le32(b.data(), 0x10 + 4 * 3, static_cast<std::uint32_t>(b.size() - 8));
                },
                RESULT_READ_FAILED, REFUSED_PAST_END},
        BadCase{"flux_past_the_file", [](ScpFile& f) { f.tracks[3].revolutions[1].word_count = 0x0FFFFF; }, {},
                RESULT_READ_FAILED, REFUSED_PAST_END},
        BadCase{"flux_offset_past_the_file", [](ScpFile& f) { f.tracks[0].revolutions[0].data_offset = 0xFFFFFFF0; },
                {}, RESULT_READ_FAILED, REFUSED_PAST_END},
        BadCase{"more_flux_words_than_a_revolution_holds",
                [](ScpFile& f) { f.tracks[0].revolutions[0].word_count = 0x200000; }, {}, RESULT_BAD_FORMAT,
                REFUSED_HEADER_VALUE},
        BadCase{"two_revolutions_naming_one_stretch_of_flux", {},
                [](Bytes& b) {
                    const std::uint32_t header = le32(b.data(), 0x10);
                    // Each revolution has 12 bytes after the 4 of the signature, its offset last,
                    // so the offsets are at 12 and 24. The second is set one word into the first
                    // one's flux: inside the file, but overlapping.
                    put_le32(b.data(), header + 24, le32(b.data(), header + 12) + 2);
                },
                RESULT_BAD_FORMAT, REFUSED_LAYOUT},
        BadCase{"index_time_over_a_second", [](ScpFile& f) { f.tracks[2].revolutions[0].index_ticks = 41000000; }, {},
                RESULT_BAD_FORMAT, REFUSED_HEADER_VALUE}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zota
