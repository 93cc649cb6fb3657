// The WebAssembly build. Its C library reaches the runtime's file system: in a
// browser that is memory (the page hands images over as bytes and never opens a
// file), under node, where the tests run, the machine's own. There are no
// signals, no locale (names and text are UTF-8), and no umask:
// the runtime's reports 0777, which would create every file without permissions.
#ifdef __EMSCRIPTEN__

#include <dirent.h>
#include <emscripten.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wasm_simd128.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "core/platform.h"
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

void write_stdout(std::u16string_view text) {
    const std::string native = to_native(text);
    std::fwrite(native.data(), 1, native.size(), stdout);
    std::fflush(stdout);
}

void write_stderr(std::u16string_view text) {
    const std::string native = to_native(text);
    std::fwrite(native.data(), 1, native.size(), stderr);
    std::fflush(stderr);
}

namespace {
// One thread: the runtime has none other here.
int open_error = 0;
int write_error = 0;
void note_open_error(int error) { open_error = error; }
}  // namespace

std::u16string last_open_error() {
    if (open_error == 0) return {};
    return from_native(std::strerror(open_error));
}

std::u16string last_write_error() {
    if (write_error == 0) return {};
    return from_native(std::strerror(write_error));
}

// The runtime takes the time and the time zone from node or the browser.
std::optional<CalendarTime> local_time() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    if (now == static_cast<std::time_t>(-1) || !::localtime_r(&now, &t)) return std::nullopt;
    return CalendarTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday, t.tm_hour, t.tm_min, t.tm_sec};
}

InputRead read_standard_input(std::vector<std::uint8_t>& out, std::uint64_t limit) {
    out.clear();
    std::vector<std::uint8_t> piece(1u << 20);
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            note_open_error(errno);
            return InputRead::FAILED;
        }
        if (n == 0) return InputRead::DONE;
        if (out.size() + static_cast<std::size_t>(n) > limit) {
            out.clear();
            out.shrink_to_fit();
            return InputRead::TOO_LARGE;
        }
        out.insert(out.end(), piece.begin(), piece.begin() + n);
    }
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

namespace {

// A page has no working directory: its files lie at the root.
std::string current_directory() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
        if (errno != ERANGE || buf.size() >= (1u << 20)) return "/";
        buf.resize(buf.size() * 2);
    }
}

// "." and ".." folded without asking the file system; joined is absolute.
std::u16string fold_lexically(std::u16string_view joined) {
    std::vector<std::u16string_view> parts;
    std::u16string_view rest(joined);
    while (!rest.empty()) {
        const std::size_t slash = rest.find(u'/');
        const std::u16string_view part = rest.substr(0, slash);
        rest = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash + 1);
        if (part.empty() || part == u".") continue;
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::u16string out;
    for (auto part : parts) {
        out.push_back(u'/');
        out.append(part);
    }
    if (out.empty()) out.push_back(u'/');
    return out;
}

std::optional<std::u16string> resolve_existing(std::u16string_view folder) {
    char* resolved = ::realpath(to_native(folder).c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::u16string out = from_native(resolved);
    std::free(resolved);
    if (out.empty() || out.front() != u'/') return std::nullopt;
    return out;
}

}  // namespace

// As on POSIX: the folder resolved where it exists, the last component folded.
std::optional<std::u16string> full_path(std::u16string_view path) {
    if (path.empty() || path.find(u'\0') != std::u16string_view::npos) return std::nullopt;
    std::u16string joined;
    if (path.front() != u'/') {
        const std::string cwd = current_directory();
        if (cwd.empty() || cwd.front() != '/') return std::nullopt;
        joined = from_native(cwd);
        joined.push_back(u'/');
    }
    joined.append(path);
    const bool trailing = path.back() == u'/';

    std::u16string_view whole(joined);
    while (whole.size() > 1 && whole.back() == u'/') whole.remove_suffix(1);
    const std::size_t slash = whole.rfind(u'/');
    std::u16string_view folder = whole.substr(0, slash == 0 ? 1 : slash);
    std::u16string_view last = whole.substr(slash + 1);
    if (last == u"." || last == u"..") {
        folder = whole;
        last = {};
    }
    std::u16string out;
    if (std::optional<std::u16string> resolved = resolve_existing(folder)) {
        out = std::move(*resolved);
        if (!last.empty()) {
            if (out.back() != u'/') out.push_back(u'/');
            out.append(last);
        }
    } else {
        out = fold_lexically(joined);
    }
    if (trailing && out != u"/") out.push_back(u'/');
    return out;
}

