// The flux decoder over synthesised captures: every data rate and encoding of
// these disks, the faults of real captures, and revolutions that disagree.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "flux/flux_support.h"
#include "formats/flux/flux_track.h"
#include "support/flux_builder.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using test::Bytes;
using test::EncTrack;
using test::FluxSpec;

// Keeps the return code beside the result, so that a helper can hand both back and the test can
// decide which failures matter.
struct Decoded {
    FluxTrackResult result;
    ResultCode code = RESULT_OK;
};

// Turns a plan into flux, the flux into a track and decodes that. The decoder is new on each call,
// so a data rate found for an earlier track cannot help or mislead this one.
Decoded decode(const FluxSpec& plan) {
    FluxDecoder decoder;
    Decoded d;
    d.code = decoder.decode(test::flux_track(test::synthesise_flux(plan)), d.result);
    return d;
}

// Every sector of the track found once, good, in track order, with its data.
void expect_whole(const Decoded& d, const EncTrack& track) {
    // A failed ASSERT leaves this helper, not the test that called it, so checks that follow in
    // the caller still run.
    ASSERT_EQ(d.code, RESULT_OK);
    const DecodedTrack& t = d.result.track;
    // The count is settled before the loop, which indexes the decoded sectors by the position of
    // the expected ones. A sector that is missing, doubled or out of order therefore fails here or
    // at its R.
    ASSERT_EQ(t.sector_count, track.sectors.size());
    EXPECT_EQ(t.encoding, track.fm ? TRACK_FM : TRACK_MFM);
    // Sector data lies packed in track order with nothing between, so the start of each sector is
    // the sum of the sizes before it.
    std::size_t at = 0;
    for (std::size_t k = 0; k < track.sectors.size(); ++k) {
        const DecodedSector& s = t.sectors[k];
        const test::EncSector& e = track.sectors[k];
        EXPECT_EQ(s.r, e.r) << "sector " << k;
        EXPECT_EQ(s.c, e.c);
        EXPECT_EQ(s.n, e.n);
        EXPECT_FALSE(s.id_crc_error) << "R" << int(e.r);
        EXPECT_FALSE(s.data_crc_error) << "R" << int(e.r);
        const Bytes want = test::sector_data(e);
        // Stops before the comparison could run past the end of the decoded data.
        ASSERT_LE(at + want.size(), d.result.data.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), d.result.data.begin() + static_cast<std::ptrdiff_t>(at)))
            << "data of R" << int(e.r);
        at += want.size();
    }
}

// The table below lists this track under rate 250, because FM carries half as many data bits as
// MFM at the same rate. The length follows from 125000 / 8 bytes a second x 0.2 seconds = 3125.
EncTrack fm_2d(int c, int h) {
    // 2D FM: 16 x 128 at 125 kbit/s, 300 rpm (3125 bytes a revolution).
    return test::standard_track(true, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 16, 0, 3125);
}

// The track is held as a function, so it is built when its case runs and not when the table is set
// up. The rate serves twice, to synthesise the flux and as the rate the decoder must report.
struct RateCase {
    const char* name;
    std::function<EncTrack()> track;
    std::uint32_t rate;
};

// Needs no members; it ties the parameter type to the suite name shared by TEST_P and the
// instantiation.
class FluxRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(FluxRates, CleanFluxDecodesWhole) {
    const RateCase& c = GetParam();
    const EncTrack track = c.track();
    const Decoded d = decode(test::flux_spec(track, 2, c.rate));
    expect_whole(d, track);
    // The decoder is given only the flux, so the rate has to be found from the intervals.
    EXPECT_EQ(d.result.capture.data_rate, c.rate);
    // The first copy of each sector is already good, so the second revolution must not count as
    // having recovered anything.
    EXPECT_EQ(d.result.capture.from_later_revolution, 0u);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rates, FluxRates,
    ::testing::Values(RateCase{"mfm_2hd_18x512_500k", [] { return test::track_2hd_18x512(3, 1); }, 500},
                      RateCase{"mfm_2hd_8x1024_500k_360rpm", [] { return test::track_2hd_8x1024(0, 0); }, 500},
                      RateCase{"fm_26x128_500k_360rpm", [] { return test::track_2hd_26x128_fm(0, 0); }, 500},
                      RateCase{"mfm_2dd_16x256_250k", [] { return test::track_2dd_16x256(10, 1); }, 250},
                      RateCase{"mfm_2dd_16x256_300k_360rpm", [] { return test::track_2dd_16x256(2, 0); }, 300},
                      RateCase{"fm_2d_16x128_250k", [] { return fm_2d(1, 0); }, 250}),
    [](const auto& info) { return std::string(info.param.name); });

