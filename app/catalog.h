// The message catalog: every text the program prints, one entry per line of
// zotamsg.txt beside the executable (Shift-JIS, exactly CATALOG_ENTRIES lines).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zota {

inline constexpr std::uint32_t CATALOG_ENTRIES = 23;
inline constexpr std::uint32_t ENTRY_USAGE_FIRST = 0;
inline constexpr std::uint32_t ENTRY_USAGE_LAST = 14;
inline constexpr std::uint32_t ENTRY_STOPPED = 15;
inline constexpr std::uint32_t ENTRY_OPEN_FAILED = 16;
inline constexpr std::uint32_t ENTRY_NOT_RECOGNISED = 17;
inline constexpr std::uint32_t ENTRY_DOES_NOT_FIT = 18;
inline constexpr std::uint32_t ENTRY_WRITE_FAILED = 19;
inline constexpr std::uint32_t ENTRY_DONE = 20;
inline constexpr std::uint32_t ENTRY_ARGUMENT_COUNT = 21;
inline constexpr std::uint32_t ENTRY_BAD_ARGUMENT = 22;  // takes the offending argument

class MessageCatalog {
public:
    explicit MessageCatalog(std::vector<std::u16string> entries) : entries_(std::move(entries)) {}
    std::uint32_t count() const { return static_cast<std::uint32_t>(entries_.size()); }
    // An empty text for an index outside the catalog.
    std::u16string_view entry(std::uint32_t index) const;

private:
    std::vector<std::u16string> entries_;
};

// Loader codes: 0 success; -1 path or open failure, -2 size, -3 no memory for the
// bytes, -4 read, -5 not Shift-JIS, -6 conversion, -7 no memory for the entries,
// -8 no memory for the record.
int load_catalog_file(std::u16string_view path, std::unique_ptr<MessageCatalog>& out);
// Where `file_name` is looked for: the executable's directory. Empty when the
// executable cannot be found.
std::u16string catalog_path(std::u16string_view file_name);
// Loads `file_name` from the executable's directory.
int load_catalog(std::u16string_view file_name, std::unique_ptr<MessageCatalog>& out);

// Builds the catalog from the file's bytes (everything after loading them).
int parse_catalog(const std::uint8_t* bytes, std::uint64_t size, std::unique_ptr<MessageCatalog>& out);

// A catalog line is data, not a format: it prints literally, "%%" as "%", and in an
// entry given an argument the first "%s" stands for it. No other sequence reads
// anything.
std::u16string format_entry(std::u16string_view entry, const std::u16string_view* argument);

// The program-wide catalog through which messages are printed.
void set_program_catalog(std::unique_ptr<MessageCatalog> catalog);
void release_program_catalog();
const MessageCatalog* program_catalog();

// Text from outside the program (a file name, a comment, an argument) as it may
// stand inside a line: every control character (C0, DEL, C1) as an escape,
// "\x1B" or "\u009B", line breaks and tabs too, so that it can neither drive
// the terminal nor start a line of its own. Bytes of a name that decode in no
// encoding stay as they are.
std::u16string shown(std::u16string_view text);

// Print the entry (with its argument, shown as above) and a line break.
void print_message(std::uint32_t index);
void print_message_with(std::uint32_t index, std::u16string_view argument);
// Fixed text outside the catalog. Here and below, a control character other
// than the line break and the tab never reaches the terminal: it is printed as
// shown() prints it.
void print_text(std::u16string_view text);
// Sends the catalog's messages and print_text to standard error from now on:
// standard output then carries an image.
void print_messages_to_stderr(bool on);
// Text for standard error (the verbose lines).
void print_error_text(std::u16string_view text);

// While one lives, what this thread prints is gathered here instead, so that
// conversions running side by side can be told one after the other.
class CapturedOutput {
public:
    CapturedOutput();
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    std::u16string out;  // what went to standard output
    std::u16string err;  // what went to standard error

private:
    CapturedOutput* outer_;
};

}  // namespace zota
