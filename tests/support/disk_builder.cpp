/*
 * Serves a disk described in memory through the DiskImage operations. Sector contents come from
 * one function, which returns a sector's own bytes or a pattern computed from its ID, so copied
 * reads, in-place views and the linear view agree. The constructor builds the sector index from
 * the disk itself, and linear reads and the geometry rest on that index. A held disk also keeps
 * ready-made copies to point into.
 */
#include "support/disk_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zota::test {

Bytes sector_bytes(const TestSector& sector) {
    if (!sector.data.empty()) return sector.data;
    Bytes out(size_from_code(sector.n));
    // C, H and R seed the pattern but N does not: sectors that differ only in N share a pattern,
    // the shorter being the start of the longer.
    std::uint32_t seed = (sector.c << 16) ^ (sector.h << 8) ^ sector.r ^ 0x5A5A;
    for (std::size_t i = 0; i < out.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the low bits of such a generator repeat after short
        // periods.
        out[i] = static_cast<std::uint8_t>(seed >> 16);
    }
    return out;
}

// Tracks go in cylinder by cylinder, so slot = c * heads + h: with two heads, cylinder 3 head 1 is
// slot 7.
TestDisk uniform_disk(int cylinders, int heads, int sectors, int n, bool fm, std::int32_t density) {
    TestDisk disk;
    disk.density = density;
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h) {
            TestTrack track;
            for (int r = 1; r <= sectors; ++r) {
                TestSector s;
                s.c = static_cast<std::uint8_t>(c);
                s.h = static_cast<std::uint8_t>(h);
                s.r = static_cast<std::uint8_t>(r);
                s.n = static_cast<std::uint8_t>(n);
                s.fm = fm;
                track.sectors.push_back(s);
            }
            disk.tracks.push_back(track);
        }
    return disk;
}

MemoryDisk::MemoryDisk(TestDisk disk, bool held) : disk_(std::move(disk)), held_(held) {
    for (const TestTrack& t : disk_.tracks)
        max_slots_ = std::max<std::uint32_t>(max_slots_, static_cast<std::uint32_t>(t.sectors.size()));
    // The index builder gets this object as its source, so disk_ and max_slots_ must be filled by
    // now. A disk it rejects throws here, before any test can use it.
    if (build_sector_index(*this, static_cast<std::uint32_t>(disk_.tracks.size()), summary_, index_) != RESULT_OK)
        throw std::runtime_error("test disk has no valid index");
    if (!held_) return;
    for (const TestTrack& t : disk_.tracks) {
        held_sectors_.emplace_back();
        for (const TestSector& s : t.sectors) held_sectors_.back().push_back(sector_bytes(s));
    }
    // Reads through read_linear, so it must come after the index and summary are built.
    held_linear_ = linear_bytes(*this);
}

// Slots past the end count as absent, as do marked tracks and sectors, so tracks of unequal length
// can be asked up to max_slots().
bool MemoryDisk::is_absent(std::uint32_t track, std::uint32_t slot) const {
    if (track >= disk_.tracks.size()) return true;
    const TestTrack& t = disk_.tracks[track];
    return t.absent || slot >= t.sectors.size() || t.sectors[slot].absent;
}

// Indexes without a bounds check: the slot must exist, which is_absent answering false guarantees.
SectorId MemoryDisk::sector_identity(std::uint32_t track, std::uint32_t slot) const {
    const TestSector& s = disk_.tracks[track].sectors[slot];
    return SectorId{s.c, s.h, s.r, s.n, s.fm ? 1u : 0u};
}

ResultCode MemoryDisk::read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) {
    return read_linear_view(
        index_,
        [this](std::uint32_t t, std::uint32_t s, std::uint64_t off, std::uint32_t count, std::uint8_t* out,
               ResultCode&) {
            Bytes b = sector_bytes(disk_.tracks[t].sectors[s]);
            // Own data may be shorter than the range asked for; refusing here keeps the copy
            // inside the buffer. fail_sector_reads is not consulted, so it leaves linear reads
            // working.
            if (off + count > b.size()) return false;
            std::memcpy(out, b.data() + off, count);
            return true;
        },
        offset, dest);
}

