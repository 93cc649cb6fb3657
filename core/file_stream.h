// Every byte read from an image or written to an output passes through a
// FileStream: positioned transfers at 64-bit offsets that either move exactly the
// bytes asked for or fail.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace zota {

class FileStream {
public:
    virtual ~FileStream() = default;  // closes the stream
    virtual bool read_at(std::uint64_t offset, std::uint32_t length, void* dest) = 0;
    virtual bool write_at(std::uint64_t offset, std::uint32_t length, const void* src) = 0;
    // False when the system reports that written data may be lost.
    virtual bool close() = 0;
    virtual bool size(std::uint64_t& out) = 0;
};

using FileStreamPtr = std::unique_ptr<FileStream>;

// Opens an existing file: read-only, or read-write. Null on failure. A read-only
// stream reads ahead through a window of 64 KiB, so small reads in file order cost
// few system calls; a read-write one reads what the file holds at each call.
FileStreamPtr open_file_stream(std::u16string_view path, bool read_only);
// Creates the file, replacing an existing one. Null on failure.
FileStreamPtr create_file_stream(std::u16string_view path);

// What a writer fills: a FileStream that becomes the output only when committed.
// Destroyed uncommitted, it leaves an existing output as it was and no temporary
// behind (see platform::OutputFile).
class OutputStream : public FileStream {
public:
    // Ends the writing: every byte written is where read_at finds it. False when a
    // write failed.
    virtual bool finish() = 0;
    // Closes the stream and puts what was written in place of the output.
    virtual bool commit() = 0;
    // The written bytes [offset, offset + length) where memory holds them without
    // a copy, else null (read them); valid until the next view, write, close or
    // commit.
    virtual const std::uint8_t* view(std::uint64_t offset, std::uint32_t length) = 0;
};

using OutputStreamPtr = std::unique_ptr<OutputStream>;

// Null when the output cannot be created. A regular file (or a new name) is
// written into a temporary beside it; a device, pipe or terminal gets the image
// front to back on commit, built in memory until then.
OutputStreamPtr create_output_stream(std::u16string_view path);
// The same for the program's standard output.
OutputStreamPtr create_standard_output_stream();

// Reads bytes held in memory (standard input read whole); never writes.
FileStreamPtr memory_stream(std::shared_ptr<const std::vector<std::uint8_t>> bytes);

// Reads what was written to an output, with the read-ahead of an input, for
// reading it back before commit; never writes. Null without memory.
FileStreamPtr read_back_stream(OutputStream& written);

// The open callback of the command-line program: 0 when the stream was opened and
// stored, -1 otherwise; never 1.
int open_input_stream(std::u16string_view path, bool read_only, FileStreamPtr& out, std::uint64_t user_data);

}  // namespace zota