bool path_exists(std::u16string_view path) {
    struct stat st {};
    const std::string native = to_native(path);
    return !native.empty() && ::lstat(native.c_str(), &st) == 0;
}

bool is_directory(std::u16string_view path) {
    struct stat st {};
    const std::string native = to_native(path);
    return !native.empty() && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::vector<std::u16string>> directory_names(std::u16string_view path) {
    const std::string native = to_native(path);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(native.empty() ? nullptr : ::opendir(native.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    std::vector<std::u16string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.push_back(from_native(name));
    }
    return names;
}

bool same_existing_file(std::u16string_view a, std::u16string_view b) {
    const std::optional<FileIdentity> x = file_identity(a);
    if (!x) return false;
    const std::optional<FileIdentity> y = file_identity(b);
    return y && *x == *y;
}

std::optional<FileIdentity> file_identity(std::u16string_view path) {
    struct stat st {};
    if (::stat(to_native(path).c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The runtime's heap is one block of memory that never goes back: there is
// nothing to keep, and no larger pages to ask for.
void keep_freed_memory() {}
void* large_page_block(std::size_t size) { return std::malloc(size); }

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

// The runtime cannot duplicate a descriptor: standard output is written as it
// is, and stays open.
bool NativeFile::close() {
    if (handle_ < 0) return true;
    const int r = handle_ > STDERR_FILENO ? ::close(handle_) : 0;
    handle_ = -1;
    return r == 0;
}

namespace {

bool valid_range(std::uint64_t offset, std::uint32_t length) {
    return offset <= static_cast<std::uint64_t>(INT64_MAX) - length;
}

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
                           if (w <= 0) write_error = w < 0 ? errno : EIO;
                           return static_cast<long>(w);
                       });
}

bool NativeFile::size(std::uint64_t& out) {
    if (handle_ < 0) return false;
    const off_t end = ::lseek(handle_, 0, SEEK_END);
    if (end < 0) return false;
    out = static_cast<std::uint64_t>(end);
    return true;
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

NativeFile NativeFile::create(std::u16string_view path) {
    const std::string native = to_native(path);
    if (native.empty() || native.find('\0') != std::string::npos) return {};
    const int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        note_open_error(errno);
        return {};
    }
    return NativeFile(fd);
}

// ---------------------------------------------------------------------------
// The output file and its temporary: as on POSIX, with nothing to clean up
// after a signal.

namespace {

// The usual permissions of a new file: the runtime's umask says nothing.
constexpr mode_t NEW_FILE_MODE = 0644;

// The file a name finally stands for, through links whose last target may not
// exist yet. Empty on a loop of links.
std::string final_target(std::string name) {
    for (int depth = 0; depth < 40; ++depth) {
        struct stat lst {};
        if (::lstat(name.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return name;
        std::vector<char> buf(static_cast<std::size_t>(lst.st_size > 0 ? lst.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(name.c_str(), buf.data(), buf.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
        std::string link(buf.data(), static_cast<std::size_t>(n));
        if (link[0] != '/') {
            const std::size_t slash = name.rfind('/');
            link = (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + link;
        }
        name = std::move(link);
    }
    errno = ELOOP;
    return {};
}

// ".name.zota-XXXXXX" beside the file it replaces, the name shortened to fit.
std::string temporary_template(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string("./") : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::size_t room = NAME_MAX - std::strlen("..zota-XXXXXX");
    if (name.size() > room) {
        name.resize(room);
        while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
        if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.pop_back();
    }
    return folder + "." + name + ".zota-XXXXXX";
}

}  // namespace

bool OutputFile::begin(std::u16string_view path) {
    abandon();
    const std::string native = to_native(path);
    if (native.empty() || native.find('\0') != std::string::npos) {
        note_open_error(ENOENT);
        return false;
    }
    struct stat st {};
    const bool exists = ::stat(native.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        note_open_error(EISDIR);
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        const int fd = ::open(native.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            note_open_error(errno);
            return false;
        }
        file_ = NativeFile(fd);
        return true;
    }
    std::string target = native;
    if (exists) {
        if (char* resolved = ::realpath(native.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    } else {
        target = final_target(native);
        if (target.empty()) {
            note_open_error(errno ? errno : ELOOP);
            return false;
        }
    }
    std::string temporary = temporary_template(target);
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        note_open_error(errno);
        return false;
    }
    ::fchmod(fd, exists ? (st.st_mode & 07777) : NEW_FILE_MODE);
    file_ = NativeFile(fd);
    temporary_ = std::move(temporary);
    target_ = std::move(target);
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
