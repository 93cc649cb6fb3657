// KryoFlux stream set. One file per track side, named <name>cc.s.raw: cc the
// cylinder 00..83, s the side 0 or 1. Every file from the lowest to the highest
// cylinder present must be there for each side present.
//
//   A file is a sequence of blocks, told apart by their first byte:
//     0x00-0x07  Flux2   2 bytes   interval = (b0 << 8) | b1
//     0x08       Nop1    1 byte    nothing
//     0x09       Nop2    2 bytes   nothing
//     0x0A       Nop3    3 bytes   nothing
//     0x0B       Ovl16   1 byte    the next interval is 65536 ticks longer
//     0x0C       Flux3   3 bytes   interval = (b1 << 8) | b2
//     0x0D       OOB     4 + size  out-of-band block, below
//     0x0E-0xFF  Flux1   1 byte    interval = b0
//   Every byte outside OOB blocks counts towards the stream position. A block cut
//   off by the end of the file ends the stream.
//
//   OOB block: 0x0D, u8 type, u16 size (little-endian), size bytes:
//     1  StreamInfo  u32 stream position, u32 transfer time (ms)
//     2  Index       u32 stream position, u32 sample counter, u32 index counter
//     3  StreamEnd   u32 stream position, u32 result (0 ok, 1 buffer, 2 no index)
//     4  KFInfo      text "name=value, ...": sck= sample clock, ick= index clock (Hz)
//     0x0D  EOF      ends the stream; its size field is not a size
//     other          skipped by its size
//   The first byte of the file opened is 0x0D.
//
//   An index pulse falls before the first interval that starts at or after its
//   stream position. Intervals count ticks of the sample clock (default
//   48054857.14 / 2 Hz); index counters tick at the index clock (sample clock / 8).
#include "formats/flux/kryoflux.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "formats/flux/flux_track.h"

namespace zota {

namespace {

constexpr std::uint32_t CYLINDERS = 84;
constexpr std::uint32_t SIDES = 2;
constexpr double DEFAULT_SCK = 18432000.0 * 73 / 14 / 2 / 2;
constexpr double DEFAULT_ICK = DEFAULT_SCK / 8;
// Clocks outside these are no KryoFlux hardware's.
constexpr double MIN_SCK = 4e6, MAX_SCK = 250e6;
constexpr double MIN_ICK = 1e5, MAX_ICK = 250e6;
// A track file far larger than many revolutions of any track is refused before
// it is read whole.
constexpr std::uint64_t MAX_FILE = 64u << 20;
// Index pulses kept per file: one more than the revolutions read.
constexpr std::size_t MAX_INDEXES = FLUX_MAX_REVOLUTIONS + 1;
// A head (flux before the first index) this close to a whole revolution is one.
constexpr double WHOLE_HEAD = 0.99;

constexpr std::uint8_t OOB = 0x0D;
constexpr std::uint8_t OOB_STREAM_INFO = 0x01;
constexpr std::uint8_t OOB_INDEX = 0x02;
constexpr std::uint8_t OOB_STREAM_END = 0x03;
constexpr std::uint8_t OOB_KF_INFO = 0x04;
constexpr std::uint8_t OOB_EOF = 0x0D;

bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }
char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// The name's parts: everything before "cc.s.raw", and ".raw" as spelled.
struct SetName {
    std::u16string prefix;
    std::u16string extension;
    std::uint32_t cylinder = 0;
    std::uint32_t side = 0;

