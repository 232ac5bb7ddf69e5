// Every supported spectrum format, good and broken, from small fixtures the
// tests write themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "formats/spectrum_file.h"
#include "formats/spectrum_readers.h"
#include "formats/spectrum_writers.h"
#include "formats/text_lines.h"
#include "formats/input_error.h"
#include "input_error_of.h"
#include "temp_folder.h"

namespace assay::cli {

using namespace assay::formats;
namespace {

using testing::TempFolder;

struct GoodCase {
    const char* name;
    const char* fileName;
    std::string text;
    const char* format;
    std::vector<float> counts;
    std::optional<EnergyCalibration> calibration;
    std::optional<double> liveTimeS;
    std::optional<double> realTimeS = std::nullopt;  // kept only when not below the live time
};

std::vector<GoodCase> goodCases() {
    return {
        {"emsa_ev_y",
         "a.msa",
         "#FORMAT      : EMSA/MAS Spectral Data File\n#VERSION     : 1.0\n#TITLE       : steel\n"
         "#NPOINTS     : 6.\n#NCOLUMNS    : 4.\n#XUNITS      : eV\n#YUNITS      : "
         "counts\n#DATATYPE    : Y\n"
         "#XPERCHAN    : 10.0\n#OFFSET      : -20.0\n#LIVETIME  -s: 50.5\n"
         "#REALTIME  -s: 49.0\n#SPECTRUM    : Spectral Data Starts Here\n1, 2, 3, 4,\n5, 6,\n#ENDOFDATA   : End Of Data "
         "and File\n",
         "EMSA/MSA",
         {1, 2, 3, 4, 5, 6},
         EnergyCalibration{-20.0, 10.0},
         50.5},
        {"emsa_kev_xy_crlf",
         "b.txt",
         "#FORMAT : EMSA/MAS Spectral Data File\r\n#NPOINTS : 3\r\n#XUNITS : keV\r\n#DATATYPE : "
         "XY\r\n"
         "#XPERCHAN : 0.02\r\n#OFFSET : 0.1\r\n#SPECTRUM :\r\n0.10, 7\r\n0.12, 8\r\n0.14, "
         "9\r\n#ENDOFDATA :\r\n",
         "EMSA/MSA",
         {7, 8, 9},
         EnergyCalibration{100.0, 20.0},
         std::nullopt},
        {"emsa_xy_calibration_from_x",
         "c.emsa",
         "#FORMAT : EMSA/MAS Spectral Data File\n#NPOINTS : 3\n#XUNITS : eV\n#DATATYPE : "
         "XY\n#SPECTRUM :\n"
         "500 1\n510 2\n520 3\n#ENDOFDATA :\n",
         "EMSA/MSA",
         {1, 2, 3},
         EnergyCalibration{500.0, 10.0},
         std::nullopt},
        {"mca_kev_two_points",
         "d.mca",
         "<<PMCA SPECTRUM>>\nTAG - live_data\nDESCRIPTION - brass\nLIVE_TIME - 30.0\nREAL_TIME - "
         "31.2\n"
         "<<CALIBRATION>>\nLABEL - keV\n10 0.5\n110 2.5\n<<DATA>>\n0\n5\n9\n2\n<<END>>\n"
         "<<DP5 CONFIGURATION>>\nGAIN=20;\n<<DP5 CONFIGURATION END>>\n",
         "Amptek MCA",
         {0, 5, 9, 2},
         EnergyCalibration{300.0, 20.0},
         30.0,
         31.2},
        {"mca_ev_three_points",
         "e.dat",
         "<<PMCA SPECTRUM>>\nLIVE_TIME - 0\n<<CALIBRATION>>\nLABEL - eV\n0 40\n100 1040\n200 2040\n"
         "<<DATA>>\n3\n4\n<<END>>\n",
         "Amptek MCA",
         {3, 4},
         EnergyCalibration{40.0, 10.0},
         std::nullopt},
        {"spe_ener_fit",
         "f.spe",
         "$SPEC_ID:\nore sample\n$MEAS_TIM:\n12 13\n$DATA:\n0 4\n5\n6\n7\n8\n9\n$ENER_FIT:\n0.01 "
         "0.02\n",
         "ORTEC/IAEA SPE",
         {5, 6, 7, 8, 9},
         EnergyCalibration{10.0, 20.0},
         12.0,
         13.0},
        {"spe_mca_cal_from_channel_100",
         "g.Spe",
         "$SPEC_ID:\nx\n$DATA:\n100 103\n1 2\n3 4\n$ROI:\n0\n$MCA_CAL:\n3\n0.1 0.01 0 keV\n",
         "ORTEC/IAEA SPE",
         {1, 2, 3, 4},
         EnergyCalibration{1100.0, 10.0},
         std::nullopt},
        {"gse_one_element_crlf",
         "m.mca",
         "VERSION:    3.1\r\nELEMENTS:   1\r\nDATE:       Jan 01, 2026 12:00:00.000\r\n"
         "CHANNELS:   3\r\nREAL_TIME:  12.5\r\nLIVE_TIME:  12.0\r\nCAL_OFFSET: -0.02\r\n"
         "CAL_SLOPE:  0.01\r\nCAL_QUAD:   0\r\nDATA: \r\n4\r\n5\r\n6\r\n",
         "GSE/EPICS MCA",
         {4, 5, 6},
         EnergyCalibration{-20.0, 10.0},
         12.0,
         12.5},
        {"csv_counts_only", "h.csv", "5\n6\n7\n", "CSV", {5, 6, 7}, std::nullopt, std::nullopt},
        {"csv_channel_counts",
         "i.csv",
         "0,5\n1,6\n2,7\n",
         "CSV",
         {5, 6, 7},
         std::nullopt,
         std::nullopt},
        {"csv_energy_kev_header",
         "j.csv",
         "energy_keV,counts\n1.00,5\n1.02,6\n1.04,7\n",
         "CSV",
         {5, 6, 7},
         EnergyCalibration{1000.0, 20.0},
         std::nullopt},
        {"tsv_energy_ev_header",
         "k.tsv",
         "Energy (eV)\tCounts\n0\t1.5\n10\t2.5\n20\t3.5\n",
         "CSV",
         {1.5, 2.5, 3.5},
         EnergyCalibration{0.0, 10.0},
         std::nullopt},
        {"semicolon_three_columns_comments",
         "l.txt",
         "# exported by hand\nchannel;energy_eV;counts\n0;100;1\n1;110;2\n2;120;3\n",
         "CSV",
         {1, 2, 3},
         EnergyCalibration{100.0, 10.0},
         std::nullopt},
    };
}

TEST(SpectrumReaders, ReadEachFormatByContent) {
    TempFolder folder;
    for (const GoodCase& c : goodCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write(c.fileName, c.text);
        const Spectrum s = readSpectrumFile(path);
        EXPECT_EQ(s.format, c.format);
        EXPECT_EQ(s.counts, c.counts);
        ASSERT_EQ(s.calibration.has_value(), c.calibration.has_value()) << s.calibrationProblem;
        if (c.calibration) {
            EXPECT_NEAR(s.calibration->offsetEv, c.calibration->offsetEv, 1e-6);
            EXPECT_NEAR(s.calibration->gainEv, c.calibration->gainEv, 1e-6);
        } else {
            EXPECT_FALSE(s.calibrationProblem.empty());
        }
        EXPECT_EQ(s.liveTimeS, c.liveTimeS);
        EXPECT_EQ(s.realTimeS, c.realTimeS);
    }
}

struct BrokenCase {
    const char* name;
    const char* fileName;
    std::string text;
    const char* message;  // expected after "<path>"
};

std::vector<BrokenCase> brokenCases() {
    const std::string emsaHead =
        "#FORMAT : EMSA/MAS Spectral Data File\n#NPOINTS : 4\n#XUNITS : eV\n#XPERCHAN : "
        "10\n#OFFSET : 0\n#SPECTRUM :\n";
    return {
        {"emsa_fewer_values_than_npoints", "a.msa", emsaHead + "1, 2, 3\n#ENDOFDATA :\n",
         ":2: wrong number of channels: #NPOINTS says 4 but the data hold 3"},
        {"emsa_truncated", "b.msa", emsaHead + "1, 2, 3, 4\n",
         ":7: the file ends without #ENDOFDATA"},
        {"emsa_nan_count", "d.msa", emsaHead + "1, nan, 3, 4\n#ENDOFDATA :\n",
         ":7: NaN count in channel 1"},
        {"emsa_infinite_count", "d2.msa", emsaHead + "1, inf, 3, 4\n#ENDOFDATA :\n",
         ":7: infinite count in channel 1"},
        {"emsa_word_in_data", "e.msa", emsaHead + "1, 2, x3, 4\n#ENDOFDATA :\n",
         ":7: 'x3' is not a number in channel 2"},
        {"emsa_no_npoints", "f.msa", "#FORMAT : EMSA\n#SPECTRUM :\n1\n#ENDOFDATA :\n",
         ": no #NPOINTS keyword"},
        {"emsa_zero_gain", "g.msa",
         "#FORMAT : EMSA\n#NPOINTS : 1\n#XUNITS : eV\n#XPERCHAN : 0\n#OFFSET : 0\n#SPECTRUM "
         ":\n1\n#ENDOFDATA :\n",
         ":4: #XPERCHAN must be above 0"},
        {"mca_without_end", "h.mca", "<<PMCA SPECTRUM>>\n<<DATA>>\n1\n2\n",
         ":4: the file ends without <<END>>"},
        {"mca_without_data", "i.mca", "<<PMCA SPECTRUM>>\nLIVE_TIME - 1\n",
         ": no <<DATA>> section"},
        {"mca_bent_calibration", "j.mca",
         "<<PMCA SPECTRUM>>\n<<CALIBRATION>>\nLABEL - keV\n0 0\n100 1\n200 "
         "5\n<<DATA>>\n1\n<<END>>\n",
         ":2: the calibration points do not lie on a straight line"},
        {"spe_fewer_values_than_range", "k.spe",
         "$SPEC_ID:\nx\n$DATA:\n0 4\n1\n2\n3\n4\n$ENER_FIT:\n0 0.01\n",
         ":4: wrong number of channels: $DATA: says 5 (0 to 4) but 4 values follow"},
        {"spe_reversed_range", "l.spe", "$DATA:\n5 2\n1\n",
         ":2: $DATA: needs 'first last' channel numbers"},
        {"spe_without_data", "m.spe", "$SPEC_ID:\nx\n", ": no $DATA: section"},
        // Channel counts beyond what assay reads are named as such, not as malformed.
        {"emsa_npoints_overflow", "a2.msa",
         "#FORMAT : EMSA\n#NPOINTS : 4000000000\n#SPECTRUM :\n1\n#ENDOFDATA :\n",
         ":2: #NPOINTS 4000000000 is more than the 1048576 channels assay reads"},
        {"spe_range_overflow", "l2.spe", "$DATA:\n0 99999999999\n1\n",
         ":2: $DATA: 0 to 99999999999 are 100000000000 channels, more than the 1048576"},
        {"emsa_endless_live_time", "a3.msa",
         "#FORMAT : EMSA\n#NPOINTS : 1\n#LIVETIME : 1e300\n#SPECTRUM :\n1\n#ENDOFDATA :\n",
         ": a live time of 1e+300 s is more than 10000000 s"},
        {"spe_huge_channel_numbers", "l3.spe", "$DATA:\n1e300 1e300\n1\n",
         ":2: $DATA: the last channel 1e+300 is beyond 2147483647"},
        {"csv_ragged_row", "n.csv", "0,1\n1,2\n2,3,4\n", ":3: 3 fields where the first row has 2"},
        {"csv_channel_gap", "o.csv", "channel,counts\n0,1\n1,2\n3,3\n", ":4: channel 3 follows 1"},
        {"csv_uneven_energies", "p.csv", "energy_keV,counts\n1.0,1\n1.1,2\n1.3,3\n1.4,4\n",
         ":3: the energies are not evenly spaced"},
        {"csv_three_unnamed_columns", "q.csv", "1,2,3\n4,5,6\n", ":1: 3 columns without a header"},
        {"csv_huge_negative", "r.csv", "5\n-1e39\n", ":2: count -1e39 is too large in channel 1"},
        {"prose", "s.txt", "Dear user,\nthis is a letter.\n", ": unknown spectrum format"},
        {"binary", "t.bin",
         std::string("\x7f"
                     "ELF\0\0\x01\x02",
                     8),
         ": unknown spectrum format (binary data)"},
        {"empty", "u.msa", "", ": empty file"},
        {"all_zero", "v.csv", "0\n0\n0\n", ": every channel is 0"},
    };
}

TEST(SpectrumReaders, BrokenFilesNameFileLineAndProblem) {
    TempFolder folder;
    for (const BrokenCase& c : brokenCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write(c.fileName, c.text);
        try {
            readSpectrumFile(path);
            ADD_FAILURE() << "no error";
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(path + c.message, 0), 0u) << e.what();
        }
    }
}

// Baseline-subtracted files hold small negative counts near 0 keV: they are read,
// held as 0 and counted, in every text format.
TEST(SpectrumReaders, NegativeCountsAreReadAsZeroAndCounted) {
    TempFolder folder;
    const std::string emsaHead =
        "#FORMAT : EMSA/MAS Spectral Data File\n#NPOINTS : 4\n#XUNITS : eV\n#XPERCHAN : "
        "10\n#OFFSET : 0\n#SPECTRUM :\n";
    const struct {
        const char* fileName;
        std::string text;
        std::vector<float> counts;
        std::size_t negative;
    } cases[] = {
        {"c.msa", emsaHead + "-1, 2\n3, -4.5\n#ENDOFDATA :\n", {0, 2, 3, 0}, 2},
        {"r.csv", "channel,counts\n0,5\n1,-1\n2,7\n", {5, 0, 7}, 1},
        {"z.mca", "<<PMCA SPECTRUM>>\n<<DATA>>\n-0.5\n9\n<<END>>\n", {0, 9}, 1},
        {"g.mca",
         "VERSION: 3.1\nELEMENTS: 1\nCAL_OFFSET: 0\nCAL_SLOPE: 0.01\nDATA:\n-1\n9\n",
         {0, 9},
         1},
        {"w.msa", emsaHead + "1, 2\n3, 4\n#ENDOFDATA :\n", {1, 2, 3, 4}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        const Spectrum s = readSpectrumFile(folder.write(c.fileName, c.text));
        EXPECT_EQ(s.counts, c.counts);
        EXPECT_EQ(s.negativeChannels, c.negative);
    }
}

TEST(SpectrumReaders, MissingFileAndFolderAreNamed) {
    TempFolder folder;
    try {
        readSpectrumFile(folder.file("nowhere.msa"));
        ADD_FAILURE();
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()), folder.file("nowhere.msa") + ": no such file");
    }
    try {
        readSpectrumFile(folder.path().string());
        ADD_FAILURE();
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find("is a directory"), std::string::npos);
    }
}

