#include "core/read_back.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/sector_index.h"

namespace zota {

namespace {

// A present sector with its slot in its own image. The slot has to stay with the info because
// sorting and dropping absent sectors break the link between vector index and slot, and
// read_sector needs the slot.
struct Sector {
    std::uint32_t slot;
    SectorInfo info;
};

// The present sectors of one image by physical track: (cylinder, head) as the
// image numbers its slots, so that a one-sided file and a two-sided one compare.
struct Track {
    std::uint64_t position = 0;
    // The track number in the image's own numbering, used for read_sector and for reporting. It
    // can differ between source and written even when both tracks share one map key.
    std::uint32_t slot = 0;
    std::vector<Sector> sectors;
};

// By position, each at most once.
using Tracks = std::vector<Track>;

const Track* find_track(const Tracks& tracks, std::uint64_t position) {
    const auto it = std::lower_bound(tracks.begin(), tracks.end(), position,
                                     [](const Track& t, std::uint64_t p) { return t.position < p; });
    return it != tracks.end() && it->position == position ? &*it : nullptr;
}

// C, H, R, N as one number: compared as that tuple is.
inline std::uint32_t id_key(const SectorInfo& s) {
    return (std::uint32_t{s.c} << 24) | (std::uint32_t{s.h} << 16) | (std::uint32_t{s.r} << 8) | s.n;
}

inline bool id_less(const Sector& a, const Sector& b) { return id_key(a.info) < id_key(b.info); }

// A track in ID order already (most are) is left as it is, as the sort would.
void sort_by_id(std::vector<Sector>& sectors) {
    if (!std::is_sorted(sectors.begin(), sectors.end(), id_less))
        std::stable_sort(sectors.begin(), sectors.end(), id_less);
}

Tracks present_tracks(DiskImage& image) {
    DiskInfo disk;
    image.get_disk_info(disk);
    const std::uint32_t heads = std::max<std::uint32_t>(image.slot_heads(), 1);
    Tracks tracks;
    for (std::uint32_t t = 0; t < disk.track_count; ++t) {
        TrackInfo info;
        image.get_track_info(t, info);
        if (info.absent) continue;
        Track track;
        track.slot = t;
        track.position = (static_cast<std::uint64_t>(t / heads) << 8) | (t % heads);
        track.sectors.reserve(info.sector_count);
        for (std::uint32_t s = 0; s < info.sector_count; ++s) {
            // Read into its place; an absent one is taken off again.
            Sector& sector = track.sectors.emplace_back();
            sector.slot = s;
            image.get_sector_info(t, s, sector.info);
            if (sector.info.absent) track.sectors.pop_back();
        }
        if (track.sectors.empty()) continue;
        tracks.push_back(std::move(track));
    }
    // Positions rise with the slot, but for more heads than the low byte counts:
    // then the first track at a position is the one kept.
    const auto by_position = [](const Track& x, const Track& y) { return x.position < y.position; };
    if (!std::is_sorted(tracks.begin(), tracks.end(), by_position))
        std::stable_sort(tracks.begin(), tracks.end(), by_position);
    tracks.erase(std::unique(tracks.begin(), tracks.end(),
                             [](const Track& x, const Track& y) { return x.position == y.position; }),
                 tracks.end());
    return tracks;
}

// 2D and 1D, 2DD and 1DD are recorded alike.
std::int32_t recording_density(std::int32_t density) {
    // Folds the one-sided densities into the two-sided ones; other values, DENSITY_2HD among them,
    // pass through unchanged.
    return density == DENSITY_1D ? DENSITY_2D : density == DENSITY_1DD ? DENSITY_2DD : density;
}

// A deleted mark is no error: STATUS_DELETED is treated like STATUS_OK here, and the mark itself
// is compared through the separate deleted flag.
bool is_error(const SectorInfo& s) { return s.status != STATUS_OK && s.status != STATUS_DELETED; }

bool keeps_status(const WriterHolds& holds, std::uint8_t status) {
    switch (status) {
        case STATUS_ID_CRC:
            return holds.statuses & KEEPS_ID_CRC;
        case STATUS_DATA_CRC:
            return holds.statuses & KEEPS_DATA_CRC;
        case STATUS_NO_DATA:
            return holds.statuses & KEEPS_NO_DATA;
        case STATUS_NO_ID:
            return holds.statuses & KEEPS_NO_ID;
        default:
            return holds.statuses & KEEPS_OTHER_STATUS;
    }
}

// True when the sector carries gap and CRC details in either of the two forms that
// compare_recorded knows.
bool has_recorded_layout(const SectorInfo& s) { return s.slf_detail || s.bitstream_detail; }

class Comparison {
public:
    Comparison(DiskImage& source, DiskImage& written, const WriterHolds& holds, ReadBackResult& result)
        : source_(source), written_(written), holds_(holds), result_(result) {}

