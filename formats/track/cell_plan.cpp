#include "formats/track/cell_plan.h"

#include <algorithm>
#include <cstring>

#include "core/sector_index.h"
#include "formats/track/track_encoder.h"

namespace zota {

namespace {

constexpr std::uint32_t revolution(std::uint32_t kbps, std::uint32_t rpm) { return 2 * (kbps * 1000 * 60 / rpm / 8); }

constexpr Speed SPEEDS[] = {
    {250, 300, revolution(250, 300)},  // 2D, 2DD, 1D, 1DD; 5.25" FM at 125 kbit/s
    {500, 360, revolution(500, 360)},  // 2HD 1.2 MB layouts, 8" (FM too)
    {500, 300, revolution(500, 300)},  // 2HD 1.44 MB
};
static_assert(SPEEDS[SPEED_DD].side_length == 12500 && SPEEDS[SPEED_HD360].side_length == 20832 &&
              SPEEDS[SPEED_HD300].side_length == 25000);

// The customary gap 3 for the medium, encoding, size and count; where none is
// customary, one by size alone. Shortened to fit where the track is fuller.
struct Gap3Row {
    SpeedKind speed;
    bool fm;
    std::uint8_t n;
    std::uint16_t sectors;
    std::uint16_t gap3;
};
constexpr Gap3Row GAP3_TABLE[] = {
    {SPEED_HD360, true, 0, 26, 27},  {SPEED_HD360, true, 1, 15, 42},   {SPEED_HD360, true, 2, 8, 58},
    {SPEED_HD360, true, 3, 4, 138},  {SPEED_HD360, false, 1, 26, 54},  {SPEED_HD360, false, 2, 15, 84},
    {SPEED_HD360, false, 3, 8, 116}, {SPEED_HD300, false, 2, 18, 108}, {SPEED_DD, true, 0, 16, 25},
    {SPEED_DD, true, 0, 18, 9},      {SPEED_DD, true, 1, 8, 48},       {SPEED_DD, false, 1, 16, 50},
    {SPEED_DD, false, 1, 18, 12},    {SPEED_DD, false, 2, 8, 80},      {SPEED_DD, false, 2, 9, 80},
    {SPEED_DD, false, 3, 4, 240},
};
constexpr std::uint16_t MFM_GAP3_BY_N[] = {32, 54, 84, 116, 255, 255, 255};
constexpr std::uint16_t FM_GAP3_BY_N[] = {27, 42, 58, 138, 255, 255, 255};
// Shorter gaps than these leave a controller too little room to switch from
// reading to writing after a sector.
constexpr std::uint32_t MFM_MIN_GAP3 = 8;
constexpr std::uint32_t FM_MIN_GAP3 = 4;
// A reader takes an ID as one without data field only this far from the end of
// the track (as long as a controller waits for the data mark).
constexpr std::uint32_t MFM_NO_DATA_WAIT = 43;
constexpr std::uint32_t FM_NO_DATA_WAIT = 30;

std::uint32_t standard_gap3(SpeedKind speed, bool fm, std::uint8_t n, std::size_t sectors) {
    for (const Gap3Row& row : GAP3_TABLE)
        if (row.speed == speed && row.fm == fm && row.n == n && row.sectors == sectors) return row.gap3;
    return (fm ? FM_GAP3_BY_N : MFM_GAP3_BY_N)[n < 6 ? n : 6];
}

constexpr std::uint16_t SPOILED_CRC = 0xFFFF;  // XOR-ed into a CRC that must read as wrong
constexpr std::uint32_t SLF_CELLS_PER_BYTE = 32;
constexpr std::uint32_t SLF_DATA_CRC_ERROR = 0x8;

std::uint32_t slf_bytes(std::uint32_t cells) { return (cells + SLF_CELLS_PER_BYTE / 2) / SLF_CELLS_PER_BYTE; }
// Tracks come from the walk by slot = cylinder x 2 + head.
constexpr std::uint32_t WALK_HEADS = 2;

// Decoded bytes of one sector on the track, gap 3 aside.
std::uint32_t sector_bytes(const PlannedSector& s, const IbmLayout& l) {
    std::uint32_t bytes = s.sync + l.mark_bytes + 4 + 2 + s.gap2;
    if (s.has_data) bytes += s.gap2_sync + l.mark_bytes + s.size + 2;
    return bytes;
}

std::uint32_t preamble_bytes(const PlannedSide& t, const IbmLayout& l) {
    return t.index_mark ? t.gap4a + t.sync + l.mark_bytes + t.gap1 : 0;
}

// What the source says of one track, whatever the speed.
PlannedSide describe_side(const WalkTrack& track) {
    PlannedSide side;
    if (track.sectors.empty()) return side;
    side.formatted = true;
    // A track of both encodings is written in that of its first sector.
    side.fm = track.sectors.front().info.fm != 0;
    const IbmLayout& l = ibm_layout(side.fm);
    const TrackInfo& t = track.info;
    side.recorded = t.bitstream_detail || t.slf_detail;
    if (t.bitstream_detail) {
        side.gap4a = t.gap4a_count;
        side.sync = t.sync_count;
        side.gap1 = t.gap1_count;
    } else if (t.slf_detail) {
        side.gap4a = slf_bytes(t.slf_gap4a);
        side.sync = slf_bytes(t.slf_sync);
        side.gap1 = slf_bytes(t.slf_gap1);
    } else {
        side.gap4a = l.gap4a;
        side.sync = l.sync;
        side.gap1 = l.gap1;
    }
    // A recorded track that starts without index mark is written without one.
    side.index_mark = !side.recorded || side.gap4a + side.sync + side.gap1 != 0;

    side.sectors.reserve(track.sectors.size());
    for (const WalkSector& ws : track.sectors) {
        const SectorInfo& i = ws.info;
        PlannedSector s;
        s.slot = ws.slot;
        s.c = i.c;
        s.h = i.h;
        s.r = i.r;
        s.n = i.n;
        s.size = i.size;
        s.deleted = i.deleted != 0;
        s.weak = i.weak != 0 && i.status != STATUS_NO_DATA;
        // An ID CRC error keeps its data field: a reader finds an ID without data
        // field only where its ID reads well.
        s.has_data = i.status != STATUS_NO_DATA;
        const bool recorded = i.bitstream_detail || i.slf_detail;
        const bool id_bad = i.status == STATUS_ID_CRC;
        // A status holds one fault; the SLF bits of recorded sources hold a data
        // CRC error behind an ID CRC error too.
        s.data_bad = s.has_data && (i.status == STATUS_DATA_CRC || (recorded && (i.slf_status & SLF_DATA_CRC_ERROR)));
        // Recorded CRCs are kept as long as they say what the status says.
        const std::uint16_t id_crc = ibm_id_crc(side.fm, s.c, s.h, s.r, s.n);
        if (recorded && (i.id_crc != id_crc) == id_bad)
            s.id_crc = i.id_crc;
        else
            s.id_crc = id_bad ? static_cast<std::uint16_t>(id_crc ^ SPOILED_CRC) : id_crc;
        s.keep_data_crc = recorded;
        s.data_crc = i.data_crc;
        if (i.bitstream_detail) {
            s.sync = i.sync_count;
            s.gap2 = i.gap2_count;
            s.gap2_sync = i.gap2_sync_count;
            s.recorded_gap3 = i.gap3_count;
            s.standard_gap3 = false;
        } else if (i.slf_detail) {
            s.sync = slf_bytes(i.slf_sync);
            s.gap2 = slf_bytes(i.slf_gap2);
            s.gap2_sync = slf_bytes(i.slf_gap2_sync);
            s.recorded_gap3 = slf_bytes(i.slf_gap3);
            s.standard_gap3 = false;
        } else {
            s.sync = l.sync;
            s.gap2 = l.gap2;
            s.gap2_sync = l.sync;
        }
        if (!s.has_data) s.gap2_sync = s.recorded_gap3 = 0;
        side.sectors.push_back(s);
    }
    PlannedSector& last = side.sectors.back();
    if (!last.has_data) last.gap2 = std::max(last.gap2, side.fm ? FM_NO_DATA_WAIT : MFM_NO_DATA_WAIT);
    return side;
}

// Whether a track of customary gaps that does not fit a revolution may have its
// gaps 3 shortened.
enum Shorten : std::uint8_t { SHORTEN_NONE, SHORTEN_STANDARD };

// The track list holds both sides' length in 16 bits; whole FM bytes.
constexpr std::uint32_t MAX_SIDE_LENGTH = 32764;

// Sets the gaps 3 and the length of a side for a speed, shortened only as allowed
// and where the track needs it; false when it does not fit. A recorded track
// keeps its gaps and may be longer than the revolution by an eighth (peers write
// tracks a few bytes longer); longer ones belong to a slower speed.
bool fit_side(PlannedSide& side, SpeedKind speed, Shorten shorten) {
    side.length = SPEEDS[speed].side_length;
    if (!side.formatted) return true;
    const IbmLayout& l = ibm_layout(side.fm);
    // A reader decodes whole bytes; the last FM byte lacks its final cell after the
    // phase skip, so it does not count.
    const std::uint64_t capacity = SPEEDS[speed].side_length / l.stored_per_byte - (side.fm ? 1 : 0);
    std::uint64_t fixed = preamble_bytes(side, l);
    std::uint64_t gaps = 0;
    std::uint32_t largest = 0;
    for (PlannedSector& s : side.sectors) {
        fixed += sector_bytes(s, l);
        if (!s.has_data) {
            s.gap3 = 0;
            continue;
        }
        s.gap3 = s.standard_gap3 ? standard_gap3(speed, side.fm, s.n, side.sectors.size()) : s.recorded_gap3;
        gaps += s.gap3;
        largest = std::max(largest, s.gap3);
    }
    side.lead_in = 0;
    // A recorded layout shorter than the revolution ends in sync bytes, which end
    // its last gap where the source's did; one that fills it needs none (the cells
    // past the last whole byte are no byte to a reader).
    side.fill_with_gap = !side.recorded || fixed + gaps == capacity;
    if (fixed + gaps <= capacity) {
        // Where the source's track started without index mark, its sectors still
        // lie about where a formatted track puts them.
        if (!side.index_mark)
            side.lead_in = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(l.gap4a + l.sync + l.mark_bytes + l.gap1, capacity - fixed - gaps));
        return true;
    }
    if (side.recorded) {
        // Its own length, ending in one sync byte as a layout shorter than the
        // revolution does (FM: a byte that no reader decodes).
        const std::uint64_t own = side.fm ? 4 * (fixed + gaps + 1) : 2 * (fixed + gaps);
        if (own > MAX_SIDE_LENGTH || own > side.length + side.length / 8) return false;
        side.length = static_cast<std::uint32_t>(own);
        side.fill_with_gap = false;
        return true;
    }
    if (shorten == SHORTEN_NONE) return false;
    // The largest cap on every gap 3 (none below the minimum, unless recorded so)
    // with which the track fits; the closing gap makes up the rest.
    const std::uint32_t minimum = side.fm ? FM_MIN_GAP3 : MFM_MIN_GAP3;
    auto total = [&](std::uint32_t cap) {
        std::uint64_t sum = fixed;
        for (const PlannedSector& s : side.sectors)
            if (s.has_data) sum += std::min(s.gap3, cap);
        return sum;
    };
    if (total(minimum) > capacity) return false;
    std::uint32_t low = minimum, high = largest;  // total(low) fits, total(high) does not
    while (high - low > 1) {
        const std::uint32_t mid = low + (high - low) / 2;
        (total(mid) <= capacity ? low : high) = mid;
    }
    for (PlannedSector& s : side.sectors) s.gap3 = std::min(s.gap3, low);
    side.fill_with_gap = true;
    return true;
}

bool fit_all(CellPlan& plan, SpeedKind speed, Shorten shorten) {
    for (PlannedSide& side : plan.tracks)
        if (!fit_side(side, speed, shorten)) return false;
    plan.speed = speed;
    return true;
}

// The speed of the disk's density, with room for its tracks: gaps as customary
// (or recorded) first, customary ones shortened next. A density that cannot hold the tracks (a double-density label on
// high-density tracks, or a density guessed from the sectors of a bit-stream
// source whose tracks are longer) gives way to the others.
bool choose_speed(CellPlan& plan, std::int32_t density) {
    struct Try {
        SpeedKind speed;
        Shorten shorten;
    };
    static constexpr Try DOUBLE[] = {
        {SPEED_DD, SHORTEN_STANDARD}, {SPEED_HD360, SHORTEN_STANDARD}, {SPEED_HD300, SHORTEN_STANDARD}};
    static constexpr Try HIGH[] = {
        {SPEED_HD360, SHORTEN_NONE}, {SPEED_HD300, SHORTEN_NONE}, {SPEED_HD360, SHORTEN_STANDARD},
        {SPEED_HD300, SHORTEN_STANDARD}};
    static constexpr Try UNKNOWN[] = {
        {SPEED_DD, SHORTEN_NONE},     {SPEED_HD360, SHORTEN_NONE},     {SPEED_HD300, SHORTEN_NONE},
        {SPEED_DD, SHORTEN_STANDARD}, {SPEED_HD360, SHORTEN_STANDARD}, {SPEED_HD300, SHORTEN_STANDARD}};
    std::span<const Try> order = UNKNOWN;
    if (density == DENSITY_2D || density == DENSITY_2DD || density == DENSITY_1D || density == DENSITY_1DD)
        order = DOUBLE;
    else if (density == DENSITY_2HD)
        order = HIGH;
    for (const Try& t : order)
        if (fit_all(plan, t.speed, t.shorten)) return true;
    return false;
}

// The interface mode peers give the same disk: IBM PC for its own layouts, the
// generic Shugart drive for every other.
std::uint8_t interface_mode(const CellPlan& plan, const Geometry& g) {
    for (const PlannedSide& side : plan.tracks)
        if (side.formatted && side.fm) return 0x07;
    if (g.sector_size == 512 && g.sectors_per_track == 18 && plan.speed == SPEED_HD300) return 0x01;
    if (g.sector_size == 512 && g.sectors_per_track == 15 && plan.speed == SPEED_HD360) return 0x01;
    if (g.sector_size == 512 && g.sectors_per_track == 9 && plan.speed == SPEED_DD) return 0x00;
    return 0x07;
}

}  // namespace

