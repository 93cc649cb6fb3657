// Every byte read from an image or written to an output passes through a
// FileStream: positioned transfers at 64-bit offsets that either move exactly the
// bytes asked for or fail.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"

namespace zota {

class FileStream {
public:
    virtual ~FileStream() = default;  // closes the stream
    virtual bool read_at(std::uint64_t offset, std::uint32_t length, void* dest) = 0;
    virtual bool write_at(std::uint64_t offset, std::uint32_t length, const void* src) = 0;
    // False when the system reports that written data may be lost.
    virtual bool close() = 0;
    virtual bool size(std::uint64_t& out) = 0;
    // A writer that knows how large its file will be says so before it writes: a
    // buffer in memory then takes that room at once rather than grow.
    virtual void expect_size(std::uint64_t size) { (void)size; }
    // The bytes [offset, offset + length) where the stream holds them in memory,
    // so that a reader looks at them in place; null where it does not (read_at
    // copies them). Valid until the stream is written or closed.
    virtual const std::uint8_t* view(std::uint64_t offset, std::uint32_t length) {
        (void)offset, (void)length;
        return nullptr;
    }
    // The same as a span of `length` bytes; empty where the stream does not hold them.
    std::span<const std::uint8_t> held(std::uint64_t offset, std::uint32_t length) {
        const std::uint8_t* bytes = view(offset, length);
        return bytes ? std::span<const std::uint8_t>(bytes, length) : std::span<const std::uint8_t>();
    }
    // Where a stream builds its image in memory, the place of the bytes [offset,
    // offset + length) for a writer to lay them there itself rather than write a
    // copy: they count as written, and the writer sets every one of them before
    // anything else touches the stream. Null where the stream has no such place
    // (write_at then).
    virtual std::uint8_t* room_at(std::uint64_t offset, std::uint32_t length) {
        (void)offset, (void)length;
        return nullptr;
    }
};

using FileStreamPtr = std::unique_ptr<FileStream>;

// Opens an existing file: read-only, or read-write. Null on failure. A read-only
// stream reads ahead through a window of 64 KiB, so small reads in file order cost
// few system calls; a read-write one reads what the file holds at each call.
FileStreamPtr open_file_stream(std::u16string_view path, bool read_only);
// Opens an existing file read-only, each read a positioned read of its own: no
// state between reads, so threads may read at once (a file too large to hold in
// memory, whose readers read in large pieces). Null on failure.
FileStreamPtr open_positional_stream(std::u16string_view path);
// Creates the file, replacing an existing one. Null on failure.
FileStreamPtr create_file_stream(std::u16string_view path);

// What a writer fills: a FileStream that becomes the output only when written
// out and committed. Destroyed before, it leaves an existing output as it was
// and no temporary behind (see platform::OutputFile).
class OutputStream : public FileStream {
public:
    // Ends the writing: every byte written is where read_at finds it. False when a
    // write failed.
    virtual bool finish() = 0;
    // Sends what memory holds of the image to the output, in one write; false
    // when it failed (a full disk, a file-size limit).
    virtual bool write_out() { return true; }
    // Closes the stream and puts what was written in place of the output.
    virtual bool commit() = 0;
    // (view shows the written bytes where memory holds them, until the next write,
    // close or commit.)
    // The memory that held the image, once committed or given up, for the next
    // image to reuse; empty where there is none.
    virtual ByteBuffer take_room() { return {}; }
};

using OutputStreamPtr = std::unique_ptr<OutputStream>;

// How a file output holds the image until it is committed.
struct OutputBuffering {
    // Up to this many bytes the image is built and read back in memory and sent
    // to the file in one write; past it (far beyond any floppy's image) a regular
    // file's temporary takes it, and the read-back reads the temporary. A device,
    // pipe or standard output keeps it in memory whatever its size (up to
    // MemoryOutputStream::MAX_IMAGE): it cannot give it back.
    std::uint64_t memory_limit = std::uint64_t{256} << 20;
    // A buffer to reuse (a batch's last image); its capacity is kept.
    ByteBuffer room;
};

// Null when the output cannot be created. A regular file (or a new name) gets a
// temporary beside it that replaces it on commit; a device, pipe or terminal
// gets the image front to back on commit.
OutputStreamPtr create_output_stream(std::u16string_view path, OutputBuffering buffering = {});
// The same for the program's standard output.
OutputStreamPtr create_standard_output_stream(OutputBuffering buffering = {});
// Reads what was written to an output, with the read-ahead of an input, for
// reading it back before commit; never writes. Null without memory.
FileStreamPtr read_back_stream(OutputStream& written);

// The open callback of the command-line program: 0 when the stream was opened and
// stored, -1 otherwise; never 1.
int open_input_stream(std::u16string_view path, bool read_only, FileStreamPtr& out, std::uint64_t user_data);

}  // namespace zota
