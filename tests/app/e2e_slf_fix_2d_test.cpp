// SLF, FIX and 2D/2DD/2HD images through the program: conversions into and out of
// them, the layout an SLF keeps from bit-stream sources, and the CRCs it computes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "formats/registry.h"
#include "support/bit_oracle.h"
#include "support/d88_builder.h"
#include "support/fdx_builder.h"
#include "support/fix_builder.h"
#include "support/hfe_builder.h"
#include "support/run_zota.h"
#include "support/slf_builder.h"
#include "support/track_encoder.h"
#include "support/twod_builder.h"

namespace zota {
namespace {

using test::Bytes;
using test::RunResult;

// Checks are non-fatal EXPECTs, so after a failed run the caller goes on, and a later read or
// comparison may fail too. The program's own output is attached to each failure, and the first one
// is where to look.
void expect_success(const RunResult& r, const std::string& what) {
    EXPECT_EQ(r.exit_code, 0) << what << ": " << r.out;
    EXPECT_NE(r.out.find("MSG20"), std::string::npos) << what << ": " << r.out;
}

void convert(const test::ZotaSandbox& box, const std::string& type, const std::string& in, const std::string& out) {
    expect_success(box.run({type, in, out}), in + " -> type " + type);
}

// The parts run through one CRC register that starts at 0xFFFF, so {marks, data} gives the same
// value as the two joined in one buffer. The order of the parts therefore matters: the mark bytes
// come before the bytes they introduce.
std::uint16_t reference_crc(std::initializer_list<Bytes> parts) {
    std::uint16_t crc = 0xFFFF;
    for (const Bytes& p : parts) oracle::crc16_update(crc, p.data(), p.size());
    return crc;
}

// The input converted to every output type that is written: each output gives the
// input's linear view back, or is refused as not fitting where its type has a check.
void converts_to_every_output_type(const test::ZotaSandbox& box, const std::string& input) {
    // The input's own raw conversion is the yardstick, not known sector data. A misread input
    // would give the same wrong bytes on both sides here, so the reading itself has to be proved
    // by other tests.
    convert(box, "0", input, "want.hdm");
    const Bytes want = box.dir().read("want.hdm");
    // The type number given to the program is the row's index in the writer table, so a new writer
    // joins this test without a change here.
    for (std::uint32_t type = 0; type < writer_count(); ++type) {
        const WriterRow& row = writer_row(type);
        if (!row.write) continue;
        const std::u16string_view ext = row.extension;
        // The table holds UTF-16 names. Copying unit by unit into a narrow string keeps the text
        // only while extensions are ASCII.
        const std::string out = "every." + std::string(ext.begin(), ext.end());
        RunResult r = box.run({std::to_string(type), input, out});
        // A refusal is accepted only with all three signs: the row has a check, exit code 3 and
        // MSG18. Any other failure falls through to expect_success and is reported.
        if (row.check && r.exit_code == 3 && r.out.find("MSG18") != std::string::npos) continue;
        expect_success(r, input + " -> type " + std::to_string(type));
        convert(box, "0", out, "back.hdm");
        Bytes back = box.dir().read("back.hdm");
        // A fixed layout (DCP) may add tracks of zeros behind the disk.
        if ((row.holds.fields & HOLDS_ZERO_PADDING) && back.size() > want.size() &&
            std::all_of(back.begin() + static_cast<std::ptrdiff_t>(want.size()), back.end(),
                        [](std::uint8_t b) { return b == 0; }))
            back.resize(want.size());
        EXPECT_EQ(back, want) << input << " -> type " << type << " -> raw";
    }
}

// One sector of an SLF file as the file has it.
struct SlfSectorView {
    // Points into the file's bytes, unlike data, which is a copy. The parsed Bytes must outlive
    // the view, so callers keep the file in a named variable.
    const std::uint8_t* header;
    Bytes data;
};

// The sectors of an SLF file by slot, with every block checked to lie in order.
// The views point into f.
std::vector<std::vector<SlfSectorView>> parse_slf(const Bytes& f) {
    // All 160 slots exist from the start, so callers can index any slot even after an early
    // return. An empty vector means an unused slot, or one that was not reached.
    std::vector<std::vector<SlfSectorView>> slots(160);
    EXPECT_GE(f.size(), 5136u);
    // EXPECT_GE does not stop the function, so this return is what keeps the reads of the header
    // and the slot table inside the buffer.
    if (f.size() < 5136) return slots;
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "FDIM");
    EXPECT_EQ(le32(f.data(), 8), f.size());
    // The first block follows a 16-byte header and 160 table entries of 32 bytes: 16 + 160 * 32 =
    // 5136.
    std::uint64_t next = 5136;
    for (std::uint32_t i = 0; i < 160; ++i) {
        const std::uint8_t* e = f.data() + 16 + 32 * i;
        // An entry of all ones marks an unused slot. It leaves next alone, so the following used
        // slot must start right where the last used one ended.
        const std::uint32_t block = le32(e, 0);
        if (block == 0xFFFFFFFFu) continue;
        EXPECT_EQ(block, next) << i;
        // The entry's word at 14 is the sector count, and each sector has a 32-byte header at the
        // start of the block. The whole header area must lie in the file before the loop reads it;
        // 32ull makes the sum 64-bit so that a large offset cannot wrap.
        if (block != next || block + 32ull * le16(e, 14) > f.size()) return slots;
        for (std::uint32_t s = 0; s < le16(e, 14); ++s) {
            const std::uint8_t* h = f.data() + block + 32 * s;
            // The data offset in a sector header counts from the start of the track's block, not
            // of the file.
            const std::uint64_t at = std::uint64_t{block} + le32(h, 0);
            // The size code doubles the length from 128: code 0 gives 128 bytes, code 3 gives
            // 1024.
            const std::uint32_t size = 128u << h[27];
            EXPECT_LE(at + size, f.size());
            if (at + size > f.size()) return slots;
            slots[i].push_back({h, Bytes(f.begin() + at, f.begin() + at + size)});
        }
        // The entry's word at 4 is the length of the block, headers and data together. Stepping by
        // it and comparing with the next entry's offset finds gaps and overlaps between blocks.
        next += le32(e, 4);
    }
    EXPECT_EQ(next, f.size());
    return slots;
}

// A D88 whose sectors differ in every field an SLF keeps.
test::D88Disk varied_d88() {
    test::D88Disk d;
    d.media = 0x20;
    // Track 1 gets no sectors below, so an unused slot between used ones has to survive the
    // conversion as well.
    d.tracks.resize(8);
    for (int r = 1; r <= 26; ++r) {
        test::D88Sector s;
        s.r = static_cast<std::uint8_t>(r);
        s.n = 0;
        s.fm = true;
        d.tracks[0].sectors.push_back(s);
    }
    const std::uint8_t statuses[] = {STATUS_OK, STATUS_DELETED, STATUS_ID_CRC, STATUS_DATA_CRC, STATUS_NO_ID,
                                     STATUS_NO_DATA};
    for (int k = 0; k < 6; ++k) {
        test::D88Sector s;
        s.c = 1;
        s.r = static_cast<std::uint8_t>(k + 1);
        // The six sectors get size codes 0, 1, 2, 3, 0, 1, so one track mixes 128, 256, 512 and
        // 1024 byte sectors and their data offsets are not evenly spaced.
        s.n = static_cast<std::uint8_t>(k % 4);
        s.status = statuses[k];
        // The deleted flag is a field apart from the status, and is set here just for the sector
        // whose status is STATUS_DELETED.
        s.deleted = statuses[k] == STATUS_DELETED;
        d.tracks[2].sectors.push_back(s);
    }
    for (int t = 3; t < 8; ++t)
        for (int r = 1; r <= 8; ++r) {
            test::D88Sector s;
            s.c = static_cast<std::uint8_t>(t / 2);
            s.h = static_cast<std::uint8_t>(t % 2);
            s.r = static_cast<std::uint8_t>(r);
            s.n = 3;
            d.tracks[t].sectors.push_back(s);
        }
    return d;
}

TEST(EndToEndSlf, D88ToSlfAndBackKeepsEverySector) {
    test::ZotaSandbox box = test::sandbox();
    const test::D88Disk d = varied_d88();
    box.dir().write("disk.d88", d88_bytes(d));
    convert(box, "4", "disk.d88", "disk.slf");
    convert(box, "1", "disk.slf", "back.d88");
    // Whole files are compared, so the D88 header, track offsets and status bytes must come back
    // as well as the data.
    EXPECT_EQ(box.dir().read("back.d88"), d88_bytes(d));

    // Every sector got the CRCs of a good MFM sector, and the file reads as it was.
    const Bytes slf = box.dir().read("disk.slf");
    const auto slots = parse_slf(slf);
    EXPECT_EQ(slots[0].size(), 26u);
    EXPECT_EQ(le16(slf.data(), 16 + 12), 1);  // track 0 is FM
    for (const auto& track : slots)
        for (const SlfSectorView& s : track) {
            const std::uint8_t* h = s.header;
            // A D88 stores no CRC values, so they are computed on the way to SLF. The loop covers
            // the FM track and the sectors with CRC statuses too: all get the MFM form with three
            // A1 bytes, and the faults stay in the status.
            EXPECT_EQ(le16(h, 16), reference_crc({{0xA1, 0xA1, 0xA1, 0xFE, h[24], h[25], h[26], h[27]}}));
            // The mark in the data CRC is 0xFB for the deleted sector as well; a source that
            // records its marks gives a different result, as the bit-stream test below checks.
            EXPECT_EQ(le16(h, 18), reference_crc({{0xA1, 0xA1, 0xA1, 0xFB}, s.data}));
        }
    convert(box, "4", "disk.slf", "copy.slf");
    EXPECT_EQ(box.dir().read("copy.slf"), box.dir().read("disk.slf"));
    convert(box, "0", "disk.slf", "disk.hdm");
    convert(box, "0", "disk.d88", "want.hdm");
    EXPECT_EQ(box.dir().read("disk.hdm"), box.dir().read("want.hdm"));
}

TEST(EndToEndSlf, RawToSlfAndBack) {
    test::ZotaSandbox box = test::sandbox();
    // 77 cylinders * 2 sides * 8 sectors * 1024 bytes = 1261568.
    Bytes raw(1261568);
    // i * 29 alone repeats every 256 bytes and would make all sectors alike. The term i >> 10 is
    // the sector's number, so sectors less than 256 apart differ and a swapped pair is noticed.
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>((i * 29) ^ (i >> 10));
    box.dir().write("disk.hdm", raw);
    convert(box, "4", "disk.hdm", "disk.slf");
    const Bytes slf = box.dir().read("disk.slf");
    const auto slots = parse_slf(slf);
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < 154; ++i) {
        // ASSERT rather than EXPECT, because the loop below indexes eight sectors and at must
        // advance by exactly 8192 per track.
        ASSERT_EQ(slots[i].size(), 8u) << i;
        for (std::uint32_t r = 0; r < 8; ++r, at += 1024) {
            const SlfSectorView& s = slots[i][r];
            // Slots alternate sides within a cylinder: slot 5 is cylinder 2, side 1.
            EXPECT_EQ(s.header[24], i / 2);
            EXPECT_EQ(s.header[25], i % 2);
            EXPECT_EQ(s.header[26], r + 1);
            EXPECT_TRUE(std::equal(s.data.begin(), s.data.end(), raw.begin() + at)) << i << " " << r;
            EXPECT_EQ(le16(s.header, 18), reference_crc({{0xA1, 0xA1, 0xA1, 0xFB}, s.data}));
        }
    }
    convert(box, "0", "disk.slf", "back.hdm");
    EXPECT_EQ(box.dir().read("back.hdm"), raw);
    convert(box, "1", "disk.slf", "disk.d88");
    convert(box, "0", "disk.d88", "again.hdm");
    EXPECT_EQ(box.dir().read("again.hdm"), raw);
}

