#include "core/sector_walk.h"

namespace zota {

bool source_fits(DiskImage& source, const WriterCapacity& capacity) {
    DiskInfo disk;
    source.get_disk_info(disk);
    for (std::uint32_t t = 0; t < disk.track_count; ++t) {
        TrackInfo track;
        source.get_track_info(t, track);
        if (track.absent) continue;
        std::uint32_t present = 0;
        for (std::uint32_t s = 0; s < track.sector_count; ++s) {
            SectorInfo info;
            source.get_sector_info(t, s, info);
            if (info.absent) continue;
            if (t >= capacity.track_slots || info.n > capacity.max_size_code) return false;
            if (++present > capacity.sectors_per_track) return false;
        }
    }
    return true;
}

SectorWalk::SectorWalk(DiskImage& source) : source_(source), buffer_(MAX_SECTOR_SIZE) {
    source_.get_disk_info(disk_);
}

ResultCode SectorWalk::for_each_track(const std::function<ResultCode(const WalkTrack&)>& visit) {
    for (std::uint32_t t = 0; t < disk_.track_count; ++t) {
        track_.slot = t;
        track_.sectors.clear();
        source_.get_track_info(t, track_.info);
        if (!track_.info.absent) {
            WalkSector sector;
            for (std::uint32_t s = 0; s < track_.info.sector_count; ++s) {
                source_.get_sector_info(t, s, sector.info);
                if (sector.info.absent) continue;
                sector.slot = s;
                track_.sectors.push_back(sector);
            }
        }
        ResultCode r = visit(track_);
        if (r != RESULT_OK) return r;
    }
    return RESULT_OK;
}

ResultCode SectorWalk::read(const WalkTrack& track, const WalkSector& sector, std::span<const std::uint8_t>& data) {
    if (sector.info.size > buffer_.size()) return RESULT_READ_FAILED;
    ResultCode r = source_.read_sector(track.slot, sector.slot, buffer_);
    if (r != RESULT_OK) return r;
    data = std::span<const std::uint8_t>(buffer_.data(), sector.info.size);
    return RESULT_OK;
}

bool SectorWalk::fill(const WalkTrack& track, const WalkSector& sector, std::uint8_t& byte) {
    std::uint8_t flag = 0;
    source_.get_sector_fill(track.slot, sector.slot, flag, byte);
    return flag != 0;
}

}  // namespace zota