    std::u16string path(std::uint32_t c, std::uint32_t s) const {
        std::u16string p = prefix;
        p.push_back(static_cast<char16_t>(u'0' + c / 10));
        p.push_back(static_cast<char16_t>(u'0' + c % 10));
        p.push_back(u'.');
        p.push_back(static_cast<char16_t>(u'0' + s));
        p += extension;
        return p;
    }
};

bool parse_name(std::u16string_view path, SetName& out) {
    if (path.size() < 8) return false;
    const std::u16string_view tail = path.substr(path.size() - 8);
    if (!is_digit(tail[0]) || !is_digit(tail[1]) || tail[2] != u'.' || (tail[3] != u'0' && tail[3] != u'1') ||
        tail[4] != u'.' || lower(tail[5]) != u'r' || lower(tail[6]) != u'a' || lower(tail[7]) != u'w')
        return false;
    out.cylinder = 10u * (tail[0] - u'0') + (tail[1] - u'0');
    if (out.cylinder >= CYLINDERS) return false;
    out.side = tail[3] - u'0';
    out.prefix = std::u16string(path.substr(0, path.size() - 8));
    out.extension = std::u16string(tail.substr(4));
    return true;
}

// The number after "name=" in a KFInfo text: digits with at most one point. 0
// when it is not there or not a number.
double info_value(std::string_view text, std::string_view name) {
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        // A whole name: at the start or after a separator.
        if (at > 0 && text[at - 1] != ' ' && text[at - 1] != ',') continue;
        double value = 0, scale = 0;
        std::size_t i = at + name.size();
        bool digits = false;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c >= '0' && c <= '9') {
                digits = true;
                if (scale == 0)
                    value = value * 10 + (c - '0');
                else
                    value += (c - '0') * (scale /= 10);
            } else if (c == '.' && scale == 0) {
                scale = 1;
            } else {
                break;
            }
        }
        return digits ? value : 0;
    }
    return 0;
}

struct IndexBlock {
    std::uint64_t position = 0;
    std::uint32_t index_counter = 0;
};

// One file's stream: the flux, the index pulses, the clocks and what its own
// checks found.
struct StreamWalk {
    std::vector<IndexBlock> indexes;  // the first MAX_INDEXES
    std::uint32_t index_blocks = 0;   // all of them
    double sck = DEFAULT_SCK;
    double ick = DEFAULT_ICK;
    bool position_mismatch = false;
    std::uint64_t expected_position = 0, found_position = 0;
    std::uint32_t end_result = 0;
    bool ended = false;  // a StreamEnd or EOF block: the file was not cut short in the stream
};

class KryofluxImage final : public FluxImage {
public:
    ResultCode open(OpenCallback open, std::uint64_t user_data, std::u16string_view path);
    std::vector<std::u16string> other_file_paths() const override;
    bool would_read(std::u16string_view path) const override;
    std::vector<ImageDamage> damage() const override;
    void check_integrity(std::vector<ImageWarning>& out) override {
        out.insert(out.end(), flux_warnings_.begin(), flux_warnings_.end());
    }

protected:
    ResultCode read_flux(std::uint32_t track, FluxTrack& out, std::vector<ImageWarning>& warnings) override;

private:
    static ResultCode walk(std::span<const std::uint8_t> bytes, StreamWalk& info, FluxTrack* flux);

    OpenCallback open_ = nullptr;
    std::uint64_t user_data_ = 0;
    SetName name_;
    std::array<bool, CYLINDERS * SIDES> present_{};
    // What each track's file is missing (NOT_DAMAGED: nothing), and where it stops;
    // each decoding thread writes its own track's.
    static constexpr std::uint8_t NOT_DAMAGED = 0xFF;
    std::array<std::uint8_t, CYLINDERS * SIDES> damaged_ = filled(NOT_DAMAGED);
    std::array<std::uint64_t, CYLINDERS * SIDES> damaged_at_{};

    static std::array<std::uint8_t, CYLINDERS * SIDES> filled(std::uint8_t v) {
        std::array<std::uint8_t, CYLINDERS * SIDES> a;
        a.fill(v);
        return a;
    }
};

ResultCode KryofluxImage::open(OpenCallback open, std::uint64_t user_data, std::u16string_view path) {
    if (!parse_name(path, name_)) return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);
    open_ = open;
    user_data_ = user_data;
    {
        FileStreamPtr first;
        ResultCode r = open_through(open, user_data, path, true, first);
        if (r != RESULT_OK) return r;
        std::uint8_t b = 0;
        if (!first->read_at(0, 1, &b)) return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
        // Stream files start with an out-of-band block.
        if (b != OOB) return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);
    }
    std::uint32_t lowest = CYLINDERS, highest = 0;
    bool sides[SIDES] = {};
    for (std::uint32_t c = 0; c < CYLINDERS; ++c)
        for (std::uint32_t s = 0; s < SIDES; ++s) {
            const bool named = c == name_.cylinder && s == name_.side;
            if (!named) {
                FileStreamPtr sibling;
                const ResultCode r = open_through(open, user_data, name_.path(c, s), true, sibling);
                if (r == RESULT_STOP) return r;
                if (r != RESULT_OK) continue;
            }
            present_[c * SIDES + s] = true;
            lowest = std::min(lowest, c);
            highest = std::max(highest, c);
            sides[s] = true;
        }
    // A hole in the set would drop a track without a word: the image is damaged
    // there, and converts only when told to salvage what is there.
    for (std::uint32_t c = lowest; c <= highest; ++c)
        for (std::uint32_t s = 0; s < SIDES; ++s)
            if (sides[s] && !present_[c * SIDES + s]) damaged_[c * SIDES + s] = DAMAGE_MISSING_FILE;
    return decode_slots((highest + 1) * SIDES);
}

