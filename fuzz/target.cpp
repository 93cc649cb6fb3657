/*
 * Collects the fuzz targets linked into a program and packs two files into one input and back.
 * Each target's static RegisterTarget object adds a pointer during static initialisation, so the
 * list is complete once the entry points read it. The files split_two yields are views into the
 * input and last only as long as it does.
 */
#include "fuzz/target.h"

#include <algorithm>

#include "base/bytes.h"

namespace zota::fuzz {

namespace {

// A function-local static is built on first call, so registration works whichever source file is
// initialised first.
std::vector<const ReaderTarget*>& registry() {
    static std::vector<const ReaderTarget*> targets;
    return targets;
}

}  // namespace

const std::vector<const ReaderTarget*>& reader_targets() { return registry(); }

RegisterTarget::RegisterTarget(const ReaderTarget& target) { registry().push_back(&target); }

std::string target_name(const ReaderTarget& target) {
    std::string path = target.file;
    const std::size_t slash = path.find_last_of("/\\");
    if (slash != std::string::npos) path.erase(0, slash + 1);
    const std::size_t dot = path.find('.');
    if (dot != std::string::npos) path.erase(dot);
    return path;
}

void split_two(std::span<const std::uint8_t> input, std::u16string first_path, std::u16string second_path,
               InputFiles& out) {
    std::uint32_t first = 0;
    if (input.size() >= 4) {
        first = le32(input.data(), 0);
        input = input.subspan(4);
    } else {
        input = {};
    }
    // A length beyond the input is cut to what is left: 10 with 6 bytes remaining gives the first
    // file 6 and the second none.
    const std::size_t n = std::min<std::size_t>(first, input.size());
    out.push_back(InputFile{std::move(first_path), input.first(n)});
    out.push_back(InputFile{std::move(second_path), input.subspan(n)});
}

Bytes join_two(const Bytes& first, const Bytes& second) {
    Bytes out(4);
    put_le32(out.data(), 0, static_cast<std::uint32_t>(first.size()));
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

}  // namespace zota::fuzz
