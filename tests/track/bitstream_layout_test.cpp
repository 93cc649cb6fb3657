// What the decoder makes of intact and damaged tracks, and the CRC.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/track/bitstream.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using test::EncSector;
using test::EncTrack;
using Bytes = std::vector<std::uint8_t>;

DecodedTrack decode(const Bytes& raw, bool lsb_first, bool phase_skip) {
    DecodedTrack t;
    EXPECT_EQ(decode_track(raw, lsb_first, phase_skip, t), RESULT_OK);
    EXPECT_EQ(t.sector_count, t.sectors.size());
    EXPECT_EQ(t.stream_length, raw.size());
    return t;
}

Bytes read_data(const Bytes& raw, const DecodedTrack& t, const DecodedSector& s, bool lsb_first,
                std::uint32_t skip, std::uint32_t count) {
    Bytes out(count);
    EXPECT_TRUE(read_sector_data(raw, lsb_first, t.encoding, s, skip, count, out.data()));
    return out;
}

struct Standard {
    const char* name;
    EncTrack track;
    bool lsb_first;
    bool phase;  // FM recorded half a cell early and decoded with the phase skip
};

// Each track decodes to exactly what was encoded, and each data field reads back.
TEST(BitstreamLayout, StandardTracksDecodeToTheirDescription) {
    const Standard cases[] = {
        {"2HD 8x1024 lsb", test::track_2hd_8x1024(76, 1), true, false},
        {"2HD 18x512 msb", test::track_2hd_18x512(40, 0), false, false},
        {"2DD 16x256 lsb", test::track_2dd_16x256(2, 1), true, false},
        {"FM 26x128 lsb phase", test::track_2hd_26x128_fm(0, 0), true, true},
        {"FM 26x128 msb", test::track_2hd_26x128_fm(0, 1), false, false},
    };
    for (const Standard& c : cases) {
        SCOPED_TRACE(c.name);
        const bool fm = c.track.fm;
        test::EncodedTrack enc = test::encode_track_with_layout(c.track, c.lsb_first, c.phase);
        DecodedTrack t = decode(enc.raw, c.lsb_first, c.phase);
        ASSERT_EQ(t.encoding, fm ? TRACK_FM : TRACK_MFM);
        EXPECT_EQ(t.gap4a_count, c.track.gap4a);
        EXPECT_EQ(t.sync_count, c.track.sync);
        EXPECT_EQ(t.gap1_count, c.track.gap1);
        ASSERT_EQ(t.sectors.size(), c.track.sectors.size());
        for (std::size_t i = 0; i < t.sectors.size(); ++i) {
            SCOPED_TRACE("sector " + std::to_string(i));
            const EncSector& e = c.track.sectors[i];
            const DecodedSector& s = t.sectors[i];
            const std::uint32_t size = 128u << e.n;
            EXPECT_EQ(s.c, e.c);
            EXPECT_EQ(s.h, e.h);
            EXPECT_EQ(s.r, e.r);
            EXPECT_EQ(s.n, e.n);
            EXPECT_EQ(s.sync_count, e.sync);
            EXPECT_EQ(s.gap2_count, e.gap2);
            EXPECT_EQ(s.gap2_sync_count, e.gap2_sync);
            if (i + 1 < t.sectors.size()) {
                EXPECT_EQ(s.gap3_count, e.gap3);
            }
            EXPECT_EQ(s.id_mark, fm ? 0xFE000000u : 0xFEA1A1A1u);
            EXPECT_EQ(s.data_mark, fm ? 0xFB000000u : 0xFBA1A1A1u);
            EXPECT_EQ(s.mfm_prev_bit, fm ? 0 : 1);
            EXPECT_EQ(s.data_offset, enc.data_offset[i]);
            EXPECT_EQ(s.data_bit, c.phase ? 1 : 0);
            EXPECT_EQ(s.data_raw_length, size * (fm ? 4 : 2));

            Bytes id = fm ? Bytes{0xFE} : Bytes{0xA1, 0xA1, 0xA1, 0xFE};
            id.insert(id.end(), {e.c, e.h, e.r, e.n});
            EXPECT_EQ(s.id_crc, crc16(id.data(), id.size()));
            Bytes field = fm ? Bytes{0xFB} : Bytes{0xA1, 0xA1, 0xA1, 0xFB};
            Bytes data = test::sector_data(e);
            field.insert(field.end(), data.begin(), data.end());
            EXPECT_EQ(s.data_crc, crc16(field.data(), field.size()));
            EXPECT_EQ(read_data(enc.raw, t, s, c.lsb_first, 0, size), data);
        }
    }
}