// HFE and FDX sources: each track's preamble and each sector's gaps arrive in the
// SLF as cell counts (32 per byte), with the recorded marks and CRCs.
TEST(EndToEndSlf, BitStreamSourcesKeepTheirLayout) {
    auto make = [](int c, int h) {
        test::EncTrack t = c == 0 ? test::track_2hd_26x128_fm(0, static_cast<std::uint8_t>(h))
                                  : test::track_2hd_8x1024(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h));
        // The cylinder lengthens gap4a and the side lengthens the sync, so a track stored in the
        // wrong slot shows in its preamble. make is called again for the expected values and must
        // return the same track for the same c and h.
        t.gap4a += c;
        t.sync += h;
        t.sectors[2].deleted = true;
        t.sectors[3].gap2 += 3;
        return t;
    };
    const int cylinders = 3;
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("in.hfe", test::build_hfe(test::hfe_disk(cylinders, 2, make)).bytes);
    box.dir().write("in.fdx", test::build_fdx(test::fdx_disk(cylinders, 2, make)));
    for (const char* name : {"in.hfe", "in.fdx"}) {
        SCOPED_TRACE(name);
        convert(box, "4", name, "out.slf");
        const Bytes slf = box.dir().read("out.slf");
        const auto slots = parse_slf(slf);
        for (std::uint32_t i = 0; i < 160; ++i) {
            const std::uint8_t* e = slf.data() + 16 + 32 * i;
            // Three cylinders of two sides fill slots 0 to 5; slots 6 to 159 must carry the unused
            // marker.
            if (i >= 2u * cylinders) {
                EXPECT_EQ(le32(e, 0), 0xFFFFFFFFu);
                continue;
            }
            const test::EncTrack t = make(static_cast<int>(i / 2), static_cast<int>(i % 2));
            // The entry's word at 12 is the encoding: 1 for FM, 2 for MFM. Cylinder 0 is FM on
            // both sides here, so both values occur.
            EXPECT_EQ(le16(e, 12), t.fm ? 1 : 2) << i;
            EXPECT_EQ(le32(e, 16), 32 * t.gap4a) << i;
            EXPECT_EQ(le32(e, 20), 32 * t.sync) << i;
            EXPECT_EQ(le32(e, 24), 32 * t.gap1) << i;
            ASSERT_EQ(slots[i].size(), t.sectors.size()) << i;
            for (std::size_t k = 0; k < t.sectors.size(); ++k) {
                const test::EncSector& es = t.sectors[k];
                const std::uint8_t* h = slots[i][k].header;
                EXPECT_TRUE(h[24] == es.c && h[25] == es.h && h[26] == es.r && h[27] == es.n) << i << " " << k;
                EXPECT_EQ(le16(h, 8), 32 * es.sync);
                EXPECT_EQ(le16(h, 10), 32 * es.gap2);
                EXPECT_EQ(le16(h, 12), 32 * es.gap2_sync);
                // The gap behind the last sector has no following sector to end it, so its
                // measured length is not compared with the encoder's gap3.
                if (k + 1 < t.sectors.size()) {
                    EXPECT_EQ(le16(h, 14), 32 * es.gap3);
                }
                // These sources hold no damaged sectors, so the status word is zero apart from the
                // deleted bit 0x100.
                EXPECT_EQ(le32(h, 4), es.deleted ? 0x100u : 0u);
                const std::uint8_t mark = es.deleted ? 0xF8 : 0xFB;
                const Bytes data = test::sector_data(es);
                EXPECT_EQ(slots[i][k].data, data);
                if (t.fm) {
                    // Marks are read as little-endian words with the mark in the top byte. FM has
                    // no A1 bytes in front, so the three lower bytes are zero.
                    EXPECT_EQ(le32(h, 20), 0xFE000000u);
                    EXPECT_EQ(le32(h, 28), std::uint32_t{mark} << 24);
                    EXPECT_EQ(le16(h, 16), reference_crc({{0xFE, es.c, es.h, es.r, es.n}}));
                    EXPECT_EQ(le16(h, 18), reference_crc({{mark}, data}));
                } else {
                    // The MFM word is the byte sequence A1 A1 A1 FE read little-endian, giving
                    // 0xFEA1A1A1.
                    EXPECT_EQ(le32(h, 20), 0xFEA1A1A1u);
                    EXPECT_EQ(le32(h, 28), 0xA1A1A1u | (std::uint32_t{mark} << 24));
                    EXPECT_EQ(le16(h, 16), reference_crc({{0xA1, 0xA1, 0xA1, 0xFE, es.c, es.h, es.r, es.n}}));
                    // The recorded mark goes into the CRC, so a deleted sector is checked with
                    // 0xF8 here and not with 0xFB.
                    EXPECT_EQ(le16(h, 18), reference_crc({{0xA1, 0xA1, 0xA1, mark}, data}));
                }
            }
        }
        // The SLF gives the same disk as its source.
        convert(box, "1", name, "direct.d88");
        convert(box, "1", "out.slf", "via.d88");
        EXPECT_EQ(box.dir().read("via.d88"), box.dir().read("direct.d88"));
    }
}

