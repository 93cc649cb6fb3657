// The files the command line reads for one conversion or listing. Each is read
// once: whole at the first read that is not of the whole file, and kept while
// they live, so that every probing reader and every later pass reads it in
// memory; a read of the whole file (a stream file of a flux set) goes straight
// to the reader. A file larger than any sector image (a flux capture) is read
// where it lies, each piece once, by positioned reads.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "core/disk_image.h"
#include "core/file_stream.h"

namespace zota {

class InputFiles {
public:
    // Files up to this size are kept in memory once read.
    static constexpr std::uint64_t MAX_IN_MEMORY = std::uint64_t{16} << 20;

    InputFiles();
    ~InputFiles();
    InputFiles(const InputFiles&) = delete;
    InputFiles& operator=(const InputFiles&) = delete;

    // 0 with the stream in out, -1 when the file cannot be opened (the system's
    // reason in platform::last_open_error). Threads may open and read at once (a
    // flux capture's decoding threads read the files of its set).
    int open(std::u16string_view path, FileStreamPtr& out);
    // The same as an OpenCallback, user_data the InputFiles.
    static int callback(std::u16string_view path, bool read_only, FileStreamPtr& out, std::uint64_t user_data);
    std::uint64_t user_data() { return reinterpret_cast<std::uintptr_t>(this); }

    struct File;

private:
    std::mutex lock_;
    std::deque<std::unique_ptr<File>> files_;
};

// The threads a flux capture's decoding may take: -JOBS n, else one per core (a
// batch gives each of its conversions one).
std::uint32_t decode_threads(const CommandOptions& options);

}  // namespace zota
