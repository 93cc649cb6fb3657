// The one interface through which the rest of the program sees a disk, whatever
// container it came from. A writer never knows which reader made its source.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_stream.h"
#include "core/result.h"

namespace zota {

class RawCore;

enum MediaDensity : std::int32_t {
    DENSITY_2D = 0,
    DENSITY_2DD = 1,
    DENSITY_2HD = 2,
    DENSITY_1D = 3,
    DENSITY_1DD = 4,
    DENSITY_UNSET = -1,
};

enum SectorStatus : std::uint8_t {
    STATUS_OK = 0x00,
    STATUS_DELETED = 0x10,
    STATUS_ID_CRC = 0xA0,
    STATUS_DATA_CRC = 0xB0,
    STATUS_NO_ID = 0xE0,
    STATUS_NO_DATA = 0xF0,
};

// Largest sector (N = 7); writers hold one buffer of this size.
inline constexpr std::uint32_t MAX_SECTOR_SIZE = 16384;

// The most sector data a compressed or coded file may expand to: far more than
// any floppy disk, and a bound on what a small file can make a reader build or
// a conversion write.
inline constexpr std::uint64_t MAX_DECODED_BYTES = 16u << 20;

// Below high density, what a disk uses tells its kind: one side or two, and
// whether it reaches past cylinder 41, the last a 40-track drive can reach.
inline constexpr std::uint32_t FIRST_DOUBLE_TRACK_CYLINDER = 42;
constexpr std::int32_t double_density_kind(bool two_sides, bool double_track) {
    if (two_sides) return double_track ? DENSITY_2DD : DENSITY_2D;
    return double_track ? DENSITY_1DD : DENSITY_1D;
}

struct DiskInfo {
    std::uint32_t track_count = 0;
    std::uint8_t write_protected = 0;
    std::int32_t density = DENSITY_UNSET;
    std::uint8_t fdd_detail = 0;
    std::uint16_t fdd_header_word = 0;
    std::uint8_t slf_detail = 0;
    // The container's revision where it has several (HFE: 0, 1 extended, 3); -1 none.
    std::int32_t revision = -1;
    // The header asks a drive of 80 tracks to step twice per cylinder (a disk of 40).
    std::uint8_t double_step = 0;
};

struct TrackInfo {
    std::uint8_t absent = 0;
    std::uint32_t sector_count = 0;
    std::uint8_t slf_detail = 0;
    std::uint32_t slf_rate = 0;
    std::uint16_t slf_encoding = 0;
    std::uint32_t slf_gap4a = 0;
    std::uint32_t slf_sync = 0;
    std::uint32_t slf_gap1 = 0;
    std::uint32_t slf_reserved = 0;
    std::uint8_t bitstream_detail = 0;
    std::uint32_t bitstream_length = 0;
    std::int32_t encoding = 0;
    std::uint32_t gap4a_count = 0;
    std::uint32_t sync_count = 0;
    std::uint32_t gap1_count = 0;
    // The controller's data rate in kbit/s (250, 300, 500; an FM track carries half
    // of it as data); 0 when the container does not record it.
    std::uint32_t data_rate = 0;
};

struct SectorInfo {
    std::uint8_t absent = 0;
    std::uint8_t c = 0, h = 0, r = 0, n = 0;
    std::uint32_t fm = 0;
    std::uint8_t deleted = 0;
    std::uint8_t status = STATUS_OK;
    std::uint32_t size = 0;
    std::uint8_t fdd_detail = 0;
    std::uint8_t fdd_media_flag = 0;
    std::uint8_t nfd_detail = 0;
    std::uint8_t nfd_st0 = 0, nfd_st1 = 0, nfd_st2 = 0;
    std::uint8_t nfd_drive_type = 0;
    // Reads of the sector stored beside the one read_sector gives: the retries of a
    // sector that read differently each time (read_other_read gives them).
    std::uint8_t other_reads = 0;
    std::uint8_t slf_detail = 0;
    std::uint32_t slf_status = 0;
    std::uint16_t slf_sync = 0, slf_gap2 = 0, slf_gap2_sync = 0, slf_gap3 = 0;
    std::uint16_t id_crc = 0;
    std::uint16_t data_crc = 0;
    std::uint32_t id_mark = 0;
    std::uint32_t data_mark = 0;
    std::uint8_t bitstream_detail = 0;
    std::uint16_t sync_count = 0, gap2_count = 0, gap2_sync_count = 0, gap3_count = 0;
    // The data field reads differently each time (weak cells: a copy protection);
    // status says its data CRC error.
    std::uint8_t weak = 0;
};

inline void reset_disk_info(DiskInfo& info) { info = DiskInfo{}; }
inline void reset_track_info(TrackInfo& info) { info = TrackInfo{}; }
inline void reset_sector_info(SectorInfo& info) { info = SectorInfo{}; }

// How a track of a flux capture was read: the revolutions decoded, the data
// rate whose cells gave the sectors, and how many sectors only a later
// revolution (or the slower loop) gave whole.
struct TrackCapture {
    std::uint32_t revolutions = 0;         // whole revolutions read
    std::uint32_t revolutions_unread = 0;  // stored beyond the most that are read
    std::uint32_t data_rate = 0;           // kbit/s; 0 when no sector was found
    std::uint32_t from_later_revolution = 0;
    std::uint32_t from_slow_loop = 0;
};

// What a track image records of one track beyond its cells (HFE revision 3).
struct TrackCells {
    std::uint32_t data_rate = 0;     // kbit/s (the MFM rate) of most of the track's cells
    std::uint32_t rate_changes = 0;  // times the rate changes within the track
    std::uint64_t weak_cells = 0;    // cells that read differently each time
};

// What a reader found wrong in a file it still reads whole: a checksum that does
// not match, a capture's own consistency checks.
enum ImageWarningKind : std::uint8_t {
    WARN_CHECKSUM,         // expected: the stored checksum, found: the file's
    WARN_STREAM_POSITION,  // a stream's position block disagrees with the bytes before it
    WARN_STREAM_RESULT,    // a capture ended with a hardware error code (found)
    WARN_VERSION,          // found: a version number outside those known, read as the known ones
    WARN_COMMENT_CHECKSUM, // the comment's: expected stored, found computed
    WARN_TRACK_CHECKSUM,   // a track header's, likewise
    WARN_SECTOR_CHECKSUM,  // a sector's data, likewise
    WARN_TRAILING_BYTES,   // found: bytes after the last record, too few to start one
    WARN_TRACK_REPLACED,   // a later record of the same track took this one's place
    WARN_SECTOR_DROPPED,   // an ID of size code found, recorded without data, left out
    WARN_DIAGNOSTIC_READS, // found: records of other reads than a sector's, skipped; expected: their bytes
    WARN_ONE_READ_LAYOUT,  // found: retries counted but not stored, the data read without them
    WARN_BYTES_AFTER_DATA, // found: bytes after the end of the image's data, not read
    WARN_TRACK_AFTER_GAP,  // a stored track after one that is not: readers that seat tracks by slot misplace it
    WARN_FLAG_VALUE,       // found: a track's stored flag other than 0 and 1, taken as stored
    WARN_LAYOUT_UNSURE,    // readers of the container disagree on this track; read as its type says, found: bytes of its room unread
    WARN_LAYOUT_MISLABEL,  // the boot sector describes found sectors per track, the header's type expected
    // What a D88 reader repaired or found odd in a file as collections hold it.
    WARN_DISK_SIZE_FIELD,      // expected: the size field, found: the disk's end taken instead
    WARN_AFTER_LAST_DISK,      // found: bytes after the last disk that start none, not read
    WARN_SLOT_PAST_DISK,       // expected: the slot's offset, at or past the disk's end: no track
    WARN_TRACKS_OUT_OF_ORDER,  // a track stored right after one of a higher slot (expected), read at its offset
    WARN_GAP_AFTER_TRACK,      // found: bytes between a track's sectors and the next track, not read
    WARN_COUNT_BIG_ENDIAN,     // expected: the sector count as stored, read big-endian
    WARN_COUNT_RAISED,         // expected: the first header's count, found: the sectors the track holds
    WARN_COUNT_ZERO_TRACK,     // an unformatted track stored as one header counting 0 sectors
    WARN_COUNTS_DIFFER,        // expected: the first header's count, found: headers read
    WARN_SECTOR_N7,            // a sector of size code 7 (16384 bytes), kept
    WARN_SECTOR_SHORT,         // found: the bytes stored of the sector, padded with zeros
    WARN_SECTOR_LONG,          // found: the bytes stored, those past 128 << N dropped
    WARN_SECTOR_NO_DATA,       // data size 0: read as an ID without data
    WARN_SECTOR_SIZE0_DATA,    // data size 0 but 128 << N bytes stored behind it: read as its data
    WARN_SECTOR_TOO_LARGE,     // found: the bytes stored; size code 8 or more, left out
    WARN_ONE_SIDED_PACKED,     // a one-sided disk whose track table is packed by cylinder
    WARN_MEDIA_MISMATCH,       // found: the media byte, expected: the typical track's bytes,
                               // sector: cylinders, h: heads
    WARN_MIXED_ENCODING,       // a track of FM and MFM sectors
    WARN_DUPLICATE_COPY,       // an ID twice on a track, flags, status and data the same too
    WARN_DUPLICATE_ID,         // an ID twice on a track, with other data or flags
    WARN_PROTECT_BYTE,         // found: a write-protect byte other than 0x00 and 0x10, read as protected
    WARN_MORE,             // found: warnings of the kind before that are not listed
};

inline constexpr std::uint32_t WARNING_NO_TRACK = 0xFFFFFFFFu;

struct ImageWarning {
    ImageWarningKind kind = WARN_CHECKSUM;
    std::uint32_t track = WARNING_NO_TRACK;  // track slot, or the whole file
    std::uint64_t expected = 0;
    std::uint64_t found = 0;
    std::int32_t sector = -1;  // the R of the sector's ID; -1: not about one sector
    std::uint8_t c = 0, h = 0, n = 0;  // the rest of that ID, where a kind names it
    std::int32_t entry = -1;   // the disk of a multi-disk container; -1: not about one
    std::uint32_t count = 1;   // occurrences alike, the first of them described
};

// What a reader found missing from a file it still opens, reading what is there:
// a file cut short, a capture's stream without its end. Such an image is
// damaged: the driver converts it only when told to salvage what can be read,
// and then says what is missing.
enum DamageKind : std::uint8_t {
    DAMAGE_TRUNCATED,       // the file ends before what its records describe (offset: its size)
    DAMAGE_STREAM_END,      // a flux stream stops without its end block (offset: where it stops)
    DAMAGE_NO_REVOLUTION,   // a track's flux holds no whole revolution between its index pulses
    DAMAGE_MISSING_FILE,    // a file of the image's set is not there (file: the one missing)
};

inline constexpr std::uint64_t DAMAGE_NO_OFFSET = ~std::uint64_t{0};

struct ImageDamage {
    DamageKind kind = DAMAGE_TRUNCATED;
    std::u16string file;                      // the file it is in, full path; empty: the one opened
    std::uint32_t track = WARNING_NO_TRACK;   // the track slot whose sectors it costs, or none
    std::uint64_t offset = DAMAGE_NO_OFFSET;  // where in the file
    std::int32_t sector = -1;                 // the R of the sector it cuts; -1: none named
    std::uint8_t c = 0, h = 0;                // the rest of that sector's ID
};

// -1 in a field means "not uniform".
struct Geometry {
    std::uint32_t track_count = 0;
    std::int32_t sectors_per_track = 0;
    std::int32_t sector_size = 0;
};

// The twelve operations of every image. destroy is the destructor (it closes the
// input stream). The defaults are the shared operations that formats without the
// feature use. Track and sector arguments are slot numbers; callers stay below
// track_count and the track's sector_count, and implementations still answer
// "absent" (or RESULT_READ_FAILED) outside them rather than read out of bounds.
class DiskImage {
public:
    virtual ~DiskImage() = default;

