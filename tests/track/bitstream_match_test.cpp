// The fast decoder against the bit-at-a-time reference on intact, damaged, mutated
// and random streams: every field of every track, every data byte, every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "formats/track/bitstream.h"
#include "support/bit_oracle.h"
#include "support/track_encoder.h"

namespace zota {
namespace {

using test::EncSector;
using test::EncTrack;
using test::MarkClock;
using Bytes = std::vector<std::uint8_t>;

// One way to read a raw stream. lsb_first says whether bit 0 or bit 7 of a byte comes first;
// phase_skip goes to the decoders as it stands, while most tests hand it to the encoder only
// together with FM.
struct Options {
    bool lsb_first;
    bool phase_skip;
};
// All four combinations, in a fixed order. Some tests index this table with a number modulo 4, so
// a change in its length must be carried over to them.
constexpr Options kAllOptions[] = {{false, false}, {false, true}, {true, false}, {true, true}};

// Decodes with both and compares the tracks, then re-reads every sector's data
// field (whole, and a slice) through both read functions; the data the decoder
// keeps must be the oracle's reading of each field.
void expect_match(const Bytes& raw, Options o, const std::string& what) {
    // Names the stream in any failure below. A failed ASSERT leaves this function but not the test
    // that called it, so the remaining streams are still compared.
    SCOPED_TRACE(what + (o.lsb_first ? " lsb" : " msb") + (o.phase_skip ? " skip" : ""));
    DecodedTrack want, got, kept;
    // The one-byte start makes a decoder that appends instead of replacing show up: everything
    // would sit one byte late and the final size check would be off by one.
    Bytes data{0x11};  // what was in it before is dropped
    ASSERT_EQ(oracle::decode_track(raw, o.lsb_first, o.phase_skip, want), RESULT_OK);
    ASSERT_EQ(decode_track(raw, o.lsb_first, o.phase_skip, got), RESULT_OK);
    ASSERT_EQ(oracle::describe_difference(want, got), "");
    // The overload with a data buffer must give the same track as the one without it, so it is
    // compared with the reference separately.
    ASSERT_EQ(decode_track(raw, o.lsb_first, o.phase_skip, kept, data), RESULT_OK);
    ASSERT_EQ(oracle::describe_difference(want, kept), "");

    // Offset of the next kept field in data. Fields lie back to back in sector order, so it grows
    // by the size of each sector that has one.
    std::size_t at = 0;
    for (const DecodedSector& s : want.sectors) {
        // The size code doubles from 128: n = 2 gives 128 << 2 = 512 bytes.
        const std::uint32_t size = 128u << s.n;
        if (!s.no_data) {  // a sector without data field keeps none
            Bytes whole(size);
            ASSERT_TRUE(oracle::read_sector_data(raw, o.lsb_first, want.encoding, s, 0, size, whole.data()));
            // Must come before the comparison, which reads size bytes from data at this offset and
            // would run past the end of a buffer that is too short.
            ASSERT_LE(at + size, data.size());
            EXPECT_TRUE(std::equal(whole.begin(), whole.end(), data.begin() + static_cast<std::ptrdiff_t>(at)));
            at += size;
        }
        // The slice starts and ends inside the field: for 128 bytes it skips 42 and reads 65,
        // ending at 107. Sectors without a data field go through this loop too, and both readers
        // are expected to return true for them.
        for (auto [skip, count] : {std::pair<std::uint32_t, std::uint32_t>{0, size}, {size / 3, size / 2 + 1}}) {
            // Both buffers have the full sector size and the same filler, so comparing them whole
            // also catches a slice read that writes past its count within the buffer.
            Bytes a(size, 0xAA), b(size, 0xAA);
            bool ra = oracle::read_sector_data(raw, o.lsb_first, want.encoding, s, skip, count, a.data());
            bool rb = read_sector_data(raw, o.lsb_first, got.encoding, s, skip, count, b.data());
            EXPECT_TRUE(ra);
            EXPECT_EQ(ra, rb);
            EXPECT_EQ(a, b);
        }
    }
    // Nothing may be left over: bytes kept for a sector without a data field, or after the last
    // one, would make data longer than the sum.
    EXPECT_EQ(at, data.size());
}

// The common starting point for the damage table. It has to have four sectors, since the entries
// there reach for sectors[1], [2] and [3] without a check.
EncTrack small_track(bool fm) {
    EncTrack t = test::standard_track(fm, 3, 1, 4, fm ? 0 : 1);
    t.sectors[3].gap3 = 20;
    return t;
}

// One named change to a track description, made before encoding. The name labels failures and is
// also compared as text by the bit offset test to leave one entry out, so renaming that entry
// would bring it back in.
struct Damage {
    const char* name;
    std::function<void(EncTrack&)> apply;
};

// Damage applied to the third of four sectors (or to the preamble).
const Damage kDamage[] = {
    {"intact", [](EncTrack&) {}},
    {"bad id crc", [](EncTrack& t) { t.sectors[2].bad_id_crc = true; }},
    {"bad data crc", [](EncTrack& t) { t.sectors[2].bad_data_crc = true; }},
    {"id mark clock present", [](EncTrack& t) { t.sectors[2].id_clock = MarkClock::Present; }},
    {"id mark clock wrong", [](EncTrack& t) { t.sectors[2].id_clock = MarkClock::WrongBit; }},
    {"data mark clock present", [](EncTrack& t) { t.sectors[2].data_clock = MarkClock::Present; }},
    {"data mark clock wrong", [](EncTrack& t) { t.sectors[2].data_clock = MarkClock::WrongBit; }},
    {"index clock present", [](EncTrack& t) { t.index_clock = MarkClock::Present; }},
    {"index clock wrong", [](EncTrack& t) { t.index_clock = MarkClock::WrongBit; }},
    {"wrong id mark", [](EncTrack& t) { t.sectors[2].id_mark = 0xFD; }},
    {"wrong data mark", [](EncTrack& t) { t.sectors[2].data_mark = 0xFA; }},
    {"deleted data", [](EncTrack& t) { t.sectors[2].deleted = true; }},
    {"n 7", [](EncTrack& t) { t.sectors[2].n = 7; }},
    {"n 6", [](EncTrack& t) { t.sectors[2].n = 6; }},
    {"n 0xFF", [](EncTrack& t) { t.sectors[2].n = 0xFF; }},
    {"no index mark", [](EncTrack& t) { t.index_mark = false; }},
    {"zero gap3", [](EncTrack& t) { t.sectors[2].gap3 = 0; }},
    {"zero gap3 last", [](EncTrack& t) { t.sectors[3].gap3 = 0; }},
    {"no data field", [](EncTrack& t) { t.sectors[2].omit_data_field = true; }},
    {"short data", [](EncTrack& t) { t.sectors[2].data = Bytes(100, 0x4E); }},
    {"zero runs",
     [](EncTrack& t) {
         // No run of filler before any mark, so a decoder that relies on some gap or sync bytes
         // ahead of a mark is put to the test.
         t.gap4a = t.sync = t.gap1 = 0;
         for (EncSector& s : t.sectors) s.sync = s.gap2 = s.gap2_sync = 0;
     }},
    {"runs past u16",
     [](EncTrack& t) {
         // The lengths lie on both sides of the 16-bit limit: 65535 still fits, 65536 would wrap
         // to 0 and 70000 to 4464, so a run counter kept in 16 bits would give a different track.
         t.gap4a = 70000;
         t.sectors[1].sync = 66000;
         t.sectors[1].gap2 = 65536;
         t.sectors[1].gap2_sync = 65535;
         t.sectors[2].gap3 = 70000;
     }},
    {"closing gap", [](EncTrack& t) { t.length = 2000; }},
};

TEST(BitstreamMatch, DamagedTracks) {
    for (bool fm : {false, true})
        for (const Damage& d : kDamage) {
            // Built anew for each entry, so that one kind of damage does not carry over into the
            // next.
            EncTrack t = small_track(fm);
            d.apply(t);
            for (Options o : kAllOptions) {
                // The encoder gets phase_skip for FM alone. An MFM stream is therefore the same
                // with the flag on or off, and the decoders are still run with both settings.
                Bytes raw = test::encode_track(t, o.lsb_first, fm && o.phase_skip);
                expect_match(raw, o, std::string(fm ? "FM " : "MFM ") + d.name);
            }
        }
}

// The raw bits of a stream with `shift` bits in front (alternating 1 and 0, so
// that they never pass as cells of a gap).
Bytes shifted_by(const Bytes& raw, bool lsb_first, unsigned shift) {
    std::vector<bool> bits;
    for (unsigned i = 0; i < shift; ++i) bits.push_back(i % 2 == 0);
    for (std::size_t i = 0; i < raw.size() * 8; ++i) bits.push_back((raw[i / 8] >> (lsb_first ? i % 8 : 7 - i % 8)) & 1);
    // Rounded up to whole bytes, so up to seven zero bits follow the stream: n bytes shifted by 3
    // take n + 1 bytes, the last with five spare bits.
    Bytes out((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) out[i / 8] |= static_cast<std::uint8_t>(1u << (lsb_first ? i % 8 : 7 - i % 8));
    return out;
}

// Every kind of damage again with the stream moved by every bit offset within a
// byte's cells, so that only the scan can find the sectors; the options cycle
// with the offset.
TEST(BitstreamMatch, DamagedTracksAtEveryBitOffset) {
    for (bool fm : {false, true})
        for (const Damage& d : kDamage) {
            if (std::string(d.name) == "runs past u16") continue;  // long for nothing new here
            EncTrack t = small_track(fm);
            // Done before the damage is applied; the other way round it would wipe out the entries
            // that set n themselves.
            if (fm)
                for (EncSector& s : t.sectors) s.n = 0;
            d.apply(t);
            // The upper bound is included, so the last round moves the stream by a full byte's
            // worth of cells, twice as many for FM as for MFM.
            for (unsigned shift = 1; shift <= (fm ? 32u : 16u); ++shift) {
                // Shift 1 takes the second entry and shift 4 the first. Sixteen shifts use each
                // option set four times, but a given shift is tried with one set only.
                Options o = kAllOptions[shift % 4];
                Bytes raw = shifted_by(test::encode_track(t, o.lsb_first, fm && o.phase_skip), o.lsb_first, shift);
                expect_match(raw, o, std::string(fm ? "FM " : "MFM ") + d.name + " shift " + std::to_string(shift));
            }
        }
}

// Streams made to stress the scan: nothing but marks, one mark over and over, IDs
// without data, data fields without IDs, sync bytes without end.
TEST(BitstreamMatch, StreamsOfMarks) {
    // A fixed seed gives the same streams in each run. The generator lives outside the bit order
    // loop, so the mixed streams of the second pass differ from those of the first.
    std::mt19937 rng(41);
    // Calls write the given number of times on one fresh writer, so the pieces follow each other
    // without a gap, and packs the cells in the requested bit order.
    auto repeated = [](auto write, int times, bool lsb) {
        test::CellWriter w;
        for (int i = 0; i < times; ++i) write(w);
        return w.bytes(lsb);
    };
    for (bool lsb : {false, true}) {
        const Options o{lsb, true};
        // The second argument is the number of the clock cell left out, counted from 0 at the
        // byte's first cell pair. 0xA1 normally becomes 0x44A9; without clock 5 it is 0x4489,
        // which no ordinary data byte produces.
        expect_match(repeated([](test::CellWriter& w) { w.mfm_byte(0xA1, 5); }, 3000, lsb), o, "A1 sync repeated");
        // Here clock 4 is left out, which turns the normal 0x52A4 into 0x5224.
        expect_match(repeated([](test::CellWriter& w) { w.mfm_byte(0xC2, 4); }, 3000, lsb), o, "C2 sync repeated");
        // FM marks take a whole clock byte instead: ordinary bytes have the clock 0xFF, and 0xC7
        // leaves three of the eight out.
        expect_match(repeated([](test::CellWriter& w) { w.fm_byte(0xFE, 0xC7); }, 1500, lsb), o, "FM ID mark repeated");
        expect_match(repeated([](test::CellWriter& w) { w.fm_byte(0xFB, 0xC7); }, 1500, lsb), o, "FM data mark repeated");
        expect_match(repeated([](test::CellWriter& w) { w.mfm_byte(0x00); }, 3000, lsb), o, "MFM sync bytes");
        expect_match(repeated([](test::CellWriter& w) { w.fm_byte(0x00); }, 1500, lsb), o, "FM sync bytes");
        for (std::uint8_t mark : {0xFE, 0xFB, 0xF8}) {
            expect_match(repeated(
                             [mark](test::CellWriter& w) {
                                 for (int i = 0; i < 3; ++i) w.mfm_byte(0xA1, 5);
                                 w.mfm_byte(mark);
                             },
                             800, lsb),
                         o, "MFM mark repeated " + std::to_string(mark));
        }
        // An ID with a good CRC over and over: each one's data mark search ends at the next.
        expect_match(repeated(
                         [](test::CellWriter& w) {
                             for (int i = 0; i < 3; ++i) w.mfm_byte(0xA1, 5);
                             // The last two bytes are the CRC over the three 0xA1 and the five
                             // bytes from 0xFE on. Changing the ID means computing them again, or
                             // the stream would test bad IDs instead.
                             for (std::uint8_t b : {0xFE, 0x00, 0x00, 0x01, 0x02, 0xCA, 0x6F}) w.mfm_byte(b);
                         },
                         400, lsb),
                     o, "IDs without data");
        expect_match(repeated(
                         [](test::CellWriter& w) {
                             w.fm_byte(0xFE, 0xC7);
                             // FM has no sync bytes in its CRC: 0xD2C3 covers 0xFE and the four ID
                             // bytes, starting from 0xFFFF.
                             for (std::uint8_t b : {0x00, 0x00, 0x01, 0x00, 0xD2, 0xC3}) w.fm_byte(b);
                             w.fm_byte(0xFF);
                         },
                         200, lsb),
                     o, "FM IDs without data");
        // Marks of both encodings in random order, at random bit offsets.
        for (int iter = 0; iter < 20; ++iter) {
            test::CellWriter w;
            for (int i = 0; i < 400; ++i) {
                switch (rng() % 6) {
                    case 0: w.mfm_byte(0xA1, 5); break;
                    case 1: w.mfm_byte(0xC2, 4); break;
                    case 2: w.mfm_byte(rng() % 2 ? 0xFE : rng() % 2 ? 0xFB : 0xF8); break;
                    case 3: w.fm_byte(rng() % 2 ? 0xFE : 0xFB, 0xC7); break;
                    case 4: w.fm_byte(0xFC, 0xD7); break;
                    // A single cell, for about one token in six, moves all that follows by one
                    // bit; this is what spreads the marks over the bit offsets.
                    default: w.raw_bit(rng() & 1); break;
                }
            }
            expect_match(w.bytes(lsb), o, "mixed marks " + std::to_string(iter));
        }
    }
}

// IDs without data up to the stream's end, cut at every length: the last IDs are
// read at every distance from the end, where the reads near it are tested and
// those further on are not.
TEST(BitstreamMatch, IdsCutAtEveryLength) {
    for (bool fm : {false, true}) {
        test::CellWriter w;
        for (int i = 0; i < 12; ++i) {
            if (fm) {
                w.fm_byte(0xFE, 0xC7);
                for (std::uint8_t b : {0x00, 0x00, 0x01, 0x00, 0xD2, 0xC3}) w.fm_byte(b);
                w.fm_byte(0xFF);
            } else {
                for (int k = 0; k < 3; ++k) w.mfm_byte(0xA1, 5);
                for (std::uint8_t b : {0xFE, 0x00, 0x00, 0x01, 0x02, 0xCA, 0x6F, 0x4E}) w.mfm_byte(b);
            }
            // The added bits pile up, so the twelve IDs go through all eight bit positions within
            // a byte, and a cut at a byte boundary falls at a different cell of each.
            w.raw_bit(i & 1);  // the next ID a bit later on the byte grid
        }
        // Packed with the low bit first, which the options passed below must agree with.
        const Bytes full = w.bytes(true);
        // Starts at length 0: an empty stream has to decode without an error in both decoders.
        for (std::size_t len = 0; len <= full.size(); ++len)
            expect_match(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len)), {true, false},
                         std::string(fm ? "FM" : "MFM") + " IDs cut to " + std::to_string(len));
    }
}

TEST(BitstreamMatch, EveryTruncation) {
    for (bool fm : {false, true}) {
        EncTrack t = test::standard_track(fm, 0, 0, 2, 0);
        // Short gaps keep the stream small, as the work grows with the square of its length: each
        // cut decodes the stream again from the start.
        t.gap4a = 3;
        t.gap1 = 2;
        // The phase setting follows the encoding, so the decoders get the same value as the
        // encoder below.
        for (Options o : {Options{false, fm}, Options{true, fm}}) {
            Bytes full = test::encode_track(t, o.lsb_first, fm);
            for (std::size_t len = 0; len <= full.size(); ++len)
                expect_match(Bytes(full.begin(), full.begin() + len), o, "truncated to " + std::to_string(len));
        }
    }
}

// Whole tracks in common layouts without damage. The bit order given to the encoder has to match
// the one in the options; phase_skip need not, and the 2HD and 2DD tracks with low bit first are
// decoded with it on.
TEST(BitstreamMatch, StandardTracks) {
    expect_match(test::encode_track(test::track_2hd_8x1024(10, 1), true), {true, true}, "2HD 8x1024");
    expect_match(test::encode_track(test::track_2hd_18x512(79, 0), false), {false, false}, "2HD 18x512");
    expect_match(test::encode_track(test::track_2dd_16x256(5, 1), true), {true, true}, "2DD 16x256");
    expect_match(test::encode_track(test::track_2hd_26x128_fm(0, 0), true, true), {true, true}, "FM 26x128");
    expect_match(test::encode_track(test::track_2hd_26x128_fm(0, 1), false), {false, false}, "FM 26x128 msb");
}

// A random track description; most sectors intact so that decoding goes deep.
EncTrack random_track(std::mt19937& rng) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Zero for a little over a quarter of the draws, otherwise 1 to 23. Missing runs thus turn up
    // often, and the streams stay short.
    auto small = [&]() { return static_cast<std::uint32_t>(pick(4) == 0 ? 0 : pick(24)); };
    EncTrack t;
    t.fm = pick(2) == 1;
    t.gap4a = small();
    t.sync = small();
    t.gap1 = small();
    t.index_mark = pick(20) != 0;
    if (pick(30) == 0) t.index_clock = pick(2) ? MarkClock::Present : MarkClock::WrongBit;
    int sectors = pick(6);
    for (int i = 0; i < sectors; ++i) {
        EncSector s;
        s.c = static_cast<std::uint8_t>(rng());
        s.h = static_cast<std::uint8_t>(rng());
        s.r = static_cast<std::uint8_t>(rng());
        // Mostly 128, 256 or 512 bytes; one sector in forty has the size code 7.
        s.n = static_cast<std::uint8_t>(pick(40) == 0 ? 7 : pick(3));
        s.sync = small();
        s.gap2 = small();
        s.gap2_sync = small();
        // The added 1 keeps the other nine cases from being zero as well, so that a missing gap
        // stays at one in ten.
        s.gap3 = pick(10) == 0 ? 0 : small() + 1;
        s.deleted = pick(4) == 0;
        if (pick(8) == 0) {
            // The mask keeps the shift within 0 to 7, at most 128 << 7 = 16384 bytes.
            s.data.resize(128u << (s.n & 7));
            // A third of the bytes are 0x4E and two ninths are 0x00, so that the data itself
            // contains what looks like gap and sync.
            for (auto& b : s.data) b = static_cast<std::uint8_t>(pick(3) == 0 ? 0x4E : pick(3) == 0 ? 0x00 : rng());
        }
        // One fault at most per sector, from 7 of 40 values; the other 33 leave it as it is. A
        // random mark can also happen to be the right one.
        switch (pick(40)) {
            case 0: s.bad_id_crc = true; break;
            case 1: s.bad_data_crc = true; break;
            case 2: s.id_clock = MarkClock::Present; break;
            case 3: s.data_clock = MarkClock::WrongBit; break;
            case 4: s.id_mark = static_cast<std::uint8_t>(rng()); break;
            case 5: s.data_mark = static_cast<std::uint8_t>(rng()); break;
            case 6: s.omit_data_field = true; break;
            default: break;
        }
        t.sectors.push_back(s);
    }
    // One track in three gets a length of 0 to 2999, chosen without regard to what its sectors
    // need.
    if (pick(3) == 0) t.length = static_cast<std::uint32_t>(pick(3000));
    return t;
}

