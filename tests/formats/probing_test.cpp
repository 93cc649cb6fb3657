// Probing over the real reader table: a DIM file is found whatever its name,
// and the files of other containers are taken by the reader that took them
// before DIM had a place in the order, even where they carry its signature;
// a D88 name, under which the D88 reader repairs, takes no other file for one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "support/d88_builder.h"
#include "support/dcp_builder.h"
#include "support/dim_builder.h"
#include "support/dip_builder.h"
#include "support/fdd_builder.h"
#include "support/fdi_builder.h"
#include "support/imd_builder.h"
#include "support/memory_file.h"
#include "support/nfd_builder.h"
#include "support/slf_builder.h"

namespace zota {
namespace {

using test::Bytes;

// The name of the reader that takes the file, found by probing ("" for none).
std::string prober(std::span<const ReaderRow> readers, const Bytes& bytes,
                   const std::u16string& name = u"disk.bin") {
    test::MemoryFiles files;
    files.put(name, bytes);
    DiskImagePtr image;
    std::vector<ReaderAttempt> trace;
    if (open_image(readers, test::MemoryFiles::open_callback(), files.user_data(), name, true, image, &trace) !=
        RESULT_OK)
        return "";
    return trace.back().row->name;
}

// The file with the DIM signature and a DIM type where a DIM file has them.
Bytes with_dim_signature(Bytes b) {
    const std::string signature = "DIFC HEADER  ";
    if (b.size() < 0xB8) b.resize(0xB8);
    std::copy(signature.begin(), signature.end(), b.begin() + 0xAB);
    return b;
}

TEST(Probing, FindsDimFilesWhateverTheirName) {
    for (std::uint8_t type : {test::DIM_2HD, test::DIM_2HS, test::DIM_2HC, test::DIM_2HDE, test::DIM_2HQ,
                              test::DIM_N88})
        for (std::uint32_t tracks : {1u, 77u, 154u, 160u}) {
            SCOPED_TRACE(testing::Message() << "type " << int(type) << ", " << tracks << " tracks");
            EXPECT_EQ(prober(reader_table(), test::dim_bytes(test::dim_uniform(type, tracks))), "dim");
        }
}

TEST(Probing, OtherFilesAreNotNewlyTakenAsDim) {
    std::vector<ReaderRow> without_dim;
    for (const ReaderRow& row : reader_table())
        if (std::string(row.name) != "dim") without_dim.push_back(row);

    test::DipFile dip;
    dip.data = Bytes(77 * 2 * 8 * 1024, 0xE5);
    test::NfdDisk nfd = test::nfd_uniform(2, 2, 8, 3);
    // Comment text that happens to hold the signature where a DIM header has it.
    const std::string comment_with_signature = std::string(0xAB - 0x10, ' ') + "DIFC HEADER  ";
    nfd.comment = comment_with_signature;
    test::DipFile dip_signed = dip;
    dip_signed.comment = Bytes(comment_with_signature.begin(), comment_with_signature.end());

    const std::vector<std::pair<const char*, Bytes>> files = {
        {"d88", test::d88_bytes(test::d88_uniform(77, 2, 8, 3))},
        {"fdd", test::fdd_bytes(test::fdd_uniform(77, 2, 8, 3))},
        {"nfd", test::nfd_bytes(test::nfd_uniform(77, 2, 8, 3))},
        {"nfd, signature in its comment", test::nfd_bytes(nfd)},
        {"slf", test::slf_bytes(test::slf_uniform(2, 2, 9, 2))},
        {"dip", test::dip_bytes(dip)},
        {"dip, signature in its comment", test::dip_bytes(dip_signed)},
        {"raw 2HD", Bytes(77 * 2 * 8 * 1024, 0)},
        {"raw 1.44 MB", Bytes(80 * 2 * 18 * 512, 0xF6)},
        {"fdi", test::fdi_bytes(test::fdi_file(77, 2, 8, 1024, Bytes(77 * 2 * 8 * 1024, 1)))},
        {"imd", test::imd_bytes(test::imd_uniform(2, 2, 9, 2))},
        {"text with the signature", with_dim_signature(Bytes(300, 'a'))},
    };
    for (const auto& [what, bytes] : files) {
        SCOPED_TRACE(what);
        const std::string before = prober(without_dim, bytes);
        EXPECT_EQ(prober(reader_table(), bytes), before);
    }
}

TEST(Probing, AD88NameTakesNoOtherContainersFile) {
    test::DipFile dip;
    dip.data = Bytes(77 * 2 * 8 * 1024, 0xE5);
    const std::vector<std::pair<const char*, Bytes>> files = {
        {"fdd", test::fdd_bytes(test::fdd_uniform(77, 2, 8, 3))},
        {"nfd", test::nfd_bytes(test::nfd_uniform(77, 2, 8, 3))},
        {"nfd revision 1", test::nfd1_bytes(test::nfd1_uniform(77, 2, 8, 3))},
        {"slf", test::slf_bytes(test::slf_uniform(2, 2, 9, 2))},
        {"dip", test::dip_bytes(dip)},
        {"dim", test::dim_bytes(test::dim_uniform(test::DIM_2HD, 154))},
        {"raw 2HD", Bytes(77 * 2 * 8 * 1024, 0)},
        {"raw 1.44 MB", Bytes(80 * 2 * 18 * 512, 0xF6)},
        {"raw 2D", Bytes(80 * 16 * 256, 0x40)},
        {"fdi", test::fdi_bytes(test::fdi_file(77, 2, 8, 1024, Bytes(77 * 2 * 8 * 1024, 1)))},
        {"imd", test::imd_bytes(test::imd_uniform(2, 2, 9, 2))},
        {"text", Bytes(3000, 'a')},
    };
    for (const auto& [what, bytes] : files) {
        SCOPED_TRACE(what);
        const std::string probed = prober(reader_table(), bytes);
        EXPECT_NE(probed, "d88");
        for (const char16_t* name : {u"disk.d88", u"DISK.D77", u"disk.1dd"})
            EXPECT_EQ(prober(reader_table(), bytes, name), probed);
    }
}

}  // namespace
}  // namespace zota