TEST(BitstreamLayout, LastGap3RunsToTheEndOfTheStream) {
    EncTrack t = test::standard_track(false, 0, 0, 3, 1);
    t.sectors.back().gap3 = 10;
    t.length = 3000;
    DecodedTrack d = decode(test::encode_track(t, false), false, false);
    ASSERT_EQ(d.sectors.size(), 3u);
    // Before the last gap 3: preamble 146, three sectors of 318 without gap 3, two gaps of 54.
    EXPECT_EQ(d.sectors[2].gap3_count, 3000 - (146 + 3 * 318 + 2 * 54));
}

TEST(BitstreamLayout, RunsLongerThan16BitsSaturateButKeepOffsets) {
    EncTrack t = test::standard_track(false, 0, 0, 2, 0);
    t.sectors[0].sync = 70000;
    t.sectors[0].gap3 = 65536;
    test::EncodedTrack enc = test::encode_track_with_layout(t, true);
    DecodedTrack d = decode(enc.raw, true, false);
    ASSERT_EQ(d.sectors.size(), 2u);
    EXPECT_EQ(d.sectors[0].sync_count, 0xFFFF);
    EXPECT_EQ(d.sectors[0].gap3_count, 0xFFFF);
    EXPECT_EQ(d.sectors[0].data_offset, enc.data_offset[0]);
    EXPECT_EQ(d.sectors[1].data_offset, enc.data_offset[1]);
    EXPECT_EQ(read_data(enc.raw, d, d.sectors[1], true, 0, 128), test::sector_data(t.sectors[1]));
}

// Damage to one sector of sixteen: the walk stops there and the scan takes over,
// so the damaged sector is recorded with its error flagged or skipped, and every
// other sector is kept. An ID whose data mark is not found has no data field.
struct SectorDamage {
    const char* name;
    void (*apply)(EncSector&);
    bool recorded;  // the damaged sector is kept
    bool id_crc_error, data_crc_error;
    bool no_data = false;
};

