// Streams over bytes held in memory: an input handed over whole (a file read
// once, standard input, a page's file), and the buffer a writer fills. Neither
// calls the system, so a build without files (the browser's) uses them as they
// are.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "base/byte_buffer.h"
#include "core/file_stream.h"

namespace zota {

// Reads bytes that outlive the stream (the caller keeps them) and shows them in
// place; never writes. read_at is a copy and keeps no state, so threads may read
// at once.
FileStreamPtr memory_input_stream(std::span<const std::uint8_t> bytes);

// A written image held in memory: the writer's stream, read back in place (view
// gives the bytes without a copy), then handed over whole.
class MemoryOutputStream final : public OutputStream {
public:
    // No image of a floppy comes near this; a writer gone wrong stops here.
    static constexpr std::uint64_t MAX_IMAGE = std::uint64_t{1} << 33;

    // `room` is a buffer to reuse (its capacity is kept, its bytes are not);
    // `limit` the most the stream takes before a write fails.
    explicit MemoryOutputStream(ByteBuffer room = {}, std::uint64_t limit = MAX_IMAGE);

    bool read_at(std::uint64_t offset, std::uint32_t length, void* dest) override;
    // Writers write many small pieces (a sector header, its data): a piece that
    // falls in the room already made is a copy and no more.
    bool write_at(std::uint64_t offset, std::uint32_t length, const void* src) override {
        std::uint8_t* at = room_at(offset, length);
        if (!at) return false;
        if (length) std::memcpy(at, src, length);
        return true;
    }
    std::uint8_t* room_at(std::uint64_t offset, std::uint32_t length) override {
        if (offset <= size_ && length <= bytes_.size() - offset) {
            if (offset + length > size_) size_ = offset + length;
            return bytes_.data() + offset;
        }
        return grow_room(offset, length);
    }
    bool close() override { return true; }
    bool size(std::uint64_t& out) override {
        out = size_;
        return true;
    }
    bool finish() override { return true; }
    // Nothing to put in place: the caller takes the bytes.
    bool commit() override { return true; }
    const std::uint8_t* view(std::uint64_t offset, std::uint32_t length) override {
        if (offset > size_ || length > size_ - offset) return nullptr;
        return bytes_.data() + offset;
    }
    void expect_size(std::uint64_t size) override;
    ByteBuffer take_room() override { return take(); }

    std::span<const std::uint8_t> bytes() const { return {bytes_.data(), static_cast<std::size_t>(size_)}; }
    // The image, as large as what was written; the stream is left empty.
    ByteBuffer take();

private:
    std::uint8_t* grow_room(std::uint64_t offset, std::uint32_t length);
    // Room for `end` bytes at least, unset past what was written.
    bool make_room(std::uint64_t end);

    // Its size is the room made; the image is its first size_ bytes.
    ByteBuffer bytes_;
    std::uint64_t size_ = 0;
    std::uint64_t limit_;
};

}  // namespace zota
