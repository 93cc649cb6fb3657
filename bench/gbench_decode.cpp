// Track decoding throughput, in raw stream bytes per second: the fast decoder and
// the bit-at-a-time reference over the same disks.
//
//   2HD MFM: 77 cylinders x 2 sides, 8 x 1024, 500 kbit/s at 360 rpm, recorded at
//            the cell rate (2 raw bits per data bit): 20832 raw bytes per side, lsb first.
//   2HD FM:  the same disk with 26 x 128 FM tracks, one phase bit ahead of each track.
#include <benchmark/benchmark.h>

#include <vector>

#include "formats/track/bitstream.h"
#include "support/bit_oracle.h"
#include "support/track_encoder.h"

namespace {

using namespace zota;

struct Disk {
    std::vector<std::vector<std::uint8_t>> sides;
    std::size_t raw_bytes = 0;
    std::uint32_t sectors_per_side = 0;
    bool fm = false;
};

Disk make_disk(bool fm) {
    Disk d;
    d.fm = fm;
    d.sectors_per_side = fm ? 26 : 8;
    for (int cyl = 0; cyl < 77; ++cyl)
        for (int head = 0; head < 2; ++head) {
            auto c = static_cast<std::uint8_t>(cyl);
            auto h = static_cast<std::uint8_t>(head);
            test::EncTrack t = fm ? test::track_2hd_26x128_fm(c, h) : test::track_2hd_8x1024(c, h);
            d.sides.push_back(test::encode_track(t, true, fm));
            d.raw_bytes += d.sides.back().size();
        }
    return d;
}

const Disk& disk(bool fm) {
    static const Disk mfm = make_disk(false);
    static const Disk fm_disk = make_disk(true);
    return fm ? fm_disk : mfm;
}

template <bool Fast>
void decode_disk(benchmark::State& state, bool fm) {
    const Disk& d = disk(fm);
    DecodedTrack track;
    std::vector<std::uint8_t> sector_buffer(8192);
    for (auto _ : state) {
        for (const auto& side : d.sides) {
            ResultCode rc = Fast ? decode_track(side, true, true, track)
                                 : oracle::decode_track(side.data(), static_cast<std::uint32_t>(side.size()), true,
                                                        true, sector_buffer.data(), track);
            if (rc != RESULT_OK || track.sector_count != d.sectors_per_side) {
                state.SkipWithError("track did not decode");
                return;
            }
            benchmark::DoNotOptimize(track.sectors.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.raw_bytes));
}

void BM_DecodeMfmFast(benchmark::State& state) { decode_disk<true>(state, false); }
void BM_DecodeMfmOracle(benchmark::State& state) { decode_disk<false>(state, false); }
void BM_DecodeFmFast(benchmark::State& state) { decode_disk<true>(state, true); }
void BM_DecodeFmOracle(benchmark::State& state) { decode_disk<false>(state, true); }

// Serving sector data: every data field of the MFM disk decoded again.
template <bool Fast>
void read_disk(benchmark::State& state) {
    const Disk& d = disk(false);
    std::vector<DecodedTrack> tracks(d.sides.size());
    for (std::size_t i = 0; i < d.sides.size(); ++i) decode_track(d.sides[i], true, true, tracks[i]);
    std::vector<std::uint8_t> out(8192);
    std::size_t raw = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < d.sides.size(); ++i)
            for (const DecodedSector& s : tracks[i].sectors) {
                std::span<const std::uint8_t> field(d.sides[i].data() + s.data_offset, s.data_raw_length);
                bool ok = Fast ? read_mfm_data(field, true, 0, s.mfm_prev_bit, 0, 128u << s.n, out.data())
                               : oracle::read_mfm_data(field, true, 0, s.mfm_prev_bit, 0, 128u << s.n, out.data());
                if (!ok) {
                    state.SkipWithError("sector did not read");
                    return;
                }
                raw += s.data_raw_length;
                benchmark::DoNotOptimize(out.data());
            }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(raw));
}

void BM_ReadSectorsFast(benchmark::State& state) { read_disk<true>(state); }
void BM_ReadSectorsOracle(benchmark::State& state) { read_disk<false>(state); }

BENCHMARK(BM_DecodeMfmFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMfmOracle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFmFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFmOracle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSectorsFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSectorsOracle)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
