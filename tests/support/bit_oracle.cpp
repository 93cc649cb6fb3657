/*
 * Decodes the raw bits of a floppy track, MFM or FM, into sectors with their gaps, marks and
 * checksums, one bit at a time, and describes how two results differ. decode_track first follows
 * the regular layout strictly, preamble and then sector after sector, and hands the rest to
 * scan_track, which finds marks at any bit offset and keeps damaged sectors with error flags.
 * Without a preamble, the first ID mark picks the encoding. BitReader carries the place in the
 * stream; for MFM the last data bit, prev, has to travel with it. read_sector_data later reads a
 * sector's bytes again from the offsets recorded here.
 */
#include "support/bit_oracle.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <vector>

namespace zota::oracle {

namespace {

std::uint32_t clamp_length(std::size_t size) {
    // A longer stream is cut rather than wrapped; a plain cast would turn a size of 2^32 into 0.
    return static_cast<std::uint32_t>(std::min<std::size_t>(size, std::numeric_limits<std::uint32_t>::max()));
}

std::uint8_t reverse8(std::uint8_t b) {
    // Mirrors the bit order, for example 0x01 to 0x80 and 0x12 to 0x48.
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i)) r = static_cast<std::uint8_t>(r | (0x80u >> i));
    return r;
}

// Runs longer than a u16 field keep their full length in the position arithmetic;
// only the recorded count stops at 65535.
std::uint16_t saturate16(std::uint32_t v) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 0xFFFF));
}

// The high byte comes first. If it fails, the low one is not read, so value means something just
// when the result is true. prev moves for MFM and is ignored for FM.
bool read_crc(BitReader& r, std::uint8_t& prev, bool fm, std::uint16_t& value) {
    std::uint8_t hi = 0, lo = 0;
    bool ok = fm ? fm_read_byte(r, 0xFF, hi) && fm_read_byte(r, 0xFF, lo)
                 : mfm_read_byte(r, prev, -1, hi) && mfm_read_byte(r, prev, -1, lo);
    value = static_cast<std::uint16_t>((hi << 8) | lo);
    return ok;
}

}  // namespace

void bit_reader_init(BitReader& r, const std::uint8_t* data, std::uint32_t length, bool lsb_first) {
    // The next unread bit sits at bit 31 of buffer, bit_count says how many bits are loaded from
    // there down, and position is the next byte to load, which runs ahead of what has been
    // consumed. The data are not copied and have to outlive the reader.
    r.lsb_first = lsb_first;
    r.buffer = 0;
    r.bit_count = 0;
    r.data = data;
    r.position = 0;
    r.length = length;
}

// Computed wide so that neither the stream length nor n can wrap.
bool bits_available(const BitReader& r, std::uint64_t n) {
    // n counts raw stream bytes, not bits: an MFM data byte takes 2 of them, an FM data byte 4.
    // Padding loaded past the end cancels out: with a 1-byte stream and a full buffer this gives
    // 32 + 8 * (1 - 4) = 8 bits.
    std::int64_t real = static_cast<std::int64_t>(r.bit_count) +
                        8 * (static_cast<std::int64_t>(r.length) - static_cast<std::int64_t>(r.position));
    return real >= static_cast<std::int64_t>(8 * n);
}

std::uint32_t peek_bits(BitReader& r, int n) {
    // Without this, the shift below would be by 32, which is undefined for a 32-bit value.
    if (n == 0) return 0;
    // Refilling up to at least 25 bits serves any n up to 25; the callers here ask for 7 at most.
    // Past the end zero bytes are loaded and position still advances, which keeps the count in
    // bits_available right. So reading never fails by itself, and callers must check the remaining
    // length.
    if (r.bit_count < n && r.bit_count <= 24) {
        while (r.bit_count <= 24) {
            std::uint8_t b = r.position < r.length ? r.data[r.position] : 0;
            // With the least significant bit first in time, the byte is mirrored so that the rest
            // of the code sees a single order.
            if (r.lsb_first) b = reverse8(b);
            r.buffer |= static_cast<std::uint32_t>(b) << (24 - r.bit_count);
            r.bit_count += 8;
            r.position += 1;
        }
    }
    return r.buffer >> (32 - n);
}

std::uint32_t get_bits(BitReader& r, int n) {
    std::uint32_t v = peek_bits(r, n);
    if (n == 0) return v;
    // A shift by the full width is undefined, so 32 bits are cleared explicitly.
    r.buffer = n >= 32 ? 0 : r.buffer << n;
    r.bit_count -= n;
    return v;
}

void crc16_update(std::uint16_t& crc, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        // Polynomial 0x1021, top bit first, with no final inversion. The caller sets the start
        // value, 0xFFFF here, and can feed a field in pieces: A1 A1 A1 leads to 0xCDB4 and a
        // following FE to 0xB230, while FM starts with the mark itself, and FE alone gives 0xEF21.
        crc ^= static_cast<std::uint16_t>(bytes[k] << 8);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
}

bool fm_read_byte(BitReader& r, std::uint8_t clock, std::uint8_t& byte) {
    // An FM bit takes four raw bits, two for the clock and two for the data, where "10" is a one
    // and "00" a zero. FE with clock C7 is therefore AA 22 2A A8. On failure byte is not written
    // and the reader stays inside the byte, so callers that want to go on must restore it.
    std::uint8_t v = 0;
    for (int i = 0; i < 8; ++i) {
        std::uint32_t c = get_bits(r, 2);
        std::uint32_t want = ((clock >> (7 - i)) & 1) ? 2 : 0;
        if (c != want) return false;
        std::uint32_t d = get_bits(r, 2);
        if (d == 1 || d == 3) return false;
        v = static_cast<std::uint8_t>((v << 1) | (d == 2 ? 1 : 0));
    }
    byte = v;
    return true;
}

