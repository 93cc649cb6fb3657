/*
 * Builds TD0 images from a description: td0_bytes writes the header with its CRC, td0_body
 * serializes the comment, tracks and sectors, and for a compressed file the body alone passes
 * through lzhuf_tokens and lzhuf_encode. The tokens are literals and back references; the encoder
 * writes them with an adaptive Huffman tree that changes after each symbol, so their order decides
 * the bits. lzhuf_expand gives the plain bytes of a token list without any coding. Overrides in
 * the description replace single stored values and leave the rest consistent.
 */
#include "support/td0_builder.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace zota::test {

namespace {

void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// ---------------------------------------------------------------------------
// The adaptive code of the compressor, in the encoder's direction.

constexpr int NC = 314, T = 2 * NC - 1, R = T - 1;

// An adaptive Huffman tree in arrays. Nodes 0..R stand in order of rising frequency with the root
// at R, and siblings are neighbours, so son[i] names just the first of the two. A son of T or more
// is a leaf for symbol son[i] - T, and parent[s + T] finds the leaf of symbol s. Both sides of the
// coding must start from this state and change it alike.
struct Tree {
    std::array<unsigned, T + 1> freq{};
    std::array<int, T> son{};
    std::array<int, T + NC> parent{};

    Tree() {
        for (int i = 0; i < NC; ++i) {
            freq[i] = 1;
            son[i] = i + T;
            parent[i + T] = i;
        }
        // Joins neighbours in pairs: nodes 0 and 1 get parent 314, nodes 2 and 3 get 315, up to
        // the root at 626 with frequency 314.
        for (int i = 0, j = NC; j <= R; i += 2, ++j) {
            freq[j] = freq[i] + freq[i + 1];
            son[j] = i;
            parent[i] = parent[i + 1] = j;
        }
        // A sentinel above the root: the search in update stops here without a bounds check.
        freq[T] = 0xFFFF;
        parent[R] = 0;
    }

    // The code of symbol s from the root down, as 0 and 1.
    std::vector<int> code(int s) const {
        std::vector<int> up;
        // Climbs from leaf to root, so the bits come out last first and are reversed below. A
        // node's bit is its distance from the first sibling, 0 or 1.
        for (int k = parent[s + T]; k != R; k = parent[k]) up.push_back(k - son[parent[k]]);
        return std::vector<int>(up.rbegin(), up.rend());
    }

    // Halves the leaf frequencies and builds the inner nodes again, which keeps the counts bounded
    // and lets recent symbols weigh more. parent[R] needs no change, as the root stays at R.
    void rebuild() {
        int j = 0;
        for (int i = 0; i < T; ++i)
            if (son[i] >= T) {
                // Leaves move to the front in their old order; rounding up keeps a frequency of 1
                // from becoming 0.
                freq[j] = (freq[i] + 1) / 2;
                son[j] = son[i];
                ++j;
            }
        for (int i = 0, k = NC; k < T; i += 2, ++k) {
            // Inserts the new inner node behind the last one whose frequency is not larger,
            // shifting the rest up. The sum is at least either child's frequency, so the node
            // lands behind both children.
            unsigned f = freq[i] + freq[i + 1];
            int at = k - 1;
            while (f < freq[at]) --at;
            ++at;
            for (int m = k; m > at; --m) {
                freq[m] = freq[m - 1];
                son[m] = son[m - 1];
            }
            freq[at] = f;
            son[at] = i;
        }
        for (int i = 0; i < T; ++i) {
            int k = son[i];
            parent[k] = i;
            // An inner son stands for two siblings, a leaf for itself alone.
            if (k < T) parent[k + 1] = i;
        }
    }

