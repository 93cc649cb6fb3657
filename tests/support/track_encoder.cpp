/*
 * Encodes a described floppy track as raw MFM or FM cells. encode_track_with_layout walks the
 * description in track order and sends gaps, marks, fields and CRCs through a TrackWriter, which
 * counts decoded bytes while its CellWriter collects single raw bits; these are packed into bytes
 * at the end. The MFM clock depends on the data bit before it, so bytes must be written in stream
 * order. standard_track and the named formats make ready descriptions for it.
 */
#include "support/track_encoder.h"

#include <algorithm>

namespace zota::test {

namespace {

// Takes the running value first, so a field's CRC can continue from that of its mark; fields start
// from 0xFFFF.
std::uint16_t crc_bytes(std::uint16_t crc, const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes) {
        crc ^= static_cast<std::uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

class TrackWriter {
public:
    explicit TrackWriter(bool fm) : fm_(fm) {}

    void byte(std::uint8_t v) {
        if (fm_)
            out.fm_byte(v, 0xFF);
        else
            out.mfm_byte(v);
        ++decoded;
    }
    void run(std::uint8_t v, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) byte(v);
    }
    // MFM: three sync bytes then the mark byte. FM: the mark byte with its clock.
    void mark(std::uint8_t sync, int missing, std::uint8_t fm_clock, std::uint8_t value, MarkClock how) {
        if (fm_) {
            std::uint8_t clock = fm_clock;
            if (how == MarkClock::Present) clock = 0xFF;
            // Swaps the two special clocks: C7 becomes D7, and D7 becomes C7.
            if (how == MarkClock::WrongBit) clock = fm_clock == 0xC7 ? 0xD7 : 0xC7;
            out.fm_byte(value, clock);
            ++decoded;
            return;
        }
        int m = missing;
        if (how == MarkClock::Present) m = -1;
        // Bits 4 and 5 both have a clock in an ordinary A1 or C2, so dropping the other one still
        // gives a special but wrong pattern: A1 becomes 4429 instead of 4489.
        if (how == MarkClock::WrongBit) m = missing == 5 ? 4 : 5;
        for (int i = 0; i < 3; ++i) {
            out.mfm_byte(sync, m);
            ++decoded;
        }
        out.mfm_byte(value);
        ++decoded;
    }
    void crc(std::uint16_t v) {
        // The high byte goes first, as CRCs stand on the track.
        byte(static_cast<std::uint8_t>(v >> 8));
        byte(static_cast<std::uint8_t>(v));
    }
    std::uint32_t raw_offset(bool phase) const {
        // The phase bit is left out, so the division is exact: an MFM byte takes two raw bytes and
        // an FM byte four.
        return static_cast<std::uint32_t>((out.bit_count() - (phase ? 1 : 0)) / 8);
    }

    CellWriter out;
    std::uint32_t decoded = 0;

private:
    bool fm_;
};

}  // namespace

void CellWriter::mfm_byte(std::uint8_t value, int missing_clock) {
    for (int i = 0; i < 8; ++i) {
        std::uint8_t bit = (value >> (7 - i)) & 1;
        // A clock is written only between two 0 bits. prev_ carries over from the byte before, so
        // the first clock of a byte depends on its predecessor.
        bool clock = !(i == missing_clock || prev_ || bit);
        raw_bit(clock);
        raw_bit(bit);
        prev_ = bit;
    }
}

void CellWriter::fm_byte(std::uint8_t value, std::uint8_t clock) {
    for (int i = 0; i < 8; ++i) {
        raw_bit((clock >> (7 - i)) & 1);
        raw_bit(false);
        raw_bit((value >> (7 - i)) & 1);
        raw_bit(false);
    }
    // Keeps the MFM clock rule right if an MFM byte follows.
    prev_ = value & 1;
}

std::vector<std::uint8_t> CellWriter::bytes(bool lsb_first) const {
    std::vector<std::uint8_t> out((bits_.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits_.size(); ++i) {
        if (!bits_[i]) continue;
        int shift = lsb_first ? static_cast<int>(i % 8) : 7 - static_cast<int>(i % 8);
        out[i / 8] |= static_cast<std::uint8_t>(1u << shift);
    }
    return out;
}

std::vector<std::uint8_t> sector_pattern(std::uint8_t c, std::uint8_t h, std::uint8_t r, std::size_t size) {
    std::vector<std::uint8_t> d(size);
    // Wraps modulo 256. Sectors that differ only by 1 in r differ by 31 in each byte, so mixed-up
    // sectors show.
    for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<std::uint8_t>(i * 7 + r * 31 + c * 3 + h * 17);
    return d;
}

std::vector<std::uint8_t> sector_data(const EncSector& s) {
    if (!s.data.empty()) return s.data;
    // Size codes above 7 are held at 7, which gives 16384 bytes.
    return sector_pattern(s.c, s.h, s.r, std::size_t{128} << std::min<int>(s.n, 7));
}

EncodedTrack encode_track_with_layout(const EncTrack& t, bool lsb_first, bool fm_phase_bit) {
    const std::uint8_t gap = t.fm ? 0xFF : 0x4E;
    TrackWriter w(t.fm);
    EncodedTrack result;
    if (fm_phase_bit) w.out.raw_bit(false);

    w.run(gap, t.gap4a);
    w.run(0x00, t.sync);
    if (t.index_mark) w.mark(0xC2, 4, 0xD7, 0xFC, t.index_clock);
    w.run(gap, t.gap1);

    for (const EncSector& s : t.sectors) {
        w.run(0x00, s.sync);
        std::vector<std::uint8_t> id;
        // In MFM the CRC includes the three sync bytes, in FM it starts at the mark. Clock damage
        // does not change it, and a replaced mark is covered with its new value.
        if (!t.fm) id = {0xA1, 0xA1, 0xA1};
        id.push_back(s.id_mark.value_or(0xFE));
        w.mark(0xA1, 5, 0xC7, id.back(), s.id_clock);
        for (std::uint8_t b : {s.c, s.h, s.r, s.n}) {
            id.push_back(b);
            w.byte(b);
        }
        std::uint16_t id_crc = crc_bytes(0xFFFF, id);
        // Flips one bit of the CRC byte written first; the data CRC below is damaged in its second
        // byte.
        w.crc(s.bad_id_crc ? static_cast<std::uint16_t>(id_crc ^ 0x0100) : id_crc);
        w.run(gap, s.gap2);
        // Also skips gap 3 and adds no data_offset entry, so later offsets no longer line up with
        // sector indexes.
        if (s.omit_data_field) continue;

        w.run(0x00, s.gap2_sync);
        std::vector<std::uint8_t> dm;
        if (!t.fm) dm = {0xA1, 0xA1, 0xA1};
        dm.push_back(s.data_mark.value_or(s.deleted ? 0xF8 : 0xFB));
        w.mark(0xA1, 5, 0xC7, dm.back(), s.data_clock);
        // Taken after the mark and before the first data byte.
        result.data_offset.push_back(w.raw_offset(fm_phase_bit));
        std::vector<std::uint8_t> data = sector_data(s);
        for (std::uint8_t b : data) w.byte(b);
        std::uint16_t data_crc = crc_bytes(crc_bytes(0xFFFF, dm), data);
        w.crc(s.bad_data_crc ? static_cast<std::uint16_t>(data_crc ^ 0x0001) : data_crc);
        w.run(gap, s.gap3);
    }
    // The test keeps the unsigned difference from wrapping; a track already longer than length is
    // not cut.
    if (w.decoded < t.length) w.run(gap, t.length - w.decoded);

    result.raw = w.out.bytes(lsb_first);
    // Cuts raw only, so data offsets may point past its end.
    if (t.truncate_to && *t.truncate_to < result.raw.size()) result.raw.resize(*t.truncate_to);
    return result;
}

std::vector<std::uint8_t> encode_track(const EncTrack& track, bool lsb_first, bool fm_phase_bit) {
    return encode_track_with_layout(track, lsb_first, fm_phase_bit).raw;
}

EncTrack standard_track(bool fm, std::uint8_t cyl, std::uint8_t head, int count, std::uint8_t n,
                        std::uint32_t length) {
    EncTrack t;
    t.fm = fm;
    t.length = length;
    EncSector proto;
    proto.c = cyl;
    proto.h = head;
    proto.n = n;
    if (fm) {
        t.gap4a = 40;
        t.sync = 6;
        t.gap1 = 26;
        proto.sync = 6;
        proto.gap2 = 11;
        proto.gap2_sync = 6;
        proto.gap3 = n == 0 ? 27 : n == 1 ? 42 : 58;
    } else {
        proto.gap3 = n <= 1 ? 54 : n == 2 ? 84 : 116;
    }
    for (int i = 0; i < count; ++i) {
        EncSector s = proto;
        s.r = static_cast<std::uint8_t>(i + 1);
        t.sectors.push_back(s);
    }
    return t;
}

EncTrack track_2hd_8x1024(std::uint8_t cyl, std::uint8_t head) {
    // The layout takes 146 bytes before the sectors and 8 * 1202 for them, 9762 in all; 654 gap
    // bytes fill up to 10416.
    return standard_track(false, cyl, head, 8, 3, 10416);
}
EncTrack track_2hd_18x512(std::uint8_t cyl, std::uint8_t head) {
    return standard_track(false, cyl, head, 18, 2, 12500);
}
EncTrack track_2hd_26x128_fm(std::uint8_t cyl, std::uint8_t head) {
    // FM takes 73 bytes before the sectors and 26 * 188 for them, 4961 in all, leaving 247 gap
    // bytes.
    return standard_track(true, cyl, head, 26, 0, 5208);
}
EncTrack track_2dd_16x256(std::uint8_t cyl, std::uint8_t head) {
    return standard_track(false, cyl, head, 16, 1, 6250);
}

}  // namespace zota::test