bool fm_expect(BitReader& r, std::uint32_t count, std::uint8_t value, std::uint8_t clock) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t b = 0;
        if (!fm_read_byte(r, clock, b) || b != value) return false;
    }
    return true;
}

std::uint32_t fm_count_run(BitReader& r, std::uint8_t value) {
    std::uint32_t count = 0;
    for (;;) {
        // A byte that does not match has already moved the reader, so the state from before it is
        // put back and the next decoder starts at that byte.
        BitReader saved = r;
        if (!bits_available(r, 4)) break;
        std::uint8_t b = 0;
        if (!fm_read_byte(r, 0xFF, b) || b != value) {
            r = saved;
            break;
        }
        ++count;
    }
    return count;
}

bool mfm_read_byte(BitReader& r, std::uint8_t& prev, int missing, std::uint8_t& byte) {
    // An MFM bit is a clock bit and a data bit. The clock is 1 just between two zero data bits, so
    // the first one depends on prev, the last data bit of the byte before. missing names a bit,
    // counted from the top, whose clock has to be absent; -1 means none. A1 with 5 is 4489 and C2
    // with 4 is 5224, patterns that ordinary data cannot produce at these positions.
    std::uint8_t v = 0;
    for (int i = 0; i < 8; ++i) {
        std::uint32_t clock = get_bits(r, 1);
        std::uint32_t bit = get_bits(r, 1);
        bool must_be_zero = i == missing || prev == 1 || bit == 1;
        if (clock != (must_be_zero ? 0u : 1u)) return false;
        // prev changes even if a later bit fails, so whoever rewinds the reader has to rewind prev
        // as well.
        prev = static_cast<std::uint8_t>(bit);
        v = static_cast<std::uint8_t>((v << 1) | bit);
    }
    byte = v;
    return true;
}

bool mfm_expect(BitReader& r, std::uint32_t count, std::uint8_t value, std::uint8_t& prev, int missing) {
    // A mismatch leaves reader and prev where they stopped. That suits the strict decoders, which
    // give up on the first failure.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t b = 0;
        if (!mfm_read_byte(r, prev, missing, b) || b != value) return false;
    }
    return true;
}

std::uint32_t mfm_count_run(BitReader& r, std::uint8_t& prev, std::uint8_t value) {
    // The reader and prev are saved as a pair; restoring one alone would make the next byte fail
    // its first clock check.
    BitReader saved = r;
    std::uint8_t saved_prev = prev;
    std::uint32_t count = 0;
    if (!bits_available(r, 2)) return 0;
    for (;;) {
        std::uint8_t b = 0;
        if (!mfm_read_byte(r, prev, -1, b) || b != value) {
            r = saved;
            prev = saved_prev;
            break;
        }
        ++count;
        saved = r;
        saved_prev = prev;
        if (!bits_available(r, 2)) break;
    }
    return count;
}

bool decode_mfm_preamble(BitReader& r, std::uint8_t& prev, DecodedTrack& track, std::uint32_t& position) {
    // The counts are stored before the mark is confirmed, so a failed attempt leaves them set.
    // decode_track overwrites or clears them in that case.
    track.gap4a_count = mfm_count_run(r, prev, 0x4E);
    track.sync_count = mfm_count_run(r, prev, 0x00);
    // The index mark is three C2 bytes without the clock before bit 4, then FC with normal clocks.
    if (!bits_available(r, 6) || !mfm_expect(r, 3, 0xC2, prev, 4)) return false;
    if (!bits_available(r, 2) || !mfm_expect(r, 1, 0xFC, prev, -1)) return false;
    track.gap1_count = mfm_count_run(r, prev, 0x4E);
    // Positions are in raw stream bytes, 2 per data byte, and the 8 covers C2 C2 C2 FC. Runs of
    // 80, 12 and 50 bytes give 2 * 142 + 8 = 292. A failed preamble does not reach this line and
    // leaves position alone.
    position += 2 * (track.gap4a_count + track.sync_count + track.gap1_count) + 8;
    return true;
}

bool decode_fm_preamble(BitReader& r, DecodedTrack& track, std::uint32_t& position) {
    track.gap4a_count = fm_count_run(r, 0xFF);
    track.sync_count = fm_count_run(r, 0x00);
    // FM has no separate sync bytes: the mark byte itself carries the unusual clock, D7 for the
    // index mark.
    if (!bits_available(r, 4) || !fm_expect(r, 1, 0xFC, 0xD7)) return false;
    track.gap1_count = fm_count_run(r, 0xFF);
    // An FM data byte takes 4 raw bytes, and the single mark byte adds 4: runs of 40, 6 and 26
    // give 4 * 72 + 4 = 292.
    position += 4 * (track.gap4a_count + track.sync_count + track.gap1_count) + 4;
    return true;
}

