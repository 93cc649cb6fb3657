// Bit-stream images through the program: HFE and FDX files of whole disks,
// converted to raw and D88 files whose sectors are checked byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "support/fdx_builder.h"
#include "support/hfe_builder.h"
#include "support/run_zota.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using test::Bytes;
using test::EncTrack;
using HfeDiskOf = test::HfeDisk;

// The common form for both sides of a comparison: filled from the encoder's description and from a
// D88 file. It is built by brace lists in member order, so a reordered member would silently
// change the meaning of those lists.
struct Sector {
    std::uint8_t c, h, r, n;
    bool fm, deleted;
    Bytes data;
};

struct DiskCase {
    // Used as the test's name, so it may hold just letters, digits and underscores.
    const char* name;
    int cylinders, heads;
    // Called separately for each image and for the expected sectors, so it must return the same
    // track for the same c and h.
    std::function<EncTrack(int c, int h)> make;
};

// What the converted disk must hold, track slot by track slot.
std::vector<std::vector<Sector>> expected_tracks(const DiskCase& d) {
    std::vector<std::vector<Sector>> tracks;
    // Cylinders outside and sides inside give the slot order of the files: with two sides,
    // cylinder 1 side 0 is slot 2.
    for (int c = 0; c < d.cylinders; ++c)
        for (int h = 0; h < d.heads; ++h) {
            EncTrack t = d.make(c, h);
            std::vector<Sector> sectors;
            for (const test::EncSector& s : t.sectors)
                sectors.push_back({s.c, s.h, s.r, s.n, t.fm, s.deleted, test::sector_data(s)});
            tracks.push_back(sectors);
        }
    return tracks;
}

// The sectors of a D88 file, track slot by track slot, with the header checked.
std::vector<std::vector<Sector>> parse_d88(const Bytes& f, std::uint8_t media, std::vector<std::uint8_t>* status) {
    std::vector<std::vector<Sector>> tracks;
    EXPECT_GE(f.size(), 688u);
    // The header and track table take 0x20 + 164 * 4 = 688 bytes. The return is needed because the
    // EXPECT above does not stop the function.
    if (f.size() < 688) return tracks;
    EXPECT_EQ(f[0x1B], media);
    EXPECT_EQ(le32(f.data(), 0x1C), f.size());
    std::size_t expected_offset = 688;
    for (std::size_t t = 0; t < 164; ++t) {
        std::uint32_t off = le32(f.data(), 0x20 + 4 * t);
        if (off == 0) continue;
        // Tracks must follow one another without gaps. At the first wrong offset the parse stops,
        // since the bytes there may not be a sector header.
        EXPECT_EQ(off, expected_offset) << t;
        if (off != expected_offset) return tracks;
        // Growing just for used slots leaves empty vectors for the slots skipped before them, and
        // makes the result end at the last used slot. The size can then be compared with the
        // expected track list.
        tracks.resize(t + 1);
        std::size_t pos = off;
        // The count is in the sector headers, not in the track table. Starting at 1 lets the loop
        // enter and read the first header, which sets the real count; the later headers must
        // repeat it.
        std::size_t count = 1;
        for (std::size_t i = 0; i < count && pos + 16 <= f.size(); ++i) {
            const std::uint8_t* s = f.data() + pos;
            if (i == 0) count = le16(s, 4);
            EXPECT_EQ(le16(s, 4), count);
            std::uint16_t size = le16(s, 14);
            // The stored length must agree with the size code: code 3 goes with 1024 bytes.
            EXPECT_EQ(size, 128u << s[3]);
            EXPECT_LE(pos + 16 + size, f.size());
            if (pos + 16 + size > f.size()) return tracks;
            EXPECT_TRUE(s[6] == 0x00 || s[6] == 0x40);
            // Byte 6 is the density, 0x40 for FM and 0 for MFM, and byte 7 is 0x10 for a deleted
            // sector. The data follows the 16-byte header directly.
            tracks[t].push_back({s[0], s[1], s[2], s[3], s[6] == 0x40, s[7] == 0x10,
                                 Bytes(s + 16, s + 16 + size)});
            // Statuses form one flat list in file order over all tracks, so callers must count
            // sectors across tracks to find an entry.
            if (status) status->push_back(s[8]);
            pos += 16 + size;
        }
        expected_offset = pos;
    }
    EXPECT_EQ(expected_offset, f.size());
    return tracks;
}

