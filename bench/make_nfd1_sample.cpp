// Writes a raw disk as an NFD revision 1, which only a builder writes, for timing
// its reader: the 2HD sample (77 x 2 x 8 x 1024) or a 1.44 MB disk (80 x 2 x 18 x
// 512), told apart by size. Every tenth track has a sector read three times and a
// diagnostic record, so that the reader steps over both; the first reads are the
// disk.
//
//   make_nfd1_sample DISK.hdm OUT.nfd
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "support/nfd_builder.h"

int main(int argc, char** argv) {
    using namespace zota;
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_nfd1_sample DISK.hdm OUT.nfd\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const test::Bytes raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    test::Nfd1Disk nfd;
    std::size_t size = 0;
    if (raw.size() == 77u * 2 * 8 * 1024) {
        nfd = test::nfd1_uniform(77, 2, 8, 3, 0x90);
        size = 1024;
    } else if (raw.size() == 80u * 2 * 18 * 512) {
        nfd = test::nfd1_uniform(80, 2, 18, 2, 0x30);
        size = 512;
    } else {
        std::fprintf(stderr, "make_nfd1_sample: %s is neither a 77 x 2 x 8 x 1024 nor an 80 x 2 x 18 x 512 image\n",
                     argv[1]);
        return 1;
    }
    std::size_t at = 0;
    for (std::size_t t = 0; t < nfd.tracks.size(); ++t) {
        test::Nfd1Track& track = nfd.tracks[t];
        for (test::Nfd1Sector& s : track.sectors) {
            s.data.assign(raw.begin() + static_cast<std::ptrdiff_t>(at),
                          raw.begin() + static_cast<std::ptrdiff_t>(at + size));
            at += size;
        }
        if (t % 10 != 0) continue;
        test::Nfd1Sector& weak = track.sectors[1];
        weak.status = 0xB0;
        weak.st1 = weak.st2 = 0x20;
        weak.retries = {test::Bytes(size, 0x11), test::Bytes(size, 0x22)};
        track.diagnostics.push_back(test::Nfd1Diagnostic{.c = weak.c, .h = weak.h, .r = weak.r, .n = 3,
                                                         .status = 0xB0, .data = test::Bytes(1024, 0x33)});
    }
    const test::Bytes bytes = test::nfd1_bytes(nfd);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "make_nfd1_sample: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