// Bit flips, truncation, a raw bit inserted or removed (which shifts every later
// cell), or a random splice.
void mutate(Bytes& raw, bool lsb_first, std::mt19937& rng) {
    // An earlier truncation can leave nothing, and picking a position in an empty stream would
    // divide by zero.
    if (raw.empty()) return;
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    switch (pick(5)) {
        case 0:
            // One to three flips; the same bit may be picked twice and end up unchanged.
            for (std::size_t k = 1 + pick(3); k > 0; --k) raw[pick(raw.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
            break;
        case 1: raw.resize(pick(raw.size() + 1)); break;
        case 2:
        // Two of the five values lead here, so shifted cells are twice as frequent as each other
        // kind.
        case 3: {
            std::vector<bool> bits;
            for (std::size_t i = 0; i < raw.size() * 8; ++i)
                bits.push_back((raw[i / 8] >> (lsb_first ? i % 8 : 7 - i % 8)) & 1);
            std::size_t at = pick(bits.size());
            if (pick(2) == 0)
                bits.insert(bits.begin() + static_cast<std::ptrdiff_t>(at), pick(2) == 0);
            else
                bits.erase(bits.begin() + static_cast<std::ptrdiff_t>(at));
            // Keeps the byte count. For 10 bytes an insertion makes 81 bits and the last is
            // dropped; a removal leaves 79 and a zero is added.
            bits.resize(raw.size() * 8, false);
            std::fill(raw.begin(), raw.end(), 0);
            for (std::size_t i = 0; i < bits.size(); ++i)
                if (bits[i]) raw[i / 8] |= static_cast<std::uint8_t>(1u << (lsb_first ? i % 8 : 7 - i % 8));
            break;
        }
        default: {
            std::size_t at = pick(raw.size());
            // Between 1 and 16 bytes, cut off at the end of the stream; the start lies inside it,
            // so at least one byte is left to overwrite.
            std::size_t n = std::min(raw.size() - at, 1 + pick(16));
            for (std::size_t i = 0; i < n; ++i) raw[at + i] = static_cast<std::uint8_t>(rng());
            break;
        }
    }
}

TEST(BitstreamMatch, RandomAndMutatedTracks) {
    std::mt19937 rng(20261218);
    for (int iter = 0; iter < 1500; ++iter) {
        EncTrack t = random_track(rng);
        Options o = kAllOptions[rng() % 4];
        Bytes raw = test::encode_track(t, o.lsb_first, t.fm && o.phase_skip);
        expect_match(raw, o, "random track " + std::to_string(iter));
        for (int m = 0; m < 4; ++m) {
            // Works on the result of the previous round, so the damage adds up over the four
            // rounds. Once a stream is cut to nothing it stays empty for the rest.
            mutate(raw, o.lsb_first, rng);
            expect_match(raw, o, "mutated track " + std::to_string(iter) + "." + std::to_string(m));
        }
    }
}

// Streams of random cells drawn from the layout's own vocabulary: marks, gap and
// sync bytes, CRC-looking bytes, now and then a broken clock.
Bytes token_stream(std::mt19937& rng, bool fm, bool lsb_first, bool phase) {
    test::CellWriter w;
    // One extra cell in front puts the whole stream on the other cell phase.
    if (phase) w.raw_bit(rng() & 1);
    int tokens = static_cast<int>(rng() % 300);
    for (int i = 0; i < tokens; ++i) {
        unsigned k = rng() % 12;
        std::uint8_t value = static_cast<std::uint8_t>(rng());
        if (fm) {
            if (k < 3) w.fm_byte(0xFF);
            else if (k < 5) w.fm_byte(0x00);
            else if (k == 5) w.fm_byte(0xFC, 0xD7);
            else if (k == 6) w.fm_byte(0xFE, 0xC7);
            else if (k == 7) w.fm_byte(rng() & 1 ? 0xFB : 0xF8, 0xC7);
            else if (k == 8) w.raw_bit(rng() & 1);
            else w.fm_byte(value, rng() % 16 ? 0xFF : static_cast<std::uint8_t>(rng()));
        } else {
            if (k < 3) w.mfm_byte(0x4E);
            else if (k < 5) w.mfm_byte(0x00);
            else if (k == 5) w.mfm_byte(0xC2, 4);
            else if (k == 6) w.mfm_byte(0xA1, 5);
            else if (k == 7) w.mfm_byte(rng() % 3 == 0 ? 0xFC : rng() & 1 ? 0xFE : rng() & 1 ? 0xFB : 0xF8);
            else if (k == 8) w.raw_bit(rng() & 1);
            else w.mfm_byte(value, rng() % 16 ? -1 : static_cast<int>(rng() % 8));
        }
    }
    return w.bytes(lsb_first);
}

TEST(BitstreamMatch, RandomCellStreams) {
    std::mt19937 rng(7);
    for (int iter = 0; iter < 4000; ++iter) {
        Options o = kAllOptions[rng() % 4];
        bool fm = rng() & 1;
        expect_match(token_stream(rng, fm, o.lsb_first, fm && o.phase_skip), o, "cells " + std::to_string(iter));
    }
}

TEST(BitstreamMatch, RandomBytesOfEveryShortLength) {
    std::mt19937 rng(99);
    for (int iter = 0; iter < 3000; ++iter) {
        // The first 800 rounds go through lengths 0 to 7 a hundred times each, where a decoder
        // that reads several bytes at once has to stop early; later ones are 0 to 199 bytes.
        std::size_t len = iter < 800 ? iter % 8 : rng() % 200;
        Bytes raw(len);
        for (auto& b : raw) b = static_cast<std::uint8_t>(rng());
        for (Options o : kAllOptions) expect_match(raw, o, "random bytes " + std::to_string(iter));
    }
}

// Data reads anywhere in a stream, at every bit order, skip and count, including
// reads that run out of stream or into broken cells.
TEST(BitstreamMatch, DataReadsAtRandomPlaces) {
    std::mt19937 rng(5);
    for (int iter = 0; iter < 3000; ++iter) {
        bool fm = rng() & 1;
        bool lsb = rng() & 1;
        EncTrack t = test::standard_track(fm, 1, 0, 2, static_cast<std::uint8_t>(rng() % 2));
        Bytes raw = test::encode_track_with_layout(t, lsb, false).raw;
        if (rng() % 3 == 0) mutate(raw, lsb, rng);
        // May be equal to the stream's size, which gives an empty field.
        std::size_t from = rng() % (raw.size() + 1);
        // Two in three fields are shorter than 64 bytes. With skip and count adding up to as much
        // as 58 bytes, many of these reads run out of cells.
        std::size_t len = rng() % 3 ? rng() % 64 : raw.size() - from;
        len = std::min(len, raw.size() - from);
        std::span<const std::uint8_t> field(raw.data() + from, len);
        std::uint32_t skip = rng() % 20;
        std::uint32_t count = rng() % 40;
        // Used for MFM alone, where a byte's first clock depends on the data bit before it; the FM
        // readers take no such argument.
        std::uint8_t prev = static_cast<std::uint8_t>(rng() % 4);
        unsigned first_bit = rng() % 9;  // 8 is refused by both
        Bytes a(count, 0x55), b(count, 0x55);
        bool ra = fm ? oracle::read_fm_data(field, lsb, first_bit, skip, count, a.data())
                     : oracle::read_mfm_data(field, lsb, first_bit, prev, skip, count, a.data());
        bool rb = fm ? read_fm_data(field, lsb, first_bit, skip, count, b.data())
                     : read_mfm_data(field, lsb, first_bit, prev, skip, count, b.data());
        ASSERT_EQ(ra, rb) << "iteration " << iter;
        // Compared after failed reads too: the decoder must leave the same bytes in the buffer as
        // the reference does, not just return false.
        ASSERT_EQ(a, b) << "iteration " << iter;
    }
}

}  // namespace
}  // namespace zota