bool decode_mfm_sector(BitReader& r, std::uint8_t& prev, std::uint8_t* sector_buffer, std::uint32_t& data_size,
                       DecodedSector& s, std::uint32_t& position) {
    static const std::uint8_t a1[3] = {0xA1, 0xA1, 0xA1};
    // The run lengths stay in 32-bit locals for the position arithmetic. s is filled along the way
    // and is incomplete when the result is false, while position changes at the very end, so after
    // a failure it still marks the end of the last whole sector.
    std::uint32_t sync = mfm_count_run(r, prev, 0x00);

    std::uint16_t crc = 0xFFFF;
    if (!bits_available(r, 6) || !mfm_expect(r, 3, 0xA1, prev, 5)) return false;
    crc16_update(crc, a1, 3);
    if (!bits_available(r, 2) || !mfm_expect(r, 1, 0xFE, prev, -1)) return false;
    const std::uint8_t fe = 0xFE;
    crc16_update(crc, &fe, 1);
    s.id_mark = 0xFEA1A1A1;

    std::uint8_t id[4] = {};
    for (int k = 0; k < 4; ++k) {
        if (!bits_available(r, 2) || !mfm_read_byte(r, prev, -1, id[k])) return false;
        // N 6 is 128 << 6 = 8192 bytes, the least that sector_buffer has to hold. A larger N would
        // write past such a buffer.
        if (k == 3 && id[3] > 6) return false;
        crc16_update(crc, &id[k], 1);
    }
    s.c = id[0];
    s.h = id[1];
    s.r = id[2];
    s.n = id[3];
    std::uint16_t recorded = 0;
    if (!bits_available(r, 4) || !read_crc(r, prev, false, recorded) || recorded != crc) return false;
    s.id_crc = recorded;

    std::uint32_t gap2 = mfm_count_run(r, prev, 0x4E);
    std::uint32_t gap2_sync = mfm_count_run(r, prev, 0x00);

    // The data field has its own checksum, which starts over and again includes the three A1
    // bytes.
    crc = 0xFFFF;
    if (!bits_available(r, 6) || !mfm_expect(r, 3, 0xA1, prev, 5)) return false;
    crc16_update(crc, a1, 3);
    std::uint8_t mark = 0;
    if (!bits_available(r, 2) || !mfm_read_byte(r, prev, -1, mark)) return false;
    if (mark != 0xFB && mark != 0xF8) return false;
    s.data_mark = mark == 0xFB ? 0xFBA1A1A1 : 0xF8A1A1A1;
    crc16_update(crc, &mark, 1);
    // The last bit of the mark, 1 for FB and 0 for F8, is kept because a later read that starts at
    // the data needs it to judge the first clock.
    s.mfm_prev_bit = prev;

    std::uint32_t size = 128u << s.n;
    // 28 is 14 data bytes: A1 A1 A1 FE, C H R N and two CRC bytes, then A1 A1 A1 and the data
    // mark. With runs of 12, 22 and 12 the data start 2 * 46 + 28 = 120 raw bytes after position.
    s.data_offset = position + 2 * (sync + gap2 + gap2_sync) + 28;
    s.data_raw_length = 2 * size;
    if (!read_mfm_data(r, prev, 0, size, sector_buffer)) return false;
    crc16_update(crc, sector_buffer, size);
    data_size = size;

    if (!bits_available(r, 4) || !read_crc(r, prev, false, recorded) || recorded != crc) return false;
    s.data_crc = recorded;

    std::uint32_t gap3 = mfm_count_run(r, prev, 0x4E);
    // A sector directly followed by something other than 4E is refused here, and position stays
    // put, so scan_track gets to look at it again.
    if (gap3 == 0) return false;

    s.sync_count = saturate16(sync);
    s.gap2_count = saturate16(gap2);
    s.gap2_sync_count = saturate16(gap2_sync);
    s.gap3_count = saturate16(gap3);
    // 20 is the ID field of 10 bytes, 12 the data mark and data CRC of 6. Runs of 12, 22 and 12,
    // 512 data bytes and a gap of 84 advance 92 + 20 + 1192 + 12 = 1316 raw bytes.
    position += 2 * (sync + gap2 + gap2_sync) + 20 + 2 * (size + gap3) + 12;
    return true;
}

bool decode_fm_sector(BitReader& r, std::uint8_t* sector_buffer, std::uint32_t& data_size, DecodedSector& s,
                      std::uint32_t& position) {
    // read_crc takes a previous bit for MFM; FM clocks do not depend on it.
    std::uint8_t unused_prev = 0;
    // Same course as decode_mfm_sector, with 4 raw bytes per data byte, single mark bytes with
    // clock C7 instead of A1 bytes, and FF as gap filler.
    std::uint32_t sync = fm_count_run(r, 0x00);

    std::uint16_t crc = 0xFFFF;
    if (!bits_available(r, 4) || !fm_expect(r, 1, 0xFE, 0xC7)) return false;
    const std::uint8_t fe = 0xFE;
    crc16_update(crc, &fe, 1);
    s.id_mark = 0xFE000000;

    std::uint8_t id[4] = {};
    for (int k = 0; k < 4; ++k) {
        if (!bits_available(r, 4) || !fm_read_byte(r, 0xFF, id[k])) return false;
        if (k == 3 && id[3] > 6) return false;
        crc16_update(crc, &id[k], 1);
    }
    s.c = id[0];
    s.h = id[1];
    s.r = id[2];
    s.n = id[3];
    std::uint16_t recorded = 0;
    if (!bits_available(r, 8) || !read_crc(r, unused_prev, true, recorded) || recorded != crc) return false;
    s.id_crc = recorded;

    std::uint32_t gap2 = fm_count_run(r, 0xFF);
    std::uint32_t gap2_sync = fm_count_run(r, 0x00);

    crc = 0xFFFF;
    std::uint8_t mark = 0;
    if (!bits_available(r, 4) || !fm_read_byte(r, 0xC7, mark)) return false;
    if (mark != 0xFB && mark != 0xF8) return false;
    s.data_mark = mark == 0xFB ? 0xFB000000 : 0xF8000000;
    crc16_update(crc, &mark, 1);

    std::uint32_t size = 128u << s.n;
    // 32 is 8 data bytes: the ID mark, C H R N, two CRC bytes and the data mark.
    s.data_offset = position + 4 * (sync + gap2 + gap2_sync) + 32;
    s.data_raw_length = 4 * size;
    if (!read_fm_data(r, 0, size, sector_buffer)) return false;
    crc16_update(crc, sector_buffer, size);
    data_size = size;

    if (!bits_available(r, 8) || !read_crc(r, unused_prev, true, recorded) || recorded != crc) return false;
    s.data_crc = recorded;

    std::uint32_t gap3 = fm_count_run(r, 0xFF);
    if (gap3 == 0) return false;

    s.sync_count = saturate16(sync);
    s.gap2_count = saturate16(gap2);
    s.gap2_sync_count = saturate16(gap2_sync);
    s.gap3_count = saturate16(gap3);
    // 28 is the ID field of 7 bytes, 12 the data mark and data CRC of 3.
    position += 4 * (sync + gap2 + gap2_sync) + 28 + 4 * (size + gap3) + 12;
    return true;
}