void expect_same_sectors(const std::vector<std::vector<Sector>>& got, const std::vector<std::vector<Sector>>& want,
                         const std::string& what) {
    // The ASSERTs guard the indexing below. They leave just this helper, so the calling test still
    // runs on.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t t = 0; t < want.size(); ++t) {
        ASSERT_EQ(got[t].size(), want[t].size()) << what << " track " << t;
        for (std::size_t s = 0; s < want[t].size(); ++s) {
            const Sector &g = got[t][s], &w = want[t][s];
            EXPECT_TRUE(g.c == w.c && g.h == w.h && g.r == w.r && g.n == w.n)
                << what << " track " << t << " sector " << s;
            EXPECT_EQ(g.fm, w.fm) << what << " track " << t << " sector " << s;
            EXPECT_EQ(g.deleted, w.deleted) << what << " track " << t << " sector " << s;
            // Compared inside EXPECT_TRUE so that a mismatch prints the track and sector rather
            // than whole sectors of bytes.
            EXPECT_TRUE(g.data == w.data) << what << " track " << t << " sector " << s;
        }
    }
}

// The raw file is every sector's data in (C, H, R) order, which here is slot order.
Bytes expected_raw(const std::vector<std::vector<Sector>>& tracks) {
    Bytes raw;
    for (const auto& t : tracks)
        for (const Sector& s : t) raw.insert(raw.end(), s.data.begin(), s.data.end());
    return raw;
}

void convert(const test::ZotaSandbox& box, const std::string& type, const std::string& in, const std::string& out) {
    test::RunResult r = box.run({type, in, out});
    EXPECT_EQ(r.exit_code, 0) << in << " -> type " << type << ": " << r.out;
    EXPECT_NE(r.out.find("MSG20"), std::string::npos) << r.out;
}

class TrackImageToSectors : public ::testing::TestWithParam<DiskCase> {};

TEST_P(TrackImageToSectors, ConvertsToRawAndD88) {
    const DiskCase& d = GetParam();
    // The expected sectors come from the encoder's description and not from a converted file, so a
    // reading error cannot hide on both sides.
    const auto want = expected_tracks(d);
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("in.hfe", test::build_hfe(test::hfe_disk(d.cylinders, d.heads, d.make)).bytes);
    box.dir().write("in.fdx", test::build_fdx(test::fdx_disk(d.cylinders, d.heads, d.make)));

    // Both containers hold the same tracks, so one expected result serves for both. The output
    // names are reused, and each conversion has to replace the file of the round before.
    for (std::string in : {"in.hfe", "in.fdx"}) {
        convert(box, "0", in, "out.img");
        EXPECT_TRUE(box.dir().read("out.img") == expected_raw(want)) << in;

        convert(box, "1", in, "out.d88");
        std::vector<std::uint8_t> status;
        expect_same_sectors(parse_d88(box.dir().read("out.d88"), 0x20, &status), want, in);
        // The count of STATUS_OK equals the number of sectors, which means that no sector has any
        // other status.
        EXPECT_EQ(std::count(status.begin(), status.end(), STATUS_OK), static_cast<long>(status.size())) << in;
    }
}

EncTrack fm_first(int c, int h) {
    // Only side 0 of cylinder 0 is FM. It holds 26 * 128 = 3328 bytes against 26 * 256 = 6656 on
    // the other tracks, so a raw file laid out with one fixed track size would not match.
    if (c == 0 && h == 0) return test::track_2hd_26x128_fm(0, 0);
    return test::standard_track(false, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), 26, 1, 10416);
}