TEST(BitstreamLayout, DamagedSectorIsFlaggedOrSkippedAndTheRestKept) {
    const SectorDamage cases[] = {
        {"bad data crc", [](EncSector& s) { s.bad_data_crc = true; }, true, false, true},
        {"bad id crc", [](EncSector& s) { s.bad_id_crc = true; }, true, true, false},
        {"both crcs", [](EncSector& s) { s.bad_id_crc = s.bad_data_crc = true; }, true, true, true},
        {"gap 3 of 0", [](EncSector& s) { s.gap3 = 0; }, true, false, false},
        {"N = 7", [](EncSector& s) { s.n = 7; }, false, false, false},
        {"data mark FA", [](EncSector& s) { s.data_mark = 0xFA; }, true, false, false, true},
        {"ID mark FF", [](EncSector& s) { s.id_mark = 0xFF; }, false, false, false},
        {"ID mark with clocks", [](EncSector& s) { s.id_clock = test::MarkClock::Present; }, false, false, false},
        {"data mark clock elsewhere", [](EncSector& s) { s.data_clock = test::MarkClock::WrongBit; }, true, false,
         false, true},
        {"no data field", [](EncSector& s) { s.omit_data_field = true; }, true, false, false, true},
        {"no data field, bad id crc",
         [](EncSector& s) {
             s.omit_data_field = true;
             s.bad_id_crc = true;
         },
         false, false, false},
    };
    for (bool fm : {false, true})
        for (const SectorDamage& c : cases) {
            SCOPED_TRACE(std::string(fm ? "FM " : "MFM ") + c.name);
            EncTrack t = test::standard_track(fm, 0, 0, 16, 1);
            c.apply(t.sectors[8]);
            const Bytes raw = test::encode_track(t, true, fm);
            DecodedTrack d = decode(raw, true, true);
            EXPECT_EQ(d.encoding, fm ? TRACK_FM : TRACK_MFM);
            EXPECT_EQ(d.gap4a_count, t.gap4a);  // the preamble stays as the walk found it
            std::vector<int> want;
            for (int r = 1; r <= 16; ++r)
                if (r != 9 || c.recorded) want.push_back(r);
            ASSERT_EQ(d.sectors.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i) {
                const DecodedSector& s = d.sectors[i];
                EXPECT_EQ(s.r, want[i]);
                const bool damaged = want[i] == 9;
                const bool no_data = damaged && c.no_data;
                EXPECT_EQ(s.id_crc_error, damaged && c.id_crc_error) << want[i];
                EXPECT_EQ(s.data_crc_error, damaged && c.data_crc_error) << want[i];
                EXPECT_EQ(s.no_data, no_data) << want[i];
                EXPECT_EQ(s.data_clock_error, 0) << want[i];
                EXPECT_EQ(s.sync_count, t.sectors[want[i] - 1].sync) << want[i];
                EXPECT_EQ(s.gap2_count, t.sectors[want[i] - 1].gap2) << want[i];
                EXPECT_EQ(s.gap2_sync_count, no_data ? 0 : t.sectors[want[i] - 1].gap2_sync) << want[i];
                if (want[i] < 16) {
                    EXPECT_EQ(s.gap3_count, no_data ? 0 : t.sectors[want[i] - 1].gap3) << want[i];
                }
                // Data as read, bad CRC or not; none without a data field.
                EXPECT_EQ(read_data(raw, d, s, true, 0, 256),
                          no_data ? Bytes(256, 0) : test::sector_data(t.sectors[want[i] - 1]))
                    << want[i];
            }
        }
}

// An ID without data field as the track's last sector: kept where the stream goes
// on for as long as a controller waits for the data mark, else its field may lie
// past the end of the stream.
TEST(BitstreamLayout, LastIdWithoutDataFieldIsKeptWhereTheDataMarkWasDue) {
    struct Case {
        bool fm;
        std::uint32_t gap_after_id;
        bool recorded;
    };
    const Case cases[] = {{false, 43, true}, {false, 42, false}, {true, 30, true}, {true, 29, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fm ? "FM " : "MFM ") + std::to_string(c.gap_after_id));
        EncTrack t = test::standard_track(c.fm, 0, 0, 2, 1);
        t.sectors[1].omit_data_field = true;
        t.sectors[1].gap2 = c.gap_after_id;
        DecodedTrack d = decode(test::encode_track(t, true, c.fm), true, true);
        ASSERT_EQ(d.sectors.size(), c.recorded ? 2u : 1u);
        if (!c.recorded) continue;
        const DecodedSector& s = d.sectors[1];
        EXPECT_EQ(s.r, 2);
        EXPECT_EQ(s.no_data, 1);
        EXPECT_EQ(s.data_mark, 0u);
        EXPECT_EQ(s.gap2_count, c.gap_after_id);
        EXPECT_EQ(read_data(test::encode_track(t, true, c.fm), d, s, true, 10, 20), Bytes(20, 0));
    }
}

// IDs of 8192-byte sectors without data fields, one after the other: each is a
// sector, and none brings data to keep (a stream of them would otherwise be kept
// hundreds of times over).
TEST(BitstreamLayout, IdsWithoutDataFieldsKeepNoData) {
    EncTrack t = test::standard_track(false, 0, 0, 200, 6);
    for (EncSector& s : t.sectors) {
        s.omit_data_field = true;
        s.gap2 = 1;
    }
    t.sectors.back().gap2 = 60;  // the last one as long as the data mark was due
    DecodedTrack d;
    Bytes data{1, 2, 3};
    ASSERT_EQ(decode_track(test::encode_track(t, true), true, false, d, data), RESULT_OK);
    ASSERT_EQ(d.sector_count, 200u);
    for (const DecodedSector& s : d.sectors) EXPECT_EQ(s.no_data, 1);
    EXPECT_TRUE(data.empty());
}