bool read_mfm_data(BitReader& r, std::uint8_t& prev, std::uint32_t skip, std::uint32_t count, std::uint8_t* dest) {
    // The sum is made in 64 bits, so a large skip and count cannot wrap and pass the check. After
    // it, a false result can come from a clock error, with dest partly written.
    if (!bits_available(r, 2 * (static_cast<std::uint64_t>(skip) + count))) return false;
    std::uint8_t b = 0;
    // Skipped bytes are decoded too: they carry prev forward, and a clock error in them fails the
    // read like one in the wanted part.
    for (std::uint32_t i = 0; i < skip; ++i)
        if (!mfm_read_byte(r, prev, -1, b)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!mfm_read_byte(r, prev, -1, b)) return false;
        dest[i] = b;
    }
    return true;
}

bool read_fm_data(BitReader& r, std::uint32_t skip, std::uint32_t count, std::uint8_t* dest) {
    if (!bits_available(r, 4 * (static_cast<std::uint64_t>(skip) + count))) return false;
    std::uint8_t b = 0;
    for (std::uint32_t i = 0; i < skip; ++i)
        if (!fm_read_byte(r, 0xFF, b)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!fm_read_byte(r, 0xFF, b)) return false;
        dest[i] = b;
    }
    return true;
}

std::int64_t bits_left(const BitReader& r) {
    return static_cast<std::int64_t>(r.bit_count) +
           8 * (static_cast<std::int64_t>(r.length) - static_cast<std::int64_t>(r.position));
}

// An empty buffer with `position` at byte k is the state after consuming 8k bits.
BitReader reader_at(const std::uint8_t* data, std::uint32_t length, bool lsb_first, std::uint64_t bit) {
    BitReader r;
    bit_reader_init(r, data, length, lsb_first);
    // Bit 21, for instance, sets position to 2 and then drops 5 bits.
    r.position = static_cast<std::uint32_t>(std::min<std::uint64_t>(bit / 8, 0xFFFFFFFFu));
    get_bits(r, static_cast<int>(bit % 8));
    return r;
}

MarkKind read_mark(BitReader& r, bool fm) {
    // Works on a copy, so the caller's reader moves just when a known mark was found.
    BitReader t = r;
    if (bits_left(t) < (fm ? 32 : 64)) return MARK_NONE;
    std::uint8_t b = 0;
    if (fm) {
        if (!fm_read_byte(t, 0xC7, b)) return MARK_NONE;
    } else {
        // The bit before the mark is not needed: A1 starts with a 1, whose clock is 0 whatever
        // came before.
        std::uint8_t prev = 0;
        if (!mfm_expect(t, 3, 0xA1, prev, 5) || !mfm_read_byte(t, prev, -1, b)) return MARK_NONE;
    }
    MarkKind kind = b == 0xFE ? MARK_ID : b == 0xFB ? MARK_DATA : b == 0xF8 ? MARK_DELETED : MARK_NONE;
    if (kind != MARK_NONE) r = t;
    return kind;
}

bool mfm_read_byte_lenient(BitReader& r, std::uint8_t& prev, std::uint8_t& byte) {
    // Same rule as mfm_read_byte, but a wrong clock is noted instead of ending the read. All 16
    // raw bits are consumed and byte is always set, so later bytes stay in step.
    bool clean = true;
    std::uint8_t v = 0;
    for (int i = 0; i < 8; ++i) {
        std::uint32_t clock = get_bits(r, 1);
        std::uint32_t bit = get_bits(r, 1);
        bool must_be_zero = prev == 1 || bit == 1;
        if (clock != (must_be_zero ? 0u : 1u)) clean = false;
        prev = static_cast<std::uint8_t>(bit);
        v = static_cast<std::uint8_t>((v << 1) | bit);
    }
    byte = v;
    return clean;
}

bool fm_read_byte_lenient(BitReader& r, std::uint8_t& byte) {
    bool clean = true;
    std::uint8_t v = 0;
    for (int i = 0; i < 8; ++i) {
        if (get_bits(r, 2) != 2) clean = false;
        std::uint32_t d = get_bits(r, 2);
        if (d == 1 || d == 3) clean = false;
        // The first bit of the data pair decides, so "11" counts as 1 and "01" as 0; both are
        // reported as errors.
        v = static_cast<std::uint8_t>((v << 1) | (d >> 1));
    }
    byte = v;
    return clean;
}

