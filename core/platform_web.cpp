// The WebAssembly build. Its C library reaches the runtime's file system: in a
// browser that is memory (the page hands images over as bytes and never opens a
// file), under node, where the tests run, the machine's own. There are no
// signals, no locale (names and text are UTF-8), and no umask: the runtime's
// reports 0777, which would create every file without permissions. Paths, file
// identities and the output's temporary are the POSIX layer's
// (core/platform_unix.cpp).
#ifdef __EMSCRIPTEN__

#include <emscripten.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wasm_simd128.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/platform.h"
#include "core/platform_unix.h"
#include "core/write_fully.h"

// The runtime's memcpy hands every copy of 512 bytes or more to JavaScript (a
// call out of the module for each sector), and its memcmp goes four bytes at a
// time at best. A conversion copies every sector several times and compares the
// whole image once it is read back: here both take 16 bytes a step, inside the
// module. (no_builtin: the compiler must not make a call to memcpy of the loops.)
extern "C" __attribute__((no_builtin)) void* memcpy(void* __restrict dest, const void* __restrict src,
                                                    std::size_t n) {
    auto* d = static_cast<unsigned char*>(dest);
    const auto* s = static_cast<const unsigned char*>(src);
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const v128_t a = wasm_v128_load(s + i), b = wasm_v128_load(s + i + 16);
        const v128_t c = wasm_v128_load(s + i + 32), e = wasm_v128_load(s + i + 48);
        wasm_v128_store(d + i, a);
        wasm_v128_store(d + i + 16, b);
        wasm_v128_store(d + i + 32, c);
        wasm_v128_store(d + i + 48, e);
    }
    for (; i + 16 <= n; i += 16) wasm_v128_store(d + i, wasm_v128_load(s + i));
    for (; i < n; ++i) d[i] = s[i];
    return dest;
}

extern "C" __attribute__((no_builtin)) int memcmp(const void* a, const void* b, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(a);
    const auto* q = static_cast<const unsigned char*>(b);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const std::uint32_t same = wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(p + i), wasm_v128_load(q + i)));
        if (same != 0xFFFF) {
            i += static_cast<std::size_t>(__builtin_ctz(~same));
            return int{p[i]} - int{q[i]};
        }
    }
    for (; i < n; ++i)
        if (p[i] != q[i]) return int{p[i]} - int{q[i]};
    return 0;
}

namespace zota::platform {

using unix_common::note_open_error;
using unix_common::OutputPlan;
using unix_common::plan_output;
using unix_common::valid_range;

void set_user_locale() {}

// UTF-8, a byte that does not decode kept as U+DC80..U+DCFF, as on POSIX.
std::u16string from_native(std::string_view native) {
    std::u16string out;
    out.reserve(native.size());
    std::size_t i = 0;
    while (i < native.size()) {
        const auto b = static_cast<unsigned char>(native[i]);
        std::uint32_t value = b;
        std::size_t n = 1;
        if (b >= 0x80) {
            n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
            value = n == 4 ? b & 0x07u : n == 3 ? b & 0x0Fu : b & 0x1Fu;
            bool valid = n != 0 && i + n <= native.size();
            for (std::size_t k = 1; valid && k < n; ++k) {
                const auto c = static_cast<unsigned char>(native[i + k]);
                valid = (c & 0xC0) == 0x80;
                value = (value << 6) | (c & 0x3Fu);
            }
            // Overlong forms, surrogates and values past U+10FFFF do not decode.
            valid = valid && !(n == 3 && value < 0x800) && !(n == 4 && (value < 0x10000 || value > 0x10FFFF)) &&
                    !(value >= 0xD800 && value <= 0xDFFF);
            if (!valid) {
                out.push_back(static_cast<char16_t>(0xDC00 + b));
                ++i;
                continue;
            }
        }
        if (value >= 0x10000) {
            value -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(value));
        }
        i += n;
    }
    return out;
}

std::string to_native(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t value = text[i];
        if (value >= 0xDC80 && value <= 0xDCFF) {
            out.push_back(static_cast<char>(value - 0xDC00));
            continue;
        }
        if (value >= 0xD800 && value <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            value = 0x10000 + ((value - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (value >= 0xD800 && value <= 0xDFFF) {
            out.push_back('?');
            continue;
        }
        if (value < 0x80) {
            out.push_back(static_cast<char>(value));
        } else if (value < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (value >> 6)));
            out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
        } else if (value < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (value >> 12)));
            out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (value >> 18)));
            out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
        }
    }
    return out;
}

