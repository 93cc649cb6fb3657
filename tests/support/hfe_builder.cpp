/*
 * Assembles HFE disk images in memory. The disk functions call a maker for each cylinder and head,
 * encode what it returns into side streams and collect them in cylinder order; build_hfe then
 * writes the header, the track list and the interleaved data. Revision-3 streams take the same
 * path, with opcodes put in front of the cells. Optional fields that are set go into the file as
 * given, even where they contradict the data laid out.
 */
#include "support/hfe_builder.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

namespace zota::test {

Bytes hfe_side(const EncTrack& track) { return encode_track(track, /*lsb_first=*/true, /*fm_phase_bit=*/track.fm); }

HfeTrack hfe_track(const std::vector<EncTrack>& sides) {
    HfeTrack t;
    for (const EncTrack& s : sides) t.sides.push_back(hfe_side(s));
    return t;
}

HfeDisk hfe_disk(int cylinders, int heads, const std::function<EncTrack(int c, int h)>& make) {
    HfeDisk disk;
    for (int c = 0; c < cylinders; ++c) {
        std::vector<EncTrack> sides;
        for (int h = 0; h < heads; ++h) sides.push_back(make(c, h));
        disk.tracks.push_back(hfe_track(sides));
    }
    return disk;
}

// Each 512-byte block holds 256 bytes of side 0, then 256 of side 1, so side must be 0 or 1. Byte
// 300 of side 1, with data from block 2, is at 1024 + 512 + 256 + 44 = 1836.
std::uint64_t hfe_stream_offset(std::uint16_t block, int side, std::uint32_t o) {
    return std::uint64_t{block} * 512 + std::uint64_t{o / 256} * 512 + static_cast<std::uint64_t>(side) * 256 +
           o % 256;
}

HfeFile build_hfe(const HfeDisk& disk) {
    const HfeHeader& h = disk.header;
    std::size_t most_sides = 1;
    for (const HfeTrack& t : disk.tracks) most_sides = std::max(most_sides, t.sides.size());

    HfeFile file;
    Bytes& out = file.bytes;
    // Block 0 is the header and block 1 the track list; bytes not written below stay 0xFF. The
    // list is at byte 512 whatever track_list_block says.
    out.assign(1024, 0xFF);
    std::memcpy(out.data(), h.signature.data(), std::min<std::size_t>(8, h.signature.size()));
    out[8] = h.revision;
    out[9] = h.tracks.value_or(static_cast<std::uint8_t>(disk.tracks.size()));
    out[10] = h.sides.value_or(static_cast<std::uint8_t>(most_sides));
    out[11] = h.encoding;
    put_le16(out.data(), 12, h.bit_rate);
    put_le16(out.data(), 14, h.rpm);
    out[16] = h.interface_mode;
    out[17] = 0x01;
    put_le16(out.data(), 18, h.track_list_block);
    out[20] = h.write_allowed;
    out[21] = h.single_step;
    out[22] = h.alt_flag0;
    out[23] = h.alt_encoding0;
    out[24] = h.alt_flag1;
    out[25] = h.alt_encoding1;

    std::uint16_t next_block = 2;
    for (std::size_t t = 0; t < disk.tracks.size(); ++t) {
        const HfeTrack& track = disk.tracks[t];
        std::size_t half = 0;
        for (const Bytes& s : track.sides) half = std::max(half, s.size());
        const std::uint16_t block = track.block.value_or(next_block);
        // Records where the data really goes, so a test that overrides the listed block can still
        // find it.
        file.blocks.push_back(track.absent ? 0xFFFF : next_block);
        const std::uint16_t length = track.length.value_or(static_cast<std::uint16_t>(2 * half));
        // The list's block has room for 128 entries of four bytes; later tracks get data but no
        // entry.
        if (t < 128) {
            put_le16(out.data(), 512 + 4 * t, track.absent ? 0xFFFF : block);
            put_le16(out.data(), 512 + 4 * t + 2, track.absent ? 0 : length);
        }
        if (track.absent) continue;
        // One block carries 256 bytes of each side, so a longest side of 300 bytes takes two
        // blocks; what the sides leave unfilled is zero.
        const std::size_t blocks = (half + 255) / 256;
        const std::size_t start = std::size_t{next_block} * 512;
        out.resize(std::max(out.size(), start + blocks * 512), 0x00);
        for (std::size_t s = 0; s < track.sides.size(); ++s)
            for (std::size_t o = 0; o < track.sides[s].size(); ++o)
                out[hfe_stream_offset(next_block, static_cast<int>(s), static_cast<std::uint32_t>(o))] =
                    track.sides[s][o];
        next_block = static_cast<std::uint16_t>(next_block + blocks);
    }
    return file;
}

namespace {

// Bit i moves to bit 7 - i: a period of 72 (0x48) is stored as 0x12, while 36 (0x24) reads the
// same both ways.
std::uint8_t reversed(std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | ((b >> i) & 1) << (7 - i));
    return r;
}

}  // namespace

HfeV3Side& HfeV3Side::cells(const Bytes& stored) {
    bytes_.insert(bytes_.end(), stored.begin(), stored.end());
    return *this;
}
HfeV3Side& HfeV3Side::nop() { return stored(0x0F); }
HfeV3Side& HfeV3Side::index() { return stored(0x8F); }
HfeV3Side& HfeV3Side::bitrate(std::uint8_t period) { return stored(0x4F).stored(reversed(period)); }
HfeV3Side& HfeV3Side::skipbits(std::uint8_t n) { return stored(0xCF).stored(reversed(n)); }
HfeV3Side& HfeV3Side::rand() { return stored(0x2F); }
HfeV3Side& HfeV3Side::stored(std::uint8_t byte) {
    bytes_.push_back(byte);
    return *this;
}

Bytes hfe_v3_side(const EncTrack& track, std::uint8_t period) {
    // Returning by value copies the bytes before the temporary builder is destroyed. The stream is
    // three bytes longer than the plain side.
    return HfeV3Side().index().bitrate(period).cells(hfe_side(track)).bytes();
}

HfeDisk hfe_v3_disk(int cylinders, int heads, const std::function<EncTrack(int c, int h)>& make) {
    HfeDisk disk;
    disk.header.signature = "HXCHFEV3";
    for (int c = 0; c < cylinders; ++c) {
        HfeTrack t;
        for (int h = 0; h < heads; ++h) t.sides.push_back(hfe_v3_side(make(c, h)));
        disk.tracks.push_back(t);
    }
    return disk;
}

}  // namespace zota::test
