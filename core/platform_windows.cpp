#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "core/platform.h"
#include "core/write_fully.h"

namespace zota::platform {

namespace {

// wchar_t is UTF-16 here, as the program's own text is.
std::wstring wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
std::u16string utf16(const wchar_t* text, std::size_t length) { return std::u16string(text, text + length); }

bool starts_with(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

bool usable_path(std::u16string_view path) { return !path.empty() && path.find(u'\0') == std::u16string_view::npos; }

}  // namespace

void set_user_locale() { std::setlocale(LC_ALL, ""); }

// The native multibyte form is the runtime's locale code page (the ANSI code page
// of the user's default locale). Its characters are single UTF-16 units; one
// beyond them (a pair) has no narrow form there and becomes '?'.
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
        auto value = static_cast<std::uint32_t>(static_cast<std::uint16_t>(wc));
        bool escape = n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0 ||
                      (value >= 0xD800 && value <= 0xDFFF);
        if (escape) {
            state = std::mbstate_t{};
            out.push_back(byte >= 0x80 ? static_cast<char16_t>(0xDC00 + byte) : static_cast<char16_t>(byte));
            ++i;
            continue;
        }
        out.push_back(static_cast<char16_t>(value));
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
        const char16_t unit = text[i];
        if (unit >= 0xDC80 && unit <= 0xDCFF) {
            out.push_back(static_cast<char>(unit - 0xDC00));
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.push_back('?');
            continue;
        }
        if (unit == 0) {
            out.push_back('\0');
            continue;
        }
        std::size_t n = std::wcrtomb(buf, static_cast<wchar_t>(unit), &state);
        if (n == static_cast<std::size_t>(-1)) {
            state = std::mbstate_t{};
            out.push_back('?');
        } else {
            out.append(buf, n);
        }
    }
    return out;
}

namespace {

// UTF-8 for files and pipes. A lone surrogate U+DC80..U+DCFF stands for a byte
// that did not decode (see from_native) and goes out as that byte again; any
// other lone surrogate has no UTF-8 form and becomes '?'.
std::string to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t value = text[i];
        if (value >= 0xD800 && value <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            value = 0x10000 + ((value - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (value >= 0xDC80 && value <= 0xDCFF) {
            out.push_back(static_cast<char>(value - 0xDC00));
            continue;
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

void write_all(HANDLE handle, const char* bytes, std::size_t size) {
    while (size > 0) {
        DWORD chunk = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle, bytes, chunk, &written, nullptr) || written == 0) return;
        bytes += written;
        size -= written;
    }
}

void write_console(HANDLE handle, std::u16string_view text) {
    std::wstring units = wide(text);
    const wchar_t* p = units.data();
    std::size_t left = units.size();
    while (left > 0) {
        // Older consoles take a limited amount at once; a pair stays together.
        DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
        if (chunk < left && p[chunk - 1] >= 0xD800 && p[chunk - 1] <= 0xDBFF) --chunk;
        DWORD written = 0;
        if (!WriteConsoleW(handle, p, chunk, &written, nullptr) || written == 0) return;
        p += written;
        left -= written;
    }
}

// Lines end in CR LF, as the runtime's text mode ends them for a console program.
void write_text(DWORD which, std::u16string_view text) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    std::u16string lines;
    lines.reserve(text.size() + 16);
    for (char16_t c : text) {
        if (c == u'\n') lines.push_back(u'\r');
        lines.push_back(c);
    }
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        write_console(handle, lines);
        return;
    }
    std::string bytes = to_utf8(lines);
    write_all(handle, bytes.data(), bytes.size());
}

}  // namespace

void write_stdout(std::u16string_view text) { write_text(STD_OUTPUT_HANDLE, text); }
void write_stderr(std::u16string_view text) { write_text(STD_ERROR_HANDLE, text); }

namespace {
// Recorded where an open or create fails, before anything else can change it.
thread_local DWORD open_error = 0;
void note_open_error(DWORD error) { open_error = error; }
thread_local DWORD write_error = 0;

std::u16string system_message(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // Language 0: the user's language where the system has the message in it.
    DWORD n = FormatMessageW(flags, nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::u16string out;
    if (n > 0 && buffer) out = utf16(buffer, n);
    if (buffer) LocalFree(buffer);
    // The system's sentence ends in a full stop and a line break; the reason is
    // shown inside a message of the program's own.
    while (!out.empty() && (out.back() == u'\r' || out.back() == u'\n' || out.back() == u' ' || out.back() == u'.'))
        out.pop_back();
    if (out.empty()) {
        std::string digits = "error " + std::to_string(error);
        out.assign(digits.begin(), digits.end());
    }
    return out;
}
}  // namespace

std::optional<CalendarTime> local_time() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return CalendarTime{t.wYear, t.wMonth, t.wDay, t.wDayOfWeek, t.wHour, t.wMinute, t.wSecond};
}

