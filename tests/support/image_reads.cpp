/*
 * Opens images from bytes and checks that their ways of giving data agree: read_sector, the bytes
 * shown in place and the damage list. open_cut_files drives the reader over many truncated copies
 * of one file and runs expect_held_as_read on each image that a cut past the header yields.
 * Mismatches are reported as test failures, mostly without stopping, so results are still returned
 * after one.
 */
#include "support/image_reads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

namespace zota::test {

DiskImagePtr open_ok(ReaderFunction reader, const Bytes& bytes, const std::u16string& name) {
    DiskImagePtr image;
    EXPECT_EQ(open_bytes(reader, bytes, image, name), RESULT_OK);
    return image;
}

Bytes read_whole_sector(DiskImage& image, std::uint32_t track, std::uint32_t sector) {
    // The read comes before the size is known, so the buffer has the largest size and is cut down
    // afterwards.
    Bytes out(MAX_SECTOR_SIZE);
    EXPECT_EQ(image.read_sector(track, sector, out), RESULT_OK);
    SectorInfo info;
    image.get_sector_info(track, sector, info);
    out.resize(info.size);
    const std::span<const std::uint8_t> held = image.sector_data(track, sector);
    if (!held.empty()) {
        // With both ends given, a difference in length fails as well as a difference in content.
        EXPECT_TRUE(std::equal(held.begin(), held.end(), out.begin(), out.end())) << track << " " << sector;
    }
    return out;
}

std::size_t expect_held_as_read(DiskImage& image) {
    DiskInfo disk;
    image.get_disk_info(disk);
    std::size_t held_count = 0;
    Bytes read(MAX_SECTOR_SIZE);
    for (std::uint32_t t = 0; t < disk.track_count; ++t) {
        TrackInfo track;
        image.get_track_info(t, track);
        if (track.absent) continue;
        for (std::uint32_t s = 0; s < track.sector_count; ++s) {
            SectorInfo info;
            image.get_sector_info(t, s, info);
            const std::span<const std::uint8_t> held = image.sector_data(t, s);
            if (info.absent || held.empty()) continue;
            // Counted before the read, so a sector that then fails to read is still in the result.
            ++held_count;
            EXPECT_EQ(held.size(), info.size) << t << " " << s;
            if (image.read_sector(t, s, read) != RESULT_OK) {
                ADD_FAILURE() << "shown in place but not read: " << t << " " << s;
                continue;
            }
            EXPECT_TRUE(std::equal(held.begin(), held.end(), read.begin())) << t << " " << s;
        }
    }
    return held_count;
}

std::size_t open_cut_files(ReaderFunction reader, const std::u16string& name, const Bytes& whole, std::size_t header,
                           std::uint64_t needed, std::uint32_t last_slot, ResultCode short_refusal) {
    std::size_t damaged = 0;
    // Steps by one byte near the header and near `needed`, and by 23 between them. With header 512
    // and needed 5000, cuts run singly to 576, then by 23 to 4969, then singly again. A stride
    // starts at least 40 bytes before `needed`, so it cannot jump over that boundary.
    for (std::size_t cut = 0; cut <= whole.size(); cut += (cut < header + 64 || cut + 40 > needed) ? 1 : 23) {
        const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        DiskImagePtr image;
        const ResultCode r = open_bytes(reader, bytes, image, name);
        if (cut < header) {
            if (short_refusal == RESULT_OK) {
                EXPECT_NE(r, RESULT_OK) << cut;
            } else {
                EXPECT_EQ(r, short_refusal) << cut;
            }
            continue;
        }
        if (image) expect_held_as_read(*image);
        if (cut >= needed) {
            EXPECT_EQ(r, RESULT_OK) << cut;
            if (image) {
                EXPECT_TRUE(image->damage().empty()) << cut;
            }
            continue;
        }
        // Between the header and `needed`, this is the one refusal accepted; any other result must
        // be an opened image with damage.
        if (r == RESULT_BAD_FORMAT) continue;
        EXPECT_EQ(r, RESULT_OK) << cut;
        if (!image) continue;
        const std::vector<ImageDamage> damage = image->damage();
        EXPECT_FALSE(damage.empty()) << cut;
        for (const ImageDamage& d : damage) {
            EXPECT_EQ(d.kind, DAMAGE_TRUNCATED) << cut;
            EXPECT_EQ(d.offset, cut);
        }
        if (!damage.empty()) {
            EXPECT_EQ(damage.back().track, last_slot) << cut;
        }
        ++damaged;
    }
    return damaged;
}

void expect_cut(const DiskImage& image, const std::vector<std::uint32_t>& tracks, std::uint64_t file_size,
                std::int32_t cut_r) {
    const std::vector<ImageDamage> damage = image.damage();
    // ASSERT_EQ leaves the function on a mismatch, which keeps the indexing of tracks below within
    // its bounds.
    ASSERT_EQ(damage.size(), tracks.size());
    for (std::size_t k = 0; k < damage.size(); ++k) {
        EXPECT_EQ(damage[k].kind, DAMAGE_TRUNCATED) << k;
        EXPECT_EQ(damage[k].track, tracks[k]) << k;
        EXPECT_EQ(damage[k].offset, file_size) << k;
    }
    if (!damage.empty()) {
        EXPECT_EQ(damage[0].sector, cut_r);
    }
}

}  // namespace zota::test
