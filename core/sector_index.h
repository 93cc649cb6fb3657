// The flat linear view of a disk (the data of all present sectors end to end),
// built once per image from what the reader says about each sector slot.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "core/file_stream.h"
#include "core/result.h"

namespace zota {

struct SectorId {
    std::uint8_t c = 0, h = 0, r = 0, n = 0;
    std::uint32_t fm = 0;  // non-zero: FM (single density)
};

// What a reader tells the index about its storage. Every track has max_slots()
// sector slots; a slot is identified by track * max_slots + slot.
class SectorIndexSource {
public:
    virtual ~SectorIndexSource() = default;
    virtual std::uint32_t max_slots() const = 0;
    // Slots of this track that may hold a sector (all later ones are absent); a
    // source whose tracks differ in length answers this so that a scan costs what
    // exists, not tracks x the longest track.
    virtual std::uint32_t slots_on_track(std::uint32_t track) const {
        (void)track;
        return max_slots();
    }
    virtual bool is_absent(std::uint32_t track, std::uint32_t slot) const = 0;
    virtual SectorId sector_identity(std::uint32_t track, std::uint32_t slot) const = 0;
};

// Only present slots are stored: absent ones would all follow them with size 0,
// so the index costs memory in proportion to the sectors that exist.
struct SectorIndex {
    std::vector<std::uint32_t> order;    // slot ids of the present sectors in linear-view order
    std::vector<std::uint32_t> offsets;  // linear offset of the slot at the same position
    std::vector<std::uint32_t> sizes;    // data size of the slot at the same position
    std::uint32_t max_slots = 0;
    std::uint32_t present_count = 0;
    std::uint64_t linear_size = 0;
};

struct SectorIndexSummary {
    std::uint32_t present_count = 0;
    std::uint32_t tracks_with_sectors = 0;
    std::int32_t sectors_per_track = 0;  // -1 when tracks differ, 0 when none holds sectors
    std::int32_t sector_size = 0;        // -1 when sizes differ, 0 when there is no sector
    std::uint64_t linear_size = 0;
};

// Copies count bytes of one sector's data from offset within it; on failure stores
// a ResultCode (as a rule RESULT_READ_FAILED) in error and returns false.
using ReadRangeCallback = std::function<bool(std::uint32_t track, std::uint32_t slot, std::uint64_t offset,
                                             std::uint32_t count, std::uint8_t* dest, ResultCode& error)>;

// RESULT_OK, RESULT_BAD_FORMAT (a present sector with N > 7, more slots than
// 32-bit ids can number, or a linear view past 4 GiB) or RESULT_NO_MEMORY. The
// outputs are written only on success.
ResultCode build_sector_index(const SectorIndexSource& source, std::uint32_t track_count,
                              SectorIndexSummary& summary, SectorIndex& index);

// Reads dest.size() bytes of the linear view at offset. A range outside the view
// gives RESULT_READ_FAILED.
ResultCode read_linear_view(const SectorIndex& index, const ReadRangeCallback& read_range, std::uint64_t offset,
                            std::span<std::uint8_t> dest);

// The same with read_range any callable of ReadRangeCallback's form: the readers'
// own ranges are called directly, not through a std::function, once a sector.
template <class ReadRange>
ResultCode read_linear_pieces(const SectorIndex& index, ReadRange&& read_range, std::uint64_t offset,
                              std::span<std::uint8_t> dest) {
    if (dest.empty()) return RESULT_OK;
    if (offset > index.linear_size || dest.size() > index.linear_size - offset || index.max_slots == 0)
        return RESULT_READ_FAILED;
    const std::uint32_t present = std::min<std::uint32_t>(index.present_count, index.order.size());
    // Last present position whose offset is not above the requested one.
    auto begin = index.offsets.begin();
    auto it = std::upper_bound(begin, begin + present, offset);
    if (it == begin) return RESULT_READ_FAILED;
    std::size_t p = static_cast<std::size_t>(it - begin) - 1;
    // Zero-sized slots never hold the offset: step past them to the real sector.
    std::uint64_t within = offset - index.offsets[p];
    std::size_t done = 0;
    while (done < dest.size()) {
        if (p >= present) return RESULT_READ_FAILED;
        std::uint32_t size = index.sizes[p];
        if (within >= size) {
            within -= size;
            ++p;
            continue;
        }
        std::uint32_t piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(dest.size() - done, size - within));
        std::uint32_t id = index.order[p];
        ResultCode error = RESULT_READ_FAILED;
        if (!read_range(id / index.max_slots, id % index.max_slots, within, piece, dest.data() + done, error))
            return error == RESULT_OK ? RESULT_READ_FAILED : error;
        done += piece;
        within = 0;
        ++p;
    }
    return RESULT_OK;
}

// A stream's bytes where it holds them all in memory, looked up once: a reader
// that shows its sectors in place then makes no call on the stream a sector.
// Valid while the stream lives unwritten (a reader's input); reset() when the
// stream changes.
class StreamBytes {
public:
    std::span<const std::uint8_t> held(FileStream& stream, std::uint64_t offset, std::uint32_t length) {
        if (!looked_) look(stream);
        if (!bytes_) return stream.held(offset, length);
        if (offset > size_ || length > size_ - offset) return {};
        return std::span<const std::uint8_t>(bytes_ + offset, length);
    }
    // read_at's answer, copied from memory where the stream is held whole.
    bool read(FileStream& stream, std::uint64_t offset, std::uint32_t length, void* dest) {
        if (!looked_) look(stream);
        if (!bytes_) return stream.read_at(offset, length, dest);
        if (offset > size_ || length > size_ - offset) return false;
        if (length) std::memcpy(dest, bytes_ + offset, length);
        return true;
    }
    // The whole stream, or null where it is not held whole.
    const std::uint8_t* all(FileStream& stream, std::uint64_t& size) {
        if (!looked_) look(stream);
        size = size_;
        return bytes_;
    }
    void reset() { *this = StreamBytes{}; }

private:
    void look(FileStream& stream) {
        looked_ = true;
        std::uint64_t size = 0;
        if (!stream.size(size) || size > 0xFFFFFFFFu) return;
        bytes_ = stream.view(0, static_cast<std::uint32_t>(size));
        if (bytes_) size_ = size;
    }