namespace {

std::uint32_t raw_bit(const std::uint8_t* data, std::uint32_t length, bool lsb_first, std::uint64_t i) {
    // Bits past the end read as 0, which lets Window reach beyond the stream.
    if (i / 8 >= length) return 0;
    std::uint8_t b = data[i / 8];
    return lsb_first ? (b >> (i % 8)) & 1u : (b >> (7 - i % 8)) & 1u;
}

// The raw bits of a mark as a drive writes them, first bit highest: MFM A1 A1 A1
// (clock missing before bit 5) and the mark byte in 64 bits, FM the mark byte with
// clock C7 in the top 32.
std::uint64_t mark_bits_of(bool fm, std::uint8_t mark) {
    std::uint64_t v = 0;
    if (fm) {
        // Each turn adds clock, 0, data, 0, the cell layout that fm_read_byte expects. FE becomes
        // AA222AA8.
        for (int i = 7; i >= 0; --i) v = (v << 4) | (((0xC7u >> i) & 1) << 3) | (((mark >> i) & 1u) << 1);
        return v << 32;
    }
    std::uint32_t prev = 0;
    const std::uint8_t bytes[4] = {0xA1, 0xA1, 0xA1, mark};
    for (int k = 0; k < 4; ++k)
        for (int i = 7; i >= 0; --i) {
            std::uint32_t bit = (bytes[k] >> i) & 1;
            std::uint32_t clock = (k < 3 && i == 2) || prev || bit ? 0 : 1;  // bit 5 from the top is i == 2
            // FE after the three A1 bytes gives 4489 4489 4489 5554, FB ends in 5545 and F8 in
            // 554A.
            v = (v << 2) | (clock << 1) | bit;
            prev = bit;
        }
    return v;
}

// Raw bits pos .. pos + 63 (zero past the end), slid one bit at a time.
class Window {
public:
    Window(const std::uint8_t* data, std::uint32_t length, bool lsb_first, std::uint64_t pos)
        : data_(data), length_(length), lsb_(lsb_first), pos_(pos) {
        // bits_ is already 0 here because its default initializer runs before the constructor
        // body.
        for (int i = 0; i < 64; ++i) bits_ = (bits_ << 1) | raw_bit(data, length, lsb_first, pos + i);
    }
    std::uint64_t bits() const { return bits_; }
    std::uint64_t pos() const { return pos_; }
    void next() {
        // The new bit is the one 64 after the old start, so it must be fetched before pos_ moves.
        bits_ = (bits_ << 1) | raw_bit(data_, length_, lsb_, pos_ + 64);
        ++pos_;
    }

private:
    const std::uint8_t* data_;
    std::uint32_t length_;
    bool lsb_;
    std::uint64_t pos_;
    std::uint64_t bits_ = 0;
};

// Whether one of the encoding's marks could start at the window: its bits equal
// those of a mark (the rules then decide, through read_mark).
bool looks_like_mark(const Window& w, bool fm) {
    // Built once, on the first call.
    static const std::uint64_t patterns[2][3] = {
        {mark_bits_of(false, 0xFE), mark_bits_of(false, 0xFB), mark_bits_of(false, 0xF8)},
        {mark_bits_of(true, 0xFE), mark_bits_of(true, 0xFB), mark_bits_of(true, 0xF8)},
    };
    const std::uint64_t* p = patterns[fm ? 1 : 0];
    // All three start with the same 16 bits.
    if ((w.bits() >> 48) != (p[0] >> 48)) return false;
    // An FM mark fills just the upper 32 bits; what follows it must not take part in the
    // comparison.
    const std::uint64_t bits = w.bits() & (fm ? 0xFFFFFFFF00000000ull : ~0ull);
    return bits == p[0] || bits == p[1] || bits == p[2];
}

// The first mark at a bit position from `from` on; `after` is left just past it.
MarkKind find_mark(const std::uint8_t* data, std::uint32_t length, bool lsb_first, bool fm, std::uint64_t from,
                   std::uint64_t& at, BitReader& after) {
    const std::uint64_t total = 8 * static_cast<std::uint64_t>(length);
    const unsigned bits = fm ? 32 : 64;
    // The whole mark has to lie inside the stream, so the zeros that Window supplies past the end
    // cannot complete one. at and after stay untouched when nothing is found.
    for (Window w(data, length, lsb_first, from); w.pos() + bits <= total; w.next()) {
        if (!looks_like_mark(w, fm)) continue;
        BitReader t = reader_at(data, length, lsb_first, w.pos());
        MarkKind kind = read_mark(t, fm);
        if (kind != MARK_NONE) {
            at = w.pos();
            after = t;
            return kind;
        }
    }
    return MARK_NONE;
}

// 00 bytes that end at raw bit `end`, on that bit's cell grid, none before `floor`.
std::uint32_t zeros_before(const std::uint8_t* data, std::uint32_t length, bool lsb_first, bool fm,
                           std::uint64_t end, std::uint64_t floor) {
    const unsigned bits = fm ? 32 : 16;
    std::uint32_t count = 0;
    // Written as a sum so that the unsigned end minus bits cannot drop below zero or pass floor.
    while (end >= floor + bits) {
        const std::uint64_t start = end - bits;
        bool zero = true;
        for (unsigned i = 0; i < 8 && zero; ++i) {
            if (fm) {
                // clock cell "10", data cell "00"
                const std::uint64_t b = start + 4 * i;
                zero = raw_bit(data, length, lsb_first, b) == 1 && raw_bit(data, length, lsb_first, b + 1) == 0 &&
                       raw_bit(data, length, lsb_first, b + 2) == 0 && raw_bit(data, length, lsb_first, b + 3) == 0;
            } else {
                // The clock before a 0 data bit is 1 unless the data bit before it is 1.
                std::uint32_t prev = 0;
                // On this grid the raw bit just before a byte is the last data bit of the byte
                // before it. After a 1 the first clock of a 00 byte is 0, and such a byte still
                // counts.
                if (i == 0 && start > 0) prev = raw_bit(data, length, lsb_first, start - 1);
                const std::uint64_t b = start + 2 * i;
                zero = raw_bit(data, length, lsb_first, b) == (prev ? 0u : 1u) &&
                       raw_bit(data, length, lsb_first, b + 1) == 0;
            }
        }
        if (!zero) break;
        ++count;
        end = start;
    }
    return count;
}

}  // namespace

