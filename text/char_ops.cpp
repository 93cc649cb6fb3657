// The per-character rules of the seven encodings, gathered in CHAR_OPS.
//
// Compare functions read no byte beyond the lengths they are given, so a
// character clipped by the end of a text is still safe to compare; when either side
// is shorter than one code unit the two are ordered byte by byte.
#include "base/bytes.h"
#include "text/char_rules.h"
#include "text/text.h"

namespace zota {
namespace {

using namespace char_rules;

constexpr std::uint32_t fold_value(std::uint32_t v, bool fold) {
    return (fold && v >= 0x41 && v <= 0x5A) ? v + 0x20 : v;
}

constexpr int order(std::uint32_t a, std::uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int compare_bytes(const std::uint8_t* a, std::uint32_t la, const std::uint8_t* b, std::uint32_t lb) {
    const std::uint32_t n = la < lb ? la : lb;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return order(a[i], b[i]);
    }
    return order(la, lb);
}

// ---- Shared by the byte encodings (SJIS, EUC-JP, UTF-8) ----

bool byte_digit(const std::uint8_t* p, std::uint32_t len, std::uint32_t& value) {
    if (len != 1 || p[0] < 0x30 || p[0] > 0x39) return false;
    value = p[0] - 0x30u;
    return true;
}

bool is_ascii_letter(std::uint32_t v) { return (v >= 0x41 && v <= 0x5A) || (v >= 0x61 && v <= 0x7A); }

bool byte_is_letter(const std::uint8_t* p, std::uint32_t len) { return len == 1 && is_ascii_letter(p[0]); }

bool byte_to_ascii(const std::uint8_t* p, std::uint32_t len, std::uint8_t* ascii) {
    if (len != 1 || p[0] >= 0x80) return false;
    if (ascii) *ascii = p[0];
    return true;
}

// Shift-JIS and EUC-JP order a shorter character first whatever its bytes; only
// single bytes fold.
int multibyte_compare(const std::uint8_t* a, std::uint32_t la, const std::uint8_t* b, std::uint32_t lb,
                      bool fold) {
    if (la != lb) return order(la, lb);
    if (la == 1) return order(fold_value(a[0], fold), fold_value(b[0], fold));
    return compare_bytes(a, la, b, lb);
}

// Value by the lead byte's pattern alone; continuation bytes give their low 6 bits
// (those beyond the length count as 0).
std::uint32_t utf8_value(const std::uint8_t* p, std::uint32_t len) {
    const std::uint8_t b = p[0];
    std::uint32_t v, conts;
    if (b < 0x80) return b;
    if ((b & 0xE0) == 0xC0) v = b & 0x1Fu, conts = 1;
    else if ((b & 0xF0) == 0xE0) v = b & 0x0Fu, conts = 2;
    else v = b & 0x07u, conts = 3;
    for (std::uint32_t i = 1; i <= conts; ++i) v = (v << 6) | (i < len ? (p[i] & 0x3Fu) : 0u);
    return v;
}

int utf8_compare(const std::uint8_t* a, std::uint32_t la, const std::uint8_t* b, std::uint32_t lb, bool fold) {
    if (la == 0 || lb == 0) return compare_bytes(a, la, b, lb);
    return order(fold_value(utf8_value(a, la), fold), fold_value(utf8_value(b, lb), fold));
}

// ---- UTF-16 ----
//   unit D800-DBFF then DC00-DFFF : four bytes; any other unit : two bytes
//   (a lone low surrogate passes as a character of its own)

template <bool BE>
std::uint16_t unit16(const std::uint8_t* p, std::size_t off) {
    return BE ? be16(p, off) : le16(p, off);
}

bool is_high_surrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

template <bool BE>
std::uint32_t utf16_length(const std::uint8_t* p) {
    return is_high_surrogate(unit16<BE>(p, 0)) ? 4 : 2;
}

template <bool BE>
bool utf16_validate(const std::uint8_t* p, std::uint32_t n, std::uint32_t& length) {
    if (n < 2) return false;
    if (!is_high_surrogate(unit16<BE>(p, 0))) {
        length = 2;
        return true;
    }
    if (n < 4 || !is_low_surrogate(unit16<BE>(p, 2))) return false;
    length = 4;
    return true;
}

// The second unit of a pair is taken unchecked.
template <bool BE>
std::uint32_t utf16_value(const std::uint8_t* p, std::uint32_t len) {
    const std::uint32_t first = unit16<BE>(p, 0);
    if (!is_high_surrogate(first) || len < 4) return first;
    return 0x10000 + ((first & 0x3FFu) << 10) + (unit16<BE>(p, 2) & 0x3FFu);
}

template <bool BE>
int utf16_compare(const std::uint8_t* a, std::uint32_t la, const std::uint8_t* b, std::uint32_t lb, bool fold) {
    if (la < 2 || lb < 2) return compare_bytes(a, la, b, lb);
    return order(fold_value(utf16_value<BE>(a, la), fold), fold_value(utf16_value<BE>(b, lb), fold));
}

// Only a single unit whose high-order byte is 0 can be ASCII.
template <bool BE>
bool utf16_ascii(const std::uint8_t* p, std::uint32_t len, std::uint32_t& v) {
    if (len != 2) return false;
    v = unit16<BE>(p, 0);
    return v <= 0xFF;
}

template <bool BE>
bool utf16_digit(const std::uint8_t* p, std::uint32_t len, std::uint32_t& value) {
    std::uint32_t v;
    if (!utf16_ascii<BE>(p, len, v) || v < 0x30 || v > 0x39) return false;
    value = v - 0x30;
    return true;
}

template <bool BE>
bool utf16_is_letter(const std::uint8_t* p, std::uint32_t len) {
    std::uint32_t v;
    return utf16_ascii<BE>(p, len, v) && is_ascii_letter(v);
}

template <bool BE>
bool utf16_to_ascii(const std::uint8_t* p, std::uint32_t len, std::uint8_t* ascii) {
    std::uint32_t v;
    if (!utf16_ascii<BE>(p, len, v) || v >= 0x80) return false;
    if (ascii) *ascii = static_cast<std::uint8_t>(v);
    return true;
}

// ---- UTF-32: four bytes, value at most 10FFFF (surrogate values accepted) ----

template <bool BE>
std::uint32_t unit32(const std::uint8_t* p) {
    return BE ? be32(p, 0) : le32(p, 0);
}

template <bool BE>
std::uint32_t utf32_length(const std::uint8_t*) {
    return 4;
}

template <bool BE>
bool utf32_validate(const std::uint8_t* p, std::uint32_t n, std::uint32_t& length) {
    if (n < 4 || unit32<BE>(p) > 0x10FFFF) return false;
    length = 4;
    return true;
}

template <bool BE>
int utf32_compare(const std::uint8_t* a, std::uint32_t la, const std::uint8_t* b, std::uint32_t lb, bool fold) {
    if (la < 4 || lb < 4) return compare_bytes(a, la, b, lb);
    return order(fold_value(unit32<BE>(a), fold), fold_value(unit32<BE>(b), fold));
}

template <bool BE>
bool utf32_digit(const std::uint8_t* p, std::uint32_t len, std::uint32_t& value) {
    if (len != 4) return false;
    const std::uint32_t v = unit32<BE>(p);
    if (v < 0x30 || v > 0x39) return false;
    value = v - 0x30;
    return true;
}

template <bool BE>
bool utf32_is_letter(const std::uint8_t* p, std::uint32_t len) {
    return len == 4 && is_ascii_letter(unit32<BE>(p));
}

template <bool BE>
bool utf32_to_ascii(const std::uint8_t* p, std::uint32_t len, std::uint8_t* ascii) {
    if (len != 4) return false;
    const std::uint32_t v = unit32<BE>(p);
    if (v >= 0x80) return false;
    if (ascii) *ascii = static_cast<std::uint8_t>(v);
    return true;
}

}  // namespace

const CharOps CHAR_OPS = {
    {sjis_validate, eucjp_validate, utf8_validate, utf16_validate<false>, utf16_validate<true>,
     utf32_validate<false>, utf32_validate<true>},
    {sjis_length, eucjp_length, utf8_length, utf16_length<false>, utf16_length<true>, utf32_length<false>,
     utf32_length<true>},
    {multibyte_compare, multibyte_compare, utf8_compare, utf16_compare<false>, utf16_compare<true>,
     utf32_compare<false>, utf32_compare<true>},
    {byte_digit, byte_digit, byte_digit, utf16_digit<false>, utf16_digit<true>, utf32_digit<false>,
     utf32_digit<true>},
    {byte_is_letter, byte_is_letter, byte_is_letter, utf16_is_letter<false>, utf16_is_letter<true>,
     utf32_is_letter<false>, utf32_is_letter<true>},
    {byte_to_ascii, byte_to_ascii, byte_to_ascii, utf16_to_ascii<false>, utf16_to_ascii<true>,
     utf32_to_ascii<false>, utf32_to_ascii<true>},
};

static_assert(sizeof(CharOps) == 42 * sizeof(void (*)()), "one flat table of 42 entries");

}  // namespace zota
