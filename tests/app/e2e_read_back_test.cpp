// Every readable container through every writer, for disks of the kinds users
// have: each output either gives its source back in what the target keeps, or
// the conversion was refused and no file exists. The check is this test's own:
// it reads the files through raw and D88 conversions and a D88 parser of its own,
// not through the program's read-back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/bytes.h"
#include "formats/registry.h"
#include "support/d88_builder.h"
#include "support/fdx_builder.h"
#include "support/fix_builder.h"
#include "support/hfe_builder.h"
#include "support/nfd_builder.h"
#include "support/run_zota.h"
#include "support/slf_builder.h"
#include "support/track_encoder.h"
#include "support/twod_builder.h"

namespace zota {
namespace {

using test::Bytes;
using test::RunResult;

// ---------------------------------------------------------------------------
// The disks, each as a D88 and as recorded tracks.

struct Disk {
    const char* name;
    int cylinders;
    int heads;
    test::D88Disk d88;
    std::function<test::EncTrack(int c, int h)> track;
    bool uniform_builders;  // FIX and the 2D pair, whose builders make uniform disks only
    test::FdxHeader fdx;    // disk type, cell rate and rotation of its FDX
};

test::FdxHeader fdx_header(std::uint32_t disk_type, std::uint32_t cell_rate, std::uint32_t rpm) {
    test::FdxHeader h;
    h.disk_type = disk_type, h.bit_rate = cell_rate, h.rpm = rpm;
    return h;
}

test::D88Disk d88_of(int cylinders, int heads, int sectors, int n, bool fm, std::uint8_t media) {
    test::D88Disk d;
    d.media = media;
    d.tracks.resize(static_cast<std::size_t>(cylinders) * 2);
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h)
            for (int r = 1; r <= sectors; ++r) {
                test::D88Sector s;
                s.c = static_cast<std::uint8_t>(c), s.h = static_cast<std::uint8_t>(h);
                s.r = static_cast<std::uint8_t>(r), s.n = static_cast<std::uint8_t>(n), s.fm = fm;
                d.tracks[static_cast<std::size_t>(c * 2 + h)].sectors.push_back(s);
            }
    return d;
}

// On cylinder 3, head 0 of the 2DD disk: sector 2 deleted, 4 with a data CRC
// error, 6 both, 8 with an ID CRC error. The disk is write protected, which a
// writer without a field for it must drop, not refuse.
constexpr int MARKED_CYLINDER = 3;

std::vector<Disk> disks() {
    std::vector<Disk> out;
    out.push_back({"pc98_2hd", 77, 2, d88_of(77, 2, 8, 3, false, 0x20),
                   [](int c, int h) {
                       return test::track_2hd_8x1024(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h));
                   },
                   true, fdx_header(2, 1000, 360)});
    out.push_back({"lab_2d16", 40, 2, d88_of(40, 2, 16, 1, false, 0x00),
                   [](int c, int h) {
                       return test::track_2dd_16x256(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h));
                   },
                   false, fdx_header(0, 500, 300)});
    out.push_back({"fm8_sssd", 77, 1, d88_of(77, 1, 26, 0, true, 0x20),
                   [](int c, int h) {
                       return test::track_2hd_26x128_fm(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h));
                   },
                   false, fdx_header(2, 500, 360)});
    test::D88Disk marked = d88_of(80, 2, 9, 2, false, 0x10);
    marked.write_protect = 0x10;
    auto& t = marked.tracks[MARKED_CYLINDER * 2].sectors;
    t[1].deleted = true, t[1].status = STATUS_DELETED;
    t[3].status = STATUS_DATA_CRC;
    t[5].deleted = true, t[5].status = STATUS_DATA_CRC;
    t[7].status = STATUS_ID_CRC;
    out.push_back({"marked_2dd", 80, 2, marked,
                   [](int c, int h) {
                       test::EncTrack track = test::standard_track(false, static_cast<std::uint8_t>(c),
                                                                   static_cast<std::uint8_t>(h), 9, 2, 6250);
                       if (c == MARKED_CYLINDER && h == 0) {
                           track.sectors[1].deleted = true;
                           track.sectors[3].bad_data_crc = true;
                           track.sectors[5].deleted = true;
                           track.sectors[5].bad_data_crc = true;
                           track.sectors[7].bad_id_crc = true;
                       }
                       return track;
                   },
                   false, fdx_header(1, 500, 300)});
    return out;
}

