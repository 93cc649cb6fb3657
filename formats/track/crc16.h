// The two ways crc16_update (formats/track/bitstream.h) computes its CRC, named
// so that each can be checked on its own: a slice-by-8 table, everywhere, and
// carry-less multiplication, on x86-64 processors that have it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zota::crc16_paths {

std::uint16_t update_table(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count);

// True when this processor runs update_clmul; only then may it be called.
bool clmul_available();
std::uint16_t update_clmul(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count);

}  // namespace zota::crc16_paths
