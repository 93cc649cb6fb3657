// Flux captures through the program: the files peer tools made from known disks
// must give exactly those disks, and synthesised captures with damaged
// revolutions, warnings and broken sets behave as a user expects.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "base/bytes.h"
#include "support/flux_builder.h"
#include "support/peer_fixtures.h"
#include "support/run_zota.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using test::Bytes;
using test::EncTrack;

// Runs the program on flux captures in a temporary sandbox and compares its output files, messages
// and exit codes with disks whose content is known beforehand. Peer fixtures are held against
// their source image or against a run on one thread, and those tests skip when a fixture is
// absent. Synthesised captures go from hd_track through flux_spec, where damage is set, to
// synthesise_flux and then into an SCP file or a set of KryoFlux streams. Track slots count as
// cylinder * 2 + head. D88 output is taken apart by d88_sectors, because it carries IDs and
// statuses that a raw image lacks.
struct D88Sector {
    std::uint8_t c, h, r, n, status;
    Bytes data;
};

// The sectors of a D88 file in file order.
std::vector<D88Sector> d88_sectors(const Bytes& f) {
    std::vector<D88Sector> out;
    // The header ends with 164 track offsets of 4 bytes from 0x20 on, so it takes 0x20 + 4 * 164 =
    // 688 bytes. A shorter file gives an empty list instead of reads past its end.
    if (f.size() < 688) return out;
    for (std::size_t t = 0; t < 164; ++t) {
        std::size_t pos = le32(f.data(), 0x20 + 4 * t);
        // An offset of 0 marks a slot without a track. It leaves no placeholder in the result, so
        // callers check the number of sectors before they derive a place from an index.
        if (pos == 0) continue;
        // The count stands in the header of the track's first sector. An offset too near the end
        // of the file to leave room for that 16-byte header counts as no sectors.
        const std::size_t count = pos + 16 <= f.size() ? le16(f.data(), pos + 4) : 0;
        for (std::size_t i = 0; i < count && pos + 16 <= f.size(); ++i) {
            const std::uint8_t* s = f.data() + pos;
            const std::size_t size = le16(s, 14);
            // Data that would run past the end of the file ends this track but not the walk over
            // the slots. The tests notice the loss as a sector count below the expected one.
            if (pos + 16 + size > f.size()) break;
            out.push_back({s[0], s[1], s[2], s[3], s[8], Bytes(s + 16, s + 16 + size)});
            pos += 16 + size;
        }
    }
    return out;
}

// An empty result means that the fixture is absent and why_not tells the reason. The skip itself
// has to stand in the test body, because GTEST_SKIP leaves just the function it is written in.
std::string fixture(const std::string& relative, std::string& why_not) {
    std::optional<std::string> path = test::peer_fixture(relative, why_not);
    return path ? *path : std::string();
}

