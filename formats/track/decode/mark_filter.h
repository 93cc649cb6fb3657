// Where an address mark may start, at any raw bit, found from whole stream bytes:
// a filter that most bytes fail at once, so that the search for marks runs at the
// speed of a table lookup per byte. What passes is compared as a whole mark.
#pragma once

#include <cstdint>

#include "formats/track/decode/tables.h"

namespace zota::decode {

// A mark starting at bit o (0..7) of stored byte k has its raw bits 8 - o .. 15 - o
// in byte k + 1 (the "middle byte"), 16 - o .. 23 - o in byte k + 2, and so on. A
// table says, for each byte value, at which o it could be such a byte of a mark:
// bit o for MFM, bit 8 + o for FM. The first two middle bytes make the quick test:
// every MFM mark starts with the A1 sync, every FM ID or data mark with the same
// 16 raw bits and one of three next bytes. An MFM mark also repeats its sync in
// bytes k + 3 and k + 5 and ends with one of three mark bytes, whose last raw bits
// fill byte k + 7 whatever o. Only where all of them agree is the whole mark
// compared.
struct OffsetTable {
    std::uint16_t hits[256];
};

enum class MarkByte { first, second, before_last, last };

constexpr OffsetTable make_offset_table(MarkByte which) {
    OffsetTable t{};
    const std::uint64_t mfm_marks[] = {kMfmIdMark64, kMfmDataMark64, kMfmDeletedMark64};
    const std::uint32_t fm_marks[] = {kFmIdMark, kFmDataMark, kFmDeletedMark};
    const unsigned from = which == MarkByte::first         ? 8
                          : which == MarkByte::second      ? 16
                          : which == MarkByte::before_last ? 48
                                                           : 56;
    for (unsigned v = 0; v < 256; ++v)
        for (unsigned o = 0; o < 8; ++o) {
            for (std::uint64_t mark : mfm_marks)
                if (((mark >> (from - o)) & 0xFF) == v) t.hits[v] = static_cast<std::uint16_t>(t.hits[v] | (1u << o));
            if (which == MarkByte::first || which == MarkByte::second)
                for (std::uint32_t mark : fm_marks)
                    if (((mark >> (from - o)) & 0xFF) == v)
                        t.hits[v] = static_cast<std::uint16_t>(t.hits[v] | (0x100u << o));
        }
    return t;
}

inline constexpr OffsetTable kMarkFirst = make_offset_table(MarkByte::first);
inline constexpr OffsetTable kMarkSecond = make_offset_table(MarkByte::second);
inline constexpr OffsetTable kMarkLast = make_offset_table(MarkByte::last);
inline constexpr std::uint32_t kMfmHits = 0x00FF;
inline constexpr std::uint32_t kFmHits = 0xFF00;

static_assert(kMarkFirst.hits[0x91] & 1);     // A1 sync 0x9122 at offset 0: middle byte 91
static_assert(kMarkSecond.hits[0x22] & 1);    // then the next sync's 22
static_assert(kMarkFirst.hits[0x44] & 0x100);  // FM ID and data marks 0x4455 .. at offset 0

// Offsets at which a wanted mark may start around middle byte m, by its first two
// middle bytes (the quick test), and then by the rest of an MFM mark.
inline std::uint32_t quick_hits(const std::uint8_t* d, std::uint64_t m) {
    return kMarkFirst.hits[d[m]] & kMarkSecond.hits[d[m + 1]];
}

inline std::uint32_t full_hits(const std::uint8_t* d, std::uint64_t m, std::uint32_t quick) {
    // Only MFM reads up to m + 6; the caller leaves it out where that is past the end.
    return (quick & kFmHits) | (quick & kMfmHits ? quick & kMarkFirst.hits[d[m + 2]] & kMarkFirst.hits[d[m + 4]] &
                                                       kMarkLast.hits[d[m + 6]]
                                                 : 0);
}

inline std::uint32_t mark_hits(const std::uint8_t* d, std::uint64_t m, std::uint32_t wanted) {
    return full_hits(d, m, quick_hits(d, m) & wanted);
}

struct Candidate {
    std::uint64_t m;     // middle byte; past the end when there is none
    std::uint32_t hits;  // mark_hits there
};

// The first middle byte from m to end around which a wanted mark may start: the
// quick test four bytes at a time, without branches in between, the rest of the
// test only where it passed. The bytes up to end + 6 must lie in the stream.
Candidate next_candidate(const std::uint8_t* d, std::uint64_t m, std::uint64_t end, std::uint32_t wanted);

}  // namespace zota::decode