    // Counts symbol s along the path to the root, moving nodes where the rising order would break.
    // The limit is tested before counting, so the root never passes 0x8000.
    void update(int s) {
        if (freq[R] == 0x8000) rebuild();
        int c = parent[s + T];
        do {
            unsigned k = ++freq[c];
            if (k > freq[c + 1]) {
                // Finds the last node with a frequency below k and swaps subtrees with it. In a
                // new tree, counting symbol 0 makes node 0 a 2; nodes 1..313 hold 1 and node 314
                // holds 2, so l is 313 and symbols 0 and 313 trade places.
                int l = c + 1;
                while (k > freq[l + 1]) ++l;
                freq[c] = freq[l];
                freq[l] = k;
                int i = son[c];
                parent[i] = l;
                if (i < T) parent[i + 1] = l;
                int j = son[l];
                son[l] = i;
                parent[j] = c;
                if (j < T) parent[j + 1] = c;
                son[c] = j;
                // The counted subtree now sits at l, so the climb goes on from there.
                c = l;
            }
            // The root's parent is 0, which ends the loop.
            c = parent[c];
        } while (c != 0);
    }
};

// Packs bits into bytes, most significant bit first.
class BitWriter {
public:
    void put(unsigned value, int bits) {
        for (int b = bits - 1; b >= 0; --b) {
            current_ = static_cast<std::uint8_t>((current_ << 1) | ((value >> b) & 1));
            if (++count_ == 8) {
                out_.push_back(current_);
                current_ = 0;
                count_ = 0;
            }
        }
    }
    Bytes finish() {
        // Moves a partial byte's bits to the top: the bits 101 alone become 0xA0. The pending bits
        // are not cleared, so finish belongs once at the end.
        if (count_) out_.push_back(static_cast<std::uint8_t>(current_ << (8 - count_)));
        return out_;
    }

private:
    Bytes out_;
    std::uint8_t current_ = 0;
    int count_ = 0;
};

// The first byte of the code of a position's upper six bits, and the code's length.
struct PositionCode {
    unsigned first_byte;
    int length;
};
// Each group's codes follow one another, 1 << (8 - length) first bytes apart. For high = 5 the
// group from 4 applies: 0x50 + (1 << 3) = 0x58 with length 5, whose top five bits 01011 are the
// code.
PositionCode position_code(unsigned high) {
    // Groups of codes: 1 of 3 bits (32 first bytes each), 3 of 4, 8 of 5, 12 of 6,
    // 24 of 7, 16 of 8.
    struct Group {
        unsigned from_high, count, first_byte;
        int length;
    };
    const Group groups[] = {{0, 1, 0x00, 3}, {1, 3, 0x20, 4}, {4, 8, 0x50, 5},
                            {12, 12, 0x90, 6}, {24, 24, 0xC0, 7}, {48, 16, 0xF0, 8}};
    for (const Group& g : groups)
        if (high < g.from_high + g.count) return {g.first_byte + ((high - g.from_high) << (8 - g.length)), g.length};
    throw std::invalid_argument("a position has six upper bits");
}

// ---------------------------------------------------------------------------

bool has_block(const Td0Sector& s) { return (s.flags & 0x30) == 0 && s.n < 8; }

// Writes records of a 16-bit repeat count and the two bytes repeated, so 256 bytes of E5 become 80
// 00 E5 E5. A pair that does not repeat still takes a record with count 1. Each record reads two
// bytes, so the length has to be even.
Bytes pairs(const Bytes& data) {
    Bytes out;
    for (std::size_t i = 0; i < data.size();) {
        std::size_t count = 1;
        while (i + 2 * count + 1 < data.size() && count < 0xFFFF && data[i + 2 * count] == data[i] &&
               data[i + 2 * count + 1] == data[i + 1])
            ++count;
        put16(out, static_cast<std::uint16_t>(count));
        out.push_back(data[i]);
        out.push_back(data[i + 1]);
        i += 2 * count;
    }
    return out;
}

// Runs of a repeated pair as type 1 blocks, the rest as literal blocks.
Bytes blocks(const Bytes& data) {
    Bytes out;
    Bytes literal;
    auto flush = [&] {
        for (std::size_t k = 0; k < literal.size(); k += 255) {
            const std::size_t m = std::min<std::size_t>(255, literal.size() - k);
            out.push_back(0);
            out.push_back(static_cast<std::uint8_t>(m));
            out.insert(out.end(), literal.begin() + k, literal.begin() + k + m);
        }
        literal.clear();
    };
    for (std::size_t i = 0; i < data.size();) {
        std::size_t count = 1;
        while (i + 2 * count + 1 < data.size() && count < 255 && data[i + 2 * count] == data[i] &&
               data[i + 2 * count + 1] == data[i + 1])
            ++count;
        // A run takes four bytes, so fewer than three pairs stay literal. The count fits a byte:
        // 512 bytes of E5 give 01 FF E5 E5 for 255 pairs, then 00 02 E5 E5 for the pair left over.
        if (count >= 3 && i + 1 < data.size()) {
            // Literals gathered so far precede the run and must be written before it.
            flush();
            out.push_back(1);
            out.push_back(static_cast<std::uint8_t>(count));
            out.push_back(data[i]);
            out.push_back(data[i + 1]);
            i += 2 * count;
        } else {
            // Advances by one byte, not a pair, so a run can begin at an odd offset.
            literal.push_back(data[i++]);
        }
    }
    flush();
    return out;
}

}  // namespace

