// The data-field kernels: whole blocks of a data field's MFM or FM bytes checked
// and decoded in vector registers, and the bulk search for mark candidates. One
// set per vector width (plain words, 128 bits, 256 bits), each giving the same
// tracks; a decoding takes the set of the path in use once, when it starts.
#pragma once

#include <atomic>
#include <cstdint>

#include "formats/track/bitstream.h"
#include "formats/track/decode/mark_filter.h"
#include "formats/track/decode/vectors.h"

namespace zota::decode {

using MfmBlocks = std::uint64_t (*)(const std::uint8_t* p, std::uint32_t length, std::uint64_t at, std::uint64_t n,
                                    std::uint8_t& prev, std::uint8_t* dest, bool lenient, bool& clean);
using FmBlocks = std::uint64_t (*)(const std::uint8_t* p, std::uint32_t length, std::uint64_t at, std::uint64_t n,
                                   std::uint8_t* dest, bool lenient, bool& clean);

// Blocks of one vector width. mfm: whole blocks of MFM bytes from raw bit `at`
// while their bytes lie in the stream of `length` bytes; in strict mode up to the
// first block with a broken clock. Returns the bytes done (n or fewer); `prev`
// becomes the last data bit, `clean` false at a broken clock. fm: the same for FM
// bytes of clock pattern FF. Each by whether `at` starts a byte (index 1) or not.
struct Blocks {
    std::uint64_t min_bytes;  // fewer are left to the next width
    MfmBlocks mfm[2];
    FmBlocks fm[2];
};

struct FieldKernels {
    CellPath path;
    // The widest first; what it leaves goes to the next, then to words. Null: none.
    const Blocks* blocks[2];
    // next_candidate, as quick as the path makes it.
    Candidate (*find_candidate)(const std::uint8_t* d, std::uint64_t m, std::uint64_t end, std::uint32_t wanted);
};

// The set of the path in use: the widest this processor runs, unless a test has
// pinned another (bitstream_paths::use).
const FieldKernels& field_kernels();

extern const FieldKernels WORD_KERNELS;
#ifdef ZOTA_CELLS_SSE2
extern const FieldKernels SSE2_KERNELS;
// Its blocks, which the wider path takes for what is left of its own.
extern const Blocks SSE2_BLOCKS;
#endif
#ifdef ZOTA_CELLS_AVX2
extern const FieldKernels AVX2_KERNELS;
#endif

}  // namespace zota::decode
