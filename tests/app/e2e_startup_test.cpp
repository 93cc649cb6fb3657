// The program as it is linked for use: no shared C++ runtime to load at start-up,
// and still the user's locale for file names and the catalog's text.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "support/run_zota.h"

namespace zota {
namespace {

using test::Bytes;
using test::RunResult;

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

// Japanese names in UTF-8, through a conversion and the listing, with the
// Japanese catalog: its text comes out in the locale's encoding only when the
// locale was loaded.
TEST(EndToEndStartup, Utf8NamesAndTheJapaneseCatalogUnderAUtf8Locale) {
    const Bytes ja = test::TempDir::read_path(std::string(ZOTA_SOURCE_DIR) + "/app/zotamsg.ja.txt");
    ASSERT_FALSE(ja.empty());
    test::ZotaSandbox box(std::string(ja.begin(), ja.end()).c_str());
    box.set_env("LC_ALL", "C.UTF-8");
    const std::string input = "\xe3\x83\x87\xe3\x82\xa3\xe3\x82\xb9\xe3\x82\xaf.hdm";  // ディスク.hdm
    const std::string output = "\xe5\x87\xba\xe5\x8a\x9b.d88";                        // 出力.d88
    box.dir().write(input, Bytes(1261568, 0xE5));

    RunResult r = box.run({"1", input, output});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(box.dir().exists(output));
    RunResult info = box.run({"-INFO", output});
    EXPECT_EQ(info.exit_code, 0) << info.out;
    EXPECT_TRUE(has(info.out, output + ":\n")) << info.out;
    RunResult bad = box.run({input, "a", "b"});
    EXPECT_TRUE(has(bad.out, "エラー: 引数が正しくありません: " + input + "\n")) << bad.out;
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// The names of the shared libraries an ELF executable asks for (DT_NEEDED), from
// its program headers; empty for one linked statically.
std::uint64_t le64(const std::uint8_t* p, std::size_t off) {
    return le32(p, off) | std::uint64_t{le32(p, off + 4)} << 32;
}

std::vector<std::string> needed_libraries(const Bytes& elf) {
    std::vector<std::string> names;
    if (elf.size() < 64 || std::memcmp(elf.data(), "\x7f" "ELF\x02\x01", 6) != 0) return {"(not a 64-bit ELF file)"};
    const std::uint64_t ph = le64(elf.data(), 32);
    const std::uint16_t ph_size = le16(elf.data(), 54), ph_count = le16(elf.data(), 56);
    struct Segment {
        std::uint64_t vaddr, offset, size;
    };
    std::vector<Segment> loads;
    std::optional<Segment> dynamic;
    for (std::uint16_t i = 0; i < ph_count; ++i) {
        const std::uint64_t at = ph + std::uint64_t{i} * ph_size;
        if (at + 56 > elf.size()) return {"(cut program headers)"};
        const Segment s{le64(elf.data(), at + 16), le64(elf.data(), at + 8), le64(elf.data(), at + 32)};
        if (le32(elf.data(), at) == 1) loads.push_back(s);  // PT_LOAD
        if (le32(elf.data(), at) == 2) dynamic = s;         // PT_DYNAMIC
    }
    if (!dynamic) return names;
    auto file_offset = [&](std::uint64_t vaddr) -> std::uint64_t {
        for (const Segment& s : loads)
            if (vaddr >= s.vaddr && vaddr < s.vaddr + s.size) return vaddr - s.vaddr + s.offset;
        return elf.size();
    };
    std::uint64_t strtab = 0;
    std::vector<std::uint64_t> needed;
    for (std::uint64_t at = dynamic->offset; at + 16 <= elf.size() && at < dynamic->offset + dynamic->size; at += 16) {
        const std::uint64_t tag = le64(elf.data(), at), value = le64(elf.data(), at + 8);
        if (tag == 0) break;
        if (tag == 1) needed.push_back(value);  // DT_NEEDED
        if (tag == 5) strtab = value;           // DT_STRTAB
    }
    for (std::uint64_t name : needed) {
        const std::uint64_t at = file_offset(strtab) + name;
        names.push_back(at < elf.size() ? std::string(reinterpret_cast<const char*>(elf.data() + at)) : "(outside)");
    }
    return names;
}

TEST(EndToEndStartup, ProgramLoadsNoSharedCxxRuntime) {
    const Bytes program = test::TempDir::read_path(ZOTA_BINARY);
    ASSERT_FALSE(program.empty());
    for (const std::string& name : needed_libraries(program)) {
        EXPECT_EQ(name.find("libstdc++"), std::string::npos) << name;
        EXPECT_EQ(name.find("libgcc_s"), std::string::npos) << name;
        EXPECT_EQ(name.find('('), std::string::npos) << name;
    }
}
#endif

}  // namespace
}  // namespace zota
