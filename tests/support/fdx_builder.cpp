/*
 * Builds FDX files from encoded tracks: a 256-byte header, then blocks of one common size, each
 * with 16 bytes of its own header before the stream. fdx_disk encodes the tracks by cylinder and
 * then head, the order from which build_fdx works out their numbers. The block size is shared by
 * build_fdx and fdx_stream_offset, so both see the same layout.
 */
#include "support/fdx_builder.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

namespace zota::test {

Bytes fdx_stream(const EncTrack& track) { return encode_track(track, /*lsb_first=*/false); }

FdxDisk fdx_disk(int cylinders, int heads, const std::function<EncTrack(int c, int h)>& make) {
    FdxDisk disk;
    disk.header.heads = static_cast<std::uint32_t>(heads);
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h) disk.tracks.push_back({fdx_stream(make(c, h)), std::nullopt});
    return disk;
}

std::uint32_t fdx_block_size(const FdxDisk& disk) {
    if (disk.header.block_size) return *disk.header.block_size;
    std::size_t longest = 0;
    for (const FdxTrack& t : disk.tracks) longest = std::max(longest, t.stream.size());
    // The block header is counted before rounding up: a longest stream of 12500 bytes needs 12516
    // and gives blocks of 12544. Block 1 then has its stream at 256 + 12544 + 16 = 12816.
    return static_cast<std::uint32_t>((longest + 16 + 255) / 256 * 256);
}

std::uint64_t fdx_stream_offset(const FdxDisk& disk, std::uint32_t k) {
    return 256 + std::uint64_t{k} * fdx_block_size(disk) + 16;
}

Bytes build_fdx(const FdxDisk& disk) {
    const FdxHeader& h = disk.header;
    const std::uint32_t block_size = fdx_block_size(disk);
    // A head count of 0 is still written to the header, but the divisions below use 1.
    const std::uint32_t heads = h.heads ? h.heads : 1;
    Bytes out(256, 0);
    std::memcpy(out.data(), "FDX", 3);
    out[3] = h.version;
    put_le32(out.data(), 68, h.disk_type);
    put_le32(out.data(), 72, h.cylinders.value_or(static_cast<std::uint32_t>(disk.tracks.size() / heads)));
    put_le32(out.data(), 76, h.heads);
    put_le32(out.data(), 80, h.bit_rate);
    put_le32(out.data(), 84, h.rpm);
    put_le32(out.data(), 88, h.flag);
    put_le32(out.data(), 100, block_size);

    // A stated block size under 16 has no room for a block header, and block_size - 16 would wrap,
    // so no blocks are laid.
    for (std::size_t k = 0; k < disk.tracks.size() && block_size >= 16; ++k) {
        const FdxTrack& t = disk.tracks[k];
        Bytes block(block_size, 0);
        put_le32(block.data(), 0, static_cast<std::uint32_t>(k / heads));
        put_le32(block.data(), 4, static_cast<std::uint32_t>(k % heads));
        put_le32(block.data(), 8, 0);
        put_le32(block.data(), 12, t.bits.value_or(static_cast<std::uint32_t>(t.stream.size() * 8)));
        // A stream too long for a stated block size is cut, while the bit count still tells its
        // full length.
        std::copy_n(t.stream.begin(), std::min<std::size_t>(t.stream.size(), block_size - 16), block.begin() + 16);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

}  // namespace zota::test
