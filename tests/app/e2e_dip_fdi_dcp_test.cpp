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

// Disk images built in memory are sent through zota into DIP, FDI and DCP files and back, and the
// result must equal the source, as raw data or as a whole D88. On the way, the tests look at some
// header fields and at the data behind the header. Sources that a container cannot describe must
// give exit code 3, MSG18 and no output file. The last test crosses eight containers with one
// another, using raw data as the common measure.
Bytes position_bytes(std::size_t size) {
    Bytes b(size);
    // The shifted term changes every 1024 bytes, while the product repeats every 256: byte 0 is 0
    // and byte 1024 is 1.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 29) ^ (i >> 10));
    return b;
}

// The offset must not exceed the size. The callers make sure of that by asserting the exact file
// size first.
Bytes tail(const Bytes& b, std::size_t from) { return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.end()); }

void expect_success(const RunResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("MSG20"), std::string::npos) << r.out;
}

// The output name must be new in the sandbox, since a file left by an earlier run would look like
// output of the refused one.
void expect_refused(const test::ZotaSandbox& box, const RunResult& r, const std::string& output) {
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_NE(r.out.find("MSG18"), std::string::npos) << r.out;
    EXPECT_FALSE(box.dir().exists(output));
}

// Lowest byte first, so the bytes 90 00 00 00 give 0x90. The four bytes from the offset on must
// exist.
std::uint32_t le32_at(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24));
}

// One side: cylinder c of `sectors` sectors of 128 << n bytes in slot 2c, media 1D.
D88Disk d88_one_sided(int cylinders, int sectors, int n) {
    D88Disk d;
    d.media = 0x30;
    // There are two slots per cylinder, and the odd ones stay empty because side 1 has no tracks:
    // 40 cylinders give 80 slots, the last used one being 78.
    d.tracks.resize(2 * cylinders);
    for (int c = 0; c < cylinders; ++c)
        for (int r = 1; r <= sectors; ++r) {
            // The head is not set here and keeps its default, as does whatever else the sector
            // holds.
            test::D88Sector s;
            s.c = static_cast<std::uint8_t>(c);
            s.r = static_cast<std::uint8_t>(r);
            s.n = static_cast<std::uint8_t>(n);
            d.tracks[2 * c].sectors.push_back(s);
        }
    return d;
}

// The type is the number given on the command line, as text, and ext only serves to build file
// names.
struct Container {
    const char* type;
    const char* ext;
    std::size_t header;  // bytes before the raw data in a file zota writes
};

const Container DIP{"6", "dip", 256};
const Container FDI{"7", "fdi", 4096};
const Container DCP{"5", "dcp", 162};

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
        // An ASSERT, because the header bytes are indexed and the tail is cut right after it.
        ASSERT_EQ(dip.size(), DIP.header + size);
        EXPECT_EQ(dip[0], 0x01);
        EXPECT_EQ(dip[1], 0x08);
        // Behind the header the raw image must follow unchanged, track 0 of the Disk BASIC size
        // included.
        EXPECT_EQ(tail(dip, DIP.header), raw);
        expect_success(box.run({"0", "disk.dip", "back.hdm"}));
        EXPECT_EQ(box.dir().read("back.hdm"), raw);
    }
}

TEST(EndToEndDip, D88IntoDipAndBackIsTheSameD88) {
    test::ZotaSandbox box = test::sandbox();
    // 77 cylinders, 2 heads and 8 sectors of 1024 bytes, with media byte 0x20.
    const D88Disk d = test::d88_uniform(77, 2, 8, 3, 0x20);
    box.dir().write("disk.d88", d88_bytes(d));
    expect_success(box.run({DIP.type, "disk.d88", "disk.dip"}));
    expect_success(box.run({"1", "disk.dip", "back.d88"}));
    // The whole file is compared and not just the sector data, so the IDs and the media byte have
    // to survive the way through DIP too.
    EXPECT_EQ(box.dir().read("back.d88"), d88_bytes(d));
}

// ---------------------------------------------------------------------------
// FDI

