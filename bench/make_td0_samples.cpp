// Writes a raw disk as the TD0 files that only a builder writes, for timing the
// TD0 reader: the 2HD sample (77 x 2 x 8 x 1024) or a 1.44 MB disk (80 x 2 x 18 x
// 512), told apart by size.
//
//   make_td0_samples DISK.hdm STORED.td0 COMPRESSED.td0
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "support/td0_builder.h"

namespace {

using namespace zota;

bool write(const std::string& path, const test::Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_td0_samples DISK.hdm STORED.td0 COMPRESSED.td0\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const test::Bytes raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    test::Td0File td0;
    std::size_t size = 0;
    if (raw.size() == 77u * 2 * 8 * 1024) {
        td0 = test::td0_uniform(77, 2, 8, 3, 0x02);
        size = 1024;
    } else if (raw.size() == 80u * 2 * 18 * 512) {
        td0 = test::td0_uniform(80, 2, 18, 2, 0x02);
        size = 512;
    } else {
        std::fprintf(stderr, "make_td0_samples: %s is neither a 77 x 2 x 8 x 1024 nor an 80 x 2 x 18 x 512 image\n",
                     argv[1]);
        return 1;
    }
    std::size_t at = 0;
    for (test::Td0Track& t : td0.tracks)
        for (test::Td0Sector& s : t.sectors) {
            s.data.assign(raw.begin() + static_cast<std::ptrdiff_t>(at),
                          raw.begin() + static_cast<std::ptrdiff_t>(at + size));
            at += size;
        }
    bool ok = write(argv[2], test::td0_bytes(td0));
    td0.compressed = true;
    ok = ok && write(argv[3], test::td0_bytes(td0));
    if (!ok) {
        std::fprintf(stderr, "make_td0_samples: cannot write %s or %s\n", argv[2], argv[3]);
        return 1;
    }
    return 0;
}
