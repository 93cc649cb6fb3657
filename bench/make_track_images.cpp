// Writes bit-stream images for measuring conversions by hand (system calls, peak
// memory, time), built with the test builders:
//
//   make_track_images DIR
//     DIR/hd18.hfe     2HD, 80 cylinders x 2 sides x 18 x 512 (a 1.44 MB disk)
//     DIR/hd18.fdx     the same disk as FDX
//     DIR/huge.fdx     a sparse FDX whose one track claims a stream of 512 MiB
//     DIR/noiam.hfe    2HD 77 x 2 x 8 x 1024 without index address marks
#include <cstdio>
#include <fstream>
#include <string>

#include "base/bytes.h"
#include "support/fdx_builder.h"
#include "support/hfe_builder.h"
#include "support/track_encoder.h"

namespace {

using namespace zota;

bool write(const std::string& path, const test::Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

test::EncTrack hd18(int c, int h) {
    return test::track_2hd_18x512(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h));
}

// Header and one track header; the stream itself is a hole of zero bytes.
bool write_huge_fdx(const std::string& path) {
    const std::uint32_t bits = 0xFFFFFFF8u;
    const std::uint64_t bytes = bits / 8;
    test::Bytes head(256 + 16, 0);
    std::copy_n("FDX", 3, head.begin());
    head[3] = 3;
    put_le32(head.data(), 68, 2);
    put_le32(head.data(), 72, 1);
    put_le32(head.data(), 76, 1);
    put_le32(head.data(), 80, 500);
    put_le32(head.data(), 84, 360);
    put_le32(head.data(), 100, static_cast<std::uint32_t>(bytes + 16));
    put_le32(head.data(), 256 + 12, bits);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    f.seekp(static_cast<std::streamoff>(256 + 16 + bytes - 1));
    f.put('\0');
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_track_images DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = write(dir + "/hd18.hfe", test::build_hfe(test::hfe_disk(80, 2, hd18)).bytes);
    ok = write(dir + "/hd18.fdx", test::build_fdx(test::fdx_disk(80, 2, hd18))) && ok;
    ok = write_huge_fdx(dir + "/huge.fdx") && ok;
    ok = write(dir + "/noiam.hfe", test::build_hfe(test::hfe_disk(77, 2, [](int c, int h) {
                                         test::EncTrack t = test::track_2hd_8x1024(static_cast<std::uint8_t>(c),
                                                                                   static_cast<std::uint8_t>(h));
                                         t.index_mark = false;
                                         return t;
                                     })).bytes) &&
         ok;
    if (!ok) std::fprintf(stderr, "make_track_images: cannot write into %s\n", dir.c_str());
    return ok ? 0 : 1;
}
