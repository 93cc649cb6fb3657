#include "formats/track/hfe_v3.h"

#include <bit>
#include <cstring>
#include <map>

namespace zota {

namespace {

// Cells appended at any bit position, first cell in bit 0.
class CellAppender {
public:
    explicit CellAppender(std::vector<std::uint8_t>& out) : out_(out) {}

    // The low `count` bits of `bits`, bit 0 first.
    void put(std::uint32_t bits, unsigned count) {
        const unsigned at = static_cast<unsigned>(cells_ % 8);
        if (at == 0 && count == 8) {
            out_.push_back(static_cast<std::uint8_t>(bits));
        } else {
            bits &= (1u << count) - 1;
            if (at == 0) out_.push_back(0);
            out_.back() = static_cast<std::uint8_t>(out_.back() | bits << at);
            if (at + count > 8) out_.push_back(static_cast<std::uint8_t>(bits >> (8 - at)));
        }
        cells_ += count;
    }

    // Whole stored bytes: copied as they are while the cells stay byte-aligned.
    void bytes(const std::uint8_t* p, std::size_t n) {
        if (cells_ % 8 == 0) {
            out_.insert(out_.end(), p, p + n);
            cells_ += 8 * n;
            return;
        }
        for (std::size_t i = 0; i < n; ++i) put(p[i], 8);
    }

    std::uint64_t cells() const { return cells_; }

private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t cells_ = 0;
};

// The first opcode from i on, eight bytes at a time: in ~w & 0x0F.. a byte is zero
// exactly where the stored byte's low half is 0xF, and the lowest zero byte is
// the first such byte.
std::size_t next_opcode(const std::uint8_t* p, std::size_t i, std::size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            const std::uint64_t x = ~w & 0x0F0F0F0F0F0F0F0Full;
            const std::uint64_t zero = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
            if (zero) return i + static_cast<unsigned>(std::countr_zero(zero)) / 8;
        }
    }
    while (i < n && !v3_is_opcode(p[i])) ++i;
    return i;
}

}  // namespace

void v3_stream_to_cells(std::span<const std::uint8_t> stream, std::uint32_t header_rate, V3Cells& out) {
    out.cells.clear();
    out.weak.clear();
    out.cells.reserve(stream.size());
    out.weak_cells = 0;
    out.rate_changes = 0;
    CellAppender cells(out.cells);
    std::uint32_t rate = header_rate;
    std::map<std::uint32_t, std::uint64_t> cells_by_rate;
    std::uint64_t rate_from = 0;  // cells when `rate` began
    unsigned skip = 0;
    const std::size_t n = stream.size();
    std::size_t i = 0;
    while (i < n) {
        // A run of data bytes in one piece.
        const std::size_t j = skip == 0 ? next_opcode(stream.data(), i, n) : i;
        if (j > i) {
            cells.bytes(stream.data() + i, j - i);
            i = j;
            continue;
        }
        const std::uint8_t b = stream[i++];
        if (!v3_is_opcode(b)) {  // the byte after SKIPBITS
            cells.put(b >> skip, 8 - skip);
            skip = 0;
            continue;
        }
        switch (b) {
        case V3_BITRATE: {
            if (i >= n) {  // its argument lies past the stream
                i = n;
                break;
            }
            const std::uint32_t now = v3_rate(v3_reverse(stream[i++]));
            // A period of 0 names no rate: the one before stays.
            if (now == 0 || now == rate) break;
            if (cells.cells() > 0) ++out.rate_changes;
            cells_by_rate[rate] += cells.cells() - rate_from;
            rate = now;
            rate_from = cells.cells();
            break;
        }
        case V3_SKIPBITS:
            if (i >= n) {
                i = n;
                break;
            }
            skip = v3_reverse(stream[i++]) & 7;
            break;
        case V3_RAND: {
            const unsigned count = 8 - skip;
            skip = 0;
            if (!out.weak.empty() && out.weak.back().first + out.weak.back().count == cells.cells())
                out.weak.back().count += count;
            else
                out.weak.push_back({cells.cells(), count});
            out.weak_cells += count;
            cells.put(0, count);
            break;
        }
        default:  // NOP, INDEX, undefined
            break;
        }
    }
    cells_by_rate[rate] += cells.cells() - rate_from;
    out.cell_count = cells.cells();
    out.main_rate = 0;
    std::uint64_t most = 0;
    for (const auto& [r, count] : cells_by_rate)
        if (count > most) {
            most = count;
            out.main_rate = r;
        }
}

}  // namespace zota
