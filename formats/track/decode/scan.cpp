// The scan for address marks at any raw bit (see bitstream.h), which takes over
// where the strict walk stops: each sector found is decoded whatever its clocks,
// with its CRC errors flagged.
#include "formats/track/decode/walk.h"

namespace zota::decode {

namespace {

struct ScanState {
    std::uint64_t p = 0;  // where the search for the next mark begins
    // An ID without data field leaves the search to go on where the data mark's
    // search began, and that found the next mark already.
    std::uint64_t searched_from = ~0ull;
    MarkFound searched;
};

// Raw bits from an ID mark's start within which lie all the windows its ID field,
// gap 2 and the first look for the next mark read, in either encoding (at most
// some 300): where the stream goes on that far, they are read without tests.
constexpr std::uint64_t kIdRoomBits = 8 * 48;

// The sector of the ID mark `id`, found from st.p (see the header); false where
// the scan ends.
template <bool fm, bool Checked>
[[gnu::always_inline]] inline bool scan_id(const MarkFinder& stream, const MarkFound& id, ScanState& st,
                                           DecodedTrack& track, std::vector<std::uint8_t>& data) {
    const unsigned mark_bits = fm ? 32 : 64;
    const unsigned byte_bits = fm ? 32 : 16;
    const std::uint8_t gap = fm ? 0xFF : 0x4E;
    const std::uint64_t total = stream.total_bits();
    const std::uint64_t from = st.p;
    const std::uint64_t id_start = id.at + mark_bits;
    if (Checked && total - id_start < 6 * std::uint64_t{byte_bits}) {
        st.p = id_start;
        return true;
    }
    std::uint8_t prev = 0xFE & 1;
    const IdField field = stream.template id_field_at<Checked>(fm, id_start, prev);
    const std::uint64_t id_end = id_start + 6 * std::uint64_t{byte_bits};
    if (field.n() > 6) {
        st.p = id_end;
        return true;
    }
    const MarkFound dm = stream.template find_mark<Checked>(fm, id_end);
    st.searched_from = id_end;
    st.searched = dm;
    const std::uint16_t id_crc = crc_id(fm ? kFmIdCrcStart : kMfmIdCrcStart, field.chrn);
    if (dm.kind == MARK_NONE || dm.kind == MARK_ID) {  // an ID without data field
        if (field.crc == id_crc &&
            (dm.kind == MARK_ID || total - id_end >= (fm ? kFmNoDataWait : kMfmNoDataWait) * byte_bits)) {
            // Its data read as zeros: none are kept.
            DecodedSector& s = track.sectors.emplace_back();
            store_id(s, fm, field);
            s.no_data = 1;
            store_gaps(s, stream.zeros_before(fm, id.at, from), stream.template gap_run_at<Checked>(fm, id_end, prev), 0,
                       0);
        }
        if (dm.kind == MARK_NONE) return false;
        st.p = id_end;
        return true;
    }
    const std::uint64_t gap2 = stream.template gap_run_at<Checked>(fm, id_end, prev);
    const std::uint32_t size = 128u << field.n();
    const std::uint64_t data_start = dm.at + mark_bits;
    if (total - data_start < (std::uint64_t{size} + 2) * byte_bits) {
        st.p = data_start;
        return true;
    }
    const bool deleted = dm.kind == MARK_DELETED;
    std::uint16_t data_crc = fm ? (deleted ? kFmDeletedCrcStart : kFmDataCrcStart)
                                : (deleted ? kMfmDeletedCrcStart : kMfmDataCrcStart);
    const std::uint8_t mark = deleted ? 0xF8 : 0xFB;
    CellReader w = stream;
    w.bit = data_start;
    prev = mark & 1;
    bool data_clean = true;
    std::uint8_t stored[MAX_FIELD];
    if (fm)
        w.fm_field(size, stored, true, data_clean);
    else
        w.mfm_field(prev, size, stored, true, data_clean);
    const std::uint16_t data_recorded = w.crc_field(fm, prev);
    crc16_update(data_crc, stored, size);
    const std::uint64_t gap3 = fm ? w.fm_run(gap) : w.mfm_run(prev, gap);

    DecodedSector s;
    store_id(s, fm, field);
    s.id_crc_error = field.crc != id_crc;
    s.data_mark = (std::uint32_t{mark} << 24) | (fm ? 0 : 0xA1A1A1);
    s.mfm_prev_bit = fm ? 0 : mark & 1;
    store_data_start(s, data_start);
    s.data_raw_length = size * (fm ? 4 : 2);
    s.data_crc = data_recorded;
    s.data_crc_error = data_recorded != data_crc;
    s.data_clock_error = !data_clean;
    store_gaps(s, stream.zeros_before(fm, id.at, from), gap2, stream.zeros_before(fm, dm.at, id_end), gap3);
    track.sectors.push_back(s);
    data.insert(data.end(), stored, stored + size);
    st.p = w.bit;
    return true;
}

// The scan from bit p on. One for each encoding: its constants fold into the loop.
template <bool fm>
void scan_marks(const MarkFinder& stream, std::uint64_t p, DecodedTrack& track, std::vector<std::uint8_t>& data) {
    const unsigned mark_bits = fm ? 32 : 64;
    const std::uint64_t total = stream.total_bits();
    ScanState st;
    st.p = p;
    for (;;) {
        const MarkFound id = st.p == st.searched_from ? st.searched : stream.find_mark(fm, st.p);
        if (id.kind == MARK_NONE) return;
        if (id.kind != MARK_ID) {  // a data field without ID
            st.p = id.at + mark_bits;
            continue;
        }
        const bool more = total - id.at >= kIdRoomBits ? scan_id<fm, false>(stream, id, st, track, data)
                                                       : scan_id<fm, true>(stream, id, st, track, data);
        if (!more) return;
    }
}

}  // namespace

void scan(const MarkFinder& stream, std::uint64_t from, bool fm, DecodedTrack& track, std::vector<std::uint8_t>& data) {
    if (fm)
        scan_marks<true>(stream, from, track, data);
    else
        scan_marks<false>(stream, from, track, data);
}

}  // namespace zota::decode