void scan_track(const std::uint8_t* stream, std::uint32_t length, bool lsb_first, bool fm, std::uint64_t from,
                DecodedTrack& track) {
    const std::uint64_t total = 8 * static_cast<std::uint64_t>(length);
    const unsigned mark_bits = fm ? 32 : 64;
    const unsigned byte_bits = fm ? 32 : 16;
    static const std::uint8_t a1[3] = {0xA1, 0xA1, 0xA1};
    std::uint64_t p = from;
    for (;;) {
        std::uint64_t id_at = 0;
        BitReader r;
        MarkKind kind = find_mark(stream, length, lsb_first, fm, p, id_at, r);
        if (kind == MARK_NONE) return;
        if (kind != MARK_ID) {  // data field without ID
            // Continues right behind the mark, since its data may hold anything, including the
            // next ID mark.
            p = id_at + mark_bits;
            continue;
        }
        // C H R N and two CRC bytes have to fit. This also keeps id_end within the stream, so the
        // unsigned total - id_end below cannot wrap.
        if (bits_left(r) < 6 * static_cast<std::int64_t>(byte_bits)) {
            p = id_at + mark_bits;
            continue;
        }
        std::uint8_t prev = 0;  // FE ends in a 0 bit
        std::uint8_t id[6] = {};
        for (int k = 0; k < 6; ++k) {
            if (fm)
                fm_read_byte_lenient(r, id[k]);
            else
                mfm_read_byte_lenient(r, prev, id[k]);
        }
        // For MFM 64 + 96 = 160 raw bits after the start of the mark, for FM 32 + 192 = 224.
        const std::uint64_t id_end = id_at + mark_bits + 6 * byte_bits;
        if (id[3] > 6) {
            p = id_end;
            continue;
        }
        std::uint16_t crc = 0xFFFF;
        if (!fm) crc16_update(crc, a1, 3);
        const std::uint8_t fe = 0xFE;
        crc16_update(crc, &fe, 1);
        crc16_update(crc, id, 4);
        const std::uint16_t id_computed = crc;
        const std::uint16_t id_recorded = static_cast<std::uint16_t>((id[4] << 8) | id[5]);
        const std::uint32_t gap2 = fm ? fm_count_run(r, 0xFF) : mfm_count_run(r, prev, 0x4E);

        std::uint64_t data_at = 0;
        BitReader d;
        // Whatever mark comes next decides, at any distance: a data mark belongs to this ID,
        // another ID mark means that this one has no data field.
        MarkKind data_kind = find_mark(stream, length, lsb_first, fm, id_end, data_at, d);
        if (data_kind == MARK_NONE || data_kind == MARK_ID) {  // ID without data field
            const std::uint64_t wait = fm ? 30 : 43;
            // An ID alone is kept just if its CRC is right. If no further mark follows, there must
            // also be room for 43 MFM or 30 FM bytes, 688 or 960 raw bits, before the end of the
            // stream.
            if (id_recorded == id_computed && (data_kind == MARK_ID || total - id_end >= wait * byte_bits)) {
                DecodedSector s;
                s.id_mark = fm ? 0xFE000000 : 0xFEA1A1A1;
                s.c = id[0];
                s.h = id[1];
                s.r = id[2];
                s.n = id[3];
                s.id_crc = id_recorded;
                s.no_data = 1;
                s.sync_count = saturate16(zeros_before(stream, length, lsb_first, fm, id_at, p));
                s.gap2_count = saturate16(gap2);
                track.sectors.push_back(s);
            }
            if (data_kind == MARK_NONE) return;
            // Resuming at the end of this ID lets the next turn find the other ID mark and treat
            // it as a sector of its own.
            p = id_end;
            continue;
        }
        const std::uint32_t size = 128u << id[3];
        const std::uint64_t data_start = data_at + mark_bits;
        // The data and their two CRC bytes have to fit; if not, the sector is dropped and the
        // search goes on behind the data mark.
        if (total - data_start < (std::uint64_t{size} + 2) * byte_bits) {
            p = data_start;
            continue;
        }
        const std::uint8_t mark = data_kind == MARK_DELETED ? 0xF8 : 0xFB;
        std::vector<std::uint8_t> data(size);
        bool clean = true;
        // The first data clock is judged against the last bit of the mark, 1 for FB and 0 for F8.
        prev = mark & 1;
        for (std::uint32_t i = 0; i < size; ++i) {
            // The read comes before the && on purpose: written the other way round, the first
            // error would stop all further reads. Clock errors in the CRC bytes do not count
            // towards this flag.
            bool ok = fm ? fm_read_byte_lenient(d, data[i]) : mfm_read_byte_lenient(d, prev, data[i]);
            clean = clean && ok;
        }
        std::uint8_t recorded[2] = {};
        for (int k = 0; k < 2; ++k) {
            if (fm)
                fm_read_byte_lenient(d, recorded[k]);
            else
                mfm_read_byte_lenient(d, prev, recorded[k]);
        }
        crc = 0xFFFF;
        if (!fm) crc16_update(crc, a1, 3);
        crc16_update(crc, &mark, 1);
        crc16_update(crc, data.data(), size);
        const std::uint16_t data_recorded = static_cast<std::uint16_t>((recorded[0] << 8) | recorded[1]);
        const std::uint32_t gap3 = fm ? fm_count_run(d, 0xFF) : mfm_count_run(d, prev, 0x4E);

        DecodedSector s;
        s.id_mark = fm ? 0xFE000000 : 0xFEA1A1A1;
        s.c = id[0];
        s.h = id[1];
        s.r = id[2];
        s.n = id[3];
        s.id_crc = id_recorded;
        s.id_crc_error = id_recorded != id_computed ? 1 : 0;
        s.data_mark = fm ? (mark == 0xFB ? 0xFB000000 : 0xF8000000) : (mark == 0xFB ? 0xFBA1A1A1 : 0xF8A1A1A1);
        s.mfm_prev_bit = fm ? 0 : mark & 1;
        // Split into whole bytes and a bit offset: data that start at raw bit 1003 get offset 125
        // and bit 3.
        s.data_offset = static_cast<std::uint32_t>(data_start / 8);
        s.data_bit = static_cast<std::uint8_t>(data_start % 8);
        s.data_raw_length = size * (fm ? 4 : 2);
        s.data_crc = data_recorded;
        s.data_crc_error = data_recorded != crc ? 1 : 0;
        s.data_clock_error = clean ? 0 : 1;
        // p still holds where this search began, so zeros that belong to the sector before are not
        // counted. It must not be moved before this line.
        s.sync_count = saturate16(zeros_before(stream, length, lsb_first, fm, id_at, p));
        s.gap2_count = saturate16(gap2);
        s.gap2_sync_count = saturate16(zeros_before(stream, length, lsb_first, fm, data_at, id_end));
        s.gap3_count = saturate16(gap3);
        track.sectors.push_back(s);
        // Steps over data, CRC and gap, so that bytes inside the data that look like a mark do not
        // start a sector.
        p = data_start + (std::uint64_t{size} + 2 + gap3) * byte_bits;
    }
}

