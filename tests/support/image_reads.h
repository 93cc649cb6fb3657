// Small reads through the DiskImage operations that reader tests share.
#pragma once

#include <string>
#include <vector>

#include "core/disk_image.h"
#include "support/memory_file.h"

namespace zota::test {

// Opens the bytes with the reader, expecting success (null otherwise).
DiskImagePtr open_ok(ReaderFunction reader, const Bytes& bytes, const std::u16string& name);

// Opens `whole` cut at many lengths, as a copy that stopped leaves a file:
// shorter than `header`, the reader refuses (with `short_refusal`, or any
// refusal for RESULT_OK); from `needed` on, it opens whole; in between it opens
// damaged, every damage a cut at the file's length and the last of them naming
// `last_slot`, or, with nothing readable left, refuses as no such image. The
// number of cuts that opened damaged.
std::size_t open_cut_files(ReaderFunction reader, const std::u16string& name, const Bytes& whole, std::size_t header,
                           std::uint64_t needed, std::uint32_t last_slot, ResultCode short_refusal);

// One sector's data, as long as its SectorInfo says, expecting the read to succeed
// and the bytes the image shows in place, where it shows them, to be the same.
Bytes read_whole_sector(DiskImage& image, std::uint32_t track, std::uint32_t sector);

// Expects every sector the image shows in place (sector_data) to be as long as
// its SectorInfo says and to hold what read_sector gives; the number shown.
std::size_t expect_held_as_read(DiskImage& image);

// Expects the damage of a file cut at file_size: one entry per track slot given,
// in that order, the first naming the sector R cut_r (-1: none).
void expect_cut(const DiskImage& image, const std::vector<std::uint32_t>& tracks, std::uint64_t file_size,
                std::int32_t cut_r);

}  // namespace zota::test
