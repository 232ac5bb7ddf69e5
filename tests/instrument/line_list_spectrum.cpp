// Draws a list of line intensities through the detector's response (Gaussian
// peaks at silicon's Fano resolution with silicon escape peaks), for spectra
// whose line intensities come from another code (scripts/cross-model-measurements.py).
//
// usage: line_list_spectrum FWHM_AT_MNKA_EV CHANNELS OFFSET_EV GAIN_EV < LINES
// LINES: one line per row, "Z ENERGY_EV COUNTS" (counts already detected: the
// detector's efficiency is the other code's). Writes one expected count per
// channel and row.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "spectrum/amount_fit.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FWHM_AT_MNKA_EV CHANNELS OFFSET_EV GAIN_EV < LINES\n",
                     argv[0]);
        return 2;
    }
    try {
        const float fwhm = std::stof(argv[1]);
        const int channels = std::stoi(argv[2]);
        const float offsetEv = std::stof(argv[3]);
        const float gainEv = std::stof(argv[4]);
        if (!(fwhm > 0.0f) || channels < 1 || !(gainEv > 0.0f)) {
            std::fprintf(stderr, "bad arguments\n");
            return 2;
        }
        // The detector of the profiles: 12.5 um Be, 0.1 um dead layer, 0.5 mm Si.
        assay::XrayDetector detector =
            assay::XrayDetector::withFanoResolution(fwhm, 12.5f, 0.1f, 0.5f);
        detector.enableEscapePeaks();
        std::vector<float> counts(static_cast<std::size_t>(channels), 0.0f);
        int z = 0;
        float energyEv = 0.0f, intensity = 0.0f;
        while (std::cin >> z >> energyEv >> intensity) {
            assay::LineGroup line;
            line.element = assay::Element(z);
            line.lineCount = 1;
            line.lineNames = {"line"};
            line.lineEnergies = {energyEv};
            line.lineFractions = {1.0f};
            line.lineIntensities = {intensity};
            assay::addDetectedPeaks(line, detector, 0.0f, gainEv, offsetEv, counts);
        }
        for (float c : counts) std::printf("%.6g\n", static_cast<double>(c));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