TEST(EndToEndSlf, SourcesThatDoNotFitAreRefused) {
    test::ZotaSandbox box = test::sandbox();
    test::D88Disk d = test::d88_uniform(1, 1, 1, 1);
    // resize leaves tracks 1 to 160 without sectors, so the disk holds very little data and the
    // slot number alone makes it unfit.
    d.tracks.resize(162);
    d.tracks[161] = d.tracks[0];  // slot 161: beyond SLF's 160
    box.dir().write("long.d88", d88_bytes(d));
    RunResult r = box.run({"4", "long.d88", "out.slf"});
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_NE(r.out.find("MSG18"), std::string::npos) << r.out;
    EXPECT_FALSE(box.dir().exists("out.slf"));

    // One sector more than the 26 on track 0 of varied_d88, which converts. Together the two tests
    // fix the limit for a track from both sides.
    test::D88Disk wide = test::d88_uniform(1, 1, 27, 0);
    box.dir().write("wide.d88", d88_bytes(wide));
    r = box.run({"4", "wide.d88", "out.slf"});
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_NE(r.out.find("MSG18"), std::string::npos) << r.out;
    EXPECT_FALSE(box.dir().exists("out.slf"));
}

TEST(EndToEndSlf, BrokenSlfIsNotRecognised) {
    test::ZotaSandbox box = test::sandbox();
    test::SlfDisk d = test::slf_uniform(1, 2, 4, 1);
    // Just the sector count of track 1 is overridden. The fault is in the input, so the expected
    // message is MSG17 and not the MSG18 of a source that does not fit.
    d.tracks[1].count = 27;
    box.dir().write("bad.slf", test::slf_bytes(d));
    RunResult r = box.run({"0", "bad.slf", "out.hdm"});
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_NE(r.out.find("MSG17"), std::string::npos) << r.out;
    EXPECT_FALSE(box.dir().exists("out.hdm"));
}

