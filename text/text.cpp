// Whole-text operations over the CharOps table.
#include "text/text.h"

#include <array>
#include <cstring>

#include "base/bytes.h"

namespace zota {
namespace {

// Must hold before CHAR_OPS or CONSTANTS is indexed, since both have ENCODING_COUNT entries per
// row or table.
bool known(TextEncoding enc) { return enc < ENCODING_COUNT; }

// Code unit size; unknown encodings are stepped over in 4-byte units, the width of
// their terminator.
std::uint32_t unit_size(TextEncoding enc) {
    // The comparisons lean on the numbering of TextEncoding: 0 to 2 work in bytes, 3 and 4 in
    // 2-byte units, and whatever is above takes 4. Renumbering the enum would break them.
    if (enc <= ENC_UTF8) return 1;
    if (enc <= ENC_UTF16BE) return 2;
    return 4;
}

// Bytes the character at p takes when walking a text with `remaining` bytes left
// (remaining > 0): its announced length, clipped to what is left. A unit that cannot
// begin a character is stepped over alone, and a partial unit at the end is taken
// whole, so a walk always advances and never leaves the text.
std::uint32_t char_span(const std::uint8_t* p, std::uint32_t remaining, TextEncoding enc) {
    const std::uint32_t unit = unit_size(enc);
    // Has to come before the char_length call, which reads a whole first unit.
    if (remaining < unit) return remaining;
    std::uint32_t n = known(enc) ? CHAR_OPS.char_length[enc](p) : 0;
    if (n == 0) n = unit;
    // A lead byte that announces 3 bytes with only 2 left gives 2, which ends the walk exactly at
    // the end of the text.
    return n < remaining ? n : remaining;
}

int char_cmp(const std::uint8_t* a, std::uint32_t la, const std::uint8_t* b, std::uint32_t lb, bool fold,
             TextEncoding enc) {
    if (known(enc)) return CHAR_OPS.char_compare[enc](a, la, b, lb, fold);
    // An unknown encoding has no table entry, so its units are ordered as raw bytes, a shorter one
    // before a longer one that begins with it, and fold has no effect. Only the sign of memcmp is
    // defined, hence the reduction to -1 or 1.
    const std::uint32_t n = la < lb ? la : lb;
    const int r = n ? std::memcmp(a, b, n) : 0;
    if (r != 0) return r < 0 ? -1 : 1;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

bool char_valid(const std::uint8_t* p, std::uint32_t available, std::uint32_t& length, TextEncoding enc) {
    // With an unknown encoding nothing validates and length is not written. That sends
    // text_compare straight to its byte loop and makes text_find_char_validated stop at offset 0
    // of a non-empty text.
    return known(enc) && CHAR_OPS.char_validate[enc](p, available, length);
}

// ---- Character constants ----

#ifdef _WIN32
constexpr char PATH_SEPARATOR = '\\';
#else
constexpr char PATH_SEPARATOR = '/';
#endif

struct ConstantBytes {
    // Eight bytes fit the longest case, two characters of 4 bytes each; a constant of three
    // characters would need more.
    std::uint8_t bytes[8] = {};
    std::uint32_t length = 0;
};

using ConstantTable = std::array<std::array<ConstantBytes, TEXT_CONSTANT_COUNT>, ENCODING_COUNT>;

constexpr ConstantTable build_constants() {
    const char separator[2] = {PATH_SEPARATOR, 0};
    // The order must follow TextConstant, whose values index this list.
    const char* chars[TEXT_CONSTANT_COUNT] = {"\r\n", "\r", "\n", " \t", separator, "."};
    ConstantTable table{};
    for (std::uint32_t e = 0; e < ENCODING_COUNT; ++e) {
        // Same rule as unit_size, written out because that function is not constexpr and this one
        // runs at compile time.
        const std::uint32_t unit = e <= ENC_UTF8 ? 1 : (e <= ENC_UTF16BE ? 2 : 4);
        const bool big_endian = e == ENC_UTF16BE || e == ENC_UTF32BE;
        for (std::uint32_t c = 0; c < TEXT_CONSTANT_COUNT; ++c) {
            ConstantBytes& out = table[e][c];
            for (const char* s = chars[c]; *s; ++s) {
                // The array starts zeroed, so only the low byte of each unit is stored, last in
                // the unit for big-endian and first otherwise. CR LF becomes 00 0D 00 0A in
                // UTF-16BE and 0D 00 0A 00 in UTF-16LE.
                out.bytes[out.length + (big_endian ? unit - 1 : 0)] = static_cast<std::uint8_t>(*s);
                out.length += unit;
            }
        }
    }
    return table;
}

constexpr ConstantTable CONSTANTS = build_constants();

// Writes one code unit of value v in the encoding's width and byte order.
void put_unit(std::uint8_t* p, std::uint32_t v, TextEncoding enc) {
    switch (enc) {
        case ENC_UTF16LE: put_le16(p, 0, static_cast<std::uint16_t>(v)); break;
        case ENC_UTF16BE: put_be16(p, 0, static_cast<std::uint16_t>(v)); break;
        case ENC_UTF32LE: put_le32(p, 0, v); break;
        case ENC_UTF32BE: put_be32(p, 0, v); break;
        default: p[0] = static_cast<std::uint8_t>(v); break;
    }
}

bool unit_is_nul(const std::uint8_t* p, std::uint32_t unit) {
    for (std::uint32_t i = 0; i < unit; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// Checks nothing: from + length must stay within t.length, which callers ensure by clamping or by
// using offsets from a walk.
TextView sub(TextView t, std::uint32_t from, std::uint32_t length) { return TextView{t.data + from, length}; }

}  // namespace

TextView terminator_of(TextEncoding enc) { return TextView{NUL_CHAR, unit_size(enc)}; }

TextView text_constant(TextConstant which, TextEncoding enc) {
    // The empty view matches no character, so with an unknown encoding text_split_line finds no
    // break, text_trim strips nothing and path_split_name treats the whole path as the name.
    if (!known(enc) || which >= TEXT_CONSTANT_COUNT) return TextView{NUL_CHAR, 0};
    const ConstantBytes& c = CONSTANTS[enc][which];
    return TextView{c.bytes, c.length};
}

// ---- Views and buffers ----

TextView text_from_literal(TextView& out, std::span<std::uint8_t> scratch, const char* literal,
                           TextEncoding enc) {
    if (!known(enc)) return out;
    const std::size_t count = std::strlen(literal);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(literal);
    const std::uint32_t unit = unit_size(enc);
    // Keeps count * unit within 32 bits; at 2 bytes a unit the largest count accepted is
    // 0x7FFFFFFF.
    if (count > TEXT_NOT_FOUND / unit) return out;
    if (unit == 1) {
        // Here the view points at the literal itself, while the wider encodings point into
        // scratch, so whichever one is used must outlive the view.
        out = TextView{bytes, static_cast<std::uint32_t>(count)};
        return out;
    }
    if (scratch.size() < count * unit) return out;
    for (std::size_t i = 0; i < count; ++i) put_unit(scratch.data() + i * unit, bytes[i], enc);
    out = TextView{scratch.data(), static_cast<std::uint32_t>(count * unit)};
    return out;
}

void text_from_terminated(TextView& out, const std::uint8_t* text, TextEncoding enc) {
    // One unit at a time, so the scan stops at the first NUL unit even where a lead
    // unit announced a longer character, and reads nothing behind that NUL.
    const std::uint32_t unit = unit_size(enc);
    std::uint32_t pos = 0;
    while (!unit_is_nul(text + pos, unit)) {
        std::uint32_t n = known(enc) ? CHAR_OPS.char_length[enc](text + pos) : 0;
        if (n < unit) n = unit;
        std::uint32_t k = unit;
        while (k < n && !unit_is_nul(text + pos + k, unit)) k += unit;
        // k counts the bytes found free of a NUL unit. If a byte announces 3 bytes and the next
        // one is NUL, k stops at 1 and pos lands on that NUL, which stays out of the view.
        pos += k;
        if (k < n) break;  // NUL inside the character
    }
    out = TextView{text, pos};
}

void buffer_init(TextBuffer& buffer, std::uint8_t* data, std::uint32_t length, std::uint32_t capacity) {
    buffer.data = data;
    buffer.length = length;
    buffer.capacity = capacity;
}

void view_copy(TextView source, TextView& destination) { destination = source; }

bool buffer_append(TextBuffer& buffer, TextView text) {
    // Summed in 64 bits, because a 32-bit sum could wrap and pass the capacity test.
    if (std::uint64_t{buffer.length} + text.length > buffer.capacity) return false;
    // memmove allows the text to overlap the buffer, and the length test keeps an empty view's
    // null pointer away from it.
    if (text.length != 0) std::memmove(buffer.data + buffer.length, text.data, text.length);
    buffer.length += text.length;
    return true;
}

bool buffer_append_terminator(TextBuffer& buffer, TextEncoding enc) {
    const std::uint32_t width = unit_size(enc);
    if (std::uint64_t{buffer.length} + width > buffer.capacity) return false;
    // Since the length stays put, a later buffer_append writes over this terminator.
    std::memset(buffer.data + buffer.length, 0, width);
    return true;
}

// ---- Comparison and searching ----

int text_compare(TextView a, TextView b, std::uint32_t limit, bool fold, TextEncoding enc) {
    std::uint32_t pos = 0;
    if (limit == 0) return 0;
    for (;;) {
        if (pos >= a.length) return pos < b.length ? -1 : 0;
        if (pos >= b.length) return 1;
        // Cannot wrap, as pos is below limit whenever the loop gets here. Clipping to room means a
        // character that straddles the limit fails to validate: with 3-byte characters and a limit
        // of 4, the second has 1 byte of room and is left to the byte loop.
        const std::uint32_t room = limit - pos;
        const std::uint32_t avail_a = a.length - pos < room ? a.length - pos : room;
        const std::uint32_t avail_b = b.length - pos < room ? b.length - pos : room;
        std::uint32_t la = 0, lb = 0;
        if (!char_valid(a.data + pos, avail_a, la, enc) || !char_valid(b.data + pos, avail_b, lb, enc)) break;
        const int r = char_cmp(a.data + pos, la, b.data + pos, lb, fold, enc);
        if (r != 0) return r;
        // One offset serves both texts, which relies on characters that compare equal having the
        // same length.
        pos += la;
        if (pos >= limit) return 0;
    }
    // A character that does not validate: the rest goes byte by byte.
    for (; pos < limit; ++pos) {
        if (pos >= a.length) return pos < b.length ? -1 : 0;
        if (pos >= b.length) return 1;
        // Folding no longer applies here, so A and a differ in this part even when fold is set.
        if (a.data[pos] != b.data[pos]) return a.data[pos] < b.data[pos] ? -1 : 1;
    }
    return 0;
}

bool char_in_set(const std::uint8_t* character, std::uint32_t length, TextView set, TextEncoding enc) {
    for (std::uint32_t off = 0; off < set.length;) {
        const std::uint32_t n = char_span(set.data + off, set.length - off, enc);
        if (char_cmp(character, length, set.data + off, n, false, enc) == 0) return true;
        off += n;
    }
    return false;
}

std::uint32_t text_find_last_char(TextView text, TextView character, TextEncoding enc) {
    std::uint32_t last = TEXT_NOT_FOUND;
    // Walks forward from the start although the last match is wanted, because a character boundary
    // cannot be told from behind. In Shift-JIS, 83 5C is one character whose second byte equals a
    // backslash, and a backward byte scan would take it for a separator.
    for (std::uint32_t off = 0; off < text.length;) {
        const std::uint32_t n = char_span(text.data + off, text.length - off, enc);
        if (char_cmp(text.data + off, n, character.data, character.length, false, enc) == 0) last = off;
        off += n;
    }
    return last;
}

std::uint32_t text_find_last_not_in_set(TextView text, TextView set, TextEncoding enc) {
    std::uint32_t last = TEXT_NOT_FOUND;
    for (std::uint32_t off = 0; off < text.length;) {
        const std::uint32_t n = char_span(text.data + off, text.length - off, enc);
        // Overwritten at each hit, so blanks between words do not matter: for "a b " in a byte
        // encoding the result is 2.
        if (!char_in_set(text.data + off, n, set, enc)) last = off;
        off += n;
    }
    return last;
}

std::uint32_t text_find(TextView text, TextView pattern, TextEncoding enc) {
    if (pattern.length == 0) return 0;
    const std::uint32_t first = char_span(pattern.data, pattern.length, enc);
    std::uint32_t off = 0;
    // off never passes text.length, because char_span clips each step, so the subtraction cannot
    // wrap.
    while (text.length - off >= pattern.length) {
        std::uint32_t n = 0;
        // Skips ahead to a character equal to the pattern's first one; only there is the whole
        // pattern compared.
        for (; off < text.length; off += n) {
            n = char_span(text.data + off, text.length - off, enc);
            if (char_cmp(text.data + off, n, pattern.data, first, false, enc) == 0) break;
        }
        if (off >= text.length || text.length - off < pattern.length) return TEXT_NOT_FOUND;
        // Limiting the comparison to pattern.length turns it into a prefix test, so text behind
        // the match does not count.
        if (text_compare(sub(text, off, text.length - off), pattern, pattern.length, false, enc) == 0) return off;
        // A failed candidate costs one character, not the pattern's length, so overlapping starts
        // are still tried: "aab" in "aaab" fails at 0 and matches at 1.
        off += n;
    }
    return TEXT_NOT_FOUND;
}

void buffer_replace_all(TextBuffer& buffer, TextView pattern, TextView replacement, TextEncoding enc) {
    if (buffer.length == 0 || pattern.length == 0) return;
    // Working in place, the text may only shrink or keep its size: a longer
    // replacement is refused and the buffer left unchanged.
    if (replacement.length > pattern.length) return;
    // The original length is kept apart because buffer.length is rewritten during the loop. src
    // reads and w writes, and as a replacement is never longer than the pattern, w never overtakes
    // src and unread text stays intact. Pattern and replacement should not lie inside the buffer,
    // whose bytes move while both are still in use.
    const std::uint32_t end = buffer.length;
    std::uint32_t src = 0, w = 0;
    for (;;) {
        const TextView source{buffer.data + src, end - src};
        const std::uint32_t found = text_find(source, pattern, enc);
        const std::uint32_t k = found == TEXT_NOT_FOUND ? source.length : found;
        // Moves the stretch before the match down over the gap left so far. With "--" replaced by
        // "-", "a--b--c" goes through w = 2, src = 3 and w = 4, src = 6, then ends as "a-b-c" with
        // length 5.
        if (k != 0 && w != src) std::memmove(buffer.data + w, buffer.data + src, k);
        if (found == TEXT_NOT_FOUND) {
            buffer.length = w + k;
            return;
        }
        if (replacement.length != 0) std::memmove(buffer.data + w + k, replacement.data, replacement.length);
        w += k + replacement.length;
        // Set on each pass because the return below, taken when a match ends the text, leaves no
        // later chance to do it.
        buffer.length = w;
        src += k + pattern.length;
        if (src >= end) return;
    }
}

// ---- Lines, blanks, numbers, paths ----

bool text_split_line(TextView text, TextView& line, TextView& rest, TextEncoding enc) {
    const TextView breaks = text_constant(CHARS_LINE_BREAKS, enc);
    for (std::uint32_t off = 0; off < text.length;) {
        const std::uint8_t* p = text.data + off;
        const std::uint32_t n = char_span(p, text.length - off, enc);
        if (!char_in_set(p, n, breaks, enc)) {
            off += n;
            continue;
        }
        line = sub(text, 0, off);
        std::uint32_t after = off + n;
        const TextView cr = text_constant(CHARS_CR, enc);
        // Only a CR may take a following LF with it, so LF CR counts as two breaks.
        if (after < text.length && char_cmp(p, n, cr.data, cr.length, false, enc) == 0) {
            const TextView lf = text_constant(CHARS_LF, enc);
            const std::uint32_t m = char_span(text.data + after, text.length - after, enc);
            if (char_cmp(text.data + after, m, lf.data, lf.length, false, enc) == 0) after += m;
        }
        rest = sub(text, after, text.length - after);
        // A break at the very end leaves nothing to read, so "a" CR LF gives the line "a" and
        // false, with no empty last line. Since text is passed by value, a caller may hand in the
        // same view as text and rest to loop over lines.
        return rest.length != 0;
    }
    line = text;
    rest = sub(text, text.length, 0);
    return false;
}

void text_trim(TextView text, TextView& trimmed, TextEncoding enc) {
    const TextView blanks = text_constant(CHARS_BLANKS, enc);
    std::uint32_t start = 0;
    while (start < text.length) {
        const std::uint32_t n = char_span(text.data + start, text.length - start, enc);
        if (!char_in_set(text.data + start, n, blanks, enc)) break;
        start += n;
    }
    if (start >= text.length) {
        trimmed = sub(text, 0, 0);
        return;
    }
    // A non-blank character was found above and this walk takes the same steps, so the result
    // cannot be TEXT_NOT_FOUND.
    const std::uint32_t last = text_find_last_not_in_set(text, blanks, enc);
    const std::uint32_t end = last + char_span(text.data + last, text.length - last, enc);
    trimmed = sub(text, start, end - start);
}

bool text_parse_decimal(TextView text, std::uint32_t& value, TextEncoding enc) {
    TextView t;
    text_trim(text, t, enc);
    // Text made only of blanks is no number, and the encoding must be known before char_digit is
    // indexed below.
    if (t.length == 0 || !known(enc)) return false;
    std::uint32_t v = 0;
    for (std::uint32_t off = 0; off < t.length;) {
        const std::uint32_t n = char_span(t.data + off, t.length - off, enc);
        std::uint32_t digit = 0;
        if (!CHAR_OPS.char_digit[enc](t.data + off, n, digit)) return false;
        v = v * 10 + digit;  // wraps modulo 2^32 by design
        off += n;
    }
    // Stored only once each character has proved to be a digit; "12x" gets v as far as 12 and then
    // drops it.
    value = v;
    return true;
}

void path_split_name(TextView path, TextView* directory, TextView* name, TextEncoding enc) {
    const TextView separator = text_constant(CHARS_PATH_SEPARATOR, enc);
    const std::uint32_t i = text_find_last_char(path, separator, enc);
    std::uint32_t split = 0;
    if (i != TEXT_NOT_FOUND) {
        // The separator stays with the directory: in a byte encoding "dir/name" has it at 3 on
        // POSIX, so split is 4. With no separator, split stays 0 and the whole path is the name.
        split = i + separator.length;
        // Keeps the length subtraction below from wrapping.
        if (split > path.length) split = path.length;
    }
    if (directory) *directory = sub(path, 0, split);
    if (name) *name = sub(path, split, path.length - split);
}

void path_split_extension(TextView path, TextView* directory, TextView* base, TextView* extension,
                          TextEncoding enc) {
    // A local view, since the extension is searched for in the name alone: on POSIX "a.b/c" has
    // the base "c" and no extension.
    TextView name;
    path_split_name(path, directory, &name, enc);
    const TextView mark = text_constant(CHARS_EXTENSION_MARK, enc);
    const std::uint32_t d = text_find_last_char(name, mark, enc);
    if (d == TEXT_NOT_FOUND) {
        if (base) *base = name;
        if (extension) *extension = sub(name, name.length, 0);
        return;
    }
    std::uint32_t after = d + mark.length;
    if (after > name.length) after = name.length;
    // The last mark decides, and it belongs to neither part: "a.tar.gz" gives "a.tar" and "gz",
    // while ".profile" gives an empty base and "profile".
    if (base) *base = sub(name, 0, d);
    if (extension) *extension = sub(name, after, name.length - after);
}

bool text_find_char_validated(const std::uint8_t* data, std::uint32_t length, const std::uint8_t* character,
                              std::uint32_t& position, TextEncoding enc) {
    const std::uint32_t c = known(enc) ? CHAR_OPS.char_length[enc](character) : 0;
    for (std::uint32_t off = 0; off < length;) {
        std::uint32_t n = 0;
        // Validation comes before the comparison, so an invalid character ahead of the first match
        // is reported, while one behind it is never reached.
        if (!char_valid(data + off, length - off, n, enc)) {
            position = off;
            return false;
        }
        if (char_cmp(data + off, n, character, c, false, enc) == 0) {
            position = off;
            return true;
        }
        off += n;
    }
    // True here says only that the whole text validated, so callers must also test position before
    // using it as an offset.
    position = TEXT_NOT_FOUND;
    return true;
}

}  // namespace zota
