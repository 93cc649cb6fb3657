/*
 * Builds D88 images from descriptions and reads them back for comparison. Building lays down the
 * header, appends each track while noting its start in the offset table, and applies the overrides
 * last, so that a test can make the fields disagree with the data. Parsing follows the offsets and
 * the sizes in the sector headers, cutting short whatever runs past the end of the file.
 */
#include "support/d88_builder.h"

#include <algorithm>
#include <stdexcept>

#include "base/bytes.h"

namespace zota::test {

Bytes d88_sector_data(const D88Sector& sector) {
    if (!sector.data.empty()) return sector.data;
    TestSector id;
    id.c = sector.c;
    id.h = sector.h;
    id.r = sector.r;
    id.n = sector.n;
    return sector_bytes(id);
}

D88Disk d88_uniform(int cylinders, int heads, int sectors, int n, std::uint8_t media) {
    D88Disk disk;
    disk.media = media;
    // Heads vary fastest, so with two heads cylinder 3, head 1 lands in slot 7.
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h) {
            D88Track track;
            for (int r = 1; r <= sectors; ++r) {
                D88Sector s;
                s.c = static_cast<std::uint8_t>(c);
                s.h = static_cast<std::uint8_t>(h);
                s.r = static_cast<std::uint8_t>(r);
                s.n = static_cast<std::uint8_t>(n);
                track.sectors.push_back(s);
            }
            disk.tracks.push_back(track);
        }
    return disk;
}

Bytes d88_bytes(const D88Disk& disk) {
    if (disk.tracks.size() > 164) throw std::invalid_argument("a D88 disk has at most 164 track slots");
    if (disk.name.size() > 17) throw std::invalid_argument("a D88 disk name has at most 17 bytes");
    Bytes out(688, 0);
    std::copy(disk.name.begin(), disk.name.end(), out.begin());
    out[0x1A] = disk.write_protect;
    out[0x1B] = disk.media;
    // Tracks may start inside the header (0x2A0), over the last four table entries.
    out.resize(disk.first_track, 0);
    for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
        const D88Track& track = disk.tracks[t];
        if (track.sectors.empty()) continue;
        // The current end of the output is the track's start, so this must come before its sectors
        // are appended. With the defaults the first track starts at 688; if it holds one 256-byte
        // sector, the next starts at 688 + 16 + 256 = 960.
        put_le32(out.data(), 0x20 + 4 * t, static_cast<std::uint32_t>(out.size()));
        for (const D88Sector& s : track.sectors) {
            Bytes data = d88_sector_data(s);
            std::uint8_t header[16] = {};
            header[0] = s.c;
            header[1] = s.h;
            header[2] = s.r;
            header[3] = s.n;
            put_le16(header, 4, s.count.value_or(static_cast<std::uint16_t>(track.sectors.size())));
            header[6] = s.fm ? 0x40 : 0x00;
            header[7] = s.deleted ? 0x10 : 0x00;
            header[8] = s.status;
            // The default keeps only the low 16 bits of the length: 65536 bytes of data would be
            // recorded as 0.
            put_le16(header, 14, s.size_field.value_or(static_cast<std::uint16_t>(data.size())));
            out.insert(out.end(), header, header + 16);
            out.insert(out.end(), data.begin(), data.end());
        }
        out.resize(out.size() + disk.gap_after_each_track, 0);
    }
    // Runs after the track loop so that these offsets win; an entry can also point an empty slot
    // at another track's data.
    for (auto [slot, offset] : disk.offsets) put_le32(out.data(), 0x20 + 4 * slot, offset);
    put_le32(out.data(), 0x1C, disk.disk_size.value_or(static_cast<std::uint32_t>(out.size())));
    return out;
}

Bytes d88_file(const std::vector<D88Disk>& disks) {
    Bytes out;
    for (const D88Disk& d : disks) {
        Bytes b = d88_bytes(d);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

ParsedD88 parse_d88(const Bytes& f) {
    ParsedD88 out;
    if (f.size() < 688) return out;
    out.media = f[0x1B];
    for (std::uint32_t t = 0; t < 164; ++t) {
        std::size_t at = le32(f.data(), 0x20 + 4 * t);
        if (at == 0 || at >= f.size()) continue;
        // One pass is assumed so that the first header gets read; its count field then sets the
        // real limit, and each later header replaces it.
        std::uint32_t count = 1;
        for (std::uint32_t k = 0; k < count && at + 16 <= f.size(); ++k) {
            D88Sector s;
            s.c = f[at], s.h = f[at + 1], s.r = f[at + 2], s.n = f[at + 3];
            count = le16(f.data(), at + 4);
            s.fm = f[at + 6] == 0x40;
            s.deleted = f[at + 7] == 0x10;
            s.status = f[at + 8];
            const std::size_t size = le16(f.data(), at + 14);
            const std::size_t from = std::min(at + 16, f.size());
            // A sector cut off by the end of the file keeps the bytes that are there, possibly
            // none.
            const std::size_t to = std::min(from + size, f.size());
            s.data.assign(f.begin() + static_cast<std::ptrdiff_t>(from), f.begin() + static_cast<std::ptrdiff_t>(to));
            out.tracks[t].push_back(std::move(s));
            // Moves by the declared size, not the bytes kept, so a cut-off sector ends the track.
            at += 16 + size;
        }
    }
    return out;
}

}  // namespace zota::test
