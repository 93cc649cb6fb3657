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

// What a written container keeps of its source: the fields that must read back
// equal. Whatever a container does not keep is counted and reported, never
// compared. HOLDS_LINEAR_ONLY containers keep nothing but the linear view's bytes
// (their reader infers the layout from the size).
enum HeldField : std::uint32_t {
    HOLDS_LINEAR_ONLY = 1u << 0,
    HOLDS_GEOMETRY = 1u << 1,       // which (cylinder, head) holds which sectors, by count and size
    HOLDS_IDS = 1u << 2,            // C H R N of every sector, in track order
    HOLDS_FM = 1u << 3,             // FM or MFM, per sector
    HOLDS_DELETED = 1u << 4,        // the deleted-data mark
    HOLDS_DENSITY = 1u << 5,
    HOLDS_WRITE_PROTECT = 1u << 6,
    HOLDS_GAPS = 1u << 7,           // gap and sync lengths of tracks and sectors
    HOLDS_CRCS = 1u << 8,           // recorded ID and data CRCs, and the address marks
    HOLDS_NFD_BYTES = 1u << 9,      // ST0, ST1, ST2 and the drive type
    HOLDS_HIGH_DENSITY = 1u << 10,  // whether the disk is 2HD, not which double density
    HOLDS_BARE_VIEW = 1u << 11,     // the file is the linear view byte for byte, whatever its size
    HOLDS_ZERO_PADDING = 1u << 12,  // a fixed layout: sectors the source lacks read back as zeros
    HOLDS_TRACK_ORDER = 1u << 13,   // the order of the sectors on a track (else they compare by ID)
    HOLDS_FM_BY_TRACK = 1u << 14,   // FM or MFM per track: on a track of both, some sectors change
};

// Statuses a container records (any other reads back as normal, or deleted).
enum HeldStatus : std::uint8_t {
    KEEPS_ID_CRC = 1u << 0,       // STATUS_ID_CRC
    KEEPS_DATA_CRC = 1u << 1,     // STATUS_DATA_CRC
    KEEPS_NO_DATA = 1u << 2,      // STATUS_NO_DATA
    KEEPS_OTHER_STATUS = 1u << 3, // any other status byte, as it is
    // A sector without data field is one in the container too: it keeps neither
    // the source's data for it (zeros read back) nor a deleted mark.
    NO_DATA_HAS_NONE = 1u << 4,
    KEEPS_NO_ID = 1u << 5,        // STATUS_NO_ID
    KEEPS_ALL_STATUS = KEEPS_ID_CRC | KEEPS_DATA_CRC | KEEPS_NO_DATA | KEEPS_OTHER_STATUS | KEEPS_NO_ID,
};

struct WriterHolds {
    std::uint32_t fields = 0;         // HeldField bits
    std::uint8_t statuses = 0;        // HeldStatus bits
    std::uint32_t comment_bytes = 0;  // the comment is kept up to this many bytes
};

// The first thing that keeps a container from reproducing a source, found by a
// writer's check before any output exists, for the user to be told.
struct LayoutMismatch {
    enum Kind : std::uint8_t {
        NONE,
        NO_LAYOUT,      // count sectors of size bytes (size 0: of several sizes): the container has no such track
        OTHER_LAYOUT,   // count x size, where the disk's other tracks are `layout` (want_count x want_size)
        UNSURE_LAYOUT,  // count x size: the container has the layout, but its readers read it differently
        ID_FIELD,       // the sector's `field` is found, where the container's `layout` gives expected
        FM,             // an FM sector
        DELETED,        // a deleted-data mark
        STATUS,         // found: an error status
        SIZE,           // found: the data's bytes, expected: 128 << N
        PLACE,          // a track past the container's want_count cylinders; track WALK_NO_SLOT: on a third head
        DENSITY,        // found: the disk's density, which the container does not record
        HEAD,           // found: the sector's H, where the container records 0 and 1 only
        EMPTY_C,        // found: the sector's C, which the container takes for an empty entry
        DRIVE_TYPE,     // found: the sector's NFD drive type, which the container has no code for
        SLF_PLACES,     // the tracks' IDs would make the SLF reader take every layout for another
    };
    Kind kind = NONE;
    std::uint32_t track = 0;   // walk slot (cylinder x 2 + head)
    std::int64_t sector = -1;  // sector slot on it; -1: the whole track or disk
    char field = 0;            // 'C', 'H', 'R' or 'N'
    std::uint32_t found = 0, expected = 0;
    std::uint32_t count = 0, size = 0;            // the track's sectors and their size
    std::uint32_t want_count = 0, want_size = 0;  // the layout it was held against
    const char* layout = nullptr;                 // the container's name of that layout ("2HS")
};

