/*
 * Builds DIM files byte by byte, and the disks a writer would be handed, from short descriptions.
 * One table of sector counts and size codes serves both, so the room a track takes and its sector
 * IDs come from the same figures. A file is a 256-byte header, then the tracks whose flag is not
 * 0, end to end in slot order.
 */
#include "support/dim_builder.h"

#include <algorithm>
#include <stdexcept>

namespace zota::test {

namespace {

struct Shape {
    std::uint32_t sectors;
    std::uint8_t n;
};

Shape shape_of(std::uint8_t type) {
    switch (type) {
        case DIM_2HD:
            return {8, 3};
        case DIM_2HS:
        case DIM_2HDE:
            return {9, 3};
        case DIM_2HC:
            return {15, 2};
        case DIM_2HQ:
            return {18, 2};
        case DIM_N88:
            return {26, 1};
        default:
            throw std::invalid_argument("not a DIM type");
    }
}

}  // namespace

std::uint32_t dim_track_bytes(std::uint8_t type) {
    const Shape s = shape_of(type);
    // The same room for every slot of a type: 2HD takes 8 * (128 << 3) = 8192 bytes.
    return s.sectors * (128u << s.n);
}

std::vector<TestSector> dim_sector_ids(std::uint8_t type, std::uint32_t slot) {
    const Shape shape = shape_of(type);
    const auto cylinder = static_cast<std::uint8_t>(slot / 2);
    const auto head = static_cast<std::uint8_t>(slot % 2);
    std::vector<TestSector> out;
    for (std::uint32_t k = 0; k < shape.sectors; ++k) {
        TestSector s;
        s.c = cylinder;
        s.h = head;
        s.r = static_cast<std::uint8_t>(k + 1);
        s.n = shape.n;
        // Only the disk's very first sector keeps the plain ID: 2HS numbers slot 0 as 1, 11, 12 ..
        // 18 and slot 1 as 10 .. 18.
        const bool first = slot == 0 && k == 0;
        if (type == DIM_2HS && !first) s.r = static_cast<std::uint8_t>(k + 10);
        if (type == DIM_2HDE && !first) s.h = static_cast<std::uint8_t>(0x80 + head);
        if (type == DIM_N88 && slot == 0) {
            s.n = 0;
            s.fm = true;
        }
        out.push_back(s);
    }
    return out;
}

Bytes dim_track_data(const DimFile& file, std::uint32_t slot) {
    if (auto it = file.data.find(slot); it != file.data.end()) return it->second;
    Bytes out(dim_track_bytes(file.type));
    // k * 13 alone would repeat every 256 bytes; k >> 8 shifts each block by one. On slot 2, byte
    // 0 is 15 and byte 256 is 16.
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = static_cast<std::uint8_t>(slot * 7 + k * 13 + (k >> 8) + 1);
    return out;
}

DimFile dim_uniform(std::uint8_t type, std::uint32_t tracks) {
    DimFile f;
    f.type = type;
    f.flags.assign(tracks, 1);
    return f;
}

Bytes dim_bytes(const DimFile& file) {
    Bytes out(256, 0);
    out[0x00] = file.type;
    for (std::size_t t = 0; t < file.flags.size() && t < 170; ++t) out[1 + t] = file.flags[t];
    std::copy_n(file.signature.begin(), std::min<std::size_t>(file.signature.size(), 15), out.begin() + 0xAB);
    std::copy(file.date_time.begin(), file.date_time.end(), out.begin() + 0xBA);
    out[0xFE] = file.byte_fe;
    // A full 61-byte comment reaches 0xFE and replaces byte_fe, so this copy must follow that
    // store.
    std::copy_n(file.comment.begin(), std::min<std::size_t>(file.comment.size(), 61), out.begin() + 0xC2);
    out[0xFF] = file.over_track;
    for (std::size_t t = 0; t < file.flags.size() && t < 170; ++t) {
        if (file.flags[t] == 0) continue;
        const Bytes track = dim_track_data(file, static_cast<std::uint32_t>(t));
        out.insert(out.end(), track.begin(), track.end());
    }
    out.insert(out.end(), file.trailing.begin(), file.trailing.end());
    // Cutting comes last, so trailing bytes go before track data; a cut longer than the file
    // empties it.
    out.resize(out.size() - std::min(file.cut, out.size()));
    return out;
}

TestDisk dim_disk(std::uint8_t type, std::uint32_t tracks, std::int32_t density,
                  const std::vector<std::uint32_t>& skip) {
    TestDisk disk;
    disk.density = density;
    for (std::uint32_t t = 0; t < tracks; ++t) {
        TestTrack track;
        if (std::find(skip.begin(), skip.end(), t) != skip.end())
            track.absent = true;
        else
            track.sectors = dim_sector_ids(type, t);
        disk.tracks.push_back(track);
    }
    return disk;
}

}  // namespace zota::test