const Speed& speed_of(SpeedKind kind) { return SPEEDS[kind]; }

bool plan_cells(SectorWalk& walk, CellPlan& plan) {
    DiskImage& source = walk.source();
    std::vector<PlannedSide> slots;
    bool ok = true;
    std::uint32_t cylinders = 0;
    bool second_side = false;
    walk.for_each_track([&](const WalkTrack& track) -> ResultCode {
        if (track.sectors.empty()) return RESULT_OK;
        const std::uint32_t cylinder = track.slot / WALK_HEADS;
        if (cylinder >= MAX_PLANNED_CYLINDERS) {
            ok = false;
            return RESULT_STOP;
        }
        for (const WalkSector& s : track.sectors)
            if (s.info.n > MAX_PLANNED_SIZE_CODE || s.info.size != size_from_code(s.info.n)) {
                ok = false;
                return RESULT_STOP;
            }
        if (track.slot % WALK_HEADS == 1) second_side = true;
        cylinders = std::max(cylinders, cylinder + 1);
        slots.resize(std::max<std::size_t>(slots.size(), track.slot + 1));
        slots[track.slot] = describe_side(track);
        return RESULT_OK;
    });
    // A disk without sectors makes no HFE file that a reader takes.
    if (!ok || cylinders == 0) return false;
    plan.cylinders = cylinders;
    plan.sides = second_side ? 2 : 1;
    plan.tracks.assign(std::size_t{cylinders} * plan.sides, PlannedSide{});
    for (std::uint32_t slot = 0; slot < slots.size(); ++slot)
        plan.tracks[std::size_t{slot / WALK_HEADS} * plan.sides + slot % WALK_HEADS] = std::move(slots[slot]);
    if (!choose_speed(plan, walk.disk().density)) return false;
    // Both sides of a cylinder have its length; a recorded side shorter than the
    // other ends in sync bytes, so that its last gap stays as recorded.
    plan.cylinder_length.assign(cylinders, SPEEDS[plan.speed].side_length);
    for (std::uint32_t c = 0; c < cylinders; ++c)
        for (std::uint32_t side = 0; side < plan.sides; ++side)
            plan.cylinder_length[c] = std::max(plan.cylinder_length[c], plan.tracks[std::size_t{c} * plan.sides + side].length);
    for (std::uint32_t c = 0; c < cylinders; ++c)
        for (std::uint32_t side = 0; side < plan.sides; ++side) {
            PlannedSide& t = plan.tracks[std::size_t{c} * plan.sides + side];
            if (t.recorded && t.length < plan.cylinder_length[c]) t.fill_with_gap = false;
        }

    std::uint32_t fm = 0, mfm = 0;
    for (const PlannedSide& side : plan.tracks)
        if (side.formatted) ++(side.fm ? fm : mfm);
    plan.encoding = fm > mfm ? 0x02 : 0x00;
    for (std::uint32_t s = 0; s < plan.sides; ++s) {
        const PlannedSide& side = plan.tracks[s];
        const std::uint8_t own = side.fm ? 0x02 : 0x00;
        if (side.formatted && own != plan.encoding) {
            plan.alternate[2 * s] = 0x00;
            plan.alternate[2 * s + 1] = own;
        }
    }
    plan.interface_mode = interface_mode(plan, source.get_geometry());
    plan.write_protected = walk.disk().write_protected != 0;
    return true;
}

