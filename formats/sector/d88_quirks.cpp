// D88 files as collections hold them: what the strict reading refuses, read with
// the repairs that most readers of such files agree on, each said in a notice.
// Reached only for a file under a D88 name whose header looks like one
// (header_looks_like_d88); a file found by probing is read strictly.
//
// Repairs, in the order they are tried:
//   disk-size fields that do not chain (0, past the file, inside the disk's own
//   tracks): the disk ends where its last track ends; bytes after the last disk
//   that start no disk are left;
//   tracks stored out of slot order, or with unreferenced bytes between them:
//   each track read from its own offset up to the next one;
//   a track offset at or past the disk's end: an unformatted slot;
//   a first sector count stored big-endian, counting fewer sectors than the
//   track's later headers, or 0 for an unformatted track;
//   a data size other than 128 << N: short data padded with zeros, long data
//   cut, no data an ID without data, data stored behind a size of 0 taken; a
//   sector of size code 8 or more left out.
// Still refused: an offset into the header, two slots sharing a track, a track
// running into the next. A file that ends inside its data is read as far as its
// whole sectors go and is damaged (ImageDamage): the driver converts it only to
// salvage what is there.
//
// Every file, strict or repaired, also gets the notices of content_notices: what
// looks odd but is read as it stands.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "formats/sector/d88_tables.h"

namespace zota::d88 {

namespace {

constexpr std::uint32_t MAX_REPAIRED_COUNT = 255;
constexpr std::uint8_t KNOWN_MEDIA[] = {0x00, 0x10, 0x20, 0x21, 0x30, 0x40};
constexpr std::uint8_t MAX_KEPT_CODE = 7;

std::uint32_t table_end(std::uint32_t slots) {
    return slots == SHORT_TRACK_SLOTS ? SHORT_TABLE_MARK : D88_HEADER_SIZE;
}

// Adds a notice, or counts it where one of its kind on this disk is already there:
// the first is described, the rest counted.
void notice(std::vector<ImageWarning>& out, std::int32_t entry, ImageWarning w) {
    w.entry = entry;
    for (ImageWarning& x : out)
        if (x.kind == w.kind && x.entry == entry) {
            ++x.count;
            return;
        }
    out.push_back(w);
}

ImageWarning about_sector(ImageWarningKind kind, std::uint32_t slot, const SectorHeader& h, std::uint64_t found) {
    ImageWarning w{kind, slot, 0, found, h[2]};
    w.c = h[0];
    w.h = h[1];
    w.n = h[3];
    return w;
}

// How a walk over a track's sector headers ended.
enum class WalkEnd {
    fits,        // at the next track's offset; for the disk's last track at or before its end
    short_of,    // before the next track's offset, every header in line
    past_limit,  // a header or its data runs past the next track (or the disk's end)
    misaligned,  // a later header carries neither the first one's C and H nor its count
};

struct Walked {
    WalkEnd how = WalkEnd::fits;
    std::uint64_t end = 0;  // after the last sector walked, from the disk's start
    std::vector<SectorHeader> headers;
    std::vector<std::uint64_t> data;  // where each one's data starts
    std::size_t whole = 0;            // leading headers whose data lies before the limit
    std::uint32_t zero_sizes = 0;     // headers whose data size is 0
};

class DiskReader {
public:
    DiskReader(FileStream& stream, std::uint64_t file_size, const DiskPlace& place, DiskTables& tables)
        : stream_(stream), place_(place), file_end_(file_size - place.base), tables_(tables) {}

    // last_end: where the disk's last track ends; past_end: the last track runs
    // past place.end, which the caller may move.
    ResultCode read(std::uint64_t& last_end, bool& past_end);

private:
    ResultCode walk(std::uint64_t off, std::uint64_t limit, bool last, std::uint32_t count, bool zero_holds_data,
                    Walked& out);
    ResultCode read_track(std::uint32_t slot, std::uint64_t off, std::uint64_t limit, bool last, Walked& w,
                          bool& zero_holds_data, bool& past_end);
    void keep(std::uint32_t slot, const Walked& w, bool zero_holds_data);
    // The sector header at `at` when it lies before limit.
    bool read_header(std::uint64_t at, std::uint64_t limit, SectorHeader& out);
    void note(const ImageWarning& w) { notice(tables_.notices, static_cast<std::int32_t>(place_.entry), w); }

