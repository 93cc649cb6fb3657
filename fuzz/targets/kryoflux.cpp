// KryoFlux sets: an input is up to eight stream files (u32 length, bytes; the
// rest to the last) named track00.0.raw, track00.1.raw, track01.0.raw ...; the
// first is the one named. Seeds: gw's and hxcfe's ways of writing, a stream
// without index, one with every block kind, a set with a file missing.
#include "formats/flux/kryoflux.h"
#include "fuzz/target.h"
#include "support/flux_builder.h"
#include "support/track_encoder.h"

namespace {

using namespace zota::test;

constexpr std::size_t MOST_FILES = 8;

std::u16string file_name(std::size_t k) { return kf_name(u"track", static_cast<std::uint32_t>(k)); }

void split_set(std::span<const std::uint8_t> input, zota::fuzz::InputFiles& out) {
    for (std::size_t k = 0; k < MOST_FILES && !input.empty(); ++k) {
        std::size_t n = input.size();
        if (k + 1 < MOST_FILES && input.size() >= 4) {
            const std::uint32_t length = static_cast<std::uint32_t>(input[0]) | (std::uint32_t{input[1]} << 8) |
                                         (std::uint32_t{input[2]} << 16) | (std::uint32_t{input[3]} << 24);
            input = input.subspan(4);
            n = std::min<std::size_t>(length, input.size());
        }
        out.push_back(zota::fuzz::InputFile{file_name(k), input.first(n)});
        input = input.subspan(n);
    }
}

zota::fuzz::Bytes joined(const std::vector<zota::fuzz::Bytes>& files) {
    zota::fuzz::Bytes out;
    for (std::size_t k = 0; k < files.size(); ++k) {
        if (k + 1 < MOST_FILES) {
            const auto n = static_cast<std::uint32_t>(files[k].size());
            for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(n >> (8 * b)));
        }
        out.insert(out.end(), files[k].begin(), files[k].end());
    }
    return out;
}

zota::fuzz::Bytes stream(std::uint32_t slot, int revolutions, const KfOptions& options = {}, bool index = true) {
    FluxSpec plan = flux_spec(standard_track(false, static_cast<std::uint8_t>(slot / 2),
                                             static_cast<std::uint8_t>(slot % 2), 2, 0),
                              revolutions, 500, 1 / options.sck);
    plan.index = index;
    plan.faults.shift = 0.05;
    return build_kf_stream(synthesise_flux(plan), options);
}

}  // namespace

ZOTA_FUZZ_READER_SPLIT(zota::open_kryoflux, split_set) {
    seeds.add(joined({stream(0, 2), stream(1, 2)}));
    KfOptions hxcfe;
    hxcfe.drop_first_pulse = true;
    hxcfe.nop_padding = true;
    hxcfe.stream_info_every = 500;
    seeds.add(joined({stream(0, 3, hxcfe), stream(1, 1, hxcfe, false)}));
    KfOptions odd;
    odd.sck = 20e6;
    odd.pulse_delay = 7;
    odd.stream_info_error = 5;
    odd.end_result = 1;
    odd.dangling_overflow = true;
    odd.eof_block = false;
    seeds.add(joined({stream(0, 2, odd), {}, stream(2, 1)}));
}
