// Small reads through the DiskImage operations that reader tests share.
#pragma once

#include <string>

#include "core/disk_image.h"
#include "support/memory_file.h"

namespace zota::test {

// Opens the bytes with the reader, expecting success (null otherwise).
DiskImagePtr open_ok(ReaderFunction reader, const Bytes& bytes, const std::u16string& name);

// One sector's data, as long as its SectorInfo says, expecting the read to succeed.
Bytes read_whole_sector(DiskImage& image, std::uint32_t track, std::uint32_t sector);

}  // namespace zota::test
