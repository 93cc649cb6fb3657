// Fixed code-page-932 mapping between Shift-JIS characters and UTF-16 units. A
// fixed table rather than the host locale, so conversions are the same everywhere.
#pragma once

#include <cstdint>

namespace zota {

// UTF-16 unit of the Shift-JIS character of `length` (1 or 2) bytes at `bytes`, or
// 0 when code page 932 does not map it. The NUL byte also gives 0: callers that
// accept NUL test for it first.
std::uint16_t cp932_to_unicode(const std::uint8_t* bytes, std::uint32_t length);

// Shift-JIS bytes of one UTF-16 unit into `out`: returns 1 or 2, or 0 when the unit
// has no Shift-JIS form (surrogate halves never do). Unit 0 gives the one byte 0.
std::uint32_t cp932_from_unicode(std::uint16_t unit, std::uint8_t out[2]);

namespace cp932_detail {

inline constexpr std::uint32_t CP932_TRAIL_FIRST = 0x40;
inline constexpr std::uint32_t CP932_TRAILS = 0xFC - 0x40 + 1;
inline constexpr std::uint8_t CP932_NO_ROW = 0xFF;

extern const std::uint16_t CP932_SINGLE[256];
extern const std::uint8_t CP932_LEAD_ROW[256];
extern const std::uint32_t CP932_ROWS;
extern const std::uint16_t CP932_DOUBLE[][CP932_TRAILS];
extern const std::uint32_t CP932_FALLBACK_COUNT;
extern const std::uint16_t CP932_FALLBACK[][2];

}  // namespace cp932_detail
}  // namespace zota