void MemoryDisk::get_disk_info(DiskInfo& out) {
    reset_disk_info(out);
    out.track_count = static_cast<std::uint32_t>(disk_.tracks.size());
    out.write_protected = disk_.write_protected ? 1 : 0;
    out.density = disk_.density;
}

void MemoryDisk::get_track_info(std::uint32_t track, TrackInfo& out) {
    reset_track_info(out);
    if (track >= disk_.tracks.size() || disk_.tracks[track].absent) {
        out.absent = 1;
        return;
    }
    // Counts slots, including those whose sector is marked absent.
    out.sector_count = static_cast<std::uint32_t>(disk_.tracks[track].sectors.size());
    out.data_rate = disk_.tracks[track].data_rate;
}

void MemoryDisk::get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) {
    reset_sector_info(out);
    if (is_absent(track, sector)) {
        out.absent = 1;
        return;
    }
    const TestSector& s = disk_.tracks[track].sectors[sector];
    out.c = s.c;
    out.h = s.h;
    out.r = s.r;
    out.n = s.n;
    out.fm = s.fm ? 1 : 0;
    out.deleted = s.deleted ? 1 : 0;
    out.weak = s.weak ? 1 : 0;
    out.status = s.status;
    // The real data length, which differs from the size N states when a sector carries its own
    // data of another length.
    out.size = static_cast<std::uint32_t>(sector_bytes(s).size());
}

void MemoryDisk::get_sector_fill(std::uint32_t track, std::uint32_t sector, std::uint8_t& flag, std::uint8_t& byte) {
    flag = 0;
    // With flag 0, byte is left as the caller had it.
    if (is_absent(track, sector)) return;
    const TestSector& s = disk_.tracks[track].sectors[sector];
    if (s.fill) {
        flag = 1;
        byte = *s.fill;
    }
}

ResultCode MemoryDisk::read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) {
    if (fail_sector_reads != RESULT_OK) return fail_sector_reads;
    if (is_absent(track, sector)) return RESULT_READ_FAILED;
    Bytes b = sector_bytes(disk_.tracks[track].sectors[sector]);
    // A larger dest is accepted and its tail left untouched; a smaller one fails with nothing
    // written.
    if (b.size() > dest.size()) return RESULT_READ_FAILED;
    std::copy(b.begin(), b.end(), dest.begin());
    return RESULT_OK;
}

std::span<const std::uint8_t> MemoryDisk::sector_data(std::uint32_t track, std::uint32_t sector) {
    // An empty span means no in-place data, also for fill sectors and while fail_sector_reads is
    // set. Otherwise the span points into this object and lasts no longer than it.
    if (!held_ || fail_sector_reads != RESULT_OK || is_absent(track, sector) || disk_.tracks[track].sectors[sector].fill)
        return {};
    return held_sectors_[track][sector];
}

const std::uint8_t* MemoryDisk::linear_data() { return held_ ? held_linear_.data() : nullptr; }

Geometry MemoryDisk::get_geometry() {
    return Geometry{summary_.tracks_with_sectors, summary_.sectors_per_track, summary_.sector_size};
}

bool MemoryDisk::get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) {
    if (disk_.comment.empty()) return false;
    // A comment longer than capacity is cut; no NUL is added, so length alone marks its end.
    length = std::min<std::uint32_t>(capacity, static_cast<std::uint32_t>(disk_.comment.size()));
    std::memcpy(dest, disk_.comment.data(), length);
    return true;
}

Bytes linear_bytes(DiskImage& image) {
    Bytes out(image.linear_size());
    if (image.read_linear(0, out) != RESULT_OK) throw std::runtime_error("linear read failed");
    return out;
}

}  // namespace zota::test
