// One in-memory file whose reads are counted, for checking how often a reader
// goes back to its input.
#pragma once

#include <cstdint>
#include <memory>

#include "core/disk_image.h"
#include "support/memory_file.h"

namespace zota::test {

class CountingFile {
public:
    explicit CountingFile(Bytes bytes) : bytes_(std::make_shared<Bytes>(std::move(bytes))) {}
    // Opens the file with the reader; every read_at of the image's stream counts.
    ResultCode open(ReaderFunction reader, DiskImagePtr& out);
    std::uint64_t reads() const { return reads_; }
    std::uint64_t bytes_read() const { return bytes_read_; }

private:
    class Stream;
    std::shared_ptr<Bytes> bytes_;
    std::uint64_t reads_ = 0;
    std::uint64_t bytes_read_ = 0;
};

}  // namespace zota::test