std::vector<std::u16string> KryofluxImage::other_file_paths() const {
    std::vector<std::u16string> paths;
    for (std::uint32_t t = 0; t < present_.size(); ++t)
        if (present_[t] && !(t / SIDES == name_.cylinder && t % SIDES == name_.side))
            paths.push_back(name_.path(t / SIDES, t % SIDES));
    return paths;
}

// A stream cut short loses its end blocks, and with them the rest of the track;
// a track whose flux holds no whole revolution lost part of it.
std::vector<ImageDamage> KryofluxImage::damage() const {
    std::vector<ImageDamage> out;
    for (std::uint32_t t = 0; t < damaged_.size(); ++t)
        if (damaged_[t] != NOT_DAMAGED)
            out.push_back({static_cast<DamageKind>(damaged_[t]), name_.path(t / SIDES, t % SIDES), t,
                           damaged_[t] == DAMAGE_STREAM_END ? damaged_at_[t] : DAMAGE_NO_OFFSET});
    return out;
}

// Any name of the set, cylinders 00 to 83 of either side: one made later would
// join the set. The prefix is compared without regard to ASCII case, as some
// file systems compare names.
bool KryofluxImage::would_read(std::u16string_view path) const {
    SetName other;
    if (!parse_name(path, other) || other.prefix.size() != name_.prefix.size()) return false;
    for (std::size_t k = 0; k < other.prefix.size(); ++k)
        if (lower(other.prefix[k]) != lower(name_.prefix[k])) return false;
    return true;
}

