#include "formats/track/decode/mark_filter.h"

namespace zota::decode {

// Out of line so that its loop runs in registers.
[[gnu::noinline]] Candidate next_candidate(const std::uint8_t* d, std::uint64_t m, std::uint64_t end,
                                           std::uint32_t wanted) {
    // The MFM mark's last byte joins the quick test once that passed, so that a
    // run of sync bytes without a mark byte costs little more than gaps.
    const auto far = [d](std::uint64_t k) { return kMarkLast.hits[d[k + 6]] | kFmHits; };
    for (; m + 3 <= end; m += 4) {
        if (!((quick_hits(d, m) | quick_hits(d, m + 1) | quick_hits(d, m + 2) | quick_hits(d, m + 3)) & wanted))
            continue;
        if (!(((quick_hits(d, m) & far(m)) | (quick_hits(d, m + 1) & far(m + 1)) |
               (quick_hits(d, m + 2) & far(m + 2)) | (quick_hits(d, m + 3) & far(m + 3))) &
              wanted))
            continue;
        for (unsigned k = 0; k < 4; ++k)
            if (const std::uint32_t h = mark_hits(d, m + k, wanted)) return {m + k, h};
    }
    for (; m <= end; ++m)
        if (const std::uint32_t h = mark_hits(d, m, wanted)) return {m, h};
    return {m, 0};
}

}  // namespace zota::decode
