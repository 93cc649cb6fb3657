#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "core/platform.h"

namespace zota::platform {

void set_user_locale() { std::setlocale(LC_ALL, ""); }

std::u16string from_native(std::string_view native) {
    std::u16string out;
    out.reserve(native.size());
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < native.size()) {
        auto byte = static_cast<unsigned char>(native[i]);
        if (byte == 0) {
            out.push_back(0);
            ++i;
            continue;
        }
        wchar_t wc = 0;
        std::size_t n = std::mbrtowc(&wc, native.data() + i, native.size() - i, &state);
        auto value = static_cast<std::uint32_t>(wc);
        bool escape = n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0 ||
                      value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF);
        if (escape) {
            state = std::mbstate_t{};
            // Only bytes from 0x80 up can fail to decode in any usable locale.
            out.push_back(byte >= 0x80 ? static_cast<char16_t>(0xDC00 + byte) : static_cast<char16_t>(byte));
            ++i;
            continue;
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
    std::mbstate_t state{};
    char buf[MB_LEN_MAX > 16 ? MB_LEN_MAX : 16];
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
        if (value == 0) {
            out.push_back('\0');
            continue;
        }
        std::size_t n = std::wcrtomb(buf, static_cast<wchar_t>(value), &state);
        if (n == static_cast<std::size_t>(-1)) {
            state = std::mbstate_t{};
            out.push_back('?');
        } else {
            out.append(buf, n);
        }
    }
    return out;
}

void write_stdout(std::u16string_view text) {
    std::string native = to_native(text);
    std::fwrite(native.data(), 1, native.size(), stdout);
    std::fflush(stdout);
}

std::u16string executable_path() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buf.size()) return from_native(std::string_view(buf.data(), n));
        if (buf.size() >= (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
}

static std::string current_directory() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
        if (errno != ERANGE || buf.size() >= (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
}

std::optional<std::u16string> full_path(std::u16string_view path) {
    if (path.empty() || path.find(u'\0') != std::u16string_view::npos) return std::nullopt;
    std::u16string joined;
    if (path.front() != u'/') {
        std::string cwd = current_directory();
        if (cwd.empty() || cwd.front() != '/') return std::nullopt;
        joined = from_native(cwd);
        joined.push_back(u'/');
    }
    joined.append(path);

    std::vector<std::u16string_view> parts;
    std::u16string_view rest(joined);
    while (!rest.empty()) {
        std::size_t slash = rest.find(u'/');
        std::u16string_view part = rest.substr(0, slash);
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
    // A trailing separator names a directory, never a file to read or create.
    if (path.back() == u'/' && out != u"/") out.push_back(u'/');
    return out;
}

bool same_existing_file(std::u16string_view a, std::u16string_view b) {
    struct stat sa {}, sb {};
    if (::stat(to_native(a).c_str(), &sa) != 0 || ::stat(to_native(b).c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void NativeFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

static bool valid_range(std::uint64_t offset, std::uint32_t length) {
    return offset <= static_cast<std::uint64_t>(INT64_MAX) - length;
}

bool NativeFile::read_at(std::uint64_t offset, std::uint32_t length, void* dest) {
    if (fd_ < 0 || !valid_range(offset, length)) return false;
    auto* p = static_cast<char*>(dest);
    std::uint32_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd_, p + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::uint32_t>(n);
    }
    return true;
}

bool NativeFile::write_at(std::uint64_t offset, std::uint32_t length, const void* src) {
    if (fd_ < 0 || !valid_range(offset, length)) return false;
    const auto* p = static_cast<const char*>(src);
    std::uint32_t done = 0;
    while (done < length) {
        ssize_t n = ::pwrite(fd_, p + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::uint32_t>(n);
    }
    return true;
}

bool NativeFile::size(std::uint64_t& out) {
    if (fd_ < 0) return false;
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return false;
    out = static_cast<std::uint64_t>(end);
    return true;
}

NativeFile NativeFile::open_existing(std::u16string_view path, bool read_only) {
    std::string native = to_native(path);
    if (native.empty() || native.find('\0') != std::string::npos) return {};
    // Non-blocking so that opening a pipe cannot hang; such files are refused below.
    int fd = ::open(native.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    NativeFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) return {};
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
    return file;
}

NativeFile NativeFile::create(std::u16string_view path) {
    std::string native = to_native(path);
    if (native.empty() || native.find('\0') != std::string::npos) return {};
    int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return {};
    return NativeFile(fd);
}

}  // namespace zota::platform

#endif
