// Text tagged with an encoding chosen at run time. A text is bytes plus a length;
// nothing in it says how it is encoded, so every operation takes the encoding and
// works a character at a time through the CharOps table. Lengths and offsets are
// byte counts; a search that finds nothing gives TEXT_NOT_FOUND.
//
// Every operation stays inside the bytes it is given, whatever they hold: a lead
// unit at the end of a text, a NUL inside a multi-byte character or a length that
// is not a whole number of units is stepped over, never read beyond.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace zota {

enum TextEncoding : std::uint32_t {
    ENC_SJIS = 0,
    ENC_EUCJP = 1,
    ENC_UTF8 = 2,
    ENC_UTF16LE = 3,
    ENC_UTF16BE = 4,
    ENC_UTF32LE = 5,
    ENC_UTF32BE = 6,
};
inline constexpr std::uint32_t ENCODING_COUNT = 7;

inline constexpr std::uint32_t TEXT_NOT_FOUND = 0xFFFFFFFFu;

struct TextView {
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
};

// Owns nothing unless its creator says so.
struct TextBuffer {
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t capacity = 0;

    TextView view() const { return TextView{data, length}; }
    operator TextView() const { return view(); }
};

// The NUL character of every encoding (and more zero bytes than any character has).
inline constexpr std::uint8_t NUL_CHAR[16] = {};

// NUL_CHAR as 1, 2 or 4 bytes: the terminator of the encoding (4 for unknown values).
TextView terminator_of(TextEncoding enc);

// ---- Per-character operations --------------------------------------------------

// True and the character's length when the bytes hold one complete, valid character
// within `available` bytes.
using CharValidateFn = bool (*)(const std::uint8_t* bytes, std::uint32_t available, std::uint32_t& length);
// Length announced by the first code unit alone (which must be readable), 0 for a
// unit that cannot begin a character.
using CharLengthFn = std::uint32_t (*)(const std::uint8_t* bytes);
// -1, 0 or +1. Folding maps A-Z onto a-z and nothing else. Reads no more than the
// lengths given.
using CharCompareFn = int (*)(const std::uint8_t* a, std::uint32_t a_length, const std::uint8_t* b,
                              std::uint32_t b_length, bool fold);
using CharDigitFn = bool (*)(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t& value);
using CharIsLetterFn = bool (*)(const std::uint8_t* bytes, std::uint32_t length);
using CharToAsciiFn = bool (*)(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t* ascii);

// Operation-major: entry op * 7 + encoding.
struct CharOps {
    CharValidateFn char_validate[ENCODING_COUNT];
    CharLengthFn char_length[ENCODING_COUNT];
    CharCompareFn char_compare[ENCODING_COUNT];
    CharDigitFn char_digit[ENCODING_COUNT];
    CharIsLetterFn char_is_letter[ENCODING_COUNT];
    CharToAsciiFn char_to_ascii[ENCODING_COUNT];
};
extern const CharOps CHAR_OPS;

// ---- Character constants -------------------------------------------------------

enum TextConstant : std::uint32_t {
    CHARS_LINE_BREAKS = 0,  // CR, LF
    CHARS_CR = 1,
    CHARS_LF = 2,
    CHARS_BLANKS = 3,          // space, TAB
    CHARS_PATH_SEPARATOR = 4,  // "/" on POSIX, backslash on Windows
    CHARS_EXTENSION_MARK = 5,  // full stop
};
inline constexpr std::uint32_t TEXT_CONSTANT_COUNT = 6;

// The constant written in the encoding's unit size and byte order; an empty view
// for an encoding above 6.
TextView text_constant(TextConstant which, TextEncoding enc);

// ---- Views and buffers ---------------------------------------------------------

// Views a 7-bit ASCII literal in `enc`: the literal itself for the byte encodings,
// else each byte widened into `scratch` (2 or 4 bytes per byte; bytes of 0x80 and
// above are widened unchanged). No terminator is written. With an encoding above 6
// or a scratch too small, `out` is left as it was. Returns `out`.
TextView text_from_literal(TextView& out, std::span<std::uint8_t> scratch, const char* literal,
                           TextEncoding enc);

// Views the text at `text` up to its first NUL code unit, stepping a character at a
// time and stopping also at a NUL inside a character. The caller guarantees a NUL
// code unit at a unit boundary: the scan reads up to it and never beyond.
void text_from_terminated(TextView& out, const std::uint8_t* text, TextEncoding enc);