namespace {

// One side's stream, as long as its cylinder.
class SideWriter {
public:
    std::span<const std::uint8_t> stream() const { return stream_; }
    std::span<const StoredRange> weak() const { return weak_; }
    void resize(std::uint32_t length) { stream_.resize(length); }

    // An unformatted track: gap bytes only, no index mark.
    void blank(bool fm) {
        weak_.clear();
        TrackEncoder e(fm, stream_);
        e.fill(ibm_layout(fm).gap_byte);
    }

    ResultCode write(const PlannedSide& side, SectorWalk& walk, const WalkTrack& track) {
        weak_.clear();
        TrackEncoder e(side.fm, stream_);
        if (side.index_mark) {
            e.gap(side.gap4a);
            e.sync(side.sync);
            e.index_mark();
            e.gap(side.gap1);
        } else {
            e.gap(side.lead_in);
        }
        // The walk's second visit must tell the plan's story.
        if (track.sectors.size() != side.sectors.size()) return RESULT_WRITE_FAILED;
        for (std::size_t k = 0; k < side.sectors.size(); ++k) {
            const PlannedSector& s = side.sectors[k];
            const WalkSector& ws = track.sectors[k];
            if (ws.slot != s.slot || ws.info.size != s.size) return RESULT_WRITE_FAILED;
            e.sync(s.sync);
            e.id_mark();
            const std::uint8_t id[4] = {s.c, s.h, s.r, s.n};
            e.bytes(id);
            e.crc(s.id_crc);
            e.gap(s.gap2);
            if (!s.has_data) continue;
            std::span<const std::uint8_t> data;
            ResultCode r = walk.read(track, ws, data);
            if (r != RESULT_OK) return r;
            const std::uint16_t crc = ibm_data_crc(side.fm, s.deleted, data);
            std::uint16_t recorded = crc;
            if (s.keep_data_crc && (s.data_crc != crc) == s.data_bad)
                recorded = s.data_crc;
            else if (s.data_bad)
                recorded = static_cast<std::uint16_t>(crc ^ SPOILED_CRC);
            e.sync(s.gap2_sync);
            e.data_mark(s.deleted);
            if (s.weak)
                weak_.push_back({static_cast<std::uint32_t>(e.position()),
                                 static_cast<std::uint32_t>(data.size() * ibm_layout(side.fm).stored_per_byte)});
            e.bytes(data);
            e.crc(recorded);
            e.gap(s.gap3);
        }
        // The plan fitted the layout within the side.
        if (e.overflowed()) return RESULT_WRITE_FAILED;
        e.fill(side.fill_with_gap ? ibm_layout(side.fm).gap_byte : 0x00);
        return RESULT_OK;
    }

private:
    std::vector<std::uint8_t> stream_;
    std::vector<StoredRange> weak_;
};

}  // namespace