INSTANTIATE_TEST_SUITE_P(
    Disks, TrackImageToSectors,
    ::testing::Values(DiskCase{"2hd_8x1024", 77, 2,
                               [](int c, int h) {
                                   return test::track_2hd_8x1024(static_cast<std::uint8_t>(c),
                                                                 static_cast<std::uint8_t>(h));
                               }},
                      DiskCase{"hd_18x512", 80, 2,
                               [](int c, int h) {
                                   return test::track_2hd_18x512(static_cast<std::uint8_t>(c),
                                                                 static_cast<std::uint8_t>(h));
                               }},
                      DiskCase{"fm_track0_26", 77, 2, fm_first}),
    [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

TEST(TrackImageToD88, DeletedDataMarkBecomesDeletedSector) {
    DiskCase d{"deleted", 2, 2, [](int c, int h) {
                   EncTrack t = test::track_2dd_16x256(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h));
                   // Cylinder 1, side 0 is track slot 2, and index 3 is the fourth sector on it.
                   // The checks below depend on both positions.
                   if (c == 1 && h == 0) t.sectors[3].deleted = true;
                   return t;
               }};
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("in.hfe", test::build_hfe(test::hfe_disk(d.cylinders, d.heads, d.make)).bytes);
    convert(box, "1", "in.hfe", "out.d88");
    Bytes f = box.dir().read("out.d88");
    std::vector<std::uint8_t> status;
    // 16 x 256 on four track slots: 1D by capacity, written as media 0x00.
    auto got = parse_d88(f, 0x00, &status);
    expect_same_sectors(got, expected_tracks(d), "deleted");
    // Four tracks of 16 sectors. The size must hold before the loop, where the flat index 2 * 16 +
    // 3 = 35 picks the deleted sector.
    ASSERT_EQ(status.size(), 64u);
    for (std::size_t i = 0; i < status.size(); ++i)
        EXPECT_EQ(status[i], i == 2 * 16 + 3 ? STATUS_DELETED : STATUS_OK) << i;
    // The sector header itself: deleted byte 0x10, status 0x10.
    const std::size_t header = le32(f.data(), 0x20 + 4 * 2) + 3 * (16 + 256);
    // Each sector takes 16 + 256 = 272 bytes, so the header lies 816 bytes into the track; R is 4
    // because the records are numbered from 1.
    EXPECT_EQ(f[header + 2], 4);
    EXPECT_EQ(f[header + 7], 0x10);
    EXPECT_EQ(f[header + 8], 0x10);
}

// Real disks: tracks without index mark, damaged sectors, a stream that starts
// part-way into a cell. Every sector must arrive, with its status in D88.
struct DamageCase {
    const char* name;
    int cylinders, heads;
    std::function<EncTrack(int c, int h)> make;
    // Kept apart from make, so a case can shift or damage the stream itself while the expected
    // sectors still come from the unharmed track.
    std::function<Bytes(const EncTrack&)> side;  // the HFE side's stream
    // (track slot, sector slot) -> D88 status
    std::function<std::uint8_t(std::size_t t, std::size_t s)> status;
};

EncTrack hd_8x1024(int c, int h) {
    return test::track_2hd_8x1024(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h));
}
EncTrack dd_16x256(int c, int h) {
    return test::track_2dd_16x256(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h));
}

// An HFE side one raw bit late: a 0 bit in front of the stream.
Bytes one_bit_late(const EncTrack& t) {
    const Bytes raw = test::hfe_side(t);
    // One byte more than the source, for the bit pushed out of its last byte.
    Bytes out(raw.size() + 1, 0);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // HFE sends the lowest bit of a byte first, so a delay is a shift to the left, and bit 7
        // becomes bit 0 of the next byte: 0x81 gives 0x02 here and 0x01 in the byte after it.
        out[i] |= static_cast<std::uint8_t>(raw[i] << 1);
        out[i + 1] |= static_cast<std::uint8_t>(raw[i] >> 7);
    }
    return out;
}

class DamagedTrackImage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedTrackImage, ConvertsWithEverySector) {
    const DamageCase& d = GetParam();
    HfeDiskOf disk;
    for (int c = 0; c < d.cylinders; ++c) {
        test::HfeTrack track;
        // The disk is put together here, and not by hfe_disk as elsewhere, because each side's
        // stream has to pass through the case's own side function.
        for (int h = 0; h < d.heads; ++h) track.sides.push_back(d.side(d.make(c, h)));
        disk.tracks.push_back(track);
    }
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("in.hfe", test::build_hfe(disk).bytes);
    // expected_tracks takes no notice of the CRC faults: a damaged sector is expected with its
    // address and data as recorded, and only its status differs.
    const auto want = expected_tracks({d.name, d.cylinders, d.heads, d.make});

    convert(box, "0", "in.hfe", "out.img");
    // The raw file has no place for a status, so damaged sectors must be present with their data;
    // leaving one out would shift everything behind it.
    EXPECT_TRUE(box.dir().read("out.img") == expected_raw(want));

    convert(box, "1", "in.hfe", "out.d88");
    std::vector<std::uint8_t> status;
    const Bytes f = box.dir().read("out.d88");
    // The media byte is taken from the file itself, so it is not tested here: the cases differ in
    // capacity. The size test keeps a short file from being read past its end.
    expect_same_sectors(parse_d88(f, f.size() > 0x1B ? f[0x1B] : 0, &status), want, d.name);
    // k walks the flat status list in step with track and sector. The loop's bound avoids reading
    // past a short list, and the check after it finds a list that is too short or too long.
    std::size_t k = 0;
    for (std::size_t t = 0; t < want.size(); ++t)
        for (std::size_t s = 0; s < want[t].size() && k < status.size(); ++s, ++k)
            EXPECT_EQ(status[k], d.status(t, s)) << "track " << t << " sector " << s;
    EXPECT_EQ(k, status.size());
}