    // Copies dest.size() bytes of the linear view from offset; callers keep the
    // range within linear_size().
    virtual ResultCode read_linear(std::uint64_t offset, std::span<std::uint8_t> dest) = 0;
    virtual ResultCode reserved() { return RESULT_UNSUPPORTED; }
    virtual std::uint64_t linear_size() const = 0;
    // The whole linear view, linear_size() bytes, where the image holds it in
    // memory end to end (a raw image read whole); null otherwise. Valid while the
    // image and its input live unchanged.
    virtual const std::uint8_t* linear_data() { return nullptr; }
    virtual void get_disk_info(DiskInfo& out) = 0;
    virtual void get_track_info(std::uint32_t track, TrackInfo& out) = 0;
    virtual void get_sector_info(std::uint32_t track, std::uint32_t sector, SectorInfo& out) = 0;
    // No fill: the flag is 0 and the fill byte is left alone.
    virtual void get_sector_fill(std::uint32_t track, std::uint32_t sector, std::uint8_t& fill_flag,
                                 std::uint8_t& fill_byte) {
        (void)track, (void)sector, (void)fill_byte;
        fill_flag = 0;
    }
    // Writes the sector's `size` bytes; dest holds at least that many (writers pass
    // MAX_SECTOR_SIZE), else RESULT_READ_FAILED.
    virtual ResultCode read_sector(std::uint32_t track, std::uint32_t sector, std::span<std::uint8_t> dest) = 0;
    // The sector's bytes where the image holds them in memory exactly as
    // read_sector gives them, so that a writer or the read-back looks at them in
    // place; empty where it does not (a sector stored as a fill or cut short, one
    // read from a file). Valid while the image and its input live unchanged.
    // Callers use it only where its size is the sector's `size`.
    virtual std::span<const std::uint8_t> sector_data(std::uint32_t track, std::uint32_t sector) {
        (void)track, (void)sector;
        return {};
    }
    virtual Geometry get_geometry() = 0;
    // Copies the comment in the image's own encoding, without terminator; false when
    // the image has none.
    virtual bool get_comment(std::uint8_t* dest, std::uint32_t capacity, std::uint32_t& length) {
        (void)dest, (void)capacity, (void)length;
        return false;
    }
    // The k-th (0 first) of the sector's other reads (SectorInfo::other_reads), its
    // `size` bytes as read_sector writes them.
    virtual ResultCode read_other_read(std::uint32_t track, std::uint32_t sector, std::uint32_t k,
                                       std::span<std::uint8_t> dest) {
        (void)track, (void)sector, (void)k, (void)dest;
        return RESULT_UNSUPPORTED;
    }
    virtual ResultCode select_entry(std::uint32_t entry) {
        (void)entry;
        return RESULT_BAD_FORMAT;
    }

