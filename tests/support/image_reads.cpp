/*
 * Opens images and reads sectors for tests; a failure is recorded by EXPECT, so the test carries
 * on.
 */
#include "support/image_reads.h"

#include <gtest/gtest.h>

namespace zota::test {

DiskImagePtr open_ok(ReaderFunction reader, const Bytes& bytes, const std::u16string& name) {
    DiskImagePtr image;
    EXPECT_EQ(open_bytes(reader, bytes, image, name), RESULT_OK);
    return image;
}

Bytes read_whole_sector(DiskImage& image, std::uint32_t track, std::uint32_t sector) {
    // The read gets room for the largest sector; the reported size then trims it.
    Bytes out(MAX_SECTOR_SIZE);
    EXPECT_EQ(image.read_sector(track, sector, out), RESULT_OK);
    SectorInfo info;
    image.get_sector_info(track, sector, info);
    out.resize(info.size);
    return out;
}

}  // namespace zota::test