    // A file that is the linear view byte for byte, which no reader takes back
    // (its size is in no table): its bytes against the view.
    ResultCode run_bare(FileStream& file) {
        count_lost(present_tracks(source_), {});
        std::uint64_t size = 0;
        if (!file.size(size)) return RESULT_READ_FAILED;
        const std::uint8_t* held = size <= 0xFFFFFFFFu ? file.view(0, static_cast<std::uint32_t>(size)) : nullptr;
        return compare_view_with([&](std::uint64_t at, std::span<std::uint8_t> out) {
            return file.read_at(at, static_cast<std::uint32_t>(out.size()), out.data()) ? RESULT_OK
                                                                                        : RESULT_READ_FAILED;
        }, size, held);
    }

    ResultCode run() {
        compare_disk();
        Tracks a = present_tracks(source_);
        Tracks b = present_tracks(written_);
        if ((holds_.fields & HOLDS_IDS) && !(holds_.fields & HOLDS_TRACK_ORDER)) {
            // Sectors compare by ID; a track whose order changed is told: one the
            // target stores by R and its reader lays out in an order of its own
            // (an ascending track read back interleaved) as much as the reverse.
            for (Track& track : a) {
                const Track* back = find_track(b, track.position);
                const bool reordered =
                    back && back->sectors.size() == track.sectors.size()
                        ? !std::equal(track.sectors.begin(), track.sectors.end(), back->sectors.begin(),
                                      [](const Sector& x, const Sector& y) { return !id_less(x, y) && !id_less(y, x); })
                        : !std::is_sorted(track.sectors.begin(), track.sectors.end(), id_less);
                if (reordered) ++result_.not_kept.track_order;
                sort_by_id(track.sectors);
            }
            for (Track& track : b) sort_by_id(track.sectors);
        }
        count_lost(a, b);
        ResultCode r = RESULT_OK;
        if (!(holds_.fields & HOLDS_GEOMETRY) || !(holds_.fields & HOLDS_IDS)) r = compare_linear();
        if (r == RESULT_OK && !differs() && (holds_.fields & HOLDS_GEOMETRY)) r = compare_tracks(a, b);
        return r;
    }

private:
    // Doubles as the stop signal: the comparison steps test it to return early once a difference
    // is recorded.
    bool differs() const { return result_.difference.found; }

    // Only the first difference is told.
    void differ(std::uint32_t track, std::int64_t sector, std::string field, std::uint64_t source_value,
                std::uint64_t written_value) {
        // Lets callers test several properties in a row without checking in between: the earliest
        // call wins, so the order of the calls decides what is reported.
        if (differs()) return;
        using D = ReadBackDifference;
        // These names must match the strings given by compare_disk and compare_comment. A
        // disk-level name missing from the list would come with sector -1 and be classed as
        // D::TRACK.
        static const char* const DISK_FIELDS[] = {"density", "write protection", "comment length", "comment"};
        const bool disk = std::find_if(std::begin(DISK_FIELDS), std::end(DISK_FIELDS),
                                       [&](const char* f) { return field == f; }) != std::end(DISK_FIELDS);
        // A prefix test: it takes in "linear size" as well as "linear view byte 70000".
        const bool view = field.rfind("linear", 0) == 0;
        const D::Where where = disk ? D::DISK : view ? D::DATA : sector >= 0 ? D::SECTOR : D::TRACK;
        // Marks differences whose values are single bytes. The length test catches the short names
        // such as "C", "R" and "ST0", while "size" has four letters and stays out.
        const bool bytes = field.size() <= 3 || field.find("byte") != std::string::npos || field == "status" ||
                           field == "drive type";
        // The braces are evaluated left to right, and where and bytes are computed beforehand, so
        // moving field here does not disturb them.
        result_.difference = {true, where, track, sector, std::move(field), bytes, source_value, written_value};
    }