// True when every present sector of the source fits.
bool source_fits(DiskImage& source, const WriterCapacity& capacity);

// The first present sector that does not fit, and which limit it passes.
struct CapacityShortfall {
    enum Kind : std::uint8_t {
        TRACK_SLOT,         // found: its walk slot (cylinder x 2 + head), limit: the slots there are
        SIZE_CODE,          // found: its N, limit: the largest N
        SECTORS_PER_TRACK,  // found: the track's sector slots, limit: the most a track holds
    };
    Kind kind = TRACK_SLOT;
    std::uint32_t track = 0;   // the source's track slot
    std::uint32_t sector = 0;  // sector slot on it
    std::uint32_t found = 0, limit = 0;
};
// True, with out filled, when a present sector of the source does not fit.
bool capacity_shortfall(DiskImage& source, const WriterCapacity& capacity, CapacityShortfall& out);

// Offers every present sector of the source, in slot order, to found(track slot,
// sector slot, its description) until it answers true; true when one did.
// A template, so that the question is asked without an indirect call a sector.
template <class Found>
bool find_sector(DiskImage& source, Found&& found) {
    DiskInfo disk;
    source.get_disk_info(disk);
    SectorInfo info;
    for (std::uint32_t t = 0; t < disk.track_count; ++t) {
        TrackInfo track;
        source.get_track_info(t, track);
        if (track.absent) continue;
        for (std::uint32_t s = 0; s < track.sector_count; ++s) {
            source.get_sector_info(t, s, info);
            if (!info.absent && found(t, s, static_cast<const SectorInfo&>(info))) return true;
        }
    }
    return false;
}

// Writers lay tracks out by slot = cylinder x 2 + head. A source that numbers
// its slots by another count of heads (slot_heads() == 1: a one-sided HFE or
// FDX, whose slot c becomes 2c with the odd slots absent) is shown that way too.
// A head past the second has no walk slot (WALK_NO_SLOT).
inline constexpr std::uint32_t WALK_NO_SLOT = 0xFFFFFFFFu;
std::uint32_t walk_slot_count(DiskImage& source, std::uint32_t source_slots);
std::uint32_t walk_slot_of(DiskImage& source, std::uint32_t source_slot);

struct WalkSector {
    std::uint32_t slot = 0;
    SectorInfo info;
};

struct WalkTrack {
    std::uint32_t slot = 0;           // cylinder x 2 + head
    std::uint32_t source_slot = 0;    // the source's own number of the track
    TrackInfo info;                   // an absent slot comes with info.absent and no sectors
    std::vector<WalkSector> sectors;  // the present ones, in slot order
};

class SectorWalk {
public:
    // Takes the disk's description and the one sector buffer (may throw
    // std::bad_alloc: writers run under guard_no_memory).
    explicit SectorWalk(DiskImage& source);

    // The disk as the walk shows it: track_count counts walk slots.
    const DiskInfo& disk() const { return disk_; }
    DiskImage& source() { return source_; }

    // Visits track slots 0 .. track_count - 1 in order, absent ones too, and stops
    // at the first result that is not RESULT_OK. RESULT_NO_MATCH after the visits
    // when the source has sectors on a head past the second.
    ResultCode for_each_track(const std::function<ResultCode(const WalkTrack&)>& visit);

    // The sector's data where the source holds it in memory, else in the walk's
    // buffer; valid until the next read. A sector larger than MAX_SECTOR_SIZE
    // gives RESULT_READ_FAILED.
    ResultCode read(const WalkTrack& track, const WalkSector& sector, std::span<const std::uint8_t>& data);

    // True when the source stores the sector as one byte repeated (byte set).
    bool fill(const WalkTrack& track, const WalkSector& sector, std::uint8_t& byte);

private:
    DiskImage& source_;
    DiskInfo disk_;
    std::uint32_t source_tracks_ = 0;
    std::uint32_t heads_ = 2;
    WalkTrack track_;  // reused from track to track
    std::vector<std::uint8_t> buffer_;
};

}  // namespace zota
