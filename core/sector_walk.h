// How writers pull a disk: disk, then each track with its present sectors, then
// each sector's data through one buffer. Also what an output container can hold,
// so that a source that does not fit is refused before any output exists.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/disk_image.h"

namespace zota {

// The limits of an output container's tables. Fields a container has no place for
// (IDs in a raw image, gaps in a D88) may still be dropped; sectors may not.
struct WriterCapacity {
    std::uint32_t track_slots = 0xFFFFFFFFu;        // present sectors only below this slot
    std::uint32_t sectors_per_track = 0xFFFFFFFFu;  // present sectors on one track
    std::uint8_t max_size_code = 7;                 // largest N
};

// True when every present sector of the source fits.
bool source_fits(DiskImage& source, const WriterCapacity& capacity);

struct WalkSector {
    std::uint32_t slot = 0;
    SectorInfo info;
};

struct WalkTrack {
    std::uint32_t slot = 0;
    TrackInfo info;                   // an absent slot comes with info.absent and no sectors
    std::vector<WalkSector> sectors;  // the present ones, in slot order
};

class SectorWalk {
public:
    // Takes the disk's description and the one sector buffer (may throw
    // std::bad_alloc: writers run under guard_no_memory).
    explicit SectorWalk(DiskImage& source);

    const DiskInfo& disk() const { return disk_; }
    DiskImage& source() { return source_; }

    // Visits track slots 0 .. track_count - 1 in order, absent ones too, and stops
    // at the first result that is not RESULT_OK.
    ResultCode for_each_track(const std::function<ResultCode(const WalkTrack&)>& visit);

    // The sector's data in the walk's buffer, valid until the next read. A sector
    // larger than MAX_SECTOR_SIZE gives RESULT_READ_FAILED.
    ResultCode read(const WalkTrack& track, const WalkSector& sector, std::span<const std::uint8_t>& data);

    // True when the source stores the sector as one byte repeated (byte set).
    bool fill(const WalkTrack& track, const WalkSector& sector, std::uint8_t& byte);

private:
    DiskImage& source_;
    DiskInfo disk_;
    WalkTrack track_;  // reused from track to track
    std::vector<std::uint8_t> buffer_;
};

}  // namespace zota