std::u16string last_open_error() { return open_error == 0 ? std::u16string() : system_message(open_error); }
std::u16string last_write_error() { return write_error == 0 ? std::u16string() : system_message(write_error); }

InputRead read_standard_input(std::vector<std::uint8_t>& out, std::uint64_t limit) {
    out.clear();
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    // A file given as standard input says its size: one too large is not read.
    LARGE_INTEGER size{}, zero{}, at{};
    if (GetFileType(in) == FILE_TYPE_DISK && GetFileSizeEx(in, &size) &&
        SetFilePointerEx(in, zero, &at, FILE_CURRENT) && size.QuadPart > at.QuadPart &&
        static_cast<std::uint64_t>(size.QuadPart - at.QuadPart) > limit)
        return InputRead::TOO_LARGE;
    // Room for the most that is taken, once: growing never holds two copies.
    try {
        out.reserve(static_cast<std::size_t>(limit));
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    std::vector<std::uint8_t> piece(1u << 20);
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(in, piece.data(), static_cast<DWORD>(piece.size()), &n, nullptr)) {
            const DWORD error = GetLastError();
            // A pipe whose writer is gone has ended.
            if (error == ERROR_BROKEN_PIPE) return InputRead::DONE;
            note_open_error(error);
            return InputRead::FAILED;
        }
        if (n == 0) return InputRead::DONE;
        if (out.size() + n > limit) {
            out.clear();
            out.shrink_to_fit();
            return InputRead::TOO_LARGE;
        }
        out.insert(out.end(), piece.begin(), piece.begin() + n);
    }
}

std::u16string executable_path() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return utf16(buf.data(), n);
        // Cut short: the name fills the buffer.
        if (buf.size() >= 65536) return {};
        buf.resize(buf.size() * 2);
    }
}

std::optional<std::u16string> full_path(std::u16string_view path) {
    if (!usable_path(path)) return std::nullopt;
    const std::wstring in = wide(path);
    // Asked for the length first: there is no fixed limit. The current directory
    // may change in between, hence the retries.
    DWORD need = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
    std::vector<wchar_t> buf;
    for (int attempt = 0; attempt < 4 && need > 0; ++attempt) {
        buf.resize(need);
        DWORD n = GetFullPathNameW(in.c_str(), need, buf.data(), nullptr);
        if (n == 0) return std::nullopt;
        if (n < need) return utf16(buf.data(), n);
        need = n;
    }
    return std::nullopt;
}