    void compare_disk() {
        DiskInfo a, b;
        source_.get_disk_info(a);
        written_.get_disk_info(b);
        NotKept& lost = result_.not_kept;
        if (a.density != DENSITY_UNSET && a.density != b.density) {
            // One or two sides is the geometry's to tell; a container keeps the
            // recording density, or only whether it is high. A disk without a
            // sector has none to tell by, where a container tells it by its tracks.
            const bool empty = source_.linear_size() == 0;
            const bool kept_differs =
                (empty && !(holds_.fields & HOLDS_DENSITY)) ? false
                : (holds_.fields & HOLDS_DENSITY) ? recording_density(a.density) != recording_density(b.density)
                : (holds_.fields & HOLDS_HIGH_DENSITY) ? (a.density == DENSITY_2HD) != (b.density == DENSITY_2HD)
                                                       : false;
            if (kept_differs)
                differ(0, -1, "density", static_cast<std::uint32_t>(a.density), static_cast<std::uint32_t>(b.density));
            lost.density_from = a.density;
            lost.density_to = b.density;
        }
        if (a.write_protected && !b.write_protected) {
            if (holds_.fields & HOLDS_WRITE_PROTECT)
                differ(0, -1, "write protection", a.write_protected, b.write_protected);
            else
                lost.write_protect = true;
        }
        compare_comment();
    }

    // A comment is text: what counts is what comes before its first zero byte.
    static std::vector<std::uint8_t> comment_of(DiskImage& image) {
        // Left uninitialised: only what the image copies in is read.
        constexpr std::uint32_t CAPACITY = 65536;
        const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[CAPACITY]);
        std::uint32_t length = 0;
        // A failed get_comment counts as an empty comment, so nothing of the uninitialised buffer
        // is read.
        if (!image.get_comment(buffer.get(), CAPACITY, length)) length = 0;
        const std::uint8_t* begin = buffer.get();
        // Limits the length to the buffer, so that a larger reported length cannot carry the
        // search past its end.
        const std::uint8_t* end = begin + std::min(length, CAPACITY);
        return std::vector<std::uint8_t>(begin, std::find(begin, end, std::uint8_t{0}));
    }

    void compare_comment() {
        const std::vector<std::uint8_t> a = comment_of(source_);
        // A source without a comment ends the check; whatever comment the written file has is not
        // looked at.
        if (a.empty()) return;
        // A 100-byte comment in a container with comment_bytes 80 gives kept 80. The written
        // comment must then be exactly those first 80 bytes, and the 20 dropped ones show only in
        // the two counts.
        const std::size_t kept = std::min<std::size_t>(a.size(), holds_.comment_bytes);
        result_.not_kept.comment_length = static_cast<std::uint32_t>(a.size());
        result_.not_kept.comment_kept = static_cast<std::uint32_t>(kept);
        if (kept == 0) return;
        const std::vector<std::uint8_t> b = comment_of(written_);
        // Equal lengths are settled before the bytes are compared, so std::equal stays within the
        // source comment, which has at least kept bytes.
        if (b.size() != kept)
            differ(0, -1, "comment length", kept, b.size());
        else if (!std::equal(b.begin(), b.end(), a.begin()))
            differ(0, -1, "comment", 0, 0);
    }

    ResultCode compare_linear() {
        return compare_view_with([&](std::uint64_t at, std::span<std::uint8_t> out) {
            return written_.read_linear(at, out);
        }, written_.linear_size(), written_.linear_data());
    }

