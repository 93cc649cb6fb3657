// Reference MFM/FM track decoder: one raw bit at a time through a 32-bit refill
// buffer, written for obviousness rather than speed. The fast decoder of
// formats/track/bitstream must give exactly its results on every stream.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/result.h"
#include "formats/track/bitstream.h"

namespace zota::oracle {

struct BitReader {
    bool lsb_first = false;
    std::uint32_t buffer = 0;      // unconsumed bits, next bit in bit 31
    std::int32_t bit_count = 0;    // valid bits in buffer
    const std::uint8_t* data = nullptr;
    std::uint32_t position = 0;    // next raw byte to load
    std::uint32_t length = 0;
};

void bit_reader_init(BitReader& r, const std::uint8_t* data, std::uint32_t length, bool lsb_first);
// At least 8 * n real raw bits remain (zero bits loaded past the end do not count).
bool bits_available(const BitReader& r, std::uint64_t n);
std::uint32_t peek_bits(BitReader& r, int n);
std::uint32_t get_bits(BitReader& r, int n);

void crc16_update(std::uint16_t& crc, const std::uint8_t* bytes, std::size_t count);

bool fm_read_byte(BitReader& r, std::uint8_t clock, std::uint8_t& byte);
bool fm_expect(BitReader& r, std::uint32_t count, std::uint8_t value, std::uint8_t clock);
std::uint32_t fm_count_run(BitReader& r, std::uint8_t value);

bool mfm_read_byte(BitReader& r, std::uint8_t& prev, int missing, std::uint8_t& byte);
bool mfm_expect(BitReader& r, std::uint32_t count, std::uint8_t value, std::uint8_t& prev, int missing);
std::uint32_t mfm_count_run(BitReader& r, std::uint8_t& prev, std::uint8_t value);

bool decode_mfm_preamble(BitReader& r, std::uint8_t& prev, DecodedTrack& track, std::uint32_t& position);
bool decode_fm_preamble(BitReader& r, DecodedTrack& track, std::uint32_t& position);
bool decode_mfm_sector(BitReader& r, std::uint8_t& prev, std::uint8_t* sector_buffer, std::uint32_t& data_size,
                       DecodedSector& sector, std::uint32_t& position);
bool decode_fm_sector(BitReader& r, std::uint8_t* sector_buffer, std::uint32_t& data_size, DecodedSector& sector,
                      std::uint32_t& position);

bool read_mfm_data(BitReader& r, std::uint8_t& prev, std::uint32_t skip, std::uint32_t count, std::uint8_t* dest);
bool read_fm_data(BitReader& r, std::uint32_t skip, std::uint32_t count, std::uint8_t* dest);

// The scan that follows the strict walk (see formats/track/bitstream.h), one bit
// position at a time. Positions are raw bits from the start of the stream.
enum MarkKind { MARK_NONE, MARK_ID, MARK_DATA, MARK_DELETED };

// Real raw bits left: buffered ones plus those not yet loaded.
std::int64_t bits_left(const BitReader& r);
// A reader that has consumed `bit` raw bits.
BitReader reader_at(const std::uint8_t* data, std::uint32_t length, bool lsb_first, std::uint64_t bit);
// The mark that starts where r stands, if it lies wholly in the stream; r moves past it.
MarkKind read_mark(BitReader& r, bool fm);
// Data bits of one byte whatever the clocks; false when a clock breaks the rule.
bool mfm_read_byte_lenient(BitReader& r, std::uint8_t& prev, std::uint8_t& byte);
bool fm_read_byte_lenient(BitReader& r, std::uint8_t& byte);
void scan_track(const std::uint8_t* stream, std::uint32_t length, bool lsb_first, bool fm, std::uint64_t from,
                DecodedTrack& track);

// sector_buffer: 8192 bytes.
ResultCode decode_track(const std::uint8_t* stream, std::uint32_t length, bool lsb_first, bool fm_phase_skip,
                        std::uint8_t* sector_buffer, DecodedTrack& track);

// The same calls in the shape of the fast decoder's interface.
ResultCode decode_track(std::span<const std::uint8_t> stream, bool lsb_first, bool fm_phase_skip,
                        DecodedTrack& track);
bool read_mfm_data(std::span<const std::uint8_t> raw, bool lsb_first, unsigned first_bit, std::uint8_t prev_bit,
                   std::uint32_t skip, std::uint32_t count, std::uint8_t* dest, bool lenient = false);
bool read_fm_data(std::span<const std::uint8_t> raw, bool lsb_first, unsigned first_bit, std::uint32_t skip,
                  std::uint32_t count, std::uint8_t* dest, bool lenient = false);
bool read_sector_data(std::span<const std::uint8_t> stream, bool lsb_first, std::int32_t encoding,
                      const DecodedSector& sector, std::uint32_t skip, std::uint32_t count, std::uint8_t* dest);

// Empty when both tracks agree in every field and sector, else the first difference.
std::string describe_difference(const DecodedTrack& want, const DecodedTrack& got);

}  // namespace zota::oracle