TEST(EndToEndFdi, RawIntoFdiAndBack) {
    struct Case {
        // The size selects the disk kind, and type_code is the value expected at offset 4 of the
        // header; offset 12 must hold the size of the data without the header.
        std::size_t size;
        std::uint32_t type_code;
    };
    for (Case c : {Case{1261568, 0x90}, Case{1474560, 0x30}, Case{737280, 0x10}}) {
        SCOPED_TRACE(c.size);
        test::ZotaSandbox box = test::sandbox();
        const Bytes raw = position_bytes(c.size);
        box.dir().write("disk.hdm", raw);
        expect_success(box.run({FDI.type, "disk.hdm", "disk.fdi"}));
        const Bytes fdi = box.dir().read("disk.fdi");
        ASSERT_EQ(fdi.size(), FDI.header + c.size);
        EXPECT_EQ(le32_at(fdi, 0x04), c.type_code);
        EXPECT_EQ(le32_at(fdi, 0x0C), c.size);
        EXPECT_EQ(tail(fdi, FDI.header), raw);
        expect_success(box.run({"0", "disk.fdi", "back.hdm"}));
        EXPECT_EQ(box.dir().read("back.hdm"), raw);
    }
}

TEST(EndToEndFdi, D88IntoFdiAndBackIsTheSameD88) {
    // 2HD, and the 8-inch 26 x 256 layout that the raw size table does not know.
    for (const D88Disk& d : {test::d88_uniform(77, 2, 8, 3, 0x20), test::d88_uniform(77, 2, 26, 1, 0x20)}) {
        test::ZotaSandbox box = test::sandbox();
        box.dir().write("disk.d88", d88_bytes(d));
        expect_success(box.run({FDI.type, "disk.d88", "disk.fdi"}));
        // The second disk has 77 x 2 x 26 x 256 = 1025024 bytes, and the layout has to come back
        // from the FDI file alone.
        expect_success(box.run({"1", "disk.fdi", "back.d88"}));
        EXPECT_EQ(box.dir().read("back.d88"), d88_bytes(d));
    }
}

TEST(EndToEndFdi, OneSidedDiskKeepsItsSide) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.d88", d88_bytes(d88_one_sided(40, 16, 1)));
    expect_success(box.run({FDI.type, "disk.d88", "disk.fdi"}));
    const Bytes fdi = box.dir().read("disk.fdi");
    EXPECT_EQ(le32_at(fdi, 0x18), 1u);   // heads
    EXPECT_EQ(le32_at(fdi, 0x1C), 40u);  // cylinders
    expect_success(box.run({"1", "disk.fdi", "back.d88"}));
    // Both D88 files are turned into raw images, so what is compared here is their sector data.
    expect_success(box.run({"0", "disk.d88", "a.hdm"}));
    expect_success(box.run({"0", "back.d88", "b.hdm"}));
    EXPECT_EQ(box.dir().read("b.hdm"), box.dir().read("a.hdm"));
    // Again into FDI: still one side.
    expect_success(box.run({FDI.type, "back.d88", "again.fdi"}));
    // An equal file means that the header still states 1 head and 40 cylinders after a second
    // pass.
    EXPECT_EQ(box.dir().read("again.fdi"), fdi);
}

TEST(EndToEndFdi, GeometryAnFdiHeaderCannotStateIsRefused) {
    D88Disk missing_track = test::d88_uniform(77, 2, 8, 3, 0x20);
    // Slot 1 is cylinder 0, head 1. Without it the disk is no longer a full grid of cylinders and
    // heads.
    missing_track.tracks[1].sectors.clear();
    D88Disk mixed_sizes = test::d88_uniform(2, 2, 8, 2, 0x10);
    // One sector, the eighth of cylinder 1, head 1, gets 256 bytes among sectors of 512, so no
    // single sector size fits the disk.
    mixed_sizes.tracks[3].sectors[7].n = 1;
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"basic.hdb", position_bytes(1021696)},  // track 0 of 128-byte sectors, the rest 256
        {"missing.d88", d88_bytes(missing_track)},
        {"mixed.d88", d88_bytes(mixed_sizes)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sandbox for each case, so that out.fdi cannot be left over from another one.
        test::ZotaSandbox box = test::sandbox();
        box.dir().write(c.name, c.bytes);
        expect_refused(box, box.run({FDI.type, c.name, "out.fdi"}), "out.fdi");
    }
}

