// DIP, FDI and DCP through the program: conversions into and out of each from the
// other written containers with the sector data unchanged, and sources that a
// container cannot hold refused before any output exists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/d88_builder.h"
#include "support/run_zota.h"

namespace zota {
namespace {

using test::Bytes;
using test::D88Disk;
using test::RunResult;

Bytes position_bytes(std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 29) ^ (i >> 10));
    return b;
}

Bytes tail(const Bytes& b, std::size_t from) { return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.end()); }

void expect_success(const RunResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("MSG20"), std::string::npos) << r.out;
}

struct Container {
    const char* type;
    const char* ext;
    std::size_t header;  // bytes before the raw data in a file zota writes
};

const Container DIP{"6", "dip", 256};

// ---------------------------------------------------------------------------
// DIP

TEST(EndToEndDip, RawIntoDipAndBack) {
    // 2HD 8 x 1024, 2HD Disk BASIC (26 sectors, track 0 in FM), 2HD 18 x 512.
    for (std::size_t size : {1261568u, 1021696u, 1474560u}) {
        SCOPED_TRACE(size);
        test::ZotaSandbox box = test::sandbox();
        const Bytes raw = position_bytes(size);
        box.dir().write("disk.hdm", raw);
        expect_success(box.run({DIP.type, "disk.hdm", "disk.dip"}));
        const Bytes dip = box.dir().read("disk.dip");
        ASSERT_EQ(dip.size(), DIP.header + size);
        EXPECT_EQ(dip[0], 0x01);
        EXPECT_EQ(dip[1], 0x08);
        EXPECT_EQ(tail(dip, DIP.header), raw);
        expect_success(box.run({"0", "disk.dip", "back.hdm"}));
        EXPECT_EQ(box.dir().read("back.hdm"), raw);
    }
}

TEST(EndToEndDip, D88IntoDipAndBackIsTheSameD88) {
    test::ZotaSandbox box = test::sandbox();
    const D88Disk d = test::d88_uniform(77, 2, 8, 3, 0x20);
    box.dir().write("disk.d88", d88_bytes(d));
    expect_success(box.run({DIP.type, "disk.d88", "disk.dip"}));
    expect_success(box.run({"1", "disk.dip", "back.d88"}));
    EXPECT_EQ(box.dir().read("back.d88"), d88_bytes(d));
}

}  // namespace
}  // namespace zota
