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

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace

FileStreamPtr memory_input_stream(std::span<const std::uint8_t> bytes) {
    return FileStreamPtr(new (std::nothrow) MemoryInputStream(bytes));
}

MemoryOutputStream::MemoryOutputStream(ByteBuffer room, std::uint64_t limit)
    : bytes_(std::move(room)), limit_(std::min(limit, MAX_IMAGE)) {
    bytes_.clear();
}

bool MemoryOutputStream::read_at(std::uint64_t offset, std::uint32_t length, void* dest) {
    if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
    if (length) std::memcpy(dest, bytes_.data() + offset, length);
    return true;
}

bool MemoryOutputStream::write_at(std::uint64_t offset, std::uint32_t length, const void* src) {
    if (offset > limit_ || length > limit_ - offset) return false;
    const std::uint64_t end = offset + length;
    if (end > bytes_.size()) {
        const std::size_t old = bytes_.size();
        try {
            // Doubling: a writer that did not say its size still copies each
            // byte a bounded number of times.
            if (end > bytes_.capacity())
                bytes_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
                    limit_, std::max<std::uint64_t>(end, 2 * std::uint64_t{bytes_.capacity()}))));
            bytes_.resize(static_cast<std::size_t>(end));
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const std::length_error&) {
            return false;
        }
        // What a write past the end skips over reads as zeros, as in a file.
        if (offset > old) std::memset(bytes_.data() + old, 0, static_cast<std::size_t>(offset - old));
    }
    if (length) std::memcpy(bytes_.data() + offset, src, length);
    return true;
}

const std::uint8_t* MemoryOutputStream::view(std::uint64_t offset, std::uint32_t length) {
    if (offset > bytes_.size() || length > bytes_.size() - offset) return nullptr;
    return bytes_.data() + offset;
}

void MemoryOutputStream::expect_size(std::uint64_t size) {
    if (size <= bytes_.capacity() || size > limit_) return;
    try {
        bytes_.reserve(static_cast<std::size_t>(size));
    } catch (const std::exception&) {
        // Then it grows as it is written, or fails there.
    }
}

}  // namespace zota
