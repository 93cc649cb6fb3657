/*
 * Renumbers a disk's tracks into cylinder x 2 + head slots, tests the present sectors against a
 * container's limits, and hands tracks and sector data to a visitor. The slot arithmetic at the
 * top serves both the capacity test and the walk, so both see the same numbering. SectorWalk takes
 * the disk's description once when built, then refills one track record and one sector buffer as
 * it goes, so what a visitor receives lasts only until the next track or read.
 */
#include "core/sector_walk.h"

#include <algorithm>

namespace zota {

namespace {

// Heads in the source's own numbering; a header's 0 counts as the usual 2.
std::uint32_t heads_of(DiskImage& source) { return source.slot_heads() ? source.slot_heads() : 2; }

}  // namespace

// Rounds a last, partly filled cylinder up to a whole one: 7 source slots on 3 heads are 3
// cylinders, so 6 walk slots; 40 one-sided slots become 80. The sums are 64-bit so that doubling
// cannot wrap before the clamp.
std::uint32_t walk_slot_count(DiskImage& source, std::uint32_t source_slots) {
    const std::uint64_t heads = heads_of(source);
    const std::uint64_t cylinders = (source_slots + heads - 1) / heads;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(cylinders * 2, 0xFFFFFFFFu));
}

// With one head, source slot 5 maps to 10; with three, slot 7 (cylinder 2, head 1) maps to 5 and
// slot 8 (head 2) has no place.
std::uint32_t walk_slot_of(DiskImage& source, std::uint32_t source_slot) {
    const std::uint32_t heads = heads_of(source);
    const std::uint64_t head = source_slot % heads;
    // A third head has no place: the read-back finds its sectors missing.
    if (head >= 2) return WALK_NO_SLOT;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{source_slot / heads} * 2 + head, WALK_NO_SLOT));
}

bool capacity_shortfall(DiskImage& source, const WriterCapacity& capacity, CapacityShortfall& out) {
    std::uint32_t counted_track = 0, present = 0;
    std::uint32_t slot = walk_slot_of(source, 0);
    return find_sector(source, [&](std::uint32_t t, std::uint32_t s, const SectorInfo& info) {
        if (t != counted_track) {
            present = 0;
            slot = walk_slot_of(source, t);  // once a track
        }
        counted_track = t;
        // WALK_NO_SLOT is the largest 32-bit value, so a sector on a third head stops here even
        // under the default, unlimited track_slots.
        if (slot >= capacity.track_slots) {
            out = {CapacityShortfall::TRACK_SLOT, t, s, slot, capacity.track_slots};
            return true;
        }
        if (info.n > capacity.max_size_code) {
            out = {CapacityShortfall::SIZE_CODE, t, s, info.n, capacity.max_size_code};
            return true;
        }
        // Counts present sectors only, so a limit of 26 trips at the 27th. The number reported is
        // the track's sector_count, which includes absent slots and can be higher.
        if (++present > capacity.sectors_per_track) {
            TrackInfo track;
            source.get_track_info(t, track);
            out = {CapacityShortfall::SECTORS_PER_TRACK, t, s, track.sector_count, capacity.sectors_per_track};
            return true;
        }
        return false;
    });
}

bool source_fits(DiskImage& source, const WriterCapacity& capacity) {
    CapacityShortfall unused;
    return !capacity_shortfall(source, capacity, unused);
}

SectorWalk::SectorWalk(DiskImage& source) : source_(source), buffer_(MAX_SECTOR_SIZE) {
    source_.get_disk_info(disk_);
    // Must be saved before track_count is overwritten with the walk's count below; for_each_track
    // needs the source's own count to bound its slots.
    source_tracks_ = disk_.track_count;
    heads_ = heads_of(source_);
    disk_.track_count = walk_slot_count(source_, disk_.track_count);
}

ResultCode SectorWalk::for_each_track(const std::function<ResultCode(const WalkTrack&)>& visit) {
    for (std::uint32_t slot = 0; slot < disk_.track_count; ++slot) {
        const std::uint32_t head = slot % 2;
        const std::uint64_t t = std::uint64_t{slot / 2} * heads_ + head;
        track_.slot = slot;
        track_.source_slot = static_cast<std::uint32_t>(t);
        track_.sectors.clear();
        // On a one-sided source walk slot 7 computes t = 4, which is really cylinder 4's track, so
        // the head test is needed besides the range test, and source_slot means nothing when the
        // track is absent.
        if (head >= heads_ || t >= source_tracks_) {
            // The record still holds the previous track's description, which must not show through
            // on an absent slot.
            reset_track_info(track_.info);
            track_.info.absent = 1;
        } else {
            source_.get_track_info(track_.source_slot, track_.info);
        }
        if (!track_.info.absent) {
            for (std::uint32_t s = 0; s < track_.info.sector_count; ++s) {
                // Read into its place; an absent one is taken off again.
                WalkSector& sector = track_.sectors.emplace_back();
                // Keeps the source's number, since dropping absent sectors shifts positions in the
                // vector: with slot 1 absent, slot 2 sits at position 1.
                sector.slot = s;
                source_.get_sector_info(track_.source_slot, s, sector.info);
                if (sector.info.absent) track_.sectors.pop_back();
            }
        }
        ResultCode r = visit(track_);
        if (r != RESULT_OK) return r;
    }
    // Sectors on a head past the second have no slot a writer lays out: the
    // walk fails rather than leave them out.
    for (std::uint32_t t = 0; heads_ > 2 && t < source_tracks_; ++t) {
        if (t % heads_ < 2) continue;
        TrackInfo info;
        source_.get_track_info(t, info);
        for (std::uint32_t s = 0; !info.absent && s < info.sector_count; ++s) {
            SectorInfo sector;
            source_.get_sector_info(t, s, sector);
            if (!sector.absent) return RESULT_NO_MATCH;
        }
    }
    return RESULT_OK;
}

ResultCode SectorWalk::read(const WalkTrack& track, const WalkSector& sector, std::span<const std::uint8_t>& data) {
    // Also keeps the span made from buffer_ at the end within its bounds.
    if (sector.info.size > buffer_.size()) return RESULT_READ_FAILED;
    // Memory held by the source is used only when its length matches the described size; otherwise
    // the sector is read into the buffer.
    if (const std::span<const std::uint8_t> held = source_.sector_data(track.source_slot, sector.slot);
        !held.empty() && held.size() == sector.info.size) {
        data = held;
        return RESULT_OK;
    }
    ResultCode r = source_.read_sector(track.source_slot, sector.slot, buffer_);
    if (r != RESULT_OK) return r;
    data = std::span<const std::uint8_t>(buffer_.data(), sector.info.size);
    return RESULT_OK;
}

// The source gets byte directly, whatever the flag turns out to be, so use it only when the result
// is true.
bool SectorWalk::fill(const WalkTrack& track, const WalkSector& sector, std::uint8_t& byte) {
    std::uint8_t flag = 0;
    source_.get_sector_fill(track.source_slot, sector.slot, flag, byte);
    return flag != 0;
}

}  // namespace zota