struct FaultCase {
    const char* name;
    test::FluxFaults faults;
};

// The fixture shares its name with test::FluxFaults, the settings a case carries; unqualified, the
// name means this class.
class FluxFaults : public ::testing::TestWithParam<FaultCase> {};

// Two revolutions of a 2HD track with each fault of a real capture: read whole.
TEST_P(FluxFaults, CaptureDecodesWhole) {
    const EncTrack track = test::track_2hd_18x512(5, 0);
    FluxSpec plan = test::flux_spec(track, 2, 500);
    // Replaces all the fault settings at once. Fields that a case does not name keep their
    // defaults, so the first five cases bend one property each and the last bends several
    // together.
    plan.faults = GetParam().faults;
    expect_whole(decode(plan), track);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FluxFaults,
    ::testing::Values(FaultCase{"bit_shift_10pct", {.shift = 0.10, .seed = 7}},
                      FaultCase{"wander_10pct", {.wander = 0.10, .seed = 8}},
                      FaultCase{"drive_3pct_fast", {.speed = 1.03}},
                      FaultCase{"drive_3pct_slow", {.speed = 0.97}},
                      FaultCase{"speed_drifts_2pct", {.drift = 0.02}},
                      FaultCase{"all_at_once", {.shift = 0.06, .wander = 0.04, .speed = 1.02, .drift = 0.01, .seed = 3}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zota

namespace zota {
namespace {

// The cells of sector k's data field in a track's encoding, 1000 cells long.
test::FluxDamage damage_in_data(const EncTrack& track, std::size_t k, std::uint32_t revolution) {
    const test::EncodedTrack layout = test::encode_track_with_layout(track, /*lsb_first=*/false);
    // Layout offsets count bytes of encoded cells, eight cells to a byte. An MFM data byte takes
    // 16 cells, so damage from cell 800 to 1800 begins 50 data bytes into the sector and ends
    // about 112 bytes in.
    const std::uint64_t first = 8 * std::uint64_t{layout.data_offset[k]};
    return {revolution, first + 800, first + 1800};
}

TEST(FluxRevolutions, SectorDamagedInOneRevolutionIsReadFromTheOther) {
    const EncTrack track = test::track_2hd_18x512(7, 1);
    // The damage lies behind the ID, so both copies are still found under the same R. The good one
    // must win whether it comes first or second.
    for (std::uint32_t damaged : {0u, 1u}) {
        FluxSpec plan = test::flux_spec(track, 2, 500);
        plan.damage = {damage_in_data(track, 4, damaged)};
        const Decoded d = decode(plan);
        expect_whole(d, track);
        // Only a copy after the first bad one counts as recovered.
        EXPECT_EQ(d.result.capture.from_later_revolution, damaged == 0 ? 1u : 0u) << "damaged revolution " << damaged;
    }
}

TEST(FluxRevolutions, SectorBadInEveryRevolutionKeepsItsErrorAndData) {
    const EncTrack track = test::track_2hd_18x512(7, 1);
    FluxSpec plan = test::flux_spec(track, 3, 500);
    // With a bad copy in each of the three revolutions there is no good one to choose. The three
    // must still become one sector, with its ID intact and its data error kept.
    plan.damage = {damage_in_data(track, 9, 0), damage_in_data(track, 9, 1), damage_in_data(track, 9, 2)};
    const Decoded d = decode(plan);
    ASSERT_EQ(d.result.track.sector_count, 18u);
    for (std::size_t k = 0; k < 18; ++k) {
        const DecodedSector& s = d.result.track.sectors[k];
        EXPECT_EQ(s.r, k + 1);
        EXPECT_FALSE(s.id_crc_error);
        EXPECT_EQ(s.data_crc_error != 0, k == 9) << "R" << k + 1;
    }
    // The damaged sector's data is one revolution's: outside the damage it is
    // the sector's own.
    const Bytes want = test::sector_data(track.sectors[9]);
    // The nine sectors before it hold 512 bytes each, so R10 starts at byte 4608. This holds
    // because a sector with a data error still takes its full length in the output.
    const std::size_t at = 9 * 512;
    // The damage begins at data byte 50, so the first 40 are clear of it. The next check makes
    // sure that the damage did reach the rest.
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + 40, d.result.data.begin() + at));
    EXPECT_FALSE(std::equal(want.begin(), want.end(), d.result.data.begin() + at));
}

// A sector bad in every revolution is weak where two revolutions read other
// data (a copy protection's weak cells), not where each reads the same.
TEST(FluxRevolutions, SectorBadInEveryRevolutionIsWeakWhereItsReadsDiffer) {
    for (const bool differ : {false, true}) {
        std::vector<EncTrack> revolutions;
        for (int k = 0; k < 2; ++k) {
            EncTrack t = test::track_2hd_18x512(3, 0);
            // Both revolutions carry the bad CRC, so neither copy can be preferred as good, and
            // what is left to tell them apart is their data.
            t.sectors[4].bad_data_crc = true;
            t.sectors[4].data.assign(512, differ && k == 1 ? 0x5A : 0xA5);
            revolutions.push_back(t);
        }
        FluxSpec plan = test::flux_spec(revolutions[0], 2, 500);
        // Gives each revolution a track of its own; without it both would be made from the one
        // track passed to flux_spec.
        plan.revolutions = revolutions;
        const Decoded d = decode(plan);
        ASSERT_EQ(d.result.track.sector_count, 18u) << differ;
        for (std::size_t k = 0; k < 18; ++k) {
            const DecodedSector& s = d.result.track.sectors[k];
            EXPECT_EQ(s.data_crc_error != 0, k == 4) << "R" << k + 1;
            // An error that reads the same each time is a fixed property of the disk, so the CRC
            // flag alone must not set weak.
            EXPECT_EQ(s.weak != 0, differ && k == 4) << "R" << k + 1 << " differ " << differ;
        }
    }
}

TEST(FluxRevolutions, DamagedIdInOneRevolutionAddsNoSector) {
    const EncTrack track = test::track_2hd_18x512(2, 0);
    const test::EncodedTrack layout = test::encode_track_with_layout(track, false);
    FluxSpec plan = test::flux_spec(track, 2, 500);
    // The ID field lies about 700 cells before the data.
    const std::uint64_t data = 8 * std::uint64_t{layout.data_offset[6]};
    // Damages 130 cells of the ID and stops well short of the data mark. The first revolution then
    // has a data field whose ID is unreadable, which must neither become a sector of its own nor
    // go to the sector before it.
    plan.damage = {{0, data - 690, data - 560}};
    expect_whole(decode(plan), track);
}

// The data mark of a sector lies 64 cells before its data.
test::FluxDamage damage_at_data_mark(const EncTrack& track, std::size_t k, std::uint32_t revolution) {
    const std::uint64_t data = 8 * std::uint64_t{test::encode_track_with_layout(track, false).data_offset[k]};
    // The damage covers 56 of the mark's 64 cells and ends 4 cells before the data, so the ID and
    // the data bytes stay as they were and only the way to find the data is lost.
    return {revolution, data - 60, data - 4};
}

TEST(FluxRevolutions, DataMarkLostInOneRevolutionIsReadFromTheOther) {
    const EncTrack track = test::track_2hd_18x512(2, 1);
    // One revolution has just the ID of R14 and the other has the ID with its data. The two must
    // join into one complete sector in either order.
    for (std::uint32_t damaged : {0u, 1u}) {
        FluxSpec plan = test::flux_spec(track, 2, 500);
        plan.damage = {damage_at_data_mark(track, 13, damaged)};
        const Decoded d = decode(plan);
        expect_whole(d, track);
    }
}

TEST(FluxRevolutions, DataMarkLostInEveryRevolutionLeavesASectorWithoutData) {
    const EncTrack track = test::track_2hd_18x512(2, 1);
    FluxSpec plan = test::flux_spec(track, 2, 500);
    plan.damage = {damage_at_data_mark(track, 13, 0), damage_at_data_mark(track, 13, 1)};
    const Decoded d = decode(plan);
    ASSERT_EQ(d.result.track.sector_count, 18u);
    for (std::size_t k = 0; k < 18; ++k) {
        EXPECT_EQ(d.result.track.sectors[k].r, k + 1);
        // The ID alone keeps R14 in the list, so the count stays 18 and the sectors after it keep
        // their places; no_data tells this case from a data error.
        EXPECT_EQ(d.result.track.sectors[k].no_data != 0, k == 13) << k;
    }
}

TEST(FluxRevolutions, CaptureWithoutIndexKeepsOneCopyOfEachSector) {
    const EncTrack track = test::track_2hd_18x512(1, 1);
    FluxSpec plan = test::flux_spec(track, 2, 500);
    // Without index marks nothing says where a turn ends, so the two copies of each sector have to
    // be recognised in one unbroken run, 36 fields for 18 sectors. The drive also runs 2 percent
    // off, so a turn does not have its nominal length.
    plan.index = false;
    plan.faults.speed = 1.02;
    const Decoded d = decode(plan);
    expect_whole(d, track);
    // Revolutions are counted by index marks, so a capture without them reports 0 although the
    // disk turned twice.
    EXPECT_EQ(d.result.capture.revolutions, 0u);
}

TEST(FluxRevolutions, CaptureStartingAnywhereGivesTheSectorsInTrackOrder) {
    const EncTrack track = test::track_2hd_18x512(1, 0);
    FluxSpec plan = test::flux_spec(track, 3, 500);
    plan.start_cell = 123457;  // inside sector 12
    // The capture meets the later sectors first, but expect_whole compares by position, so the
    // list must still begin at R1.
    expect_whole(decode(plan), track);
}

TEST(FluxRevolutions, RevolutionCutShortStillReadsWhole) {
    const EncTrack track = test::track_2dd_16x256(30, 1);
    FluxSpec plan = test::flux_spec(track, 2, 250);
    // The second revolution stops after about a third of the track. Sectors beyond that have a
    // single copy, which must decode by itself despite the bit shift.
    plan.last_share = 0.35;
    plan.faults.shift = 0.04;
    expect_whole(decode(plan), track);
}

TEST(FluxRevolutions, OnlyPartOfARevolutionGivesTheSectorsItHolds) {
    const EncTrack track = test::track_2dd_16x256(30, 1);
    FluxSpec plan = test::flux_spec(track, 1, 250);
    plan.last_share = 0.5;
    const Decoded d = decode(plan);
    ASSERT_EQ(d.code, RESULT_OK);
    // Half of 16 sectors is 8. The range leaves room for the gap before the first sector and for
    // one cut off at the end.
    ASSERT_GE(d.result.track.sector_count, 6u);
    ASSERT_LE(d.result.track.sector_count, 9u);
    for (std::size_t k = 0; k < d.result.track.sector_count; ++k) {
        // The sectors found must be the first of the track without a hole, and one cut off by the
        // end must not appear with a data error.
        EXPECT_EQ(d.result.track.sectors[k].r, k + 1);
        EXPECT_FALSE(d.result.track.sectors[k].data_crc_error);
    }
}

TEST(FluxRevolutions, SameIdTwiceOnATrackIsTwoSectors) {
    EncTrack track = test::standard_track(false, 4, 0, 9, 2, 12500);
    // Position 8 becomes a second R4 with other data. Copies from different revolutions are
    // merged, so the decoder has to tell by place in the turn that these two are separate; merging
    // by ID alone would leave 8 sectors.
    track.sectors[8] = track.sectors[3];
    track.sectors[8].data.assign(512, 0xE5);
    const Decoded d = decode(test::flux_spec(track, 2, 500));
    expect_whole(d, track);
}

TEST(FluxDecoder, FluxWithoutSectorsGivesAnEmptyTrack) {
    // Two revolutions of random intervals of 2 to 4 cells at 500 kbit/s: MFM's
    // intervals, no marks.
    FluxTrack flux;
    // With ticks of 25 ns a cell of 1 microsecond is 40 ticks, so the intervals below, 80 to 160
    // ticks, span 2 to 4 cells.
    flux.tick_seconds = 25e-9;
    // The fixed seed gives the same intervals on each run, so chance cannot put a mark into some
    // runs and not others.
    std::mt19937 rng(5);
    while (flux.intervals.size() < 2 * 80000) flux.intervals.push_back(80 + rng() % 81);
    // Index positions are numbers of intervals. Three marks bound two revolutions, the last one at
    // the end of the list.
    flux.index_at = {0, 80000, 160000};
    flux.index_period = 0.2;
    flux.revolutions = 2;
    FluxDecoder decoder;
    FluxTrackResult result;
    // Finding nothing is a valid result, not a failure. The rate is then 0, since none yielded a
    // sector, while the revolutions are still counted.
    ASSERT_EQ(decoder.decode(flux, result), RESULT_OK);
    EXPECT_EQ(result.track.sector_count, 0u);
    EXPECT_EQ(result.capture.data_rate, 0u);
    EXPECT_EQ(result.capture.revolutions, 2u);
}

TEST(FluxDecoder, TracksDecodedTogetherComeOutAsAlone) {
    std::vector<FluxTrack> tracks;
    // The tracks differ in rate, encoding, length and faults, so state shared between the tracks
    // of a batch would show as a difference from decoding them alone.
    auto add = [&](const EncTrack& t, std::uint32_t rate, const test::FluxFaults& faults) {
        FluxSpec plan = test::flux_spec(t, 2, rate);
        plan.faults = faults;
        tracks.push_back(test::flux_track(test::synthesise_flux(plan)));
    };
    add(test::track_2hd_18x512(0, 0), 500, {});
    add(test::track_2dd_16x256(0, 1), 250, {.shift = 0.1, .seed = 4});
    add(test::track_2hd_26x128_fm(1, 0), 500, {.wander = 0.08, .seed = 5});
    add(test::track_2dd_16x256(1, 1), 300, {.speed = 0.98});
    tracks.emplace_back();  // a slot without flux
    add(test::track_2hd_8x1024(2, 0), 500, {.shift = 0.12, .seed = 6});

    std::vector<FluxTrackResult> together(tracks.size());
    // The pointers are taken once both vectors have their final size; a later push_back could move
    // the elements and leave them dangling.
    std::vector<const FluxTrack*> in;
    std::vector<FluxTrackResult*> out;
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        in.push_back(&tracks[k]);
        out.push_back(&together[k]);
    }
    FluxDecoder batch;
    ASSERT_EQ(batch.decode_batch(in, out), RESULT_OK);
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        // A new decoder for each track makes the reference independent of the order of the tracks.
        // The slot without flux goes the same way and must also return RESULT_OK.
        FluxDecoder single;
        FluxTrackResult alone;
        ASSERT_EQ(single.decode(tracks[k], alone), RESULT_OK);
        EXPECT_EQ(together[k].data, alone.data) << "track " << k;
        // Equal counts are needed before the loop indexes both sector lists.
        ASSERT_EQ(together[k].track.sector_count, alone.track.sector_count) << "track " << k;
        for (std::size_t s = 0; s < alone.track.sector_count; ++s) {
            EXPECT_EQ(together[k].track.sectors[s].r, alone.track.sectors[s].r);
            EXPECT_EQ(together[k].track.sectors[s].data_crc_error, alone.track.sectors[s].data_crc_error);
        }
        EXPECT_EQ(together[k].capture.data_rate, alone.capture.data_rate);
        EXPECT_EQ(together[k].capture.from_later_revolution, alone.capture.from_later_revolution);
    }
}

TEST(FluxDecoder, EachTrackFindsItsOwnRate) {
    // One decoder over tracks of changing rates: the rate that served the last
    // track is tried first, and another found when it gives nothing.
    FluxDecoder decoder;
    // The rate changes at each step, 500, 250, 300, 500, and the last step changes the encoding to
    // FM as well. 300 is only a fifth above 250, so a rate kept from the track before would be a
    // near miss.
    const struct {
        EncTrack track;
        std::uint32_t rate;
    } tracks[] = {{test::track_2hd_18x512(0, 0), 500},
                  {test::track_2dd_16x256(0, 1), 250},
                  {test::track_2dd_16x256(1, 0), 300},
                  {test::track_2hd_26x128_fm(0, 0), 500}};
    for (const auto& t : tracks) {
        Decoded d;
        // Calls the shared decoder directly, because decode() would make a new one each time and
        // lose the remembered rate. With a single revolution each sector has one copy, so a wrong
        // rate has no second chance.
        d.code = decoder.decode(test::flux_track(test::synthesise_flux(test::flux_spec(t.track, 1, t.rate))), d.result);
        expect_whole(d, t.track);
        EXPECT_EQ(d.result.capture.data_rate, t.rate);
    }
}

}  // namespace
}  // namespace zota
