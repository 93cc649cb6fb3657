// Disks described in test code: tracks of sectors with IDs, flags and data, served
// through the DiskImage operations so that writers can be tested without a reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/disk_image.h"
#include "core/sector_index.h"
#include "support/memory_file.h"

namespace zota::test {

struct TestSector {
    std::uint8_t c = 0, h = 0, r = 1, n = 1;
    Bytes data;  // empty: a pattern derived from the ID fills 128 << n bytes
    bool fm = false;
    bool deleted = false;
    std::uint8_t status = STATUS_OK;
    bool weak = false;                   // its data field reads differently each time
    bool absent = false;                 // a slot that holds no sector
    std::optional<std::uint8_t> fill;    // reported by get_sector_fill
};

struct TestTrack {
    bool absent = false;
    std::vector<TestSector> sectors;
    std::uint32_t data_rate = 0;  // kbit/s; 0: not recorded
};

struct TestDisk {
    std::vector<TestTrack> tracks;
    std::int32_t density = DENSITY_UNSET;
    bool write_protected = false;
    std::string comment;  // empty: none
    std::uint32_t slot_heads = 2;  // 1: track slot k is cylinder k
};

// The data a sector carries: its own data, or the pattern for its ID.
Bytes sector_bytes(const TestSector& sector);

// cylinders x heads tracks of `sectors` sectors of 128 << n bytes numbered 1..sectors.
TestDisk uniform_disk(int cylinders, int heads, int sectors, int n, bool fm = false,
                      std::int32_t density = DENSITY_UNSET);

// held: the data are shown in place too (sector_data, linear_data), as an image
// read whole into memory shows them; else only copied out.
class MemoryDisk final : public DiskImage, public SectorIndexSource {
public:
    explicit MemoryDisk(TestDisk disk, bool held = false);

    ResultCode read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) override;
    std::uint64_t linear_size() const override { return summary_.linear_size; }
    void get_disk_info(DiskInfo& out) override;
    void get_track_info(std::uint32_t track, TrackInfo& out) override;
    void get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) override;
    void get_sector_fill(std::uint32_t track, std::uint32_t sector, std::uint8_t& flag, std::uint8_t& byte) override;
    ResultCode read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) override;
    std::span<const std::uint8_t> sector_data(std::uint32_t track, std::uint32_t sector) override;
    const std::uint8_t* linear_data() override;
    Geometry get_geometry() override;
    bool get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) override;
    std::uint32_t slot_heads() const override { return disk_.slot_heads; }

    std::uint32_t max_slots() const override { return max_slots_; }
    bool is_absent(std::uint32_t track, std::uint32_t slot) const override;
    SectorId sector_identity(std::uint32_t track, std::uint32_t slot) const override;

    ResultCode fail_sector_reads = RESULT_OK;  // when set, every read_sector answers it

private:
    TestDisk disk_;
    bool held_ = false;
    std::vector<std::vector<Bytes>> held_sectors_;  // by track and slot, when held
    Bytes held_linear_;
    std::uint32_t max_slots_ = 0;
    SectorIndexSummary summary_;
    SectorIndex index_;
};

// The linear view of an image, read through read_linear in one piece.
Bytes linear_bytes(DiskImage& image);

}  // namespace zota::test
