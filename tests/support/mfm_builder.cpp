/*
 * Assembles MFM track images in memory. mfm_disk encodes one entry for each cylinder and head, and
 * build_mfm writes a 19-byte header, a table of 11-byte entries and then the cells in entry order.
 */
#include "support/mfm_builder.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

namespace zota::test {

// Cells go most significant bit first here, the reverse of hfe_side.
Bytes mfm_side(const EncTrack& track) { return encode_track(track, /*lsb_first=*/false, /*fm_phase_bit=*/track.fm); }

MfmDisk mfm_disk(int cylinders, int heads, const std::function<EncTrack(int c, int h)>& make) {
    MfmDisk disk;
    disk.sides = static_cast<std::uint8_t>(heads);
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h) {
            MfmEntry e;
            e.cylinder = static_cast<std::uint16_t>(c);
            e.side = static_cast<std::uint8_t>(h);
            e.cells = mfm_side(make(c, h));
            disk.entries.push_back(e);
        }
    return disk;
}

Bytes build_mfm(const MfmDisk& disk) {
    std::uint16_t tracks = 0;
    // The default track count is the highest cylinder plus one, not the number of entries.
    for (const MfmEntry& e : disk.entries) tracks = std::max<std::uint16_t>(tracks, static_cast<std::uint16_t>(e.cylinder + 1));
    Bytes out(19 + 11 * disk.entries.size(), 0);
    std::memcpy(out.data(), "HXCMFM", 7);
    put_le16(out.data(), 7, disk.tracks.value_or(tracks));
    out[9] = disk.sides;
    put_le16(out.data(), 12, disk.rate);
    out[14] = disk.interface_mode;
    put_le32(out.data(), 15, 19);
    for (std::size_t k = 0; k < disk.entries.size(); ++k) {
        const MfmEntry& e = disk.entries[k];
        // Unless packed, data starts on a 512-byte boundary: 160 entries end at 1779, so the first
        // cells go to 2048.
        if (!disk.packed) out.resize((out.size() + 511) / 512 * 512, 0);
        // Taken after the resize, which may move the buffer, and used before the insert, which may
        // move it again.
        std::uint8_t* entry = out.data() + 19 + 11 * k;
        put_le16(entry, 0, e.cylinder);
        entry[2] = e.side;
        put_le32(entry, 3, e.size.value_or(static_cast<std::uint32_t>(e.cells.size())));
        put_le32(entry, 7, e.offset.value_or(static_cast<std::uint32_t>(out.size())));
        out.insert(out.end(), e.cells.begin(), e.cells.end());
    }
    return out;
}

}  // namespace zota::test
