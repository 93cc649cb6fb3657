// KryoFlux stream sets: the stream written by hand, sets named by any of their
// files, the streams other tools write, warnings, and what must be refused.
#include <gtest/gtest.h>

#include <functional>

#include "base/bytes.h"
#include "flux/flux_support.h"
#include "formats/flux/kryoflux.h"
#include "support/flux_builder.h"
#include "support/memory_file.h"

namespace zota {
namespace {

using test::Bytes;
using test::EncTrack;
using test::KfOptions;


// One stream of a small track recorded `revolutions` times at the sample clock.
Bytes kf_stream(const EncTrack& track, const KfOptions& options = {}, int revolutions = 2,
                const std::function<void(test::FluxSpec&)>& change = {}) {
    // One tick is one period of the options' sample clock, so a case that changes sck changes the
    // recorded intervals along with it: 20e6 gives ticks of 50 ns.
    test::FluxSpec plan = test::flux_spec(track, revolutions, 500, 1 / options.sck);
    // The hook runs on the plan before the flux is made from it. An empty std::function tests
    // false, so the default argument leaves the plan as it is.
    if (change) change(plan);
    return test::build_kf_stream(test::synthesise_flux(plan), options);
}

// A set in memory and what it must decode to. The keys are track slots, twice the cylinder plus
// the side, as expect_disk takes them, so a test that adds a file by hand must add its track here
// too.
struct Set {
    test::MemoryFiles files;
    std::map<std::uint32_t, EncTrack> tracks;
};

// Tracks at the given slots, each file as the options make it.
void make_set(Set& set, const std::vector<std::uint32_t>& slots, const KfOptions& options = {},
              const std::u16string& prefix = u"/caps/track") {
    std::map<std::uint32_t, Bytes> streams;
    for (std::uint32_t slot : slots) {
        // Slot 167 is cylinder 83, side 1.
        set.tracks[slot] = test::small_track(slot / 2, slot % 2);
        streams[slot] = kf_stream(set.tracks[slot], options);
    }
    test::put_kf_set(set.files, prefix, streams);
}

ResultCode open_set(Set& set, const std::u16string& name, DiskImagePtr& image) {
    // The reason for a refusal is read through last_refusal after the call, so an earlier one is
    // cleared first and cannot be taken for the result of this open.
    clear_refusal();
    return open_kryoflux(test::MemoryFiles::open_callback(), set.files.user_data(), name, true, image);
}

// Low byte first, as the blocks store their numbers: 300000 (0x493E0) goes out as E0 93 04 00.
void append_le32(Bytes& b, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// Written from the block table, not by the builder: KFInfo with the clocks, a
// pulse at position 0, a stretch without flux as Ovl16 + Flux2, a Flux3 and Nop
// blocks of every length, the track's cells as Flux1 bytes (24 ticks a cell),
// a pulse and a StreamInfo where they fall, StreamEnd, EOF and bytes after it.
TEST(Kryoflux, StreamWrittenByHandDecodes) {
    const EncTrack track = test::small_track(0, 1);
    const Bytes cells = test::track_cells(track);
    Bytes s;
    const std::string info = "name=KryoFlux DiskSystem, sck=24000000.0, ick=3000000.0";
    // The size field counts the text and its closing zero: 55 characters make 56. The high byte is
    // fixed at 0, so the text must stay below 255 characters.
    s.insert(s.end(), {0x0D, 0x04, static_cast<std::uint8_t>(info.size() + 1), 0x00});
    s.insert(s.end(), info.begin(), info.end());
    s.push_back(0x00);
    s.insert(s.end(), {0x0D, 0x02, 0x0C, 0x00});  // Index: position 0, counters 0
    for (int k = 0; k < 12; ++k) s.push_back(0x00);
    // Positions count the bytes of flux and Nop blocks and leave out the 0x0D blocks, so the count
    // is still 0 after KFInfo and the first Index.
    std::uint32_t position = 0;
    s.insert(s.end(), {0x0B, 0x01, 0x70});  // 65536 + 0x170 ticks
    s.insert(s.end(), {0x0C, 0x01, 0x00});  // 256 ticks
    // Nops of one, two and three bytes. The bytes after 0x09 and 0x0A are filler to be skipped:
    // read as flux, 0xAA would put in an interval of 170 ticks.
    s.insert(s.end(), {0x08, 0x09, 0xAA, 0x0A, 0x55, 0x66});
    // Ovl16 with Flux2 takes three bytes, Flux3 three, and the Nops 1 + 2 + 3. Nops carry no flux
    // but still move the position.
    position += 3 + 3 + 6;
    std::uint32_t run = 0;
    // Cells are taken from the high bit of each byte down. Counting starts at cell 1, so an
    // interval is the distance from one cell's start to that of the next one: ones at cells 3 and
    // 6 give 72 and 72 ticks.
    for (std::size_t k = 1; k < 8 * cells.size(); ++k) {
        ++run;
        if ((cells[k / 8] >> (7 - k % 8)) & 1) {
            // A Flux1 byte holds its ticks directly, which works here because MFM leaves two to
            // four cells between ones: 48, 72 or 96. Beyond 10 cells the product would no longer
            // fit the byte.
            s.push_back(static_cast<std::uint8_t>(24 * run));
            ++position;
            run = 0;
        }
    }
    // The position stated must equal the bytes counted so far. A difference is reported as
    // WARN_STREAM_POSITION, and this test expects no warnings.
    s.insert(s.end(), {0x0D, 0x01, 0x08, 0x00});  // StreamInfo: where the stream is
    append_le32(s, position);
    append_le32(s, 5);
    s.insert(s.end(), {0x0D, 0x02, 0x0C, 0x00});  // Index after the last transition
    append_le32(s, position);
    append_le32(s, 0);
    // At the stated index clock of 3 MHz this is 100 ms after the first pulse, the length of one
    // revolution of the small track.
    append_le32(s, 300000);
    s.insert(s.end(), {0x0D, 0x03, 0x08, 0x00});  // StreamEnd: ok
    append_le32(s, position);
    append_le32(s, 0);
    // The EOF block has 0x0D in its size bytes too, but no content follows it. Reading must stop
    // there: the 0x0D 0x99 at the end would otherwise look like a block header cut off.
    s.insert(s.end(), {0x0D, 0x0D, 0x0D, 0x0D, 0x42, 0x0D, 0x99});

    Set set;
    set.files.put(u"/caps/track00.1.raw", s);
    DiskImagePtr image;
    ASSERT_EQ(open_set(set, u"/caps/track00.1.raw", image), RESULT_OK);
    test::expect_disk(*image, {{1, track}});
    std::vector<ImageWarning> warnings;
    image->check_integrity(warnings);
    EXPECT_TRUE(warnings.empty());
    // A lone side 1 file is a whole set: side 0 is neither damage nor another path.
    EXPECT_TRUE(image->other_file_paths().empty());
}

struct SetCase {
    const char* name;
    std::vector<std::uint32_t> slots;
    std::uint32_t named;  // the slot whose file is given
};

class KryofluxSets : public ::testing::TestWithParam<SetCase> {};

TEST_P(KryofluxSets, AnyFileOpensTheWholeSet) {
    const SetCase& c = GetParam();
    Set set;
    make_set(set, c.slots);
    DiskImagePtr image;
    ASSERT_EQ(open_set(set, test::kf_name(u"/caps/track", c.named), image), RESULT_OK);
    // Slots before the first file must come out absent as well: the set from cylinder 2 has
    // nothing in slots 0 to 3.
    test::expect_disk(*image, set.tracks);
    // The others, for the driver not to write over any of them.
    std::vector<std::u16string> others;
    // The named file is left out and the rest are expected in slot order: with 5 named out of 4 to
    // 7, the paths are those of 4, 6 and 7.
    for (std::uint32_t slot : c.slots)
        if (slot != c.named) others.push_back(test::kf_name(u"/caps/track", slot));
    EXPECT_EQ(image->other_file_paths(), others);
}

// Slots 166 and 167 are the two sides of cylinder 83, the last number a name may carry: track84 is
// refused further down.
INSTANTIATE_TEST_SUITE_P(Sets, KryofluxSets,
                         ::testing::Values(SetCase{"both_sides_named_first", {0, 1, 2, 3}, 0},
                                           SetCase{"both_sides_named_last", {0, 1, 2, 3}, 3},
                                           SetCase{"side_0_only", {0, 2, 4}, 2},
                                           SetCase{"side_1_only", {1, 3}, 3},
                                           SetCase{"from_cylinder_2", {4, 5, 6, 7}, 5},
                                           SetCase{"cylinder_83", {166, 167}, 167}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Kryoflux, SiblingsAreSpelledAsTheNamedFile) {
    Set set;
    const EncTrack t0 = test::small_track(0, 0), t1 = test::small_track(0, 1);
    set.files.put(u"/caps/Disk00.0.RAW", kf_stream(t0));
    set.files.put(u"/caps/Disk00.1.RAW", kf_stream(t1));
    set.files.put(u"/caps/Disk01.0.raw", kf_stream(test::small_track(1, 0)));  // another spelling: not its set
    DiskImagePtr image;
    ASSERT_EQ(open_set(set, u"/caps/Disk00.1.RAW", image), RESULT_OK);
    // If Disk01.0.raw were taken in, slot 2 would hold a track, and expect_disk fails on a present
    // slot that its map does not name.
    test::expect_disk(*image, {{0, t0}, {1, t1}});
}

// A hole in the set opens damaged: each file missing between the first and the
// last track is named, and its track is absent.
TEST(Kryoflux, SetWithAFileMissingIsDamagedThere) {
    // In the second case the hole is a whole cylinder, so both of its sides are reported, in slot
    // order.
    struct Case {
        std::vector<std::uint32_t> slots, missing;
    } cases[] = {{{0, 1, 3}, {2}}, {{0, 1, 2, 3, 6, 7}, {4, 5}}};
    for (const Case& c : cases) {
        Set set;
        make_set(set, c.slots);
        DiskImagePtr image;
        ASSERT_EQ(open_set(set, u"/caps/track00.0.raw", image), RESULT_OK);
        const std::vector<ImageDamage> damage = image->damage();
        // The sizes are asserted before the loop, which uses one index for both lists.
        ASSERT_EQ(damage.size(), c.missing.size());
        for (std::size_t k = 0; k < damage.size(); ++k) {
            EXPECT_EQ(damage[k].kind, DAMAGE_MISSING_FILE);
            EXPECT_EQ(damage[k].track, c.missing[k]);
            EXPECT_EQ(damage[k].file, test::kf_name(u"/caps/track", c.missing[k]));
            TrackInfo track;
            image->get_track_info(c.missing[k], track);
            EXPECT_TRUE(track.absent || track.sector_count == 0);
        }
    }
}

// The same good stream is stored under each name, so only the name can be the cause of the
// refusal: side 2, cylinder 84, a cylinder of one digit, another extension, another separator.
TEST(Kryoflux, OnlyStreamNamesAreTaken) {
    Set set;
    const Bytes stream = kf_stream(test::small_track(0, 0));
    for (const char16_t* name : {u"/caps/disk.raw", u"/caps/track00.2.raw", u"/caps/track84.0.raw",
                                 u"/caps/track0.0.raw", u"/caps/track00.0.rav", u"/caps/track00_0.raw"}) {
        set.files.put(name, stream);
        DiskImagePtr image;
        EXPECT_EQ(open_set(set, name, image), RESULT_BAD_FORMAT);
        EXPECT_EQ(last_refusal(), REFUSED_SIGNATURE);
    }
}

struct StreamCase {
    const char* name;
    std::function<void(KfOptions&)> options;
    int revolutions;
    std::uint32_t whole;  // whole revolutions the listing counts
};

class KryofluxStreams : public ::testing::TestWithParam<StreamCase> {};

// What the tools that write streams do differently; each set decodes whole.
TEST_P(KryofluxStreams, SetDecodesWhole) {
    const StreamCase& c = GetParam();
    KfOptions options;
    // Cases that give {} hold an empty std::function, and calling one would throw.
    if (c.options) c.options(options);
    Set set;
    std::map<std::uint32_t, Bytes> streams;
    for (std::uint32_t slot = 0; slot < 2; ++slot) {
        set.tracks[slot] = test::small_track(0, slot);
        streams[slot] = kf_stream(set.tracks[slot], options, c.revolutions);
    }
    test::put_kf_set(set.files, u"/caps/track", streams);
    DiskImagePtr image;
    ASSERT_EQ(open_set(set, u"/caps/track00.0.raw", image), RESULT_OK);
    test::expect_disk(*image, set.tracks);
    TrackCapture capture;
    // The capture is asked of slot 1 while the file named is that of slot 0, so the count is
    // checked on a track that came in as a sibling.
    ASSERT_TRUE(image->get_track_capture(1, capture));
    EXPECT_EQ(capture.revolutions, c.whole);
    std::vector<ImageWarning> warnings;
    image->check_integrity(warnings);
    EXPECT_TRUE(warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, KryofluxStreams,
    ::testing::Values(
        StreamCase{"pulse_at_the_start_and_after_each_revolution", {}, 2, 2},
        StreamCase{"one_revolution", {}, 1, 1},
        StreamCase{"five_revolutions", {}, 5, 5},
        StreamCase{"no_pulse_at_the_start_nops_before_blocks",
                   [](KfOptions& o) {
                       // Three revolutions are still expected to be counted although the first
                       // index pulse is dropped.
                       o.drop_first_pulse = true;
                       o.nop_padding = true;
                       o.stream_info_every = 3000;
                   },
                   3, 3},
        StreamCase{"pulse_blocks_written_late", [](KfOptions& o) { o.pulse_delay = 40; }, 2, 2},
        StreamCase{"no_kfinfo", [](KfOptions& o) { o.kf_info = false; }, 2, 2},
        StreamCase{"kfinfo_without_clocks", [](KfOptions& o) { o.state_clocks = false; }, 2, 2},
        StreamCase{"another_sample_clock_stated",
                   [](KfOptions& o) {
                       // kf_stream takes its tick from the same value, so a 1 us cell is recorded
                       // as 20 ticks. Read at 24 MHz those would last 0.83 us, so the decoder has
                       // to go by the clock in KFInfo.
                       o.sck = 20e6;
                   },
                   2, 2},
        StreamCase{"overflow_after_the_last_interval", [](KfOptions& o) { o.dangling_overflow = true; }, 2, 2},
        StreamCase{"no_stream_end_no_eof",
                   [](KfOptions& o) {
                       // With neither closing block, the end of the file has to serve as the end
                       // of the stream.
                       o.stream_end = false;
                       o.eof_block = false;
                   },
                   2, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Kryoflux, StreamWithoutIndexDecodes) {
    Set set;
    set.tracks[0] = test::small_track(0, 0);
    const Bytes stream =
        kf_stream(set.tracks[0], {}, 2, [](test::FluxSpec& s) { s.index = false; });
    set.files.put(u"/caps/track00.0.raw", stream);
    DiskImagePtr image;
    ASSERT_EQ(open_set(set, u"/caps/track00.0.raw", image), RESULT_OK);
    test::expect_disk(*image, set.tracks);
}

// A stream's own checks that fail are warnings: the data are still read.
TEST(Kryoflux, StreamChecksThatFailAreWarnings) {
    Set set;
    KfOptions options;
    options.stream_info_every = 5000;
    options.stream_info_error = 3;
    make_set(set, {0}, options);
    // make_set gives all its files the same options, so the second stream, whose only fault is its
    // end result, is built and added separately.
    KfOptions ended;
    ended.end_result = 2;
    set.tracks[1] = test::small_track(0, 1);
    set.files.put(u"/caps/track00.1.raw", kf_stream(set.tracks[1], ended));
    DiskImagePtr image;
    ASSERT_EQ(open_set(set, u"/caps/track00.0.raw", image), RESULT_OK);
    test::expect_disk(*image, set.tracks);
    std::vector<ImageWarning> warnings;
    image->check_integrity(warnings);
    // One warning for each stream, in track order. The size is asserted first because the entries
    // are then read by index.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].kind, WARN_STREAM_POSITION);
    EXPECT_EQ(warnings[0].track, 0u);
    EXPECT_EQ(warnings[0].found, warnings[0].expected + 3);
    EXPECT_EQ(warnings[1].kind, WARN_STREAM_RESULT);
    EXPECT_EQ(warnings[1].track, 1u);
    EXPECT_EQ(warnings[1].found, 2u);
}

struct BadStream {
    const char* name;
    std::function<void(Bytes&)> damage;  // of track 00.1's stream
    RefusalReason reason;
};

class KryofluxRefused : public ::testing::TestWithParam<BadStream> {};

// The file for side 0 is good and the one named, side 1, is damaged: the open must fail as a whole
// and leave no image, not return the good side alone.
TEST_P(KryofluxRefused, SetIsRefused) {
    Set set;
    make_set(set, {0});
    Bytes stream = kf_stream(test::small_track(0, 1));
    GetParam().damage(stream);
    set.files.put(u"/caps/track00.1.raw", stream);
    DiskImagePtr image;
    EXPECT_EQ(open_set(set, u"/caps/track00.1.raw", image), RESULT_BAD_FORMAT);
    EXPECT_EQ(last_refusal(), GetParam().reason);
    EXPECT_FALSE(image);
}

// 0x42 is a valid one-byte interval inside a stream. It is refused here because it stands first,
// where a 0x0D block is expected.
INSTANTIATE_TEST_SUITE_P(
    Bad, KryofluxRefused,
    ::testing::Values(
        BadStream{"first_byte_not_a_block", [](Bytes& b) { b[0] = 0x42; }, REFUSED_SIGNATURE},
        BadStream{"block_longer_than_the_file",
                  [](Bytes& b) {
                      // The four bytes removed are the EOF block. Left in place, it would end the
                      // stream before the new block was reached. That block claims 0x7FFF bytes,
                      // 32767, and has two.
                      b.resize(b.size() - 4);  // no EOF
                      b.insert(b.end(), {0x0D, 0x04, 0xFF, 0x7F, 'a', 'b'});
                  },
                  REFUSED_PAST_END},
        BadStream{"block_header_cut_off",
                  [](Bytes& b) {
                      b.resize(b.size() - 4);
                      // Type 2 without its two size bytes. Unlike a flux block cut short, which
                      // the next test accepts, a cut block header refuses the set.
                      b.insert(b.end(), {0x0D, 0x02});
                  },
                  REFUSED_PAST_END}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Kryoflux, BlockCutOffByTheEndEndsTheStream) {
    Set set;
    set.tracks[0] = test::small_track(0, 0);
    KfOptions options;
    // Both closing blocks are left out so that the cut Flux3 really is the last thing read. After
    // an EOF block it would be skipped unseen.
    options.stream_end = false;
    options.eof_block = false;
    Bytes stream = kf_stream(set.tracks[0], options);
    stream.insert(stream.end(), {0x0C, 0x01});  // a Flux3 without its last byte
    set.files.put(u"/caps/track00.0.raw", stream);
    DiskImagePtr image;
    ASSERT_EQ(open_set(set, u"/caps/track00.0.raw", image), RESULT_OK);
    test::expect_disk(*image, set.tracks);
}

}  // namespace
}  // namespace zota
