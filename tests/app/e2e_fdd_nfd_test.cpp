// FDD and NFD images through the program: every readable container into both,
// both into every container written, with IDs, flags, status, comments and data
// checked in the files written; bad files and sources they cannot hold refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "support/d88_builder.h"
#include "support/fdd_builder.h"
#include "support/fdx_builder.h"
#include "support/hfe_builder.h"
#include "support/nfd_builder.h"
#include "support/peer_fixtures.h"
#include "support/run_zota.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using test::Bytes;
using test::D88Disk;
using test::D88Sector;
using test::RunResult;

// Converts images between the program's containers and checks, in the files written, what is kept
// and what is lost. The helpers build test disks and judge runs; the tests run the program in a
// sandbox with the target type as a number (0 raw, 1 D88, 2 FDD, 3 NFD) or a name. Raw sector data
// is the common measure: a chain of conversions must end in the same raw image as a direct one.
// Exit code 3 goes with MSG17 for an input that is not accepted and with MSG18 for a disk the
// target cannot hold.
void expect_entry(const RunResult& r, int exit_code, const char* entry) {
    EXPECT_EQ(r.exit_code, exit_code) << r.out;
    EXPECT_NE(r.out.find(entry), std::string::npos) << r.out;
}
void expect_success(const RunResult& r) { expect_entry(r, 0, "MSG20"); }

// The value depends on the offset. The factor 29 is odd, so the first 256 bytes of a 1024-byte
// block all differ and no sector can pass for a fill sector; the second term changes from block to
// block, so a misplaced one shows (byte 0 is 0, byte 1024 is 1).
Bytes position_bytes(std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 29) ^ (i >> 10));
    return b;
}

// A disk whose sectors differ in every field that D88 keeps, named "VARIED".
D88Disk varied_d88() {
    D88Disk d;
    d.media = 0x20;
    d.name = "VARIED";
    // Slots 1, 3 and 4 stay empty, so the conversions must also carry tracks without sectors
    // between filled ones.
    d.tracks.resize(6);
    for (int r = 1; r <= 16; ++r) {
        D88Sector s;
        s.r = static_cast<std::uint8_t>(r);
        s.n = 0;
        s.fm = true;
        d.tracks[0].sectors.push_back(s);
    }
    // One sector for each status, with R 0xF0 to 0xF5 and size codes 0, 1, 2, 3, 0, 1: sizes from
    // 128 to 1024 bytes within one track.
    const std::uint8_t statuses[] = {STATUS_OK, STATUS_DELETED, STATUS_ID_CRC, STATUS_DATA_CRC, STATUS_NO_ID,
                                     STATUS_NO_DATA};
    for (int k = 0; k < 6; ++k) {
        D88Sector s;
        s.c = 1;
        s.r = static_cast<std::uint8_t>(0xF0 + k);
        s.n = static_cast<std::uint8_t>(k % 4);
        s.status = statuses[k];
        // The deleted mark is a field apart from the status. With both set, the FDD path can lose
        // the status and still bring back the mark.
        s.deleted = statuses[k] == STATUS_DELETED;
        d.tracks[2].sectors.push_back(s);
    }
    for (int k = 0; k < 3; ++k) {
        D88Sector s;
        s.c = 0x28;  // IDs need not match the slot
        s.h = 1;
        s.r = static_cast<std::uint8_t>(9 - k);
        s.n = 2;
        s.data = Bytes(512, static_cast<std::uint8_t>(0xE5 + k));  // fill sectors in an FDD
        d.tracks[5].sectors.push_back(s);
    }
    return d;
}

struct Source {
    const char* name;
    Bytes bytes;
};