auto all_ok = [](std::size_t, std::size_t) -> std::uint8_t { return STATUS_OK; };

INSTANTIATE_TEST_SUITE_P(
    Real, DamagedTrackImage,
    ::testing::Values(
        // The 1232 KB layout as some tools write it: no index address mark at all.
        DamageCase{"no_index_mark", 77, 2,
                   [](int c, int h) {
                       EncTrack t = hd_8x1024(c, h);
                       t.index_mark = false;
                       return t;
                   },
                   test::hfe_side, all_ok},
        // Track 2 side 1: sector 9 of 16 has a bad data CRC; sector 12 is deleted.
        DamageCase{"data_crc_in_the_middle", 3, 2,
                   [](int c, int h) {
                       EncTrack t = dd_16x256(c, h);
                       // Cylinder 2, side 1 is slot 2 * 2 + 1 = 5, the number the status function
                       // below tests. Indexes 8 and 11 are the ninth and twelfth sectors.
                       if (c == 2 && h == 1) {
                           t.sectors[8].bad_data_crc = true;
                           t.sectors[11].deleted = true;
                       }
                       return t;
                   },
                   test::hfe_side,
                   [](std::size_t t, std::size_t s) -> std::uint8_t {
                       if (t == 5 && s == 8) return STATUS_DATA_CRC;
                       if (t == 5 && s == 11) return STATUS_DELETED;
                       return STATUS_OK;
                   }},
        // The first sector of every track on side 0 has a bad ID CRC.
        DamageCase{"id_crc_on_the_first_sector", 2, 2,
                   [](int c, int h) {
                       EncTrack t = dd_16x256(c, h);
                       if (h == 0) t.sectors[0].bad_id_crc = true;
                       return t;
                   },
                   test::hfe_side,
                   [](std::size_t t, std::size_t s) -> std::uint8_t {
                       // With two sides the even slots are side 0, where make damages the first
                       // sector.
                       return t % 2 == 0 && s == 0 ? STATUS_ID_CRC : STATUS_OK;
                   }},
        DamageCase{"one_raw_bit_late", 4, 2, hd_8x1024, one_bit_late, all_ok}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// What SLF keeps of a decoded stream: a track without index mark has preamble
// lengths 0, a resynced sector its own measured runs, and every sector its error
// bits (several at once where it has several faults), lengths in cells (32 per byte).
TEST(TrackImageToSlf, CarriesStatusBitsAndMeasuredLayout) {
    // Ten 512-byte sectors: a 2DD disk by capacity, so SLF keeps its cylinders
    // where they are.
    constexpr std::uint32_t kSectors = 10;
    auto make = [](int c, int h) {
        EncTrack t = test::standard_track(false, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h), kSectors, 2);
        // This is slot 1, which the no_index flag below must match.
        if (c == 0 && h == 1) t.index_mark = false;
        if (c == 1 && h == 0) {
            t.sectors[3].bad_data_crc = true;
            t.sectors[5].bad_id_crc = true;
            // Two faults on one sector: its status word must be 0x100 | 0x8 = 0x108, where a D88
            // has a single status byte.
            t.sectors[7].deleted = t.sectors[7].bad_data_crc = true;
            t.sectors[8].sync = 5;  // after the walk has stopped: measured where it stands
            // The next sector's sync follows this sector directly, so a zero gap has to be
            // measured as 0 and not as some standard length.
            t.sectors[8].gap3 = 0;
        }
        return t;
    };
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("in.hfe", test::build_hfe(test::hfe_disk(2, 2, make)).bytes);
    convert(box, "4", "in.hfe", "out.slf");
    const Bytes f = box.dir().read("out.slf");
    ASSERT_GE(f.size(), 5136u);
    ASSERT_EQ(std::memcmp(f.data(), "FDIM", 4), 0);
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
        SCOPED_TRACE("track slot " + std::to_string(slot));
        const EncTrack t = make(static_cast<int>(slot / 2), static_cast<int>(slot % 2));
        const std::uint8_t* e = f.data() + 16 + 32 * slot;
        const std::uint32_t block = le32(e, 0);
        // Also rejects the unused marker 0xFFFFFFFF, which is far beyond the end of this file.
        ASSERT_LT(block, f.size());
        EXPECT_EQ(le16(e, 12), 2);   // MFM
        EXPECT_EQ(le16(e, 14), kSectors);
        const bool no_index = slot == 1;
        // The expected lengths come from the encoder's byte counts, at 32 cells a byte. The track
        // without an index mark has zeros even though the encoder's description still holds
        // lengths for it.
        EXPECT_EQ(le32(e, 16), no_index ? 0u : 32 * t.gap4a);
        EXPECT_EQ(le32(e, 20), no_index ? 0u : 32 * t.sync);
        EXPECT_EQ(le32(e, 24), no_index ? 0u : 32 * t.gap1);
        for (std::uint32_t s = 0; s < kSectors; ++s) {
            const std::uint8_t* h = f.data() + block + 32 * s;
            // The whole 32-byte header must be in the file before any field is read.
            ASSERT_LE(block + 32 * s + 32, f.size());
            const test::EncSector& es = t.sectors[s];
            std::uint32_t bits = 0;
            // Bits are gathered with |= because faults are independent of each other. The values
            // are 0x2 for the ID CRC, 0x8 for the data CRC and 0x100 for a deleted mark.
            if (es.bad_id_crc) bits |= 0x2;
            if (es.bad_data_crc) bits |= 0x8;
            if (es.deleted) bits |= 0x100;
            EXPECT_EQ(le32(h, 4), bits) << s;
            EXPECT_EQ(h[26], es.r);
            EXPECT_EQ(le16(h, 8), 32 * es.sync) << s;
            EXPECT_EQ(le16(h, 10), 32 * es.gap2) << s;
            EXPECT_EQ(le16(h, 12), 32 * es.gap2_sync) << s;
            // The last sector has no sector behind it to end its gap, so that length is left
            // unchecked.
            if (s + 1 < kSectors) {
                EXPECT_EQ(le16(h, 14), 32 * es.gap3) << s;
            }
            // The ID mark is expected on the sector with a bad ID CRC too: a wrong CRC changes the
            // status, not the recorded marks.
            EXPECT_EQ(le32(h, 20), 0xFEA1A1A1u);
            EXPECT_EQ(le32(h, 28), es.deleted ? 0xF8A1A1A1u : 0xFBA1A1A1u);
            const Bytes data = test::sector_data(es);
            const std::uint32_t at = block + le32(h, 0);
            ASSERT_LE(at + data.size(), f.size());
            // Holds for the sectors with CRC errors as well; their data is kept as it was read.
            EXPECT_TRUE(std::equal(data.begin(), data.end(), f.begin() + at)) << s;
        }
    }
}

