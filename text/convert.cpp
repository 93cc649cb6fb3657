// Conversion between any two of the seven encodings.
//
// A conversion walks the source one character at a time. The source side reads a
// character and says how many bytes it took: Shift-JIS and EUC-JP sources give a
// Shift-JIS character, the UTF sources a Unicode value. The destination side writes
// either kind in its own encoding, or reports that it cannot. The walk stores the
// bytes behind the destination's content (or only counts them when measuring) and
// on the first failure puts the destination length back and gives -1.
//
// Shift-JIS and Unicode meet only in the fixed code-page-932 table (cp932.h), never
// in the host's locale. Shift-JIS and EUC-JP are converted to each other by the
// arithmetic between Shift-JIS codes and JIS X 0208 rows and cells, without going
// through Unicode, so every row and cell maps, assigned or not.
//
// Sources that do not validate: every character of a Shift-JIS, EUC-JP or UTF-8
// source must be one that char_validate accepts, or the conversion fails. A bad
// trail or continuation byte, an overlong or surrogate UTF-8 form and a character
// cut off by the end of the source are failures, never guessed at or replaced, and
// no byte past the source is read.
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "base/bytes.h"
#include "text/char_rules.h"
#include "text/cp932.h"
#include "text/text.h"

namespace zota {
namespace {

// The result is a signed 32-bit byte count.
constexpr std::uint64_t MAX_PRODUCED = 0x7FFFFFFF;

// The most bytes one character takes in any encoding (a UTF-8 or UTF-32 character,
// a UTF-16 pair).
constexpr std::uint32_t MAX_CHAR_BYTES = 4;

constexpr bool is_surrogate(std::uint32_t v) { return v >= 0xD800 && v <= 0xDFFF; }
constexpr bool is_high_surrogate(std::uint32_t v) { return v >= 0xD800 && v <= 0xDBFF; }
constexpr bool is_low_surrogate(std::uint32_t v) { return v >= 0xDC00 && v <= 0xDFFF; }

// One Shift-JIS character: one byte, or lead and trail.
struct SjisChar {
    std::uint8_t bytes[2] = {};
    std::uint32_t length = 0;
};

// ---- Shift-JIS <-> Unicode (code page 932) ----

// The wide character of a Shift-JIS character; false when code page 932 has none.
bool sjis_to_unicode(const SjisChar& c, std::uint32_t& value) {
    if (c.length == 1 && c.bytes[0] == 0) {
        value = 0;
        return true;
    }
    value = cp932_to_unicode(c.bytes, c.length);
    return value != 0;
}

// The Shift-JIS form of a Unicode value; false when code page 932 has none (nothing
// above 0xFFFF, no surrogate half).
bool unicode_to_sjis(std::uint32_t value, SjisChar& c) {
    if (value > 0xFFFF) return false;
    c.length = cp932_from_unicode(static_cast<std::uint16_t>(value), c.bytes);
    return c.length != 0;
}

// ---- Shift-JIS <-> EUC-JP ----

// Half-width katakana take the 8E prefix, other single bytes are copied, and a
// two-byte character goes to its JIS X 0208 row and cell plus 0x80. Leads F0-FC lie
// beyond row 0x7E and have no EUC-JP form: 0.
std::uint32_t sjis_to_eucjp(const SjisChar& c, std::uint8_t* out) {
    const std::uint32_t s1 = c.bytes[0];
    if (c.length == 1) {
        if (s1 >= 0xA1 && s1 <= 0xDF) {
            out[0] = 0x8E;
            out[1] = static_cast<std::uint8_t>(s1);
            return 2;
        }
        out[0] = static_cast<std::uint8_t>(s1);
        return 1;
    }
    const std::uint32_t s2 = c.bytes[1];
    const std::uint32_t lead = s1 >= 0xE0 ? s1 - 0x40 : s1;
    const std::uint32_t d = s2 - 0x40 - (s2 >= 0x80 ? 1 : 0);  // 0..0xBB: two rows of 94 cells
    const std::uint32_t row = 2 * lead - 0xE1 + d / 94;
    const std::uint32_t cell = d % 94 + 0x21;
    if (row < 0x21 || row > 0x7E) return 0;
    out[0] = static_cast<std::uint8_t>(row + 0x80);
    out[1] = static_cast<std::uint8_t>(cell + 0x80);
    return 2;
}

// Row and cell (0x21-0x7E each) to their two Shift-JIS bytes.
SjisChar jis_to_sjis(std::uint32_t row, std::uint32_t cell) {
    SjisChar c;
    c.length = 2;
    c.bytes[0] = static_cast<std::uint8_t>(((row + 1) >> 1) + (row <= 0x5E ? 0x70 : 0xB0));
    std::uint32_t trail;
    if (row & 1) {
        trail = cell + 0x1F;
        if (trail >= 0x7F) ++trail;  // the trail range skips 0x7F
    } else {
        trail = cell + 0x7E;
    }
    c.bytes[1] = static_cast<std::uint8_t>(trail);
    return c;
}

// ---- Source side: one character at p, with remaining > 0 bytes left ----

template <TextEncoding E>
struct Reader;

template <>
struct Reader<ENC_SJIS> {
    using Char = SjisChar;
    static bool read(const std::uint8_t* p, std::uint32_t remaining, SjisChar& c, std::uint32_t& consumed) {
        if (!char_rules::sjis_validate(p, remaining, consumed)) return false;
        c.length = consumed;
        c.bytes[0] = p[0];
        if (consumed == 2) c.bytes[1] = p[1];
        return true;
    }
};

template <>
struct Reader<ENC_EUCJP> {
    using Char = SjisChar;
    static bool read(const std::uint8_t* p, std::uint32_t remaining, SjisChar& c, std::uint32_t& consumed) {
        if (!char_rules::eucjp_validate(p, remaining, consumed)) return false;
        if (consumed == 1) {
            c.length = 1;
            c.bytes[0] = p[0];
        } else if (p[0] == 0x8E) {  // half-width katakana
            c.length = 1;
            c.bytes[0] = p[1];
        } else if (consumed == 2) {
            c = jis_to_sjis(p[0] - 0x80u, p[1] - 0x80u);
        } else {
            return false;  // 8F: JIS X 0212, which Shift-JIS cannot hold
        }
        return true;
    }
};

template <>
struct Reader<ENC_UTF8> {
    using Char = std::uint32_t;
    static bool read(const std::uint8_t* p, std::uint32_t remaining, std::uint32_t& value,
                     std::uint32_t& consumed) {
        if (!char_rules::utf8_validate(p, remaining, consumed)) return false;
        switch (consumed) {
            case 1: value = p[0]; break;
            case 2: value = (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu); break;
            case 3: value = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu); break;
            default:
                value = (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
                break;
        }
        return true;
    }
};

// Surrogate halves are paired; a lone half, or a high half cut off by the end of
// the source, fails. Towards Shift-JIS and EUC-JP this is the same as passing each
// unit on alone, since code page 932 maps no surrogate half.
template <bool BE>
struct Utf16Reader {
    using Char = std::uint32_t;
    static std::uint32_t unit(const std::uint8_t* p, std::size_t off) { return BE ? be16(p, off) : le16(p, off); }
    static bool read(const std::uint8_t* p, std::uint32_t remaining, std::uint32_t& value,
                     std::uint32_t& consumed) {
        if (remaining < 2) return false;
        const std::uint32_t first = unit(p, 0);
        if (is_low_surrogate(first)) return false;
        if (!is_high_surrogate(first)) {
            value = first;
            consumed = 2;
            return true;
        }
        if (remaining < 4) return false;
        const std::uint32_t second = unit(p, 2);
        if (!is_low_surrogate(second)) return false;
        value = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
        consumed = 4;
        return true;
    }
};
template <>
struct Reader<ENC_UTF16LE> : Utf16Reader<false> {};
template <>
struct Reader<ENC_UTF16BE> : Utf16Reader<true> {};

// The value as it stands; the destination side refuses what it cannot hold.
template <bool BE>
struct Utf32Reader {
    using Char = std::uint32_t;
    static bool read(const std::uint8_t* p, std::uint32_t remaining, std::uint32_t& value,
                     std::uint32_t& consumed) {
        if (remaining < 4) return false;
        value = BE ? be32(p, 0) : le32(p, 0);
        consumed = 4;
        return true;
    }
};
template <>
struct Reader<ENC_UTF32LE> : Utf32Reader<false> {};
template <>
struct Reader<ENC_UTF32BE> : Utf32Reader<true> {};

// ---- Destination side: bytes written to out (MAX_CHAR_BYTES), 0 = cannot ----

template <TextEncoding E>
struct Writer;

template <>
struct Writer<ENC_SJIS> {
    static std::uint32_t write(const SjisChar& c, std::uint8_t* out) {
        out[0] = c.bytes[0];
        if (c.length == 2) out[1] = c.bytes[1];
        return c.length;
    }
    static std::uint32_t write(std::uint32_t value, std::uint8_t* out) {
        SjisChar c;
        return unicode_to_sjis(value, c) ? write(c, out) : 0;
    }
};

template <>
struct Writer<ENC_EUCJP> {
    static std::uint32_t write(const SjisChar& c, std::uint8_t* out) { return sjis_to_eucjp(c, out); }
    static std::uint32_t write(std::uint32_t value, std::uint8_t* out) {
        SjisChar c;
        return unicode_to_sjis(value, c) ? sjis_to_eucjp(c, out) : 0;
    }
};

// The UTF encodings take Shift-JIS through code page 932. Surrogate values (which
// only a UTF-32 source can hold) are refused: UTF-8 has no form for them, and in
// UTF-16 a high and a low one would fuse into a different character.
template <typename Derived>
struct UnicodeWriter {
    static std::uint32_t write(const SjisChar& c, std::uint8_t* out) {
        std::uint32_t value = 0;
        return sjis_to_unicode(c, value) ? Derived::write(value, out) : 0;
    }
};

template <>
struct Writer<ENC_UTF8> : UnicodeWriter<Writer<ENC_UTF8>> {
    using UnicodeWriter::write;
    static std::uint32_t write(std::uint32_t v, std::uint8_t* out) {
        if (v < 0x80) {
            out[0] = static_cast<std::uint8_t>(v);
            return 1;
        }
        if (v < 0x800) {
            out[0] = static_cast<std::uint8_t>(0xC0 | v >> 6);
            out[1] = static_cast<std::uint8_t>(0x80 | (v & 0x3F));
            return 2;
        }
        if (v < 0x10000) {
            if (is_surrogate(v)) return 0;
            out[0] = static_cast<std::uint8_t>(0xE0 | v >> 12);
            out[1] = static_cast<std::uint8_t>(0x80 | (v >> 6 & 0x3F));
            out[2] = static_cast<std::uint8_t>(0x80 | (v & 0x3F));
            return 3;
        }
        if (v > 0x10FFFF) return 0;
        out[0] = static_cast<std::uint8_t>(0xF0 | v >> 18);
        out[1] = static_cast<std::uint8_t>(0x80 | (v >> 12 & 0x3F));
        out[2] = static_cast<std::uint8_t>(0x80 | (v >> 6 & 0x3F));
        out[3] = static_cast<std::uint8_t>(0x80 | (v & 0x3F));
        return 4;
    }
};

template <bool BE>
struct Utf16Writer : UnicodeWriter<Utf16Writer<BE>> {
    using UnicodeWriter<Utf16Writer<BE>>::write;
    static void put(std::uint8_t* out, std::size_t off, std::uint32_t unit) {
        if (BE) put_be16(out, off, static_cast<std::uint16_t>(unit));
        else put_le16(out, off, static_cast<std::uint16_t>(unit));
    }
    static std::uint32_t write(std::uint32_t v, std::uint8_t* out) {
        if (v <= 0xFFFF) {
            if (is_surrogate(v)) return 0;
            put(out, 0, v);
            return 2;
        }
        if (v > 0x10FFFF) return 0;
        put(out, 0, 0xD800 + ((v - 0x10000) >> 10));
        put(out, 2, 0xDC00 + (v & 0x3FF));
        return 4;
    }
};
template <>
struct Writer<ENC_UTF16LE> : Utf16Writer<false> {};
template <>
struct Writer<ENC_UTF16BE> : Utf16Writer<true> {};

// Every value a source can yield here is at most 0x10FFFF and no surrogate: the
// UTF-16 and UTF-8 readers decode only well-formed characters, code page 932 only
// maps below 0x10000, and UTF-32 to UTF-32 never comes this way.
template <bool BE>
struct Utf32Writer : UnicodeWriter<Utf32Writer<BE>> {
    using UnicodeWriter<Utf32Writer<BE>>::write;
    static std::uint32_t write(std::uint32_t v, std::uint8_t* out) {
        if (BE) put_be32(out, 0, v);
        else put_le32(out, 0, v);
        return 4;
    }
};
template <>
struct Writer<ENC_UTF32LE> : Utf32Writer<false> {};
template <>
struct Writer<ENC_UTF32BE> : Utf32Writer<true> {};

// ---- The walks ----

using Converter = std::int32_t (*)(TextView source, TextBuffer* destination);

template <TextEncoding From, TextEncoding To>
std::int32_t convert_walk(TextView source, TextBuffer* destination) {
    const std::uint32_t entry_length = destination ? destination->length : 0;
    auto fail = [&] {
        if (destination) destination->length = entry_length;
        return std::int32_t{-1};
    };
    std::uint64_t total = 0;
    for (std::uint32_t off = 0; off < source.length;) {
        typename Reader<From>::Char c{};
        std::uint32_t consumed = 0;
        if (!Reader<From>::read(source.data + off, source.length - off, c, consumed)) return fail();
        std::uint8_t bytes[MAX_CHAR_BYTES];
        const std::uint32_t produced = Writer<To>::write(c, bytes);
        if (produced == 0) return fail();
        total += produced;
        if (total > MAX_PRODUCED) return fail();
        if (destination) {
            if (std::uint64_t{destination->length} + produced > destination->capacity) return fail();
            std::uint8_t* out = destination->data + destination->length;
            for (std::uint32_t i = 0; i < produced; ++i) out[i] = bytes[i];
            destination->length += produced;
        }
        off += consumed;
    }
    return static_cast<std::int32_t>(total);
}

std::int32_t copy_text(TextView source, TextBuffer* destination) {
    if (source.length > MAX_PRODUCED) return -1;
    if (destination && !buffer_append(*destination, source)) return -1;
    return static_cast<std::int32_t>(source.length);
}

// The other byte order of the same encoding: whole units only, all or nothing. Each
// unit is loaded before it is stored, so a conversion in place works too.
template <std::uint32_t Unit>
std::int32_t reverse_units(TextView source, TextBuffer* destination) {
    if (source.length % Unit != 0 || source.length > MAX_PRODUCED) return -1;
    if (destination) {
        if (std::uint64_t{destination->length} + source.length > destination->capacity) return -1;
        std::uint8_t* out = destination->data + destination->length;
        for (std::uint32_t i = 0; i < source.length; i += Unit) {
            if constexpr (Unit == 2) put_be16(out, i, le16(source.data, i));
            else put_be32(out, i, le32(source.data, i));
        }
        destination->length += source.length;
    }
    return static_cast<std::int32_t>(source.length);
}

template <std::uint32_t From, std::uint32_t To>
constexpr Converter converter_for() {
    constexpr auto from = static_cast<TextEncoding>(From);
    constexpr auto to = static_cast<TextEncoding>(To);
    if constexpr (From == To) {
        return copy_text;
    } else if constexpr ((from == ENC_UTF16LE && to == ENC_UTF16BE) || (from == ENC_UTF16BE && to == ENC_UTF16LE)) {
        return reverse_units<2>;
    } else if constexpr ((from == ENC_UTF32LE && to == ENC_UTF32BE) || (from == ENC_UTF32BE && to == ENC_UTF32LE)) {
        return reverse_units<4>;
    } else {
        return convert_walk<from, to>;
    }
}

template <std::size_t... I>
constexpr std::array<Converter, sizeof...(I)> build_converters(std::index_sequence<I...>) {
    return {converter_for<I / ENCODING_COUNT, I % ENCODING_COUNT>()...};
}

// Source-major: entry from * 7 + to.
constexpr auto CONVERTERS = build_converters(std::make_index_sequence<ENCODING_COUNT * ENCODING_COUNT>{});

}  // namespace

std::int32_t convert_text(TextView source, TextEncoding source_enc, TextBuffer* destination,
                          TextEncoding destination_enc) {
    if (source_enc >= ENCODING_COUNT || destination_enc >= ENCODING_COUNT) return -1;
    return CONVERTERS[source_enc * ENCODING_COUNT + destination_enc](source, destination);
}

bool convert_to_new_buffer(OwnedTextBuffer& out, TextEncoding destination_enc, TextView source,
                           TextEncoding source_enc) {
    const std::int32_t measured = convert_text(source, source_enc, nullptr, destination_enc);
    if (measured < 0) return false;
    const std::uint32_t capacity = static_cast<std::uint32_t>(measured) + terminator_of(destination_enc).length;
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[capacity]);
    if (!block) return false;
    TextBuffer buffer;
    buffer_init(buffer, block.get(), 0, capacity);
    if (convert_text(source, source_enc, &buffer, destination_enc) < 0) return false;
    if (!buffer_append_terminator(buffer, destination_enc)) return false;
    out.block = std::move(block);
    out.buffer = buffer;
    return true;
}

}  // namespace zota