TEST(EndToEndSlf, ConvertsToEveryOutputType) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.slf", test::slf_bytes(test::slf_uniform(77, 2, 8, 3)));
    converts_to_every_output_type(box, "disk.slf");
    box.dir().write("small.slf", test::slf_bytes(test::slf_uniform(40, 2, 16, 1)));
    converts_to_every_output_type(box, "small.slf");
}

// ---- FIX -------------------------------------------------------------------------

TEST(EndToEndFix, ConvertsToEveryOutputType) {
    test::ZotaSandbox box = test::sandbox();
    for (std::uint8_t type : {6, 10, 20}) {
        // The cast makes the trace print a number; a std::uint8_t would be printed as a character.
        SCOPED_TRACE(int(type));
        box.dir().write("disk.fix", test::fix_bytes(test::fix_uniform(77, 2, 8, 3, type)));
        converts_to_every_output_type(box, "disk.fix");
    }
}

TEST(EndToEndFix, FlagsReachD88AndSlf) {
    auto fix_sector = [](std::uint8_t c, std::uint8_t r, std::uint8_t n, std::uint8_t flags) {
        test::FixSector s;
        s.c = c, s.r = r, s.n = n, s.flags = flags;
        return s;
    };
    auto d88_sector = [](std::uint8_t c, std::uint8_t r, std::uint8_t n, bool fm, bool deleted, std::uint8_t status) {
        test::D88Sector s;
        s.c = c, s.r = r, s.n = n, s.fm = fm, s.deleted = deleted, s.status = status;
        return s;
    };
    test::ZotaSandbox box = test::sandbox();
    test::FixDisk d;
    d.comment = "A FIX DISK";
    d.tracks.resize(3);
    for (std::uint8_t r = 1; r <= 26; ++r) d.tracks[0].sectors.push_back(fix_sector(0, r, 0, 0x80));
    // The matching want.tracks[1] below is left without sectors: an unformatted FIX track becomes
    // an empty D88 slot.
    d.tracks[1].unformatted = true;
    // By the expected results, 0x40 is a deleted mark, 0x20 a data CRC error and 0x01 missing
    // data. The last two entries combine flags: 0x21 is a CRC error with missing data, 0x60 a
    // deleted mark with a CRC error.
    const std::uint8_t flags[] = {0x00, 0x40, 0x20, 0x01, 0x21, 0x60};
    for (std::uint8_t k = 0; k < 6; ++k) d.tracks[2].sectors.push_back(fix_sector(1, k + 1, 1, flags[k]));
    box.dir().write("disk.fix", test::fix_bytes(d));
    convert(box, "1", "disk.fix", "disk.d88");

    test::D88Disk want;
    want.name = "A FIX DISK";  // the comment as the disk's name
    want.media = 0x20;  // 26 FM sectors of 128 bytes fill a 2HD track
    want.tracks.resize(3);
    for (std::uint8_t r = 1; r <= 26; ++r) want.tracks[0].sectors.push_back(d88_sector(0, r, 0, true, false, 0));
    // D88 has one status byte, so faults are ranked: 0x21 becomes STATUS_DATA_CRC, not
    // STATUS_NO_DATA. The deleted mark travels in its own field, which is why 0x40 alone keeps
    // STATUS_OK.
    const std::uint8_t status[] = {STATUS_OK, STATUS_OK, STATUS_DATA_CRC, STATUS_NO_DATA, STATUS_DATA_CRC,
                                   STATUS_DATA_CRC};
    for (std::uint8_t k = 0; k < 6; ++k)
        want.tracks[2].sectors.push_back(d88_sector(1, k + 1, 1, false, (flags[k] & 0x40) != 0, status[k]));
    EXPECT_EQ(box.dir().read("disk.d88"), d88_bytes(want));

    convert(box, "4", "disk.fix", "disk.slf");
    const Bytes slf = box.dir().read("disk.slf");
    const auto slots = parse_slf(slf);
    ASSERT_EQ(slots[2].size(), 6u);
    // A deleted mark with a CRC error keeps both: each has its bit.
    const std::uint32_t bits[] = {0, 0x100, 0x008, 0x004, 0x008, 0x108};
    // The ranking of faults shows here too: flags 0x21 give 0x008 without the 0x004 bit, while
    // 0x60 gives 0x100 | 0x008 = 0x108.
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(le32(slots[2][k].header, 4), bits[k]) << k;
    EXPECT_EQ(le16(slf.data(), 16 + 12), 1);  // track 0 FM
}

