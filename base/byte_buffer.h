// Vectors whose new elements are left unset: a buffer is written right after it
// is made room for, and zeros first would cost a pass over memory as large.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace zota {

// Where blocks of at least LARGE_BLOCK bytes (an image, a file read whole, a
// track's flux) get their memory: null for the heap, or a function whose
// blocks std::free releases (the command line gives a single conversion's
// blocks pages of their own, each faulted in at once). Set once, before any
// such block is taken.
using LargeBlockSource = void* (*)(std::size_t size);
inline std::atomic<LargeBlockSource> large_block_source{nullptr};
inline constexpr std::size_t LARGE_BLOCK = std::size_t{1} << 20;

template <class T>
struct UnsetAllocator {
    using value_type = T;
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        const LargeBlockSource source = large_block_source.load(std::memory_order_relaxed);
        void* p = bytes >= LARGE_BLOCK && source ? source(bytes) : std::malloc(bytes ? bytes : 1);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const UnsetAllocator<U>&) const noexcept {
        return true;
    }
};

// Bytes of a file or an image: resize leaves what it adds unset.
using ByteBuffer = std::vector<std::uint8_t, UnsetAllocator<std::uint8_t>>;

}  // namespace zota