// Files with more channels than are read stop at the limit, and a file of
// millions of lines is refused before it is taken apart (small lines, so the
// files are a few MB).
TEST(SpectrumReaders, TooManyChannelsAreRefusedEarly) {
    TempFolder folder;
    const struct {
        std::size_t lines;
        const char* problem;
    } cases[] = {
        {formats::kMaxChannels + 1, "wrong number of channels: more than the 1048576"},
        {formats::kMaxChannels + formats::kMaxHeaderLines + 1, "lines: more than the 1048576"},
    };
    for (const auto& c : cases) {
        std::string text = "counts\n";
        text.reserve(2 * c.lines + 8);
        for (std::size_t i = 0; i < c.lines; ++i) text += "1\n";
        const std::string path = folder.write("many.csv", text);
        const std::string message = errorOf([&] { readSpectrumFile(path); });
        EXPECT_NE(message.find(c.problem), std::string::npos) << message;
    }
}

struct CalibrationCase {
    const char* name;
    std::string text;
    CalibrationOverride override;
    std::optional<EnergyCalibration> expected;  // nothing: an error naming the problem
    const char* problem;
};

TEST(SpectrumReaders, CalibrationFromFileOrCommandLine) {
    const std::string noUnits =
        "#FORMAT : EMSA\n#NPOINTS : 2\n#XPERCHAN : 10\n#OFFSET : 5\n#SPECTRUM :\n1, 2\n#ENDOFDATA "
        ":\n";
    const std::string withUnits =
        "#FORMAT : EMSA\n#NPOINTS : 2\n#XUNITS : keV\n#XPERCHAN : 0.01\n#OFFSET : 0.005\n#SPECTRUM "
        ":\n1, 2\n#ENDOFDATA :\n";
    const std::vector<CalibrationCase> cases = {
        {"file", withUnits, {}, EnergyCalibration{5.0, 10.0}, ""},
        {"gain_replaced", withUnits, {std::nullopt, 20.0}, EnergyCalibration{5.0, 20.0}, ""},
        {"both_replaced", withUnits, {-3.0, 20.0}, EnergyCalibration{-3.0, 20.0}, ""},
        {"units_missing", noUnits, {}, std::nullopt, "no #XUNITS"},
        {"units_missing_but_given", noUnits, {0.0, 20.0}, EnergyCalibration{0.0, 20.0}, ""},
        {"counts_only_half_given",
         "1\n2\n",
         {std::nullopt, 20.0},
         std::nullopt,
         "give --offset-ev and --gain-ev"},
        {"mca_without_label",
         "<<PMCA SPECTRUM>>\n<<CALIBRATION>>\n0 0\n10 1\n<<DATA>>\n1\n<<END>>\n",
         {},
         std::nullopt,
         "no 'LABEL - keV'"},
        {"mca_one_point",
         "<<PMCA SPECTRUM>>\n<<CALIBRATION>>\nLABEL - keV\n0 0\n<<DATA>>\n1\n<<END>>\n",
         {},
         std::nullopt,
         "at least two"},
        {"spe_without_calibration",
         "$DATA:\n0 1\n1\n2\n",
         {},
         std::nullopt,
         "no $ENER_FIT: or $MCA_CAL:"},
        {"csv_energy_without_unit",
         "energy,counts\n1,1\n2,2\n",
         {},
         std::nullopt,
         "unit is not named"},
        {"negative_gain_given",
         withUnits,
         {std::nullopt, -1.0},
         std::nullopt,
         "--gain-ev must be above 0"},
        {"huge_gain_given",
         withUnits,
         {std::nullopt, 1e300},
         std::nullopt,
         "--gain-ev 1e+300 is outside"},
        {"given_offset_pushes_the_last_channel_out_of_range",
         withUnits,
         {1e7, std::nullopt},
         std::nullopt,
         "energy calibration out of range: the last channel lies at 10000010 eV"},
    };
    TempFolder folder;
    for (const CalibrationCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write(std::string(c.name) + ".txt", c.text);
        const Spectrum s = readSpectrumFile(path);
        if (c.expected) {
            const EnergyCalibration got = resolveCalibration(s, c.override);
            EXPECT_NEAR(got.offsetEv, c.expected->offsetEv, 1e-6);
            EXPECT_NEAR(got.gainEv, c.expected->gainEv, 1e-6);
            continue;
        }
        try {
            resolveCalibration(s, c.override);
            ADD_FAILURE() << "no error";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
        }
    }
}