// Under node, the script that was started (the catalog lies beside it); a page
// has none and builds its catalog in.
EM_JS(int, script_path, (char* out, int capacity), {
    if (typeof process !== 'object' || !process.argv || process.argv.length < 2) return 0;
    const path = require('path').resolve(process.argv[1]);
    if (lengthBytesUTF8(path) >= capacity) return 0;
    return stringToUTF8(path, out, capacity);
});

std::u16string executable_path() {
    char buf[4096];
    const int n = script_path(buf, static_cast<int>(sizeof buf));
    return n > 0 ? from_native(std::string_view(buf, static_cast<std::size_t>(n))) : std::u16string();
}

// The runtime's heap is one block of memory that never goes back: there is
// nothing to keep, and no larger pages to ask for.
void keep_freed_memory() {}
void grow_heaps_in_large_steps() {}
void* large_page_block(std::size_t size) { return std::malloc(size); }

// The runtime cannot duplicate a descriptor: standard output is written as it
// is, and stays open.
bool NativeFile::close() {
    if (handle_ < 0) return true;
    const int r = handle_ > STDERR_FILENO ? ::close(handle_) : 0;
    handle_ = -1;
    return r == 0;
}

namespace {

// The runtime's pread and pwrite drop the high half of an offset past 4 GiB;
// its lseek keeps it. One thread, so nothing moves the position in between.
bool seek(int fd, std::uint64_t offset) {
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

}  // namespace

bool NativeFile::read_at(std::uint64_t offset, std::uint32_t length, void* dest) {
    if (handle_ < 0 || !valid_range(offset, length) || !seek(handle_, offset)) return false;
    auto* p = static_cast<char*>(dest);
    for (std::uint32_t done = 0; done < length;) {
        const ssize_t n = ::read(handle_, p + done, length - done);
        if (n <= 0) return false;
        done += static_cast<std::uint32_t>(n);
    }
    return true;
}

bool NativeFile::write_at(std::uint64_t offset, std::uint32_t length, const void* src) {
    return handle_ >= 0 && valid_range(offset, length) && seek(handle_, offset) && append(src, length);
}

bool NativeFile::append(const void* src, std::size_t length) {
    if (handle_ < 0) return false;
    const int fd = handle_;
    return write_fully(static_cast<const std::uint8_t*>(src), length,
                       [fd](const std::uint8_t* p, std::size_t n, std::uint64_t) -> long {
                           const ssize_t w = ::write(fd, p, std::min<std::size_t>(n, SSIZE_MAX));
                           if (w < 0 && errno == EINTR) return WRITE_AGAIN;
                           if (w <= 0) unix_common::note_write_error(w < 0 ? errno : EIO);
                           return static_cast<long>(w);
                       });
}

NativeFile NativeFile::open_existing(std::u16string_view path, bool read_only) {
    const std::string native = to_native(path);
    if (native.empty() || native.find('\0') != std::string::npos) return {};
    struct stat st {};
    // Looked at first: the runtime cannot open a pipe without blocking on it.
    if (::stat(native.c_str(), &st) != 0) {
        note_open_error(errno);
        return {};
    }
    if (S_ISDIR(st.st_mode)) {
        note_open_error(EISDIR);
        return {};
    }
    if (!(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        note_open_error(EINVAL);
        return {};
    }
    const int fd = ::open(native.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        note_open_error(errno);
        return {};
    }
    return NativeFile(fd);
}

// ---------------------------------------------------------------------------
// The output file and its temporary: as on POSIX, with nothing to clean up
// after a signal.

// The usual permissions of a new file: the runtime's umask says nothing.
unsigned unix_common::new_file_mode() { return 0644; }

bool OutputFile::begin(std::u16string_view path) {
    abandon();
    OutputPlan plan;
    if (!plan_output(path, plan)) return false;
    if (plan.in_place >= 0) {
        file_ = NativeFile(plan.in_place);
        return true;
    }
    const int fd = ::mkostemp(plan.temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        note_open_error(errno);
        return false;
    }
    ::fchmod(fd, static_cast<mode_t>(plan.mode));
    file_ = NativeFile(fd);
    temporary_ = std::move(plan.temporary);
    target_ = std::move(plan.target);
    return true;
}

bool OutputFile::begin_standard_output() {
    abandon();
    file_ = NativeFile(STDOUT_FILENO);
    return true;
}

bool OutputFile::commit() {
    if (!file_.is_open()) return false;
    const bool closed = file_.close();
    if (temporary_.empty()) return closed;
    if (!closed || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        abandon();
        return false;
    }
    temporary_.clear();
    return true;
}

void OutputFile::abandon() {
    file_.close();
    slot_ = PENDING_NONE;  // no signal's cleanup to hand it to here
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace zota::platform

#endif