TEST(EndToEndFix, BrokenFixIsNotRecognised) {
    test::ZotaSandbox box = test::sandbox();
    test::FixDisk d = test::fix_uniform(2, 2, 4, 1);
    // The counts of track 1 are replaced by an unequal pair, while the rest of the disk stays as
    // fix_uniform builds it.
    d.tracks[1].counts = std::make_pair(14, 13);
    box.dir().write("bad.fix", test::fix_bytes(d));
    RunResult r = box.run({"0", "bad.fix", "out.hdm"});
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_NE(r.out.find("MSG17"), std::string::npos) << r.out;
    EXPECT_FALSE(box.dir().exists("out.hdm"));
}

// ---- 2D/2DD/2HD index and data ---------------------------------------------------

// A 2HD pair of 77 x 2 x 8 x 1024 whose every fifth sector is a fill sector.
test::TwoDFiles pair_2hd() {
    test::TwoDDisk d = test::twod_uniform(77, 2, 8, 3);
    // k counts sectors over the whole disk from 1, so the fills are sectors 5, 10, 15 and so on,
    // with the low byte of k as fill: sector 260 is filled with 4. With eight sectors a track,
    // their places shift from track to track.
    int k = 0;
    for (test::TwoDTrack& t : d.tracks)
        for (test::TwoDSector& s : t.sectors)
            if (++k % 5 == 0) s.fill = static_cast<std::uint8_t>(k);
    // This is sector 3 * 8 + 2 = 26 of the disk, not a multiple of 5, so the deleted mark falls on
    // a sector that is not a fill sector.
    d.tracks[3].sectors[1].deleted = true;
    return twod_files(d);
}