ResultCode decode_track(const std::uint8_t* stream, std::uint32_t length, bool lsb_first, bool fm_phase_skip,
                        std::uint8_t* sector_buffer, DecodedTrack& track) {
    return guard_no_memory([&]() -> ResultCode {
        track.sectors.clear();
        track.gap4a_count = track.sync_count = track.gap1_count = 0;
        BitReader r;
        bit_reader_init(r, stream, length, lsb_first);
        std::uint32_t position = 0;
        std::uint8_t prev = 0;
        std::uint32_t size = 0;
        if (decode_mfm_preamble(r, prev, track, position)) {
            track.encoding = TRACK_MFM;
            for (;;) {
                DecodedSector s;
                // sector_buffer is reused for each sector and serves the checksum; the bytes are
                // not kept in the track.
                if (!decode_mfm_sector(r, prev, sector_buffer, size, s, position)) break;
                track.sectors.push_back(s);
            }
            // The reader may have stopped anywhere inside a failed sector, so the scan starts from
            // position, the end of the last whole one.
            scan_track(stream, length, lsb_first, false, 8 * std::uint64_t{position}, track);
        } else {
            // The MFM attempt has moved the reader, so FM starts afresh, one raw bit later if
            // asked.
            bit_reader_init(r, stream, length, lsb_first);
            if (fm_phase_skip) get_bits(r, 1);
            if (decode_fm_preamble(r, track, position)) {
                track.encoding = TRACK_FM;
                for (;;) {
                    DecodedSector s;
                    if (!decode_fm_sector(r, sector_buffer, size, s, position)) break;
                    // Positions count from the start of decoding, one raw bit in.
                    s.data_bit = fm_phase_skip ? 1 : 0;
                    track.sectors.push_back(s);
                }
                scan_track(stream, length, lsb_first, true, 8 * std::uint64_t{position} + (fm_phase_skip ? 1 : 0),
                           track);
            } else {
                // No preamble: the first ID mark of either encoding, at any bit.
                track.encoding = TRACK_NONE;
                track.gap4a_count = track.sync_count = track.gap1_count = 0;
                const std::uint64_t total = 8 * std::uint64_t{length};
                // The bound is the shorter FM mark, hence the separate length check for MFM
                // inside. A data mark does not choose the encoding, since just an ID mark ends the
                // loop. t can be shared: MFM marks begin with 4489 and FM marks with AA22, so one
                // position cannot match both.
                for (Window w(stream, length, lsb_first, 0); w.pos() + 32 <= total; w.next()) {
                    BitReader t = reader_at(stream, length, lsb_first, w.pos());
                    if (w.pos() + 64 <= total && looks_like_mark(w, false) && read_mark(t, false) == MARK_ID) {
                        track.encoding = TRACK_MFM;
                        break;
                    }
                    if (looks_like_mark(w, true) && read_mark(t, true) == MARK_ID) {
                        track.encoding = TRACK_FM;
                        break;
                    }
                }
                // The scan starts again at bit 0 in the encoding found.
                if (track.encoding != TRACK_NONE) scan_track(stream, length, lsb_first, track.encoding == TRACK_FM, 0, track);
            }
        }
        track.stream_length = length;
        track.sector_count = static_cast<std::uint32_t>(track.sectors.size());
        return RESULT_OK;
    });
}

ResultCode decode_track(std::span<const std::uint8_t> stream, bool lsb_first, bool fm_phase_skip,
                        DecodedTrack& track) {
    // 128 << 6, the largest sector that the strict decoders accept.
    std::vector<std::uint8_t> sector_buffer(8192);
    return decode_track(stream.data(), clamp_length(stream.size()), lsb_first, fm_phase_skip, sector_buffer.data(), track);
}

bool read_mfm_data(std::span<const std::uint8_t> raw, bool lsb_first, unsigned first_bit, std::uint8_t prev_bit,
                   std::uint32_t skip, std::uint32_t count, std::uint8_t* dest, bool lenient) {
    // first_bit is an offset within the first byte; whole bytes are skipped by moving raw.
    if (first_bit > 7) return false;
    BitReader r;
    bit_reader_init(r, raw.data(), clamp_length(raw.size()), lsb_first);
    get_bits(r, static_cast<int>(first_bit));
    // Values other than 1 count as 0.
    std::uint8_t prev = prev_bit == 1 ? 1 : 0;
    if (!lenient) return read_mfm_data(r, prev, skip, count, dest);
    // Leniency covers clock errors, not length: a field that is too short still fails, before dest
    // is touched.
    if (!bits_available(r, 2 * (static_cast<std::uint64_t>(skip) + count))) return false;
    std::uint8_t b = 0;
    for (std::uint32_t i = 0; i < skip; ++i) mfm_read_byte_lenient(r, prev, b);
    for (std::uint32_t i = 0; i < count; ++i) mfm_read_byte_lenient(r, prev, dest[i]);
    return true;
}