TEST(BitstreamLayout, FirstSectorWithBadIdCrcIsKeptFlagged) {
    EncTrack t = test::standard_track(false, 0, 0, 8, 3);
    t.sectors[0].bad_id_crc = true;
    DecodedTrack d = decode(test::encode_track(t, false), false, false);
    EXPECT_EQ(d.encoding, TRACK_MFM);
    EXPECT_EQ(d.gap4a_count, 80u);
    ASSERT_EQ(d.sector_count, 8u);
    EXPECT_EQ(d.sectors[0].id_crc_error, 1);
    Bytes id = {0xA1, 0xA1, 0xA1, 0xFE, 0, 0, 1, 3};
    EXPECT_EQ(d.sectors[0].id_crc, crc16(id.data(), id.size()) ^ 0x0100);  // as recorded
    for (int i = 1; i < 8; ++i) EXPECT_EQ(d.sectors[i].id_crc_error, 0);
}

// Without an index mark the scan finds the sectors; the encoding comes from the
// first ID mark and the preamble counts are 0.
TEST(BitstreamLayout, TrackWithoutIndexMarkIsFoundByTheScan) {
    for (bool fm : {false, true})
        for (bool lsb : {false, true}) {
            SCOPED_TRACE(std::string(fm ? "FM" : "MFM") + (lsb ? " lsb" : " msb"));
            EncTrack t = fm ? test::track_2hd_26x128_fm(0, 1) : test::track_2hd_8x1024(5, 1);
            t.index_mark = false;
            const test::EncodedTrack enc = test::encode_track_with_layout(t, lsb, fm);
            DecodedTrack d = decode(enc.raw, lsb, fm);
            EXPECT_EQ(d.encoding, fm ? TRACK_FM : TRACK_MFM);
            EXPECT_EQ(d.gap4a_count + d.sync_count + d.gap1_count, 0u);
            ASSERT_EQ(d.sectors.size(), t.sectors.size());
            for (std::size_t i = 0; i < t.sectors.size(); ++i) {
                const DecodedSector& s = d.sectors[i];
                const EncSector& e = t.sectors[i];
                EXPECT_EQ(s.r, e.r);
                EXPECT_EQ(s.id_crc_error + s.data_crc_error + s.data_clock_error, 0);
                EXPECT_EQ(s.sync_count, e.sync);
                EXPECT_EQ(s.gap2_count, e.gap2);
                EXPECT_EQ(s.gap2_sync_count, e.gap2_sync);
                if (i + 1 < t.sectors.size()) {
                    EXPECT_EQ(s.gap3_count, e.gap3);
                }
                EXPECT_EQ(s.data_offset, enc.data_offset[i]);
                EXPECT_EQ(s.data_bit, fm ? 1 : 0);
                EXPECT_EQ(read_data(enc.raw, d, s, lsb, 0, 128u << e.n), test::sector_data(e));
            }
        }
}

TEST(BitstreamLayout, NoIdMarkGivesNoEncoding) {
    test::CellWriter misaligned;  // a gap started one raw bit late
    misaligned.raw_bit(false);
    for (int i = 0; i < 40; ++i) misaligned.mfm_byte(0x4E);
    EncTrack marks_only = test::standard_track(false, 0, 0, 4, 1);
    marks_only.index_mark = false;
    for (EncSector& s : marks_only.sectors) s.id_mark = 0xFD;  // data fields without ID
    const std::pair<const char*, Bytes> cases[] = {
        {"misaligned gap", misaligned.bytes(true)},
        {"data fields only", test::encode_track(marks_only, true)},
        {"empty", {}},
        {"one byte", {0x4E}},
    };
    for (const auto& [name, raw] : cases) {
        SCOPED_TRACE(name);
        DecodedTrack d = decode(raw, true, true);
        EXPECT_EQ(d.encoding, TRACK_NONE);
        EXPECT_EQ(d.sector_count, 0u);
        EXPECT_EQ(d.gap4a_count + d.sync_count + d.gap1_count, 0u);
    }
}

