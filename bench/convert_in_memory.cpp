// One conversion through convert() over files already in memory, as the page
// makes it, timed inside the process: no start-up, no file read or written. The
// native figure the page's is set against.
//
//   convert_in_memory TYPE THREADS RUNS FILE...  ->  "BEST_US MEDIAN_US SIZE"
//
// The first FILE is the input; the others are files of its set (a KryoFlux
// capture's other tracks), each by its own path. THREADS decodes a flux capture
// on that many threads (1: as the page's module, which has no others). Fails
// (exit code 1) when a run does not convert.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/convert.h"
#include "formats/registry.h"

int main(int argc, char** argv) {
    using namespace zota;
    if (argc < 5) {
        std::fprintf(stderr, "usage: convert_in_memory TYPE THREADS RUNS FILE...\n");
        return 2;
    }
    const auto type = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const auto threads = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const long runs = std::max(1L, std::strtol(argv[3], nullptr, 10));
    if (type >= writer_count() || !writer_row(type).write) {
        std::fprintf(stderr, "convert_in_memory: no output type %s\n", argv[1]);
        return 2;
    }
    std::vector<std::vector<std::uint8_t>> contents;
    std::vector<InputFile> files;
    for (int k = 4; k < argc; ++k) {
        std::ifstream in(argv[k], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "convert_in_memory: cannot read %s\n", argv[k]);
            return 1;
        }
        contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto u16 = [](const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); };
    for (int k = 4; k < argc; ++k) files.push_back(InputFile{u16(argv[k]), contents[k - 4]});

    ConversionRequest request;
    request.files = files;
    request.input_path = files.front().name;
    request.output_path = u"/out." + std::u16string(writer_row(type).extension);
    request.output_type = type;
    request.verbose = true;  // the page asks for the summary too
    request.decode_threads = std::max(1u, threads);

    std::vector<long> times;
    std::size_t size = 0;
    for (long r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const ConversionOutcome outcome = convert(request);
        const auto end = std::chrono::steady_clock::now();
        if (outcome.exit_code != 0 || outcome.bytes.empty()) {
            std::fprintf(stderr, "convert_in_memory: %s did not convert (exit code %d)\n", argv[4], outcome.exit_code);
            return 1;
        }
        size = outcome.bytes.size();
        times.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(end - start).count()));
    }
    std::sort(times.begin(), times.end());
    std::printf("%ld %ld %zu\n", times.front(), times[times.size() / 2], size);
    return 0;
}
