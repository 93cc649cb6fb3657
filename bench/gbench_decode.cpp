// Track decoding throughput, in raw stream bytes per second: the fast decoder and
// the bit-at-a-time reference over the same streams.
//
//   2HD MFM:  77 cylinders x 2 sides, 8 x 1024, 500 kbit/s at 360 rpm, recorded at
//             the cell rate (2 raw bits per data bit): 20832 raw bytes per side, lsb first.
//   2HD FM:   the same disk with 26 x 128 FM tracks, one phase bit ahead of each track.
//   1.44 MB:  80 x 2 x 18 x 512 MFM, 25000 raw bytes per side. Clean, the layout walk
//             reads every track to its end and the scan never runs.
//   No index mark: the 2HD MFM disk without index address marks, and the same disk
//             one raw bit late: every sector is found by the scan.
//   Random:   random raw bits, 4 MiB; nothing decodes and the scan looks at every bit.
//   Marks:    a stream of A1 sync cells only; one of ID fields without data fields;
//             each at 256 KiB and 4 MiB, which must cost the same per byte; ID
//             fields without data, each 0 to 15 raw bits after the last, so that
//             marks lie at every bit offset.
//   One track: a side of the 2HD MFM disk decoded over and over, in the cache.
//   Memory:   reading the 2HD MFM disk's streams a word at a time, the baseline of
//             the figures above on this machine.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "formats/track/bitstream.h"
#include "formats/track/crc16.h"
#include "support/bit_oracle.h"
#include "support/track_encoder.h"

namespace {

using namespace zota;
using Bytes = std::vector<std::uint8_t>;

struct Disk {
    std::vector<Bytes> sides;
    std::size_t raw_bytes = 0;
    std::uint32_t sectors_per_side = 0;  // 0: any
    bool phase_skip = true;
};

Disk make_disk(int cylinders, std::uint32_t sectors, const std::function<Bytes(int c, int h)>& side) {
    Disk d;
    d.sectors_per_side = sectors;
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < 2; ++h) {
            d.sides.push_back(side(c, h));
            d.raw_bytes += d.sides.back().size();
        }
    return d;
}

auto u8 = [](int v) { return static_cast<std::uint8_t>(v); };

// The raw bits of a stream moved one bit later (a 0 bit in front), lsb first.
Bytes one_bit_late(const Bytes& raw) {
    Bytes out(raw.size() + 1, 0);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        out[i] |= static_cast<std::uint8_t>(raw[i] << 1);
        out[i + 1] |= static_cast<std::uint8_t>(raw[i] >> 7);
    }
    return out;
}

Disk make_stream(std::size_t bytes, const std::function<void(test::CellWriter&)>& unit, bool lsb = true) {
    test::CellWriter w;
    while (w.bit_count() < 8 * bytes) unit(w);
    Disk d;
    d.sides.push_back(w.bytes(lsb));
    d.sides.back().resize(bytes);
    d.raw_bytes = bytes;
    return d;
}

enum DiskName { MFM_8X1024, FM_26X128, HD_18X512, NO_INDEX, NO_INDEX_LATE, RANDOM, SYNC_SMALL, SYNC_LARGE,
                IDS_SMALL, IDS_LARGE, IDS_EVERY_OFFSET };

// An ID field without data field: the mark, C H R N and a good CRC.
void id_field(test::CellWriter& w) {
    for (int i = 0; i < 3; ++i) w.mfm_byte(0xA1, 5);
    for (std::uint8_t b : {0xFE, 0x00, 0x00, 0x01, 0x02, 0xCA, 0x6F, 0x4E}) w.mfm_byte(b);
}

const Disk& disk(DiskName name) {
    static const Disk disks[] = {
        make_disk(77, 8, [](int c, int h) { return test::encode_track(test::track_2hd_8x1024(u8(c), u8(h)), true); }),
        make_disk(77, 26,
                  [](int c, int h) { return test::encode_track(test::track_2hd_26x128_fm(u8(c), u8(h)), true, true); }),
        make_disk(80, 18,
                  [](int c, int h) { return test::encode_track(test::track_2hd_18x512(u8(c), u8(h)), true); }),
        make_disk(77, 8,
                  [](int c, int h) {
                      test::EncTrack t = test::track_2hd_8x1024(u8(c), u8(h));
                      t.index_mark = false;
                      return test::encode_track(t, true);
                  }),
        make_disk(77, 8,
                  [](int c, int h) { return one_bit_late(test::encode_track(test::track_2hd_8x1024(u8(c), u8(h)), true)); }),
        [] {
            Disk d;
            std::mt19937_64 rng(1);
            Bytes b(4 << 20);
            for (auto& x : b) x = static_cast<std::uint8_t>(rng());
            d.sides.push_back(b);
            d.raw_bytes = b.size();
            return d;
        }(),
        make_stream(256 << 10, [](test::CellWriter& w) { w.mfm_byte(0xA1, 5); }),
        make_stream(4 << 20, [](test::CellWriter& w) { w.mfm_byte(0xA1, 5); }),
        make_stream(256 << 10, id_field),
        make_stream(4 << 20, id_field),
        make_stream(4 << 20, [step = 0](test::CellWriter& w) mutable {
            id_field(w);
            for (int i = 0; i < step; ++i) w.raw_bit(i & 1);
            step = (step + 1) % 16;
        }),
    };
    return disks[name];
}

