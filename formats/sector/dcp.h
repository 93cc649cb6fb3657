// DCP/DCU images: one of nine fixed disk types and a stored flag per track slot in
// a 162-byte header, then the data of the stored tracks. Sector IDs follow from
// the type and the sector's position; the file holds none.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/disk_image.h"
#include "core/sector_walk.h"

namespace zota {

inline constexpr std::uint32_t DCP_HEADER_SIZE = 162;
inline constexpr std::uint32_t DCP_FLAG_SLOTS = 160;

ResultCode open_dcp(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                    DiskImagePtr& out);

// Does the source have exactly the layout of this disk type over its own track
// slots and, per track, its own sector slots: every sector where the type puts
// one, with the type's C, H, R, N, density and size, and nothing elsewhere? On a
// match track_slots is the type's track count. Tracks or sectors that the source
// lacks at the end still match.
bool dcp_layout_matches(DiskImage& source, const DiskInfo& disk, std::uint8_t type, std::uint32_t& track_slots);

// The type written: the first of 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x11, 0x19,
// 0x21 that matches with every track of the source holding all of the type's
// sectors (or none); failing that, the first that matches at all.
std::optional<std::uint8_t> dcp_matching_type(DiskImage& source);

// The driver's check for output type 5.
bool dcp_can_write(DiskImage& source);

// The largest of the types (160 slots, 26 sectors, 1024 bytes); the type check is
// the real limit.
inline constexpr WriterCapacity DCP_CAPACITY{160, 26, 3};

// Output type 5, in the first matching type. A track with no sector is marked not
// stored; a track with fewer sectors than the type is padded with zero bytes,
// which is what the reader gives for sectors it has no data for. A source that
// matches no type gives RESULT_NO_MATCH and nothing written.
ResultCode write_dcp(FileStream& out, DiskImage& source);

}  // namespace zota
