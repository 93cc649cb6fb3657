// Writes what `make bench` converts, built with the test builders:
//
//   make_bench_disks SAMPLE.hdm DIR
//     DIR/hd14.hdm                 a raw 1.44 MB disk, 80 x 2 x 18 x 512, every sector a
//                                  different pattern (so that no container stores fills)
//   and for each of the two raw disks, NAME sample (SAMPLE.hdm, the 2HD sample of
//   make_sample, 77 x 2 x 8 x 1024) and hd14:
//     DIR/NAME.fix                 type 6 records of its sectors
//     DIR/NAME.2hd, DIR/NAME.DAT   the index and its data file
//   and
//     DIR/one.d88                  a D88 of one 256-byte sector, for the start-up figure
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "support/d88_builder.h"
#include "support/fix_builder.h"
#include "support/twod_builder.h"

namespace {

using namespace zota;

bool write(const std::string& path, const test::Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

struct Shape {
    int cylinders, heads, sectors, n;
    std::size_t size() const { return std::size_t{128u << n} * cylinders * heads * sectors; }
};

// The containers only read, holding the sectors of a raw disk of that shape.
bool write_read_only(const test::Bytes& raw, const Shape& shape, const std::string& base) {
    test::FixDisk fix = test::fix_uniform(shape.cylinders, shape.heads, shape.sectors, shape.n);
    test::TwoDDisk twod = test::twod_uniform(shape.cylinders, shape.heads, shape.sectors, shape.n);
    const std::size_t size = 128u << shape.n;
    std::size_t at = 0;
    for (std::size_t t = 0; t < fix.tracks.size(); ++t)
        for (std::size_t s = 0; s < static_cast<std::size_t>(shape.sectors); ++s, at += size) {
            fix.tracks[t].sectors[s].data.assign(raw.begin() + at, raw.begin() + at + size);
            twod.tracks[t].sectors[s].data = fix.tracks[t].sectors[s].data;
        }
    const test::TwoDFiles pair = twod_files(twod);
    return write(base + ".fix", fix_bytes(fix)) && write(base + ".2hd", pair.index) && write(base + ".DAT", pair.data);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_bench_disks SAMPLE.hdm DIR\n");
        return 2;
    }
    const Shape sample{77, 2, 8, 3}, hd14{80, 2, 18, 2};
    std::ifstream in(argv[1], std::ios::binary);
    const test::Bytes raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (raw.size() != sample.size()) {
        std::fprintf(stderr, "make_bench_disks: %s is not a 77 x 2 x 8 x 1024 image\n", argv[1]);
        return 1;
    }
    test::Bytes raw14(hd14.size());
    for (std::size_t i = 0; i < raw14.size(); ++i) raw14[i] = static_cast<std::uint8_t>(i * 7 + i / 512);

    test::D88Disk one;
    one.tracks.resize(1);
    one.tracks[0].sectors.push_back(test::D88Sector{});

    const std::string dir = argv[2];
    if (!write(dir + "/hd14.hdm", raw14) || !write_read_only(raw, sample, dir + "/sample") ||
        !write_read_only(raw14, hd14, dir + "/hd14") || !write(dir + "/one.d88", d88_bytes(one))) {
        std::fprintf(stderr, "make_bench_disks: cannot write into %s\n", argv[2]);
        return 1;
    }
    return 0;
}
