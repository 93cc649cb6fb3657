/*
 * Turns descriptions of NFD floppy images into file bytes for tests. nfd_uniform gives a regular
 * description that a test may alter, and nfd_bytes lays it out as a header with a fixed table of
 * 163 x 26 entries, followed by the sector data packed in entry order. It takes offsets from
 * nfd_entry_at and contents from nfd_sector_data, so a test that calls these two finds the same
 * places and bytes.
 */
#include "support/nfd_builder.h"

#include <algorithm>
#include <stdexcept>

#include "base/bytes.h"

namespace zota::test {

namespace {
// The entry table ends at 0x120 + 163 * 416 = 0x10A00; 16 more bytes, left zero, complete the
// header.
constexpr std::size_t HEADER_SIZE = 0x10A10;
constexpr std::size_t ENTRY_TABLE = 0x120;
const char IDENT[] = "T98FDDIMAGE.R0";  // and its NUL: 15 bytes
}  // namespace

// Explicit data is returned at its own length, whatever n says.
Bytes nfd_sector_data(const NfdSector& sector) {
    if (!sector.data.empty()) return sector.data;
    TestSector id;
    id.c = sector.c;
    id.h = sector.h;
    id.r = sector.r;
    id.n = sector.n;
    return sector_bytes(id);
}

NfdDisk nfd_uniform(int cylinders, int heads, int sectors, int n, std::uint8_t drive_type) {
    NfdDisk disk;
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h) {
            NfdTrack track;
            for (int r = 1; r <= sectors; ++r) {
                NfdSector s;
                s.c = static_cast<std::uint8_t>(c);
                s.h = static_cast<std::uint8_t>(h);
                s.r = static_cast<std::uint8_t>(r);
                s.n = static_cast<std::uint8_t>(n);
                // Bit 2 of a floppy controller's ST0 is the head number, so head 1 gives 4.
                s.st0 = h ? 4 : 0;
                s.drive_type = drive_type;
                track.sectors.push_back(s);
            }
            disk.tracks.push_back(track);
        }
    return disk;
}

// A track takes 26 entries of 16 bytes, 416 in all: track slot 1, sector slot 2 lies at 0x120 +
// 416 + 32 = 0x2E0. Neither index is checked.
std::size_t nfd_entry_at(std::uint32_t t, std::uint32_t s) { return ENTRY_TABLE + 416 * t + 16 * s; }

Bytes nfd_bytes(const NfdDisk& disk) {
    if (disk.tracks.size() > 163) throw std::invalid_argument("an NFD has 163 track slots");
    if (disk.comment.size() > 256) throw std::invalid_argument("an NFD comment has at most 256 bytes");
    Bytes out(HEADER_SIZE, 0);
    std::copy(IDENT, IDENT + 15, out.begin());
    std::copy(disk.comment.begin(), disk.comment.end(), out.begin() + 0x10);
    put_le32(out.data(), 0x110, disk.data_offset);
    out[0x114] = disk.write_protect;
    out[0x115] = disk.heads;
    // Every slot starts as unused: 11 bytes of 0xFF, with the entry's last 5 bytes left zero.
    for (std::uint32_t t = 0; t < 163; ++t)
        for (std::uint32_t s = 0; s < 26; ++s) std::fill_n(out.begin() + nfd_entry_at(t, s), 11, 0xFF);
    Bytes data_area;
    for (std::uint32_t t = 0; t < disk.tracks.size(); ++t) {
        const NfdTrack& track = disk.tracks[t];
        if (track.sectors.size() > 26) throw std::invalid_argument("an NFD track has 26 slots");
        for (std::uint32_t s = 0; s < track.sectors.size(); ++s) {
            const NfdSector& sector = track.sectors[s];
            // The slot keeps its 0xFF bytes and adds no data, while later sectors stay in their
            // own slots.
            if (sector.empty) continue;
            std::uint8_t* e = out.data() + nfd_entry_at(t, s);
            const std::uint8_t entry[11] = {sector.c,      sector.h,   sector.r,   sector.n,
                                            std::uint8_t(sector.fm ? 0 : 1),
                                            std::uint8_t(sector.deleted ? 1 : 0),
                                            sector.status, sector.st0, sector.st1, sector.st2,
                                            sector.drive_type};
            std::copy(entry, entry + 11, e);
            Bytes data = nfd_sector_data(sector);
            data_area.insert(data_area.end(), data.begin(), data.end());
        }
    }
    // A data_offset below the header size still goes into the header field, but the data then
    // follows the header directly.
    if (disk.data_offset > out.size()) out.resize(disk.data_offset, 0);
    out.insert(out.end(), data_area.begin(), data_area.end());
    return out;
}

}  // namespace zota::test
