// The two bit orders of stored cells: the decoder walks streams first cell lowest
// (HFE's order), FDX and the HxC MFM image store them first cell highest. A
// container turns each byte around where it reads or writes it, rather than
// copy the stream into a turned one of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zota {

// Every byte of p[0..n) with its bits in the other order.
void reverse_bits(std::uint8_t* p, std::size_t n);

}  // namespace zota