namespace {

// The form handed to the system. A full path of 248 characters or more (the limit
// of a folder's name) goes in the extended form, which has no such limit; shorter
// paths go as they are, so that the system folds them as usual.
std::wstring system_path(std::u16string_view path) {
    std::wstring as_given = wide(path);
    if (as_given.size() < 248 || starts_with(as_given, L"\\\\?\\") || starts_with(as_given, L"\\\\.\\"))
        return as_given;
    std::optional<std::u16string> full = full_path(path);
    if (!full) return as_given;
    std::wstring f = wide(*full);
    if (starts_with(f, L"\\\\?\\") || starts_with(f, L"\\\\.\\")) return f;
    if (starts_with(f, L"\\\\")) return L"\\\\?\\UNC\\" + f.substr(2);
    if (f.size() >= 3 && f[1] == L':' && f[2] == L'\\') return L"\\\\?\\" + f;
    return as_given;
}

bool identity(std::u16string_view path, BY_HANDLE_FILE_INFORMATION& info) {
    if (!usable_path(path)) return false;
    HANDLE h = CreateFileW(system_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return ok;
}

}  // namespace

bool path_exists(std::u16string_view path) {
    return usable_path(path) && GetFileAttributesW(system_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<FileIdentity> file_identity(std::u16string_view path) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!identity(path, info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// The system's heap keeps what is freed for the next request already.
void keep_freed_memory() {}
void grow_heaps_in_large_steps() {}

void* large_page_block(std::size_t size) { return std::malloc(size ? size : 1); }

bool is_directory(std::u16string_view path) {
    if (!usable_path(path)) return false;
    const DWORD attributes = GetFileAttributesW(system_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

// The folder, after its missing parents: from the bottom up, so that the walk
// stops at the first that exists (a root, a share, an extended path's prefix).
bool make_folder(const std::wstring& path) {
    if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
    if (GetLastError() != ERROR_PATH_NOT_FOUND) return false;
    std::size_t end = path.find_last_not_of(L"\\/");
    const std::size_t cut = end == std::wstring::npos ? end : path.find_last_of(L"\\/", end);
    if (cut == std::wstring::npos || cut == 0) return false;
    if (!make_folder(path.substr(0, cut))) return false;
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

bool make_directories(std::u16string_view path) {
    if (!usable_path(path)) {
        note_open_error(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (!make_folder(system_path(path))) {
        note_open_error(GetLastError());
        return false;
    }
    if (is_directory(path)) return true;
    note_open_error(ERROR_DIRECTORY);
    return false;
}

std::optional<std::vector<std::u16string>> directory_names(std::u16string_view path) {
    if (!usable_path(path)) return std::nullopt;
    std::wstring pattern = system_path(path);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern.push_back(L'\\');
    pattern.push_back(L'*');
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<std::u16string> names;
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") names.emplace_back(name.begin(), name.end());
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

bool same_existing_file(std::u16string_view a, std::u16string_view b) {
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    if (!identity(a, ia) || !identity(b, ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = no_handle;
    }
    return *this;
}

bool NativeFile::close() {
    if (handle_ == no_handle) return true;
    const BOOL ok = CloseHandle(handle_);
    handle_ = no_handle;
    return ok != 0;
}

namespace {

bool valid_range(std::uint64_t offset, std::uint32_t length) {
    return offset <= static_cast<std::uint64_t>(INT64_MAX) - length;
}

OVERLAPPED at_offset(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

NativeFile opened(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE) {
        note_open_error(GetLastError());
        return {};
    }
    return NativeFile(h);
}

}  // namespace

// The offset travels with each call, so a transfer never depends on where the
// last one left the file position.
bool NativeFile::read_at(std::uint64_t offset, std::uint32_t length, void* dest) {
    if (handle_ == no_handle || !valid_range(offset, length)) return false;
    auto* p = static_cast<char*>(dest);
    std::uint32_t done = 0;
    while (done < length) {
        OVERLAPPED at = at_offset(offset + done);
        DWORD n = 0;
        if (!ReadFile(handle_, p + done, length - done, &n, &at) || n == 0) return false;
        done += n;
    }
    return true;
}

bool NativeFile::write_at(std::uint64_t offset, std::uint32_t length, const void* src) {
    if (handle_ == no_handle || !valid_range(offset, length)) return false;
    const auto* p = static_cast<const char*>(src);
    std::uint32_t done = 0;
    while (done < length) {
        OVERLAPPED at = at_offset(offset + done);
        DWORD n = 0;
        if (!WriteFile(handle_, p + done, length - done, &n, &at) || n == 0) return false;
        done += n;
    }
    return true;
}

bool NativeFile::append(const void* src, std::size_t length) {
    if (handle_ == no_handle) return false;
    HANDLE h = handle_;
    return write_fully(static_cast<const std::uint8_t*>(src), length,
                       [h](const std::uint8_t* p, std::size_t n, std::uint64_t) -> long {
                           DWORD w = 0;
                           const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
                           if (!WriteFile(h, p, ask, &w, nullptr) || w == 0) {
                               const DWORD error = GetLastError();
                               write_error = error ? error : ERROR_WRITE_FAULT;
                               return -1;
                           }
                           return static_cast<long>(w);
                       });
}

bool NativeFile::size(std::uint64_t& out) {
    if (handle_ == no_handle) return false;
    LARGE_INTEGER zero{}, end{};
    if (!SetFilePointerEx(handle_, zero, &end, FILE_END) || end.QuadPart < 0) return false;
    out = static_cast<std::uint64_t>(end.QuadPart);
    return true;
}

// Read-only opens let others read too; a read-write open shares nothing.

NativeFile NativeFile::open_existing(std::u16string_view path, bool read_only) {
    if (!usable_path(path)) return {};
    // A folder is refused by the system itself ("Access is denied").
    const DWORD access = read_only ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    NativeFile file = opened(CreateFileW(system_path(path).c_str(), access, read_only ? FILE_SHARE_READ : 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.is_open() && GetFileType(file.handle_) != FILE_TYPE_DISK) {
        // A console, pipe or printer port: reading one would block or fail.
        note_open_error(ERROR_NOT_SUPPORTED);
        return {};
    }
    return file;
}

NativeFile NativeFile::create(std::u16string_view path) {
    if (!usable_path(path)) return {};
    return opened(CreateFileW(system_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

// ---------------------------------------------------------------------------
// The output file and its temporary.

namespace {

// The temporaries that the console's interrupt must remove: a slot holds one
// while it exists, claimed and read without locks.
constexpr std::size_t PENDING_SLOTS = 1024;
std::atomic<wchar_t*> pending_temporaries[PENDING_SLOTS];
static_assert(std::atomic<wchar_t*>::is_always_lock_free);

// The interrupt and the creation of a temporary meet here: the handler waits for
// every creation under way to have named its file in a slot before it sweeps,
// and no creation starts once it has begun. (Both counters are sequentially
// consistent: either the creator sees `ending`, or the handler sees the
// creation.)
std::atomic<bool> ending{false};
std::atomic<int> creating{0};

// Long past any creation: a file system that takes longer does not hold the
// end of the program up beyond this.
constexpr int CREATION_WAIT_STEPS = 2000;  // of a millisecond

// Runs on a thread of its own. The temporaries are open with delete sharing, so
// they can be deleted here; they go when the program ends and closes them.
BOOL WINAPI remove_temporaries_on_interrupt(DWORD) {
    ending.store(true);
    for (int step = 0; creating.load() != 0 && step < CREATION_WAIT_STEPS; ++step) Sleep(1);
    for (auto& slot : pending_temporaries)
        if (wchar_t* path = slot.exchange(nullptr)) DeleteFileW(path);
    // Not handled: the system's own handler ends the program as it would have.
    return FALSE;
}

void install_interrupt_cleanup() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    SetConsoleCtrlHandler(remove_temporaries_on_interrupt, TRUE);
}

// The slot that now holds a copy of path; PENDING_SLOTS when none is free.
std::size_t set_pending(const std::wstring& path) {
    std::size_t n = path.size() + 1;
    auto* copy = static_cast<wchar_t*>(std::malloc(n * sizeof(wchar_t)));
    if (!copy) return PENDING_SLOTS;
    std::memcpy(copy, path.c_str(), n * sizeof(wchar_t));
    for (std::size_t k = 0; k < PENDING_SLOTS; ++k) {
        wchar_t* empty = nullptr;
        if (pending_temporaries[k].compare_exchange_strong(empty, copy)) return k;
    }
    std::free(copy);
    return PENDING_SLOTS;
}

void clear_pending(std::size_t slot) {
    if (slot < PENDING_SLOTS) std::free(pending_temporaries[slot].exchange(nullptr));
}

// Six letters or digits that differ from run to run and from try to try.
std::u16string random_suffix() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t x = GetTickCount64() ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                      (++counter * 0x9E3779B97F4A7C15ull);
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    static const char16_t digits[] = u"abcdefghijklmnopqrstuvwxyz0123456789";
    std::u16string out;
    for (int i = 0; i < 6; ++i) {
        out.push_back(digits[x % 36]);
        x /= 36;
    }
    return out;
}

// Devices (NUL, CON, COM1, a drive's volume) are named in the "\\.\" namespace,
// where the full-path function puts the reserved names too.
bool device_name(const std::wstring& full) { return starts_with(full, L"\\\\.\\"); }

// A device written where it is, front to back: nothing is created.
NativeFile open_in_place(const std::wstring& name) {
    return opened(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// What lies at an existing name: its file type, and its own attributes and final
// name when it is a file (through a link, those of the file it names).
struct Existing {
    DWORD type = FILE_TYPE_UNKNOWN;
    DWORD attributes = 0;
    std::wstring final_name;
};

bool look_at(const std::wstring& name, bool follow_link, Existing& out) {
    HANDLE h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        note_open_error(GetLastError());
        return false;
    }
    out.type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info{};
    if (out.type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)) out.attributes = info.dwFileAttributes;
    if (out.type == FILE_TYPE_DISK && follow_link) {
        DWORD need = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        std::vector<wchar_t> buf(need + 1);
        DWORD n = need ? GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
                       : 0;
        if (n > 0 && n < buf.size()) out.final_name.assign(buf.data(), n);
    }
    CloseHandle(h);
    return true;
}

}  // namespace

bool OutputFile::begin(std::u16string_view path) {
    abandon();
    if (!usable_path(path)) return false;
    std::optional<std::u16string> full16 = full_path(path);
    if (!full16) return false;
    const std::wstring full = wide(*full16);
    const std::wstring name = system_path(*full16);
    if (device_name(full)) {
        file_ = open_in_place(name);
        return file_.is_open();
    }

    std::wstring target = name;
    const DWORD attributes = GetFileAttributesW(name.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    DWORD keep = 0;
    if (exists) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            note_open_error(ERROR_ACCESS_DENIED);  // what the system says of a folder
            return false;
        }
        const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        Existing what;
        // A dangling link is refused: where its target would go is not known
        // here, and writing through it in place could leave half a file.
        if (!look_at(name, link, what)) return false;
        if (what.type != FILE_TYPE_DISK) {
            file_ = open_in_place(name);
            return file_.is_open();
        }
        if (what.attributes & FILE_ATTRIBUTE_READONLY) {
            note_open_error(ERROR_ACCESS_DENIED);
            return false;
        }
        // Through a link the file it names is replaced, as writing through it would.
        if (link && !what.final_name.empty()) target = what.final_name;
        keep = what.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    }

    // Beside the file it replaces: ".name.zota-xxxxxx", the name shortened in the
    // temporary only where the affixes would pass the 255 units a name may have.
    const std::size_t slash = target.find_last_of(L"\\/");
    const std::size_t leaf = slash == std::wstring::npos ? 0 : slash + 1;
    std::u16string name_part = utf16(target.data() + leaf, target.size() - leaf);
    constexpr std::size_t NAME_ROOM = 255 - 13;
    if (name_part.size() > NAME_ROOM) {
        name_part.resize(NAME_ROOM);
        if (!name_part.empty() && name_part.back() >= 0xD800 && name_part.back() < 0xDC00) name_part.pop_back();
    }
    const std::u16string stem = utf16(target.data(), leaf) + u"." + name_part + u".zota-";

    install_interrupt_cleanup();
    HANDLE h = INVALID_HANDLE_VALUE;
    std::wstring temporary;
    std::size_t slot = PENDING_SLOTS;
    creating.fetch_add(1);
    if (ending.load()) {
        // The interrupt is ending the program: nothing more is created.
        creating.fetch_sub(1);
        for (;;) Sleep(INFINITE);
    }
    for (int attempt = 0; attempt < 64 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = system_path(stem + random_suffix());
        // Named as pending before it exists; the interrupt waits for the creation.
        slot = set_pending(temporary);
        if (slot == PENDING_SLOTS) {
            note_open_error(ERROR_NOT_ENOUGH_MEMORY);
            break;
        }
        h = CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            clear_pending(slot);
            slot = PENDING_SLOTS;
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
                note_open_error(error);
                break;
            }
        }
    }
    creating.fetch_sub(1);
    // Never written in place instead: a failure half way would destroy the old
    // file, and writers racing for one name would mix their images.
    if (h == INVALID_HANDLE_VALUE) return false;
    // The new file looks as the old one did to a folder listing.
    if (keep) SetFileAttributesW(temporary.c_str(), keep);
    file_ = NativeFile(h);
    temporary_ = std::move(temporary);
    target_ = std::move(target);
    slot_ = slot;
    return true;
}

bool OutputFile::begin_standard_output() {
    abandon();
    HANDLE self = GetCurrentProcess();
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(self, GetStdHandle(STD_OUTPUT_HANDLE), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        note_open_error(GetLastError());
        return false;
    }
    file_ = NativeFile(copy);
    return true;
}

bool OutputFile::commit() {
    if (!file_.is_open()) return false;
    const bool closed = file_.close();
    if (temporary_.empty()) return closed;
    if (!closed || !MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        abandon();
        return false;
    }
    clear_pending(slot_);
    slot_ = PENDING_NONE;
    temporary_.clear();
    return true;
}

void OutputFile::abandon() {
    file_.close();
    if (!temporary_.empty()) {
        DeleteFileW(temporary_.c_str());
        clear_pending(slot_);
        slot_ = PENDING_NONE;
        temporary_.clear();
    }
}

}  // namespace zota::platform

#endif
