/*
 * Turns descriptions of NFD disks into the bytes of a file, held in memory, for the revisions 0
 * and 1. Revision 0 has a fixed table, so an entry's place follows from its track and sector slot;
 * revision 1 has a table of offsets to blocks of varying length, which must be laid out before the
 * start of the data is known. In both, the headers come first and the sector data follows in slot
 * order. The uniform builders leave sector data empty, and the byte builders then fill it with a
 * pattern made from the sector's ID.
 */
#include "support/nfd_builder.h"

#include <algorithm>
#include <stdexcept>

#include "base/bytes.h"

namespace zota::test {

namespace {
// The table ends at 0x120 + 163 * 416 = 0x10A00; 16 more bytes close the header.
constexpr std::size_t HEADER_SIZE = 0x10A10;
constexpr std::size_t ENTRY_TABLE = 0x120;
const char IDENT[] = "T98FDDIMAGE.R0";  // and its NUL: 15 bytes


// Both revisions' sectors: their own data, or the pattern of their ID.
template <class Sector>
Bytes data_or_pattern(const Sector& sector) {
    // Only c, h, r and n reach the pattern, so status, flags and retries never change it.
    if (!sector.data.empty()) return sector.data;
    TestSector id;
    id.c = sector.c;
    id.h = sector.h;
    id.r = sector.r;
    id.n = sector.n;
    return sector_bytes(id);
}

// cylinders x heads tracks of sectors numbered 1.., each set up by its revision.
template <class Disk, class SetUp>
Disk uniform(int cylinders, int heads, int sectors, int n, SetUp set_up) {
    // Heads run inside cylinders, so the track slot is c * heads + h: with two heads, cylinder 3
    // side 1 is slot 7.
    Disk disk;
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h) {
            disk.tracks.emplace_back();
            for (int r = 1; r <= sectors; ++r) {
                auto& s = disk.tracks.back().sectors.emplace_back();
                s.c = static_cast<std::uint8_t>(c);
                s.h = static_cast<std::uint8_t>(h);
                s.r = static_cast<std::uint8_t>(r);
                s.n = static_cast<std::uint8_t>(n);
                // Set before set_up runs, so a revision's set_up can still replace it.
                s.st0 = h ? 4 : 0;
                set_up(s);
            }
        }
    return disk;
}

}  // namespace

Bytes nfd_sector_data(const NfdSector& sector) { return data_or_pattern(sector); }

NfdDisk nfd_uniform(int cylinders, int heads, int sectors, int n, std::uint8_t drive_type) {
    return uniform<NfdDisk>(cylinders, heads, sectors, n, [&](NfdSector& s) { s.drive_type = drive_type; });
}

// 26 entries of 16 bytes make a track's 416 bytes. Track slot 1, sector slot 2 lies at 288 + 416 +
// 32 = 736.
std::size_t nfd_entry_at(std::uint32_t t, std::uint32_t s) { return ENTRY_TABLE + 416 * t + 16 * s; }

