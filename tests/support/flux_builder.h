// Flux captures synthesised from the test track encoder, with the faults of real
// captures, and the SCP files and KryoFlux stream sets that carry them.
//
// A capture records the encoded cells of one or more revolutions (each its own
// EncTrack, so that one may be damaged) as the times between transitions, in
// sample ticks. Faults, all drawn from a seeded generator so that a test repeats:
//   shift    every transition moved on its own (Gaussian, sigma in cells): bit shift
//   wander   every interval lengthened or shortened on its own: transitions
//            wander like a random walk
//   speed    the drive turns this much faster than the disk was written (1.03)
//   drift    the speed wanders by up to this share, once up and down per revolution
//   damage   in a range of one revolution's cells, transitions lost or moved far:
//            a weak or damaged spot
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/memory_file.h"
#include "support/track_encoder.h"

namespace zota::test {

struct FluxFaults {
    double shift = 0;
    double wander = 0;
    double speed = 1;
    double drift = 0;
    std::uint32_t seed = 1;
};

struct FluxDamage {
    std::uint32_t revolution = 0;
    std::uint64_t from_cell = 0, to_cell = 0;  // within that revolution
};

struct FluxSpec {
    std::vector<EncTrack> revolutions;  // what each revolution records
    double cell_seconds = 1e-6;         // the MFM cell: 1 us at 500 kbit/s, 1.667 at 300, 2 at 250
    double tick_seconds = 25e-9;
    FluxFaults faults;
    std::vector<FluxDamage> damage;
    bool index = true;                 // pulses at every revolution's start and at the end
    double start_cell = 0;             // the capture starts this far into the first revolution
    double last_share = 1;             // the last revolution's flux cut to this share
};

struct FluxCapture {
    std::vector<std::uint32_t> intervals;  // ticks
    // Index pulses: the interval each falls in (the first that ends after it);
    // intervals.size() for a pulse after the last transition.
    std::vector<std::uint32_t> index_at;
    std::vector<std::uint32_t> revolution_ticks;  // index to index, per revolution recorded
    double tick_seconds = 25e-9;
};

FluxCapture synthesise_flux(const FluxSpec& plan);

// The same track recorded `revolutions` times at the cell of a data rate (kbit/s).
FluxSpec flux_spec(const EncTrack& track, int revolutions, std::uint32_t rate_kbps, double tick_seconds = 25e-9);

// The cells of a track in the decoder's order (first cell in bit 7), as the
// capture records them.
Bytes track_cells(const EncTrack& track);

// ---- SCP ---------------------------------------------------------------------

struct ScpRevolution {
    std::uint32_t index_ticks = 0;
    std::vector<std::uint16_t> words;  // big-endian in the file; 0 = 65536 more ticks
    std::optional<std::uint32_t> word_count;   // stated; unset: words.size()
    std::optional<std::uint32_t> data_offset;  // stated, from the track header; unset: where laid
};

struct ScpTrack {
    std::uint32_t entry = 0;  // track table entry (cylinder x 2 + side)
    std::vector<ScpRevolution> revolutions;
    std::optional<std::uint8_t> number;  // in the track header; unset: the entry
    std::string signature = "TRK";
    bool checksum_word = false;  // one u32 after the revolution entries, as hxcfe writes
};

struct ScpFile {
    std::string signature = "SCP";
    std::uint8_t version = 0x19;
    std::uint8_t disk_type = 0x80;
    std::optional<std::uint8_t> revolutions;  // unset: the most of any track
    std::optional<std::uint8_t> start_track, end_track;  // unset: the lowest and highest entry
    std::uint8_t flags = 0x03;                // index-cued, 96 tpi
    std::uint8_t cell_width = 0;
    std::uint8_t heads = 0;
    std::uint8_t resolution = 0;
    std::optional<std::uint32_t> checksum;  // unset: the true sum (0 when flag bit 4 is set)
    std::uint32_t table_entries = 168;      // fewer: a short table, as hxcfe writes 166
    bool extension_block = false;           // gw's EXTS block between table and tracks
    bool footer = false;                    // gw's footer with its strings (sets flag bit 5)
    std::vector<ScpTrack> tracks;
};

Bytes build_scp(const ScpFile& file);

// A capture as SCP revolutions: one per index-to-index span, the flux before the
// first pulse (a capture not cued to the index) as one more in front, and a cut
// revolution as the last; long intervals as 0 words and the rest.
std::vector<ScpRevolution> scp_revolutions(const FluxCapture& capture);

// ---- KryoFlux ------------------------------------------------------------------

struct KfOptions {
    double sck = 18432000.0 * 73 / 14 / 2 / 2;
    bool kf_info = true;
    bool state_clocks = true;          // sck= and ick= in the KFInfo text
    std::optional<double> stated_sck;  // the sck= stated; unset: sck
    bool first_pulse_at_start = true;  // gw: a pulse block at position 0 with zero counters
    bool drop_first_pulse = false;     // hxcfe: no block for the pulse at the stream's start
    std::uint32_t pulse_delay = 0;     // pulse blocks written this many intervals after their place
    std::uint32_t stream_info_every = 0;  // StreamInfo blocks every so many intervals (0: none)
    std::int64_t stream_info_error = 0;   // added to the positions they state
    std::uint32_t end_result = 0;
    bool stream_end = true;
    bool eof_block = true;
    bool nop_padding = false;          // Nop blocks before the pulse and info blocks
    bool dangling_overflow = false;    // an Ovl16 after the last interval
};

// The capture's intervals must count sample ticks of options.sck.
Bytes build_kf_stream(const FluxCapture& capture, const KfOptions& options = {});

// Files prefix + "cc.s.raw" in memory, one per track slot (cylinder x 2 + side).
void put_kf_set(MemoryFiles& files, const std::u16string& prefix, const std::map<std::uint32_t, Bytes>& streams);
std::u16string kf_name(const std::u16string& prefix, std::uint32_t slot);

}  // namespace zota::test