// One file of every container that can be read today.
std::vector<Source> sources() {
    auto track = [](int c, int h) {
        return test::standard_track(false, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 4, 1);
    };
    Bytes raw = position_bytes(1261568);
    // The second track, 8 x 1024 bytes, becomes uniform, so an FDD can hold it as fill sectors
    // while the tracks around it need stored data.
    std::fill(raw.begin() + 8192, raw.begin() + 16384, 0xE5);
    test::FddDisk fdd = test::fdd_uniform(4, 2, 8, 2, 0);
    fdd.comment = "FDD COMMENT";
    fdd.tracks[1].sectors[3].fill = 0xF6;
    fdd.tracks[2].sectors[0].deleted = true;
    test::NfdDisk nfd = test::nfd_uniform(4, 2, 9, 2, 0x10);
    nfd.comment = "NFD COMMENT";
    // Status and controller bytes are set together; the copy test asks for the file back byte for
    // byte, these fields included.
    nfd.tracks[3].sectors[1].status = STATUS_DATA_CRC;
    nfd.tracks[3].sectors[1].st1 = 0x20;
    nfd.tracks[3].sectors[1].st2 = 0x20;
    return {
        {"disk.hdm", raw},
        {"disk.d88", d88_bytes(varied_d88())},
        {"disk.hfe", test::build_hfe(test::hfe_disk(2, 2, track)).bytes},
        {"disk.fdx", test::build_fdx(test::fdx_disk(2, 2, track))},
        {"disk.fdd", fdd_bytes(fdd)},
        {"disk.nfd", nfd_bytes(nfd)},
    };
}

TEST(EndToEndFddNfd, EveryReadableContainerConvertsToFddAndNfdAndBack) {
    for (const Source& src : sources()) {
        SCOPED_TRACE(src.name);
        test::ZotaSandbox box = test::sandbox();
        box.dir().write(src.name, src.bytes);
        expect_success(box.run({"0", src.name, "direct.hdm"}));
        const Bytes direct = box.dir().read("direct.hdm");
        // An empty reference would let the comparisons below pass on empty outputs.
        ASSERT_FALSE(direct.empty());
        for (const char* mid : {"mid.fdd", "mid.nfd"}) {
            SCOPED_TRACE(mid);
            // Index 4 is the first letter after the dot: f picks type 2 (FDD), n picks type 3
            // (NFD).
            expect_success(box.run({mid[4] == 'f' ? "2" : "3", src.name, mid}));
            // And from there into every container written: raw, D88, FDD, NFD.
            expect_success(box.run({"0", mid, "back.hdm"}));
            EXPECT_EQ(box.dir().read("back.hdm"), direct);
            for (const char* type : {"1", "2", "3"}) {
                SCOPED_TRACE(type);
                expect_success(box.run({type, mid, "out.img"}));
                // The name out.img is the same for three containers, so the extension cannot tell
                // the reader the type. Both output files are written again in each round, over
                // those of the round before.
                expect_success(box.run({"0", "out.img", "back.hdm"}));
                EXPECT_EQ(box.dir().read("back.hdm"), direct);
            }
        }
    }
}

TEST(EndToEndFddNfd, FddAndNfdCopiesKeepTheirFiles) {
    for (const Source& src : sources()) {
        const std::string name = src.name;
        if (name != "disk.fdd" && name != "disk.nfd") continue;
        SCOPED_TRACE(name);
        test::ZotaSandbox box = test::sandbox();
        box.dir().write(name, src.bytes);
        expect_success(box.run({name == "disk.fdd" ? "2" : "3", name, "copy.img"}));
        // Equality covers header, tables and comment as well as data, so the writer must lay the
        // file out just as the builder does.
        EXPECT_EQ(box.dir().read("copy.img"), src.bytes);
    }
}