TEST(SpectrumReaders, CsvEnergiesRoundedToTheEvAreEvenlySpaced) {
    // 14.6 eV channels from 30 eV, written as whole eV and as keV to three decimals.
    const auto table = [](const char* header, double perUnit, const char* format, int shifted) {
        std::string text = std::string(header) + ",counts\n";
        for (int i = 0; i < 1000; ++i) {
            char row[64];
            const double ev = 30.0 + 14.6 * i + (i == shifted ? 3.0 : 0.0);
            std::snprintf(row, sizeof row, format, ev / perUnit);
            text += std::string(row) + ",1\n";
        }
        return text;
    };
    TempFolder folder;
    for (const auto& [header, perUnit, format] :
         {std::tuple{"energy_eV", 1.0, "%.0f"}, std::tuple{"energy_keV", 1000.0, "%.3f"}}) {
        SCOPED_TRACE(header);
        const Spectrum s =
            readSpectrumFile(folder.write("rounded.csv", table(header, perUnit, format, -1)));
        ASSERT_TRUE(s.calibration.has_value()) << s.calibrationProblem;
        EXPECT_NEAR(s.calibration->gainEv, 14.6, 0.01);
        EXPECT_NEAR(s.calibration->offsetEv, 30.0, 1.0);
        // An energy 3 eV off its place is more than rounding: refused, on its line.
        const std::string path = folder.write("uneven.csv", table(header, perUnit, format, 500));
        const std::string message = errorOf([&] { readSpectrumFile(path); });
        EXPECT_EQ(message.rfind(path + ":502: the energies are not evenly spaced", 0), 0u)
            << message;
    }
}