    FileStream& stream_;
    const DiskPlace& place_;
    std::uint64_t file_end_;  // from the disk's start
    DiskTables& tables_;
};

ResultCode DiskReader::walk(std::uint64_t off, std::uint64_t limit, bool last, std::uint32_t count,
                            bool zero_holds_data, Walked& out) {
    out = Walked{};
    const std::uint64_t headers = std::max<std::uint32_t>(count, 1);
    // Nothing is taken for a count the track's bytes cannot hold.
    if (headers > (limit - off) / D88_SECTOR_HEADER_SIZE) {
        out.how = WalkEnd::past_limit;
        return RESULT_OK;
    }
    out.headers.reserve(headers);
    std::uint64_t position = off;
    for (std::uint64_t k = 0; k < headers; ++k) {
        SectorHeader h;
        if (position + D88_SECTOR_HEADER_SIZE > limit) {
            out.how = WalkEnd::past_limit;
            return RESULT_OK;
        }
        if (!stream_.read_at(place_.base + position, D88_SECTOR_HEADER_SIZE, h.data()))
            return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
        if (k > 0) {
            const SectorHeader& first = out.headers.front();
            if ((h[0] != first[0] || h[1] != first[1]) && sector_count_field(h) != sector_count_field(first)) {
                out.how = WalkEnd::misaligned;
                return RESULT_OK;
            }
        }
        std::uint64_t size = data_size_field(h);
        if (size == 0) {
            ++out.zero_sizes;
            if (zero_holds_data && h[3] <= MAX_KEPT_CODE) size = size_from_code(h[3]);
        }
        out.headers.push_back(h);
        out.data.push_back(position + D88_SECTOR_HEADER_SIZE);
        position += D88_SECTOR_HEADER_SIZE + size;
        if (position > limit) {
            out.how = WalkEnd::past_limit;
            return RESULT_OK;
        }
        out.whole = out.headers.size();
    }
    out.end = position;
    out.how = position == limit || last ? WalkEnd::fits : WalkEnd::short_of;
    return RESULT_OK;
}

// One track's sectors by the first count that walks to the next track, else
// the walk that stops short of it, leaving a gap.
ResultCode DiskReader::read_track(std::uint32_t slot, std::uint64_t off, std::uint64_t limit, bool last, Walked& w,
                                  bool& zero_holds_data, bool& past_end) {
    zero_holds_data = false;
    SectorHeader first;
    if (!read_header(off, limit, first)) {
        w = Walked{};
        w.how = WalkEnd::past_limit;
    } else if (const std::uint32_t count = sector_count_field(first); count == 0) {
        // One header standing for an unformatted track: skipped with its data.
        ResultCode r = walk(off, limit, last, 0, false, w);
        if (r != RESULT_OK) return r;
        if (w.how != WalkEnd::past_limit) {
            note(ImageWarning{WARN_COUNT_ZERO_TRACK, slot});
            if (w.how == WalkEnd::short_of) note(ImageWarning{WARN_GAP_AFTER_TRACK, slot, 0, limit - w.end});
            w.headers.clear();
            return RESULT_OK;
        }
    } else {
        ResultCode r = walk(off, limit, last, count, false, w);
        if (r != RESULT_OK || w.how == WalkEnd::fits) return r;
        Walked other;
        if ((count & 0xFF) == 0) {
            if ((r = walk(off, limit, last, count >> 8, false, other)) != RESULT_OK) return r;
            if (other.how == WalkEnd::fits) {
                note(ImageWarning{WARN_COUNT_BIG_ENDIAN, slot, count});
                w = std::move(other);
                return RESULT_OK;
            }
        }
        if ((r = walk(off, limit, last, count, true, other)) != RESULT_OK) return r;
        if (other.how == WalkEnd::fits && other.zero_sizes > 0) {
            zero_holds_data = true;
            w = std::move(other);
            return RESULT_OK;
        }
        if (w.how == WalkEnd::short_of) {
            // Later headers that count more sectors than the first, up to the next track.
            SectorHeader second{};
            if (w.headers.size() > 1)
                second = w.headers[1];
            else if (!read_header(w.end, limit, second))
                second = SectorHeader{};
            const std::uint32_t total = sector_count_field(second);
            if (total > count && total <= MAX_REPAIRED_COUNT) {
                if ((r = walk(off, limit, last, total, false, other)) != RESULT_OK) return r;
                if (other.how == WalkEnd::fits &&
                    std::all_of(other.headers.begin() + 1, other.headers.end(),
                                [&](const SectorHeader& h) { return sector_count_field(h) == total; })) {
                    note(ImageWarning{WARN_COUNT_RAISED, slot, count, total});
                    w = std::move(other);
                    return RESULT_OK;
                }
            }
            note(ImageWarning{WARN_GAP_AFTER_TRACK, slot, 0, limit - w.end});
            return RESULT_OK;
        }
    }
    if (w.how == WalkEnd::past_limit && last) {
        if (limit < file_end_) {
            past_end = true;  // past a size field the caller may give up
            return RESULT_OK;
        }
        // The file is cut short: the whole sectors are kept, the rest is missing.
        ImageDamage cut{DAMAGE_TRUNCATED, {}, slot, place_.base + file_end_};
        if (w.headers.size() > w.whole) {
            const SectorHeader& h = w.headers[w.whole];
            cut.sector = h[2], cut.c = h[0], cut.h = h[1];
        }
        tables_.damage.push_back(cut);
        w.headers.resize(w.whole);
        w.data.resize(w.whole);
        w.end = file_end_;
        return RESULT_OK;
    }
    return refuse(RESULT_BAD_FORMAT, REFUSED_LAYOUT);  // runs into the next track, or headers out of line
}

bool DiskReader::read_header(std::uint64_t at, std::uint64_t limit, SectorHeader& out) {
    return at + D88_SECTOR_HEADER_SIZE <= limit &&
           stream_.read_at(place_.base + at, D88_SECTOR_HEADER_SIZE, out.data());
}

// The sectors of a walk as presented: each data size against its N.
void DiskReader::keep(std::uint32_t slot, const Walked& w, bool zero_holds_data) {
    DiskTables& t = tables_;
    t.track_first[slot] = static_cast<std::int32_t>(t.sectors.size());
    std::uint32_t kept = 0;
    for (std::size_t k = 0; k < w.headers.size(); ++k) {
        SectorHeader h = w.headers[k];
        const std::uint32_t n = h[3];
        const std::uint32_t size = data_size_field(h);
        if (n > MAX_KEPT_CODE) {
            note(about_sector(WARN_SECTOR_TOO_LARGE, slot, h, size));
            continue;
        }
        const std::uint32_t whole = size_from_code(n);
        std::uint32_t stored = std::min(size, whole);
        if (size == 0 && zero_holds_data) {
            note(about_sector(WARN_SECTOR_SIZE0_DATA, slot, h, whole));
            stored = whole;
        } else if (size == 0) {
            note(about_sector(WARN_SECTOR_NO_DATA, slot, h, 0));
            if (h[8] == STATUS_OK || h[8] == STATUS_DELETED) h[8] = STATUS_NO_DATA;
        } else if (size < whole) {
            note(about_sector(WARN_SECTOR_SHORT, slot, h, size));
        } else if (size > whole) {
            note(about_sector(WARN_SECTOR_LONG, slot, h, size));
        } else if (n == MAX_KEPT_CODE) {
            note(about_sector(WARN_SECTOR_N7, slot, h, size));
        }
        put_le16(h.data(), 14, static_cast<std::uint16_t>(whole));
        t.sectors.push_back(h);
        t.data_offsets.push_back(w.data[k]);
        t.stored.push_back(stored);
        ++kept;
    }
    t.track_count[slot] = kept;
    t.slots = std::max(t.slots, kept);
}

ResultCode DiskReader::read(std::uint64_t& last_end, bool& past_end) {
    const Header& h = tables_.header;
    tables_.start(track_slot_count(h));
    const std::uint32_t header_end = table_end(tables_.track_slots);
    const std::uint64_t end = place_.end;
    last_end = header_end;
    past_end = false;

    struct Track {
        std::uint32_t offset, slot;
    };
    std::vector<Track> tracks;
    for (std::uint32_t t = 0; t < tables_.track_slots; ++t) {
        const std::uint32_t off = track_offset(h, t);
        if (off == 0) continue;
        if (off < header_end) return refuse(RESULT_BAD_FORMAT, REFUSED_LAYOUT);  // into the header
        if (off >= end) {
            // A slot at the end of the disk is an unformatted one; past an end taken
            // from the file, the file lacks what it points at.
            if (place_.size_repaired && off != file_end_)
                tables_.damage.push_back(ImageDamage{DAMAGE_TRUNCATED, {}, t, place_.base + file_end_});
            else
                note(ImageWarning{WARN_SLOT_PAST_DISK, t, off});
            continue;
        }
        tracks.push_back({off, t});
    }
    std::sort(tracks.begin(), tracks.end(), [](const Track& a, const Track& b) { return a.offset < b.offset; });
    for (std::size_t k = 1; k < tracks.size(); ++k)
        if (tracks[k].offset == tracks[k - 1].offset) return refuse(RESULT_BAD_FORMAT, REFUSED_LAYOUT);  // shared
    // In file order, each place where a track follows one of a higher slot.
    for (std::size_t k = 1; k < tracks.size(); ++k)
        if (tracks[k].slot < tracks[k - 1].slot)
            note(ImageWarning{WARN_TRACKS_OUT_OF_ORDER, tracks[k].slot, tracks[k - 1].slot});

    Walked w;
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        const bool last = k + 1 == tracks.size();
        const std::uint64_t limit = last ? end : tracks[k + 1].offset;
        bool zero_holds_data = false;
        ResultCode r = read_track(tracks[k].slot, tracks[k].offset, limit, last, w, zero_holds_data, past_end);
        if (r != RESULT_OK || past_end) return r;
        keep(tracks[k].slot, w, zero_holds_data);
        last_end = std::max(last_end, w.end);
    }
    // A file cut short is read only where some sector is whole.
    if (!tables_.damage.empty() && tables_.sectors.empty()) return refuse(RESULT_BAD_FORMAT, REFUSED_PAST_END);
    std::sort(tables_.damage.begin(), tables_.damage.end(),
              [](const ImageDamage& a, const ImageDamage& b) { return a.track < b.track; });
    // Whole sectors everywhere: the plain reads of a strict disk serve.
    bool whole = true;
    for (std::size_t i = 0; i < tables_.sectors.size() && whole; ++i)
        whole = tables_.stored[i] == data_size_field(tables_.sectors[i]);
    if (whole) tables_.stored.clear();
    return RESULT_OK;
}

// Where a disk read strictly ends: after its last sector's data.
std::uint64_t strict_end(const DiskTables& t) {
    std::uint64_t end = table_end(t.track_slots);
    for (std::size_t i = 0; i < t.sectors.size(); ++i)
        end = std::max(end, t.data_offsets[i] + data_size_field(t.sectors[i]));
    return end;
}

ResultCode read_disk_ending(FileStream& stream, std::uint64_t file_size, const DiskPlace& place, bool repair,
                            DiskTables& tables, std::uint64_t& last_end, bool& past_end) {
    past_end = false;
    tables = DiskTables{};
    tables.disk_offset = place.base;
    if (!stream.read_at(place.base, D88_HEADER_SIZE, tables.header.data()))
        return refuse(RESULT_READ_FAILED, REFUSED_PAST_END);
    ResultCode r = read_strict_tables(stream, place, tables);
    if (r == RESULT_OK) {
        last_end = strict_end(tables);
        return RESULT_OK;
    }
    if (!repair || !header_looks_like_d88(stream, place.base, tables.header, file_size - place.base)) return r;
    const Header header = tables.header;
    tables = DiskTables{};
    tables.disk_offset = place.base;
    tables.header = header;
    return DiskReader(stream, file_size, place, tables).read(last_end, past_end);
}

bool header_at(FileStream& stream, std::uint64_t at, std::uint64_t file_size) {
    Header h;
    return at + D88_HEADER_SIZE <= file_size && stream.read_at(at, D88_HEADER_SIZE, h.data()) &&
           header_looks_like_d88(stream, at, h, file_size - at);
}

}  // namespace