bool cells_fit(DiskImage& source) {
    bool fits = true;
    (void)guard_no_memory([&]() -> ResultCode {
        SectorWalk walk(source);
        CellPlan plan;
        fits = plan_cells(walk, plan);
        return RESULT_OK;
    });
    return fits;
}

ResultCode encode_cylinders(SectorWalk& walk, const CellPlan& plan, const CylinderSink& sink) {
    // Cylinder by cylinder, front to back; each side is encoded as the walk
    // reaches its slot and the cylinder goes to the sink once both are down.
    std::vector<SideWriter> sides(plan.sides);
    for (SideWriter& side : sides) side.resize(plan.cylinder_length[0]);
    std::vector<bool> done(plan.sides, false);
    std::vector<SideCells> cells(plan.sides);
    std::uint32_t current = 0;
    auto finish = [&](std::uint32_t c) -> bool {
        for (std::uint32_t s = 0; s < plan.sides; ++s) {
            const PlannedSide& side = plan.tracks[std::size_t{c} * plan.sides + s];
            // An unformatted track in the disk's encoding.
            const bool fm = side.formatted ? side.fm : plan.encoding == 0x02;
            if (!done[s]) sides[s].blank(fm);
            cells[s] = {sides[s].stream(), ibm_layout(fm).stored_per_byte, sides[s].weak()};
        }
        if (!sink(c, cells)) return false;
        for (std::uint32_t s = 0; s < plan.sides; ++s) {
            done[s] = false;
            if (c + 1 < plan.cylinders) sides[s].resize(plan.cylinder_length[c + 1]);
        }
        return true;
    };
    ResultCode r = walk.for_each_track([&](const WalkTrack& track) -> ResultCode {
        const std::uint32_t c = track.slot / WALK_HEADS;
        const std::uint32_t s = track.slot % WALK_HEADS;
        if (c >= plan.cylinders || s >= plan.sides) return track.sectors.empty() ? RESULT_OK : RESULT_WRITE_FAILED;
        for (; current < c; ++current)
            if (!finish(current)) return RESULT_WRITE_FAILED;
        const PlannedSide& side = plan.tracks[std::size_t{c} * plan.sides + s];
        if (side.formatted != !track.sectors.empty()) return RESULT_WRITE_FAILED;
        if (!side.formatted) return RESULT_OK;
        ResultCode rr = sides[s].write(side, walk, track);
        if (rr != RESULT_OK) return rr;
        done[s] = true;
        return RESULT_OK;
    });
    if (r != RESULT_OK) return r;
    for (; current < plan.cylinders; ++current)
        if (!finish(current)) return RESULT_WRITE_FAILED;
    return RESULT_OK;
}

}  // namespace zota