TEST(EndToEndFddNfd, D88FieldsThroughFddAndNfd) {
    test::ZotaSandbox box = test::sandbox();
    const D88Disk src = varied_d88();
    box.dir().write("disk.d88", d88_bytes(src));

    // FDD keeps IDs, sizes, FM flags, deleted marks, data and the name as its
    // comment; it has no status field. Its media flags keep the disk 2HD.
    expect_success(box.run({"2", "disk.d88", "disk.fdd"}));
    const Bytes fdd = box.dir().read("disk.fdd");
    // An FDD without stored sector data takes 50172 bytes, so passing this puts the fixed offsets
    // read below inside the file.
    ASSERT_GE(fdd.size(), 50172u);
    EXPECT_EQ(std::string(fdd.begin() + 8, fdd.begin() + 15), std::string("VARIED\0", 7));
    EXPECT_EQ(le16(fdd.data(), 0x8A), 0xFFFF);
    // Sector 1 of slot 5 was filled with 0xE5 + 1 = 0xE6. A fill sector keeps that byte at offset
    // 4 of its entry and has 0xFFFFFFFF at offset 8 in place of a data offset.
    const std::size_t fill_entry = test::fdd_entry_at(5, 1);
    EXPECT_EQ(fdd[fill_entry + 4], 0xE6);
    EXPECT_EQ(le32(fdd.data(), fill_entry + 8), 0xFFFFFFFFu);
    expect_success(box.run({"1", "disk.fdd", "via_fdd.d88"}));
    D88Disk expected = src;  // the comment comes back as the disk name
    for (test::D88Track& t : expected.tracks)
        for (D88Sector& s : t.sectors) s.status = STATUS_OK;
    EXPECT_EQ(box.dir().read("via_fdd.d88"), d88_bytes(expected));

    // NFD keeps the status too, and the comment. It has no density field: its
    // reader counts the fullest track (16 FM sectors of 128 bytes: 2DD).
    expect_success(box.run({"3", "disk.d88", "disk.nfd"}));
    const Bytes nfd = box.dir().read("disk.nfd");
    ASSERT_GE(nfd.size(), 68112u);
    EXPECT_EQ(std::string(nfd.begin() + 0x10, nfd.begin() + 0x17), std::string("VARIED\0", 7));
    // Within an NFD sector entry, offset 6 is the status, 7 the first controller byte and 10 the
    // drive type. Sector 1 of slot 2 is the one built as STATUS_DELETED.
    EXPECT_EQ(nfd[test::nfd_entry_at(2, 1) + 6], STATUS_DELETED);
    EXPECT_EQ(nfd[test::nfd_entry_at(2, 1) + 10], 0x90);  // a 2HD source of mixed tracks
    EXPECT_EQ(nfd[test::nfd_entry_at(5, 0) + 7], 0x04);   // ST0 names head 1
    expect_success(box.run({"1", "disk.nfd", "via_nfd.d88"}));
    // Starts again from src, since this path brings back the statuses that the FDD dropped; only
    // the media byte differs.
    expected = src;
    expected.media = 0x10;
    EXPECT_EQ(box.dir().read("via_nfd.d88"), d88_bytes(expected));

    // Comments pass between the two.
    expect_success(box.run({"2", "disk.nfd", "again.fdd"}));
    const Bytes again = box.dir().read("again.fdd");
    ASSERT_GE(again.size(), 50172u);
    EXPECT_EQ(std::string(again.begin() + 8, again.begin() + 15), std::string("VARIED\0", 7));
}

TEST(EndToEndFddNfd, FillSectorsMakeTheFddSmall) {
    test::ZotaSandbox box = test::sandbox();
    Bytes raw(1261568, 0xE5);
    // Bytes 5000 to 7999 lie in sectors 5000 / 1024 = 4 to 7999 / 1024 = 7, counted from 0. The
    // temporary vector lives until the whole statement is done, so the iterator into it stays
    // valid for the copy.
    std::copy_n(position_bytes(3000).begin(), 3000, raw.begin() + 5000);  // sectors 4 to 7 hold data
    box.dir().write("disk.hdm", raw);
    expect_success(box.run({"2", "disk.hdm", "disk.fdd"}));
    // Of the 1261568 / 1024 = 1232 sectors only these four take data space; the other 1228 are
    // held as fill bytes.
    EXPECT_EQ(box.dir().read("disk.fdd").size(), 50172u + 4 * 1024);
    expect_success(box.run({"0", "disk.fdd", "back.hdm"}));
    EXPECT_EQ(box.dir().read("back.hdm"), raw);
}

TEST(EndToEndFddNfd, BadFilesAreNotRecognised) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes short_fdd = fdd_bytes(test::fdd_uniform(2, 2, 4, 1));
    short_fdd.resize(50000);
    Bytes wrong_version = fdd_bytes(test::fdd_uniform(2, 2, 4, 1));
    wrong_version[4] = '2';
    Bytes shared = fdd_bytes(test::fdd_uniform(2, 2, 4, 1));
    // Two table entries now point at the same data, which the reader must not accept.
    put_le32(shared.data(), test::fdd_entry_at(1, 1) + 8, le32(shared.data(), test::fdd_entry_at(0, 0) + 8));
    Bytes drive_zero = nfd_bytes(test::nfd_uniform(2, 2, 4, 1));
    drive_zero[test::nfd_entry_at(3, 3) + 10] = 0x00;
    Bytes long_area = nfd_bytes(test::nfd_uniform(2, 2, 4, 1));
    // One byte more than the entries account for: the data area must match them exactly.
    long_area.push_back(0);
    Bytes revision = nfd_bytes(test::nfd_uniform(2, 2, 4, 1));
    // Revision 1 files can be read, so the digit alone is not the trouble: the body still has the
    // layout of revision 0.
    revision[13] = '1';
    const Case cases[] = {
        {"short.fdd", short_fdd},   {"version.fdd", wrong_version}, {"shared.fdd", shared},
        {"drive.nfd", drive_zero},  {"area.nfd", long_area},        {"revision.nfd", revision},
        {"empty.nfd", Bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ZotaSandbox box = test::sandbox();
        box.dir().write(c.name, c.bytes);
        for (const char* type : {"0", "2", "3"}) {
            expect_entry(box.run({type, c.name, "out.img"}), 3, "MSG17");
            EXPECT_FALSE(box.dir().exists("out.img"));
        }
    }
}