// The crc argument lets a sum go on from an earlier result over data given in parts.
std::uint16_t td0_reference_crc(const Bytes& data, std::uint16_t crc) {
    for (std::uint8_t byte : data) {
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0xA097 : crc << 1);
    }
    return crc;
}

Bytes td0_sector_data(const Td0Sector& sector) {
    if (!sector.data.empty()) return sector.data;
    TestSector id;
    id.c = sector.c;
    id.h = sector.h;
    id.r = sector.r;
    id.n = sector.n;
    return sector_bytes(id);
}

Bytes td0_block(std::uint8_t method, const Bytes& data) {
    Bytes out{method};
    // A method other than raw or pairs is coded as blocks but keeps its own method byte, so a test
    // can store an unknown one.
    Bytes coded = method == TD0_RAW ? data : method == TD0_PAIRS ? pairs(data) : blocks(data);
    out.insert(out.end(), coded.begin(), coded.end());
    return out;
}

Td0File td0_uniform(int cylinders, int heads, int sectors, int n, std::uint8_t rate) {
    Td0File file;
    file.rate = rate;
    file.sides = static_cast<std::uint8_t>(heads);
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h) {
            Td0Track track;
            track.cylinder = static_cast<std::uint8_t>(c);
            track.head = static_cast<std::uint8_t>(h);
            for (int r = 1; r <= sectors; ++r) {
                Td0Sector s;
                s.c = static_cast<std::uint8_t>(c);
                s.h = static_cast<std::uint8_t>(h);
                s.r = static_cast<std::uint8_t>(r);
                s.n = static_cast<std::uint8_t>(n);
                track.sectors.push_back(s);
            }
            file.tracks.push_back(track);
        }
    return file;
}

Bytes td0_body(const Td0File& file) {
    Bytes out;
    if (file.comment) {
        Bytes text;
        for (const std::string& line : file.comment->lines) {
            text.insert(text.end(), line.begin(), line.end());
            text.push_back(0);
        }
        // The comment's CRC covers the length, date and text but is stored in front of them, so
        // they are collected first.
        Bytes covered;
        put16(covered, static_cast<std::uint16_t>(text.size()));
        covered.insert(covered.end(), file.comment->date, file.comment->date + 6);
        covered.insert(covered.end(), text.begin(), text.end());
        put16(out, file.comment->crc.value_or(td0_reference_crc(covered)));
        out.insert(out.end(), covered.begin(), covered.end());
    }
    for (const Td0Track& track : file.tracks) {
        // A count of 255 would read as the end record.
        if (track.sectors.size() > 254) throw std::invalid_argument("a TD0 track holds at most 254 sectors");
        Bytes head{track.count.value_or(static_cast<std::uint8_t>(track.sectors.size())), track.cylinder,
                   static_cast<std::uint8_t>(track.head | (track.fm ? 0x80 : 0))};
        // Only the low byte of the CRC over the three bytes before it is stored.
        head.push_back(track.crc.value_or(static_cast<std::uint8_t>(td0_reference_crc(head))));
        out.insert(out.end(), head.begin(), head.end());
        for (const Td0Sector& s : track.sectors) {
            const Bytes data = td0_sector_data(s);
            // The sector's CRC byte is taken over the decoded data, not the coded block, so it is
            // the same for each method.
            out.insert(out.end(), {s.c, s.h, s.r, s.n, s.flags});
            if (s.crc)
                out.push_back(*s.crc);
            else
                out.push_back(has_block(s) ? static_cast<std::uint8_t>(td0_reference_crc(data)) : 0);
            // With a bit of 0x30 set in the flags, or n of 8 or more, the sector ends after its
            // header: no length and no data follow.
            if (!has_block(s)) continue;
            const Bytes block = s.block.value_or(td0_block(s.method, data));
            // The stored length includes the method byte.
            put16(out, static_cast<std::uint16_t>(block.size()));
            out.insert(out.end(), block.begin(), block.end());
        }
    }
    if (file.end == Td0File::WHOLE) out.insert(out.end(), {0xFF, 0, 0, 0});
    if (file.end == Td0File::LONE) out.push_back(0xFF);
    out.insert(out.end(), file.trailing.begin(), file.trailing.end());
    return out;
}

Bytes td0_bytes(const Td0File& file) {
    Bytes out;
    out.push_back(file.compressed ? 't' : 'T');
    out.push_back(file.compressed ? 'd' : 'D');
    out.insert(out.end(), {file.volume, file.check, file.version, file.rate, file.drive,
                           static_cast<std::uint8_t>(file.stepping | (file.comment ? 0x80 : 0)), file.dos,
                           file.sides});
    // The CRC covers the ten bytes written so far, signature included, so compressed and plain
    // headers differ in it too. It is computed before put16 appends to out.
    put16(out, file.header_crc.value_or(td0_reference_crc(out)));
    const Bytes body = td0_body(file);
    const Bytes stored = file.compressed ? lzhuf_encode(lzhuf_tokens(body)) : body;
    out.insert(out.end(), stored.begin(), stored.end());
    return out;
}

