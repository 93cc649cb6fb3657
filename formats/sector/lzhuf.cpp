// LZSS with adaptive Huffman codes (TD0 advanced compression). Bits are read most
// significant first; input past the end reads as zero bits, for a bounded while.
//
//   symbol   the path from the root of the code tree to a leaf, one bit per level
//            (0: the node's first son, 1: the second); then the tree is updated
//            0..255    a literal byte
//            256..313  a match of symbol - 253 bytes (3..60), followed by:
//   position 8 bits b, then e more bits (e by b's top nibble: 0-1 -> 1, 2-4 -> 2,
//            5-8 -> 3, 9-B -> 4, C-E -> 5, F -> 6); the upper 6 bits of the position
//            come from b alone:
//              b 00-1F -> 0; 20-2F -> 1; 30-3F -> 2; 40-4F -> 3; 50-8F by 8s -> 4..11;
//              90-BF by 4s -> 12..23; C0-EF by 2s -> 24..47; F0-FF -> 48..63
//            and the lower 6 bits are the last 6 of b and the extra bits together.
//            The match copies from position + 1 bytes behind the window's write
//            point, a byte at a time (so a copy may repeat what it is writing).
//
//   window   4096 bytes, all 0x20 at the start, written from 4096 - 60 on.
//   tree     314 leaves and their parents in 627 nodes ordered by frequency; each
//            decoded symbol's leaf and its ancestors gain one, swapping a node ahead
//            of those it now outweighs; when the root reaches 0x8000, the leaves
//            are halved (rounding up) and the inner nodes built again.
#include "formats/sector/lzhuf.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/bytes.h"

namespace zota {

namespace {

constexpr std::uint32_t PIECE = 65536;

// The upper six bits of a position, by its first eight bits.
constexpr std::array<std::uint8_t, 256> make_high_bits() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        if (b < 0x20)
            t[b] = 0;
        else if (b < 0x50)
            t[b] = static_cast<std::uint8_t>((b >> 4) - 1);
        else if (b < 0x90)
            t[b] = static_cast<std::uint8_t>(4 + ((b - 0x50) >> 3));
        else if (b < 0xC0)
            t[b] = static_cast<std::uint8_t>(12 + ((b - 0x90) >> 2));
        else if (b < 0xF0)
            t[b] = static_cast<std::uint8_t>(24 + ((b - 0xC0) >> 1));
        else
            t[b] = static_cast<std::uint8_t>(48 + (b - 0xF0));
    }
    return t;
}
constexpr std::array<std::uint8_t, 256> HIGH_BITS = make_high_bits();

// Extra bits after the first eight, by their top nibble.
constexpr std::uint8_t EXTRA_BITS[16] = {1, 1, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6};

// The last node from u + 1 on whose count is below k, the count u has just reached.
// Counts rise with the node's place (the sentinel above them all), so the nodes
// that u now outweighs are a run of equal counts after it: mostly a few places
// long, counted eight at a time, and a long one found by halving.
unsigned last_below(const std::uint16_t* freq, unsigned u, unsigned k, unsigned end) {
    unsigned l = u + 1;
#if defined(__SSE2__)
    // A saturating subtraction leaves zero where the count is at most k - 1.
    const __m128i most = _mm_set1_epi16(static_cast<short>(k - 1));
    for (unsigned step = 0; step < 8; ++step, l += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(freq + l + 1));
        const unsigned below =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(v, most), _mm_setzero_si128())));
        if (below != 0xFFFF) return l + static_cast<unsigned>(std::countr_one(below)) / 2;
    }
#else
    const unsigned near = std::min(u + 8, end - 1);
    while (l < near && freq[l + 1] < k) ++l;
    if (l < near || freq[l + 1] >= k) return l;
#endif
    return static_cast<unsigned>(std::lower_bound(freq + l + 1, freq + end, k) - freq - 1);
}

}  // namespace

LzhufDecoder::LzhufDecoder(FileStream& in, std::uint64_t begin, std::uint64_t end, std::uint64_t limit)
    : in_(in), next_(begin), end_(std::max(begin, end)), limit_(limit) {
    for (std::uint32_t i = 0; i < SYMBOLS; ++i) {
        freq_[i] = 1;
        son_[i] = static_cast<std::uint16_t>(i + NODES);
        parent_[i + NODES] = static_cast<std::uint16_t>(i);
    }
    for (std::uint32_t i = 0, j = SYMBOLS; j <= ROOT; i += 2, ++j) {
        freq_[j] = static_cast<std::uint16_t>(freq_[i] + freq_[i + 1]);
        son_[j] = static_cast<std::uint16_t>(i);
        parent_[i] = parent_[i + 1] = static_cast<std::uint16_t>(j);
    }
    std::fill(freq_.begin() + NODES, freq_.end(), 0xFFFF);  // a sentinel above every count, read eight at a time
    parent_[ROOT] = 0;
    buffer_ = std::make_unique<std::uint8_t[]>(BUFFER + SLACK);
    std::memset(buffer_.get(), 0x20, WINDOW);
}