// ---------------------------------------------------------------------------
// The D88s this test reads without the program's reader.

using Sector = test::D88Sector;
using Tracks = std::map<std::uint32_t, std::vector<Sector>>;  // slot -> sectors in track order

auto key(const Sector& s) { return std::tie(s.c, s.h, s.r, s.n); }

Tracks parse_tracks(const Bytes& f) { return test::parse_d88(f).tracks; }

bool all_zero(const Bytes& b) {
    return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

bool is_error(std::uint8_t status) { return status != STATUS_OK && status != STATUS_DELETED; }

// What each output container keeps, as its documentation says; a type this
// table does not name is checked for its sector data only.
struct Keeps {
    bool ids = false;         // C H R N per track
    bool any_order = false;   // ...compared by R, not in track order
    bool fm = false;
    bool deleted = false;
    bool status = false;      // error statuses
    bool counts = false;      // sector counts and sizes per track (FDI)
    bool zero_tracks = false; // may add sectors of zeros (a fixed layout)
    bool high_density = false;  // whether the disk is 2HD (a D88's media byte 0x20)
};

Keeps keeps_of(std::u16string_view type) {
    if (type == u"d88") return {true, false, true, true, true, false, false, true};
    if (type == u"nfd" || type == u"slf") return {true, false, true, true, true};
    if (type == u"fdd") return {true, false, true, true, false, false, false, true};
    if (type == u"dcp") return {true, true, true, false, false, false, true, true};
    if (type == u"fdi") return {false, false, false, false, false, true};
    if (type == u"dim") return {true, true, true, true, false, false, false, true};
    return {};
}

constexpr std::size_t D88_MEDIA = 0x1B;

// ---------------------------------------------------------------------------

struct Route {
    std::size_t disk;
    std::string source;  // file name; its extension is the container's
};

class EveryWriter : public ::testing::TestWithParam<Route> {};

// Empty when the source was made, else why it cannot be.
std::string make_source(const test::ZotaSandbox& box, const Disk& d, const std::string& name) {
    const std::string ext = name.substr(name.find('.') + 1);
    if (ext == "d88") return box.dir().write(name, test::d88_bytes(d.d88)), "";
    if (ext == "hfe")
        return box.dir().write(name, test::build_hfe(test::hfe_disk(d.cylinders, d.heads, d.track)).bytes), "";
    if (ext == "fdx") {
        test::FdxDisk fdx = test::fdx_disk(d.cylinders, d.heads, d.track);
        const std::uint32_t heads = fdx.header.heads;
        fdx.header = d.fdx;
        fdx.header.heads = heads;
        return box.dir().write(name, test::build_fdx(fdx)), "";
    }
    if (ext == "fix") return box.dir().write(name, test::fix_bytes(test::fix_uniform(d.cylinders, d.heads, 8, 3))), "";
    if (ext == "2hd") {
        test::TwoDFiles files = test::twod_files(test::twod_uniform(d.cylinders, d.heads, 8, 3));
        box.dir().write(name, files.index);
        box.dir().write("disk.DAT", files.data);
        return "";
    }
    // Made by zota from the D88, as users make them.
    box.dir().write("made-from.d88", test::d88_bytes(d.d88));
    RunResult r = box.run({ext == "hdm" ? "raw" : ext, "made-from.d88", name});
    if (r.exit_code == 3 && r.std_out == "MSG18\n") return "zota does not write this disk as " + ext;
    EXPECT_EQ(r.exit_code, 0) << "making " << name << "\n" << r.out;
    if (box.run({"raw", name, "probe.img"}).exit_code != 0)
        return "a " + ext + " file of this disk needs its geometry told";
    return "";
}

TEST_P(EveryWriter, GivesTheSourceBackOrRefuses) {
    const Disk disk = disks()[GetParam().disk];
    const std::string& source = GetParam().source;
    test::ZotaSandbox box = test::sandbox();
    const std::string why_not = make_source(box, disk, source);
    if (HasFailure()) return;
    if (!why_not.empty()) GTEST_SKIP() << why_not;

    RunResult r = box.run({"raw", source, "want.img"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const Bytes want_data = box.dir().read("want.img");
    r = box.run({"d88", source, "want.d88"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const Bytes want_d88 = box.dir().read("want.d88");
    const Tracks want = parse_tracks(want_d88);

    for (std::uint32_t type = 0; type < writer_count(); ++type) {
        const WriterRow& row = writer_row(type);
        if (!row.write) continue;
        const std::string name(row.name.begin(), row.name.end());
        const std::string out = "out." + std::string(row.extension.begin(), row.extension.end());
        SCOPED_TRACE(source + " -> " + name);
        r = box.run({std::to_string(type), source, out});
        if (r.exit_code == 3 && r.std_out == "MSG18\n") {
            EXPECT_FALSE(box.dir().exists(out)) << "refused, yet written";
            // What a container cannot hold is known before writing; a refusal
            // by the read-back is a writer that claims more than it keeps.
            EXPECT_EQ(r.std_err.find("(read back"), std::string::npos) << r.std_err;
            continue;
        }
        ASSERT_EQ(r.exit_code, 0) << r.out;

        // The sector data, whatever the container; a raw image is nothing else
        // (and one of a size no layout has is read only with its geometry told).
        RunResult back;
        if (row.name != u"raw") {
            back = box.run({"raw", out, "back.img"});
            ASSERT_EQ(back.exit_code, 0) << "the output does not read\n" << back.out;
        }
        const Bytes data = box.dir().read(row.name == u"raw" ? out : "back.img");
        const Keeps keeps = keeps_of(row.name);
        // A fixed layout's added zeros are checked sector by sector below.
        if (!keeps.zero_tracks) {
            EXPECT_EQ(data.size(), want_data.size());
            EXPECT_TRUE(data == want_data) << "the sector data differ";
        }

        if (!keeps.ids && !keeps.counts) continue;
        back = box.run({"d88", out, "back.d88"});
        ASSERT_EQ(back.exit_code, 0) << back.out;
        const Bytes got_d88 = box.dir().read("back.d88");
        const Tracks got = parse_tracks(got_d88);
        if (keeps.high_density) {
            EXPECT_EQ(got_d88.at(D88_MEDIA) == 0x20, want_d88.at(D88_MEDIA) == 0x20) << "density";
        }
        for (const auto& [slot, sectors] : want) {
            SCOPED_TRACE("track slot " + std::to_string(slot));
            auto it = got.find(slot);
            ASSERT_NE(it, got.end()) << "track missing";
            std::vector<Sector> a = sectors, b = it->second;
            if (keeps.any_order || keeps.counts) {
                auto by_id = [](const Sector& x, const Sector& y) { return key(x) < key(y); };
                std::sort(a.begin(), a.end(), by_id);
                std::sort(b.begin(), b.end(), by_id);
            }
            if (keeps.zero_tracks && b.size() > a.size()) {
                // Sectors the layout added hold zeros.
                std::vector<Sector> kept;
                for (const Sector& s : b) {
                    const bool source_has = std::any_of(a.begin(), a.end(), [&](const Sector& x) { return key(x) == key(s); });
                    if (source_has) kept.push_back(s);
                    else EXPECT_TRUE(all_zero(s.data));
                }
                b = kept;
            }
            ASSERT_EQ(b.size(), a.size()) << "sector count";
            for (std::size_t k = 0; k < a.size(); ++k) {
                SCOPED_TRACE("sector " + std::to_string(k));
                EXPECT_EQ(b[k].data.size(), a[k].data.size());
                if (keeps.counts) continue;
                EXPECT_TRUE(key(b[k]) == key(a[k])) << "ID";
                if (keeps.fm) {
                    EXPECT_EQ(b[k].fm, a[k].fm);
                }
                if (keeps.deleted) {
                    EXPECT_EQ(b[k].deleted, a[k].deleted);
                }
                if (keeps.status) {
                    EXPECT_EQ(is_error(b[k].status) ? b[k].status : 0, is_error(a[k].status) ? a[k].status : 0);
                } else {
                    EXPECT_FALSE(is_error(b[k].status)) << "an error status out of nothing";
                }
                EXPECT_TRUE(b[k].data == a[k].data) << "data";
            }
        }
        for (const auto& [slot, sectors] : got) {
            if (want.count(slot)) continue;
            for (const Sector& s : sectors) EXPECT_TRUE(keeps.zero_tracks && all_zero(s.data)) << "slot " << slot;
        }
    }
}

std::vector<Route> routes() {
    std::vector<Route> out;
    const std::vector<Disk> all = disks();
    for (std::size_t k = 0; k < all.size(); ++k) {
        for (const char* ext : {"d88", "hfe", "fdx", "hdm", "fdd", "nfd", "slf", "dcp", "dip", "fdi", "dim"})
            out.push_back({k, std::string("disk.") + ext});
        if (all[k].uniform_builders)
            for (const char* ext : {"fix", "2hd"}) out.push_back({k, std::string("disk.") + ext});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Disks, EveryWriter, ::testing::ValuesIn(routes()),
                         [](const ::testing::TestParamInfo<Route>& p) {
                             const std::string& s = p.param.source;
                             return std::string(disks()[p.param.disk].name) + "_from_" + s.substr(s.find('.') + 1);
                         });


// ---------------------------------------------------------------------------
// Conversions that once said "Done." over a wrong or unreadable file.

namespace faults {

void expect_done(const RunResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("MSG20"), std::string::npos) << r.out;
}

void expect_refused(const test::ZotaSandbox& box, const RunResult& r, const std::string& out) {
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_NE(r.out.find("MSG18"), std::string::npos) << r.out;
    EXPECT_FALSE(box.dir().exists(out));
}

TEST(EndToEndReadBack, TwoDDiskToDcpKeepsItsTracksWhereTheyAre) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.hfe", test::build_hfe(test::hfe_disk(40, 2, [](int c, int h) {
                                    return test::track_2dd_16x256(static_cast<std::uint8_t>(c),
                                                                  static_cast<std::uint8_t>(h));
                                })).bytes);
    expect_done(box.run({"dcp", "disk.hfe", "disk.dcp"}));
    const Bytes dcp = box.dir().read("disk.dcp");
    ASSERT_EQ(dcp.size(), 162u + 327680u);
    EXPECT_EQ(dcp[0], 0x19);  // 16 x 256, not 26 x 256 of a 2HD disk
    for (std::size_t t = 0; t < 160; ++t) EXPECT_EQ(dcp[1 + t], t < 80 ? 1 : 0) << t;
    expect_done(box.run({"raw", "disk.hfe", "want.img"}));
    expect_done(box.run({"raw", "disk.dcp", "back.img"}));
    Bytes back = box.dir().read("back.img");
    const Bytes want = box.dir().read("want.img");
    ASSERT_EQ(back.size(), 655360u);  // the type's 160 tracks; the ones not stored read as zeros
    EXPECT_TRUE(all_zero(Bytes(back.begin() + 327680, back.end())));
    back.resize(327680);
    EXPECT_TRUE(back == want);
}

TEST(EndToEndReadBack, EightInchFmDiskToDipIsRefused) {
    // 256256 bytes: no layout a DIP's reader takes from the size.
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("fm8.d88", test::d88_bytes(d88_of(77, 1, 26, 0, true, 0x20)));
    expect_refused(box, box.run({"dip", "fm8.d88", "new.dip"}), "new.dip");
    box.dir().write("old.dip", {1, 2, 3});
    RunResult r = box.run({"-VERBOSE", "dip", "fm8.d88", "old.dip"});
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_NE(r.out.find("zota: old.dip: the disk's layout has no form in a DIP file; raw, D88 or IMD can hold it\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(box.dir().read("old.dip"), (Bytes{1, 2, 3}));
}

TEST(EndToEndReadBack, DeletedDataWithAnErrorKeepsBothThroughSlf) {
    test::D88Disk d = d88_of(2, 2, 4, 1, false, 0x10);
    d.tracks[1].sectors[2].deleted = true;
    d.tracks[1].sectors[2].status = STATUS_DATA_CRC;
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.d88", test::d88_bytes(d));
    expect_done(box.run({"slf", "disk.d88", "disk.slf"}));
    expect_done(box.run({"d88", "disk.slf", "back.d88"}));
    const Sector s = parse_tracks(box.dir().read("back.d88")).at(1).at(2);
    EXPECT_TRUE(s.deleted);
    EXPECT_EQ(s.status, STATUS_DATA_CRC);
}

TEST(EndToEndReadBack, VerboseSaysWhatTheTargetDidNotKeep) {
    test::D88Disk d = disks()[3].d88;  // two deleted sectors, three with errors
    d.name = "A NAME OF 17 CHAR";
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.d88", test::d88_bytes(d));
    struct Case {
        const char* type;
        std::vector<std::string> lines;  // after "zota: "
    } cases[] = {
        {"fdd", {"3 error statuses not kept: FDD has no field for them\n"}},
        {"raw",
         {"2 deleted marks not kept: raw sector image has no field for them\n",
          "3 error statuses not kept: raw sector image has no field for them\n",
          "the comment (17 bytes) not kept: raw sector image has no place for one\n"}},
        {"dcp", {"2 deleted marks not kept: DCP/DCU has no field for them\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string out = std::string("out.") + c.type;
        RunResult r = box.run({"-VERBOSE", c.type, "disk.d88", out});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        for (const std::string& line : c.lines) EXPECT_NE(r.out.find("zota: " + line), std::string::npos) << r.out;
        // Only what the source had and the target lost is told.
        EXPECT_EQ(r.out.find("FM flags"), std::string::npos) << r.out;
        // Without -VERBOSE standard output is as it always was; the damage is
        // said on standard error all the same.
        const RunResult plain = box.run({c.type, "disk.d88", out});
        EXPECT_EQ(plain.std_out, "MSG20\n");
        EXPECT_NE(plain.std_err.find("sectors damaged"), std::string::npos) << plain.std_err;
    }
    // A comment longer than a D88's name is cut where the name ends.
    test::NfdDisk n = test::nfd_uniform(2, 2, 4, 1);
    n.comment = "A COMMENT OF THIRTY-ONE LETTERS";
    box.dir().write("long.nfd", test::nfd_bytes(n));
    RunResult r = box.run({"-VERBOSE", "d88", "long.nfd", "cut.d88"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("zota: the comment cut to 17 of its 31 bytes: D88 has room for no more\n"), std::string::npos)
        << r.out;
}

// Sources a writer once took and then could not read back: each is now refused
// before anything is written, with a reason a user can follow, or converted.
TEST(EndToEndReadBack, WhatAWriterCannotHoldIsRefusedWithItsReason) {
    test::SlfDisk big = test::slf_uniform(2, 2, 2, 1);
    big.tracks[1].sectors[1].n = 7;
    test::D88Disk high_head = d88_of(2, 2, 4, 1, false, 0x10);
    high_head.tracks[2].sectors[3].h = 0x81;
    test::D88Disk mixed = d88_of(2, 2, 4, 1, false, 0x10);
    mixed.tracks[1].sectors[0].fm = true;
    test::FdxDisk one_side = test::fdx_disk(2, 1, [](int c, int h) {
        return test::standard_track(true, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 4, 0, 3200);
    });
    struct Case {
        const char* name;
        const char* input;
        Bytes bytes;
        const char* type;
        bool converted;
        std::string said;
    } cases[] = {
        {"sector_of_16_kib_into_d88", "big.slf", test::slf_bytes(big), "d88", false,
         "zota: out.d88: a D88 file cannot hold this disk: track slot 1 (c0 h1), sector slot 1: a sector of 16384 "
         "bytes (N = 7), where D88 holds sectors of up to 8192 bytes (N = 6); nothing was written; raw can hold it\n"},
        {"head_0x81_into_slf", "head.d88", test::d88_bytes(high_head), "slf", false,
         "zota: out.slf: an SLF file cannot hold this disk: track slot 2 (c1 h0), sector slot 3: its H is 0x81: SLF "
         "records a head of 0 or 1 only; nothing was written; raw, D88 or IMD can hold it\n"},
        {"fm_sector_on_an_mfm_track_into_slf", "mixed.d88", test::d88_bytes(mixed), "slf", true,
         "zota: 1 FM flags not kept: SLF has one encoding per track\n"},
        {"one_side_into_fdi", "one.fdx", test::build_fdx(one_side), "fdi", true,
         "zota: wrote out.fdi (fdi): 2 tracks, 8 sectors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ZotaSandbox box = test::sandbox();
        box.dir().write(c.input, c.bytes);
        const std::string out = std::string("out.") + c.type;
        const RunResult r = box.run({"-VERBOSE", c.type, c.input, out});
        if (c.converted) {
            expect_done(r);
            EXPECT_TRUE(box.dir().exists(out));
        } else {
            expect_refused(box, r, out);
        }
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    }
}

}  // namespace faults

}  // namespace
}  // namespace zota
