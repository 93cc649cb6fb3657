// Writes a sample raw 2HD image: 77 cylinders x 2 heads x 8 sectors of 1024 bytes,
// holding a FAT12 file system with one short text file.
//
//   sector 0       boot sector with the BPB below
//   sectors 1-2    FAT copy 1      sectors 3-4  FAT copy 2
//   sectors 5-10   root directory (192 entries of 32 bytes)
//   sector 11 on   data, cluster 2 first, one sector per cluster
//
//   BPB: 1024 bytes/sector, 1 sector/cluster, 1 reserved, 2 FATs, 192 root
//   entries, 1232 sectors, media 0xFE, 2 sectors/FAT, 8 sectors/track, 2 heads
//
// Usage: make_sample <output path>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace {

using zota::put_le16;
using zota::put_le32;

constexpr std::size_t SECTOR = 1024;
constexpr std::size_t SECTORS = 77 * 2 * 8;
constexpr std::size_t FAT_SECTORS = 2;
constexpr std::size_t FATS = 2;
constexpr std::size_t ROOT_ENTRIES = 192;
constexpr std::size_t ROOT_SECTORS = ROOT_ENTRIES * 32 / SECTOR;
constexpr std::size_t FIRST_FAT = 1;
constexpr std::size_t FIRST_ROOT = FIRST_FAT + FATS * FAT_SECTORS;
constexpr std::size_t FIRST_DATA = FIRST_ROOT + ROOT_SECTORS;
constexpr std::uint8_t MEDIA = 0xFE;

const char README[] =
    "This disk was made by make_sample for the zota converter.\r\n"
    "It is a 2HD disk of 77 cylinders, 2 heads and 8 sectors of 1024 bytes.\r\n"
    "Convert it to D88 and back; the two raw images must be equal.\r\n";

// FAT12 packs two 12-bit entries into three bytes.
void set_fat12(std::uint8_t* fat, std::size_t cluster, std::uint16_t value) {
    std::size_t at = cluster * 3 / 2;
    if (cluster & 1) {
        fat[at] = static_cast<std::uint8_t>((fat[at] & 0x0F) | ((value << 4) & 0xF0));
        fat[at + 1] = static_cast<std::uint8_t>(value >> 4);
    } else {
        fat[at] = static_cast<std::uint8_t>(value);
        fat[at + 1] = static_cast<std::uint8_t>((fat[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
    }
}

std::vector<std::uint8_t> build_image() {
    std::vector<std::uint8_t> disk(SECTORS * SECTOR, 0);
    std::uint8_t* boot = disk.data();

    const std::uint8_t jump[3] = {0xEB, 0x3C, 0x90};
    std::memcpy(boot, jump, 3);
    std::memcpy(boot + 3, "ZOTA1.0 ", 8);
    put_le16(boot, 0x0B, SECTOR);
    boot[0x0D] = 1;  // sectors per cluster
    put_le16(boot, 0x0E, FIRST_FAT);
    boot[0x10] = FATS;
    put_le16(boot, 0x11, ROOT_ENTRIES);
    put_le16(boot, 0x13, SECTORS);
    boot[0x15] = MEDIA;
    put_le16(boot, 0x16, FAT_SECTORS);
    put_le16(boot, 0x18, 8);  // sectors per track
    put_le16(boot, 0x1A, 2);  // heads
    put_le32(boot, 0x1C, 0);  // hidden sectors
    put_le32(boot, 0x20, 0);  // large sector count: unused
    boot[0x24] = 0x00;        // drive number
    boot[0x26] = 0x29;        // extended boot signature
    put_le32(boot, 0x27, 0x20240601);
    std::memcpy(boot + 0x2B, "ZOTA SAMPLE", 11);
    std::memcpy(boot + 0x36, "FAT12   ", 8);
    // Not bootable: int 18h hands over to the next boot device.
    boot[0x3E] = 0xCD;
    boot[0x3F] = 0x18;
    boot[0x1FE] = 0x55;
    boot[0x1FF] = 0xAA;

    const std::size_t size = sizeof README - 1;
    const std::size_t clusters = (size + SECTOR - 1) / SECTOR;
    for (std::size_t f = 0; f < FATS; ++f) {
        std::uint8_t* fat = disk.data() + (FIRST_FAT + f * FAT_SECTORS) * SECTOR;
        set_fat12(fat, 0, 0xF00 | MEDIA);
        set_fat12(fat, 1, 0xFFF);
        for (std::size_t c = 0; c < clusters; ++c)
            set_fat12(fat, 2 + c, c + 1 == clusters ? 0xFFF : static_cast<std::uint16_t>(3 + c));
    }

    std::uint8_t* entry = disk.data() + FIRST_ROOT * SECTOR;
    std::memcpy(entry, "ZOTA SAMPLE", 11);  // volume label
    entry[11] = 0x08;
    entry += 32;
    std::memcpy(entry, "README  TXT", 11);
    entry[11] = 0x20;  // archive
    const std::uint16_t time = (12 << 11) | (0 << 5);        // 12:00:00
    const std::uint16_t date = ((2024 - 1980) << 9) | (6 << 5) | 1;  // 2024-06-01
    put_le16(entry, 0x0E, time);
    put_le16(entry, 0x10, date);
    put_le16(entry, 0x12, date);
    put_le16(entry, 0x16, time);
    put_le16(entry, 0x18, date);
    put_le16(entry, 0x1A, 2);  // first cluster
    put_le32(entry, 0x1C, static_cast<std::uint32_t>(size));

    std::memcpy(disk.data() + FIRST_DATA * SECTOR, README, size);
    return disk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample <output path>\n");
        return 2;
    }
    const std::vector<std::uint8_t> disk = build_image();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(disk.data()), static_cast<std::streamsize>(disk.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
