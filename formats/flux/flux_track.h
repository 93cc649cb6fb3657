// From a track's flux to its sectors, and the image that flux captures share.
//
// A reader hands over one track side at a time: its flux intervals, every
// revolution one after the other, and where the index pulses fell. The track is
// run through the loop (pll.h) as one stream, at each data rate in turn until one
// gives sectors, and the decoder (formats/track/bitstream.h) finds every copy of
// every sector in it. Copies of one sector (same ID, same place in the
// revolution) are merged: the first whose ID and data CRCs are good is kept, else
// the first with a good ID CRC, with its error. Where a sector is still bad, the
// slower loop is run over the same flux and its copies join the merge. The data
// of the sectors kept is copied out then; the cells are not kept.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/byte_buffer.h"
#include "core/disk_image.h"
#include "core/sector_index.h"
#include "formats/flux/pll.h"
#include "formats/track/bitstream.h"
#include "formats/track/decoded_track.h"

namespace zota {

// Revolutions read per track at most; a capture's later ones add copies, not sectors.
inline constexpr std::uint32_t FLUX_MAX_REVOLUTIONS = 32;
// Intervals per track at most: 32 revolutions of a 2HD track need about 3.2 M.
inline constexpr std::uint32_t FLUX_MAX_INTERVALS = 4u << 20;

using Intervals = std::vector<std::uint32_t, UnsetAllocator<std::uint32_t>>;

struct FluxTrack {
    Intervals intervals;  // sample ticks from one transition to the next
    double tick_seconds = 0;
    // The index pulses: the interval each comes before, ascending (up to
    // intervals.size(), for a pulse after the last transition).
    std::vector<std::uint32_t> index_at;
    double index_period = 0;               // mean seconds from pulse to pulse; 0 unknown
    std::uint32_t revolutions = 0;         // whole revolutions in the intervals
    std::uint32_t revolutions_unread = 0;  // stored in the file beyond those
    // The reader's own room for the track's bytes as stored, kept from track to
    // track (clear leaves it).
    ByteBuffer stored;

    void clear() {
        intervals.clear();
        index_at.clear();
        index_period = 0;
        revolutions = 0;
        revolutions_unread = 0;
    }
};

// One track's sectors with their data, one after the other in sector order (none
// for a sector without data field).
struct FluxTrackResult {
    DecodedTrack track;
    std::vector<std::uint8_t> data;
    TrackCapture capture;
};

// Decodes tracks one after the other; the data rate that served one track is
// tried first on the next. Holds the cell buffers from track to track.
class FluxDecoder {
public:
    FluxDecoder();
    ~FluxDecoder();
    FluxDecoder(const FluxDecoder&) = delete;
    FluxDecoder& operator=(const FluxDecoder&) = delete;

    ResultCode decode(const FluxTrack& flux, FluxTrackResult& out);
    // The data rate tried first after the one the flux suggests (0: none): what
    // served the tracks decoded before.
    void prefer_rate(std::uint32_t rate) { last_rate_ = rate; }
    // Several tracks, each as decode gives it (but that the rate of the track
    // before is not known within a batch); their first loops run side by side.
    ResultCode decode_batch(std::span<const FluxTrack* const> flux, std::span<FluxTrackResult* const> out);

private:
    struct Copy;
    struct Entry;
    struct Run;
    struct Plan;

    Plan plan(const FluxTrack& flux) const;
    bool finish_run(const Plan& plan, Run& run) const;
    ResultCode settle(const FluxTrack& flux, const Plan& plan, Run* runs, FluxTrackResult& out);
    void merge(const Run& run, std::uint32_t run_id, std::vector<Entry>& entries) const;

    std::vector<Run> runs_;
    std::uint32_t last_rate_ = 0;
};

// The image of a flux capture: every track decoded at open, its sectors and
// their data kept by the decoded-track base. A reader says how many track slots
// there are and hands over one track's flux at a time.
//
// Tracks are decoded on the threads that read_settings() gives, and come out as
// they do on one: the tracks up to the first that gives sectors are decoded one
// after the other, and the data rate that served that one is tried first (after
// the one its flux suggests) on every later track, whichever thread decodes it.
// Each thread holds the flux of a few tracks at a time, no more.
class FluxImage : public DecodedTrackImage {
public:
    void get_disk_info(DiskInfo& out) override;
    // Slot = cylinder x 2 + head, as the captures number their tracks.
    std::uint32_t slot_heads() const override { return 2; }
    bool get_track_capture(std::uint32_t track, TrackCapture& out) override;

protected:
    // The streams are cells made here, first cell in the top bit, FM as it comes.
    FluxImage() : DecodedTrackImage({/*lsb_first=*/false, /*fm_phase_skip=*/false}) {}

    // The flux of one track slot into out (empty when it comes, out.stored
    // aside; no intervals: no track), and what the reader found amiss in it into
    // warnings. Called from several threads at once, for different slots: it
    // reads with positioned reads into out alone. RESULT_OK, or why the file
    // cannot be read.
    virtual ResultCode read_flux(std::uint32_t track, FluxTrack& out, std::vector<ImageWarning>& warnings) = 0;

    // Ends an open: decodes track slots 0 .. track_slots - 1 and builds the index.
    ResultCode decode_slots(std::uint32_t track_slots);

    // What read_flux found amiss, track by track in slot order.
    std::vector<ImageWarning> flux_warnings_;

private:
    // Tracks a thread decodes together: their first loops run side by side.
    static constexpr std::uint32_t GROUP = 4;

    // A slot as decoded, until the base takes it.
    struct Slot {
        FluxTrackResult result;
        bool flux = false;  // the slot held flux
        std::vector<ImageWarning> warnings;
        ResultCode error = RESULT_OK;
        RefusalReason reason = REFUSED_UNSPECIFIED;
    };
    struct Worker;

    ResultCode decode_all(std::uint32_t track_slots);
    void decode_group(Worker& worker, std::uint32_t first, std::uint32_t count, std::uint32_t rate);
    ResultCode load_track(std::uint32_t slot, DecodedTrack& track, std::vector<std::uint8_t>& data) override;

    std::vector<Slot> slots_;  // during the open: every slot decoded
    std::vector<TrackCapture> captures_;
    std::vector<bool> captured_;  // the slot held flux
};

}  // namespace zota
