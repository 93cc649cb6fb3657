/*
 * Serialises described tracks into an IMD file: header text, then per track five fixed bytes, the
 * sector maps and the data records. imd_uniform makes a regular description and imd_bytes writes
 * it. imd_sector_data gives a sector's full content, which imd_bytes stores for the unfilled
 * types.
 */
#include "support/imd_builder.h"

#include <stdexcept>

#include "base/bytes.h"

namespace zota::test {

namespace {

// With a size map, finds the smallest code whose size holds the entry: 512 gives 2, since 128 << 2
// = 512. A sector beyond the map makes at() throw.
std::uint8_t code_of(const ImdTrack& track, std::size_t sector) {
    if (track.size_code != 0xFF) return track.size_code;
    std::uint8_t code = 0;
    while ((128u << code) < track.size_map.at(sector)) ++code;
    return code;
}

// The even types from 2 to 8 store a single fill byte in place of the data.
bool filled(std::uint8_t type) { return type >= 2 && type <= 8 && type % 2 == 0; }

}  // namespace

Bytes imd_sector_data(const ImdTrack& track, std::size_t sector) {
    const ImdSector& s = track.sectors.at(sector);
    const std::uint8_t n = code_of(track, sector);
    // Zeros stand for the sector here, although imd_bytes writes nothing after this type byte.
    if (s.type == IMD_NO_DATA) return Bytes(128u << n, 0);
    if (filled(s.type)) return Bytes(128u << n, s.fill);
    // Given data is returned at its own length, whatever the size code says.
    if (!s.data.empty()) return s.data;
    TestSector id;
    // The same fallback as in the maps imd_bytes writes, so the pattern matches the ID on record.
    id.c = s.c.value_or(track.cylinder);
    id.h = s.h.value_or(track.head);
    id.r = s.r;
    id.n = n;
    return sector_bytes(id);
}

ImdFile imd_uniform(int cylinders, int heads, int sectors, int n, std::uint8_t mode) {
    ImdFile file;
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h) {
            ImdTrack track;
            track.mode = mode;
            track.cylinder = static_cast<std::uint8_t>(c);
            track.head = static_cast<std::uint8_t>(h);
            track.size_code = static_cast<std::uint8_t>(n);
            for (int r = 1; r <= sectors; ++r) {
                ImdSector s;
                s.r = static_cast<std::uint8_t>(r);
                track.sectors.push_back(s);
            }
            file.tracks.push_back(track);
        }
    return file;
}

Bytes imd_bytes(const ImdFile& file) {
    Bytes out(file.first_line.begin(), file.first_line.end());
    out.push_back('\r');
    out.push_back('\n');
    // An empty comment adds no blank line: the 0x1A then directly follows the first line's CR LF.
    if (!file.comment.empty()) {
        out.insert(out.end(), file.comment.begin(), file.comment.end());
        out.push_back('\r');
        out.push_back('\n');
    }
    if (file.terminated) out.push_back(0x1A);
    for (const ImdTrack& track : file.tracks) {
        if (track.sectors.size() > 255) throw std::invalid_argument("an IMD record holds at most 255 sectors");
        if (track.size_code == 0xFF && track.size_map.size() != track.sectors.size())
            throw std::invalid_argument("a size map has one entry per sector");
        // A map has one entry per sector, so a single sector with its own value brings in the
        // whole map; the others get the track's value.
        bool c_map = false, h_map = false;
        for (const ImdSector& s : track.sectors) {
            c_map |= s.c.has_value();
            h_map |= s.h.has_value();
        }
        out.push_back(track.mode);
        out.push_back(track.cylinder);
        // Bits 7 and 6 announce the cylinder and head maps: head 1 with a cylinder map gives 0x81.
        out.push_back(static_cast<std::uint8_t>(track.head | (c_map ? 0x80 : 0) | (h_map ? 0x40 : 0) |
                                                track.extra_head_bits));
        out.push_back(static_cast<std::uint8_t>(track.sectors.size()));
        out.push_back(track.size_code);
        // The maps carry no markers, so their order is fixed: numbers, cylinders, heads, sizes.
        for (const ImdSector& s : track.sectors) out.push_back(s.r);
        if (c_map)
            for (const ImdSector& s : track.sectors) out.push_back(s.c.value_or(track.cylinder));
        if (h_map)
            for (const ImdSector& s : track.sectors) out.push_back(s.h.value_or(track.head));
        if (track.size_code == 0xFF)
            for (std::uint16_t size : track.size_map) {
                // Low byte first: 512 is written as 0x00, 0x02.
                out.push_back(static_cast<std::uint8_t>(size));
                out.push_back(static_cast<std::uint8_t>(size >> 8));
            }
        for (std::size_t k = 0; k < track.sectors.size(); ++k) {
            const ImdSector& s = track.sectors[k];
            out.push_back(s.type);
            // Type 0 and types above 8 consist of the type byte alone.
            if (s.type == IMD_NO_DATA || s.type > 8) continue;
            if (filled(s.type)) {
                out.push_back(s.fill);
                continue;
            }
            Bytes data = imd_sector_data(track, k);
            out.insert(out.end(), data.begin(), data.end());
        }
    }
    out.insert(out.end(), file.trailing.begin(), file.trailing.end());
    return out;
}

}  // namespace zota::test
