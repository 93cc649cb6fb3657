// IMD and TD0 through the program: the files peer tools made or decode, a D88 of
// marks and statuses through IMD and back, TD0's coding to every sector field,
// the warnings of -VERBOSE and the files refused; and the peers' HFE revision 3
// and HxC MFM images, which zota's own copies and floptool read alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/bytes.h"
#include "support/d88_builder.h"
#include "support/imd_builder.h"
#include "support/peer_fixtures.h"
#include "support/run_zota.h"
#include "support/td0_builder.h"

namespace zota {
namespace {

using test::Bytes;
using test::RunResult;

// Checks the exit code and looks for the message name anywhere in the program's output. Both are
// non-fatal, so a caller goes on after a mismatch, and the output is printed with either failure.
void expect_entry(const RunResult& r, int exit_code, const char* entry) {
    EXPECT_EQ(r.exit_code, exit_code) << r.out;
    EXPECT_NE(r.out.find(entry), std::string::npos) << r.out;
}
void expect_success(const RunResult& r) { expect_entry(r, 0, "MSG20"); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One sector as parse_d88 reads it back from a written file. It is a type apart from
// test::D88Sector, which the builders take as input.
struct D88Sector {
    std::uint8_t c, h, r, n;
    bool fm, deleted;
    std::uint8_t status;
    Bytes data;
};

// The sectors of a one-disk D88 file by track slot, and its name and media byte.
struct D88Contents {
    std::string name;
    std::uint8_t media = 0;
    // Sized to the 164 entries of the track table from the start, so a slot number indexes it
    // directly and a slot without a track is just an empty list.
    std::vector<std::vector<D88Sector>> tracks = std::vector<std::vector<D88Sector>>(164);
};

// Reads the file with its own few lines instead of the program's reader, so the two can disagree.
// On a file that ends early it returns what it has so far; callers find the gap through the track
// sizes they check.
D88Contents parse_d88(const Bytes& f) {
    D88Contents d;
    // 688 is the header's 0x20 bytes plus 164 table entries of 4 bytes: 32 + 656. Past this check
    // the fixed header offsets and the table can be read without further tests.
    EXPECT_GE(f.size(), 688u);
    if (f.size() < 688) return d;
    for (std::size_t i = 0; i < 17 && f[i]; ++i) d.name.push_back(static_cast<char>(f[i]));
    d.media = f[0x1B];
    // The size in the header must be that of the whole file, which holds only if the file is a
    // single disk with nothing after it.
    EXPECT_EQ(le32(f.data(), 0x1C), f.size());
    for (std::size_t t = 0; t < 164; ++t) {
        std::size_t at = le32(f.data(), 0x20 + 4 * t);
        if (at == 0) continue;
        // The number of sectors is known only from a sector header, so the loop starts with 1 to
        // reach the first header, which then sets the real count.
        std::size_t count = 1;
        for (std::size_t k = 0; k < count; ++k) {
            // The header must lie in the file before its fields are read; the second check below
            // does the same for the data, once its size is known.
            if (at + 16 > f.size()) return d;
            const std::uint8_t* h = f.data() + at;
            if (k == 0) count = le16(h, 4);
            const std::size_t size = le16(h, 14);
            if (at + 16 + size > f.size()) return d;
            // Bytes 0 to 3 are C, H, R and N. The density and deleted bytes count as set when they
            // are not zero, whatever their value.
            d.tracks[t].push_back({h[0], h[1], h[2], h[3], h[6] != 0, h[7] != 0, h[8],
                                   Bytes(f.begin() + at + 16, f.begin() + at + 16 + size)});
            // The step uses the size stored in the header, not one worked out from N, so a sector
            // whose stored size differs from its N does not throw off those after it.
            at += 16 + size;
        }
    }
    return d;
}

// One peer file and what its conversion must give. The geometry is the same on all tracks, with R
// running from 1 to sectors; n is the size code, a sector being 128 << n bytes.
struct PeerFile {
    const char* fixture;
    // The test's name is made from this too, so it must be unique within its suite.
    const char* name;    // as it is converted
    const char* source;  // what it must decode to
    int cylinders, heads, sectors, n;
    bool fm;
    std::uint8_t media;
    // Sectors that must carry the deleted mark. One not listed must read back without it and with
    // status OK, so a mark too many fails as well as one too few.
    std::set<std::tuple<int, int, int>> deleted;  // C, H, R
};

// GoogleTest finds this by argument lookup and prints the fixture's name for a parameter, where it
// would otherwise dump the struct's bytes.
void PrintTo(const PeerFile& p, std::ostream* os) { *os << p.fixture; }

class PeerFiles : public ::testing::TestWithParam<PeerFile> {};

TEST_P(PeerFiles, DecodeToTheirSourceAndToAD88OfTheirMarks) {
    const PeerFile& p = GetParam();
    ZOTA_PEER_FIXTURE_OR_SKIP(input, p.fixture);
    ZOTA_PEER_FIXTURE_OR_SKIP(source_path, p.source);
    const Bytes source = test::TempDir::read_path(source_path);
    // Fatal, because the sector comparisons below take slices of source by offset. For the 1.44 MB
    // disk it is 512 * 18 * 2 * 80 = 1474560 bytes.
    ASSERT_EQ(source.size(), std::size_t{128u << p.n} * p.sectors * p.heads * p.cylinders);
    test::ZotaSandbox box = test::sandbox();
    box.dir().write(p.name, test::TempDir::read_path(input));

    // The raw image must equal the source even where sectors are marked deleted: their data
    // belongs in it like the rest.
    expect_success(box.run({"raw", p.name, "out.img"}));
    EXPECT_EQ(box.dir().read("out.img"), source);

    expect_success(box.run({"d88", p.name, "out.d88"}));
    const D88Contents d = parse_d88(box.dir().read("out.d88"));
    EXPECT_EQ(d.media, p.media);
    const std::size_t size = 128u << p.n;
    for (int c = 0; c < p.cylinders; ++c)
        for (int h = 0; h < p.heads; ++h) {
            SCOPED_TRACE(testing::Message() << "c" << c << " h" << h);
            // Slots go by two per cylinder whatever the number of heads, so a one-sided disk uses
            // only the even ones.
            const std::vector<D88Sector>& track = d.tracks[2 * c + h];
            ASSERT_EQ(track.size(), static_cast<std::size_t>(p.sectors));
            // The sectors may come in whatever order the track holds them. With R between 1 and
            // sectors, and as many different numbers as sectors, each R is there exactly once.
            std::set<int> numbers;
            for (const D88Sector& s : track) {
                EXPECT_EQ(s.c, c);
                EXPECT_EQ(s.h, h);
                EXPECT_EQ(s.n, p.n);
                EXPECT_EQ(s.fm, p.fm);
                const bool deleted = p.deleted.count({c, h, s.r}) != 0;
                EXPECT_EQ(s.deleted, deleted) << int(s.r);
                EXPECT_EQ(s.status, deleted ? STATUS_DELETED : STATUS_OK) << int(s.r);
                numbers.insert(s.r);
                // These two are fatal because R goes into the offset below: an R of 0 or one past
                // the last would select another sector's bytes or leave the source.
                ASSERT_GE(s.r, 1);
                ASSERT_LE(s.r, p.sectors);
                // The source is ordered by cylinder, head and R, with R counted from 1. For c1 h0
                // R3 on two heads of 16 sectors of 256 bytes it is ((1 * 2 + 0) * 16 + 3 - 1) *
                // 256 = 8704.
                const std::size_t at = ((static_cast<std::size_t>(c) * p.heads + h) * p.sectors + s.r - 1) * size;
                // Compared inside EXPECT_TRUE, so a difference reports the sector number and not
                // two long byte dumps.
                EXPECT_TRUE(s.data == Bytes(source.begin() + at, source.begin() + at + size)) << int(s.r);
            }
            EXPECT_EQ(numbers.size(), static_cast<std::size_t>(p.sectors));
        }

    // And through our own IMD, with the marks.
    expect_success(box.run({"imd", p.name, "again.imd"}));
    expect_success(box.run({"d88", "again.imd", "again.d88"}));
    // Whole files are compared, so the name, the media byte and the order of the sectors must come
    // through IMD as well as the data and marks.
    EXPECT_EQ(box.dir().read("again.d88"), box.dir().read("out.d88"));
}

// The deleted file shares its source with the unmarked one, as a raw image has no place for marks;
// only the set at the end of its row tells them apart. The media byte expected is 0x00 for the
// 40-cylinder disk and 0x20 for the others.
INSTANTIATE_TEST_SUITE_P(
    ImdAndTd0, PeerFiles,
    ::testing::Values(
        PeerFile{"imd/fat1440_gw.imd.gz", "fat1440_gw.imd", "src/fat1440.img.gz", 80, 2, 18, 2, false, 0x20, {}},
        PeerFile{"imd/lab2d16_deleted_hxcfe.imd.gz", "lab2d16.imd", "src/lab2d16.img.gz", 40, 2, 16, 1, false, 0x00,
                 {{1, 0, 3}}},
        PeerFile{"imd/fm8sssd_hxcfe.imd.gz", "fm8sssd.imd", "src/fm8sssd.img.gz", 77, 1, 26, 0, true, 0x20, {}},
        PeerFile{"td0/fat1440.td0.gz", "fat1440.td0", "src/fat1440.img.gz", 80, 2, 18, 2, false, 0x20, {}},
        PeerFile{"td0/fat1440_adv.td0.gz", "fat1440_adv.td0", "src/fat1440.img.gz", 80, 2, 18, 2, false, 0x20, {}},
        PeerFile{"td0/lab2d16_adv.td0.gz", "lab2d16_adv.td0", "src/lab2d16.img.gz", 40, 2, 16, 1, false, 0x00, {}}),
    [](const ::testing::TestParamInfo<PeerFile>& info) {
        std::string n;
        // GoogleTest takes only letters, digits and underscores in a test name, so fat1440_gw.imd
        // becomes fat1440_gw_imd. The cast keeps isalnum defined for a char that is negative.
        for (const char* c = info.param.name; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return n;
    });

// HFE revision 3, the extended HFE and HxC MFM images that peer tools made.
INSTANTIATE_TEST_SUITE_P(
    TrackImages, PeerFiles,
    ::testing::Values(
        PeerFile{"hfev3/fat1440_hxcfe.hfe.gz", "fat1440_hxcfe.hfe", "src/fat1440.img.gz", 80, 2, 18, 2, false, 0x20, {}},
        PeerFile{"hfev3/fat1440_gw.hfe.gz", "fat1440_gw.hfe", "src/fat1440.img.gz", 80, 2, 18, 2, false, 0x20, {}},
        PeerFile{"hfev3/lab2d16_deleted_hxcfe.hfe.gz", "lab2d16_v3.hfe", "src/lab2d16.img.gz", 40, 2, 16, 1, false,
                 0x00, {{1, 0, 3}}},
        PeerFile{"hfev3/fm8sssd_hxcfe.hfe.gz", "fm8sssd_v3.hfe", "src/fm8sssd.img.gz", 77, 1, 26, 0, true, 0x20, {}},
        PeerFile{"hfev3/fat1440_exthfe_hxcfe.hfe.gz", "fat1440_ext.hfe", "src/fat1440.img.gz", 80, 2, 18, 2, false,
                 0x20, {}},
        PeerFile{"mfm/fat1440_hxcfe.mfm.gz", "fat1440_hxcfe.mfm", "src/fat1440.img.gz", 80, 2, 18, 2, false, 0x20, {}},
        PeerFile{"mfm/lab2d16_deleted_hxcfe.mfm.gz", "lab2d16_hxcfe.mfm", "src/lab2d16.img.gz", 40, 2, 16, 1, false,
                 0x00, {{1, 0, 3}}},
        PeerFile{"mfm/fm8sssd_hxcfe.mfm.gz", "fm8sssd_hxcfe.mfm", "src/fm8sssd.img.gz", 77, 1, 26, 0, true, 0x20, {}},
        PeerFile{"mfm/lab2d16_deleted_floptool.mfm.gz", "lab2d16_floptool.mfm", "src/lab2d16.img.gz", 40, 2, 16, 1,
                 false, 0x00, {{1, 0, 3}}},
        PeerFile{"mfm/fm8sssd_floptool.mfm.gz", "fm8sssd_floptool.mfm", "src/fm8sssd.img.gz", 77, 1, 26, 0, true, 0x20,
                 {}}),
    [](const ::testing::TestParamInfo<PeerFile>& info) {
        std::string n;
        // The extension stays in the name because it is all that tells fat1440_hxcfe.hfe from
        // fat1440_hxcfe.mfm.
        for (const char* c = info.param.name; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return n;
    });

// The peers' track images through zota's own: their HFE revision 3 and HxC MFM
// copies read back as the peer's file reads.
TEST(EndToEndTrackImages, PeerFilesThroughHfe3AndMfm) {
    for (const char* fixture : {"hfev3/fat1440_gw.hfe.gz", "hfev3/lab2d16_deleted_hxcfe.hfe.gz",
                                "hfev3/fm8sssd_hxcfe.hfe.gz", "mfm/lab2d16_deleted_floptool.mfm.gz",
                                "mfm/fm8sssd_floptool.mfm.gz"}) {
        SCOPED_TRACE(fixture);
        ZOTA_PEER_FIXTURE_OR_SKIP(input, fixture);
        test::ZotaSandbox box = test::sandbox();
        // The directory of the fixture decides the extension the program sees.
        const std::string name = std::string(fixture).find("mfm/") == 0 ? "peer.mfm" : "peer.hfe";
        box.dir().write(name, test::TempDir::read_path(input));
        // The reference for both copies is the peer's file read directly, not the source image, so
        // a deleted mark lost on the way shows up too.
        expect_success(box.run({"d88", name, "direct.d88"}));
        for (const char* type : {"hfe3", "mfm"}) {
            SCOPED_TRACE(type);
            const std::string middle = std::string("copy.") + (std::string(type) == "mfm" ? "mfm" : "hfe");
            expect_success(box.run({type, name, middle}));
            expect_success(box.run({"d88", middle, "via.d88"}));
            EXPECT_EQ(box.dir().read("via.d88"), box.dir().read("direct.d88"));
        }
    }
}

// MAME's floptool (Debian's mame-tools) reads zota's HxC MFM images back to the
// source: the 1.44 MB disk as "pc", the 8-inch FM disk as "mds2". It has no
// reader of HFE revision 3, and none of a 2D disk's geometry.
TEST(EndToEndTrackImages, FloptoolReadsZotasMfmImages) {
#ifdef _WIN32
    GTEST_SKIP() << "floptool is not run under Windows";
#else
    // The shell looks the tool up first, so a machine without it skips the test instead of failing
    // at the conversion.
    if (std::system("command -v floptool > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "floptool is not installed (Debian: apt-get install mame-tools)";
    // options are those of zota for reading the raw image, which for the FM disk means naming its
    // geometry; format is the name floptool knows the disk by.
    struct Peer {
        const char* source;
        std::vector<std::string> options;
        const char* format;
    } peers[] = {{"src/fat1440.img.gz", {}, "pc"}, {"src/fm8sssd.img.gz", {"-GEOMETRY", "fm8-sssd"}, "mds2"}};
    for (const Peer& p : peers) {
        SCOPED_TRACE(p.source);
        ZOTA_PEER_FIXTURE_OR_SKIP(source, p.source);
        test::ZotaSandbox box = test::sandbox();
        box.dir().write("disk.img", test::TempDir::read_path(source));
        std::vector<std::string> args = p.options;
        // The options go before the type, the input and the output.
        for (const char* a : {"mfm", "disk.img", "disk.mfm"}) args.push_back(a);
        expect_success(box.run(args));
        // The paths stand in single quotes so that the shell keeps one with spaces whole. The
        // tool's own output is dropped; on failure the command is printed instead.
        const std::string command = std::string("floptool flopconvert mfm ") + p.format + " '" +
                                    box.dir().file("disk.mfm") + "' '" + box.dir().file("back.img") + "' > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_TRUE(box.dir().read("back.img") == test::TempDir::read_path(source));
    }
#endif
}

// A D88 of what IMD keeps: an FM track, interleave, an ID of another cylinder,
// deleted data, data CRC errors, an ID without data, one byte repeated.
test::D88Disk marked_d88() {
    test::D88Disk d;
    d.name = "MARKS";
    d.media = 0x20;
    // Slot 2 gets no sectors, so a track that is not there has to survive between two that are.
    d.tracks.resize(4);
    // The order of the list is the order on the track, so the interleave must be kept and the
    // numbers not sorted.
    for (std::uint8_t r : {1, 14, 2, 15, 3, 16}) {
        test::D88Sector s;
        s.r = r;
        s.n = 0;
        s.fm = true;
        d.tracks[0].sectors.push_back(s);
    }
    // Sector k + 1 gets entry k. The two data CRC errors differ by the deleted flag set below: R 3
    // has none, R 4 has it, so mark and error must be kept apart.
    const std::uint8_t statuses[] = {STATUS_OK, STATUS_DELETED, STATUS_DATA_CRC, STATUS_DATA_CRC, STATUS_NO_DATA, STATUS_OK};
    for (std::uint8_t k = 0; k < 6; ++k) {
        test::D88Sector s;
        s.h = 1;
        s.r = static_cast<std::uint8_t>(k + 1);
        s.n = 3;
        s.status = statuses[k];
        s.deleted = k == 1 || k == 3;
        // Zeros, because that is how a sector without data reads back from IMD; other bytes here
        // would make the round trip differ. 1024 is 128 << 3.
        if (k == 4) s.data = Bytes(1024, 0);
        if (k == 5) s.data = Bytes(1024, 0xE5);
        d.tracks[1].sectors.push_back(s);
    }
    // The track is on cylinder 0 but this ID says 7, so the C of each ID has to be stored, not
    // taken from the track's position.
    d.tracks[1].sectors[0].c = 7;
    test::D88Sector far;
    far.c = 1;
    far.r = 1;
    // N 6 is 128 << 6 = 8192 bytes, a track of one large sector.
    far.n = 6;
    d.tracks[3].sectors.push_back(far);
    return d;
}

// The D88 must come back byte for byte, then the listing of the IMD is checked, so that an error
// which cancels out on the way back can still be seen.
TEST(EndToEndImd, MarksAndStatusesThroughImdAndBack) {
    test::ZotaSandbox box = test::sandbox();
    const Bytes d88 = test::d88_bytes(marked_d88());
    box.dir().write("marks.d88", d88);
    // The output type is given by its number here; 9 is the type other tests call imd.
    expect_success(box.run({"9", "marks.d88", "marks.imd"}));
    expect_success(box.run({"d88", "marks.imd", "back.d88"}));
    EXPECT_EQ(box.dir().read("back.d88"), d88);
    RunResult info = box.run({"-INFO", "marks.imd"});
    EXPECT_TRUE(has(info.out, "  container: IMD\n")) << info.out;
    EXPECT_TRUE(has(info.out, "  comment: \"MARKS\"\n")) << info.out;
    // Each sector is C.H.R.N and its marks: D for deleted, E for a data CRC error, both for R 4,
    // !F0 for the ID without data, and F= with the byte for a sector filled with one value.
    EXPECT_TRUE(has(info.out, "00.01.02.03 D  00.01.03.03 E  00.01.04.03 D E  00.01.05.03 !F0  00.01.06.03 F=E5"))
        << info.out;
}

TEST(EndToEndImd, ASectorWithoutDataFieldKeepsNoBytes) {
    // What a dump holds for a sector whose data field was never found is not the
    // disk's: IMD records the sector without data, and it reads back as zeros.
    test::D88Disk d = test::d88_uniform(1, 1, 3, 1);
    d.tracks[0].sectors[1].status = STATUS_NO_DATA;
    d.tracks[0].sectors[1].deleted = true;
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("nodata.d88", test::d88_bytes(d));
    expect_success(box.run({"imd", "nodata.d88", "nodata.imd"}));
    expect_success(box.run({"d88", "nodata.imd", "back.d88"}));
    const D88Contents back = parse_d88(box.dir().read("back.d88"));
    // Fatal, as the lines below index into the track.
    ASSERT_EQ(back.tracks[0].size(), 3u);
    EXPECT_EQ(back.tracks[0][1].status, STATUS_NO_DATA);
    EXPECT_EQ(back.tracks[0][1].data, Bytes(256, 0));
    // The sector after the one without data must still have its own bytes, so the missing data did
    // not shift what follows.
    EXPECT_EQ(back.tracks[0][2].data, test::d88_sector_data(d.tracks[0].sectors[2]));
}

TEST(EndToEndImd, RefusesWhatARecordCannotSay) {
    test::ZotaSandbox box = test::sandbox();
    test::D88Disk d = test::d88_uniform(2, 2, 4, 1);
    // One sector of N 2 among others of N 1 on the same track: the conversion must refuse the disk
    // and leave no output file.
    d.tracks[2].sectors[1].n = 2;
    box.dir().write("mixed.d88", test::d88_bytes(d));
    expect_entry(box.run({"imd", "mixed.d88", "out.imd"}), 3, "MSG18");
    EXPECT_FALSE(box.dir().exists("out.imd"));
}

// The sample of a TD0 test: two sides of 40 cylinders, FM cylinder 0, a comment
// of two lines, sectors of every coding and the marks.
Bytes sample_td0(bool compressed) {
    test::Td0File f = test::td0_uniform(40, 2, 16, 1, 0x00);
    f.compressed = compressed;
    test::Td0Comment comment;
    comment.lines = {"sample disk", "second line"};
    f.comment = comment;
    // Both sides of cylinder 0 are FM with sectors of 128 bytes, while the rest of the disk keeps
    // its 256.
    for (int h = 0; h < 2; ++h) {
        f.tracks[h].fm = true;
        for (test::Td0Sector& s : f.tracks[h].sectors) s.n = 0;
    }
    // The tests read these flags back as a deleted mark for 0x04, a data CRC error for 0x02 and an
    // ID without data for 0x20.
    f.tracks[2].sectors[2].flags = 0x04;
    f.tracks[5].sectors[8].flags = 0x02;
    f.tracks[6].sectors[0].flags = 0x20;
    // Methods 0, 1 and 2 in turn, so one track mixes the codings and the method must be read for
    // each sector.
    for (std::size_t k = 0; k < 16; ++k) f.tracks[7].sectors[k].method = static_cast<std::uint8_t>(k % 3);
    f.tracks[8].sectors[3].data = Bytes(256, 0xE5);
    return test::td0_bytes(f);
}

TEST(EndToEndTd0, EveryFieldIntoD88AndImd) {
    // The compressed and the plain file hold the same disk, so one set of expectations serves
    // both.
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "td" : "TD");
        test::ZotaSandbox box = test::sandbox();
        box.dir().write("sample.td0", sample_td0(compressed));
        expect_success(box.run({"d88", "sample.td0", "out.d88"}));
        const D88Contents d = parse_d88(box.dir().read("out.d88"));
        // The two lines are joined by CR LF, and the name ends after 17 characters: 11 of the
        // first line, 2 for the break and 4 of the second.
        EXPECT_EQ(d.name, "sample disk\r\nseco");  // as much as a D88 name holds
        EXPECT_EQ(d.media, 0x00);
        ASSERT_EQ(d.tracks[0].size(), 16u);
        EXPECT_TRUE(d.tracks[1][0].fm);
        EXPECT_EQ(d.tracks[1][0].n, 0);
        EXPECT_FALSE(d.tracks[2][0].fm);
        EXPECT_TRUE(d.tracks[2][2].deleted);
        EXPECT_EQ(d.tracks[2][2].status, STATUS_DELETED);
        EXPECT_EQ(d.tracks[5][8].status, STATUS_DATA_CRC);
        EXPECT_EQ(d.tracks[6][0].status, STATUS_NO_DATA);
        EXPECT_EQ(d.tracks[6][0].data, Bytes(256, 0));
        EXPECT_EQ(d.tracks[8][3].data, Bytes(256, 0xE5));

        // IMD keeps all of it, the comment whole.
        expect_success(box.run({"imd", "sample.td0", "out.imd"}));
        expect_success(box.run({"d88", "out.imd", "again.d88"}));
        EXPECT_EQ(box.dir().read("again.d88"), box.dir().read("out.d88"));
        RunResult info = box.run({"-INFO", "out.imd"});
        EXPECT_TRUE(has(info.out, "  comment: \"sample disk")) << info.out;
        EXPECT_TRUE(has(info.out, "second line\"\n")) << info.out;
        RunResult td0_info = box.run({"-INFO", "sample.td0"});
        EXPECT_TRUE(has(td0_info.out, "  container: TD0\n")) << td0_info.out;
        // 78 tracks of 16 sectors of 256 bytes are 319488, and the two FM tracks of 16 by 128 add
        // 4096: 323584. The sector without data counts with its full size. The errors are the CRC
        // error and the missing data; the deleted mark is counted apart.
        EXPECT_TRUE(has(td0_info.out, "  total: 80 tracks, 1280 sectors, 323584 bytes, 1 deleted, 2 with error status\n"))
            << td0_info.out;
    }
}

TEST(EndToEndTd0, VerboseTellsWhatWasReadPast) {
    test::Td0File f = test::td0_uniform(2, 2, 4, 1);
    // A wrong checksum on a track header or on a sector's data, like an unknown version, is only
    // warned about: the conversion still succeeds.
    f.tracks[3].sectors[1].crc = 0x00;
    f.tracks[1].crc = 0x00;
    f.version = 30;
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("warn.td0", test::td0_bytes(f));
    RunResult r = box.run({"-VERBOSE", "raw", "warn.td0", "out.img"});
    expect_success(r);
    // The track header's checksum covers its sector count, cylinder and head, here 4, 0 and 1 for
    // slot 1, and only the low byte is kept. The expected values are computed, so the texts follow
    // the sample.
    const std::uint8_t track_crc = static_cast<std::uint8_t>(test::td0_reference_crc({4, 0, 1}));
    const std::uint8_t sector_crc =
        static_cast<std::uint8_t>(test::td0_reference_crc(test::td0_sector_data(f.tracks[3].sectors[1])));
    auto hex2 = [](unsigned v) {
        const char* d = "0123456789ABCDEF";
        return std::string("0x") + d[(v >> 4) & 15] + d[v & 15];
    };
    const std::string warnings[] = {
        "version 30 is none of those known; read as they are",
        "track slot 1 (c0 h1): the track header's checksum is " + hex2(track_crc) + ", the file says 0x00",
        "track slot 3 (c1 h1): sector R 0x02: its data's checksum is " + hex2(sector_crc) + ", the file says 0x00",
    };
    // The same warnings must appear in both places, each with its own prefix; their order is not
    // checked.
    const RunResult info = box.run({"-INFO", "warn.td0"});
    for (const std::string& w : warnings) {
        EXPECT_TRUE(has(r.out, "zota: warn.td0: " + w + "\n")) << r.out;
        EXPECT_TRUE(has(info.out, "  warning: " + w + "\n")) << info.out;
    }
    RunResult quiet = box.run({"raw", "warn.td0", "out.img"});
    // Without -VERBOSE standard output is the success message alone, so the warnings must not
    // reach it.
    EXPECT_EQ(quiet.std_out, "MSG20\n");
}

TEST(EndToEndArchive, DamagedFilesAreNotRecognised) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;  // as -VERBOSE gives the reader's refusal
    };
    test::ImdFile no_end = test::imd_uniform(1, 1, 1, 1);
    no_end.terminated = false;
    // With no tracks and no terminator, the reader runs off the end of the file looking for the
    // comment's end.
    no_end.tracks.clear();
    test::Td0File bad_crc = test::td0_uniform(1, 1, 1, 1);
    bad_crc.header_crc = 0;
    // Half of a compressed file. Its case checks only the TD0 prefix of the reason, since where
    // the reading stops depends on the cut.
    Bytes cut = sample_td0(true);
    cut.resize(cut.size() / 2);
    const Case cases[] = {
        {"noend.imd", test::imd_bytes(no_end), "IMD: data past the end of the file"},
        {"badcrc.td0", test::td0_bytes(bad_crc), "TD0: its header checksum does not match"},
        {"cut.td0", cut, "TD0: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ZotaSandbox box = test::sandbox();
        box.dir().write(c.name, c.bytes);
        RunResult r = box.run({"-VERBOSE", "raw", c.name, "out.img"});
        // The three kinds of damage end alike, with exit code 3 and MSG17, and no output file is
        // left; only the reason told under -VERBOSE differs.
        expect_entry(r, 3, "MSG17");
        EXPECT_TRUE(has(r.out, c.reason)) << r.out;
        EXPECT_FALSE(box.dir().exists("out.img"));
    }
}

}  // namespace
}  // namespace zota