// An image whose streams hold no IBM track (another encoding, or noise): not
// recognised, and nothing written.
TEST(TrackImageToD88, ImageWithoutAnySectorIsRefused) {
    // A fixed seed gives the same noise in every run, so a failure can be repeated.
    std::mt19937 rng(5);
    HfeDiskOf hfe;
    test::FdxDisk fdx;
    fdx.header.heads = 2;
    for (int c = 0; c < 4; ++c) {
        test::HfeTrack track;
        for (int h = 0; h < 2; ++h) {
            Bytes noise(6250 * 2);
            for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
            track.sides.push_back(noise);
            // FDX tracks form one flat list in slot order, while HFE groups the sides by cylinder.
            // Both get the same noise, and heads = 2 above tells the FDX builder how to divide its
            // list.
            fdx.tracks.push_back({noise, std::nullopt});
        }
        hfe.tracks.push_back(track);
    }
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("noise.hfe", test::build_hfe(hfe).bytes);
    box.dir().write("noise.fdx", test::build_fdx(fdx));
    for (const char* in : {"noise.hfe", "noise.fdx"})
        for (const char* type : {"0", "1"}) {
            test::RunResult r = box.run({type, in, "out.img"});
            EXPECT_EQ(r.exit_code, 3) << in << ": " << r.out;
            EXPECT_NE(r.out.find("MSG17"), std::string::npos) << r.out;
            // All four runs share one output name, so a file left by any of them would also fail
            // the runs after it.
            EXPECT_FALSE(box.dir().exists("out.img")) << in;
        }
}

TEST(TrackImageToD88, DamagedImagesAreRefused) {
    test::ZotaSandbox box = test::sandbox();
    Bytes hfe = test::build_hfe(test::hfe_disk(2, 2, [](int c, int h) {
                    return test::track_2dd_16x256(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h));
                })).bytes;
    hfe.resize(hfe.size() - 2000);  // cut inside the last track
    box.dir().write("cut.hfe", hfe);
    test::RunResult r = box.run({"1", "cut.hfe", "out.d88"});
    // The tracks before the cut are whole, but the image is refused outright instead of being
    // converted in part.
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_NE(r.out.find("MSG17"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zota
