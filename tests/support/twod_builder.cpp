/*
 * Turns a disk described in test code into the two byte streams of an index-and-data pair.
 * twod_uniform fills in a regular description, which a test can alter before passing it to
 * twod_files. That function walks the track slots once, writing index entries and appending stored
 * sector bytes in the same order. The raw override fields of tracks and sectors change just the
 * index bytes they replace, so the two streams can be made to disagree.
 */
#include "support/twod_builder.h"

#include <stdexcept>

#include "support/disk_builder.h"

namespace zota::test {

Bytes twod_sector_data(const TwoDSector& sector) {
    if (!sector.data.empty()) return sector.data;
    TestSector id;
    id.c = sector.c;
    id.h = sector.h;
    id.r = sector.r;
    id.n = sector.n;
    return sector_bytes(id);
}

TwoDDisk twod_uniform(int cylinders, int heads, int sectors, int n, const char* version) {
    TwoDDisk disk;
    disk.version = version;
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h) {
            TwoDTrack track;
            for (int r = 1; r <= sectors; ++r) {
                TwoDSector s;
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

TwoDFiles twod_files(const TwoDDisk& disk) {
    if (disk.version.size() != 10) throw std::invalid_argument("a version text has 10 bytes");
    TwoDFiles out;
    out.index.assign(disk.version.begin(), disk.version.end());
    // Without a given cylinder byte, an odd track count is rounded up to whole cylinders of two
    // slots: 3 tracks give (3 + 1) / 2 * 2 = 4 slots and a cylinder byte of 2.
    const std::size_t slots = disk.cylinders ? disk.tracks.size() : (disk.tracks.size() + 1) / 2 * 2;
    // 510 / 2 = 255 is the largest count the byte holds; more would wrap in the cast below.
    if (!disk.cylinders && slots > 510) throw std::invalid_argument("an index holds at most 255 cylinders");
    out.index.push_back(disk.cylinders.value_or(static_cast<std::uint8_t>(slots / 2)));
    for (std::size_t t = 0; t < slots; ++t) {
        const TwoDTrack track = t < disk.tracks.size() ? disk.tracks[t] : TwoDTrack{};
        out.index.push_back(track.count.value_or(static_cast<std::uint8_t>(track.sectors.size())));
        out.index.push_back(track.mfm_flag.value_or(track.mfm ? 1 : 0));
        for (const TwoDSector& s : track.sectors) {
            const std::uint8_t entry[8] = {s.data_flag.value_or(s.fill ? 1 : 0),
                                           s.fill.value_or(0),
                                           s.c,
                                           s.h,
                                           s.r,
                                           s.n,
                                           s.n_again.value_or(s.n),
                                           s.deleted_flag.value_or(s.deleted ? 1 : 0)};
            out.index.insert(out.index.end(), entry, entry + 8);
            // The fill value decides this, not the flag byte: a filled sector stays out of the
            // data even if data_flag is overridden.
            if (s.fill) continue;
            const Bytes data = twod_sector_data(s);
            out.data.insert(out.data.end(), data.begin(), data.end());
        }
    }
    return out;
}

}  // namespace zota::test
