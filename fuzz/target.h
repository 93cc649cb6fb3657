// What one reader's fuzz target is: the reader it opens with (found again in the
// program's reader table, for its extensions), how an input becomes the files that
// reader sees, and seeds built from readable descriptions. A target file
// fuzz/targets/<name>.cpp holds nothing else:
//
//   #include "formats/sector/d88.h"
//   #include "fuzz/target.h"
//   #include "support/d88_builder.h"
//
//   ZOTA_FUZZ_READER(zota::open_d88) {
//       seeds.add(zota::test::d88_bytes(zota::test::d88_uniform(2, 2, 8, 1)));
//   }
//
// It becomes the program fuzz_<name>, and its seeds land in seeds/<name>.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/disk_image.h"

namespace zota::fuzz {

using Bytes = std::vector<std::uint8_t>;

class Seeds {
public:
    void add(Bytes bytes) { list_.push_back(std::move(bytes)); }
    const std::vector<Bytes>& list() const { return list_; }

private:
    std::vector<Bytes> list_;
};

struct InputFile {
    std::u16string path;
    std::span<const std::uint8_t> bytes;
};

// The files one input stands for; the first is the one the reader is given.
using InputFiles = std::vector<InputFile>;

// Splits an input into named files, for readers that read more than one.
using SplitFunction = void (*)(std::span<const std::uint8_t> input, InputFiles& out);

struct ReaderTarget {
    const char* file;    // __FILE__ of the target: its name is the target's
    ReaderFunction reader;  // the reader's open function, as its row in reader_table() holds it
    void (*seeds)(Seeds& seeds);
    SplitFunction split;  // null: the input is one file, "disk.<extension of the row>"
};

// The targets linked into this program, in link order.
const std::vector<const ReaderTarget*>& reader_targets();

struct RegisterTarget {
    explicit RegisterTarget(const ReaderTarget& target);
};

// "d88" for ".../fuzz/targets/d88.cpp".
std::string target_name(const ReaderTarget& target);

// Two files from one input: a 32-bit little-endian length, that many bytes of the
// first file (fewer when the input ends), then the second file.
void split_two(std::span<const std::uint8_t> input, std::u16string first_path, std::u16string second_path,
               InputFiles& out);
// The input that split_two turns into these two files.
Bytes join_two(const Bytes& first, const Bytes& second);

}  // namespace zota::fuzz

// A target whose input is one file of the reader's row.
#define ZOTA_FUZZ_READER(reader_function) ZOTA_FUZZ_READER_SPLIT(reader_function, nullptr)

// A target whose inputs are split into several files by split_function.
#define ZOTA_FUZZ_READER_SPLIT(reader_function, split_function)                                           \
    static void zota_fuzz_seeds(::zota::fuzz::Seeds& seeds);                                              \
    static const ::zota::fuzz::ReaderTarget zota_fuzz_target{__FILE__, reader_function, zota_fuzz_seeds,  \
                                                             split_function};                             \
    static const ::zota::fuzz::RegisterTarget zota_fuzz_registered{zota_fuzz_target};                     \
    static void zota_fuzz_seeds([[maybe_unused]] ::zota::fuzz::Seeds& seeds)
