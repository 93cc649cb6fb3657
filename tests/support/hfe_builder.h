// HFE files from a readable description: header fields by name, tracks as the
// encoded streams of their sides, laid out in interleaved 512-byte blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/memory_file.h"
#include "support/track_encoder.h"

namespace zota::test {

struct HfeHeader {
    std::string signature = "HXCPICFE";  // "HXCHFEV3" for revision 3
    std::uint8_t revision = 0;
    std::optional<std::uint8_t> tracks;  // unset: the number of tracks described
    std::optional<std::uint8_t> sides;   // unset: the most sides of any track
    std::uint8_t encoding = 0;
    std::uint16_t bit_rate = 500;
    std::uint16_t rpm = 300;
    std::uint8_t interface_mode = 7;
    std::uint16_t track_list_block = 1;
    std::uint8_t write_allowed = 0xFF;
    std::uint8_t single_step = 0xFF;
    std::uint8_t alt_flag0 = 0xFF, alt_encoding0 = 0xFF;
    std::uint8_t alt_flag1 = 0xFF, alt_encoding1 = 0xFF;
};

struct HfeTrack {
    std::vector<Bytes> sides;             // raw streams, as hfe_side() makes them
    bool absent = false;                  // list entry 0xFFFF, no data
    std::optional<std::uint16_t> length;  // list length; unset: twice the longest side
    std::optional<std::uint16_t> block;   // list position; unset: where the data is laid
};

struct HfeDisk {
    HfeHeader header;
    std::vector<HfeTrack> tracks;  // cylinder order
};

struct HfeFile {
    Bytes bytes;
    std::vector<std::uint16_t> blocks;  // where each described track's data was laid (0xFFFF: none)
};

// One side's stream: least significant bit first, FM after a one-bit phase shift.
Bytes hfe_side(const EncTrack& track);
HfeTrack hfe_track(const std::vector<EncTrack>& sides);
// cylinders tracks of `heads` sides, side h of cylinder c from make(c, h).
HfeDisk hfe_disk(int cylinders, int heads, const std::function<EncTrack(int c, int h)>& make);

HfeFile build_hfe(const HfeDisk& disk);

// A revision-3 side stream, piece by piece: opcodes and their arguments stored
// bit-reversed, cells as hfe_side() makes them.
class HfeV3Side {
public:
    HfeV3Side& cells(const Bytes& stored);  // data bytes as they are
    HfeV3Side& nop();
    HfeV3Side& index();
    HfeV3Side& bitrate(std::uint8_t period);  // 36: 500 kbit/s, 72: 250
    HfeV3Side& skipbits(std::uint8_t n);      // of the next byte only its last 8 - n cells count
    HfeV3Side& rand();                        // 8 weak cells (8 - n after skipbits)
    HfeV3Side& stored(std::uint8_t byte);     // any byte, as it goes in the file
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// The usual revision-3 side: INDEX, BITRATE, then the track's cells.
Bytes hfe_v3_side(const EncTrack& track, std::uint8_t period = 36);
// A revision-3 disk of those sides ("HXCHFEV3", revision 0).
HfeDisk hfe_v3_disk(int cylinders, int heads, const std::function<EncTrack(int c, int h)>& make);

// File offset of byte o of side s's stream of a track whose data starts at block.
std::uint64_t hfe_stream_offset(std::uint16_t block, int side, std::uint32_t o);

}  // namespace zota::test
