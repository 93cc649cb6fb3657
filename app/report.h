// Short fixed English texts of what zota found and did: the container names, why a
// reader refused a file, counts of a disk. Used by -INFO and -VERBOSE; they never
// take a format string from data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/disk_image.h"
#include "core/format_selection.h"
#include "core/raw_image.h"
#include "core/sector_walk.h"

namespace zota {

// ASCII to UTF-16.
std::u16string ascii(std::string_view text);
std::u16string decimal(std::uint64_t value);

// "D88", "raw sector image", ... for a reader row.
std::u16string container_name(const ReaderRow& row);
// "raw", "d88", ... for an output type 0..7; empty outside.
std::u16string_view output_type_name(std::uint32_t type);
// The container an output type writes, as a report names it ("FDD", "raw
// sector image"), and the same with its article: "an FDD file".
std::u16string container_name_of(std::uint32_t type);
std::u16string a_file_of(std::uint32_t type);
// What a file of that type keeps of a disk: "sector IDs, deleted marks, ...".
std::u16string keeps_text(std::uint32_t type);
// The output type a name stands for: a writer's name or one of the extensions of
// its files (raw, img, hdm, d88, d77, ... in any ASCII case); numbers are the
// driver's.
bool parse_output_type(std::u16string_view text, std::uint32_t& type);
// The output type of a file by its extension (out.d88, OUT.IMA); false for an
// extension no writer has, or none.
bool output_type_of_path(std::u16string_view path, std::uint32_t& type);
// "d88, d77, d68": the extensions of an output type's files, its usual one first.
std::u16string extensions_of(std::uint32_t type);

// One short phrase for a reader's refusal.
std::u16string refusal_phrase(ResultCode result, RefusalReason reason);
std::u16string density_name(std::int32_t density);
// "data CRC error", "no data", ... for a sector's status byte; "normal" for none,
// "deleted" for the deleted status of a deleted sector, "status 0xNN" for others.
std::u16string status_name(std::uint8_t status, bool deleted);

struct DiskCounts {
    std::uint64_t tracks = 0;   // tracks holding sectors
    std::uint64_t sectors = 0;  // present sectors
    std::uint64_t bytes = 0;
    std::uint64_t deleted = 0;
    std::uint64_t with_error = 0;  // a status other than normal or deleted
    std::uint64_t other_reads = 0;  // further reads stored of unstable sectors

    // Counts one present sector (tracks are counted by the caller).
    void add(const SectorInfo& sector);
};

// What the image holds, from its descriptions only.
DiskCounts count_disk(DiskImage& image);
// "154 tracks, 1232 sectors, 1261568 bytes, 0 deleted, 0 with error status"
std::u16string counts_text(const DiskCounts& counts);

// "the file's checksum is 0x..., its header says 0x..." and the like.
std::u16string warning_text(const ImageWarning& warning, std::uint32_t slot_heads);
// Why a container cannot reproduce a disk, as a writer's check found it:
// "track slot 3 (c1 h1), sector slot 0: its R is 0x01, where DIM's 2HS type
// gives 0x0A: ...".
std::u16string mismatch_text(const LayoutMismatch& mismatch, std::u16string_view container);
// "track slot 4 (c2 h0): /caps/track02.0.raw: the stream stops at byte 5120
// without its end block", the file's name shown escaped.
std::u16string damage_text(const ImageDamage& damage, std::uint32_t slot_heads);
// The damage lines said of a damaged input: at most this many, then how many more.
inline constexpr std::size_t DAMAGE_LINES = 16;
// "track slot 4 (c2 h0), sector slot 1: a sector of 16384 bytes (N = 7), where
// D88 holds sectors of up to 8192 (N = 6)", and the like for the other limits.
std::u16string shortfall_text(const CapacityShortfall& shortfall, std::uint32_t slot_heads,
                              std::u16string_view container);
// "2 revolutions, 500 kbit/s, 1 sector from a later revolution"
std::u16string capture_text(const TrackCapture& capture);
// A track image's cells beyond its sectors: "500 kbit/s, 2 rate changes, 64 weak cells".
std::u16string cells_text(const TrackCells& cells);

// The sectors of a disk that hold an error status (ID or data CRC error, no
// data, any other status but deleted), one line per track that has any:
// "C5 H0: R3 data CRC error, R4 no data"; at most `max_lines` of them, then
// "and N more tracks". count and of are the damaged and all sectors.
struct DamageMap {
    std::uint64_t count = 0, of = 0;
    std::vector<std::u16string> lines;
    // Statuses the map holds, as KEEPS_* bits: which of them a target keeps.
    std::uint8_t kinds = 0;
};
DamageMap damage_map(DiskImage& image, std::size_t max_lines);

// "154 track slots of 8 sectors of 1024 bytes", "Disk BASIC 2D: ...": the layout
// a raw image is read in.
std::u16string raw_layout_words(const RawCore& core);
// A raw image laid out by its size alone: the named layouts of the same size
// that read it otherwise ("-GEOMETRY pc98-2d (40 x 2 x 16 x 256), -GEOMETRY
// n88-2d (Disk BASIC)"); empty when
// none does or the layout was told, stated or found by a file system.
std::u16string other_layouts_of_size(const RawCore& core, std::uint64_t data_size);
// The named layouts nearest a size that none has, below and above it.
std::u16string nearest_layouts(std::uint64_t size);

// For a file no reader took: the reader that got furthest into it and why it
// stopped ("D88, a header value is out of range"); empty when every reader
// found no signature of its own.
std::u16string closest_reader(const std::vector<ReaderAttempt>& trace);

// A verbose line on standard error: "zota: " text, line break.
void print_verbose(std::u16string_view text);
// Each reader's first answer of a search: the extension's reader is asked again
// in the probing order, and answers alike.
std::vector<ReaderAttempt> first_answers(const std::vector<ReaderAttempt>& trace);
// Every reader's answer of a search, one line each, for a file no reader took.
void print_reader_trace(const std::vector<ReaderAttempt>& trace, void (*print)(std::u16string_view));
// The same lines, for whoever prints them.
std::vector<std::u16string> reader_trace_lines(const std::vector<ReaderAttempt>& trace);

}  // namespace zota
