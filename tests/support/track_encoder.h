// Test encoder for MFM and FM track streams, built from a readable description.
//
// A track is written in the standard IBM layout:
//
//   MFM: gap4a x 4E | sync x 00 | C2 C2 C2 (clock missing before bit 4) FC | gap1 x 4E
//        per sector: sync x 00 | A1 A1 A1 (clock missing before bit 5) FE | C H R N | CRC
//                    | gap2 x 4E | gap2_sync x 00 | A1 A1 A1 FB/F8 | data | CRC | gap3 x 4E
//        then 4E up to `length` decoded bytes.
//   FM:  the same with gap FF, marks FC/D7 (index), FE/C7 (ID), FB or F8/C7 (data).
//
// MFM takes 2 raw bits per data bit (clock, data); FM takes 4 (clock cell, data cell,
// each cell "10" for 1 and "00" for 0), i.e. FM recorded at the MFM cell rate.
// CRCs are CRC-16/CCITT-FALSE over marks, ID and data, as a drive writes them.
// Every element can be damaged on purpose through the switches below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zota::test {

// How an address mark's sync bytes are clocked (MFM A1/C2; FM: the mark's clock pattern).
enum class MarkClock {
    Missing,   // correct: MFM clock bit missing where it should be, FM special clock pattern
    Present,   // damaged: ordinary clocks (MFM no missing clock, FM clock FF)
    WrongBit,  // damaged: MFM clock missing before another data bit, FM another special pattern
};

struct EncSector {
    std::uint8_t c = 0, h = 0, r = 1, n = 2;
    std::vector<std::uint8_t> data;  // empty: sector_pattern(c, h, r, 128 << min(n, 7))
    bool deleted = false;            // data mark F8 instead of FB
    std::uint32_t sync = 12, gap2 = 22, gap2_sync = 12, gap3 = 54;

    // Damage switches.
    bool bad_id_crc = false;
    bool bad_data_crc = false;
    MarkClock id_clock = MarkClock::Missing;
    MarkClock data_clock = MarkClock::Missing;
    std::optional<std::uint8_t> id_mark;    // replaces FE
    std::optional<std::uint8_t> data_mark;  // replaces FB / F8
    bool omit_data_field = false;           // ID field and gap 2 only
};

struct EncTrack {
    bool fm = false;
    std::uint32_t gap4a = 80, sync = 12, gap1 = 50;
    bool index_mark = true;
    MarkClock index_clock = MarkClock::Missing;
    std::vector<EncSector> sectors;
    std::uint32_t length = 0;                 // pad with gap bytes to this many decoded bytes
    std::optional<std::size_t> truncate_to;   // keep only this many raw bytes
};

struct EncodedTrack {
    std::vector<std::uint8_t> raw;
    // Per sector with a data field: raw byte offset of its first data byte, counted
    // from the first raw bit after the phase bit.
    std::vector<std::uint32_t> data_offset;
};

// Raw bytes of the track. lsb_first: first raw bit in bit 0 of each byte (HFE),
// otherwise in bit 7 (FDX). fm_phase_bit: one 0 raw bit before the track, as a
// stream that starts half a cell early. The last byte is padded with 0 bits.
std::vector<std::uint8_t> encode_track(const EncTrack& track, bool lsb_first, bool fm_phase_bit = false);
EncodedTrack encode_track_with_layout(const EncTrack& track, bool lsb_first, bool fm_phase_bit = false);

// The data a sector without explicit data carries: byte i = i * 7 + r * 31 + c * 3 + h * 17.
std::vector<std::uint8_t> sector_pattern(std::uint8_t c, std::uint8_t h, std::uint8_t r, std::size_t size);
// The data encode_track writes for the sector.
std::vector<std::uint8_t> sector_data(const EncSector& sector);

// Sectors R = 1 .. count with the usual gaps of their encoding and size; `length`
// decoded bytes per track side (0: no closing gap).
EncTrack standard_track(bool fm, std::uint8_t cyl, std::uint8_t head, int count, std::uint8_t n,
                        std::uint32_t length = 0);
// 2HD, 8 x 1024, MFM, 360 rpm: 10416 decoded bytes per side.
EncTrack track_2hd_8x1024(std::uint8_t cyl, std::uint8_t head);
// 2HD, 18 x 512, MFM, 300 rpm: 12500 decoded bytes.
EncTrack track_2hd_18x512(std::uint8_t cyl, std::uint8_t head);
// 2HD, 26 x 128, FM, 360 rpm: 5208 decoded bytes.
EncTrack track_2hd_26x128_fm(std::uint8_t cyl, std::uint8_t head);
// 2DD, 16 x 256, MFM, 300 rpm: 6250 decoded bytes.
EncTrack track_2dd_16x256(std::uint8_t cyl, std::uint8_t head);

// Low-level cell writer for hand-made streams.
class CellWriter {
public:
    void raw_bit(bool bit) { bits_.push_back(bit ? 1 : 0); }
    // MFM byte; clock missing before data bit `missing_clock` (-1: none).
    void mfm_byte(std::uint8_t value, int missing_clock = -1);
    // FM byte with the given clock pattern.
    void fm_byte(std::uint8_t value, std::uint8_t clock = 0xFF);
    std::size_t bit_count() const { return bits_.size(); }
    std::uint8_t prev_bit() const { return prev_; }
    std::vector<std::uint8_t> bytes(bool lsb_first) const;

private:
    std::vector<std::uint8_t> bits_;
    std::uint8_t prev_ = 0;
};

}  // namespace zota::test
