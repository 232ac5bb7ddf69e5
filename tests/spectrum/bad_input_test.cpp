// The spectrum routines on input that specID should never produce but a caller
// might: each row runs background, search and fit and states the result. The
// sanitizer build turns any out-of-bounds access or bad conversion into a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "spectrum/background.h"
#include "spectrum/peak_fit.h"
#include "spectrum/peak_search.h"
#include "synthetic_spectrum.h"

namespace assay {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kUntouched = -1.0f;  // output sentinel: never written

struct BadInput {
    std::string what;
    std::vector<float> counts;
    int first;
    int last;
    int width;
    std::vector<float> background;  // expected, kUntouched where nothing is written
    std::vector<int> candidates;    // expected from findPeakChannels(counts, width, 3)
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.what; }

class SpectrumBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(SpectrumBadInput, MatchesTheHeaderContract) {
    const BadInput& c = GetParam();
    std::vector<float> background(c.counts.size(), kUntouched);
    estimateBackground(c.counts, background, c.first, c.last, c.width, 24);
    ASSERT_EQ(background.size(), c.background.size());
    for (std::size_t i = 0; i < background.size(); ++i)
        EXPECT_FLOAT_EQ(background[i], c.background[i]) << i;

    std::vector<int> candidates{99};
    findPeakChannels(c.counts, c.width, 3.0f, candidates);
    EXPECT_EQ(candidates, c.candidates);

    // Fit at every candidate and at channels around and beyond both ends.
    std::vector<int> channels = candidates;
    const int n = static_cast<int>(c.counts.size());
    for (int ch : {INT_MIN, -1, 0, 1, n - 1, n, INT_MAX}) channels.push_back(ch);
    std::vector<float> net(c.counts.size());
    for (std::size_t i = 0; i < net.size(); ++i)
        net[i] = c.counts[i] - std::max(background[i], 0.0f);
    std::vector<PeakRecord> records;
    fitPeaks(net, 10.0f, -5.0f, channels, c.width, records);
    ASSERT_EQ(records.size(), channels.size());
    for (const PeakRecord& r : records) {
        EXPECT_TRUE(std::isfinite(r.energy) && std::isfinite(r.fwhm) && std::isfinite(r.intensity));
        EXPECT_GE(r.intensity, 0.0f);
    }
}

const float u = kUntouched;

INSTANTIATE_TEST_SUITE_P(
    Table, SpectrumBadInput,
    ::testing::Values(
        BadInput{"empty", {}, 0, 10, 5, {}, {}}, BadInput{"one channel", {25}, 0, 0, 5, {25}, {}},
        BadInput{"two channels, range beyond both ends", {4, 4}, -3, 7, 3, {4, 4}, {}},
        // g = 2 reaches past the three channels and clips against the range ends.
        BadInput{"three channels, half-window past the range", {9, 100, 9}, 0, 2, 2, {9, 9, 9}, {}},
        BadInput{"first > last", {5, 5, 5, 5}, 3, 1, 3, {u, u, u, u}, {}},
        BadInput{"range wholly above the spectrum", {5, 5, 5, 5}, 10, 20, 3, {u, u, u, u}, {}},
        BadInput{"range wholly below the spectrum", {5, 5, 5, 5}, -9, -1, 3, {u, u, u, u}, {}},
        BadInput{"range at INT extremes",
                 std::vector<float>(8, 16),
                 INT_MIN,
                 INT_MAX,
                 3,
                 std::vector<float>(8, 16),
                 {}},
        BadInput{"all NaN reads as zero",
                 std::vector<float>(12, kNaN),
                 0,
                 11,
                 3,
                 std::vector<float>(12, 0),
                 {}},
        BadInput{"width 0: no smoothing, no clipping",
                 {kInf, 4, -9, kNaN, 16, -kInf, 1},
                 0,
                 6,
                 0,
                 {0, 4, 0, 0, 16, 0, 1},
                 {}},
        BadInput{"negative width as width 0", {25, -4, 9}, 0, 2, -7, {25, 0, 9}, {}},
        BadInput{"width far above the spectrum",
                 std::vector<float>(40, 100),
                 0,
                 39,
                 INT_MAX,
                 std::vector<float>(40, 100),
                 {}},
        BadInput{"negative counts",
                 std::vector<float>(20, -50),
                 0,
                 19,
                 5,
                 std::vector<float>(20, 0),
                 {}}),
    [](const ::testing::TestParamInfo<BadInput>& row) {
        std::string name;
        for (char ch : row.param.what)
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// A NaN or infinite count behaves exactly like a count of 0 in all three routines.
TEST(SpectrumBadInput, NonFiniteCountsActAsZero) {
    std::vector<float> broken = test::peaksOnBase(300, 80.0, {{100, 3, 4000}, {180, 4, 900}});
    std::vector<float> zeroed = broken;
    for (int i : {5, 99, 101, 150, 181, 299}) {
        broken[static_cast<std::size_t>(i)] = (i % 2 == 0) ? kNaN : ((i % 3 == 0) ? -kInf : kInf);
        zeroed[static_cast<std::size_t>(i)] = 0.0f;
    }
    std::vector<float> backgroundBroken(300, 0.0f), backgroundZeroed(300, 0.0f);
    estimateBackground(broken, backgroundBroken, 2, 299, 8, 24);
    estimateBackground(zeroed, backgroundZeroed, 2, 299, 8, 24);
    EXPECT_EQ(backgroundBroken, backgroundZeroed);

    std::vector<int> channelsBroken, channelsZeroed;
    findPeakChannels(broken, 8, 3.0f, channelsBroken);
    findPeakChannels(zeroed, 8, 3.0f, channelsZeroed);
    EXPECT_EQ(channelsBroken, channelsZeroed);
    EXPECT_FALSE(channelsZeroed.empty());

    std::vector<PeakRecord> recordsBroken, recordsZeroed;
    fitPeaks(broken, 10.0f, 0.0f, channelsZeroed, 8, recordsBroken);
    fitPeaks(zeroed, 10.0f, 0.0f, channelsZeroed, 8, recordsZeroed);
    ASSERT_EQ(recordsBroken.size(), recordsZeroed.size());
    for (std::size_t m = 0; m < recordsZeroed.size(); ++m) {
        EXPECT_EQ(recordsBroken[m].energy, recordsZeroed[m].energy);
        EXPECT_EQ(recordsBroken[m].fwhm, recordsZeroed[m].fwhm);
        EXPECT_EQ(recordsBroken[m].intensity, recordsZeroed[m].intensity);
    }
}

}  // namespace
}  // namespace assay