Bytes nfd_bytes(const NfdDisk& disk) {
    if (disk.tracks.size() > 163) throw std::invalid_argument("an NFD has 163 track slots");
    // The comment starts at 0x10, so 256 bytes reach exactly to the data offset field at 0x110.
    if (disk.comment.size() > 256) throw std::invalid_argument("an NFD comment has at most 256 bytes");
    Bytes out(HEADER_SIZE, 0);
    std::copy(IDENT, IDENT + 15, out.begin());
    std::copy(disk.comment.begin(), disk.comment.end(), out.begin() + 0x10);
    put_le32(out.data(), 0x110, disk.data_offset);
    out[0x114] = disk.write_protect;
    out[0x115] = disk.heads;
    // Every slot starts as empty, 11 bytes of 0xFF with the entry's last 5 left zero. Slots that
    // no sector fills below stay that way.
    for (std::uint32_t t = 0; t < 163; ++t)
        for (std::uint32_t s = 0; s < 26; ++s) std::fill_n(out.begin() + nfd_entry_at(t, s), 11, 0xFF);
    Bytes data_area;
    for (std::uint32_t t = 0; t < disk.tracks.size(); ++t) {
        const NfdTrack& track = disk.tracks[t];
        // A 27th entry would fall on the first entry of the next track.
        if (track.sectors.size() > 26) throw std::invalid_argument("an NFD track has 26 slots");
        for (std::uint32_t s = 0; s < track.sectors.size(); ++s) {
            const NfdSector& sector = track.sectors[s];
            // The slot keeps its 0xFF bytes and adds nothing to the data, while later sectors keep
            // their slot numbers.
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
    // A data offset of 0x10A20 puts 16 zero bytes here; one no larger than the header adds none.
    if (disk.data_offset > out.size()) out.resize(disk.data_offset, 0);
    out.insert(out.end(), data_area.begin(), data_area.end());
    return out;
}

Bytes nfd1_sector_data(const Nfd1Sector& sector) { return data_or_pattern(sector); }

Nfd1Disk nfd1_uniform(int cylinders, int heads, int sectors, int n, std::uint8_t pda) {
    return uniform<Nfd1Disk>(cylinders, heads, sectors, n, [&](Nfd1Sector& s) { s.pda = pda; });
}

Bytes nfd1_bytes(const Nfd1Disk& disk) {
    if (disk.tracks.size() > 164) throw std::invalid_argument("an NFD r1 has 164 track slots");
    if (disk.comment.size() > 256) throw std::invalid_argument("an NFD comment has at most 256 bytes");
    Bytes out(0x3C0, 0);
    const char ident[] = "T98FDDIMAGE.R1";  // and its NUL: 15 bytes
    std::copy(ident, ident + 15, out.begin());
    std::copy(disk.comment.begin(), disk.comment.end(), out.begin() + 0x10);
    out[0x114] = disk.write_protect;
    out[0x115] = disk.heads;
    std::vector<std::uint32_t> order;
    // An absent track gets no block, and its table entry keeps the zero from the cleared header.
    for (std::uint32_t t = 0; t < disk.tracks.size(); ++t)
        if (!disk.tracks[t].absent) order.push_back(t);
    if (disk.blocks_reversed) std::reverse(order.begin(), order.end());
    for (std::uint32_t t : order) {
        const Nfd1Track& track = disk.tracks[t];
        // The block starts at the present end of the file, 0x3C0 for the first. One with two
        // sectors and one diagnostic takes 16 + 32 + 16 = 64 bytes, so the next starts at 0x400.
        // out.data() is fetched anew because each insert may move the buffer.
        put_le32(out.data(), 0x120 + 4 * t, static_cast<std::uint32_t>(out.size()));
        std::uint8_t head[16] = {};
        put_le16(head, 0, static_cast<std::uint16_t>(track.sectors.size()));
        put_le16(head, 2, static_cast<std::uint16_t>(track.diagnostics.size()));
        out.insert(out.end(), head, head + 16);
        for (const Nfd1Sector& s : track.sectors) {
            const std::uint8_t record[16] = {s.c,   s.h,   s.r,   s.n,   s.mfm, s.ddam, s.status, s.st0,
                                             s.st1, s.st2, static_cast<std::uint8_t>(s.retries.size()), s.pda};
            out.insert(out.end(), record, record + 16);
        }
        for (const Nfd1Diagnostic& d : track.diagnostics) {
            std::uint8_t record[16] = {d.command, d.c, d.h, d.r, d.n, d.status, d.st0, d.st1, d.st2, d.retries};
            // The length fills bytes 10 to 13, after the ten listed above; byte 15 stays zero.
            put_le32(record, 10, static_cast<std::uint32_t>(d.data.size()));
            record[14] = d.pda;
            out.insert(out.end(), record, record + 16);
        }
    }
    out.resize(out.size() + disk.header_padding, 0);
    // Known only now that all blocks and the padding are in place.
    put_le32(out.data(), 0x110, static_cast<std::uint32_t>(out.size()));
    // The data follows the track slots even when blocks_reversed turned the order of the blocks.
    for (const Nfd1Track& track : disk.tracks) {
        if (track.absent) continue;
        for (const Nfd1Sector& s : track.sectors) {
            const Bytes first = nfd1_sector_data(s);
            out.insert(out.end(), first.begin(), first.end());
            // The record still carries its retry count; only the further reads are left out.
            if (disk.one_read_each) continue;
            for (const Bytes& again : s.retries) out.insert(out.end(), again.begin(), again.end());
        }
        for (const Nfd1Diagnostic& d : track.diagnostics)
            for (int k = 0; k <= d.retries; ++k) out.insert(out.end(), d.data.begin(), d.data.end());
    }
    return out;
}

// Gives 0 for an absent track.
std::uint32_t nfd1_block_at(const Bytes& file, std::uint32_t t) { return le32(file.data(), 0x120 + 4 * t); }

}  // namespace zota::test