// A stream that starts part-way into a cell: every sector is found at its shifted
// place and reads back.
TEST(BitstreamLayout, SectorsAreFoundAtEveryBitOffset) {
    for (bool fm : {false, true})
        for (unsigned shift = 1; shift <= (fm ? 32u : 16u); ++shift) {
            SCOPED_TRACE(std::string(fm ? "FM" : "MFM") + " shift " + std::to_string(shift));
            EncTrack t = test::standard_track(fm, 2, 0, 4, 1, fm ? 1500 : 1600);
            const test::EncodedTrack enc = test::encode_track_with_layout(t, false);
            const Bytes& raw = enc.raw;
            // The stream with `shift` extra raw bits in front.
            std::vector<bool> bits;
            for (std::size_t i = 0; i < shift; ++i) bits.push_back(i % 3 == 0);
            for (std::size_t i = 0; i < raw.size() * 8; ++i) bits.push_back((raw[i / 8] >> (7 - i % 8)) & 1);
            Bytes shifted((bits.size() + 7) / 8, 0);
            for (std::size_t i = 0; i < bits.size(); ++i)
                if (bits[i]) shifted[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
            DecodedTrack d = decode(shifted, false, false);
            ASSERT_EQ(d.encoding, fm ? TRACK_FM : TRACK_MFM);
            ASSERT_EQ(d.sectors.size(), 4u);
            for (std::size_t i = 0; i < 4; ++i) {
                const DecodedSector& s = d.sectors[i];
                const std::uint64_t start = 8 * std::uint64_t{enc.data_offset[i]} + shift;
                EXPECT_EQ(s.data_offset, start / 8);
                EXPECT_EQ(s.data_bit, start % 8);
                EXPECT_EQ(s.id_crc_error + s.data_crc_error, 0);
                EXPECT_EQ(read_data(shifted, d, s, false, 0, 256), test::sector_data(t.sectors[i]));
            }
        }
}

// A broken clock inside a data field: the sector is kept with its data bits as
// read and re-read the same way; here its CRC still matches.
TEST(BitstreamLayout, DataCellWithBrokenClockIsReadFromItsDataBits) {
    EncTrack t = test::standard_track(false, 0, 0, 3, 1);
    const test::EncodedTrack enc = test::encode_track_with_layout(t, false);
    Bytes raw = enc.raw;
    // In sector 2's data, a clock bit between two 0 data bits is cleared.
    const Bytes data = test::sector_data(t.sectors[1]);
    std::size_t byte = 0;
    while (byte < data.size() && (data[byte] & 0xC0) != 0) ++byte;  // data bits 0 and 1 are both 0
    ASSERT_LT(byte, data.size());
    const std::uint64_t clock_bit = 8 * std::uint64_t{enc.data_offset[1]} + 16 * byte + 2;  // clock before bit 1
    raw[clock_bit / 8] ^= static_cast<std::uint8_t>(0x80u >> (clock_bit % 8));
    DecodedTrack d = decode(raw, false, false);
    ASSERT_EQ(d.sectors.size(), 3u);
    EXPECT_EQ(d.sectors[0].data_clock_error, 0);
    EXPECT_EQ(d.sectors[1].data_clock_error, 1);
    EXPECT_EQ(d.sectors[1].data_crc_error, 0);
    EXPECT_EQ(read_data(raw, d, d.sectors[1], false, 0, 256), data);
    EXPECT_EQ(read_data(raw, d, d.sectors[2], false, 0, 256), test::sector_data(t.sectors[2]));
}

// The same sector twice (a stream of more than one turn, or a protection): both
// are kept in track order. One cut by the end of the stream is not.
TEST(BitstreamLayout, DuplicatesAreKeptAndACutSectorIsNot) {
    EncTrack t = test::standard_track(false, 0, 0, 3, 1);
    t.sectors.push_back(t.sectors[0]);
    t.sectors.push_back(t.sectors[1]);
    t.sectors[2].bad_data_crc = true;  // the walk stops here; the rest is scanned
    test::EncodedTrack enc = test::encode_track_with_layout(t, false);
    Bytes whole = enc.raw;
    DecodedTrack d = decode(whole, false, false);
    ASSERT_EQ(d.sectors.size(), 5u);
    const int want[] = {1, 2, 3, 1, 2};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d.sectors[i].r, want[i]);

    // Cut inside the last sector's data field.
    Bytes cut(whole.begin(), whole.begin() + enc.data_offset[4] + 300);
    d = decode(cut, false, false);
    ASSERT_EQ(d.sectors.size(), 4u);
    EXPECT_EQ(d.sectors[3].r, 1);
}

