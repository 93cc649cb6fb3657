// One buffer to a file or pipe: a single write where the system takes it all, and
// where it takes less (a signal, a pipe's room, a file-size limit reached) the
// rest again from where it stopped, until it is all written or the system
// refuses (a write of nothing, or an error), which is a failure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zota {

// write_some(bytes, count, offset) writes up to count bytes at offset (from the
// buffer's start) and returns how many it wrote, 0 or less when it failed; -2
// asks for the same write again (interrupted before anything was written).
inline constexpr long WRITE_AGAIN = -2;

template <class WriteSome>
bool write_fully(const std::uint8_t* bytes, std::size_t count, WriteSome&& write_some) {
    std::size_t done = 0;
    while (done < count) {
        const long n = write_some(bytes + done, count - done, static_cast<std::uint64_t>(done));
        if (n == WRITE_AGAIN) continue;
        if (n <= 0 || static_cast<std::size_t>(n) > count - done) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace zota
