// X68000 DIM images: a 256-byte header whose disk type fixes every track's
// layout and sector IDs, with a flag per track, then the data of the flagged
// tracks alone. No ID is stored.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/disk_image.h"
#include "core/platform.h"
#include "core/sector_walk.h"

namespace zota {

inline constexpr std::uint32_t DIM_HEADER_SIZE = 256;
inline constexpr std::uint32_t DIM_TRACK_SLOTS = 170;
// The comment field holds 61 bytes; the writer leaves its last one NUL.
inline constexpr std::uint32_t DIM_COMMENT_SIZE = 61;
inline constexpr std::uint32_t DIM_COMMENT_WRITTEN = 60;

ResultCode open_dim(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out);

// 85 cylinders on two heads, 18 sectors per track at most, N up to 3.
inline constexpr WriterCapacity DIM_CAPACITY{DIM_TRACK_SLOTS, 18, 3};

// What a written file gives back. Every field is compared although the writer
// refuses the sources that would lose one (FM, marks, statuses): a fault of its
// check then cannot pass.
inline constexpr WriterHolds DIM_HOLDS{HOLDS_GEOMETRY | HOLDS_IDS | HOLDS_FM | HOLDS_DELETED | HOLDS_HIGH_DENSITY,
                                       KEEPS_ALL_STATUS, DIM_COMMENT_WRITTEN};

// A type whose made-up IDs give back every present sector of the source: every
// track holds one type's sectors with that type's IDs (in any order), MFM, with
// normal data marks and no error, whole. False otherwise; dim_why_not then says
// where and why.
bool dim_can_hold(DiskImage& source);
bool dim_why_not(DiskImage& source, LayoutMismatch& out);

// Output type 12: the type that the source's geometry and IDs name, the source's
// comment, the date and time of writing.
ResultCode write_dim(FileStream& out, DiskImage& source);

// The header's date and time (0xBA..0xC1) for a moment: weekday, then BCD year
// since 1980, month, day; 0, then BCD hour, minute, second. All zero for no
// moment, or one outside 1980..2079.
std::array<std::uint8_t, 8> dim_date_time(const std::optional<platform::CalendarTime>& when);

}  // namespace zota