Bytes lzhuf_encode(const std::vector<LzToken>& tokens) {
    Tree tree;
    BitWriter bits;
    for (const LzToken& t : tokens) {
        // Literals are symbols 0..255 and lengths follow: 3 becomes 256 and 60 becomes 313, the
        // last of the NC symbols.
        const int symbol = t.back == 0 ? t.value : 253 + t.value;
        if (t.back != 0 && (t.value < 3 || t.value > 60 || t.back > 4096))
            throw std::invalid_argument("a match is 3..60 bytes from at most 4096 back");
        for (int b : tree.code(symbol)) bits.put(static_cast<unsigned>(b), 1);
        // Follows the coding of the symbol, because a decoder can update its tree only once it
        // knows the symbol.
        tree.update(symbol);
        if (t.back == 0) continue;
        // A distance of 330 is stored as 329 = 5 * 64 + 9: the upper part 5 goes out as 01011,
        // then 9 as the six plain bits 001001.
        const unsigned position = t.back - 1u;
        const PositionCode code = position_code(position >> 6);
        bits.put(code.first_byte >> (8 - code.length), code.length);
        bits.put(position & 0x3F, 6);
    }
    return bits.finish();
}

Bytes lzhuf_expand(const std::vector<LzToken>& tokens) {
    Bytes window(4096 - 60, 0x20);  // what lies behind the first byte
    const std::size_t start = window.size();
    for (const LzToken& t : tokens) {
        if (t.back == 0) {
            window.push_back(t.value);
            continue;
        }
        // Copies byte by byte, so a match may overlap its own output: back 1 with length 5 repeats
        // the last byte five times. It can start among the spaces in front of the output, but not
        // before the window.
        for (int k = 0; k < t.value; ++k) window.push_back(window[window.size() - t.back]);
    }
    return Bytes(window.begin() + static_cast<std::ptrdiff_t>(start), window.end());
}

std::vector<LzToken> lzhuf_tokens(const Bytes& plain) {
    // Chains of earlier positions by their first three bytes, searched a few deep.
    constexpr std::size_t HASH = 1 << 14, DEPTH = 48;
    std::vector<std::int64_t> last(HASH, -1), previous(plain.size(), -1);
    auto hash = [&](std::size_t i) {
        // Masking lets different triples share a chain, so the search compares the bytes
        // themselves.
        return ((plain[i] << 10) ^ (plain[i + 1] << 5) ^ plain[i + 2]) & (HASH - 1);
    };
    std::vector<LzToken> tokens;
    std::size_t i = 0;
    auto insert = [&](std::size_t at) {
        // The hash reads three bytes, so the last two positions enter no chain.
        if (at + 2 >= plain.size()) return;
        const std::size_t h = hash(at);
        previous[at] = last[h];
        last[h] = static_cast<std::int64_t>(at);
    };
    while (i < plain.size()) {
        std::size_t best = 0, best_back = 0;
        if (i + 2 < plain.size()) {
            std::int64_t cand = last[hash(i)];
            // Chains run from the newest position to older ones, so the first candidate too far
            // back ends the search.
            for (std::size_t d = 0; d < DEPTH && cand >= 0; ++d, cand = previous[static_cast<std::size_t>(cand)]) {
                const std::size_t back = i - static_cast<std::size_t>(cand);
                if (back > 4096) break;
                std::size_t len = 0;
                while (len < 60 && i + len < plain.size() && plain[static_cast<std::size_t>(cand) + len] == plain[i + len])
                    ++len;
                // Equal lengths keep the earlier candidate, which is the nearer one.
                if (len > best) {
                    best = len;
                    best_back = back;
                }
            }
        }
        if (best >= 3) {
            tokens.push_back(LzToken::match(static_cast<std::uint16_t>(best_back), static_cast<std::uint8_t>(best)));
            // Positions inside the match are entered as well, so later matches can start there.
            // Six bytes of A give a literal, then a match of 5 from 1 back that overlaps itself.
            for (std::size_t k = 0; k < best; ++k) insert(i + k);
            i += best;
        } else {
            tokens.push_back(LzToken::literal(plain[i]));
            insert(i);
            ++i;
        }
    }
    return tokens;
}

}  // namespace zota::test