bool header_looks_like_d88(FileStream& stream, std::uint64_t base, const Header& h, std::uint64_t available) {
    if (available < SHORT_TABLE_MARK + D88_SECTOR_HEADER_SIZE) return false;
    if (std::find(std::begin(KNOWN_MEDIA), std::end(KNOWN_MEDIA), h[MEDIA]) == std::end(KNOWN_MEDIA)) return false;
    const std::uint32_t slots = track_slot_count(h);
    std::uint32_t lowest = 0;
    for (std::uint32_t t = 0; t < slots; ++t) {
        const std::uint32_t off = track_offset(h, t);
        if (off >= SHORT_TABLE_MARK && (lowest == 0 || off < lowest)) lowest = off;
    }
    if (lowest != table_end(slots) || lowest + D88_SECTOR_HEADER_SIZE > available) return false;
    SectorHeader s;
    if (!stream.read_at(base + lowest, D88_SECTOR_HEADER_SIZE, s.data())) return false;
    const std::uint32_t count = sector_count_field(s);
    return count <= MAX_REPAIRED_COUNT || (count & 0xFF) == 0;
}

ResultCode read_disk(FileStream& stream, std::uint64_t file_size, const DiskPlace& place, bool repair,
                     DiskTables& tables) {
    std::uint64_t last_end = 0;
    bool past_end = false;
    ResultCode r = read_disk_ending(stream, file_size, place, repair, tables, last_end, past_end);
    if (r == RESULT_OK && past_end) return refuse(RESULT_BAD_FORMAT, REFUSED_PAST_END);
    return r;
}