TEST(BitstreamLayout, DeletedDataMarkIsRecorded) {
    for (bool fm : {false, true}) {
        EncTrack t = test::standard_track(fm, 0, 0, 3, 1);
        t.sectors[1].deleted = true;
        Bytes raw = test::encode_track(t, false);
        DecodedTrack d = decode(raw, false, false);
        ASSERT_EQ(d.sectors.size(), 3u);
        EXPECT_EQ(d.sectors[0].data_mark, fm ? 0xFB000000u : 0xFBA1A1A1u);
        EXPECT_EQ(d.sectors[1].data_mark, fm ? 0xF8000000u : 0xF8A1A1A1u);
        // F8 ends in a 0 data bit, which clocks the first data bit differently.
        if (!fm) {
            EXPECT_EQ(d.sectors[1].mfm_prev_bit, 0);
        }
        EXPECT_EQ(read_data(raw, d, d.sectors[1], false, 0, 256), test::sector_data(t.sectors[1]));
    }
}

TEST(BitstreamLayout, EmptyRunsAreAccepted) {
    for (bool fm : {false, true}) {
        SCOPED_TRACE(fm ? "FM" : "MFM");
        EncTrack t = test::standard_track(fm, 0, 0, 3, 0);
        t.gap4a = t.sync = t.gap1 = 0;
        for (EncSector& s : t.sectors) s.sync = s.gap2 = s.gap2_sync = 0;
        DecodedTrack d = decode(test::encode_track(t, true), true, false);
        ASSERT_EQ(d.sectors.size(), 3u);
        EXPECT_EQ(d.sectors[1].sync_count + d.sectors[1].gap2_count + d.sectors[1].gap2_sync_count, 0);

        // A missing gap 3 stops the walk; the scan keeps that sector and the next.
        t.sectors[1].gap3 = 0;
        d = decode(test::encode_track(t, true), true, false);
        ASSERT_EQ(d.sectors.size(), 3u);
        EXPECT_EQ(d.sectors[1].gap3_count, 0);
        EXPECT_EQ(d.sectors[1].id_crc_error + d.sectors[1].data_crc_error, 0);
        EXPECT_EQ(d.sectors[2].r, 3);
    }
}

// The phase skip is where the walk looks for the FM preamble; a stream recorded
// the other way round is found by the scan, without its preamble counts.
TEST(BitstreamLayout, FmPhaseSkip) {
    EncTrack t = test::track_2hd_26x128_fm(0, 0);
    const struct {
        bool phase_bit_recorded, skip, preamble;
    } cases[] = {{true, true, true}, {false, false, true}, {true, false, false}, {false, true, false}};
    for (const auto& c : cases) {
        for (bool lsb : {false, true}) {
            SCOPED_TRACE(std::to_string(c.phase_bit_recorded) + std::to_string(c.skip) + std::to_string(lsb));
            DecodedTrack d = decode(test::encode_track(t, lsb, c.phase_bit_recorded), lsb, c.skip);
            EXPECT_EQ(d.encoding, TRACK_FM);
            EXPECT_EQ(d.sector_count, 26u);
            EXPECT_EQ(d.gap4a_count, c.preamble ? t.gap4a : 0u);
            EXPECT_EQ(d.sectors.back().data_bit, c.phase_bit_recorded ? 1 : 0);
        }
    }
    // MFM is never shifted.
    DecodedTrack mfm = decode(test::encode_track(test::track_2hd_8x1024(0, 0), true), true, true);
    EXPECT_EQ(mfm.sector_count, 8u);
    EXPECT_EQ(mfm.gap4a_count, 80u);
}

