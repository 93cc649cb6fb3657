// What the POSIX layer and the WebAssembly one share (see core/platform_unix.h).
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "core/platform.h"
#include "core/platform_unix.h"

namespace zota::platform {

namespace unix_common {

namespace {
// Recorded where an open, a creation or a write fails, before anything else can
// change errno.
thread_local int open_error = 0;
thread_local int write_error = 0;
}  // namespace

void note_open_error(int error) { open_error = error; }
void note_write_error(int error) { write_error = error; }
int write_errno() { return write_error; }

bool valid_range(std::uint64_t offset, std::uint32_t length) {
    return offset <= static_cast<std::uint64_t>(INT64_MAX) - length;
}

}  // namespace unix_common

using unix_common::note_open_error;

std::u16string last_open_error() {
    const int error = unix_common::open_error;
    return error == 0 ? std::u16string() : from_native(std::strerror(error));
}

std::optional<CalendarTime> local_time() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    if (now == static_cast<std::time_t>(-1) || !::localtime_r(&now, &t)) return std::nullopt;
    return CalendarTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday, t.tm_hour, t.tm_min, t.tm_sec};
}

std::u16string last_write_error() {
    const int error = unix_common::write_error;
    return error == 0 ? std::u16string() : from_native(std::strerror(error));
}

void write_stdout(std::u16string_view text) {
    std::string native = to_native(text);
    std::fwrite(native.data(), 1, native.size(), stdout);
    std::fflush(stdout);
}

void write_stderr(std::u16string_view text) {
    std::string native = to_native(text);
    std::fwrite(native.data(), 1, native.size(), stderr);
    std::fflush(stderr);
}

InputRead read_standard_input(std::vector<std::uint8_t>& out, std::uint64_t limit) {
    out.clear();
    // A file given as standard input says its size: one too large is not read.
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
        if (at >= 0 && st.st_size > at && static_cast<std::uint64_t>(st.st_size - at) > limit)
            return InputRead::TOO_LARGE;
        if (at >= 0 && st.st_size > at) out.reserve(static_cast<std::size_t>(st.st_size - at));
    } else {
        // Room for the most that is taken, once: the memory is used only as the
        // bytes come, and growing never holds two copies.
        try {
            out.reserve(static_cast<std::size_t>(limit));
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
    }
    std::vector<std::uint8_t> piece(1u << 20);
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, piece.data(), piece.size());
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

namespace {

std::string current_directory() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
#ifdef __EMSCRIPTEN__
        // A page has no working directory: its files lie at the root.
        if (errno != ERANGE || buf.size() >= (1u << 20)) return "/";
#else
        if (errno != ERANGE || buf.size() >= (1u << 20)) return {};
#endif
        buf.resize(buf.size() * 2);
    }
}

// "." and ".." folded without asking the system; joined is absolute.
std::u16string fold_lexically(std::u16string_view joined) {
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
    return out;
}

// The system's answer for an existing folder, links and ".." resolved as the
// kernel resolves them.
std::optional<std::u16string> resolve_existing(std::u16string_view folder) {
    std::string native = to_native(folder);
    char* resolved = ::realpath(native.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::u16string out = from_native(resolved);
    std::free(resolved);
    if (out.empty() || out.front() != u'/') return std::nullopt;
    return out;
}

}  // namespace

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
    // A trailing separator names a directory, never a file to read or create.
    const bool trailing = path.back() == u'/';

    // Split off the last component; "." or ".." there belong to the folder.
    std::u16string_view whole(joined);
    while (whole.size() > 1 && whole.back() == u'/') whole.remove_suffix(1);
    std::size_t slash = whole.rfind(u'/');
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

namespace {

// The folder, after its missing parents: from the bottom up, so that the walk
// stops at the first that exists.
bool make_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
    if (errno != ENOENT) return false;
    const std::size_t end = path.find_last_not_of('/');
    const std::size_t cut = end == std::string::npos ? end : path.find_last_of('/', end);
    if (cut == std::string::npos || cut == 0) return false;
    if (!make_folder(path.substr(0, cut))) return false;
    return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

}  // namespace

bool make_directories(std::u16string_view path) {
    const std::string native = to_native(path);
    if (native.empty() || !make_folder(native)) {
        note_open_error(native.empty() ? ENOENT : errno);
        return false;
    }
    if (is_directory(path)) return true;
    note_open_error(ENOTDIR);
    return false;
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

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

bool NativeFile::size(std::uint64_t& out) {
    if (handle_ < 0) return false;
    off_t end = ::lseek(handle_, 0, SEEK_END);
    if (end < 0) return false;
    out = static_cast<std::uint64_t>(end);
    return true;
}

NativeFile NativeFile::create(std::u16string_view path) {
    std::string native = to_native(path);
    if (native.empty() || native.find('\0') != std::string::npos) return {};
    int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        note_open_error(errno);
        return {};
    }
    return NativeFile(fd);
}

// ---------------------------------------------------------------------------
// Where an output's temporary goes.

namespace {

// The file a name finally stands for, following links whether or not their last
// target exists yet: creating through a dangling link makes that file, so the
// temporary belongs in its folder. Empty on a loop of links.
std::string final_target(std::string name) {
    for (int depth = 0; depth < 40; ++depth) {
        struct stat lst {};
        if (::lstat(name.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return name;
        std::vector<char> buf(static_cast<std::size_t>(lst.st_size > 0 ? lst.st_size : PATH_MAX) + 1);
        ssize_t n = ::readlink(name.c_str(), buf.data(), buf.size());
        if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
        std::string link(buf.data(), static_cast<std::size_t>(n));
        if (link.empty()) return {};
        if (link[0] != '/') {
            const std::size_t slash = name.rfind('/');
            link = (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + link;
        }
        name = std::move(link);
    }
    errno = ELOOP;
    return {};
}

// ".name.zota-XXXXXX" beside the file it replaces; a name too long to take the
// affixes is shortened in the temporary only.
std::string temporary_template(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string("./") : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = NAME_MAX;
    const std::size_t affixes = std::strlen(".") + std::strlen(".zota-XXXXXX");
    const std::size_t room = static_cast<std::size_t>(name_max) > affixes ? static_cast<std::size_t>(name_max) - affixes : 0;
    if (name.size() > room) {
        name.resize(room);
        // Not through the middle of a multibyte character.
        while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
        if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.pop_back();
    }
    return folder + "." + name + ".zota-XXXXXX";
}

}  // namespace

bool unix_common::plan_output(std::u16string_view path, OutputPlan& plan) {
    plan = OutputPlan{};
    std::string native = to_native(path);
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
        // A drive's device, a FIFO, a terminal: a rename must never replace one.
        // Opened as it is (a FIFO waits for its reader here, as a shell's > does).
        plan.in_place = ::open(native.c_str(), O_WRONLY | O_CLOEXEC);
        if (plan.in_place < 0) {
            note_open_error(errno);
            return false;
        }
        return true;
    }

    // Through a link the file it names is replaced (or made, for a dangling one),
    // as writing through the link would; the link stays.
    plan.target = native;
    if (exists) {
        if (char* resolved = ::realpath(native.c_str(), nullptr)) {
            plan.target = resolved;
            std::free(resolved);
        }
    } else {
        plan.target = final_target(native);
        if (plan.target.empty()) {
            note_open_error(errno ? errno : ELOOP);
            return false;
        }
    }
    plan.temporary = temporary_template(plan.target);
    // The new file gets the permissions the old one had, or the usual ones.
    plan.mode = exists ? (st.st_mode & 07777) : new_file_mode();
    return true;
}

}  // namespace zota::platform

#endif