bool LzhufDecoder::next_byte(std::uint8_t& byte) {
    if (piece_at_ == piece_.size()) {
        if (next_ < end_) {
            piece_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, end_ - next_)));
            if (!in_.read_at(next_, static_cast<std::uint32_t>(piece_.size()), piece_.data())) {
                read_failed_ = true;
                piece_.clear();
                piece_at_ = 0;
                byte = 0;
                return false;
            }
            next_ += piece_.size();
            piece_at_ = 0;
        } else {
            piece_.clear();
            piece_at_ = 0;
            byte = 0;
            if (padding_left_ == 0) {
                ran_out_ = true;
                return false;
            }
            --padding_left_;
            return true;
        }
    }
    byte = piece_[piece_at_++];
    return true;
}

// As many whole bytes as fit below the bits held. Where the piece has eight more,
// they are loaded at once and the part of a byte that does not fit is left below
// (the next fill puts the same bits there again). Never marks the input as run out.
void LzhufDecoder::fill() {
    if (piece_.size() - piece_at_ >= 8) {
        const std::uint8_t* p = piece_.data() + piece_at_;
        const std::uint64_t v = (std::uint64_t{be32(p, 0)} << 32) | be32(p, 4);
        bits_ |= v >> bit_count_;
        const unsigned bytes = (63 - bit_count_) >> 3;
        piece_at_ += bytes;
        bit_count_ += 8 * bytes;
        return;
    }
    while (bit_count_ <= 56 && !read_failed_) {
        if (piece_at_ == piece_.size() && next_ >= end_ && padding_left_ == 0) return;
        std::uint8_t byte;
        if (!next_byte(byte)) return;
        bits_ |= static_cast<std::uint64_t>(byte) << (56 - bit_count_);
        bit_count_ += 8;
    }
}

// Makes count (at most 56) bits available: past the input and its padding, or
// after a failed read, they are zeros and the input has run out.
void LzhufDecoder::take_bits(unsigned count) {
    if (bit_count_ >= count) return;
    if (bit_count_ <= 56) fill();
    if (bit_count_ >= count) return;
    if (!read_failed_) ran_out_ = true;
    bit_count_ = 64;  // the bits below the real ones are zeros here
}

unsigned LzhufDecoder::position() {
    take_bits(8);
    const unsigned first = static_cast<unsigned>(bits_ >> 56);
    const unsigned extra = EXTRA_BITS[first >> 4];
    take_bits(8 + extra);
    const unsigned v = static_cast<unsigned>(bits_ >> (56 - extra));
    bits_ <<= 8 + extra;
    bit_count_ -= 8 + extra;
    return (static_cast<unsigned>(HIGH_BITS[first]) << 6) | (v & 0x3F);
}

void LzhufDecoder::rebuild() {
    std::uint32_t j = 0;
    for (std::uint32_t i = 0; i < NODES; ++i)
        if (son_[i] >= NODES) {
            freq_[j] = static_cast<std::uint16_t>((freq_[i] + 1) / 2);
            son_[j] = son_[i];
            ++j;
        }
    for (std::uint32_t i = 0, k = SYMBOLS; k < NODES; i += 2, ++k) {
        const std::uint16_t f = static_cast<std::uint16_t>(freq_[i] + freq_[i + 1]);
        std::uint32_t at = k;
        while (at > 0 && f < freq_[at - 1]) --at;
        std::copy_backward(freq_.begin() + at, freq_.begin() + k, freq_.begin() + k + 1);
        std::copy_backward(son_.begin() + at, son_.begin() + k, son_.begin() + k + 1);
        freq_[at] = f;
        son_[at] = static_cast<std::uint16_t>(i);
    }
    for (std::uint32_t i = 0; i < NODES; ++i) {
        const unsigned k = son_[i];
        parent_[k] = static_cast<std::uint16_t>(i);
        if (k < NODES) parent_[k + 1] = static_cast<std::uint16_t>(i);
    }
}