TEST(SpectrumReaders, QuadraticSpeCalibrationIsRefusedNotLinearised) {
    TempFolder folder;
    std::string text = "$DATA:\n0 999\n";
    for (int i = 0; i < 1000; ++i) text += "1\n";
    text += "$MCA_CAL:\n3\n0 0.01 1e-6 keV\n";
    const Spectrum s = readSpectrumFile(folder.write("q.spe", text));
    EXPECT_FALSE(s.calibration.has_value());
    EXPECT_NE(s.calibrationProblem.find("quadratic"), std::string::npos);
    EXPECT_NO_THROW(resolveCalibration(s, {0.0, 10.0}));
}

// A three-element detector seeing one spectrum through different calibrations, each
// element with a flat background and a peak at 0.8 keV: element 0 on 0.1 keV
// channels from 0 keV (the peak in channel 8), element 1 the same grid moved down
// two channels (offset -0.2 keV, the peak in channel 10), element 2 on channels twice
// as wide (0.2 keV, the peak in channel 4).
std::string threeElementGse() {
    std::string text =
        "VERSION:    3.1\nELEMENTS:   3\nDATE:       Jan 01, 2026 12:00:00.000\n"
        "CHANNELS:   16\nROIS:       1 1 1\nREAL_TIME:  10.0 11.0 12.0\n"
        "LIVE_TIME:  9.0 10.0 11.0\nCAL_OFFSET: 0.0 -0.2 0.0\nCAL_SLOPE:  0.1 0.1 0.2\n"
        "CAL_QUAD:   0 0 0\nTWO_THETA:  90 90 90\nROI_0_LEFT:  7 9 3\nROI_0_RIGHT: 9 11 5\n"
        "ROI_0_LABEL: peak & peak & peak &\n"
        "ENVIRONMENT: TEST:Energy.VAL=\"10.0\" (incident energy)\nDATA: \n";
    for (int ch = 0; ch < 16; ++ch) {
        text += std::to_string(ch == 8 ? 101 : 1) + " " + std::to_string(ch == 10 ? 202 : 2) + " " +
                std::to_string(ch == 4 ? 404 : 4) + "\n";
    }
    return text;
}

