// Writes a D88 disk whose one track holds 65535 sectors of 128 bytes (9.4 MB):
// the benchmark of the sector index's memory.
//
// Usage: make_long_track <output path>
#include <cstdio>
#include <fstream>
#include <vector>

#include "base/bytes.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_long_track <output path>\n");
        return 2;
    }
    constexpr std::uint32_t SECTORS = 0xFFFF;
    constexpr std::uint32_t HEADER = 688, SECTOR = 16 + 128;
    std::vector<std::uint8_t> disk(HEADER + SECTORS * SECTOR, 0);
    zota::put_le32(disk.data(), 0x1C, static_cast<std::uint32_t>(disk.size()));
    zota::put_le32(disk.data(), 0x20, HEADER);
    for (std::uint32_t k = 0; k < SECTORS; ++k) {
        std::uint8_t* s = disk.data() + HEADER + k * SECTOR;
        s[0] = static_cast<std::uint8_t>(k >> 8);  // C
        s[2] = static_cast<std::uint8_t>(k);       // R
        zota::put_le16(s, 4, SECTORS);
        zota::put_le16(s, 14, 128);
        for (int i = 0; i < 128; ++i) s[16 + i] = static_cast<std::uint8_t>(k + i);
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(disk.data()), static_cast<std::streamsize>(disk.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_long_track: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