TEST(BitstreamLayout, DataReadInsideASector) {
    for (bool fm : {false, true}) {
        SCOPED_TRACE(fm ? "FM" : "MFM");
        EncTrack t = test::standard_track(fm, 4, 1, 2, 1);
        Bytes raw = test::encode_track(t, true, fm);
        DecodedTrack d = decode(raw, true, fm);
        ASSERT_EQ(d.sectors.size(), 2u);
        Bytes want = test::sector_data(t.sectors[1]);
        EXPECT_EQ(read_data(raw, d, d.sectors[1], true, 100, 10), Bytes(want.begin() + 100, want.begin() + 110));
        EXPECT_EQ(read_data(raw, d, d.sectors[1], true, 255, 1), Bytes(want.end() - 1, want.end()));

        // One raw byte short of the field, and a broken cell inside it.
        const DecodedSector& s = d.sectors[1];
        Bytes out(256);
        std::span<const std::uint8_t> short_field(raw.data() + s.data_offset, s.data_raw_length + (fm ? 1 : 0) - 1);
        EXPECT_FALSE(fm ? read_fm_data(short_field, true, true, 0, 256, out.data())
                        : read_mfm_data(short_field, true, 0, s.mfm_prev_bit, 0, 256, out.data()));
        EXPECT_TRUE(fm ? read_fm_data(short_field, true, true, 0, 255, out.data())
                       : read_mfm_data(short_field, true, 0, s.mfm_prev_bit, 0, 255, out.data()));
        Bytes broken(raw.begin() + s.data_offset, raw.begin() + s.data_offset + s.data_raw_length + (fm ? 1 : 0));
        broken[40] ^= 0x40;
        EXPECT_FALSE(fm ? read_fm_data(broken, true, true, 0, 256, out.data())
                        : read_mfm_data(broken, true, 0, s.mfm_prev_bit, 0, 256, out.data()));
        EXPECT_TRUE(fm ? read_fm_data(broken, true, true, 0, 8, out.data())
                       : read_mfm_data(broken, true, 0, s.mfm_prev_bit, 0, 16, out.data()));
    }
}

TEST(BitstreamLayout, MfmDataDependsOnThePreviousBit) {
    test::CellWriter w;
    w.mfm_byte(0x00);  // after a 0 bit: first clock set
    Bytes raw = w.bytes(false);
    std::uint8_t out = 0xFF;
    EXPECT_TRUE(read_mfm_data(raw, false, 0, 0, 0, 1, &out));
    EXPECT_EQ(out, 0x00);
    EXPECT_FALSE(read_mfm_data(raw, false, 0, 1, 0, 1, &out));
}

TEST(Crc16, CheckValueAndIncrementalUpdate) {
    const char* text = "123456789";
    const auto* p = reinterpret_cast<const std::uint8_t*>(text);
    EXPECT_EQ(crc16(p, 9), 0x29B1);
    EXPECT_EQ(crc16(p, 0), 0xFFFF);
    for (std::size_t split = 0; split <= 9; ++split) {
        std::uint16_t crc = 0xFFFF;
        crc16_update(crc, p, split);
        crc16_update(crc, p + split, 9 - split);
        EXPECT_EQ(crc, 0x29B1) << split;
    }
    // The CRC of a field followed by its own CRC is 0.
    Bytes field = {0xA1, 0xA1, 0xA1, 0xFE, 1, 0, 3, 2};
    std::uint16_t c = crc16(field.data(), field.size());
    field.push_back(static_cast<std::uint8_t>(c >> 8));
    field.push_back(static_cast<std::uint8_t>(c));
    EXPECT_EQ(crc16(field.data(), field.size()), 0);
}

}  // namespace
}  // namespace zota