TEST(GseMca, EachElementIsReadAsWritten) {
    const GseMca mca = readGseMcaElements(threeElementGse(), "three.mca");
    const struct {
        double offsetEv, gainEv, liveS, realS;
        float background;
        std::size_t peakChannel;
    } expected[] = {{0, 100, 9, 10, 1, 8}, {-200, 100, 10, 11, 2, 10}, {0, 200, 11, 12, 4, 4}};
    ASSERT_EQ(mca.elements.size(), 3u);
    for (std::size_t e = 0; e < 3; ++e) {
        SCOPED_TRACE(e);
        const GseElement& got = mca.elements[e];
        std::vector<float> counts(16, expected[e].background);
        counts[expected[e].peakChannel] = 101.0f * expected[e].background;
        EXPECT_EQ(got.counts, counts);
        EXPECT_NEAR(got.calibration.offsetEv, expected[e].offsetEv, 1e-9);
        EXPECT_NEAR(got.calibration.gainEv, expected[e].gainEv, 1e-9);
        EXPECT_EQ(got.quadKev, 0.0);
        EXPECT_EQ(got.liveTimeS, expected[e].liveS);
        EXPECT_EQ(got.realTimeS, expected[e].realS);
    }
}

TEST(GseMca, ElementsAreSummedOnTheFirstElementsGrid) {
    TempFolder folder;
    const Spectrum s = readSpectrumFile(folder.write("three.mca", threeElementGse()));
    EXPECT_EQ(s.format, "GSE/EPICS MCA");
    ASSERT_TRUE(s.calibration.has_value());
    EXPECT_NEAR(s.calibration->offsetEv, 0.0, 1e-9);
    EXPECT_NEAR(s.calibration->gainEv, 100.0, 1e-9);
    // Element 0 as it is: 1 a channel, 101 in channel 8. Element 1 two channels down:
    // 2 a channel, 202 in channel 8; its channels 0 and 1 (-0.2 and -0.1 keV) lie
    // below the grid, so channels 14 and 15 get nothing from it. Element 2 shares each
    // channel 1/4, 1/2, 1/4 among three: 2 a channel, 102, 202, 102 in channels 7 to
    // 9; what lies above the grid's upper edge at 1.55 keV is dropped.
    const std::vector<float> expected = {5, 5, 5, 5, 5, 5, 5, 105, 505, 105, 5, 5, 5, 5, 3, 3};
    ASSERT_EQ(s.counts.size(), expected.size());
    for (std::size_t j = 0; j < expected.size(); ++j)
        EXPECT_NEAR(s.counts[j], expected[j], 1e-3) << "channel " << j;
    // Every count within the grid is kept: all of element 0's 116, element 1's 232
    // but the 4 below it, and 432 of element 2's 464 (3/4 of its channel 0, 1/4 of
    // its channel 8, none of those above).
    double total = 0.0;
    for (float c : s.counts) total += c;
    EXPECT_NEAR(total, 116.0 + 228.0 + 432.0, 1e-3);
    EXPECT_EQ(std::max_element(s.counts.begin(), s.counts.end()) - s.counts.begin(), 8);
    EXPECT_EQ(s.liveTimeS, 10.0);  // the mean of 9, 10 and 11
    EXPECT_EQ(s.realTimeS, 11.0);
}