void buffer_init(TextBuffer& buffer, std::uint8_t* data, std::uint32_t length, std::uint32_t capacity);
void view_copy(TextView source, TextView& destination);

// Appends the whole text, or refuses (false) and changes nothing.
bool buffer_append(TextBuffer& buffer, TextView text);
// Writes the NUL behind the content without counting it in the length; false and
// nothing written when it does not fit.
bool buffer_append_terminator(TextBuffer& buffer, TextEncoding enc);

// ---- Comparison and searching --------------------------------------------------

// Orders a and b over at most `limit` bytes: -1, 0 or +1. A text orders before a
// longer one that begins with it. Where a character fails validation the rest is
// compared byte by byte.
int text_compare(TextView a, TextView b, std::uint32_t limit, bool fold, TextEncoding enc);

// Offset of the last occurrence of `character` (one character), or TEXT_NOT_FOUND.
std::uint32_t text_find_last_char(TextView text, TextView character, TextEncoding enc);
// True when the character of `length` bytes equals one of the characters of `set`.
bool char_in_set(const std::uint8_t* character, std::uint32_t length, TextView set, TextEncoding enc);
// Offset of the last character that is not in `set`, or TEXT_NOT_FOUND.
std::uint32_t text_find_last_not_in_set(TextView text, TextView set, TextEncoding enc);
// Offset of the first occurrence of `pattern` (0 for an empty one), or TEXT_NOT_FOUND.
std::uint32_t text_find(TextView text, TextView pattern, TextEncoding enc);

// Replaces every occurrence of `pattern` in place, front to back.
void buffer_replace_all(TextBuffer& buffer, TextView pattern, TextView replacement, TextEncoding enc);

// ---- Lines, blanks, numbers, paths ---------------------------------------------

// Cuts the first line off `text`. CR LF, a lone CR and a lone LF each end a line.
// True when more text follows the break.
bool text_split_line(TextView text, TextView& line, TextView& rest, TextEncoding enc);
// Strips spaces and TABs from both ends; all blanks give an empty view at the start.
void text_trim(TextView text, TextView& trimmed, TextEncoding enc);
// An unsigned decimal number between optional blanks; wraps modulo 2^32. On false
// `value` is untouched.
bool text_parse_decimal(TextView text, std::uint32_t& value, TextEncoding enc);

// Directory (up to and including the last separator, or empty) and name; either
// output may be null.
void path_split_name(TextView path, TextView* directory, TextView* name, TextEncoding enc);
// Directory, base name (before the last full stop of the name) and extension (after
// it, or empty at the name's end); any output may be null.
void path_split_extension(TextView path, TextView* directory, TextView* base, TextView* extension,
                          TextEncoding enc);

// Scans `length` bytes for `character` (which must hold the bytes its first unit
// announces), validating every character on the way. True with the offset of the
// first occurrence, or TEXT_NOT_FOUND when there is none; false with the offset of
// the first character that is not valid in `enc`.
bool text_find_char_validated(const std::uint8_t* data, std::uint32_t length, const std::uint8_t* character,
                              std::uint32_t& position, TextEncoding enc);

// ---- Conversion ----------------------------------------------------------------

// Converts `source` and appends it to `destination`, or only measures when
// `destination` is null; any two of the seven encodings. Returns the bytes
// produced, or -1 (destination length back to its value at entry) for a character
// that does not validate in the source encoding or has no form in the destination
// encoding, a character cut off by the end of the source, a lack of room or an
// encoding above 6. Between the two byte orders of UTF-16 or of UTF-32 the units
// are reversed unchecked, and nothing is written unless all of them fit.
std::int32_t convert_text(TextView source, TextEncoding source_enc, TextBuffer* destination,
                          TextEncoding destination_enc);

// A converted text in a block of its own: `buffer.length` counts the text, and the
// destination's terminator stands right behind it.
struct OwnedTextBuffer {
    std::unique_ptr<std::uint8_t[]> block;
    TextBuffer buffer;

    TextView view() const { return buffer.view(); }
    operator TextView() const { return view(); }
};

// Measures, allocates exactly text + terminator, converts and terminates. On false
// `out` is left as it was.
bool convert_to_new_buffer(OwnedTextBuffer& out, TextEncoding destination_enc, TextView source,
                           TextEncoding source_enc);

}  // namespace zota
