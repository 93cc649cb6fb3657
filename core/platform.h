// The operating-system layer: the only place that includes system headers.
// Internally every path and argument is UTF-16; here it meets the native form.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zota::platform {

#ifdef _WIN32
inline constexpr char16_t path_separator = u'\\';
#else
inline constexpr char16_t path_separator = u'/';
#endif

// Selects the user's default locale for all categories.
void set_user_locale();

// Native multibyte text (the locale's encoding) to UTF-16 and back. A byte that
// does not decode becomes a lone surrogate U+DC80..U+DCFF and turns back into the
// same byte, so every file name round-trips. A character the locale cannot encode
// is written as '?'.
std::u16string from_native(std::string_view native);
std::string to_native(std::u16string_view text);

// Writes text to standard output in the locale's encoding.
void write_stdout(std::u16string_view text);

// Full path of the running executable; empty when it cannot be found.
std::u16string executable_path();

// Lexical full path: the current directory joined with a relative path, "." and
// ".." folded. Works for paths that do not exist. Empty optional on failure (no
// current directory, an empty path).
std::optional<std::u16string> full_path(std::u16string_view path);

// True when both paths name one existing file (same device and inode), so that
// links and different spellings are caught.
bool same_existing_file(std::u16string_view a, std::u16string_view b);

// An open file with positioned transfers at 64-bit offsets. A transfer either moves
// exactly the bytes asked for or fails.
class NativeFile {
public:
    NativeFile() = default;
    explicit NativeFile(int fd) : fd_(fd) {}
    NativeFile(const NativeFile&) = delete;
    NativeFile& operator=(const NativeFile&) = delete;
    NativeFile(NativeFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    NativeFile& operator=(NativeFile&& other) noexcept;
    ~NativeFile() { close(); }

    bool is_open() const { return fd_ >= 0; }
    bool read_at(std::uint64_t offset, std::uint32_t length, void* dest);
    bool write_at(std::uint64_t offset, std::uint32_t length, const void* src);
    bool size(std::uint64_t& out);
    void close();

    // Opens an existing regular file or block device (a directory, pipe or
    // terminal is refused: reading one would fail or block).
    static NativeFile open_existing(std::u16string_view path, bool read_only);
    // Creates or truncates a file for reading and writing.
    static NativeFile create(std::u16string_view path);

private:
    int fd_ = -1;
};

}  // namespace zota::platform
