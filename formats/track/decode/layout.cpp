// The strict walk of an IBM track's layout (see bitstream.h): from the first raw
// bit, byte cells aligned to that start, every clock checked, the preamble and
// then sector after sector until one does not follow.
#include "formats/track/decode/walk.h"

namespace zota::decode {

namespace {

// The counts reach track only once the index mark has matched, so a false return leaves track as
// it was, though w and prev may have moved.
bool mfm_preamble(CellReader& w, std::uint8_t& prev, DecodedTrack& track) {
    std::uint64_t gap4a = w.mfm_run(prev, 0x4E);
    std::uint64_t sync = w.mfm_run(prev, 0x00);
    if (!w.avail(6) || !w.match(48, kIndexSync3)) return false;
    if (!w.avail(2) || !w.match(16, kMfmIndexMark)) return false;
    // The mark was compared as raw cells, so prev is set by hand to its last data bit, 0. The
    // first 4E of gap 1 starts with a 0 bit and so must have its clock set.
    prev = 0xFC & 1;
    track.gap4a_count = static_cast<std::uint32_t>(gap4a);
    track.sync_count = static_cast<std::uint32_t>(sync);
    track.gap1_count = static_cast<std::uint32_t>(w.mfm_run(prev, 0x4E));
    return true;
}

// No prev here: the clocks of an FM byte do not depend on the byte before it.
bool fm_preamble(CellReader& w, DecodedTrack& track) {
    std::uint64_t gap4a = w.fm_run(0xFF);
    std::uint64_t sync = w.fm_run(0x00);
    if (!w.avail(4) || !w.match(32, kFmIndexMark)) return false;
    track.gap4a_count = static_cast<std::uint32_t>(gap4a);
    track.sync_count = static_cast<std::uint32_t>(sync);
    track.gap1_count = static_cast<std::uint32_t>(w.fm_run(0xFF));
    return true;
}


// A sector that decodes appends its data to `data`.
bool mfm_sector(CellReader& w, std::uint8_t& prev, DecodedSector& s, std::vector<std::uint8_t>& data) {
    std::uint64_t sync = w.mfm_run(prev, 0x00);
    if (!w.avail(8) || !w.match(64, kMfmIdMark64)) return false;
    prev = 0xFE & 1;

    IdField id;
    // C, H, R, N and two CRC bytes take 12 raw bytes. N is bounded before it sizes anything: N = 6
    // gives 128 << 6 = 8192 bytes, the most that field has to hold.
    if (!w.avail(12) || !w.strict_id_field(false, prev, id) || id.n() > 6 ||
        id.crc != crc_id(kMfmIdCrcStart, id.chrn))
        return false;
    store_id(s, false, id);
    std::uint16_t recorded = 0;

    std::uint64_t gap2 = w.mfm_run(prev, 0x4E);
    std::uint64_t gap2_sync = w.mfm_run(prev, 0x00);
    if (!w.avail(8)) return false;
    std::uint16_t data_crc = 0;
    // This look does not move w, hence the step of 64 bits further down. A second ID mark here
    // falls to the default and ends the walk.
    switch (w.mfm_mark_at(w.bit)) {
    case MARK_DATA:
        s.data_mark = 0xFBA1A1A1;
        data_crc = kMfmDataCrcStart;
        prev = 0xFB & 1;
        break;
    case MARK_DELETED:
        s.data_mark = 0xF8A1A1A1;
        data_crc = kMfmDeletedCrcStart;
        prev = 0xF8 & 1;
        break;
    default:
        return false;
    }
    w.bit += 64;
    // Kept before the field is read, since reading it moves prev on to the field's last data bit.
    s.mfm_prev_bit = prev;

    const std::uint32_t size = 128u << s.n;
    store_data_start(s, w.bit);
    s.data_raw_length = 2 * size;
    if (!w.avail(2 * std::uint64_t{size})) return false;
    std::uint8_t field[MAX_FIELD];
    bool clean = true;
    if (!w.mfm_field(prev, size, field, false, clean)) return false;
    crc16_update(data_crc, field, size);
    if (!w.avail(4) || !w.mfm_crc(prev, recorded) || recorded != data_crc) return false;
    s.data_crc = recorded;

    std::uint64_t gap3 = w.mfm_run(prev, 0x4E);
    // A matching CRC is not enough: at least one gap byte must follow. Data is appended only after
    // this last test, so a refused sector adds nothing.
    if (gap3 == 0) return false;
    store_gaps(s, sync, gap2, gap2_sync, gap3);
    data.insert(data.end(), field, field + size);
    return true;
}

bool fm_sector(CellReader& w, DecodedSector& s, std::vector<std::uint8_t>& data) {
    std::uint64_t sync = w.fm_run(0x00);
    if (!w.avail(4) || !w.match(32, kFmIdMark)) return false;

    IdField id;
    std::uint8_t unused_prev = 0;
    if (!w.avail(24) || !w.strict_id_field(true, unused_prev, id) || id.n() > 6 ||
        id.crc != crc_id(kFmIdCrcStart, id.chrn))
        return false;
    store_id(s, true, id);
    std::uint16_t recorded = 0;

    std::uint64_t gap2 = w.fm_run(0xFF);
    std::uint64_t gap2_sync = w.fm_run(0x00);
    if (!w.avail(4)) return false;
    std::uint16_t data_crc = 0;
    // A failed match leaves w in place, so the deleted mark is tried at the same bit.
    if (w.match(32, kFmDataMark)) {
        s.data_mark = 0xFB000000;
        data_crc = kFmDataCrcStart;
    } else if (w.match(32, kFmDeletedMark)) {
        s.data_mark = 0xF8000000;
        data_crc = kFmDeletedCrcStart;
    } else {
        return false;
    }

    const std::uint32_t size = 128u << s.n;
    store_data_start(s, w.bit);
    // In raw bytes, four to a data byte: N = 2 gives 512 data bytes and 2048 raw ones.
    s.data_raw_length = 4 * size;
    if (!w.avail(4 * std::uint64_t{size})) return false;
    std::uint8_t field[MAX_FIELD];
    bool clean = true;
    if (!w.fm_field(size, field, false, clean)) return false;
    crc16_update(data_crc, field, size);
    if (!w.avail(8) || !w.fm_crc(recorded) || recorded != data_crc) return false;
    s.data_crc = recorded;

    std::uint64_t gap3 = w.fm_run(0xFF);
    if (gap3 == 0) return false;
    store_gaps(s, sync, gap2, gap2_sync, gap3);
    data.insert(data.end(), field, field + size);
    return true;
}


}  // namespace

// False means that no preamble was found, and the encoding is then left unset. After a preamble
// the result is true even with no sector decoded.
bool walk_layout(CellReader& w, bool fm, DecodedTrack& track, std::vector<std::uint8_t>& data) {
    if (fm) {
        if (!fm_preamble(w, track)) return false;
        track.encoding = TRACK_FM;
        for (;;) {
            const std::uint64_t start = w.bit;
            DecodedSector s;
            if (!fm_sector(w, s, data)) {
                // The failed attempt may have read far into the sector. Going back to its start
                // lets the scan meet it whole, sync bytes included.
                w.bit = start;
                return true;
            }
            track.sectors.push_back(s);
        }
    }
    std::uint8_t prev = 0;
    if (!mfm_preamble(w, prev, track)) return false;
    track.encoding = TRACK_MFM;
    for (;;) {
        const std::uint64_t start = w.bit;
        DecodedSector s;
        // prev runs on from one sector to the next, because the last bit of gap 3 decides the
        // first clock of the following sync.
        if (!mfm_sector(w, prev, s, data)) {
            w.bit = start;
            return true;
        }
        track.sectors.push_back(s);
    }
}

}  // namespace zota::decode