TEST(EndToEndTwoD, ConvertsToEveryOutputType) {
    test::ZotaSandbox box = test::sandbox();
    const test::TwoDFiles f = pair_2hd();
    // The command line names just the index; the program finds the data file beside it by the
    // shared base name, so both must be in the sandbox before the run.
    box.dir().write("game.2hd", f.index);
    box.dir().write("game.DAT", f.data);
    converts_to_every_output_type(box, "game.2hd");
    // The index of a 2DD disk of 16 x 256 with its data file written as ".dat".
    const test::TwoDFiles dd = twod_files(test::twod_uniform(80, 2, 16, 1, test::TWOD_VERSION_2DD));
    box.dir().write("dd.2dd", dd.index);
    box.dir().write("dd.dat", dd.data);
    converts_to_every_output_type(box, "dd.2dd");
}

TEST(EndToEndTwoD, FillSectorsAndMarksReachD88AndSlf) {
    test::ZotaSandbox box = test::sandbox();
    const test::TwoDFiles f = pair_2hd();
    box.dir().write("game.2hd", f.index);
    box.dir().write("game.DAT", f.data);
    convert(box, "1", "game.2hd", "game.d88");
    test::D88Disk want = test::d88_uniform(77, 2, 8, 3, 0x20);
    // Repeats the numbering of pair_2hd; a change to the step or the fill value there must be made
    // here too. The remaining sectors match because both uniform builders produce the same data.
    int k = 0;
    for (test::D88Track& t : want.tracks)
        for (test::D88Sector& s : t.sectors)
            if (++k % 5 == 0) s.data = Bytes(1024, static_cast<std::uint8_t>(k));
    want.tracks[3].sectors[1].deleted = true;
    EXPECT_EQ(box.dir().read("game.d88"), d88_bytes(want));

    convert(box, "4", "game.2hd", "game.slf");
    const Bytes slf = box.dir().read("game.slf");
    const auto slots = parse_slf(slf);
    // The deleted mark arrives as the status bit only: the loop below expects a CRC over 0xFB for
    // this sector as well.
    EXPECT_EQ(le32(slots[3][1].header, 4), 0x100u);
    for (const auto& track : slots)
        for (const SlfSectorView& s : track)
            EXPECT_EQ(le16(s.header, 18), reference_crc({{0xA1, 0xA1, 0xA1, 0xFB}, s.data}));
}