    bool looked_ = false;
    const std::uint8_t* bytes_ = nullptr;
    std::uint64_t size_ = 0;
};

// The linear read of an image whose sectors lie whole in one stream, or are one
// byte repeated: fill_of(track, slot) gives that byte, or -1 for a stored sector,
// whose first byte data_at(track, slot) places in the file. Stored sectors that
// follow each other in the file as in the view are read in one piece.
template <class DataAt, class FillOf>
ResultCode read_linear_from_stream(const SectorIndex& index, FileStream& stream, DataAt&& data_at, FillOf&& fill_of,
                                   std::uint64_t offset, std::span<std::uint8_t> dest) {
    std::uint64_t run_at = 0;       // file offset of the run gathered so far
    std::uint8_t* run_to = nullptr; // where it goes
    std::uint32_t run_length = 0;
    // A stream held in memory is copied from where it is, a run at a time.
    std::uint64_t stream_size = 0;
    const std::uint8_t* held = StreamBytes().all(stream, stream_size);
    auto flush = [&] {
        const std::uint32_t length = std::exchange(run_length, 0);
        if (length == 0) return true;
        if (held && run_at <= stream_size && length <= stream_size - run_at) {
            std::memcpy(run_to, held + run_at, length);
            return true;
        }
        return stream.read_at(run_at, length, run_to);
    };
    ResultCode r = read_linear_pieces(
        index,
        [&](std::uint32_t t, std::uint32_t s, std::uint64_t within, std::uint32_t count, std::uint8_t* out,
            ResultCode& error) {
            if (const int fill = fill_of(t, s); fill >= 0) {
                // Leaves the run open: the next stored sector lands elsewhere and
                // starts its own.
                std::memset(out, fill, count);
                return true;
            }
            const std::uint64_t at = data_at(t, s) + within;
            if (run_length > 0 && at == run_at + run_length && out == run_to + run_length &&
                count <= 0xFFFFFFFFu - run_length) {
                run_length += count;
                return true;
            }
            if (!flush()) {
                error = RESULT_READ_FAILED;
                return false;
            }
            run_at = at;
            run_to = out;
            run_length = count;
            return true;
        },
        offset, dest);
    if (r != RESULT_OK) return r;
    return flush() ? RESULT_OK : RESULT_READ_FAILED;
}

template <class DataAt>
ResultCode read_linear_from_stream(const SectorIndex& index, FileStream& stream, DataAt&& data_at,
                                   std::uint64_t offset, std::span<std::uint8_t> dest) {
    return read_linear_from_stream(
        index, stream, std::forward<DataAt>(data_at), [](std::uint32_t, std::uint32_t) { return -1; }, offset, dest);
}

// The linear read of an image that reads a piece of one sector with
// piece(track, slot, skip, count, dest), true on success: a false is
// RESULT_READ_FAILED.
template <class Piece>
ResultCode read_linear_by_piece(const SectorIndex& index, Piece&& piece, std::uint64_t offset,
                                std::span<std::uint8_t> dest) {
    return read_linear_pieces(
        index,
        [&](std::uint32_t t, std::uint32_t s, std::uint64_t within, std::uint32_t count, std::uint8_t* out,
            ResultCode& error) {
            if (piece(t, s, within, count, out)) return true;
            error = RESULT_READ_FAILED;
            return false;
        },
        offset, dest);
}

void release_sector_index(SectorIndex& index);

// DENSITY_2HD, DENSITY_2DD, DENSITY_2D or DENSITY_1D by the bytes on the fullest
// track (an FM sector counts twice).
std::int32_t classify_density(const SectorIndexSource& source, std::uint32_t track_count);

// 128 << (n & 31); meaningful for valid codes (below 8).
constexpr std::uint32_t size_from_code(std::uint32_t n) { return 128u << (n & 31); }
// log2(size) - 7 for the powers of two from 128 up.
constexpr std::uint8_t code_from_size(std::uint32_t size) {
    const int zeros = std::countr_zero(size);
    return static_cast<std::uint8_t>(zeros >= 7 ? zeros - 7 : 0);
}

// Sector numbering of fixed layouts, for track slot t and sector slot s. Inline:
// the raw readers ask for an identity several times a sector.
constexpr SectorId number_sequential(std::uint32_t t, std::uint32_t s, std::uint32_t sector_size, std::uint32_t fm) {
    return SectorId{static_cast<std::uint8_t>(t >> 1), static_cast<std::uint8_t>(t & 1),
                    static_cast<std::uint8_t>(s + 1), code_from_size(sector_size), fm};
}
SectorId number_interleave_26(std::uint32_t t, std::uint32_t s);
SectorId number_interleave_16(std::uint32_t t, std::uint32_t s);
constexpr bool is_valid_size_code(std::uint32_t n) { return (n & 0xFF) < 8; }
constexpr bool is_valid_flag_byte(std::uint32_t v) { return (v & 0xFF) <= 1; }

}  // namespace zota