    // Entries of a multi-disk container and the one now described (0 first); a
    // single-disk image has one.
    virtual std::uint32_t entry_count() const { return 1; }
    virtual std::uint32_t selected_entry() const { return 0; }

    // Heads per cylinder in the image's track-slot numbering (slot = cylinder x
    // heads + head), for showing a slot as cylinder and head.
    virtual std::uint32_t slot_heads() const { return 2; }

    // The raw sector data behind the image, for images that are one (raw, and the
    // headers over raw data); null otherwise. For reports of the layout found.
    virtual const RawCore* raw_core() const { return nullptr; }

    // The other file this image reads besides the one it was opened from (the data
    // file of an index-and-data pair); empty when none. The driver refuses to write
    // over it as over the input itself.
    virtual std::u16string data_file_path() const { return {}; }
    // Every file the image reads besides its own: the data file, or the other
    // track files of a flux capture's set.
    virtual std::vector<std::u16string> other_file_paths() const {
        std::u16string data = data_file_path();
        if (data.empty()) return {};
        return {data};
    }

    // True for a file the image reads, or would read were it there (a track file
    // of a flux capture's set not made yet): writing one would change what the
    // input reads. The path is full, as other_file_paths() gives them.
    virtual bool would_read(std::u16string_view path) const {
        (void)path;
        return false;
    }