TEST(EndToEndFddNfd, SourcesTheTablesCannotHoldAreRefused) {
    test::ZotaSandbox box = test::sandbox();
    // A sector whose ID says head 2.
    D88Disk odd_head = test::d88_uniform(2, 2, 4, 1);
    odd_head.tracks[3].sectors[2].h = 2;
    box.dir().write("head.d88", d88_bytes(odd_head));
    // Sectors on track slots 160 and 161: beyond FDD, within NFD.
    box.dir().write("wide.d88", d88_bytes(test::d88_uniform(81, 2, 2, 1)));
    for (const char* type : {"2", "3"}) {
        SCOPED_TRACE(type);
        // The source itself reads well and it is the target that cannot hold it, hence MSG18 and
        // not MSG17.
        expect_entry(box.run({type, "head.d88", "out.img"}), 3, "MSG18");
        EXPECT_FALSE(box.dir().exists("out.img"));
    }
    expect_entry(box.run({"2", "wide.d88", "out.fdd"}), 3, "MSG18");
    EXPECT_FALSE(box.dir().exists("out.fdd"));
    expect_success(box.run({"3", "wide.d88", "out.nfd"}));
}

TEST(EndToEndFddNfd, OneSidedDiskThroughNfd) {
    // 40 cylinders of one side, 9 x 512: the NFD says one head, and reads back.
    test::ZotaSandbox box = test::sandbox();
    const Bytes raw = position_bytes(184320);
    box.dir().write("disk.dd9", raw);
    expect_success(box.run({"3", "disk.dd9", "disk.nfd"}));
    EXPECT_EQ(box.dir().read("disk.nfd")[0x115], 1);
    expect_success(box.run({"2", "disk.nfd", "disk.fdd"}));
    expect_success(box.run({"0", "disk.fdd", "back.dd9"}));
    EXPECT_EQ(box.dir().read("back.dd9"), raw);
}

