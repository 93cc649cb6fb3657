/*
 * Writes a DCP image as a 162-byte header followed by the stored tracks back to back. The type
 * byte picks the geometry, and sector contents are computed from track and sector number, so a
 * test can work out the expected bytes without keeping a copy.
 */
#include "support/dcp_builder.h"

#include <stdexcept>

namespace zota::test {

DcpShape dcp_shape(std::uint8_t type) {
    switch (type) {
        case 0x01: return {154, 8, 1024, 1024, false};
        case 0x02: return {160, 15, 512, 512, false};
        case 0x03: return {160, 18, 512, 512, false};
        case 0x04: return {160, 8, 512, 512, false};
        case 0x05: return {160, 9, 512, 512, false};
        case 0x08: return {154, 9, 1024, 1024, false};
        case 0x11: return {154, 26, 128, 256, true};
        case 0x19: return {160, 16, 256, 256, true};
        case 0x21: return {154, 26, 256, 256, false};
        default: throw std::invalid_argument("no such DCP disk type");
    }
}

Bytes dcp_sector_data(std::uint32_t track, std::uint32_t r, std::uint32_t size) {
    Bytes b(size);
    // The sum wraps at 256, so track 0, sector 8 and track 31, sector 1 both start from 248; the
    // two bytes set below tell them apart. They also require a size of at least 2.
    for (std::uint32_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(track * 7 + r * 31 + i);
    b[0] = static_cast<std::uint8_t>(track);
    b[1] = static_cast<std::uint8_t>(r);
    return b;
}

Bytes dcp_bytes(const DcpDisk& disk) {
    const DcpShape shape = dcp_shape(disk.type);
    Bytes out(162, 0);
    out[0] = disk.type;
    out[161] = disk.last_byte;
    for (std::uint32_t t = 0; t < shape.track_slots; ++t) {
        // A track left out keeps flag 0 and takes no space, so later tracks move up.
        if (disk.not_stored.count(t)) continue;
        out[1 + t] = 1;
        const std::uint32_t size = t == 0 ? shape.size_on_track0 : shape.size;
        for (std::uint32_t r = 1; r <= shape.sectors; ++r) {
            Bytes s = dcp_sector_data(t, r, size);
            out.insert(out.end(), s.begin(), s.end());
        }
    }
    // Changes the flag bytes only, after the data is laid out, so a flag can contradict what is
    // stored.
    for (auto [slot, flag] : disk.flags) out[1 + slot] = flag;
    out.insert(out.end(), disk.extra.begin(), disk.extra.end());
    return out;
}

}  // namespace zota::test
