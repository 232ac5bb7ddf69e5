// The kept calibration coefficients: written, read back, checked against the instrument.
#include "cli/analysis/coefficients_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "formats/input_error.h"
#include "input_error_of.h"
#include "temp_folder.h"

namespace assay::cli {

using namespace assay::formats;
namespace {

using testing::TempFolder;

KeptCoefficients steel(const InstrumentProfile& profile) {
    return coefficientsToKeep(
        "steel 1", "std.msa",
        {{26, 0.65f, 0.995f, 0.002f, 0.0102f, 1234.5f}, {29, 0.002f, 0.0f, 1.0f, 1.0f, 0.0f}},
        profile);
}

TEST(CoefficientsFile, ReadsBackWhatItWrote) {
    const InstrumentProfile profile = loadInstrumentProfile(ASSAY_DEFAULT_PROFILE);
    TempFolder folder;
    const std::string path = folder.file("c.json");
    saveCoefficients(path, steel(profile), profile);
    const KeptCoefficients back = loadCoefficients(path);
    EXPECT_EQ(back.standardName, "steel 1");
    EXPECT_EQ(back.spectrumPath, "std.msa");
    EXPECT_EQ(back.conditions, profile.conditions);
    EXPECT_EQ(back.intensityScale, profile.intensityScale);
    ASSERT_EQ(back.elements.size(), 2u);
    EXPECT_EQ(back.elements[0].z, 26);
    EXPECT_EQ(back.elements[0].fraction, 0.65f);
    EXPECT_EQ(back.elements[0].coefficient, 0.995f);
    EXPECT_EQ(back.elements[0].uncertainty, 0.0102f);
    EXPECT_EQ(back.elements[1].coefficient, 0.0f);
    EXPECT_FALSE(back.detector.fwhmAtMnKaEv.has_value());
    EXPECT_NO_THROW(checkSameInstrument(back, profile, path));

    // A detector of its own comes back whole and still matches its profile.
    InstrumentProfile sharp = profile;
    sharp.detector = {140.0f, 8.0f, 0.05f, 1.0f, {}, {}};
    KeptCoefficients kept = steel(sharp);
    saveCoefficients(path, kept, sharp);
    const KeptCoefficients sharpBack = loadCoefficients(path);
    EXPECT_EQ(sharpBack.detector.fwhmAtMnKaEv, 140.0f);
    EXPECT_EQ(sharpBack.detector.beWindowUm, 8.0f);
    EXPECT_EQ(sharpBack.detector.deadLayerUm, 0.05f);
    EXPECT_EQ(sharpBack.detector.thicknessMm, 1.0f);
    EXPECT_NO_THROW(checkSameInstrument(sharpBack, sharp, path));
}

TEST(CoefficientsFile, TheSourceComesBackAndAnotherIsRefused) {
    InstrumentProfile beam = loadInstrumentProfile(ASSAY_DEFAULT_PROFILE);
    beam.source.kind = SourceKind::monochromatic;
    beam.source.energyKev = 17.0f;
    beam.source.polarisation = 0.95f;
    TempFolder folder;
    const std::string path = folder.file("c.json");
    saveCoefficients(path, steel(beam), beam);
    const KeptCoefficients back = loadCoefficients(path);
    EXPECT_EQ(back.source.kind, SourceKind::monochromatic);
    EXPECT_EQ(back.source.polarisation, 0.95f);
    EXPECT_NO_THROW(checkSameInstrument(back, beam, path));

    InstrumentProfile other = beam;
    other.source.energyKev = 12.5f;
    EXPECT_NE(errorOf([&] { checkSameInstrument(back, other, "c.json"); })
                  .find("source monochromatic 17 keV (bandwidth 0 eV, third harmonic 0), "
                        "polarisation 0.95 at azimuth 90 deg there, monochromatic 12.5 keV"),
              std::string::npos);
    // A file from before sources were kept was measured with the tube.
    const InstrumentProfile tube = loadInstrumentProfile(ASSAY_DEFAULT_PROFILE);
    saveCoefficients(path, steel(tube), tube);
    KeptCoefficients old = loadCoefficients(path);
    EXPECT_EQ(old.source.kind, SourceKind::tube);
    EXPECT_NE(errorOf([&] { checkSameInstrument(old, beam, "c.json"); }).find("source tube there"),
              std::string::npos);
}

TEST(CoefficientsFile, AnotherInstrumentIsRefusedWithTheDifferences) {
    const InstrumentProfile profile = loadInstrumentProfile(ASSAY_DEFAULT_PROFILE);
    KeptCoefficients kept = steel(profile);
    kept.conditions[1] = 40.0f;
    kept.intensityScale = 0.05;
    EXPECT_EQ(
        errorOf([&] { checkSameInstrument(kept, profile, "c.json"); }),
        "c.json: calibrated on another instrument (" + profile.name +
            "): tube.voltage_kv 40 there, 30 here, analysis.intensity_scale 0.05 there, 0.02 here");
    // Coded settings by their names, not their codes.
    kept = steel(profile);
    kept.conditions[5] = 13.0f;
    kept.conditions[10] = 2.0f;
    kept.conditions[13] = 1.0f;
    EXPECT_EQ(errorOf([&] { checkSameInstrument(kept, profile, "c.json"); }),
              "c.json: calibrated on another instrument (" + profile.name +
                  "): filter.element Al there, none here, path.gas helium there, air here, "
                  "window.material boron-carbide there, polymer here");
    // The detector is part of the instrument: its resolution and thicknesses too.
    kept = steel(profile);
    kept.detector.fwhmAtMnKaEv = 140.0f;
    kept.detector.thicknessMm = 1.0f;
    EXPECT_EQ(errorOf([&] { checkSameInstrument(kept, profile, "c.json"); }),
              "c.json: calibrated on another instrument (" + profile.name +
                  "): detector.fwhm_ev 140 eV at Mn Ka (5895 eV) there, 250 eV at 5984 eV (the "
                  "classic probe) here, detector.thickness_mm 1 mm Si there, 0.5 mm Si here");
}

// Models that quant warns of rather than refuses: tube model and target, detector
// efficiency, the optic's table (by content, so a renamed copy is the same optic).
TEST(CoefficientsFile, OtherModelsComeBackAndAreNamedWhenTheyDiffer) {
    const InstrumentProfile plain = loadInstrumentProfile(ASSAY_DEFAULT_PROFILE);
    InstrumentProfile modelled = plain;
    modelled.tubeModel = TubeModel::published;
    modelled.targetThicknessUm = 2.0f;
    modelled.detector.efficiency = EfficiencyModel::photoabsorption;
    modelled.optic = {{1000.0f, 20000.0f}, {0.5f, 0.25f}};
    modelled.opticFile = "optic.txt";
    TempFolder folder;
    const std::string path = folder.file("c.json");
    saveCoefficients(path, steel(modelled), modelled);
    const KeptCoefficients back = loadCoefficients(path);
    EXPECT_EQ(back.tubeModel, TubeModel::published);
    EXPECT_EQ(back.targetThicknessUm, 2.0f);
    EXPECT_EQ(back.detector.efficiency, EfficiencyModel::photoabsorption);
    EXPECT_EQ(back.opticFile, "optic.txt");
    EXPECT_EQ(back.opticChecksum, opticChecksum(modelled.optic));
    EXPECT_TRUE(modelDifferences(back, modelled).empty());
    // The models are no part of checkSameInstrument's refusal.
    EXPECT_NO_THROW(checkSameInstrument(back, plain, path));

    const std::vector<std::string> differences = modelDifferences(back, plain);
    ASSERT_EQ(differences.size(), 3u);
    EXPECT_EQ(differences[0],
              "tube model published (Ebel 1999), transmission target 2 um there, classic, "
              "transmission target 0.1 um here");
    EXPECT_EQ(differences[1], "detector efficiency photoabsorption there, classic here");
    EXPECT_EQ(differences[2],
              "optic optic.txt (table " + opticChecksum(modelled.optic) + ") there, no optic here");

    InstrumentProfile renamed = modelled;
    renamed.opticFile = "copy-of-optic.txt";
    EXPECT_TRUE(modelDifferences(back, renamed).empty());
    InstrumentProfile retabled = modelled;
    retabled.optic.transmission[1] = 0.3f;
    EXPECT_NE(opticChecksum(retabled.optic), opticChecksum(modelled.optic));
    EXPECT_EQ(modelDifferences(back, retabled).size(), 1u);
    InstrumentProfile reflection = modelled;
    reflection.targetThicknessUm.reset();
    EXPECT_EQ(modelDifferences(back, reflection).size(), 1u);

    // A file from before these were recorded stands for the defaults.
    const std::string old = folder.write(
        "old.json",
        "{\"assay_coefficients\": 1, \"standard\": {\"name\": \"s\", \"spectrum\": \"x\"}, "
        "\"instrument\": {\"name\": \"i\", \"intensity_scale\": 0.02, \"condquant\": "
        "[47, 30, 70, 20, 0.1, 0, 0, 45, 45, 0.01, 5, 1, 1, 2, 4, 1000]}, \"elements\": "
        "[{\"element\": \"Fe\", \"fraction\": 0.6, \"coefficient\": 1, \"uncertainty\": 0.1}]}");
    EXPECT_TRUE(modelDifferences(loadCoefficients(old), plain).empty());
    EXPECT_EQ(modelDifferences(loadCoefficients(old), modelled).size(), 3u);
}

TEST(CoefficientsFile, CoefficientsQuantCannotUseAreNotSaved) {
    const InstrumentProfile profile = loadInstrumentProfile(ASSAY_DEFAULT_PROFILE);
    TempFolder folder;
    const std::string path = folder.file("c.json");
    KeptCoefficients kept = steel(profile);
    kept.elements[0].uncertainty = std::numeric_limits<float>::infinity();
    EXPECT_EQ(errorOf([&] { saveCoefficients(path, kept, profile); }),
              path +
                  ": not saved: the uncertainty of Fe's coefficient is inf (more than 100 %; "
                  "quant takes none above 1)");
    kept.elements[0].uncertainty = 0.01f;
    kept.elements[0].coefficient = std::numeric_limits<float>::infinity();
    EXPECT_EQ(errorOf([&] { saveCoefficients(path, kept, profile); }),
              path + ": not saved: the coefficient of Fe is inf");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(CoefficientsFile, BrokenFilesAreNamed) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"{\"assay_coefficients\": 1,", ": not valid JSON: "},
        {"[1, 2]", ": not a coefficients file of assay calibrate"},
        {"{\"assay_coefficients\": 7}", ": written by an unknown version of assay"},
        {"{\"assay_coefficients\": 1, \"standard\": {\"name\": \"s\", \"spectrum\": \"x\"}}",
         ": missing \"instrument\" in the file"},
        {"{\"assay_coefficients\": 1, \"standard\": {\"name\": \"s\", \"spectrum\": \"x\"}, "
         "\"instrument\": "
         "{\"name\": \"i\", \"intensity_scale\": 0.02, \"condquant\": [1, 2]}}",
         ": instrument.condquant must hold 16 numbers"},
        {"{\"assay_coefficients\": 1, \"standard\": {\"name\": \"s\", \"spectrum\": \"x\"}, "
         "\"instrument\": {\"name\": \"i\", \"intensity_scale\": 0.02, \"condquant\": "
         "[47, 1e300, 70, 20, 0.1, 0, 0, 45, 45, 0.01, 5, 1, 1, 2, 4, 1000]}}",
         ": instrument.condquant[1] = 1e+300 is out of range"},
        {"{\"assay_coefficients\": 1, \"standard\": {\"name\": \"s\", \"spectrum\": \"x\"}, "
         "\"instrument\": {\"name\": \"i\", \"intensity_scale\": 0.02, \"condquant\": "
         "[47, 30, 70, 20, 0.1, 0, 0, 45, 45, 0.01, 5, 1, 1, 2, 4, 1000], \"detector\": "
         "{\"fwhm_ev\": 140}}}",
         ": missing \"be_window_um\" in instrument.detector"},
        {"{\"assay_coefficients\": 1, \"standard\": {\"name\": \"s\", \"spectrum\": \"x\"}, "
         "\"instrument\": {\"name\": \"i\", \"intensity_scale\": 0.02, \"condquant\": "
         "[47, 30, 70, 20, 0.1, 0, 0, 45, 45, 0.01, 5, 1, 1, 2, 4, 1000]}, \"elements\": "
         "[{\"element\": \"Fe\", \"fraction\": 0.6, \"coefficient\": 1, \"uncertainty\": 2}]}",
         ": elements[0]: uncertainty outside 0 to 1"},
        {"{\"assay_coefficients\": 1, \"standard\": {\"name\": \"s\", \"spectrum\": \"x\"}, "
         "\"instrument\": {\"name\": \"i\", \"intensity_scale\": 0.02, \"condquant\": "
         "[47, 30, 70, 20, 0.1, 0, 0, 45, 45, 0.01, 5, 1, 1, 2, 4, 1000], \"tube\": "
         "{\"model\": \"ebel\"}}}",
         ": instrument.tube.model must be \"classic\" or \"published\""},
        {"{\"assay_coefficients\": 1, \"standard\": {\"name\": \"s\", \"spectrum\": \"x\"}, "
         "\"instrument\": {\"name\": \"i\", \"intensity_scale\": 0.02, \"condquant\": "
         "[47, 30, 70, 20, 0.1, 0, 0, 45, 45, 0.01, 5, 1, 1, 2, 4, 1000], \"optic\": "
         "{\"transmission_file\": \"o.txt\"}}}",
         ": missing \"table_checksum\" in instrument.optic"},
        {"{\"assay_coefficients\": 1, \"standard\": {\"name\": \"s\", \"spectrum\": \"x\"}, "
         "\"instrument\": {\"name\": \"i\", \"intensity_scale\": 1e309}}",
         ": not valid JSON: "},
        {"{\"assay_coefficients\": 1, \"standard\": {\"name\": \"s\", \"name\": \"t\"}}",
         ": the key \"name\" appears twice in one object"},
        {"{\"assay_coefficients\": 1, \"standard\": {\"name\": \"s\", \"spectrum\": \"x\"}, "
         "\"instrument\": {\"name\": \"i\", \"intensity_scale\": 0.02, \"condquant\": "
         "[47, 30, 70, 20, 0.1, 0, 0, 45, 45, 0.01, 5, 1, 1, 2, 4, 1000]}, \"elements\": "
         "[{\"element\": \"Fe\", \"fraction\": 0.6, \"coefficient\": 1, \"uncertainty\": 0.1}, "
         "{\"element\": \"Fe\", \"fraction\": 0.6, \"coefficient\": 2, \"uncertainty\": 0.1}]}",
         ": elements[1]: Fe is listed twice (also elements[0])"},
        {"{\"assay_coefficients\": 1, \"standard\": {\"name\": \"s\", \"spectrum\": \"x\"}, "
         "\"instrument\": {\"name\": \"i\", \"intensity_scale\": 0.02, \"condquant\": "
         "[47, 30, 70, 20, 0.1, 0, 0, 45, 45, 0.01, 5, 1, 1, 2, 4, 1000]}, \"elements\": "
         "[{\"element\": \"Fe\", \"z\": 27, \"fraction\": 0.6, \"coefficient\": 1, "
         "\"uncertainty\": 0.1}]}",
         ": elements[0]: z 27 is not Fe's atomic number 26"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = folder.write("c.json", c.text);
        const std::string message = errorOf([&] { loadCoefficients(path); });
        EXPECT_EQ(message.rfind(path + c.message, 0), 0u) << message;
    }
}

}  // namespace
}  // namespace assay::cli
