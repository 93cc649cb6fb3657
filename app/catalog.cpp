/*
 * Turns the bytes of a Shift-JIS text file into a table of UTF-16 lines, and prints those lines or
 * free text to standard output or standard error. Loading runs from a path through the raw bytes
 * to parse_catalog, which hands over a catalog only when every step succeeded. The indexed
 * messages need set_program_catalog first; print_text and print_error_text work without it. Both
 * escape control characters, then append to the calling thread's CapturedOutput if one lives, else
 * write to the stream.
 */
#include "app/catalog.h"

#include <atomic>

#include <new>

#include "core/file_stream.h"
#include "core/platform.h"
#include "text/text.h"
#include "text/utf16.h"

namespace zota {

std::u16string_view MessageCatalog::entry(std::uint32_t index) const {
    return index < entries_.size() ? std::u16string_view(entries_[index]) : std::u16string_view();
}

static TextView literal(std::uint8_t (&scratch)[8], const char* text) {
    TextView v;
    text_from_literal(v, scratch, text, ENC_UTF16LE);
    return v;
}

// Most lines hold no escape: they are taken as they are.
static bool has_backslash(TextView line) {
    // Steps by whole UTF-16LE units and tests both bytes: U+305C also has the low byte 5C but is
    // no backslash. An odd last byte is not looked at.
    for (std::uint32_t k = 0; k + 1 < line.length; k += 2)
        if (line.data[k] == '\\' && line.data[k + 1] == 0) return true;
    return false;
}

int parse_catalog(const std::uint8_t* bytes, std::uint64_t size, std::unique_ptr<MessageCatalog>& out) {
    if (size > 0xFFFFFFFFull) return -5;
    std::uint32_t position = 0;
    if (!text_find_char_validated(bytes, static_cast<std::uint32_t>(size), NUL_CHAR, position, ENC_SJIS)) return -5;
    std::uint32_t length = position == TEXT_NOT_FOUND ? static_cast<std::uint32_t>(size) : position;

    OwnedTextBuffer wide;
    bool converted = false;
    try {
        converted = convert_to_new_buffer(wide, ENC_UTF16LE, TextView{bytes, length}, ENC_SJIS);
    } catch (const std::bad_alloc&) {
        converted = false;
    }
    if (!converted) return -6;

    std::uint8_t lf_scratch[8], tab_scratch[8], esc_n_scratch[8], esc_t_scratch[8];
    TextView esc_n = literal(esc_n_scratch, "\\n");
    TextView esc_t = literal(esc_t_scratch, "\\t");
    TextView lf = literal(lf_scratch, "\n");
    TextView tab = literal(tab_scratch, "\t");

    try {
        std::vector<std::u16string> entries;
        TextView rest = wide.view();
        for (;;) {
            TextView line, after;
            bool more = text_split_line(rest, line, after, ENC_UTF16LE);
            // The line is edited in its own place: escapes only shorten it.
            TextBuffer edit;
            // The offset into wide gives a writable pointer to the same bytes. A capacity of the
            // line's own length is enough because a replacement turns two characters into one:
            // a\tb, as spelled in the file, goes from 8 bytes to 6.
            buffer_init(edit, wide.buffer.data + (line.data - wide.buffer.data), line.length, line.length);
            if (has_backslash(line)) {
                buffer_replace_all(edit, esc_n, lf, ENC_UTF16LE);
                buffer_replace_all(edit, esc_t, tab, ENC_UTF16LE);
            }
            entries.push_back(from_utf16le(edit.view()));
            if (!more) break;
            rest = after;
        }
        out = std::make_unique<MessageCatalog>(std::move(entries));
    } catch (const std::bad_alloc&) {
        return -7;
    }
    return 0;
}

int load_catalog_file(std::u16string_view path, std::unique_ptr<MessageCatalog>& out) {
    FileStreamPtr stream = open_file_stream(path, true);
    if (!stream) return -1;
    std::uint64_t size = 0;
    if (!stream->size(size)) return -2;
    // The whole file is read at once; one that cannot be held is out of memory.
    if (size >= 0xFFFFFFFFull) return -3;
    // The extra byte keeps the allocation non-empty for an empty file; nothrow turns a failure
    // into a null pointer, reported as -3.
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[size + 1]);
    if (!bytes) return -3;
    if (!stream->read_at(0, static_cast<std::uint32_t>(size), bytes.get())) return -4;
    stream.reset();
    return parse_catalog(bytes.get(), size, out);
}

