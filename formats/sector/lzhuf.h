// The decompressor of TD0's advanced compression: LZSS over a 4 KiB window whose
// literals, match lengths and match positions are coded with an adaptive Huffman
// code. It pulls its input from a stream in pieces and keeps a fixed state (the
// window and what was decoded past it, the code tree and one input piece)
// whatever the input's size.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/file_stream.h"
#include "core/result.h"

namespace zota {

class LzhufDecoder {
public:
    // Decodes the bytes [begin, end) of the stream; at most `limit` bytes come out.
    LzhufDecoder(FileStream& in, std::uint64_t begin, std::uint64_t end, std::uint64_t limit);

    // The next count bytes of the decoded data. RESULT_OK; RESULT_READ_FAILED when
    // the stream fails; RESULT_BAD_FORMAT (with the refusal noted) when the input
    // ends first, a match reaches before the data's start, or the limit is passed.
    ResultCode read(std::uint8_t* dest, std::size_t count);

    std::uint64_t produced() const { return produced_; }

    static constexpr std::uint32_t WINDOW = 4096;
    static constexpr std::uint32_t LONGEST = 60;
    // The stream has no end mark and its last byte is padded with zero bits: its
    // last codes may need a few bits past the end. As many zero bytes are given.
    static constexpr std::uint32_t PADDING = 64;

private:
    static constexpr std::uint32_t THRESHOLD = 2;
    static constexpr std::uint32_t SYMBOLS = 256 - THRESHOLD + LONGEST;  // literals, then lengths 3..60
    static constexpr std::uint32_t NODES = 2 * SYMBOLS - 1;
    static constexpr std::uint32_t ROOT = NODES - 1;
    static constexpr std::uint16_t REBUILD_AT = 0x8000;
    // Decoded bytes with the window before them; once they are all given, past
    // the half, the window is moved back to the start. A match may write a few
    // bytes past the end.
    static constexpr std::uint32_t BUFFER = 16384;
    static constexpr std::uint32_t SLACK = 16;

    void decode(std::uint32_t end);
    bool next_byte(std::uint8_t& byte);
    void fill();
    void take_bits(unsigned count);
    unsigned position();
    void rebuild();

    FileStream& in_;
    std::uint64_t next_, end_;
    std::uint64_t limit_;
    std::vector<std::uint8_t> piece_;
    std::size_t piece_at_ = 0;
    std::uint32_t padding_left_ = PADDING;
    bool ran_out_ = false;
    bool read_failed_ = false;
    // The next bit_count_ bits from the top down; the bits below them are zero or
    // the same bits the next fill puts there.
    std::uint64_t bits_ = 0;
    unsigned bit_count_ = 0;

    std::array<std::uint16_t, NODES + 8> freq_{};
    std::array<std::uint16_t, NODES> son_{};
    std::array<std::uint16_t, NODES + SYMBOLS> parent_{};

    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint32_t write_ = WINDOW, read_ = WINDOW;  // what is decoded, what is given
    std::uint64_t decoded_ = 0, produced_ = 0;
    // What stopped the decoding, reported once the bytes before it are given.
    ResultCode fault_ = RESULT_OK;
    RefusalReason fault_reason_ = REFUSED_UNSPECIFIED;
};

}  // namespace zota
