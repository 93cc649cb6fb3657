// IBM-style MFM and FM tracks laid down as recorded bit cells, the first cell of
// each stored byte in its least significant bit (the order of HFE files).
//
//   MFM: 16 cells per byte, clock then data; a clock is 1 only between two 0 data
//        bits. Marks drop one clock: A1 before data bit 5 (ID and data marks),
//        C2 before data bit 4 (index mark).
//   FM:  each FM cell (clock, data) stored as two cells "0 x", so that FM shares
//        the MFM cell rate: 32 cells, 4 stored bytes per byte. Clock pattern FF
//        for ordinary bytes, D7 for the index mark FC, C7 for FE, FB and F8.
//
//   track:  gap 4a | sync 00 | index mark | gap 1 | sectors | final gap
//   sector: sync 00 | ID mark | C H R N | CRC | gap 2 | sync 00 | data mark FB/F8
//           | data | CRC | gap 3           (gap 2 is followed by the next sector's
//                                           sync when the ID has no data field)
//
// The encoder writes into a buffer it is given and never past its end: whatever
// would not fit is dropped and the encoder remembers that it overflowed.
#pragma once

#include <cstdint>
#include <span>

namespace zota {

// Decoded bytes of the layout's fixed elements, per encoding.
struct IbmLayout {
    std::uint32_t stored_per_byte;  // stored bytes per decoded byte: 2 MFM, 4 FM
    std::uint32_t mark_bytes;       // an address mark: 4 MFM (three syncs and the mark), 1 FM
    std::uint8_t gap_byte;          // 4E MFM, FF FM
    // The customary lengths of the standard format.
    std::uint32_t gap4a, sync, gap1, gap2;
};

inline constexpr IbmLayout MFM_LAYOUT{2, 4, 0x4E, 80, 12, 50, 22};
inline constexpr IbmLayout FM_LAYOUT{4, 1, 0xFF, 40, 6, 26, 11};

inline const IbmLayout& ibm_layout(bool fm) { return fm ? FM_LAYOUT : MFM_LAYOUT; }

// The CRCs a drive records: ID over (A1 A1 A1) FE C H R N, data over (A1 A1 A1)
// FB or F8 and the data; the A1 syncs in MFM only.
std::uint16_t ibm_id_crc(bool fm, std::uint8_t c, std::uint8_t h, std::uint8_t r, std::uint8_t n);
std::uint16_t ibm_data_crc(bool fm, bool deleted, std::span<const std::uint8_t> data);

class TrackEncoder {
public:
    // The first byte is clocked as if a 0 data bit came before it.
    TrackEncoder(bool fm, std::span<std::uint8_t> out) : fm_(fm), out_(out) {}

    void run(std::uint8_t value, std::uint32_t count);
    void gap(std::uint32_t count) { run(fm_ ? 0xFF : 0x4E, count); }
    void sync(std::uint32_t count) { run(0x00, count); }
    void bytes(std::span<const std::uint8_t> data);
    void crc(std::uint16_t value);  // high byte first
    void index_mark();
    void id_mark();
    void data_mark(bool deleted);
    // The value repeated up to the end of the buffer, the last byte cut where the
    // buffer ends.
    void fill(std::uint8_t value);

    // Stored bytes written so far.
    std::size_t position() const { return at_; }
    bool overflowed() const { return overflow_; }

private:
    void put(const std::uint8_t* stored, std::size_t count);
    std::size_t room() const;

    bool fm_;
    std::span<std::uint8_t> out_;
    std::size_t at_ = 0;
    std::uint8_t prev_ = 0;  // MFM: last data bit written
    bool overflow_ = false;
};

}  // namespace zota