std::u16string catalog_path(std::u16string_view file_name) {
    std::u16string exe = platform::executable_path();
    if (exe.empty()) return {};
    std::size_t sep = exe.rfind(platform::path_separator);
    std::u16string path = sep == std::u16string::npos ? std::u16string() : exe.substr(0, sep + 1);
    path.append(file_name);
    return path;
}

int load_catalog(std::u16string_view file_name, std::unique_ptr<MessageCatalog>& out) {
    std::u16string path = catalog_path(file_name);
    if (path.empty()) return -1;
    return load_catalog_file(path, out);
}

// Copies the entry in one pass and does not scan an inserted argument again, so a file name
// holding %s or %% stays as it is. With the argument a.d88, "%s: 50%%" becomes "a.d88: 50%".
std::u16string format_entry(std::u16string_view entry, const std::u16string_view* argument) {
    std::u16string out;
    out.reserve(entry.size() + (argument ? argument->size() : 0));
    // Starting as used when there is no argument makes %s fall through to the plain copy below, as
    // a second %s does.
    bool argument_used = argument == nullptr;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (entry[i] == u'%' && i + 1 < entry.size()) {
            if (entry[i + 1] == u'%') {
                out.push_back(u'%');
                ++i;
                continue;
            }
            if (entry[i + 1] == u's' && !argument_used) {
                out.append(*argument);
                argument_used = true;
                ++i;
                continue;
            }
        }
        out.push_back(entry[i]);
    }
    return out;
}

// The one owner of the program's catalog. Replacing or releasing it ends the life of the pointer
// program_catalog gave and of the views taken from its entries.
static std::unique_ptr<MessageCatalog>& catalog_slot() {
    static std::unique_ptr<MessageCatalog> catalog;
    return catalog;
}

void set_program_catalog(std::unique_ptr<MessageCatalog> catalog) { catalog_slot() = std::move(catalog); }
void release_program_catalog() { catalog_slot().reset(); }
const MessageCatalog* program_catalog() { return catalog_slot().get(); }

namespace {

bool is_control(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Escapes every control character, or every one but line breaks and tabs.
std::u16string escaped(std::u16string_view text, bool keep_lines) {
    auto kept = [&](char16_t c) { return !is_control(c) || (keep_lines && (c == u'\n' || c == u'\t')); };
    std::size_t first = 0;
    while (first < text.size() && kept(text[first])) ++first;
    if (first == text.size()) return std::u16string(text);
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string out(text.substr(0, first));
    for (std::size_t i = first; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (kept(c)) {
            out.push_back(c);
            continue;
        }
        out += c < 0x80 ? u"\\x" : u"\\u00";
        out.push_back(digits[(c >> 4) & 15]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace

std::u16string shown(std::u16string_view text) { return escaped(text, false); }

static std::atomic<bool> messages_to_stderr{false};

void print_messages_to_stderr(bool on) { messages_to_stderr = on; }

// One per thread, so a batch worker's capture does not gather what another worker prints.
static thread_local CapturedOutput* capture = nullptr;

// Captures nest: the new one takes over and its destructor puts the outer one back, so they must
// end in reverse order, on the thread that made them.
CapturedOutput::CapturedOutput() : outer_(capture) { capture = this; }
CapturedOutput::~CapturedOutput() { capture = outer_; }

void print_error_text(std::u16string_view text) {
    // Captured text is stored already escaped. Printing it later escapes it again without change,
    // as the only control characters left are line breaks and tabs.
    const std::u16string safe = escaped(text, true);
    if (capture) capture->err.append(safe);
    else platform::write_stderr(safe);
}

void print_text(std::u16string_view text) {
    // Redirected before the capture is consulted, so under a capture this text lands in err rather
    // than out.
    if (messages_to_stderr) return print_error_text(text);
    const std::u16string safe = escaped(text, true);
    if (capture) capture->out.append(safe);
    else platform::write_stdout(safe);
}

void print_message(std::uint32_t index) {
    const MessageCatalog* catalog = program_catalog();
    if (!catalog) return;
    print_text(format_entry(catalog->entry(index), nullptr) + u"\n");
}

void print_message_with(std::uint32_t index, std::u16string_view argument) {
    const MessageCatalog* catalog = program_catalog();
    if (!catalog) return;
    // print_text would let a line break or tab through, so the argument is escaped in full before
    // it joins the line.
    const std::u16string safe = shown(argument);
    const std::u16string_view view(safe);
    print_text(format_entry(catalog->entry(index), &view) + u"\n");
}

}  // namespace zota