template <bool Fast>
void decode_disk(benchmark::State& state, DiskName name) {
    const Disk& d = disk(name);
    DecodedTrack track;
    std::vector<std::uint8_t> sector_buffer(8192), data;
    for (auto _ : state) {
        for (const auto& side : d.sides) {
            // The fast decoder as the images call it, keeping the data.
            ResultCode rc = Fast ? decode_track(side, true, d.phase_skip, track, data)
                                 : oracle::decode_track(side.data(), static_cast<std::uint32_t>(side.size()), true,
                                                        d.phase_skip, sector_buffer.data(), track);
            if (rc != RESULT_OK || (d.sectors_per_side && track.sector_count != d.sectors_per_side)) {
                state.SkipWithError("track did not decode");
                return;
            }
            benchmark::DoNotOptimize(track.sectors.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.raw_bytes));
}

void BM_DecodeMfmFast(benchmark::State& state) { decode_disk<true>(state, MFM_8X1024); }
void BM_DecodeMfmOracle(benchmark::State& state) { decode_disk<false>(state, MFM_8X1024); }
void BM_DecodeFmFast(benchmark::State& state) { decode_disk<true>(state, FM_26X128); }
void BM_DecodeFmOracle(benchmark::State& state) { decode_disk<false>(state, FM_26X128); }
void BM_Decode144Fast(benchmark::State& state) { decode_disk<true>(state, HD_18X512); }
void BM_ScanNoIndexMarkFast(benchmark::State& state) { decode_disk<true>(state, NO_INDEX); }
void BM_ScanNoIndexMarkOracle(benchmark::State& state) { decode_disk<false>(state, NO_INDEX); }
void BM_ScanOneBitLateFast(benchmark::State& state) { decode_disk<true>(state, NO_INDEX_LATE); }
void BM_ScanRandomFast(benchmark::State& state) { decode_disk<true>(state, RANDOM); }
void BM_ScanSync256KFast(benchmark::State& state) { decode_disk<true>(state, SYNC_SMALL); }
void BM_ScanSync4MFast(benchmark::State& state) { decode_disk<true>(state, SYNC_LARGE); }
void BM_ScanIds256KFast(benchmark::State& state) { decode_disk<true>(state, IDS_SMALL); }
void BM_ScanIds4MFast(benchmark::State& state) { decode_disk<true>(state, IDS_LARGE); }
void BM_ScanIdsEveryOffsetFast(benchmark::State& state) { decode_disk<true>(state, IDS_EVERY_OFFSET); }
void BM_ScanSync256KOracle(benchmark::State& state) { decode_disk<false>(state, SYNC_SMALL); }
void BM_ScanIds256KOracle(benchmark::State& state) { decode_disk<false>(state, IDS_SMALL); }

// One side of the 2HD MFM disk over and over: the stream stays in the cache, so
// this is the decoder's own cost, without the memory's.
void BM_DecodeMfmOneTrackFast(benchmark::State& state) {
    const Bytes& side = disk(MFM_8X1024).sides[0];
    DecodedTrack track;
    std::vector<std::uint8_t> data;
    for (auto _ : state) {
        if (decode_track(side, true, true, track, data) != RESULT_OK || track.sector_count != 8) {
            state.SkipWithError("track did not decode");
            return;
        }
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * side.size()));
}

// Reading the streams of the 2HD MFM disk, eight bytes at a time, four at once.
void BM_MemoryRead(benchmark::State& state) {
    const Disk& d = disk(MFM_8X1024);
    for (auto _ : state) {
        for (const auto& side : d.sides) {
            // Four sums side by side, so that the loads and not the adds set the pace.
            std::uint64_t sum[4] = {};
            const std::size_t words = side.size() / 8;
            for (std::size_t i = 0; i + 4 <= words; i += 4)
                for (int k = 0; k < 4; ++k) {
                    std::uint64_t w;
                    std::memcpy(&w, side.data() + 8 * (i + k), 8);
                    sum[k] += w;
                }
            benchmark::DoNotOptimize(sum[0] + sum[1] + sum[2] + sum[3]);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.raw_bytes));
}

// Serving sector data: every data field of the MFM disk decoded again.
template <bool Fast>
void read_disk(benchmark::State& state) {
    const Disk& d = disk(MFM_8X1024);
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

// The CRC of 1024-byte sectors, both ways.
template <std::uint16_t (*Update)(std::uint16_t, const std::uint8_t*, std::size_t)>
void crc_sectors(benchmark::State& state) {
    std::vector<std::uint8_t> sector(1024);
    for (std::size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<std::uint8_t>(i * 13);
    for (auto _ : state) benchmark::DoNotOptimize(Update(0xFFFF, sector.data(), sector.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sector.size()));
}

void BM_Crc16Table(benchmark::State& state) { crc_sectors<crc16_paths::update_table>(state); }
void BM_Crc16Clmul(benchmark::State& state) {
    if (!crc16_paths::clmul_available()) {
        state.SkipWithError("no carry-less multiplication on this processor");
        return;
    }
    crc_sectors<crc16_paths::update_clmul>(state);
}
BENCHMARK(BM_MemoryRead);
BENCHMARK(BM_Crc16Table);
BENCHMARK(BM_Crc16Clmul);

BENCHMARK(BM_DecodeMfmFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMfmOneTrackFast);
BENCHMARK(BM_DecodeMfmOracle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFmFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFmOracle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode144Fast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanNoIndexMarkFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanNoIndexMarkOracle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanOneBitLateFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanRandomFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanSync256KFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanSync4MFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanIds256KFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanIds4MFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanIdsEveryOffsetFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanSync256KOracle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanIds256KOracle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSectorsFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSectorsOracle)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