// CAL_QUAD: bends the energies; the sum keeps the linear terms as its grid and moves
// the counts by their true energies. Channel 10 spans 1.04025 to 1.16025 keV
// (0.1 ch + 0.001 ch^2): 0.0975 of its 1.2 grid channels' width falls in grid
// channel 10, 1 in channel 11, 0.1025 in channel 12.
TEST(GseMca, QuadraticCalibrationIsFollowedOntoTheLinearGrid) {
    std::string text =
        "VERSION: 3.1\nELEMENTS: 1\nCHANNELS: 16\nLIVE_TIME: 4\nCAL_OFFSET: 0\n"
        "CAL_SLOPE: 0.1\nCAL_QUAD: 0.001\nDATA:\n";
    for (int ch = 0; ch < 16; ++ch) text += ch == 10 ? "120\n" : "0\n";
    const GseMca mca = readGseMcaElements(text, "bent.mca");
    ASSERT_EQ(mca.elements.size(), 1u);
    EXPECT_EQ(mca.elements[0].quadKev, 0.001);
    EXPECT_EQ(mca.elements[0].counts[10], 120.0f);

    TempFolder folder;
    const Spectrum s = readSpectrumFile(folder.write("bent.mca", text));
    ASSERT_TRUE(s.calibration.has_value());
    EXPECT_NEAR(s.calibration->offsetEv, 0.0, 1e-9);
    EXPECT_NEAR(s.calibration->gainEv, 100.0, 1e-9);
    std::vector<float> expected(16, 0.0f);
    expected[10] = 9.75f;
    expected[11] = 100.0f;
    expected[12] = 10.25f;
    ASSERT_EQ(s.counts.size(), expected.size());
    for (std::size_t j = 0; j < expected.size(); ++j)
        EXPECT_NEAR(s.counts[j], expected[j], 1e-3) << "channel " << j;
}

