// Writes the damaged capture of the page's test: an SCP of two cylinders of a
// 2HD disk (18 sectors of 512 bytes), two revolutions a track, in which one
// sector's data field (cylinder 1, head 0, R 10) is damaged in both revolutions:
// the one sector with a data CRC error.
// Usage: make_damaged_scp OUT.scp
#include <cstdio>
#include <fstream>

#include "support/flux_builder.h"
#include "support/track_encoder.h"

int main(int argc, char** argv) {
    using namespace zota::test;
    if (argc != 2) {
        std::fputs("usage: make_damaged_scp OUT.scp\n", stderr);
        return 2;
    }
    ScpFile file;
    for (std::uint32_t entry = 0; entry < 4; ++entry) {
        const EncTrack track = track_2hd_18x512(static_cast<std::uint8_t>(entry / 2), static_cast<std::uint8_t>(entry % 2));
        FluxSpec plan = flux_spec(track, 2, 500);
        if (entry == 2) {
            const EncodedTrack layout = encode_track_with_layout(track, /*lsb_first=*/false);
            const std::uint64_t data = 8 * std::uint64_t{layout.data_offset[9]};
            plan.damage = {{0, data + 800, data + 1800}, {1, data + 800, data + 1800}};
        }
        ScpTrack t;
        t.entry = entry;
        t.revolutions = scp_revolutions(synthesise_flux(plan));
        file.tracks.push_back(std::move(t));
    }
    const Bytes bytes = build_scp(file);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}