// Walks a file's bytes once: the out-of-band blocks into info, or with flux the
// intervals with the index pulses placed among them (one more interval than a
// track may hold at most: the caller cuts there).
ResultCode KryofluxImage::walk(std::span<const std::uint8_t> bytes, StreamWalk& info, FluxTrack* flux) {
    const std::uint8_t* d = bytes.data();
    const std::size_t size = bytes.size();
    std::uint64_t position = 0;  // stream position: bytes outside OOB blocks
    std::uint64_t carry = 0;     // ticks of Ovl16 blocks waiting for their interval
    std::uint64_t start = 0;     // stream position of the interval being built
    bool building = false;
    std::size_t next_index = 0;
    bool full = false;
    auto emit = [&](std::uint32_t value) {
        if (!building) start = position;
        if (flux && !full) {
            while (next_index < info.indexes.size() && info.indexes[next_index].position <= start) {
                flux->index_at.push_back(static_cast<std::uint32_t>(flux->intervals.size()));
                ++next_index;
            }
            flux->intervals.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(carry + value, 0x7FFFFFFFu)));
            full = flux->intervals.size() > FLUX_MAX_INTERVALS;
        }
        carry = 0;
        building = false;
    };
    // Where the next pulse falls: runs of Flux1 bytes before it are copied
    // straight.
    auto next_pulse = [&]() -> std::uint64_t {
        return flux && next_index < info.indexes.size() ? info.indexes[next_index].position : ~std::uint64_t{0};
    };
    std::size_t i = 0;
    while (i < size && !full) {
        const std::uint8_t b = d[i];
        if (b >= 0x0E) {  // Flux1
            if (!flux) {  // only the out-of-band blocks are wanted
                std::size_t k = i + 1;
                while (k < size && d[k] >= 0x0E) ++k;
                position += k - i;
                i = k;
                carry = 0;
                building = false;
                continue;
            }
            if (!building && position < next_pulse()) {
                const std::uint64_t room = std::min<std::uint64_t>(next_pulse() - position, size - i);
                const std::size_t limit = static_cast<std::size_t>(
                    std::min<std::uint64_t>(room, FLUX_MAX_INTERVALS + 1 - flux->intervals.size()));
                std::size_t k = 0;
                while (k < limit && d[i + k] >= 0x0E) ++k;
                flux->intervals.insert(flux->intervals.end(), d + i, d + i + k);
                position += k;
                i += k;
                full = flux->intervals.size() > FLUX_MAX_INTERVALS;
                continue;
            }
            emit(b);
            ++position;
            ++i;
            continue;
        }
        if (b == OOB) {
            if (size - i < 4) return refuse(RESULT_BAD_FORMAT, REFUSED_PAST_END);
            const std::uint8_t type = d[i + 1];
            if (type == OOB_EOF) {
                info.ended = true;
                break;
            }
            const std::uint16_t length = le16(d, i + 2);
            if (size - i - 4 < length) return refuse(RESULT_BAD_FORMAT, REFUSED_PAST_END);
            const std::uint8_t* p = d + i + 4;
            if (!flux) {
                if ((type == OOB_STREAM_INFO || type == OOB_STREAM_END) && length >= 8) {
                    const std::uint32_t stated = le32(p, 0);
                    if (stated != position && !info.position_mismatch) {
                        info.position_mismatch = true;
                        info.expected_position = position;
                        info.found_position = stated;
                    }
                    if (type == OOB_STREAM_END && le32(p, 4) != 0) info.end_result = le32(p, 4);
                    if (type == OOB_STREAM_END) info.ended = true;
                } else if (type == OOB_INDEX && length >= 12) {
                    if (info.indexes.size() < MAX_INDEXES) info.indexes.push_back({le32(p, 0), le32(p, 8)});
                    ++info.index_blocks;
                } else if (type == OOB_KF_INFO) {
                    const std::string_view text(reinterpret_cast<const char*>(p), length);
                    const double sck = info_value(text, "sck=");
                    const double ick = info_value(text, "ick=");
                    if (sck >= MIN_SCK && sck <= MAX_SCK) info.sck = sck;
                    if (ick >= MIN_ICK && ick <= MAX_ICK) info.ick = ick;
                }
            }
            i += 4 + std::size_t{length};
            continue;
        }
        // The other blocks are 1 to 3 bytes; one cut off by the end ends the stream.
        const std::size_t length = b <= 0x07 ? 2 : b == 0x09 ? 2 : (b == 0x0A || b == 0x0C) ? 3 : 1;
        if (size - i < length) break;
        if (b <= 0x07) {
            emit((std::uint32_t{b} << 8) | d[i + 1]);
        } else if (b == 0x0C) {
            emit((std::uint32_t{d[i + 1]} << 8) | d[i + 2]);
        } else if (b == 0x0B) {
            if (!building) {
                start = position;
                building = true;
            }
            carry = std::min<std::uint64_t>(carry + 65536, 0x7FFFFFFFu);
        }
        position += length;
        i += length;
    }
    if (flux && !full) {
        // Pulses after the last transition fall at the end.
        for (; next_index < info.indexes.size(); ++next_index)
            flux->index_at.push_back(static_cast<std::uint32_t>(flux->intervals.size()));
    }
    return RESULT_OK;
}