// An element without a count is left out: its calibration (here a different one)
// does not set the grid, its live time of 0 does not unset the sum's. With no
// element holding counts the file is refused like any spectrum of zeros.
TEST(GseMca, DeadElementsAreLeftOut) {
    TempFolder folder;
    const std::string head =
        "VERSION: 3.1\nELEMENTS: 2\nREAL_TIME: 6 6\nLIVE_TIME: 0 5\nCAL_OFFSET: 0.5 0\n"
        "CAL_SLOPE: 0.2 0.1\nDATA:\n";
    const Spectrum s = readSpectrumFile(folder.write("dead.mca", head + "0 3\n0 4\n0 5\n"));
    EXPECT_EQ(s.counts, (std::vector<float>{3, 4, 5}));
    ASSERT_TRUE(s.calibration.has_value());
    EXPECT_NEAR(s.calibration->offsetEv, 0.0, 1e-9);
    EXPECT_NEAR(s.calibration->gainEv, 100.0, 1e-9);
    EXPECT_EQ(s.liveTimeS, 5.0);
    EXPECT_EQ(s.realTimeS, 6.0);

    const std::string path = folder.write("all-dead.mca", head + "0 0\n0 0\n0 0\n");
    const std::string message = errorOf([&] { readSpectrumFile(path); });
    EXPECT_EQ(message.rfind(path + ": every channel is 0", 0), 0u) << message;
}

// The highest count within 250 eV of `ev`, and its channel.
std::pair<double, std::size_t> peakNear(const std::vector<float>& counts,
                                        const EnergyCalibration& c, double ev) {
    std::pair<double, std::size_t> best{0.0, 0};
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const double at = c.offsetEv + c.gainEv * static_cast<double>(i);
        if (std::abs(at - ev) <= 250.0 && static_cast<double>(counts[i]) > best.first)
            best = {static_cast<double>(counts[i]), i};
    }
    return best;
}

// The synthetic file in the test data: Fe and Cu K-alpha seen by three elements whose
// gains differ by 2 %, and a fourth, dead element.
TEST(GseMca, FourElementFileSumsItsLiveElementsPeakOnPeak) {
    const std::string path = std::string(ASSAY_TEST_DATA) + "/spectra/gse-3element.mca";
    const GseMca mca = readGseMcaElements(readTextFile(path), path);
    ASSERT_EQ(mca.elements.size(), 4u);
    for (const GseElement& e : mca.elements) EXPECT_EQ(e.counts.size(), 256u);
    const std::vector<float>& dead = mca.elements[3].counts;
    EXPECT_TRUE(std::all_of(dead.begin(), dead.end(), [](float c) { return c == 0.0f; }));

    const Spectrum s = readSpectrumFile(path);
    EXPECT_EQ(s.format, "GSE/EPICS MCA");
    ASSERT_TRUE(s.calibration.has_value());
    EXPECT_NEAR(s.calibration->offsetEv, -10.0, 1e-9);
    EXPECT_NEAR(s.calibration->gainEv, 40.0, 1e-9);
    ASSERT_TRUE(s.liveTimeS.has_value());
    EXPECT_NEAR(*s.liveTimeS, (9.52 + 9.47 + 9.61) / 3.0, 1e-9);  // not the dead element's 0
    EXPECT_EQ(s.realTimeS, 10.0);
    // Added channel by channel, the three peaks would stand side by side, at half the
    // height; on one energy grid they stack.
    for (const double lineEv : {6400.0, 8050.0}) {
        SCOPED_TRACE(lineEv);
        const auto [height, channel] = peakNear(s.counts, *s.calibration, lineEv);
        EXPECT_NEAR(s.calibration->offsetEv + 40.0 * static_cast<double>(channel), lineEv, 40.0);
        double separate = 0.0;
        for (std::size_t e = 0; e < 3; ++e)
            separate += peakNear(mca.elements[e].counts, mca.elements[e].calibration, lineEv).first;
        EXPECT_GT(height, 0.9 * separate);
    }
    // One element alone, on its own calibration; a dead one has no counts.
    const Spectrum second = readSpectrumFile(path, 2);
    EXPECT_EQ(second.counts, mca.elements[1].counts);
    EXPECT_NEAR(second.calibration->gainEv, 40.8, 1e-6);
    EXPECT_EQ(second.liveTimeS, 9.47);
    EXPECT_NE(errorOf([&] { readSpectrumFile(path, 4); }).find("every channel is 0"),
              std::string::npos);
    EXPECT_NE(errorOf([&] { readSpectrumFile(path, 5); })
                  .find("--detector-element 5: the file has 4 detector elements (1 to 4)"),
              std::string::npos);
    const std::string msa = std::string(ASSAY_TEST_DATA) + "/spectra/pure-fe.msa";
    EXPECT_NE(errorOf([&] { readSpectrumFile(msa, 1); })
                  .find("--detector-element picks one element of a GSE/EPICS MCA file"),
              std::string::npos);
}