TEST(EndToEndTwoD, TheDataFileIsNeverTheOutput) {
    test::ZotaSandbox box = test::sandbox();
    const test::TwoDFiles f = twod_files(test::twod_uniform(2, 2, 8, 3));
    box.dir().write("game.2hd", f.index);
    box.dir().write("game.DAT", f.data);
    // The same file under three names: plain, through a path and through a link. Comparing the
    // argument with the data file's name as text would catch just the first.
    std::vector<const char*> outs = {"game.DAT", "./game.DAT", "link.img"};
#ifdef _WIN32
    // Symbolic links need a privilege there; names ignore case.
    std::filesystem::create_hard_link(box.file("game.DAT"), box.file("link.img"));
    outs.push_back("GAME.dat");
#else
    std::filesystem::create_symlink(box.file("game.DAT"), box.file("link.img"));
#endif
    for (const char* out : outs) {
        for (const char* type : {"0", "4"}) {
            RunResult r = box.run({type, "game.2hd", out});
            // Exit code 2 sets a refused output name apart from the 3 that unreadable or unfitting
            // images give. The data file is read back after each run, so the first spelling that
            // lets it be overwritten is the one reported.
            EXPECT_EQ(r.exit_code, 2) << out << ": " << r.out;
            EXPECT_NE(r.out.find("MSG22"), std::string::npos) << out << ": " << r.out;
            EXPECT_EQ(box.dir().read("game.DAT"), f.data) << out;
        }
    }
    // Nor the index, which is the input.
    RunResult r = box.run({"0", "game.2hd", "game.2hd"});
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_EQ(box.dir().read("game.2hd"), f.index);
    // Any other name is fine.
    convert(box, "0", "game.2hd", "game.hdm");
    // This disk has no fill sectors, so the raw image is the data file byte for byte.
    EXPECT_EQ(box.dir().read("game.hdm"), f.data);
}

TEST(EndToEndTwoD, AMissingDataFileIsAnInputThatCannotBeOpened) {
    test::ZotaSandbox box = test::sandbox();
    const test::TwoDFiles f = twod_files(test::twod_uniform(2, 2, 8, 3));
    // Only the index is written. The index itself is readable, so MSG16 here is about the data
    // file that goes with it.
    box.dir().write("game.2hd", f.index);
    RunResult r = box.run({"0", "game.2hd", "out.hdm"});
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_NE(r.out.find("MSG16"), std::string::npos) << r.out;
    EXPECT_FALSE(box.dir().exists("out.hdm"));

    // A data file of the wrong length: not recognised.
    Bytes data = f.data;
    // One byte too many is enough: the file now opens, and the message changes from MSG16 to
    // MSG17.
    data.push_back(0);
    box.dir().write("game.DAT", data);
    r = box.run({"0", "game.2hd", "out.hdm"});
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_NE(r.out.find("MSG17"), std::string::npos) << r.out;
    EXPECT_FALSE(box.dir().exists("out.hdm"));
}

}  // namespace
}  // namespace zota