// Revision 1 files of an independent encoder: the data of the first reads, what
// was skipped and what no target keeps said, the marks carried on.
TEST(EndToEndFddNfd, Revision1FilesConvertWithTheirRetriesCounted) {
    ZOTA_PEER_FIXTURE_OR_SKIP(retry, "nfd1/fat1440_retry.nfd.gz");
    ZOTA_PEER_FIXTURE_OR_SKIP(fat, "src/fat1440.img.gz");
    ZOTA_PEER_FIXTURE_OR_SKIP(lab, "nfd1/lab2d16.nfd.gz");
    ZOTA_PEER_FIXTURE_OR_SKIP(lab_src, "src/lab2d16.img.gz");
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("retry.nfd", test::TempDir::read_path(retry));
    box.dir().write("lab.nfd", test::TempDir::read_path(lab));

    RunResult r = box.run({"-VERBOSE", "raw", "retry.nfd", "out.img"});
    expect_success(r);
    EXPECT_EQ(box.dir().read("out.img"), test::TempDir::read_path(fat));
    EXPECT_NE(r.out.find("retry.nfd: track slot 11 (c5 h1): 1 diagnostic read record (1024 bytes of data): not "
                         "sectors of the track, skipped"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("2 further reads of unstable sectors not kept: raw sector image keeps one read of a sector"),
              std::string::npos)
        << r.out;
    r = box.run({"-INFO", "retry.nfd"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("1 with error status, 2 further reads of unstable sectors"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("warning: track slot 11 (c5 h1): 1 diagnostic read record"), std::string::npos) << r.out;

    // Into revision 0 with the status and controller bytes of the retried sector.
    r = box.run({"-VERBOSE", "nfd", "retry.nfd", "out.nfd"});
    expect_success(r);
    EXPECT_NE(r.out.find("2 further reads of unstable sectors not kept: NFD keeps one read"), std::string::npos)
        << r.out;
    const Bytes nfd = box.dir().read("out.nfd");
    const std::uint8_t* entry = nfd.data() + test::nfd_entry_at(11, 6);
    // Slot 11 is cylinder 5, head 1, and entry 6 is R 7. The bytes are C, H, R, N, two flags, the
    // status 0xB0, three controller bytes and the drive type 0x30.
    EXPECT_EQ(Bytes(entry, entry + 11), (Bytes{5, 1, 7, 2, 1, 0, 0xB0, 0x44, 0x20, 0x20, 0x30}));
    expect_success(box.run({"raw", "out.nfd", "again.img"}));
    EXPECT_EQ(box.dir().read("again.img"), test::TempDir::read_path(fat));

    // HFE revision 3 keeps the retried sector as weak cells.
    r = box.run({"-VERBOSE", "hfe3", "retry.nfd", "weak.hfe"});
    expect_success(r);
    EXPECT_NE(r.out.find("2 further reads of unstable sectors kept as weak cells: HFE records that the reads differ"),
              std::string::npos)
        << r.out;
    r = box.run({"-INFO", "weak.hfe"});
    EXPECT_NE(r.out.find("05.01.07.02 E"), std::string::npos) << r.out;
    // The count is one whole sector of data: 512 bytes x 8 bits x 2 MFM cells = 8192.
    EXPECT_NE(r.out.find("cells: 500 kbit/s, 0 rate changes, 8192 weak cells"), std::string::npos) << r.out;

    // Drive type 0 ("by the sector size") has no code in revision 0.
    box.dir().write("pda0.nfd", nfd1_bytes(test::nfd1_uniform(2, 2, 8, 3, 0x00)));
    r = box.run({"-VERBOSE", "nfd", "pda0.nfd", "pda0_out.nfd"});
    expect_entry(r, 3, "MSG18");
    EXPECT_NE(r.out.find("an NFD file cannot hold this disk: track slot 0 (c0 h0), sector slot 0: its drive type is 0x00 "
                         "(by the sector size): NFD records 0x10, 0x30 or 0x90 only; nothing was written"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(box.dir().exists("pda0_out.nfd"));

    // Cut short: refused, saying where, unless -SALVAGE, which keeps the whole sectors.
    Bytes cut = test::TempDir::read_path(retry);
    // The last 1000 bytes take all 512 of R18 and 488 of R17, so the file ends inside R17 and R16
    // is the last whole sector.
    cut.resize(cut.size() - 1000);
    box.dir().write("cut.nfd", cut);
    r = box.run({"raw", "cut.nfd", "cut.img"});
    expect_entry(r, 3, "MSG17");
    EXPECT_NE(r.out.find("cut.nfd is damaged: track slot 159 (c79 h1): the file ends at byte 1525224 inside C79 H1 R17"),
              std::string::npos)
        << r.out;
    // Nothing may be left here, or the file read after -SALVAGE could come from the refused run.
    EXPECT_FALSE(box.dir().exists("cut.img"));
    expect_success(box.run({"-SALVAGE", "raw", "cut.nfd", "cut.img"}));
    Bytes first = test::TempDir::read_path(fat);
    // R17 and R18 drop off the end: the salvaged image is shorter by two sectors, not padded.
    first.resize(first.size() - 2 * 512);
    EXPECT_EQ(box.dir().read("cut.img"), first);

    expect_success(box.run({"d88", "lab.nfd", "lab.d88"}));
    const test::ParsedD88 d = test::parse_d88(box.dir().read("lab.d88"));
    ASSERT_EQ(d.tracks.count(2), 1u);
    // On slot 2 the sector with R 3 alone carries the deleted mark, from NFD revision 1 into the
    // D88.
    for (const D88Sector& s : d.tracks.at(2)) EXPECT_EQ(s.deleted, s.r == 3) << int(s.r);
    expect_success(box.run({"raw", "lab.d88", "lab.img"}));
    EXPECT_EQ(box.dir().read("lab.img"), test::TempDir::read_path(lab_src));
}

}  // namespace
}  // namespace zota