// ---------------------------------------------------------------------------
// DCP

TEST(EndToEndDcp, RawIntoDcpAndBack) {
    // The expected type is the first byte of the DCP file. It differs for each of the five sizes.
    struct Case {
        const char* name;
        std::size_t size;
        std::uint8_t type;
    };
    const Case cases[] = {
        {"disk.hdm", 1261568, 0x01}, {"disk.hdm", 1228800, 0x02}, {"disk.hdm", 1474560, 0x03},
        {"disk.hdm", 737280, 0x05},  {"disk.hdb", 1021696, 0x11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        test::ZotaSandbox box = test::sandbox();
        const Bytes raw = position_bytes(c.size);
        box.dir().write(c.name, raw);
        expect_success(box.run({DCP.type, c.name, "disk.dcp"}));
        const Bytes dcp = box.dir().read("disk.dcp");
        ASSERT_EQ(dcp.size(), DCP.header + c.size);
        EXPECT_EQ(dcp[0], c.type);
        EXPECT_EQ(tail(dcp, DCP.header), raw);
        expect_success(box.run({"0", "disk.dcp", "back.hdm"}));
        EXPECT_EQ(box.dir().read("back.hdm"), raw);
    }
}

TEST(EndToEndDcp, D88IntoDcpAndBackIsTheSameD88) {
    // Types 0x01 and 0x21.
    for (const D88Disk& d : {test::d88_uniform(77, 2, 8, 3, 0x20), test::d88_uniform(77, 2, 26, 1, 0x20)}) {
        test::ZotaSandbox box = test::sandbox();
        box.dir().write("disk.d88", d88_bytes(d));
        // The file is named .dcu this time, and the next run must read it just as it would a .dcp.
        expect_success(box.run({DCP.type, "disk.d88", "disk.dcu"}));
        expect_success(box.run({"1", "disk.dcu", "back.d88"}));
        EXPECT_EQ(box.dir().read("back.d88"), d88_bytes(d));
    }
}

TEST(EndToEndDcp, MissingTracksAreMarkedAndReadBackAsZeros) {
    // 327680 bytes: 80 track slots of 8 x 512, half of type 0x04.
    test::ZotaSandbox box = test::sandbox();
    // 80 slots x 8 sectors x 512 bytes = 327680, which is 40 cylinders with two heads.
    const Bytes raw = position_bytes(327680);
    box.dir().write("half.hdm", raw);
    expect_success(box.run({DCP.type, "half.hdm", "half.dcp"}));
    const Bytes dcp = box.dir().read("half.dcp");
    ASSERT_EQ(dcp.size(), DCP.header + raw.size());
    EXPECT_EQ(dcp[0], 0x04);
    // Bytes 1 to 160 hold one flag per track slot, 1 for a stored track. Slots 0 to 79 have data
    // here and 80 to 159 do not.
    for (std::size_t t = 0; t < 160; ++t) EXPECT_EQ(dcp[1 + t], t < 80 ? 1 : 0) << t;
    expect_success(box.run({"0", "half.dcp", "back.hdm"}));
    Bytes expected = raw;
    // A full disk of this type has 160 x 4096 = 655360 bytes; resize keeps the first half and
    // fills the rest with zeros.
    expected.resize(655360, 0);
    EXPECT_EQ(box.dir().read("back.hdm"), expected);
    // A D88 describes every slot it has: the slots past its 40 cylinders are
    // absent tracks, stored as not there.
    box.dir().write("half.d88", d88_bytes(test::d88_uniform(40, 2, 8, 2, 0x00)));
    expect_success(box.run({DCP.type, "half.d88", "from-d88.dcp"}));
    const Bytes from_d88 = box.dir().read("from-d88.dcp");
    ASSERT_EQ(from_d88.size(), dcp.size());
    // Only the 162 header bytes are compared, the type and the track flags among them, because the
    // sector data of the two sources is not the same. The size check above guarantees that both
    // files are long enough.
    EXPECT_TRUE(std::equal(dcp.begin(), dcp.begin() + DCP.header, from_d88.begin()));
}

TEST(EndToEndDcp, ALayoutNoTypeHasIsRefused) {
    D88Disk extra_sector = test::d88_uniform(77, 2, 26, 1, 0x20);
    // A copy of the last sector becomes number 27 on a single track, where the layout has 26.
    extra_sector.tracks[30].sectors.push_back(extra_sector.tracks[30].sectors.back());
    extra_sector.tracks[30].sectors.back().r = 27;
    D88Disk odd_ids = test::d88_uniform(77, 2, 8, 3, 0x20);
    // Slot 5 is cylinder 2, head 1, so a sector ID with cylinder 0x40 does not match its place.
    odd_ids.tracks[5].sectors[0].c = 0x40;
    D88Disk wrong_density = test::d88_uniform(77, 2, 8, 3, 0x10);  // 2HD's layout, said to be 2DD
    for (const D88Disk& d : {extra_sector, odd_ids, wrong_density}) {
        test::ZotaSandbox box = test::sandbox();
        box.dir().write("disk.d88", d88_bytes(d));
        expect_refused(box, box.run({DCP.type, "disk.d88", "out.dcp"}), "out.dcp");
    }
}

// ---------------------------------------------------------------------------
// Between all of them: the same disk in every container converts into every
// container that can hold it, and back to the same raw data.

TEST(EndToEndDipFdiDcp, EveryContainerIntoEveryOther) {
    struct Sample {
        const char* name;
        std::size_t size;
        bool uniform;  // FDI holds only disks of one sector size
    };
    // The first five entries have a header of 0 because this test does not use the field: it
    // checks the data by converting back to raw.
    const Container written[] = {{"0", "hdm", 0}, {"1", "d88", 0}, {"2", "fdd", 0}, {"3", "nfd", 0},
                                 {"4", "slf", 0}, DIP,             FDI,             DCP};
    // The types are compared as pointers, not as text. This works because the FDI entry in the
    // array is a copy of the constant and holds the same pointer; an entry with its own "7" need
    // not match.
    auto refused = [](const Container& c, const Sample& s) { return c.type == FDI.type && !s.uniform; };
    for (const Sample& sample : {Sample{"disk.hdm", 1261568, true}, Sample{"disk.hdb", 1021696, false}}) {
        SCOPED_TRACE(sample.name);
        test::ZotaSandbox box = test::sandbox();
        const Bytes raw = position_bytes(sample.size);
        box.dir().write(sample.name, raw);
        std::vector<std::string> sources;
        // The first pass writes the sample into every container that can hold it, and the files
        // made become the sources of the second pass. For the .hdb sample FDI is refused, which
        // leaves seven sources.
        for (const Container& c : written) {
            const std::string file = std::string("src.") + c.ext;
            if (refused(c, sample)) {
                expect_refused(box, box.run({c.type, sample.name, file}), file);
                continue;
            }
            expect_success(box.run({c.type, sample.name, file}));
            sources.push_back(file);
        }
        for (const std::string& from : sources)
            for (const Container& to : written) {
                SCOPED_TRACE(from + " -> " + to.ext);
                const std::string file = std::string("out.") + to.ext;
                // Each source writes over the out files of the one before, so each result is
                // checked at once. A container is also converted into itself: the uniform sample
                // gives 8 x 8 = 64 conversions, the other 7 x 7 = 49 and 7 refusals.
                RunResult r = box.run({to.type, from, file});
                if (refused(to, sample)) {
                    // The sandbox is new for each sample, so no out.fdi from the uniform disk can
                    // be lying here.
                    expect_refused(box, r, file);
                    continue;
                }
                expect_success(r);
                expect_success(box.run({"0", file, "back.hdm"}));
                EXPECT_EQ(box.dir().read("back.hdm"), raw);
            }
    }
}

}  // namespace
}  // namespace zota
