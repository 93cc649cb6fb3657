/*
 * Builds a FIX file by appending one record for each track that is not absent and noting its place
 * in the offset table. A record holds a mark, a head part whose size depends on the type, 32-byte
 * sector headers and then the data. fix_data_offset is the single statement of how a position
 * value leads to data. fix_bytes uses it for the data base and picks position values that satisfy
 * it.
 */
#include "support/fix_builder.h"

#include <algorithm>
#include <stdexcept>

#include "base/bytes.h"
#include "support/disk_builder.h"

namespace zota::test {

std::uint32_t fix_data_offset(std::uint8_t type, std::uint32_t o, std::uint32_t k, std::uint32_t l,
                              std::uint16_t v) {
    if (type == 6) return o + 64 * k + 618 + 2 * l + v;
    if (type == 10) return o + 32 * k + 310 + v;
    // Types other than 6 and 10 take this branch.
    return o + 64 * k + 606 + 2 * l + v;
}

Bytes fix_sector_data(const FixSector& sector) {
    if (!sector.data.empty()) return sector.data;
    TestSector id;
    id.c = sector.c;
    id.h = sector.h;
    id.r = sector.r;
    id.n = sector.n;
    return sector_bytes(id);
}

FixDisk fix_uniform(int cylinders, int heads, int sectors, int n, std::uint8_t type) {
    FixDisk disk;
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h) {
            FixTrack track;
            track.type = type;
            for (int r = 1; r <= sectors; ++r) {
                FixSector s;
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

Bytes fix_bytes(const FixDisk& disk) {
    if (disk.tracks.size() > 256) throw std::invalid_argument("a FIX file has 256 track slots");
    if (disk.comment.size() > 224) throw std::invalid_argument("a FIX comment area holds 224 bytes");
    // The comment area fills 32 to 255 and the table of 256 offsets fills 256 to 1279. Offsets
    // left at 0 mark absent tracks.
    Bytes out(1280, 0);
    out[0] = out[1] = 0xFF;
    out[2] = disk.flag;
    std::copy(disk.comment.begin(), disk.comment.end(), out.begin() + 32);
    for (std::size_t j = 0; j < disk.tracks.size(); ++j) {
        const FixTrack& t = disk.tracks[j];
        if (t.absent) continue;
        // The offset points behind the two mark bytes, so the first record laid has its mark at
        // 1280 and o = 1282.
        const std::uint32_t o = static_cast<std::uint32_t>(out.size()) + 2;
        // A given offset changes the table alone; the record is still laid at o.
        put_le32(out.data(), 256 + 4 * j, t.offset.value_or(o));
        if (t.unformatted) {
            Bytes record(16, 0);
            // The first two bytes stand where the mark would be, the next two at o itself.
            record[0] = record[1] = record[2] = record[3] = 0xFF;
            out.insert(out.end(), record.begin(), record.end());
            continue;
        }
        const std::uint32_t k = static_cast<std::uint32_t>(t.sectors.size());
        const std::uint32_t headers = o + (t.type == 6 ? 316 : 308);
        const std::uint32_t base = fix_data_offset(t.type, o, k, 0, 0);
        std::uint32_t total = 0;
        for (const FixSector& s : t.sectors) total += static_cast<std::uint32_t>(fix_sector_data(s).size());
        // The buffer gets its full size before pointers into it are taken, since growing it may
        // move it.
        out.resize(std::max<std::size_t>(base + total, headers + 32 * k), 0);
        out[o - 2] = static_cast<std::uint8_t>(t.record_mark);
        out[o - 1] = static_cast<std::uint8_t>(t.record_mark >> 8);
        out[o + 6] = t.type;
        // An odd count puts the extra sector in the first half: 9 sectors give 5 and 4.
        const auto counts = t.counts.value_or(std::make_pair(static_cast<std::uint8_t>(k - k / 2),
                                                             static_cast<std::uint8_t>(k / 2)));
        const std::uint32_t at = o + (t.type == 6 ? 29 : 59);
        out[at] = counts.first;
        out[at + 1] = counts.second;
        std::uint32_t laid = 0;
        for (std::uint32_t l = 0; l < k; ++l) {
            const FixSector& s = t.sectors[l];
            const Bytes data = fix_sector_data(s);
            std::uint8_t* h = out.data() + headers + 32 * l;
            h[0] = s.c, h[1] = s.h, h[2] = s.r, h[3] = s.n;
            h[4] = s.flags;
            // Data back to back from the base: v makes the formula land there.
            const std::uint16_t v = static_cast<std::uint16_t>(t.type == 10 ? laid : laid - 2 * l);
            // With type 6 and 256-byte sectors, sector 3 has laid = 768 and v = 762; the formula
            // adds 2 * 3 and comes back to 768. Type 10 has no such term, so v is laid itself. A
            // given position changes this field but not where the data goes.
            put_le16(h, 8, s.position.value_or(v));
            std::copy(data.begin(), data.end(), out.begin() + base + laid);
            laid += static_cast<std::uint32_t>(data.size());
        }
    }
    return out;
}

}  // namespace zota::test
