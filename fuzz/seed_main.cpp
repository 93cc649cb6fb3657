// fuzz_seeds <dir>: writes every linked target's seeds to <dir>/<target>/ and all
// of them together to <dir>/select/ and <dir>/roundtrip/, replacing what was there.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/target.h"

namespace {

bool write_file(const std::filesystem::path& path, const zota::fuzz::Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state and the write then does nothing, so this
    // one test covers both steps.
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <directory>\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path root = argv[1];
    std::error_code ec;
    const fs::path every[] = {root / "select", root / "roundtrip"};
    // The shared directories are emptied once, before the loop over targets: emptying them inside
    // it would delete the seeds of the targets already handled.
    for (const fs::path& dir : every) {
        fs::remove_all(dir, ec);
        fs::create_directories(dir, ec);
    }
    for (const zota::fuzz::ReaderTarget* target : zota::fuzz::reader_targets()) {
        const std::string name = zota::fuzz::target_name(*target);
        const fs::path dir = root / name;
        fs::remove_all(dir, ec);
        // Errors left in ec are not looked at here; a directory that could not be made shows up
        // when write_file fails to open a file in it.
        fs::create_directories(dir, ec);
        zota::fuzz::Seeds seeds;
        target->seeds(seeds);
        if (seeds.list().empty()) {
            std::fprintf(stderr, "fuzz_seeds: target %s has no seeds\n", name.c_str());
            return 1;
        }
        for (std::size_t i = 0; i < seeds.list().size(); ++i) {
            const std::string file = "seed-" + std::to_string(i);
            bool ok = write_file(dir / file, seeds.list()[i]);
            // Each target numbers its seeds from 0, so the target's name goes in front here, as in
            // "d88-seed-0", to keep them apart. After a failure, ok stays false and the remaining
            // copies are skipped.
            for (const fs::path& all : every) ok = ok && write_file(all / (name + "-" + file), seeds.list()[i]);
            if (!ok) {
                std::fprintf(stderr, "fuzz_seeds: cannot write into %s\n", root.string().c_str());
                return 1;
            }
        }
        std::printf("fuzz_seeds: %-8s %zu seeds\n", name.c_str(), seeds.list().size());
    }
    return 0;
}