ResultCode find_disks_repairing(FileStream& stream, std::uint64_t file_size, std::vector<DiskPlace>& disks,
                                DiskTables& first, std::vector<ImageWarning>& notices) {
    std::uint64_t position = 0;
    while (position < file_size && disks.size() < D88_MAX_DISKS) {
        const std::uint64_t rest = file_size - position;
        Header h;
        const bool whole = rest >= D88_HEADER_SIZE && stream.read_at(position, D88_HEADER_SIZE, h.data());
        if (!whole || !header_looks_like_d88(stream, position, h, rest)) {
            if (disks.empty()) return refuse(RESULT_BAD_FORMAT, REFUSED_SIGNATURE);
            notice(notices, -1, ImageWarning{WARN_AFTER_LAST_DISK, WARNING_NO_TRACK, 0, rest});
            return RESULT_OK;
        }
        const std::uint32_t field = disk_size_field(h);
        const std::uint32_t header_end = table_end(track_slot_count(h));
        DiskPlace place{position, rest, true, static_cast<std::uint32_t>(disks.size())};
        // The field is followed while it ends inside the file, behind the header,
        // and no track starts between it and the end of the file unless a disk
        // starts at it.
        if (field >= header_end && field <= rest) {
            bool beyond = false;
            for (std::uint32_t t = 0; t < track_slot_count(h); ++t)
                beyond = beyond || (track_offset(h, t) >= field && track_offset(h, t) < rest);
            if (field == rest || !beyond || header_at(stream, position + field, file_size))
                place = DiskPlace{position, field, false, place.entry};
        }
        DiskTables tables;
        std::uint64_t last_end = 0;
        bool past_end = false;
        ResultCode r = read_disk_ending(stream, file_size, place, true, tables, last_end, past_end);
        if (r == RESULT_OK && past_end && !header_at(stream, position + field, file_size)) {
            place = DiskPlace{position, rest, true, place.entry};
            r = read_disk_ending(stream, file_size, place, true, tables, last_end, past_end);
        }
        if (r == RESULT_OK && past_end) r = refuse(RESULT_BAD_FORMAT, REFUSED_PAST_END);
        if (r != RESULT_OK) return r;
        const std::uint64_t disk_end = place.size_repaired ? last_end : field;
        if (place.size_repaired)
            notice(notices, static_cast<std::int32_t>(place.entry),
                   ImageWarning{WARN_DISK_SIZE_FIELD, WARNING_NO_TRACK, field, disk_end});
        if (disks.empty()) first = std::move(tables);
        disks.push_back(place);
        position += disk_end;
    }
    // A 33rd disk is refused as the strict reading refuses it; other bytes are left.
    if (position < file_size) {
        if (header_at(stream, position, file_size)) return refuse(RESULT_BAD_FORMAT, REFUSED_SIZE);
        notice(notices, -1, ImageWarning{WARN_AFTER_LAST_DISK, WARNING_NO_TRACK, 0, file_size - position});
    }
    return RESULT_OK;
}