    // The views piece by piece: each side read into a buffer, or looked at where
    // it is held whole.
    template <class ReadWritten>
    ResultCode compare_view_with(ReadWritten&& read_written, std::uint64_t written_size,
                                 const std::uint8_t* written_held) {
        const std::uint64_t size = source_.linear_size();
        if (written_size != size) {
            differ(0, -1, "linear size", size, written_size);
            return RESULT_OK;
        }
        const std::uint8_t* source_held = source_.linear_data();
        constexpr std::size_t PIECE = 65536;
        std::unique_ptr<std::uint8_t[]> a, b;
        if (!source_held) a.reset(new std::uint8_t[PIECE]);
        if (!written_held) b.reset(new std::uint8_t[PIECE]);
        for (std::uint64_t at = 0; at < size; at += PIECE) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, size - at));
            const std::uint8_t* x = source_held ? source_held + at : a.get();
            const std::uint8_t* y = written_held ? written_held + at : b.get();
            if (!source_held) {
                ResultCode r = source_.read_linear(at, std::span(a.get(), n));
                if (r != RESULT_OK) return r;
            }
            if (!written_held) {
                ResultCode r = read_written(at, std::span(b.get(), n));
                if (r != RESULT_OK) return r;
            }
            if (std::memcmp(x, y, n) != 0) {
                std::size_t k = 0;
                while (x[k] == y[k]) ++k;
                differ(0, -1, "linear view byte " + std::to_string(at + k), x[k], y[k]);
                return RESULT_OK;
            }
        }
        return RESULT_OK;
    }

    bool pads() const { return holds_.fields & HOLDS_ZERO_PADDING; }

    // True when the sectors are all FM or all MFM. A container with one encoding per track cannot
    // reproduce a mixed track, so compare_track demands matching FM flags only when this holds.
    static bool one_encoding(const Track& t) {
        return std::all_of(t.sectors.begin(), t.sectors.end(),
                           [&](const Sector& s) { return (s.info.fm != 0) == (t.sectors.front().info.fm != 0); });
    }

    // Asked of the source's sector: when the container stores no data for STATUS_NO_DATA, neither
    // the deleted mark nor the data is compared.
    bool without_data(const SectorInfo& s) const {
        return s.status == STATUS_NO_DATA && (holds_.statuses & NO_DATA_HAS_NONE);
    }

    ResultCode compare_tracks(const Tracks& a, const Tracks& b) {
        for (const Track& track : a) {
            const Track* back = find_track(b, track.position);
            const std::size_t count = back ? back->sectors.size() : 0;
            if (count < track.sectors.size() || (count > track.sectors.size() && !pads())) {
                differ(track.slot, -1, "sector count", track.sectors.size(), count);
                return RESULT_OK;
            }
            // back is set here: a listed track is never empty, so a count of 0 was told above.
            ResultCode r = count > track.sectors.size() ? compare_padded_track(track, *back)
                                                         : compare_track(track, *back);
            if (r != RESULT_OK || differs()) return r;
        }
        for (const Track& track : b)
            if (!find_track(a, track.position)) {
                if (!pads()) {
                    differ(track.slot, -1, "sector count", 0, track.sectors.size());
                    return RESULT_OK;
                }
                for (const Sector& s : track.sectors) {
                    ResultCode r = expect_zeros(track.slot, s);
                    if (r != RESULT_OK || differs()) return r;
                }
            }
        return RESULT_OK;
    }

    // A sector the written file has and the source has not: zeros, or a fault.
    ResultCode expect_zeros(std::uint32_t track, const Sector& s) {
        // Guards the fixed buffer of MAX_SECTOR_SIZE bytes, which the loop below indexes up to
        // info.size.
        if (s.info.size > MAX_SECTOR_SIZE) return RESULT_READ_FAILED;
        ResultCode r = written_.read_sector(track, s.slot, std::span(written_buffer_));
        if (r != RESULT_OK) return r;
        for (std::uint32_t k = 0; k < s.info.size; ++k)
            if (written_buffer_[k] != 0) {
                differ(track, -1, "added sector byte " + std::to_string(k), 0, written_buffer_[k]);
                return RESULT_OK;
            }
        // Reached only when the sector was all zeros, so padded counts accepted additions.
        ++result_.not_kept.padded;
        return RESULT_OK;
    }

    // The source's sectors in order among the written ones, by ID; the others
    // were added by the layout.
    ResultCode compare_padded_track(const Track& a, const Track& b) {
        // Collects the written sectors that answer to the source's, so that compare_track can run
        // on two lists of equal length.
        Track matched;
        matched.slot = b.slot;
        std::size_t k = 0;
        for (const Sector& w : b.sectors) {
            // k moves on only at a match, so a single pass finds the source as an ordered
            // subsequence. With source R 1, 2, 4 and written R 1, 2, 3, 4, sector 3 does not match
            // R 4, must be zeros, and k waits for the next one.
            const bool same = k < a.sectors.size() && a.sectors[k].info.c == w.info.c &&
                              a.sectors[k].info.h == w.info.h && a.sectors[k].info.r == w.info.r &&
                              a.sectors[k].info.n == w.info.n;
            if (same) {
                matched.sectors.push_back(w);
                ++k;
                continue;
            }
            ResultCode r = expect_zeros(b.slot, w);
            if (r != RESULT_OK || differs()) return r;
        }
        // Source sectors are left over, so the first unmatched one is reported. The counts alone
        // could not show this, since the written track has more sectors in total.
        if (k < a.sectors.size()) {
            differ(a.slot, a.sectors[k].slot, "sector missing (R)", a.sectors[k].info.r, 0);
            return RESULT_OK;
        }
        return compare_track(a, matched);
    }

    ResultCode compare_track(const Track& a, const Track& b) {
        if (!(holds_.fields & HOLDS_IDS)) {
            // The data came through the linear view; here only the sizes, in the
            // order that view takes them.
            std::vector<std::uint32_t> sa, sb;
            for (const Sector& s : a.sectors) sa.push_back(s.info.size);
            for (const Sector& s : b.sectors) sb.push_back(s.info.size);
            std::sort(sa.begin(), sa.end());
            std::sort(sb.begin(), sb.end());
            for (std::size_t k = 0; k < sa.size(); ++k)
                if (sa[k] != sb[k]) differ(a.slot, -1, "sector size", sa[k], sb[k]);
            return RESULT_OK;
        }
        for (std::size_t k = 0; k < a.sectors.size() && !differs(); ++k) {
            const Sector& x = a.sectors[k];
            const Sector& y = b.sectors[k];
            const SectorInfo& s = x.info;
            const SectorInfo& w = y.info;
            const std::int64_t at = x.slot;
            if (s.c != w.c) differ(a.slot, at, "C", s.c, w.c);
            if (s.h != w.h) differ(a.slot, at, "H", s.h, w.h);
            if (s.r != w.r) differ(a.slot, at, "R", s.r, w.r);
            if (s.n != w.n) differ(a.slot, at, "N", s.n, w.n);
            if (s.size != w.size) differ(a.slot, at, "size", s.size, w.size);
            if ((s.fm != 0) != (w.fm != 0) &&
                ((holds_.fields & HOLDS_FM) || ((holds_.fields & HOLDS_FM_BY_TRACK) && one_encoding(a))))
                differ(a.slot, at, "FM flag", s.fm, w.fm);
            if ((holds_.fields & HOLDS_DELETED) && !without_data(s) && (s.deleted != 0) != (w.deleted != 0))
                differ(a.slot, at, "deleted mark", s.deleted, w.deleted);
            compare_status(a.slot, at, s, w);
            if (s.nfd_detail && w.nfd_detail && (holds_.fields & HOLDS_NFD_BYTES)) {
                if (s.nfd_st0 != w.nfd_st0) differ(a.slot, at, "ST0", s.nfd_st0, w.nfd_st0);
                if (s.nfd_st1 != w.nfd_st1) differ(a.slot, at, "ST1", s.nfd_st1, w.nfd_st1);
                if (s.nfd_st2 != w.nfd_st2) differ(a.slot, at, "ST2", s.nfd_st2, w.nfd_st2);
                if (s.nfd_drive_type != w.nfd_drive_type)
                    differ(a.slot, at, "drive type", s.nfd_drive_type, w.nfd_drive_type);
            }
            compare_recorded(a.slot, at, s, w);
            if (differs()) break;
            if (without_data(s)) continue;
            // Weak cells hold no data to compare: each read gives other bytes.
            if (s.weak && w.weak) continue;
            ResultCode r = compare_data(a.slot, x, b.slot, y);
            if (r != RESULT_OK) return r;
        }
        return RESULT_OK;
    }

    void compare_status(std::uint32_t track, std::int64_t at, const SectorInfo& s, const SectorInfo& w) {
        // What the written file should report: the source's error if the container keeps it, else
        // OK. A source STATUS_DATA_CRC that is not kept thus gives want OK, and a written sector
        // that still shows an error is a difference.
        const std::uint8_t want = is_error(s) && keeps_status(holds_, s.status) ? s.status : std::uint8_t{STATUS_OK};
        const std::uint8_t got = is_error(w) ? w.status : std::uint8_t{STATUS_OK};
        // A status the container does not keep reads back as none; a status out
        // of nothing is a fault of the writer all the same.
        if (want != got) differ(track, at, "status", s.status, w.status);
    }

    // Recorded gaps, marks and CRCs compare where both images record them the same
    // way (an SLF from an SLF, a bit stream from a bit stream); the first field
    // that differs is the one told.
    void compare_recorded(std::uint32_t track, std::int64_t at, const SectorInfo& s, const SectorInfo& w) {
        struct Field {
            const char* name;
            std::uint64_t source, written;
            bool bytes;
        };
        auto first_of = [&](std::initializer_list<Field> fields) {
            for (const Field& f : fields)
                if (f.source != f.written) {
                    differ(track, at, f.name, f.source, f.written);
                    result_.difference.bytes = f.bytes;
                    return;
                }
        };
        if (s.slf_detail && w.slf_detail) {
            if (holds_.fields & HOLDS_GAPS)
                first_of({{"sync length", s.slf_sync, w.slf_sync, false},
                          {"gap 2 length", s.slf_gap2, w.slf_gap2, false},
                          {"gap 2 sync length", s.slf_gap2_sync, w.slf_gap2_sync, false},
                          {"gap 3 length", s.slf_gap3, w.slf_gap3, false}});
            if (!differs() && (holds_.fields & HOLDS_CRCS))
                first_of({{"recorded ID CRC", s.id_crc, w.id_crc, true},
                          {"recorded data CRC", s.data_crc, w.data_crc, true}});
        } else if (s.bitstream_detail && w.bitstream_detail) {
            // Gap 2 lies between an ID and its data field, gap 3 after the data: a
            // sector without data field has neither, and what a decoder measures
            // there is the way to the next mark.
            if ((holds_.fields & HOLDS_GAPS) && without_data(s))
                first_of({{"sync length", s.sync_count, w.sync_count, false}});
            else if (holds_.fields & HOLDS_GAPS)
                first_of({{"sync length", s.sync_count, w.sync_count, false},
                          {"gap 2 length", s.gap2_count, w.gap2_count, false},
                          {"gap 2 sync length", s.gap2_sync_count, w.gap2_sync_count, false},
                          {"gap 3 length", s.gap3_count, w.gap3_count, false}});
            const bool weak = s.weak && w.weak;  // a data CRC read from weak cells is any
            if (!differs() && (holds_.fields & HOLDS_CRCS))
                first_of({{"recorded ID CRC", s.id_crc, w.id_crc, true},
                          {"recorded data CRC", weak ? 0u : s.data_crc, weak ? 0u : w.data_crc, true},
                          {"data mark", s.data_mark, w.data_mark, true}});
        }
    }

    // The sector's bytes where the image holds them, else read into buffer.
    static ResultCode data_of(DiskImage& image, std::uint32_t track, const Sector& s, std::vector<std::uint8_t>& buffer,
                              const std::uint8_t*& data) {
        if (const std::span<const std::uint8_t> held = image.sector_data(track, s.slot);
            !held.empty() && held.size() == s.info.size) {
            data = held.data();
            return RESULT_OK;
        }
        data = buffer.data();
        return image.read_sector(track, s.slot, std::span(buffer));
    }

    ResultCode compare_data(std::uint32_t ta, const Sector& a, std::uint32_t tb, const Sector& b) {
        if (a.info.size > MAX_SECTOR_SIZE) return RESULT_READ_FAILED;
        const std::uint8_t* x = nullptr;
        const std::uint8_t* y = nullptr;
        ResultCode r = data_of(source_, ta, a, source_buffer_, x);
        if (r != RESULT_OK) return r;
        r = data_of(written_, tb, b, written_buffer_, y);
        if (r != RESULT_OK) return r;
        if (std::memcmp(x, y, a.info.size) == 0) return RESULT_OK;
        std::uint32_t k = 0;
        while (x[k] == y[k]) ++k;
        differ(ta, a.slot, "data byte " + std::to_string(k), x[k], y[k]);
        return RESULT_OK;
    }

    // What the source had that the written file gives back otherwise, sector by
    // sector in track order, where the two hold as many sectors.
    void count_lost(const Tracks& a, const Tracks& b) {
        const auto count = [](const Tracks& tracks) {
            std::size_t n = 0;
            for (const Track& track : tracks) n += track.sectors.size();
            return n;
        };
        NotKept& lost = result_.not_kept;
        const bool paired = count(a) == count(b);
        // The k-th sector of b beside the k-th of a, across tracks.
        auto back = b.begin();
        std::size_t at = 0;
        for (const Track& track : a)
            for (const Sector& source : track.sectors) {
                const SectorInfo& s = source.info;
                const SectorInfo* w = nullptr;
                if (paired) {
                    while (at >= back->sectors.size()) {
                        ++back;
                        at = 0;
                    }
                    w = &back->sectors[at++].info;
                }
                if (!w || s.c != w->c || s.h != w->h || s.r != w->r || s.n != w->n) ++lost.ids;
                if (!(holds_.fields & HOLDS_FM) && (holds_.fields & HOLDS_FM_BY_TRACK)) {
                    if (w && (s.fm != 0) != (w->fm != 0)) ++lost.fm_flags;
                } else if (!(holds_.fields & HOLDS_FM) && s.fm && (!w || !w->fm)) {
                    ++lost.fm_flags;
                }
                if (!(holds_.fields & HOLDS_DELETED) && s.deleted && (!w || !w->deleted)) ++lost.deleted;
                if (is_error(s) && !keeps_status(holds_, s.status)) ++lost.statuses;
                if (s.nfd_detail && !(holds_.fields & HOLDS_NFD_BYTES)) ++lost.nfd_bytes;
                if (const std::uint8_t kept = w ? w->other_reads : 0; s.other_reads > kept)
                    (s.weak && w && w->weak ? lost.other_reads_as_weak : lost.other_reads) += s.other_reads - kept;
                if (s.weak && (!w || !w->weak)) ++lost.weak;
                if (has_recorded_layout(s) && !(holds_.fields & (HOLDS_GAPS | HOLDS_CRCS))) ++lost.gaps;
            }
        if ((holds_.fields & HOLDS_IDS) && (holds_.fields & HOLDS_GEOMETRY)) lost.ids = 0;
    }

    DiskImage& source_;
    DiskImage& written_;
    const WriterHolds& holds_;
    ReadBackResult& result_;
    // Full-size buffers allocated once and reused for each sector; read_sector gets the whole
    // buffer, whatever the sector's size.
    std::vector<std::uint8_t> source_buffer_ = std::vector<std::uint8_t>(MAX_SECTOR_SIZE);
    std::vector<std::uint8_t> written_buffer_ = std::vector<std::uint8_t>(MAX_SECTOR_SIZE);
};

}  // namespace

ResultCode compare_read_back(DiskImage& source, DiskImage& written, const WriterHolds& holds,
                             ReadBackResult& result) {
    // Cleared first, because the counters are only ever incremented and an old difference would
    // stop the new comparison from recording its own.
    result = ReadBackResult{};
    return guard_no_memory([&] { return Comparison(source, written, holds, result).run(); });
}

ResultCode compare_bare_view(DiskImage& source, FileStream& written, const WriterHolds& holds,
                             ReadBackResult& result) {
    result = ReadBackResult{};
    // The source stands in for the written image too, as the constructor needs one and run_bare
    // does not touch it. Density, write protection and comment are not compared on this path.
    return guard_no_memory([&] { return Comparison(source, source, holds, result).run_bare(written); });
}

}  // namespace zota
