// SCP: one- and two-sided files of short tracks, several revolutions, a damaged
// revolution, a capture not cued to the index, and the quirks of other writers.
#include "formats/flux/scp.h"
#include "fuzz/target.h"
#include "support/flux_builder.h"
#include "support/track_encoder.h"

namespace {

using namespace zota::test;

// Two sectors of 128 bytes: a few thousand intervals a revolution.
EncTrack tiny(std::uint32_t slot, bool fm = false) {
    return standard_track(fm, static_cast<std::uint8_t>(slot / 2), static_cast<std::uint8_t>(slot % 2), 2, 0);
}

ScpTrack track(std::uint32_t entry, const EncTrack& t, int revolutions, const FluxFaults& faults = {},
               double start_cell = 0) {
    FluxSpec plan = flux_spec(t, revolutions, 500);
    plan.faults = faults;
    plan.start_cell = start_cell;
    if (revolutions > 1) plan.damage = {{0, 2000, 2600}};
    ScpTrack out;
    out.entry = entry;
    out.revolutions = scp_revolutions(synthesise_flux(plan));
    return out;
}

}  // namespace

ZOTA_FUZZ_READER(zota::open_scp) {
    ScpFile both;
    for (std::uint32_t e = 0; e < 2; ++e) both.tracks.push_back(track(e, tiny(e), 2));
    seeds.add(build_scp(both));

    ScpFile one_side;
    one_side.heads = 1;
    one_side.table_entries = 166;
    one_side.tracks = {track(0, tiny(0, true), 1), track(1, tiny(2), 1)};
    one_side.tracks[1].checksum_word = true;
    seeds.add(build_scp(one_side));

    ScpFile uncued;
    uncued.flags = 0x02;
    uncued.footer = true;
    uncued.extension_block = true;
    uncued.resolution = 1;
    uncued.tracks = {track(3, tiny(3), 3, {.shift = 0.1, .speed = 1.02}, 1500)};
    seeds.add(build_scp(uncued));
}