// Symbols until end (at most BUFFER - LONGEST + 1) or the first fault, whose
// symbol gives nothing. The state lives in locals here: stores through byte
// pointers could alias the members.
void LzhufDecoder::decode(std::uint32_t end) {
    std::uint8_t* const buffer = buffer_.get();
    std::uint16_t* const freq = freq_.data();
    std::uint16_t* const son = son_.data();
    std::uint16_t* const parent = parent_.data();
    std::uint32_t at = write_;
    std::uint64_t decoded = decoded_;
    std::uint64_t bits = bits_;
    unsigned count = bit_count_;
    const std::uint8_t* piece = piece_.data() + piece_at_;
    const std::uint8_t* piece_end = piece_.data() + piece_.size();
    bool stopped = false;  // the input failed or ran out
    // Around the calls that take bits the slow way.
    const auto store = [&] {
        bits_ = bits;
        bit_count_ = count;
        piece_at_ = static_cast<std::size_t>(piece - piece_.data());
    };
    const auto load = [&] {
        bits = bits_;
        count = bit_count_;
        piece = piece_.data() + piece_at_;
        piece_end = piece_.data() + piece_.size();
        stopped = ran_out_ || read_failed_;
    };
    while (at < end) {
        const std::uint32_t symbol_at = at;
        // Eight bytes at once where the piece has them, leaving at least 56 bits.
        if (count <= 48) {
            if (piece_end - piece >= 8) {
                bits |= ((std::uint64_t{be32(piece, 0)} << 32) | be32(piece, 4)) >> count;
                const unsigned bytes = (63 - count) >> 3;
                piece += bytes;
                count += 8 * bytes;
            } else {
                store();
                fill();
                load();
            }
        }

        // The code: from the root down to a leaf.
        unsigned c = son[ROOT];
        while (c < NODES) {
            if (count == 0) [[unlikely]] {
                store();
                take_bits(1);
                load();
            }
            c = son[c + static_cast<unsigned>(bits >> 63)];
            bits <<= 1;
            --count;
        }

        // The leaf and its ancestors gain one; a node that now outweighs the nodes
        // after it moves ahead of them.
        if (freq[ROOT] == REBUILD_AT) [[unlikely]]
            rebuild();
        const unsigned symbol = c - NODES;
        unsigned u = parent[c];
        do {
            const unsigned k = ++freq[u];
            if (k > freq[u + 1]) [[unlikely]] {
                const unsigned l = last_below(freq, u, k, NODES + 1);
                freq[u] = freq[l];
                freq[l] = static_cast<std::uint16_t>(k);
                const unsigned i = son[u];
                parent[i] = static_cast<std::uint16_t>(l);
                if (i < NODES) parent[i + 1] = static_cast<std::uint16_t>(l);
                const unsigned j = son[l];
                son[l] = static_cast<std::uint16_t>(i);
                parent[j] = static_cast<std::uint16_t>(u);
                if (j < NODES) parent[j + 1] = static_cast<std::uint16_t>(u);
                son[u] = static_cast<std::uint16_t>(j);
                u = l;
            }
            u = parent[u];
        } while (u != 0);

        if (symbol < 256) {
            buffer[at++] = static_cast<std::uint8_t>(symbol);
            ++decoded;
        } else {
            std::uint32_t back;
            if (count >= 14) {
                const unsigned first = static_cast<unsigned>(bits >> 56);
                const unsigned extra = EXTRA_BITS[first >> 4];
                const unsigned v = static_cast<unsigned>(bits >> (56 - extra));
                bits <<= 8 + extra;
                count -= 8 + extra;
                back = ((static_cast<unsigned>(HIGH_BITS[first]) << 6) | (v & 0x3F)) + 1;
            } else {
                store();
                back = position() + 1;
                load();
            }
            // Only the spaces just before the start, which an encoder has seen,
            // may be matched before the first byte.
            if (back > decoded + LONGEST) {
                fault_ = RESULT_BAD_FORMAT;
                fault_reason_ = REFUSED_DAMAGED;
                break;
            }
            // Copied in whole words, each from bytes already final; the last word
            // may run past the match (into the slack, or what is decoded next).
            // Nearer than a word, the first bytes one at a time repeat the source,
            // then words come from a whole number of its periods behind.
            const unsigned length = symbol - 256 + THRESHOLD + 1;
            std::uint8_t* to = buffer + at;
            if (back >= 16) {
                const std::uint8_t* from = to - back;
                for (unsigned i = 0; i < length; i += 16) std::memcpy(to + i, from + i, 16);
            } else if (back >= 8) {
                const std::uint8_t* from = to - back;
                for (unsigned i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
            } else {
                const std::uint8_t* from = to - back;
                const unsigned head = std::min(length, 16u);
                for (unsigned i = 0; i < head; ++i) to[i] = from[i];
                const unsigned period = back * ((8 + back - 1) / back);
                for (unsigned i = 16; i < length; i += 8) std::memcpy(to + i, to + i - period, 8);
            }
            at += length;
            decoded += length;
        }
        if (stopped) [[unlikely]] {
            fault_ = read_failed_ ? RESULT_READ_FAILED : RESULT_BAD_FORMAT;
            fault_reason_ = REFUSED_PAST_END;
            decoded -= at - symbol_at;
            at = symbol_at;
            break;
        }
    }
    store();
    write_ = at;
    decoded_ = decoded;
}

ResultCode LzhufDecoder::read(std::uint8_t* dest, std::size_t count) {
    if (count > limit_ - std::min(limit_, produced_)) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);
    std::size_t done = 0;
    for (;;) {
        const std::size_t n = std::min<std::size_t>(write_ - read_, count - done);
        if (n != 0) std::memcpy(dest + done, buffer_.get() + read_, n);
        read_ += static_cast<std::uint32_t>(n);
        done += n;
        produced_ += n;
        if (done == count) return RESULT_OK;
        if (fault_ != RESULT_OK) return fault_ == RESULT_READ_FAILED ? fault_ : refuse(fault_, fault_reason_);
        // All that was decoded is given: the window alone is kept. Then as much
        // as fits is decoded at once, so that small reads cost a copy.
        if (write_ > BUFFER / 2) {
            std::memmove(buffer_.get(), buffer_.get() + write_ - WINDOW, WINDOW);
            write_ = read_ = WINDOW;
        }
        decode(BUFFER - LONGEST + 1);
    }
}

}  // namespace zota
