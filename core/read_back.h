// A written file, opened again with its container's reader, against the disk it
// was written from: equal in everything the container keeps, and a count of what
// it could not keep. The driver replaces an output only when they are equal.
#pragma once

#include <cstdint>
#include <string>

#include "core/disk_image.h"
#include "core/sector_walk.h"

namespace zota {

// The first field in which the written file differs from its source.
struct ReadBackDifference {
    enum Where : std::uint8_t { DISK, DATA, TRACK, SECTOR };
    bool found = false;
    Where where = DISK;        // the disk's fields, its data as one view, a track, a sector
    std::uint32_t track = 0;   // track slot of the source (TRACK, SECTOR)
    std::int64_t sector = -1;  // sector slot of the source's track (SECTOR)
    std::string field;         // "R", "data byte 12", "sector count", "linear size", ...
    bool bytes = false;        // the values are bytes (IDs, marks, data), best shown in hex
    std::uint64_t source_value = 0;
    std::uint64_t written_value = 0;
};

// What the source had that the written file does not give back, because the
// container has no place for it (never what it keeps: that is a difference).
struct NotKept {
    std::uint64_t ids = 0;          // sectors whose C H R N read back otherwise
    std::uint64_t fm_flags = 0;     // FM sectors read back as MFM, or the reverse
    std::uint64_t deleted = 0;      // deleted marks lost
    std::uint64_t statuses = 0;     // error statuses lost
    std::uint64_t nfd_bytes = 0;    // sectors whose ST0, ST1, ST2 and drive type were not kept
    std::uint64_t gaps = 0;         // sectors whose recorded gaps, marks and CRCs were not kept
    std::uint64_t other_reads = 0;  // further reads of unstable sectors not kept
    std::uint64_t weak = 0;         // weak sectors read back as sectors that read alike each time
    std::uint64_t other_reads_as_weak = 0;  // those of sectors kept weak: that they differ, not what they read
    std::int32_t density_from = DENSITY_UNSET;  // the source's density, where it reads back otherwise
    std::int32_t density_to = DENSITY_UNSET;
    bool write_protect = false;     // the write protection was lost
    std::uint64_t padded = 0;       // sectors of zeros a fixed layout added (never a loss)
    std::uint64_t track_order = 0;  // tracks whose sectors now stand in another order
    std::uint32_t comment_length = 0;  // the source's comment
    std::uint32_t comment_kept = 0;    // what of it the written file gives back
};

struct ReadBackResult {
    ReadBackDifference difference;
    NotKept not_kept;
};

// RESULT_OK when the comparison ran (result.difference.found tells the outcome),
// else why a sector of either image could not be read.
ResultCode compare_read_back(DiskImage& source, DiskImage& written, const WriterHolds& holds,
                             ReadBackResult& result);
// The same for a file that is the linear view byte for byte (HOLDS_BARE_VIEW)
// but has a size no reader takes: its bytes against the source's view.
ResultCode compare_bare_view(DiskImage& source, FileStream& written, const WriterHolds& holds,
                             ReadBackResult& result);

}  // namespace zota
