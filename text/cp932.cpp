/*
 * Translates single characters between code page 932 bytes and UTF-16 units by table lookup.
 * Decoding indexes the forward tables directly, with the lead byte choosing a row and the trail
 * byte a column. Encoding reads a 65536-entry reverse table, derived from those same tables plus a
 * fallback list the first time a non-zero unit is asked for and then kept. In both directions a
 * stored 0 means that there is no mapping.
 */
#include "text/cp932.h"

#include <array>

namespace zota {

using namespace cp932_detail;

std::uint16_t cp932_to_unicode(const std::uint8_t* bytes, std::uint32_t length) {
    if (length == 1) return CP932_SINGLE[bytes[0]];
    if (length != 2) return 0;
    const std::uint32_t row = CP932_LEAD_ROW[bytes[0]];
    const std::uint32_t trail = bytes[1];
    if (row == CP932_NO_ROW || row >= CP932_ROWS) return 0;
    // Trail bytes 0x40 to 0xFC become columns 0 to 188; anything else would index outside the row.
    if (trail < CP932_TRAIL_FIRST || trail - CP932_TRAIL_FIRST >= CP932_TRAILS) return 0;
    return CP932_DOUBLE[row][trail - CP932_TRAIL_FIRST];
}

namespace {

// Unit -> Shift-JIS code (one byte, or lead << 8 | trail), 0 = none. Inverting the
// forward tables in their own order lets the first code of a unit win, which is the
// encoder's choice for the duplicated extension rows.
using ReverseTable = std::array<std::uint16_t, 0x10000>;

ReverseTable build_reverse() {
    ReverseTable rev{};
    // Byte 0 is left out because code 0 marks an empty entry; cp932_from_unicode answers unit 0
    // before it looks here.
    for (std::uint32_t b = 1; b < 256; ++b) {
        const std::uint16_t u = CP932_SINGLE[b];
        if (u != 0 && rev[u] == 0) rev[u] = static_cast<std::uint16_t>(b);
    }
    for (std::uint32_t lead = 0; lead < 256; ++lead) {
        const std::uint32_t row = CP932_LEAD_ROW[lead];
        if (row == CP932_NO_ROW || row >= CP932_ROWS) continue;
        for (std::uint32_t i = 0; i < CP932_TRAILS; ++i) {
            const std::uint16_t u = CP932_DOUBLE[row][i];
            // Lead 0x81 with i = 0 is stored as 0x8140.
            if (u != 0 && rev[u] == 0) rev[u] = static_cast<std::uint16_t>((lead << 8) | (CP932_TRAIL_FIRST + i));
        }
    }
    // Fallback pairs go last, so they fill only units that neither forward table reaches.
    for (std::uint32_t i = 0; i < CP932_FALLBACK_COUNT; ++i) {
        const std::uint16_t u = CP932_FALLBACK[i][0];
        if (u != 0 && rev[u] == 0) rev[u] = CP932_FALLBACK[i][1];
    }
    return rev;
}

const ReverseTable& reverse_table() {
    // Built on the first call; threads arriving meanwhile wait for that one build.
    static const ReverseTable table = build_reverse();
    return table;
}

}  // namespace

std::uint32_t cp932_from_unicode(std::uint16_t unit, std::uint8_t out[2]) {
    if (unit == 0) {
        out[0] = 0;
        return 1;
    }
    const std::uint16_t code = reverse_table()[unit];
    if (code == 0) return 0;
    if (code <= 0xFF) {
        out[0] = static_cast<std::uint8_t>(code);
        return 1;
    }
    out[0] = static_cast<std::uint8_t>(code >> 8);
    out[1] = static_cast<std::uint8_t>(code);
    return 2;
}

}  // namespace zota