// A three-element, four-channel file with one header line replaced (or dropped, when
// the replacement is the bare key) and the given rows. Lines: 1 VERSION:, 2 ELEMENTS:,
// 3 CHANNELS:, 4 REAL_TIME:, 5 LIVE_TIME:, 6 CAL_OFFSET:, 7 CAL_SLOPE:, 8 CAL_QUAD:,
// 9 DATA:, the rows from 10.
std::string gseWith(const std::string& replacement,
                    const std::string& rows = "1 2 3\n4 5 6\n7 8 9\n10 11 12\n") {
    const char* const head[] = {"VERSION:    3.1",
                                "ELEMENTS:   3",
                                "CHANNELS:   4",
                                "REAL_TIME:  2 2 2",
                                "LIVE_TIME:  1 1 1",
                                "CAL_OFFSET: 0 0 0",
                                "CAL_SLOPE:  0.01 0.01 0.01",
                                "CAL_QUAD:   0 0 0",
                                "DATA:"};
    const std::string key = replacement.substr(0, replacement.find(':') + 1);
    std::string text;
    for (const char* headLine : head) {
        const std::string line = headLine;
        if (key.empty() || line.rfind(key, 0) != 0) {
            text += line + "\n";
        } else if (replacement != key) {
            text += replacement + "\n";
        }
    }
    return text + rows;
}

TEST(GseMca, BrokenFilesNameTheKeyTheElementAndTheValue) {
    const std::vector<BrokenCase> cases = {
        {"no_data_line", "a.mca", gseWith("DATA:", ""), ": no DATA: line"},
        {"no_rows", "b.mca", gseWith("", ""), ":9: DATA: is followed by no channels"},
        {"no_elements", "c.mca", gseWith("ELEMENTS: 0"),
         ":2: ELEMENTS: 0 is not a whole number from 1 to 1024"},
        {"too_many_elements", "d.mca", gseWith("ELEMENTS: 1025"),
         ":2: ELEMENTS: 1025 is not a whole number from 1 to 1024"},
        {"channels_disagree", "e.mca", gseWith("CHANNELS: 5"),
         ":3: wrong number of channels: CHANNELS: says 5 but the data hold 4"},
        {"negative_live_time", "f.mca", gseWith("LIVE_TIME: 1 -1 1"),
         ":5: LIVE_TIME: -1 s for element 2 of 3 is below 0"},
        {"nan_live_time", "g.mca", gseWith("LIVE_TIME: 1 1 nan"),
         ":5: LIVE_TIME: nan for element 3 of 3 is not a finite number"},
        {"word_for_offset", "h.mca", gseWith("CAL_OFFSET: 0 zero 0"),
         ":6: CAL_OFFSET: 'zero' for element 2 of 3 is not a number"},
        {"no_slope", "i.mca", gseWith("CAL_SLOPE:"), ": no CAL_SLOPE: line"},
        {"slope_missing_a_value", "j.mca", gseWith("CAL_SLOPE: 0.01 0.01"),
         ":7: CAL_SLOPE: 2 values for 3 elements"},
        {"zero_slope", "k.mca", gseWith("CAL_SLOPE: 0.01 0 0.01"),
         ":7: CAL_SLOPE: 0 keV per channel for element 2 of 3 must be above 0"},
        {"falling_quadratic", "l.mca", gseWith("CAL_QUAD: 0 -0.01 0"),
         ":8: CAL_QUAD: -0.01 for element 2 of 3 makes the energies fall within the 4 "
         "channels"},
        {"short_row", "m.mca", gseWith("", "1 2 3\n4 5\n7 8 9\n10 11 12\n"),
         ":11: 2 values in channel 1 where ELEMENTS: says 3"},
        {"fractional_count", "n.mca", gseWith("", "1 2 3\n4 5.5 6\n7 8 9\n10 11 12\n"),
         ":11: '5.5' is not a whole number in channel 1 of element 2 of 3"},
    };
    TempFolder folder;
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write(c.fileName, c.text);
        const std::string message = errorOf([&] { readSpectrumFile(path); });
        EXPECT_EQ(message.rfind(path + c.message, 0), 0u) << message;
    }
}

TEST(SpectrumWriters, EachFormatReadsBackTheSameSpectrum) {
    Spectrum s;
    s.title = "round trip";
    s.counts = {0, 1, 2.5f, 1000000, 3};
    s.calibration = EnergyCalibration{-12.5, 19.75};
    s.liveTimeS = 42.0;
    s.realTimeS = 45.5;
    TempFolder folder;
    for (const char* name : {"x.msa", "x.emsa", "x.mca", "x.spe", "x.csv", "x.tsv"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.file(name);
        writeSpectrumFile(path, s);
        const Spectrum back = readSpectrumFile(path);
        EXPECT_EQ(back.format, formatForFileName(path));
        EXPECT_EQ(back.counts, s.counts);
        ASSERT_TRUE(back.calibration.has_value()) << back.calibrationProblem;
        EXPECT_NEAR(back.calibration->offsetEv, -12.5, 1e-3);
        EXPECT_NEAR(back.calibration->gainEv, 19.75, 1e-5);
        if (back.format != "CSV") {
            EXPECT_EQ(back.liveTimeS, 42.0);
            EXPECT_EQ(back.realTimeS, 45.5);
        }
    }
}

}  // namespace
}  // namespace assay::cli