bool read_fm_data(std::span<const std::uint8_t> raw, bool lsb_first, unsigned first_bit, std::uint32_t skip,
                  std::uint32_t count, std::uint8_t* dest, bool lenient) {
    if (first_bit > 7) return false;
    BitReader r;
    bit_reader_init(r, raw.data(), clamp_length(raw.size()), lsb_first);
    get_bits(r, static_cast<int>(first_bit));
    if (!lenient) return read_fm_data(r, skip, count, dest);
    // FM needs no previous bit, so apart from the 4 raw bytes per data byte this is the MFM case
    // again.
    if (!bits_available(r, 4 * (static_cast<std::uint64_t>(skip) + count))) return false;
    std::uint8_t b = 0;
    for (std::uint32_t i = 0; i < skip; ++i) fm_read_byte_lenient(r, b);
    for (std::uint32_t i = 0; i < count; ++i) fm_read_byte_lenient(r, dest[i]);
    return true;
}

bool read_sector_data(std::span<const std::uint8_t> stream, bool lsb_first, std::int32_t encoding,
                      const DecodedSector& sector, std::uint32_t skip, std::uint32_t count, std::uint8_t* dest) {
    if (encoding != TRACK_MFM && encoding != TRACK_FM) return false;
    if (sector.no_data) {
        // There is nothing to read for an ID without a data field, so the caller gets zeros and
        // success.
        std::fill_n(dest, count, std::uint8_t{0});
        return true;
    }
    if (sector.data_offset > stream.size()) return false;
    // Data that start inside a byte reach into one more: 512 MFM bytes at bit 3 span 1025 raw
    // bytes. The spare bits are fewer than a data byte needs, so reading past the sector's end
    // still fails.
    std::size_t length = sector.data_raw_length + (sector.data_bit ? 1u : 0u);
    length = std::min(length, stream.size() - sector.data_offset);
    std::span<const std::uint8_t> field = stream.subspan(sector.data_offset, length);
    // The strict reader would refuse a field that was recorded with clock errors, so those are
    // read leniently.
    const bool lenient = sector.data_clock_error != 0;
    return encoding == TRACK_FM
               ? read_fm_data(field, lsb_first, sector.data_bit, skip, count, dest, lenient)
               : read_mfm_data(field, lsb_first, sector.data_bit, sector.mfm_prev_bit, skip, count, dest, lenient);
}

std::string describe_difference(const DecodedTrack& want, const DecodedTrack& got) {
    std::ostringstream out;
    auto field = [&](const char* name, std::uint64_t a, std::uint64_t b) {
        // Nothing is written once out holds text, so just the first difference is reported, as in
        // "gap1_count: want 50, got 49". An empty result means that all compared fields agree.
        if (a != b && out.tellp() == 0) out << name << ": want " << a << ", got " << b;
    };
    field("stream_length", want.stream_length, got.stream_length);
    // Going through 32 bits keeps a negative value from being extended to 64 before it is printed.
    field("encoding", static_cast<std::uint32_t>(want.encoding), static_cast<std::uint32_t>(got.encoding));
    field("sector_count", want.sector_count, got.sector_count);
    field("gap4a_count", want.gap4a_count, got.gap4a_count);
    field("sync_count", want.sync_count, got.sync_count);
    field("gap1_count", want.gap1_count, got.gap1_count);
    field("sectors.size()", want.sectors.size(), got.sectors.size());
    // Stops at the shorter list to stay in range; a difference in length has been reported by
    // then, so the loop does not run in that case.
    for (std::size_t i = 0; i < std::min(want.sectors.size(), got.sectors.size()) && out.tellp() == 0; ++i) {
        const DecodedSector& a = want.sectors[i];
        const DecodedSector& b = got.sectors[i];
        field("sync_count", a.sync_count, b.sync_count);
        field("gap2_count", a.gap2_count, b.gap2_count);
        field("gap2_sync_count", a.gap2_sync_count, b.gap2_sync_count);
        field("gap3_count", a.gap3_count, b.gap3_count);
        field("id_crc", a.id_crc, b.id_crc);
        field("data_crc", a.data_crc, b.data_crc);
        field("id_mark", a.id_mark, b.id_mark);
        field("c", a.c, b.c);
        field("h", a.h, b.h);
        field("r", a.r, b.r);
        field("n", a.n, b.n);
        field("data_mark", a.data_mark, b.data_mark);
        field("mfm_prev_bit", a.mfm_prev_bit, b.mfm_prev_bit);
        field("data_offset", a.data_offset, b.data_offset);
        field("data_bit", a.data_bit, b.data_bit);
        field("id_crc_error", a.id_crc_error, b.id_crc_error);
        field("data_crc_error", a.data_crc_error, b.data_crc_error);
        field("data_clock_error", a.data_clock_error, b.data_clock_error);
        field("data_raw_length", a.data_raw_length, b.data_raw_length);
        field("no_data", a.no_data, b.no_data);
        // Runs at most once, because the loop ends as soon as out holds text. The index counts
        // from 0.
        if (out.tellp() != 0) out << " (sector " << i << ")";
    }
    return out.str();
}

}  // namespace zota::oracle
