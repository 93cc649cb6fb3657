// What the D88 reader reads a disk into, shared by its two readings: the strict
// one of well-formed files (d88.cpp) and the repairing one of files as
// collections hold them (d88_repair.cpp). Not for other containers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core/disk_image.h"
#include "core/file_stream.h"
#include "core/sector_index.h"
#include "formats/sector/d88.h"

namespace zota::d88 {

inline constexpr std::size_t NAME_SIZE = 17;
inline constexpr std::size_t PROTECT = 0x1A;
inline constexpr std::size_t MEDIA = 0x1B;
inline constexpr std::size_t DISK_SIZE = 0x1C;
inline constexpr std::size_t TRACK_TABLE = 0x20;
inline constexpr std::uint32_t MAX_TRACK_SLOTS = 164;
inline constexpr std::uint32_t SHORT_TABLE_MARK = 0x2A0;
inline constexpr std::uint32_t SHORT_TRACK_SLOTS = 160;

using Header = std::array<std::uint8_t, D88_HEADER_SIZE>;
using SectorHeader = std::array<std::uint8_t, D88_SECTOR_HEADER_SIZE>;

inline std::uint32_t track_offset(const Header& h, std::uint32_t t) { return le32(h.data(), TRACK_TABLE + 4 * t); }
inline std::uint32_t disk_size_field(const Header& h) { return le32(h.data(), DISK_SIZE); }
inline std::uint16_t sector_count_field(const SectorHeader& s) { return le16(s.data(), 4); }
inline std::uint16_t data_size_field(const SectorHeader& s) { return le16(s.data(), 14); }

// 160 slots when an offset points at 0x2A0, the end of the shorter table; else 164.
std::uint32_t track_slot_count(const Header& h);

// The tables of one disk, also the index's view of it.
struct DiskTables final : SectorIndexSource {
    std::uint64_t disk_offset = 0;
    Header header{};
    std::uint32_t track_slots = 0;
    std::vector<std::int32_t> track_first;   // index into sectors, -1: no track
    std::vector<std::uint32_t> track_count;  // sectors the track presents
    std::vector<SectorHeader> sectors;       // in file order; a repaired one says what it presents
    std::vector<std::uint64_t> data_offsets; // from the disk's start
    // Bytes the file holds of each sector where a repair left some short (the
    // rest reads as zeros); empty when every sector is whole.
    std::vector<std::uint32_t> stored;
    std::uint32_t slots = 0;  // most sectors on a track
    SectorIndexSummary summary;
    SectorIndex index;
    std::vector<ImageWarning> notices;  // what reading this disk repaired
    std::vector<ImageDamage> damage;    // what the file lacks of this disk (cut short)

    void start(std::uint32_t slot_count) {
        track_slots = slot_count;
        track_first.assign(slot_count, -1);
        track_count.assign(slot_count, 0);
    }
    std::uint32_t track_sectors(std::uint32_t t) const { return t < track_slots ? track_count[t] : 0; }
    std::size_t at(std::uint32_t t, std::uint32_t s) const { return static_cast<std::size_t>(track_first[t]) + s; }
    const SectorHeader& sector(std::uint32_t t, std::uint32_t s) const { return sectors[at(t, s)]; }
    std::uint64_t data_offset(std::uint32_t t, std::uint32_t s) const { return data_offsets[at(t, s)]; }
    std::uint32_t stored_bytes(std::uint32_t t, std::uint32_t s) const {
        return stored.empty() ? data_size_field(sector(t, s)) : stored[at(t, s)];
    }

    std::uint32_t max_slots() const override { return slots; }
    std::uint32_t slots_on_track(std::uint32_t t) const override { return track_sectors(t); }
    bool is_absent(std::uint32_t t, std::uint32_t s) const override { return s >= track_sectors(t); }
    SectorId sector_identity(std::uint32_t t, std::uint32_t s) const override {
        const SectorHeader& h = sector(t, s);
        return SectorId{h[0], h[1], h[2], h[3], h[6] != 0 ? 1u : 0u};
    }
};

// Where one disk of a file lies: its first byte, and the end its tracks may
// reach (from its first byte): its size field, or the end of the file where the
// field was repaired.
struct DiskPlace {
    std::uint64_t base = 0;
    std::uint64_t end = 0;
    bool size_repaired = false;
    std::uint32_t entry = 0;  // its number in the file
};

// The strict reading of one disk's tracks (header already in tables): tracks in
// slot order without gaps, every data size 128 << N with N up to 6.
ResultCode read_strict_tables(FileStream& stream, const DiskPlace& place, DiskTables& tables);

// The gate of the repairing reading: a header that a D88 of any age has, so that
// no other file is taken for one: at least a table's and one sector header's
// bytes, a media byte that D88 writers use, the lowest offset not inside the
// table right behind it, and a sector count there that a track can hold (or one
// stored big-endian). `available` counts the bytes from the header on.
bool header_looks_like_d88(FileStream& stream, std::uint64_t base, const Header& h, std::uint64_t available);

// The disks of a file whose size fields do not chain, each read strictly or,
// where that fails, with repairs; the first disk's tables go to first. Notices
// of the whole file (sizes repaired, bytes after the last disk) go to notices.
ResultCode find_disks_repairing(FileStream& stream, std::uint64_t file_size, std::vector<DiskPlace>& disks,
                                DiskTables& first, std::vector<ImageWarning>& notices);

// One disk read with repairs where its strict reading fails (header in tables).
// A disk whose file is cut short is read as far as whole sectors go, what is
// missing in tables.damage; refused when no sector is whole.
ResultCode read_disk(FileStream& stream, std::uint64_t file_size, const DiskPlace& place, bool repair,
                     DiskTables& tables);

// What a look over the disk finds odd without changing it: the media byte
// against the tracks, FM and MFM on one track, an ID twice on a track, a
// write-protect byte D88 writers do not use, counts that differ within a track.
void content_notices(FileStream& stream, const DiskTables& tables, std::uint32_t entry,
                     std::vector<ImageWarning>& out);

}  // namespace zota::d88
