#include "core/sector_index.h"

#include <algorithm>
#include <bit>
#include <bitset>

#include "core/disk_image.h"

namespace zota {

ResultCode build_sector_index(const SectorIndexSource& source, std::uint32_t track_count,
                              SectorIndexSummary& summary, SectorIndex& index) {
    return guard_no_memory([&]() -> ResultCode {
        const std::uint64_t max_slots = source.max_slots();
        if (max_slots * track_count > 0xFFFFFFFFull) return RESULT_BAD_FORMAT;

        // One entry per present sector: its slot id, sort key (C, H, R) and N.
        struct Present {
            std::uint32_t key;
            std::uint32_t id;
            std::uint8_t n;
        };
        std::vector<Present> present;
        // Room for every slot a track may hold, as far as a floppy goes; a larger
        // or sparser source grows the vector as it finds sectors.
        std::uint64_t slots_total = 0;
        for (std::uint32_t t = 0; t < track_count && slots_total < 65536; ++t)
            slots_total += std::min<std::uint64_t>(source.slots_on_track(t), max_slots);
        present.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(slots_total, 65536)));

        SectorIndexSummary sum;
        bool consistent = true;
        std::bitset<65536> track_ids_seen;  // (C, H) of the first sector of each track so far

        for (std::uint32_t t = 0; t < track_count; ++t) {
            std::uint32_t on_track = 0;
            std::uint32_t first_ch = 0;
            std::bitset<256> r_seen;
            const std::uint32_t slots = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(source.slots_on_track(t), max_slots));
            for (std::uint32_t s = 0; s < slots; ++s) {
                if (source.is_absent(t, s)) continue;
                SectorId id = source.sector_identity(t, s);
                if (id.n > 7) return RESULT_BAD_FORMAT;
                present.push_back(Present{(static_cast<std::uint32_t>(id.c) << 16) | (id.h << 8) | id.r,
                                          static_cast<std::uint32_t>(t * max_slots + s), id.n});
                ++sum.present_count;
                std::int32_t size = static_cast<std::int32_t>(size_from_code(id.n));
                if (sum.sector_size == 0) {
                    sum.sector_size = size;
                } else if (sum.sector_size != size) {
                    sum.sector_size = -1;
                }
                if (consistent) {
                    std::uint32_t ch = (static_cast<std::uint32_t>(id.c) << 8) | id.h;
                    if (on_track == 0) {
                        first_ch = ch;
                        if (track_ids_seen[ch]) consistent = false;
                        track_ids_seen[ch] = true;
                    } else if (ch != first_ch) {
                        consistent = false;
                    }
                    if (r_seen[id.r]) consistent = false;
                    r_seen[id.r] = true;
                }
                ++on_track;
            }
            if (on_track > 0) {
                ++sum.tracks_with_sectors;
                if (sum.sectors_per_track == 0) {
                    sum.sectors_per_track = static_cast<std::int32_t>(on_track);
                } else if (sum.sectors_per_track != static_cast<std::int32_t>(on_track)) {
                    sum.sectors_per_track = -1;
                }
            }
        }

        // Collected in slot-id order, which is the order of an inconsistent disk.
        // (C, H) names a track and R a sector in it when consistent, so the keys
        // are unique and the sort's result does not depend on its method.
        // Most disks are collected in that order already.
        const auto by_key = [](const Present& a, const Present& b) { return a.key < b.key; };
        if (consistent && !std::is_sorted(present.begin(), present.end(), by_key))
            std::sort(present.begin(), present.end(), by_key);

        SectorIndex built;
        built.order.resize(present.size());
        built.offsets.resize(present.size());
        built.sizes.resize(present.size());
        std::uint64_t running = 0;
        for (std::size_t p = 0; p < present.size(); ++p) {
            const std::uint32_t size = size_from_code(present[p].n);
            // Offsets are 32-bit: a view that does not fit cannot be indexed.
            if (running + size > 0xFFFFFFFFull) return RESULT_BAD_FORMAT;
            built.order[p] = present[p].id;
            built.offsets[p] = static_cast<std::uint32_t>(running);
            built.sizes[p] = size;
            running += size;
        }
        sum.linear_size = running;
        built.max_slots = static_cast<std::uint32_t>(max_slots);
        built.present_count = sum.present_count;
        built.linear_size = running;

        summary = sum;
        index = std::move(built);
        return RESULT_OK;
    });
}

ResultCode read_linear_view(const SectorIndex& index, const ReadRangeCallback& read_range, std::uint64_t offset,
                            std::span<std::uint8_t> dest) {
    return read_linear_pieces(index, read_range, offset, dest);
}

void release_sector_index(SectorIndex& index) { index = SectorIndex{}; }

// An FM sector counts double: 26 of 128 bytes make 6656, the 2HD threshold, just as 26 MFM sectors
// of 256 do. 2HD returns at once because no later track can change it, while 2DD waits for the end
// since a later track may still reach 2HD. Only when no track exceeds 4608 bytes does the track
// count decide between 1D and 2D.
std::int32_t classify_density(const SectorIndexSource& source, std::uint32_t track_count) {
    bool over_2d = false;
    const std::uint32_t max_slots = source.max_slots();
    for (std::uint32_t t = 0; t < track_count; ++t) {
        std::uint64_t bytes = 0;
        const std::uint32_t slots = std::min(source.slots_on_track(t), max_slots);
        for (std::uint32_t s = 0; s < slots; ++s) {
            if (source.is_absent(t, s)) continue;
            SectorId id = source.sector_identity(t, s);
            std::uint64_t size = size_from_code(id.n);
            bytes += id.fm ? size * 2 : size;
        }
        if (bytes >= 6656) return DENSITY_2HD;
        if (bytes > 4608) over_2d = true;
    }
    if (over_2d) return DENSITY_2DD;
    return track_count <= 42 ? DENSITY_1D : DENSITY_2D;
}

// Even slots take R 1 to 13 and odd slots 14 to 26, so the slots read 1, 14, 2, 15 and so on.
// Track slot 0 alone is FM with 128-byte sectors; the others are MFM with 256.
SectorId number_interleave_26(std::uint32_t t, std::uint32_t s) {
    return SectorId{static_cast<std::uint8_t>(t >> 1), static_cast<std::uint8_t>(t & 1),
                    static_cast<std::uint8_t>((s & 1) * 13 + (s >> 1) + 1), static_cast<std::uint8_t>(t == 0 ? 0 : 1),
                    t == 0 ? 1u : 0u};
}

// The same scheme in halves of eight: R runs 1, 9, 2, 10, up to 16 in slot 15.
SectorId number_interleave_16(std::uint32_t t, std::uint32_t s) {
    return SectorId{static_cast<std::uint8_t>(t >> 1), static_cast<std::uint8_t>(t & 1),
                    static_cast<std::uint8_t>((s & 1) * 8 + (s >> 1) + 1), 1, 0};
}

}  // namespace zota
