/*
 * Lays out an FDD file: a header of fixed size that holds the entry table, then sector data
 * appended in the order the entries are walked. Each data entry takes the current end of the
 * buffer as its offset, so offsets and data agree by construction. Pattern data comes from
 * sector_bytes, which makes it equal to that of a MemoryDisk sector with the same ID.
 */
#include "support/fdd_builder.h"

#include <algorithm>
#include <stdexcept>

#include "base/bytes.h"

namespace zota::test {

namespace {
constexpr std::size_t HEADER_SIZE = 0xC3FC;
// The table has 160 * 26 entries of 12 bytes and ends at 50140, 32 bytes before the header does.
constexpr std::size_t ENTRY_TABLE = 0xDC;
}  // namespace

Bytes fdd_sector_data(const FddSector& sector) {
    // A fill byte wins over data given for the same sector.
    if (sector.fill) return Bytes(128u << sector.n, *sector.fill);
    if (!sector.data.empty()) return sector.data;
    TestSector id;
    id.c = sector.c;
    id.h = sector.h;
    id.r = sector.r;
    id.n = sector.n;
    return sector_bytes(id);
}

FddDisk fdd_uniform(int cylinders, int heads, int sectors, int n, std::uint8_t media) {
    FddDisk disk;
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h) {
            FddTrack track;
            for (int r = 1; r <= sectors; ++r) {
                FddSector s;
                s.c = static_cast<std::uint8_t>(c);
                s.h = static_cast<std::uint8_t>(h);
                s.r = static_cast<std::uint8_t>(r);
                s.n = static_cast<std::uint8_t>(n);
                s.media = media;
                track.sectors.push_back(s);
            }
            disk.tracks.push_back(track);
        }
    return disk;
}

// Track slots take 26 entries whether used or not: t 1, s 2 is entry 28, at 220 + 336 = 556.
std::size_t fdd_entry_at(std::uint32_t t, std::uint32_t s) { return ENTRY_TABLE + 12 * (26 * t + s); }

Bytes fdd_bytes(const FddDisk& disk) {
    if (disk.tracks.size() > 160) throw std::invalid_argument("an FDD has 160 track slots");
    if (disk.version.size() > 7 || disk.comment.size() > 128) throw std::invalid_argument("field too long");
    Bytes out(HEADER_SIZE, 0);
    std::copy(disk.version.begin(), disk.version.end(), out.begin());
    std::copy(disk.comment.begin(), disk.comment.end(), out.begin() + 8);
    put_le16(out.data(), 0x88, disk.write_protect);
    put_le16(out.data(), 0x8A, disk.header_word);
    // Slots that are skipped or not described keep entries of 0xFF bytes, and a fill entry keeps
    // the offset part.
    std::fill(out.begin() + ENTRY_TABLE, out.begin() + ENTRY_TABLE + 12 * 4160, 0xFF);
    for (std::uint32_t t = 0; t < disk.tracks.size(); ++t) {
        const FddTrack& track = disk.tracks[t];
        if (track.sectors.size() > 26) throw std::invalid_argument("an FDD track has 26 slots");
        for (std::uint32_t s = 0; s < track.sectors.size(); ++s) {
            const FddSector& sector = track.sectors[s];
            if (sector.empty) continue;
            std::uint8_t* e = out.data() + fdd_entry_at(t, s);
            e[0] = sector.c;
            e[1] = sector.h;
            e[2] = sector.r;
            e[3] = sector.n;
            e[4] = sector.fill.value_or(0xFF);
            e[5] = sector.deleted ? 1 : 0;
            e[6] = sector.fm ? 0 : 1;
            e[7] = sector.media;
            if (sector.fill) continue;  // the offset stays 0xFFFFFFFF
            // The last write through e has to come before the insert below, which may move the
            // buffer.
            put_le32(e, 8, static_cast<std::uint32_t>(out.size()));
            Bytes data = fdd_sector_data(sector);
            out.insert(out.end(), data.begin(), data.end());
        }
    }
    return out;
}

}  // namespace zota::test
