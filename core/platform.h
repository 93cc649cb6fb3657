// The operating-system layer: the only place that includes system headers.
// Internally every path and argument is UTF-16; here it meets the native form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zota::platform {

#ifdef _WIN32
// The system also takes "/" wherever it takes the backslash.
inline constexpr char16_t path_separator = u'\\';
#else
inline constexpr char16_t path_separator = u'/';
#endif

// Selects the user's default locale for what the program takes from it: the
// encoding of text (file names, console) and the language of system messages.
void set_user_locale();

// Native multibyte text (the locale's encoding) to UTF-16 and back. A byte that
// does not decode becomes a lone surrogate U+DC80..U+DCFF and turns back into the
// same byte, so every file name round-trips. A character the locale cannot encode
// is written as '?'.
std::u16string from_native(std::string_view native);
std::string to_native(std::u16string_view text);

// Writes text to standard output, or standard error, in the locale's encoding.
// On Windows a console gets the UTF-16 text itself, and a file or pipe gets UTF-8
// with lines ending in CR LF.
void write_stdout(std::u16string_view text);
void write_stderr(std::u16string_view text);

// The system's reason why the last open of an existing file, or the last creation
// of an output, failed ("No such file or directory", "Permission denied", ...), in
// the user's language where the system has it; empty when none was recorded.
std::u16string last_open_error();

// The system's reason why the last write to a pipe, terminal or device failed
// ("Broken pipe", ...); empty when none was recorded.
std::u16string last_write_error();

// Reads the program's standard input to its end into out. It holds no more
// than `limit` bytes: past them the reading stops, and nothing more is taken in.
enum class InputRead { DONE, FAILED, TOO_LARGE };
InputRead read_standard_input(std::vector<std::uint8_t>& out, std::uint64_t limit);

// The local date and time, for containers that record when they were written;
// nullopt where the system cannot tell it.
struct CalendarTime {
    int year = 0;     // 2024
    int month = 0;    // 1..12
    int day = 0;      // 1..31
    int weekday = 0;  // 0 Sunday .. 6 Saturday
    int hour = 0, minute = 0, second = 0;
};
std::optional<CalendarTime> local_time();

// Full path of the running executable; empty when it cannot be found.
std::u16string executable_path();

// Full path: the current directory joined with a relative path. The folder part is
// resolved by the system (links and ".." as the shell sees them) when that folder
// exists; otherwise, and for the last component, "." and ".." are folded lexically,
// so that paths of outputs not yet created work too. On Windows the system's
// full-path function does all of it lexically, as its shell does, and turns "/"
// into the backslash. Empty optional on failure (no current directory, an empty
// path).
std::optional<std::u16string> full_path(std::u16string_view path);

// True when something (a file, folder, device, even a dangling link) has that name.
bool path_exists(std::u16string_view path);

// True for a folder (through links).
bool is_directory(std::u16string_view path);
// Makes the folder and every missing folder above it; true when it is a folder
// then (last_open_error says why not).
bool make_directories(std::u16string_view path);
// The names in a folder, without "." and ".."; empty optional when it cannot be read.
std::optional<std::vector<std::u16string>> directory_names(std::u16string_view path);

// True when both paths name one existing file (same device and inode, or volume and
// file index), so that links and different spellings are caught.
bool same_existing_file(std::u16string_view a, std::u16string_view b);

// What tells an existing file apart from every other: device and inode, or
// volume and file index. Empty where nothing of that name exists (or it cannot
// be asked), and for what is not a file on a disk (Windows' devices).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(std::u16string_view path);

// Conversions one after another in one process (a batch): freed memory stays
// with the process for the next one, rather than go back to the system and be
// asked for, and cleared, again.
void keep_freed_memory();

// Heaps, the main one and each thread's, grow by large steps: threads that
// decode at once fault their pages in without waiting on each other's growth.
void grow_heaps_in_large_steps();

// A block for one large buffer (at least 1 MiB) that std::free releases, in
// pages large enough that writing it costs a fault per 2 MiB rather than per 4
// KiB where the system has them (a fault costs a page's worth of copying many
// times over); from the heap elsewhere. Null without memory. Not for a batch,
// whose conversions reuse the heap's pages instead.
void* large_page_block(std::size_t size);

// An open file with positioned transfers at 64-bit offsets. A transfer either moves
// exactly the bytes asked for or fails.
class NativeFile {
public:
#ifdef _WIN32
    using Handle = void*;  // the system's file handle
    static constexpr Handle no_handle = nullptr;
#else
    using Handle = int;  // a file descriptor
    static constexpr Handle no_handle = -1;
#endif

    NativeFile() = default;
    explicit NativeFile(Handle handle) : handle_(handle) {}
    NativeFile(const NativeFile&) = delete;
    NativeFile& operator=(const NativeFile&) = delete;
    NativeFile(NativeFile&& other) noexcept : handle_(other.handle_) { other.handle_ = no_handle; }
    NativeFile& operator=(NativeFile&& other) noexcept;
    ~NativeFile() { close(); }

    bool is_open() const { return handle_ != no_handle; }
    Handle handle() const { return handle_; }
    bool read_at(std::uint64_t offset, std::uint32_t length, void* dest);
    bool write_at(std::uint64_t offset, std::uint32_t length, const void* src);
    // Writes at the file's current position (what a pipe or terminal takes): one
    // write where the system takes it all, the rest again after a short one.
    bool append(const void* src, std::size_t length);
    bool size(std::uint64_t& out);
    // False when the system reports that written data may be lost.
    bool close();

    // Opens an existing regular file or block device (a directory, pipe or
    // terminal is refused: reading one would fail or block).
    static NativeFile open_existing(std::u16string_view path, bool read_only);
    // Creates or truncates a file for reading and writing.
    static NativeFile create(std::u16string_view path);

private:
    Handle handle_ = no_handle;
};

// The file a conversion writes. A regular file, or a name not taken yet, is
// written into a new temporary file in the folder of the file it names (through
// links, dangling ones too) that replaces it only on commit; until then an
// existing file stays untouched, and a signal that ends the program removes the
// temporary. When no temporary can be made there, nothing is written: the old
// file is never rewritten in place. An existing file that is not a regular file
// (a drive's device, a FIFO, a terminal, /dev/null) is opened as it is and
// written front to back: a rename must never replace a device node. On Windows
// the console's interrupt removes the temporary, the devices are those of the
// "\\.\" namespace (NUL, CON, COM1, ...) and of other file types, and a file
// marked read-only is refused, as the system refuses to replace it.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { abandon(); }

    // False when nothing can be created there (last_open_error says why).
    bool begin(std::u16string_view path);
    // The program's standard output, written front to back.
    bool begin_standard_output();
    // A temporary is read and written at any offset through file(); any other
    // output takes the image front to back through file().append.
    bool has_temporary() const { return !temporary_.empty(); }
    NativeFile& file() { return file_; }
    // Closes the file and puts it in place of the output; false (and the
    // temporary removed) when either fails.
    bool commit();
    // Closes and removes the temporary.
    void abandon();

private:
#ifdef _WIN32
    using Name = std::wstring;
#else
    using Name = std::string;
#endif
    static constexpr std::size_t PENDING_NONE = ~std::size_t{0};
    NativeFile file_;
    Name temporary_;  // empty when written in place or done
    Name target_;
    std::size_t slot_ = PENDING_NONE;  // where a signal finds the temporary
};

}  // namespace zota::platform
