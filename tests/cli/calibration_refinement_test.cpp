// Energy-calibration refinement of identification on measured spectra: good
// files keep their calibration, files whose calibration was put off by a known
// amount are brought back to what the unchanged file refines to, and a
// spectrum with too few lines keeps its calibration and says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "cli/commands/command_options.h"
#include "cli/commands/command_support.h"
#include "engine/engine.h"

namespace assay::cli {
namespace {

const std::string kData = ASSAY_TEST_DATA;

struct Identified {
    IdentifyResult result;
    std::size_t channels = 0;
};

// Identifies `file` with its calibration changed to (offset + shift, gain * scale).
Identified identifyShifted(const std::string& file, const std::string& profile, double shiftEv,
                           double scale) {
    PreparedInstrument instrument = prepareInstrument(kData + "/profiles/" + profile + ".toml");
    const LoadedSpectrum loaded =
        loadSpectrum(kData + "/spectra/" + file + ".msa", CommonOptions{}, instrument.profile);
    SpectrumView view{loaded.spectrum.counts, loaded.calibration.offsetEv + shiftEv,
                      loaded.calibration.gainEv * scale, loaded.intensityScale};
    assay::IdentifyOptions options;
    options.searchCalibration = true;  // as assay identifies
    Outcome<IdentifyResult> id = instrument.engine.identify(view, options);
    EXPECT_TRUE(id.ok()) << file << ": " << id.error().message;
    return {std::move(id).value(), loaded.spectrum.counts.size()};
}

// Largest distance between two calibrations over the spectrum's channels, in channels of `gain`.
double channelsApart(double offsetA, double gainA, double offsetB, double gainB, double gain,
                     std::size_t channels) {
    const double last = static_cast<double>(channels - 1);
    return std::max(std::fabs(offsetA - offsetB),
                    std::fabs(offsetA + gainA * last - offsetB - gainB * last)) /
           gain;
}

struct Case {
    const char* file;
    const char* profile;
    double shiftEv;
    double gainScale;
};

// The file's own calibration: the pure metals' peaks agree with it (Cu K-alpha
// within 1 eV), so refinement stays within a channel and does not warn.
TEST(CalibrationRefinement, GoodFilesKeepTheirCalibrationWithinAChannel) {
    for (const char* file : {"pure-cu", "pure-fe", "pure-zn"}) {
        SCOPED_TRACE(file);
        const Identified run = identifyShifted(file, "rh-30kv-sdd", 0.0, 1.0);
        const IdentifyResult& r = run.result;
        EXPECT_TRUE(r.calibrationRefined || !r.calibrationNote.empty());
        EXPECT_LE(r.movedChannels, 1.0);
        EXPECT_TRUE(r.calibrationWarning.empty()) << r.calibrationWarning;
        EXPECT_FALSE(r.elements.empty());
    }
}

// A calibration put off by +60 eV or by 1 % in gain comes back within a channel
// of what the unchanged file refines to, and warns. The pure metals' lines span
// too little to fix a gain, so their gain case is left to the soils.
TEST(CalibrationRefinement, ShiftedOrStretchedCalibrationsComeBackAndWarn) {
    // Pure Zn at +60 eV is left out: its third peak used to be a Co K-alpha that
    // was really Zn K-alpha's escape. Named rightly now, the escape (broader
    // than the model's) does not pin a position, which leaves Zn K-alpha and
    // K-beta, two of the three peaks refinement needs; the file's calibration
    // is kept with that note.
    const Case cases[] = {
        {"pure-cu", "rh-30kv-sdd", 60.0, 1.0},      {"pure-fe", "rh-30kv-sdd", 60.0, 1.0},
        {"soil-srm2586", "rh-50kv-sdd", 60.0, 1.0},
        {"soil-srm2587", "rh-50kv-sdd", 60.0, 1.0}, {"soil-srm2586", "rh-50kv-sdd", 0.0, 1.01},
        {"soil-srm2587", "rh-50kv-sdd", 0.0, 1.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " shift " + std::to_string(c.shiftEv) + " eV, gain x" +
                     std::to_string(c.gainScale));
        const Identified reference = identifyShifted(c.file, c.profile, 0.0, 1.0);
        const Identified off = identifyShifted(c.file, c.profile, c.shiftEv, c.gainScale);
        const IdentifyResult& a = reference.result;
        const IdentifyResult& b = off.result;
        ASSERT_TRUE(b.calibrationRefined) << b.calibrationNote;
        EXPECT_LE(channelsApart(b.refinedOffsetEv, b.refinedGainEv, a.refinedOffsetEv,
                                a.refinedGainEv, a.fileGainEv, off.channels),
                  1.0);
        EXPECT_GT(b.movedChannels, 2.0);
        EXPECT_NE(b.calibrationWarning.find("channels from the file's"), std::string::npos)
            << b.calibrationWarning;
        EXPECT_TRUE(b.reidentified);
        // Identified again on the refined calibration: the same elements as the unchanged file.
        ASSERT_EQ(a.elements.size(), b.elements.size());
        for (std::size_t k = 0; k < a.elements.size(); ++k)
            EXPECT_EQ(a.elements[k].z, b.elements[k].z);
    }
}

// The soils' files are off by themselves: Rh K-alpha Rayleigh, Zr K-alpha and
// Pb L-beta sit 20 to 30 eV below their lines on the file's calibration while
// Fe K-alpha agrees, a gain about 0.15 % low. Refinement moves and warns.
TEST(CalibrationRefinement, SoilFilesWithTheirGainOffAreRefinedAndWarn) {
    for (const char* file : {"soil-srm2586", "soil-srm2587"}) {
        SCOPED_TRACE(file);
        const IdentifyResult r = identifyShifted(file, "rh-50kv-sdd", 0.0, 1.0).result;
        ASSERT_TRUE(r.calibrationRefined);
        EXPECT_GE(r.calibrationPeaks, 10);
        EXPECT_GT(r.refinedGainEv, r.fileGainEv * 1.001);
        EXPECT_LT(r.refinedGainEv, r.fileGainEv * 1.003);
        EXPECT_GT(r.movedChannels, 2.0);
        EXPECT_FALSE(r.calibrationWarning.empty());
    }
}

// Pure Fe's four strong peaks put the offset 6 eV higher, but identified
// there the block fits worse (reduced chi-square 17.9 against 16.1): the
// peaks were matched to lines that do not fix a calibration, so the file's
// stays, exactly, with the reason.
TEST(CalibrationRefinement, ARefinementThatFitsWorseIsNotTaken) {
    const IdentifyResult r = identifyShifted("pure-fe", "rh-30kv-sdd", 0.0, 1.0).result;
    EXPECT_FALSE(r.calibrationRefined);
    EXPECT_FALSE(r.reidentified);
    EXPECT_EQ(r.refinedOffsetEv, r.fileOffsetEv);
    EXPECT_EQ(r.refinedGainEv, r.fileGainEv);
    EXPECT_NE(r.calibrationNote.find("fits worse"), std::string::npos) << r.calibrationNote;
}

// Pure Ti shows two lines of its own (K-alpha, K-beta): too few to refine on.
// Its calibration is kept, exactly, with the reason; put off, it also warns.
TEST(CalibrationRefinement, TooFewPeaksKeepTheCalibrationWithTheReason) {
    for (double shift : {0.0, 60.0}) {
        SCOPED_TRACE(shift);
        const IdentifyResult r = identifyShifted("pure-ti", "rh-30kv-sdd", shift, 1.0).result;
        EXPECT_FALSE(r.calibrationRefined);
        EXPECT_EQ(r.refinedOffsetEv, r.fileOffsetEv);
        EXPECT_EQ(r.refinedGainEv, r.fileGainEv);
        EXPECT_EQ(r.movedChannels, 0.0);
        EXPECT_NE(r.calibrationNote.find("well-separated strong peaks"), std::string::npos)
            << r.calibrationNote;
        EXPECT_EQ(r.calibrationWarning.empty(), shift == 0.0) << r.calibrationWarning;
    }
}

}  // namespace
}  // namespace assay::cli
