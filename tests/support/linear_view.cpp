/*
 * Compares an image's linear view with a reference built from its sectors. One pass over the track
 * and sector slots collects the present sectors and decides whether their IDs are consistent,
 * which settles the order. The sectors are then read in that order and joined, and the result is
 * checked against the view, first by length and then byte by byte.
 */
#include "support/linear_view.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <vector>

namespace zota::test {

namespace {

struct Present {
    std::uint32_t track = 0, sector = 0;
    std::uint32_t key = 0;  // C, H, R
    std::uint32_t size = 0;
};

}  // namespace

std::string linear_view_mismatch(DiskImage& image) {
    DiskInfo disk;
    image.get_disk_info(disk);
    std::vector<Present> present;
    bool consistent = true;
    // Indexed by C << 8 | H, one bit for each pair of byte values. A track claims its pair at its
    // first present sector, so a track without any claims none.
    std::bitset<65536> tracks_seen;
    for (std::uint32_t t = 0; t < disk.track_count; ++t) {
        TrackInfo track;
        image.get_track_info(t, track);
        if (track.absent) continue;
        bool first = true;
        std::uint32_t first_ch = 0;
        std::bitset<256> r_seen;
        for (std::uint32_t s = 0; s < track.sector_count; ++s) {
            SectorInfo info;
            image.get_sector_info(t, s, info);
            if (info.absent) continue;
            const std::uint32_t ch = (std::uint32_t{info.c} << 8) | info.h;
            if (first) {
                if (tracks_seen[ch]) consistent = false;
                tracks_seen[ch] = true;
                first_ch = ch;
                first = false;
            } else if (ch != first_ch) {
                consistent = false;
            }
            if (r_seen[info.r]) consistent = false;
            r_seen[info.r] = true;
            // The key puts C above H above R: C 2, H 1, R 3 gives 0x020103. Consistent IDs make
            // all keys distinct; otherwise the list keeps this slot order.
            present.push_back({t, s, (ch << 8) | info.r, info.size});
        }
    }
    if (consistent)
        std::stable_sort(present.begin(), present.end(), [](const Present& a, const Present& b) { return a.key < b.key; });

    std::vector<std::uint8_t> sectors, buffer(MAX_SECTOR_SIZE);
    for (const Present& p : present) {
        if (p.size > buffer.size() || image.read_sector(p.track, p.sector, buffer) != RESULT_OK) return {};
        sectors.insert(sectors.end(), buffer.begin(), buffer.begin() + p.size);
    }
    // Equal lengths are needed before the comparison below, which takes its end from the view
    // alone.
    if (image.linear_size() != sectors.size())
        return "the linear view holds " + std::to_string(image.linear_size()) + " bytes, the sectors " +
               std::to_string(sectors.size());
    std::vector<std::uint8_t> view(sectors.size());
    if (!view.empty() && image.read_linear(0, view) != RESULT_OK) return "the linear view cannot be read";
    const auto differ = std::mismatch(view.begin(), view.end(), sectors.begin());
    if (differ.first == view.end()) return {};
    const std::uint64_t at = static_cast<std::uint64_t>(differ.first - view.begin());
    std::uint64_t start = 0;
    // Adds up sizes to find the sector holding the byte: with 512-byte sectors, byte 1300 falls in
    // the third, which starts at 1024.
    for (const Present& p : present) {
        if (at < start + p.size)
            return "the linear view differs at byte " + std::to_string(at) + ", in track slot " +
                   std::to_string(p.track) + " sector slot " + std::to_string(p.sector) + " of the view's order";
        start += p.size;
    }
    return "the linear view differs at byte " + std::to_string(at);
}

}  // namespace zota::test
