/*
 * Turns the description of a disk into the bytes of an SLF image: a 16-byte header, a table of 160
 * slots of 32 bytes, then a block for each present track with its sector headers first and their
 * data behind. slf_uniform makes a regular description that a test can alter, and slf_bytes lays
 * it out with the data slf_sector_data gives. An offset or count set in the description replaces
 * just the written field; the layout stays as computed.
 */
#include "support/slf_builder.h"

#include <cstring>
#include <stdexcept>

#include "base/bytes.h"
#include "support/disk_builder.h"

namespace zota::test {

Bytes slf_sector_data(const SlfSector& sector) {
    if (!sector.data.empty()) return sector.data;
    TestSector id;
    id.c = sector.c;
    id.h = sector.h;
    id.r = sector.r;
    id.n = sector.n;
    return sector_bytes(id);
}

SlfDisk slf_uniform(int cylinders, int heads, int sectors, int n) {
    SlfDisk disk;
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h) {
            SlfTrack track;
            for (int r = 1; r <= sectors; ++r) {
                SlfSector s;
                s.c = static_cast<std::uint8_t>(c);
                s.h = static_cast<std::uint8_t>(h);
                s.r = static_cast<std::uint8_t>(r);
                s.n = static_cast<std::uint8_t>(n);
                track.sectors.push_back(s);
            }
            // The slot is c * heads + h: with two heads, cylinder 3 head 1 is slot 7; with one
            // head, cylinder 3 is slot 3.
            disk.tracks.push_back(track);
        }
    return disk;
}

Bytes slf_bytes(const SlfDisk& disk) {
    if (disk.tracks.size() > 160) throw std::invalid_argument("an SLF file has 160 track slots");
    Bytes out(16 + 160 * 32, 0);
    std::memcpy(out.data(), "FDIM", 4);
    put_le32(out.data(), 4, disk.version);
    for (std::size_t i = 0; i < 160; ++i) {
        std::uint8_t* e = out.data() + 16 + 32 * i;
        if (i >= disk.tracks.size() || disk.tracks[i].absent) {
            // The other fields of an absent slot stay zero from the initial fill.
            put_le32(e, 0, 0xFFFFFFFFu);
            put_le16(e, 12, 0xFFFF);
            continue;
        }
        const SlfTrack& t = disk.tracks[i];
        const std::size_t block = out.size();
        const std::uint32_t headers = static_cast<std::uint32_t>(32 * t.sectors.size());
        out.resize(block + headers);
        // Counts from the start of the block, not of the file: two 256-byte sectors have 64 bytes
        // of headers, data at 64 and 320, and a block size of 576.
        std::uint32_t position = headers;
        for (std::size_t k = 0; k < t.sectors.size(); ++k) {
            const SlfSector& s = t.sectors[k];
            const Bytes data = slf_sector_data(s);
            // Taken anew for each sector, since appending data can reallocate out.
            std::uint8_t* h = out.data() + block + 32 * k;
            put_le32(h, 0, s.data_offset.value_or(position));
            put_le32(h, 4, s.status);
            put_le16(h, 8, s.sync);
            put_le16(h, 10, s.gap2);
            put_le16(h, 12, s.gap2_sync);
            put_le16(h, 14, s.gap3);
            put_le16(h, 16, s.id_crc);
            put_le16(h, 18, s.data_crc);
            put_le32(h, 20, s.id_mark);
            h[24] = s.c, h[25] = s.h, h[26] = s.r, h[27] = s.n;
            put_le32(h, 28, s.data_mark);
            out.insert(out.end(), data.begin(), data.end());
            position += static_cast<std::uint32_t>(data.size());
        }
        e = out.data() + 16 + 32 * i;  // the insertions may have moved the bytes
        put_le32(e, 0, t.block_offset.value_or(static_cast<std::uint32_t>(block)));
        put_le32(e, 4, position);
        put_le32(e, 8, t.rate);
        put_le16(e, 12, t.encoding);
        put_le16(e, 14, t.count.value_or(static_cast<std::uint16_t>(t.sectors.size())));
        put_le32(e, 16, t.gap4a);
        put_le32(e, 20, t.sync);
        put_le32(e, 24, t.gap1);
        put_le32(e, 28, t.reserved);
    }
    // Comes last because the total size is known only after the final block.
    put_le32(out.data(), 8, static_cast<std::uint32_t>(out.size()));
    return out;
}

}  // namespace zota::test