TEST(FluxPeerFiles, ScpOfA144DiskGivesItsSectorsAndIds) {
    ZOTA_PEER_FIXTURE_OR_SKIP(scp, "flux/fat1440_gw.scp.gz");
    ZOTA_PEER_FIXTURE_OR_SKIP(source, "src/fat1440.img.gz");
    test::ZotaSandbox box = test::sandbox();
    // One conversion of the 57 MB file: to D88, whose sectors carry both the
    // data and the IDs.
    const test::RunResult r = box.run({"1", scp, "out.d88"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::vector<D88Sector> sectors = d88_sectors(box.dir().read("out.d88"));
    // 80 cylinders x 2 heads x 18 sectors. A sector missing in the middle would shift those after
    // it, so the count is settled before the loop derives IDs from positions.
    ASSERT_EQ(sectors.size(), 2880u);
    Bytes data;
    for (std::size_t k = 0; k < sectors.size(); ++k) {
        const D88Sector& s = sectors[k];
        // A cylinder has 36 sectors. For k = 55 the ID is cylinder 55 / 36 = 1, head 55 / 18 % 2 =
        // 1 and record 55 % 18 + 1 = 2; n = 2 stands for 128 << 2 = 512 bytes.
        EXPECT_TRUE(s.c == k / 36 && s.h == k / 18 % 2 && s.r == k % 18 + 1 && s.n == 2 && s.status == 0) << k;
        data.insert(data.end(), s.data.begin(), s.data.end());
    }
    EXPECT_TRUE(data == test::TempDir::read_path(source));
}

// One capture and what it is checked against, used by two suites. FluxPeerToRaw compares with
// source, while FluxPeerOnThreads compares runs with one another and so leaves source null and
// bytes 0.
struct RawCase {
    const char* name;
    const char* fixture;
    const char* set_file;  // inside a .tar.gz set: the file named; null for one file
    const char* source;
    std::size_t bytes;     // of the source the capture holds; 0: all
};

// The capture's file (the one named, of a set); empty with the reason when the
// fixtures are not there.
std::string capture_of(const RawCase& c, std::string& why) {
    if (!c.set_file) return fixture(c.fixture, why);
    std::optional<std::string> dir = test::peer_fixture_set(c.fixture, why);
    // One file of the unpacked set is enough as input, since the program finds the others beside
    // it: naming track41.1.raw must still give the whole disk.
    return dir ? *dir + "/" + c.set_file : std::string();
}

class FluxPeerToRaw : public ::testing::TestWithParam<RawCase> {};

TEST_P(FluxPeerToRaw, GivesTheSourceImage) {
    const RawCase& c = GetParam();
    std::string why;
    const std::string input = capture_of(c, why);
    if (input.empty()) GTEST_SKIP() << why;
    const std::string source = fixture(c.source, why);
    if (source.empty()) GTEST_SKIP() << why;
    Bytes want = test::TempDir::read_path(source);
    // The set of two cylinders holds 2 x 2 x 18 x 512 = 36864 bytes, the front of the source
    // image. The rest is cut off because the comparison covers length as well as content.
    if (c.bytes) want.resize(c.bytes);

    test::ZotaSandbox box = test::sandbox();
    const test::RunResult r = box.run({"0", input, "out.img"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(box.dir().read("out.img") == want);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FluxPeerToRaw,
    ::testing::Values(RawCase{"scp_2d", "flux/lab2d16_gw.scp.gz", nullptr, "src/lab2d16.img.gz", 0},
                      RawCase{"kryoflux_set", "flux/kf_fat1440_gw.tar.gz", "track41.1.raw",
                              "src/fat1440.img.gz", 0},
                      RawCase{"kryoflux_two_cylinders", "flux/kf_fat1440_c01_gw.tar.gz",
                              "track00.0.raw", "src/fat1440.img.gz", 36864}),
    [](const auto& info) { return std::string(info.param.name); });

// Tracks decoded on many threads come out as on one: the image, and -INFO's
// account of how each track was read.
class FluxPeerOnThreads : public ::testing::TestWithParam<RawCase> {};

TEST_P(FluxPeerOnThreads, GiveWhatOneThreadGives) {
    std::string why;
    const std::string input = capture_of(GetParam(), why);
    if (input.empty()) GTEST_SKIP() << why;
    test::ZotaSandbox box = test::sandbox();
    // The run on one thread sets the reference twice: as a D88, in which a changed ID or status
    // would show, and as the -INFO text.
    ASSERT_EQ(box.run({"-JOBS", "1", "1", input, "one.d88"}).exit_code, 0);
    const test::RunResult info = box.run({"-JOBS", "1", "-INFO", input});
    ASSERT_EQ(info.exit_code, 0) << info.out;
    for (const char* threads : {"2", "7", "16"}) {
        SCOPED_TRACE(threads);
        // many.d88 may be left over from the previous thread count, so a failed run has to stop
        // the test here; otherwise the comparison could read the old file.
        ASSERT_EQ(box.run({"-JOBS", threads, "1", input, "many.d88"}).exit_code, 0);
        EXPECT_TRUE(box.dir().read("many.d88") == box.dir().read("one.d88"));
        EXPECT_EQ(box.run({"-JOBS", threads, "-INFO", input}).out, info.out);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, FluxPeerOnThreads,
    ::testing::Values(RawCase{"scp_144", "flux/fat1440_gw.scp.gz", nullptr, nullptr, 0},
                      RawCase{"scp_2d", "flux/lab2d16_gw.scp.gz", nullptr, nullptr, 0},
                      RawCase{"kryoflux_set", "flux/kf_fat1440_gw.tar.gz", "track41.1.raw", nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FluxPeerFiles, InfoShowsHowEachTrackWasRead) {
    std::string why;
    std::optional<std::string> dir = test::peer_fixture_set("flux/kf_fat1440_c01_gw.tar.gz", why);
    if (!dir) GTEST_SKIP() << why;
    test::ZotaSandbox box = test::sandbox();
    const test::RunResult r = box.run({"-INFO", *dir + "/track01.0.raw"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("container: KryoFlux stream set"), std::string::npos) << r.out;
    // Slot 3 is cylinder 1, head 1, although the file named is track01.0.raw: the listing covers
    // the set and not the one file.
    EXPECT_NE(r.out.find("slot 3 (c1 h1) MFM 18:"), std::string::npos) << r.out;
    std::size_t reads = 0;
    // Counts the tracks by their read lines. The ++at steps past the start of a match, without
    // which find would return the same place again and the loop would not end. Two cylinders of
    // two heads give 4.
    for (std::size_t at = 0; (at = r.out.find("read: 3 revolutions, 500 kbit/s, 0 sectors from a later revolution", at)) !=
                             std::string::npos;
         ++at)
        ++reads;
    EXPECT_EQ(reads, 4u) << r.out;
}

// ---- synthesised captures -----------------------------------------------------

EncTrack hd_track(int c, int h) {
    return test::track_2hd_18x512(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h));
}

// Two cylinders of 2HD tracks, two revolutions each; `damage` may spoil sector
// slots in revolutions.
test::ScpFile scp_disk(const std::function<void(std::uint32_t slot, test::FluxSpec&)>& damage = {}) {
    test::ScpFile f;
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
        test::FluxSpec plan = test::flux_spec(hd_track(slot / 2, slot % 2), 2, 500);
        // The default argument is an empty std::function, which tests false and leaves the track
        // whole. The callback has to run before synthesise_flux, as it edits the plan and not the
        // finished flux.
        if (damage) damage(slot, plan);
        test::ScpTrack t;
        t.entry = slot;
        t.revolutions = test::scp_revolutions(test::synthesise_flux(plan));
        f.tracks.push_back(t);
    }
    return f;
}

// 1000 cells inside the data of sector slot k of a 2HD track, in revolution rev.
test::FluxDamage spoil(std::size_t k, std::uint32_t rev) {
    const test::EncodedTrack layout = test::encode_track_with_layout(hd_track(0, 0), false);
    // An encoded byte is 8 cells. MFM spends 16 cells on a data byte, so a 512-byte field spans
    // 8192 cells, and 500 to 1500 lie well inside it, clear of the marks and the ID. The sector is
    // therefore still found and fails by its data CRC.
    const std::uint64_t first = 8 * std::uint64_t{layout.data_offset[k]};
    return {rev, first + 500, first + 1500};
}

TEST(FluxCaptures, SectorBadInOneRevolutionIsReadFromTheNext) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("in.scp", test::build_scp(scp_disk([](std::uint32_t slot, test::FluxSpec& s) {
        if (slot == 2) s.damage = {spoil(4, 0)};
        // Here either revolution has one bad sector, so neither gives the whole track alone and
        // the two have to be merged sector by sector.
        if (slot == 3) s.damage = {spoil(11, 1), spoil(0, 0)};
        s.faults.shift = 0.03;
        s.faults.seed = slot + 1;
    })));
    const test::RunResult r = box.run({"1", "in.scp", "out.d88"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::vector<D88Sector> sectors = d88_sectors(box.dir().read("out.d88"));
    ASSERT_EQ(sectors.size(), 72u);
    for (std::size_t k = 0; k < 72; ++k) {
        EXPECT_EQ(sectors[k].status, STATUS_OK) << k;
        // k = 40 is slot 40 / 18 = 2, sector slot 4, which is spoiled in revolution 0. Its status
        // and data are right only if they come from revolution 1.
        EXPECT_TRUE(sectors[k].data == test::sector_data(hd_track(k / 36, k / 18 % 2).sectors[k % 18])) << k;
    }
    const test::RunResult info = box.run({"-INFO", "in.scp"});
    // Slots 2 and 3 each lack one sector in revolution 0. Sector slot 11 of slot 3 is bad in
    // revolution 1 alone and does not count, so both tracks say 1; the undamaged slots 0 and 1
    // give the line with 0 below.
    EXPECT_NE(info.out.find("read: 2 revolutions, 500 kbit/s, 1 sector from a later revolution"), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("read: 2 revolutions, 500 kbit/s, 0 sectors from a later revolution"), std::string::npos);
}

TEST(FluxCaptures, SectorBadInEveryRevolutionKeepsItsError) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("in.scp", test::build_scp(scp_disk([](std::uint32_t slot, test::FluxSpec& s) {
        if (slot == 1) s.damage = {spoil(6, 0), spoil(6, 1)};
    })));
    const test::RunResult r = box.run({"1", "in.scp", "out.d88"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::vector<D88Sector> sectors = d88_sectors(box.dir().read("out.d88"));
    ASSERT_EQ(sectors.size(), 72u);
    // Slot 1 begins at k = 18, so the spoiled sector is k = 24. The conversion still returned 0: a
    // bad sector is passed on with its status and is not a failure of the run.
    for (std::size_t k = 0; k < 72; ++k) EXPECT_EQ(sectors[k].status, k == 18 + 6 ? STATUS_DATA_CRC : STATUS_OK) << k;
    const test::RunResult info = box.run({"-INFO", "in.scp"});
    // The same sector as C.H.R.N: cylinder 0, head 1, R = 6 + 1 = 7 and N = 2, with E for a data
    // CRC error.
    EXPECT_NE(info.out.find("00.01.07.02 E"), std::string::npos) << info.out;
}

// Damaged tracks, and tracks that give nothing before the first that gives
// sectors, read alike on one thread and on many.
TEST(FluxCaptures, ManyThreadsReadWhatOneReads) {
    test::ScpFile f;
    for (std::uint32_t slot = 0; slot < 23; ++slot) {
        test::FluxSpec plan = test::flux_spec(hd_track(slot / 2, slot % 2), 3, 500);
        // Nothing readable on the first two tracks; damage in others, some in every
        // revolution.
        if (slot < 2) plan.damage = {{0, 0, 200000}, {1, 0, 200000}, {2, 0, 200000}};
        // These are slots 3, 8, 13 and 18. Slot 13, for example, has sector slot 13 spoiled in
        // revolution 0 and (13 + 7) % 18 = 2 in revolution 1, so good copies of both remain.
        if (slot % 5 == 3) plan.damage = {spoil(slot % 18, 0), spoil((slot + 7) % 18, 1)};
        // Slots 4, 11 and 18 keep an error in sector slot 2. Slot 18 meets both conditions and
        // this assignment replaces the damage set above, so the order of the two lines matters.
        if (slot % 7 == 4) plan.damage = {spoil(2, 0), spoil(2, 1), spoil(2, 2)};
        plan.faults.shift = 0.04;
        plan.faults.seed = slot + 11;
        test::ScpTrack t;
        t.entry = slot;
        t.revolutions = test::scp_revolutions(test::synthesise_flux(plan));
        f.tracks.push_back(t);
    }
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("in.scp", test::build_scp(f));
    ASSERT_EQ(box.run({"-JOBS", "1", "1", "in.scp", "one.d88"}).exit_code, 0);
    const test::RunResult info = box.run({"-JOBS", "1", "-INFO", "in.scp"});
    EXPECT_NE(info.out.find("E"), std::string::npos) << info.out;
    for (const char* threads : {"3", "8"}) {
        SCOPED_TRACE(threads);
        ASSERT_EQ(box.run({"-JOBS", threads, "1", "in.scp", "many.d88"}).exit_code, 0);
        EXPECT_TRUE(box.dir().read("many.d88") == box.dir().read("one.d88"));
        EXPECT_EQ(box.run({"-JOBS", threads, "-INFO", "in.scp"}).out, info.out);
    }
}

TEST(FluxCaptures, WrongChecksumIsAVerboseWarning) {
    test::ZotaSandbox box = test::sandbox();
    test::ScpFile f = scp_disk();
    f.checksum = 0x1234;
    box.dir().write("in.scp", test::build_scp(f));
    const test::RunResult r = box.run({"-VERBOSE", "0", "in.scp", "out.img"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("in.scp: the file's checksum is 0x"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("its header says 0x00001234"), std::string::npos) << r.out;
    const test::RunResult quiet = box.run({"0", "in.scp", "out.img"});
    EXPECT_EQ(quiet.out.find("checksum"), std::string::npos) << quiet.out;
}

TEST(FluxCaptures, BrokenScpIsNotRecognised) {
    test::ZotaSandbox box = test::sandbox();
    test::ScpFile f = scp_disk();
    // One revolution out of eight claims 0xFFFFF = 1048575 flux words. That is enough to turn down
    // the whole file, with no partial conversion of the other tracks.
    f.tracks[2].revolutions[1].word_count = 0xFFFFF;
    box.dir().write("in.scp", test::build_scp(f));
    const test::RunResult r = box.run({"0", "in.scp", "out.img"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.out.find("MSG17"), std::string::npos) << r.out;
    EXPECT_FALSE(box.dir().exists("out.img"));
}

// A set on disk: track00.0 .. track01.1 of small 2HD tracks.
void write_kf_set(const test::ZotaSandbox& box, const std::vector<std::uint32_t>& slots) {
    for (std::uint32_t slot : slots) {
        // The last argument is the tick of the KryoFlux sample clock: 18432000 * 73 / 14 / 4 is
        // about 24.03 MHz, so a tick lasts about 41.6 ns. The .0 keeps the arithmetic in floating
        // point; in integers 1 / (...) would be 0.
        test::FluxSpec plan = test::flux_spec(hd_track(slot / 2, slot % 2), 1, 500, 1 / (18432000.0 * 73 / 14 / 4));
        // The fixed zero leaves one digit for the cylinder, so the slots passed in must stay below
        // 20.
        std::string name = "track0" + std::to_string(slot / 2) + "." + std::to_string(slot % 2) + ".raw";
        box.dir().write(name, test::build_kf_stream(test::synthesise_flux(plan)));
    }
}

TEST(FluxCaptures, KryofluxSetConvertsAndKeepsItsFiles) {
    test::ZotaSandbox box = test::sandbox();
    write_kf_set(box, {0, 1, 2, 3});
    // The input is the third file of the set, yet the image must begin with cylinder 0: the file
    // named does not decide where reading starts.
    const test::RunResult r = box.run({"0", "track01.0.raw", "out.img"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    Bytes want;
    for (int k = 0; k < 72; ++k) {
        const Bytes d = test::sector_data(hd_track(k / 36, k / 18 % 2).sectors[k % 18]);
        want.insert(want.end(), d.begin(), d.end());
    }
    EXPECT_TRUE(box.dir().read("out.img") == want);

    // The output may not replace a file of the set, named or not, nor become one
    // (a track not there yet, of either side, in any case of the name).
    const Bytes before = box.dir().read("track00.1.raw");
    // Cylinder 83 is refused here and 84 accepted in the last loop, which pins down the upper end
    // of the names that belong to a set.
    for (const char* other : {"track00.1.raw", "track01.0.raw", "track02.0.raw", "track83.1.raw", "TRACK05.1.RAW"}) {
        const test::RunResult over = box.run({"0", "track01.0.raw", other});
        EXPECT_EQ(over.exit_code, 2) << other << ": " << over.out;
        EXPECT_NE(over.out.find(std::string("MSG22 <") + other + ">"), std::string::npos) << over.out;
    }
    // The exit code alone would not show that the refusal came before anything was written, so the
    // bytes are compared with the copy taken beforehand.
    EXPECT_TRUE(box.dir().read("track00.1.raw") == before);
    EXPECT_FALSE(box.dir().exists("track02.0.raw"));
    const test::RunResult said = box.run({"-VERBOSE", "0", "track01.0.raw", "track02.0.raw"});
    EXPECT_NE(said.out.find("track02.0.raw would be a file of the input's set"), std::string::npos) << said.out;
    // Names beside the set that it never reads are outputs like any other.
    for (const char* beside : {"track84.0.raw", "track02.2.raw", "other02.0.raw", "track02.0.img"})
        EXPECT_EQ(box.run({"0", "track01.0.raw", beside}).exit_code, 0) << beside;
}

// A stream cut short, or a track without a whole revolution, makes the set
// damaged: refused, naming the file and what it lacks, unless -SALVAGE, which
// converts what can be read and says the same. -INFO shows it either way.
TEST(FluxCaptures, DamagedKryofluxSetIsRefusedUnlessSalvaged) {
    struct Case {
        const char* name;
        std::function<Bytes(const Bytes&)> track_file;  // track01.0.raw from its whole stream
        std::string said;                               // what its damage line ends with
    };
    const std::size_t cut = 4000;
    test::FluxSpec half = test::flux_spec(hd_track(1, 0), 1, 500, 1 / (18432000.0 * 73 / 14 / 4));
    // The plan has a single revolution, so a last share of 0.5 leaves half a turn and no complete
    // one.
    half.last_share = 0.5;
    const Case cases[] = {
        {"stream cut short", [&](const Bytes& whole) { return Bytes(whole.begin(), whole.begin() + cut); },
         "track01.0.raw: the stream stops at byte " + std::to_string(cut) +
             " without its end block: the file was cut short\n"},
        {"half a revolution", [&](const Bytes&) { return test::build_kf_stream(test::synthesise_flux(half)); },
         "track01.0.raw: its flux holds no whole revolution of the track\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ZotaSandbox box = test::sandbox();
        write_kf_set(box, {0, 1, 2, 3});
        box.dir().write("track01.0.raw", c.track_file(box.dir().read("track01.0.raw")));
        // The line starts with the file given on the command line and ends with the one at fault.
        // The sandbox's path stands between them, which is why the two ends are checked
        // separately.
        const std::string damaged = "zota: track00.0.raw is damaged: track slot 2 (c1 h0): ";

        const test::RunResult refused = box.run({"0", "track00.0.raw", "out.img"});
        EXPECT_EQ(refused.exit_code, 3) << refused.out;
        EXPECT_EQ(refused.std_out, "MSG17\n");
        EXPECT_TRUE(refused.std_err.starts_with(damaged)) << refused.out;
        EXPECT_TRUE(refused.std_err.ends_with(c.said + "zota: nothing was written: -SALVAGE converts what can be read "
                                                       "of a damaged input\n"))
            << refused.out;
        EXPECT_FALSE(box.dir().exists("out.img"));
        EXPECT_EQ(box.run({"-S", "0", "track00.0.raw", "out.img"}).out, "");

        const test::RunResult salvaged = box.run({"-SALVAGE", "0", "track00.0.raw", "out.img"});
        EXPECT_EQ(salvaged.exit_code, 0) << salvaged.out;
        EXPECT_EQ(salvaged.std_out, "MSG20\n");
        EXPECT_TRUE(salvaged.std_err.starts_with(damaged)) << salvaged.out;
        EXPECT_TRUE(salvaged.std_err.ends_with(c.said + "zota: converting what can be read of it (-SALVAGE): what is "
                                                        "missing there is missing from the output\n"
                                                        "zota: raw has no place for what is missing: the sectors "
                                                        "after it moved up; D88, IMD or HFE keep the gap\n"))
            << salvaged.out;
        // Tracks 0 and 1 whole, then what was read of track 2, then track 3 whole.
        Bytes want_front, want_back;
        for (int k = 0; k < 36; ++k) {
            const Bytes d = test::sector_data(hd_track(0, k / 18).sectors[k % 18]);
            want_front.insert(want_front.end(), d.begin(), d.end());
        }
        for (int k = 0; k < 18; ++k) {
            const Bytes d = test::sector_data(hd_track(1, 1).sectors[k]);
            want_back.insert(want_back.end(), d.begin(), d.end());
        }
        const Bytes out = box.dir().read("out.img");
        EXPECT_LT(out.size(), 72u * 512);
        // Front and back take 36 x 512 + 18 x 512 = 27648 bytes. This has to hold before the
        // iterator arithmetic below, which would leave the bounds of a shorter file.
        ASSERT_GE(out.size(), want_front.size() + want_back.size());
        EXPECT_TRUE(Bytes(out.begin(), out.begin() + want_front.size()) == want_front);
        // Raw output closes the gap, so slot 3 has no fixed offset and is found by counting back
        // from the end.
        EXPECT_TRUE(Bytes(out.end() - want_back.size(), out.end()) == want_back);

        const test::RunResult info = box.run({"-INFO", "track00.0.raw"});
        EXPECT_EQ(info.exit_code, 3) << info.out;
        EXPECT_NE(info.out.find("\n  damaged: track slot 2 (c1 h0): "), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(c.said + "MSG17\n"), std::string::npos) << info.out;
        EXPECT_EQ(box.run({"-INFO", "-SALVAGE", "track00.0.raw"}).exit_code, 0);
    }
}

// Without -SALVAGE the refusal stays, and names the file missing.
TEST(FluxCaptures, KryofluxSetWithAFileMissingIsRefusedNamingIt) {
    test::ZotaSandbox box = test::sandbox();
    // Slot 2 is left out while 3, 4 and 5 follow, so the gap lies inside the set and cannot pass
    // for its end.
    write_kf_set(box, {0, 1, 3, 4, 5});
    const test::RunResult r = box.run({"0", "track00.0.raw", "out.img"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.std_out, "MSG17\n");
    EXPECT_NE(r.std_err.find("track slot 2 (c1 h0): " + box.file("track01.0.raw") + ": the file is missing"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(box.dir().exists("out.img"));
}

}  // namespace
}  // namespace zota