    // What the file is missing, when the reader opened it damaged (see
    // ImageDamage); empty for a whole file.
    virtual std::vector<ImageDamage> damage() const { return {}; }

    // What a track image records of a track beyond its sectors; false where the
    // container records nothing of the kind.
    virtual bool get_track_cells(std::uint32_t track, TrackCells& out) {
        (void)track, (void)out;
        return false;
    }
    // The way a track of a flux capture was read; false for any other image.
    virtual bool get_track_capture(std::uint32_t track, TrackCapture& out) {
        (void)track, (void)out;
        return false;
    }
    // Checks that cost a pass over the whole file (a checksum), and what the open
    // found amiss without refusing the file. Appends to out.
    virtual void check_integrity(std::vector<ImageWarning>& out) { (void)out; }
};

using DiskImagePtr = std::unique_ptr<DiskImage>;

// Supplied by whoever opens an image: 0 when the stream was opened and stored in
// out, 1 to stop without error, anything else for failure.
using OpenCallback = int (*)(std::u16string_view path, bool read_only, FileStreamPtr& out, std::uint64_t user_data);

// Every reader: (callback, user data, path, read-only flag, out image).
using ReaderFunction = ResultCode (*)(OpenCallback open, std::uint64_t user_data, std::u16string_view path,
                                      bool read_only, DiskImagePtr& out);
// Every writer: (output stream, source image). The driver creates the stream and
// decides what becomes of the file; a writer only writes.
using WriterFunction = ResultCode (*)(FileStream& out, DiskImage& source);

// Calls the open callback and maps its answer to a ResultCode.
inline ResultCode open_through(OpenCallback open, std::uint64_t user_data, std::u16string_view path,
                               bool read_only, FileStreamPtr& out) {
    int r = open(path, read_only, out, user_data);
    if (r == 0 && out) return RESULT_OK;
    out.reset();
    return r == 1 ? RESULT_STOP : RESULT_OPEN_FAILED;
}

// A reader's entry for an image class whose open(args...) reads and checks the
// container: the image is handed out only when that succeeded.
template <class Image, class... Args>
ResultCode open_image_as(DiskImagePtr& out, Args&&... args) {
    return guard_no_memory([&]() -> ResultCode {
        auto image = std::make_unique<Image>();
        ResultCode r = image->open(std::forward<Args>(args)...);
        if (r != RESULT_OK) return r;
        out = std::move(image);
        return RESULT_OK;
    });
}

}  // namespace zota
