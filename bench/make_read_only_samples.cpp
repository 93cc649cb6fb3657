// Writes the containers zota only reads, holding a raw 2HD sample (77 x 2 x 8 x
// 1024, as make_sample writes it), so that the benchmark can time reading them:
//
//   make_read_only_samples SAMPLE.hdm DIR
//     DIR/sample.fix                   type 6 records of the sample's sectors
//     DIR/sample.2hd, DIR/sample.DAT   the index and its data file
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "support/fix_builder.h"
#include "support/twod_builder.h"

namespace {

using namespace zota;

constexpr int CYLINDERS = 77, HEADS = 2, SECTORS = 8, N = 3;
constexpr std::size_t SIZE = 1024;

bool write(const std::string& path, const test::Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_read_only_samples SAMPLE.hdm DIR\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const test::Bytes raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (raw.size() != std::size_t{CYLINDERS} * HEADS * SECTORS * SIZE) {
        std::fprintf(stderr, "make_read_only_samples: %s is not a 77 x 2 x 8 x 1024 image\n", argv[1]);
        return 1;
    }
    test::FixDisk fix = test::fix_uniform(CYLINDERS, HEADS, SECTORS, N);
    test::TwoDDisk twod = test::twod_uniform(CYLINDERS, HEADS, SECTORS, N);
    std::size_t at = 0;
    for (std::size_t t = 0; t < fix.tracks.size(); ++t)
        for (std::size_t s = 0; s < SECTORS; ++s, at += SIZE) {
            fix.tracks[t].sectors[s].data.assign(raw.begin() + at, raw.begin() + at + SIZE);
            twod.tracks[t].sectors[s].data = fix.tracks[t].sectors[s].data;
        }
    const std::string dir = argv[2];
    const test::TwoDFiles pair = twod_files(twod);
    if (!write(dir + "/sample.fix", fix_bytes(fix)) || !write(dir + "/sample.2hd", pair.index) ||
        !write(dir + "/sample.DAT", pair.data)) {
        std::fprintf(stderr, "make_read_only_samples: cannot write into %s\n", argv[2]);
        return 1;
    }
    return 0;
}
