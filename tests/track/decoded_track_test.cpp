// The bit-stream images' base fed with finished tracks, as a container that
// decodes its tracks itself (several revolutions of a flux capture) hands them over.
#include <gtest/gtest.h>

#include <vector>

#include "formats/track/decoded_track.h"

namespace zota {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct GivenTrack {
    DecodedTrack track;
    Bytes data;
    ResultCode result = RESULT_OK;
};

class GivenImage final : public DecodedTrackImage {
public:
    explicit GivenImage(std::vector<GivenTrack> tracks)
        : DecodedTrackImage({/*lsb_first=*/false, /*fm_phase_skip=*/false}), given_(std::move(tracks)) {}

    ResultCode open() { return decode_tracks(static_cast<std::uint32_t>(given_.size())); }
    void get_disk_info(DiskInfo& out) override { reset_disk_info(out); }

    // Whether every slot's buffers came in empty, as the base promises.
    bool loaded_into_empty = true;

protected:
    ResultCode load_track(std::uint32_t slot, DecodedTrack& track, Bytes& data) override {
        if (!track.sectors.empty() || track.encoding != TRACK_NONE || !data.empty()) loaded_into_empty = false;
        track = given_[slot].track;
        data = given_[slot].data;
        return given_[slot].result;
    }

private:
    std::vector<GivenTrack> given_;
};

DecodedSector sector(std::uint8_t c, std::uint8_t h, std::uint8_t r, std::uint8_t n) {
    DecodedSector s;
    s.c = c;
    s.h = h;
    s.r = r;
    s.n = n;
    s.data_mark = 0xFBA1A1A1;
    return s;
}

Bytes filled(std::size_t size, std::uint8_t first) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

// Track 0: R 2 (128 bytes), R 3 without data field (1024 bytes of zeros, none
// given), then R 1 (256 bytes, data CRC error); track 1 empty. The sector count is
// left for the base to take from the sectors.
std::vector<GivenTrack> two_tracks() {
    GivenTrack t0;
    t0.track.encoding = TRACK_MFM;
    t0.track.sectors = {sector(0, 0, 2, 0), sector(0, 0, 3, 3), sector(0, 0, 1, 1)};
    t0.track.sectors[1].no_data = 1;
    t0.track.sectors[2].data_crc_error = 1;
    t0.data = filled(128, 0x10);
    const Bytes second = filled(256, 0x80);
    t0.data.insert(t0.data.end(), second.begin(), second.end());
    return {t0, GivenTrack{}};
}

TEST(DecodedTrackImage, ServesTheDataOfFinishedTracks) {
    GivenImage image(two_tracks());
    ASSERT_EQ(image.open(), RESULT_OK);

    TrackInfo ti;
    image.get_track_info(0, ti);
    EXPECT_EQ(ti.sector_count, 3u);
    image.get_track_info(1, ti);
    EXPECT_EQ(ti.absent, 1);
    SectorInfo si;
    image.get_sector_info(0, 2, si);
    EXPECT_EQ(si.status, STATUS_DATA_CRC);
    image.get_sector_info(0, 1, si);
    EXPECT_EQ(si.status, STATUS_NO_DATA);

    Bytes dest(MAX_SECTOR_SIZE, 0xEE);
    ASSERT_EQ(image.read_sector(0, 2, dest), RESULT_OK);
    EXPECT_EQ(Bytes(dest.begin(), dest.begin() + 256), filled(256, 0x80));
    ASSERT_EQ(image.read_sector(0, 0, dest), RESULT_OK);
    EXPECT_EQ(Bytes(dest.begin(), dest.begin() + 128), filled(128, 0x10));
    ASSERT_EQ(image.read_sector(0, 1, dest), RESULT_OK);
    EXPECT_EQ(Bytes(dest.begin(), dest.begin() + 1024), Bytes(1024, 0));
    EXPECT_EQ(image.read_sector(0, 3, dest), RESULT_READ_FAILED);
    EXPECT_EQ(image.read_sector(1, 0, dest), RESULT_READ_FAILED);

    // The linear view in R order: R 1's 256 bytes, R 2's 128, R 3's 1024 zeros;
    // pieces across them.
    ASSERT_EQ(image.linear_size(), 1408u);
    Bytes piece(8);
    ASSERT_EQ(image.read_linear(252, piece), RESULT_OK);
    EXPECT_EQ(piece, (Bytes{0x7C, 0x7D, 0x7E, 0x7F, 0x10, 0x11, 0x12, 0x13}));
    ASSERT_EQ(image.read_linear(382, piece), RESULT_OK);
    EXPECT_EQ(piece, (Bytes{0x8E, 0x8F, 0, 0, 0, 0, 0, 0}));
}

// The data of many tracks, small and large (one larger than any piece they are
// kept in), each sector read back as given once all are loaded.
TEST(DecodedTrackImage, KeepsTheDataOfEveryTrackWhereItWasPut) {
    const std::uint32_t counts[] = {1, 40, 3, 0, 160, 2, 18, 18, 18, 18, 18, 18, 18, 18, 7, 1};
    std::vector<GivenTrack> tracks;
    for (std::uint32_t t = 0; t < std::size(counts); ++t) {
        GivenTrack g;
        g.track.encoding = TRACK_MFM;
        for (std::uint32_t r = 1; r <= counts[t]; ++r) {
            g.track.sectors.push_back(sector(static_cast<std::uint8_t>(t), 0, static_cast<std::uint8_t>(r), 6));
            const Bytes d = filled(8192, static_cast<std::uint8_t>(t * 37 + r));
            g.data.insert(g.data.end(), d.begin(), d.end());
        }
        tracks.push_back(std::move(g));
    }
    GivenImage image(tracks);
    ASSERT_EQ(image.open(), RESULT_OK);
    EXPECT_TRUE(image.loaded_into_empty);
    Bytes dest(MAX_SECTOR_SIZE);
    for (std::uint32_t t = 0; t < std::size(counts); ++t)
        for (std::uint32_t s = 0; s < counts[t]; ++s) {
            ASSERT_EQ(image.read_sector(t, s, dest), RESULT_OK) << t << " " << s;
            EXPECT_EQ(Bytes(dest.begin(), dest.begin() + 8192), filled(8192, static_cast<std::uint8_t>(t * 37 + s + 1)))
                << t << " " << s;
        }
}

TEST(DecodedTrackImage, RefusesTracksWhoseDataDoNotFitTheirSectors) {
    // The sector without data field takes no bytes: 384 are due, 1408 too many.
    for (int change : {-1, +1, -384, 1024}) {
        std::vector<GivenTrack> tracks = two_tracks();
        tracks[0].data.resize(static_cast<std::size_t>(384 + change));
        GivenImage image(tracks);
        EXPECT_EQ(image.open(), RESULT_BAD_FORMAT) << change;
    }
    std::vector<GivenTrack> data_without_sectors = two_tracks();
    data_without_sectors[1].data = Bytes(128);
    EXPECT_EQ(GivenImage(data_without_sectors).open(), RESULT_BAD_FORMAT);
}

TEST(DecodedTrackImage, PassesOnWhyATrackCouldNotBeLoaded) {
    std::vector<GivenTrack> tracks = two_tracks();
    tracks[1].result = RESULT_READ_FAILED;
    EXPECT_EQ(GivenImage(tracks).open(), RESULT_READ_FAILED);
    EXPECT_EQ(GivenImage({GivenTrack{}, GivenTrack{}}).open(), RESULT_BAD_FORMAT);  // no sector anywhere
}

}  // namespace
}  // namespace zota
