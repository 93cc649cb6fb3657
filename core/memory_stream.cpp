#include "core/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace zota {

namespace {

class MemoryInputStream final : public FileStream {
public:
    explicit MemoryInputStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool read_at(std::uint64_t offset, std::uint32_t length, void* dest) override {
        if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
        if (length) std::memcpy(dest, bytes_.data() + offset, length);
        return true;
    }
    bool write_at(std::uint64_t, std::uint32_t, const void*) override { return false; }
    bool close() override { return true; }
    bool size(std::uint64_t& out) override {
        out = bytes_.size();
        return true;
    }
    const std::uint8_t* view(std::uint64_t offset, std::uint32_t length) override {
        if (offset > bytes_.size() || length > bytes_.size() - offset) return nullptr;
        return bytes_.data() + offset;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace

FileStreamPtr memory_input_stream(std::span<const std::uint8_t> bytes) {
    return FileStreamPtr(new (std::nothrow) MemoryInputStream(bytes));
}

MemoryOutputStream::MemoryOutputStream(ByteBuffer room, std::uint64_t limit)
    : bytes_(std::move(room)), limit_(std::min(limit, MAX_IMAGE)) {
    // The room a reused buffer has is kept; its bytes are not.
    bytes_.resize(std::min<std::size_t>(bytes_.capacity(), static_cast<std::size_t>(limit_)));
}

bool MemoryOutputStream::read_at(std::uint64_t offset, std::uint32_t length, void* dest) {
    if (offset > size_ || length > size_ - offset) return false;
    if (length) std::memcpy(dest, bytes_.data() + offset, length);
    return true;
}

bool MemoryOutputStream::make_room(std::uint64_t end) {
    if (end <= bytes_.size()) return true;
    try {
        // Doubling: a writer that did not say its size still copies each byte a
        // bounded number of times. What was written moves in one copy (the
        // vector's own growth would move it byte by byte).
        ByteBuffer grown;
        grown.resize(static_cast<std::size_t>(
            std::min<std::uint64_t>(limit_, std::max<std::uint64_t>(end, 2 * std::uint64_t{bytes_.size()}))));
        if (size_) std::memcpy(grown.data(), bytes_.data(), static_cast<std::size_t>(size_));
        bytes_.swap(grown);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

std::uint8_t* MemoryOutputStream::grow_room(std::uint64_t offset, std::uint32_t length) {
    if (offset > limit_ || length > limit_ - offset) return nullptr;
    const std::uint64_t end = offset + length;
    if (!make_room(end)) return nullptr;
    // What a write past the end skips over reads as zeros, as in a file.
    if (offset > size_) std::memset(bytes_.data() + size_, 0, static_cast<std::size_t>(offset - size_));
    size_ = std::max(size_, end);
    return bytes_.data() + offset;
}

void MemoryOutputStream::expect_size(std::uint64_t size) {
    if (size <= bytes_.size() || size > limit_) return;
    try {
        ByteBuffer exact;
        exact.resize(static_cast<std::size_t>(size));
        if (size_) std::memcpy(exact.data(), bytes_.data(), static_cast<std::size_t>(size_));
        bytes_.swap(exact);
    } catch (const std::exception&) {
        // Then it grows as it is written, or fails there.
    }
}

ByteBuffer MemoryOutputStream::take() {
    bytes_.resize(static_cast<std::size_t>(size_));
    size_ = 0;
    return std::move(bytes_);
}

}  // namespace zota