ResultCode KryofluxImage::read_flux(std::uint32_t track, FluxTrack& out, std::vector<ImageWarning>& warnings) {
    if (track >= present_.size() || !present_[track]) return RESULT_OK;
    const std::u16string path = name_.path(track / SIDES, track % SIDES);
    {
        FileStreamPtr file;
        const ResultCode r = open_through(open_, user_data_, path, true, file);
        if (r == RESULT_STOP) return r;
        // Present a moment ago: now missing or unreadable.
        if (r != RESULT_OK) return refuse(RESULT_READ_FAILED, REFUSED_MISSING_FILE);
        std::uint64_t size = 0;
        if (!file->size(size)) return RESULT_SIZE_FAILED;
        if (size > MAX_FILE) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);
        out.stored.resize(static_cast<std::size_t>(size));
        if (size > 0 && !file->read_at(0, static_cast<std::uint32_t>(size), out.stored.data())) return RESULT_READ_FAILED;
    }
    const std::span<const std::uint8_t> bytes = out.stored;

    StreamWalk info;
    ResultCode r = walk(bytes, info, nullptr);
    if (r != RESULT_OK) return r;
    std::stable_sort(info.indexes.begin(), info.indexes.end(),
                     [](const IndexBlock& a, const IndexBlock& b) { return a.position < b.position; });
    out.intervals.reserve(std::min<std::size_t>(bytes.size(), FLUX_MAX_INTERVALS + 1));
    r = walk(bytes, info, &out);
    if (r != RESULT_OK) return r;
    out.tick_seconds = 1 / info.sck;

    if (info.position_mismatch)
        warnings.push_back({WARN_STREAM_POSITION, track, info.expected_position, info.found_position});
    if (info.end_result != 0) warnings.push_back({WARN_STREAM_RESULT, track, 0, info.end_result});

    // Revolutions past the most that are read are left out (the walk placed no
    // more pulses), and so are those past the intervals a track may hold: the
    // flux is cut at the last pulse before that, or there.
    const std::uint32_t stored = info.index_blocks >= 2 ? info.index_blocks - 1 : 0;
    if (info.index_blocks > info.indexes.size() && !out.index_at.empty())
        out.intervals.resize(out.index_at.back());
    if (out.intervals.size() > FLUX_MAX_INTERVALS) {
        while (!out.index_at.empty() && out.index_at.back() > FLUX_MAX_INTERVALS) out.index_at.pop_back();
        const bool at_pulse = !out.index_at.empty() && out.index_at.back() > 0;
        out.intervals.resize(at_pulse ? out.index_at.back() : FLUX_MAX_INTERVALS);
    }
    const std::uint32_t kept = out.index_at.size() >= 2 ? static_cast<std::uint32_t>(out.index_at.size() - 1) : 0;
    out.revolutions_unread = stored > kept ? stored - kept : 0;

    // Revolution times: from the index counters where both ends have one (gw's
    // first pulse has none), else from the flux between them.
    const double tick = out.tick_seconds;
    auto flux_time = [&](std::uint32_t from, std::uint32_t to) {
        double t = 0;
        for (std::uint32_t k = from; k < to; ++k) t += out.intervals[k];
        return t * tick;
    };
    double total = 0;
    for (std::uint32_t k = 0; k + 1 < out.index_at.size(); ++k) {
        const std::uint32_t a = info.indexes[k].index_counter, b = info.indexes[k + 1].index_counter;
        total += a != 0 && b != 0 ? static_cast<std::uint32_t>(b - a) / info.ick
                                  : flux_time(out.index_at[k], out.index_at[k + 1]);
    }
    std::uint32_t revolutions = kept;
    if (kept > 0) {
        out.index_period = total / kept;
    } else if (out.index_at.size() == 1) {
        // One pulse: the flux before it is a revolution, as a reader of such a
        // capture expects.
        out.index_period = flux_time(0, out.index_at[0]);
    }
    // A head that lasts a whole revolution (a capture that starts at an index
    // without marking it) is one.
    if (!out.index_at.empty() && out.index_at[0] > 0 && out.index_period > 0 &&
        flux_time(0, out.index_at[0]) >= WHOLE_HEAD * out.index_period)
        ++revolutions;
    out.revolutions = revolutions;
    if (!info.ended) {
        damaged_[track] = DAMAGE_STREAM_END;
        damaged_at_[track] = bytes.size();
    } else if (revolutions == 0 && !out.index_at.empty() && !out.intervals.empty()) {
        damaged_[track] = DAMAGE_NO_REVOLUTION;
    }
    return RESULT_OK;
}

}  // namespace

bool kryoflux_stream_prefix(std::u16string_view name, std::u16string& prefix) {
    SetName parsed;
    if (!parse_name(name, parsed)) return false;
    prefix = parsed.prefix;
    return true;
}

ResultCode open_kryoflux(OpenCallback open, std::uint64_t user_data, std::u16string_view path, bool read_only,
                         DiskImagePtr& out) {
    (void)read_only;  // a reader never writes: always opened read-only
    return open_image_as<KryofluxImage>(out, open, user_data, path);
}

}  // namespace zota