void content_notices(FileStream& stream, const DiskTables& tables, std::uint32_t entry,
                     std::vector<ImageWarning>& out) {
    const std::int32_t disk = static_cast<std::int32_t>(entry);
    const Header& h = tables.header;
    std::vector<std::uint64_t> track_bytes;
    std::uint32_t cylinders = 0;
    bool head_one = false, odd_slot = false, packed = true;
    std::vector<std::uint8_t> a(MAX_SECTOR_SIZE), b(MAX_SECTOR_SIZE);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ids;  // C H R N as one word, sector slot
    for (std::uint32_t t = 0; t < tables.track_slots; ++t) {
        const std::uint32_t count = tables.track_sectors(t);
        if (tables.track_first[t] >= 0 && count > 0) {
            const SectorHeader& first = tables.sector(t, 0);
            packed = packed && first[0] == t && first[1] == 0;
        }
        if (count == 0) continue;
        cylinders = std::max(cylinders, t / 2 + 1);
        odd_slot = odd_slot || (t & 1);
        std::uint64_t bytes = 0;
        bool fm = false, mfm = false, differ = false;
        ids.clear();
        for (std::uint32_t s = 0; s < count; ++s) {
            const SectorHeader& x = tables.sector(t, s);
            const std::uint64_t size = size_from_code(x[3]);
            bytes += x[6] ? 2 * size : size;
            (x[6] ? fm : mfm) = true;
            head_one = head_one || x[1] == 1;
            differ = differ || sector_count_field(x) != sector_count_field(tables.sector(t, 0));
            ids.push_back({le32(x.data(), 0), s});
        }
        // Each later sector whose ID an earlier one of the track has, by a sort:
        // a long track costs no more than its length.
        std::stable_sort(ids.begin(), ids.end(), [](const auto& p, const auto& q) { return p.first < q.first; });
        for (std::size_t k = 1, run = 0; k < ids.size(); ++k) {
            if (ids[k].first != ids[k - 1].first) {
                run = k;
                continue;
            }
            const std::uint32_t s = ids[k].second, f = ids[run].second;
            const SectorHeader& x = tables.sector(t, s);
            const SectorHeader& y = tables.sector(t, f);
            const std::uint32_t size = data_size_field(x);
            const bool same = x[6] == y[6] && x[7] == y[7] && x[8] == y[8] && size <= MAX_SECTOR_SIZE &&
                              tables.stored_bytes(t, s) == size && tables.stored_bytes(t, f) == size &&
                              stream.read_at(tables.disk_offset + tables.data_offset(t, s), size, a.data()) &&
                              stream.read_at(tables.disk_offset + tables.data_offset(t, f), size, b.data()) &&
                              std::memcmp(a.data(), b.data(), size) == 0;
            notice(out, disk, about_sector(same ? WARN_DUPLICATE_COPY : WARN_DUPLICATE_ID, t, x, 0));
        }
        if (fm && mfm) notice(out, disk, ImageWarning{WARN_MIXED_ENCODING, t});
        if (differ && sector_count_field(tables.sector(t, 0)) == count)
            notice(out, disk, ImageWarning{WARN_COUNTS_DIFFER, t, count, count});
        track_bytes.push_back(bytes);
    }
    if (track_bytes.empty()) return;
    std::nth_element(track_bytes.begin(), track_bytes.begin() + track_bytes.size() / 2, track_bytes.end());
    const std::uint64_t typical = track_bytes[track_bytes.size() / 2];
    const bool hd_sized = typical >= 6656, dd_sized = typical <= 4608;
    const std::uint8_t media = h[MEDIA];
    const bool one_sided = media == 0x30 || media == 0x40;
    if (one_sided && odd_slot && packed) notice(out, disk, ImageWarning{WARN_ONE_SIDED_PACKED});
    const bool mismatch = media == 0x00   ? cylinders > 43 || hd_sized
                          : media == 0x10 ? cylinders <= FIRST_DOUBLE_TRACK_CYLINDER || hd_sized
                          : media == 0x20 ? dd_sized
                          : one_sided     ? head_one
                                          : true;
    if (mismatch) {
        ImageWarning w{WARN_MEDIA_MISMATCH, WARNING_NO_TRACK, typical, media, static_cast<std::int32_t>(cylinders)};
        w.h = head_one ? 2 : 1;
        notice(out, disk, w);
    }
    if (h[PROTECT] != 0x00 && h[PROTECT] != 0x10)
        notice(out, disk, ImageWarning{WARN_PROTECT_BYTE, WARNING_NO_TRACK, 0, h[PROTECT]});
}

}  // namespace zota::d88
