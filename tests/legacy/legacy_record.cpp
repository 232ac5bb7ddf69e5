// Drives the six exports of a library loaded by path through a fixed script of
// calls and prints every code and output, so that a stored record of today's
// numbers can guard them against any change of the code behind the exports.
//
// Lines starting with "f " carry one float each and are compared with a
// tolerance; every other line (codes, counts, the calibration report the
// library prints) must match exactly. Usage: legacy_record LIBRARY DATA_DIR MEASURED_DIR

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using VerQuantFn = int32_t (*)(int32_t*);
using CondQuantFn = int32_t (*)(const float*);
using SpecIdFn = int32_t (*)(int32_t, const float*, int32_t, float, float, float, float*, int32_t*,
                             float*, float*, float*, int32_t*, int32_t*, float*, float*);
using UnkQuantFn = int32_t (*)(int32_t, const float*, int32_t, float, float, float, const float*,
                               const int32_t*, const int32_t*, const float*, float*, float*, float*,
                               float*, float*, float*, float*);
using LoadStdQuantFn = int32_t (*)(int32_t, const int32_t*, const float*, const float*,
                                   const float*, int32_t);
using StdQuantFn = int32_t (*)(int32_t, const float*, int32_t, float, float, float, float*,
                               const int32_t*, const int32_t*, const void*, const float*,
                               const float*, float*, float*, float*, float*, float*);

struct Library {
    VerQuantFn verQuant;
    CondQuantFn condQuant;
    SpecIdFn specID;
    UnkQuantFn unkQuant;
    LoadStdQuantFn loadStdQuant;
    StdQuantFn stdQuant;
};

template <class Fn>
Fn symbol(void* handle, const char* name) {
    void* p = dlsym(handle, name);
    if (p == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    Fn fn;
    static_assert(sizeof fn == sizeof p);
    std::memcpy(&fn, &p, sizeof fn);
    return fn;
}

struct Spectrum {
    std::string name;
    std::vector<float> counts;
    float offsetEv;
    float gainEv;
};

// The record's spectra: CSV of energy_keV,counts, or EMSA XY in keV.
Spectrum readSpectrum(const std::string& dir, const std::string& file) {
    std::ifstream in(dir + "/" + file);
    if (!in) throw std::runtime_error("cannot read " + dir + "/" + file);
    Spectrum s{file, {}, 0.0f, 0.0f};
    std::vector<double> energies;
    std::string line;
    bool inData = file.ends_with(".csv");
    while (std::getline(in, line)) {
        if (line.starts_with("#SPECTRUM")) {
            inData = true;
            continue;
        }
        if (line.starts_with("#ENDOFDATA")) break;
        if (!inData || line.empty() || line[0] == '#' || line[0] == 'e') continue;
        double e = 0.0, c = 0.0;
        char comma = 0;
        std::istringstream fields(line);
        if (!(fields >> e >> comma >> c) || comma != ',')
            throw std::runtime_error("bad line " + line);
        energies.push_back(e);
        s.counts.push_back(static_cast<float>(c));
    }
    if (energies.size() < 2) throw std::runtime_error("no data in " + file);
    s.offsetEv = static_cast<float>(energies.front() * 1000.0);
    s.gainEv = static_cast<float>((energies.back() - energies.front()) * 1000.0 /
                                  static_cast<double>(energies.size() - 1));
    return s;
}

void code(const std::string& label, int32_t value) {
    std::printf("code %s %d\n", label.c_str(), static_cast<int>(value));
}

void floats(const std::string& label, const float* values, std::size_t n, std::size_t step = 1) {
    for (std::size_t i = 0; i < n; i += step)
        std::printf("f %s[%zu] %.9g\n", label.c_str(), i, static_cast<double>(values[i]));
}

void ints(const std::string& label, const int32_t* values, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        std::printf("i %s[%zu] %d\n", label.c_str(), i, static_cast<int>(values[i]));
}

// Every 4th channel of the long outputs keeps the record readable.
constexpr std::size_t kChannelStep = 4;

struct IdResult {
    int32_t code = 0;
    std::vector<float> background;
};

IdResult identify(const Library& lib, const Spectrum& s, float scale, const std::string& label) {
    const auto n = s.counts.size();
    std::vector<float> background(n), fitted(n), peakE(n / 3 + 1), peakI(n / 3 + 1),
        peakW(n / 3 + 1), amounts(103);
    std::vector<int32_t> z(103);
    int32_t peaks = 0, elements = 0;
    std::fflush(stdout);
    const int32_t c = lib.specID(static_cast<int32_t>(n), s.counts.data(), 0, s.offsetEv, s.gainEv,
                                 scale, background.data(), &peaks, peakE.data(), peakI.data(),
                                 peakW.data(), &elements, z.data(), amounts.data(), fitted.data());
    std::fflush(stdout);
    code("specID " + label, c);
    if (c == 0) {
        std::printf("n %s peaks %d elements %d\n", label.c_str(), static_cast<int>(peaks),
                    static_cast<int>(elements));
        floats(label + " peakEnergy", peakE.data(), static_cast<std::size_t>(peaks));
        floats(label + " peakIntensity", peakI.data(), static_cast<std::size_t>(peaks));
        floats(label + " peakWidth", peakW.data(), static_cast<std::size_t>(peaks));
        ints(label + " elementZ", z.data(), static_cast<std::size_t>(elements));
        floats(label + " amount", amounts.data(), static_cast<std::size_t>(elements));
        floats(label + " background", background.data(), n, kChannelStep);
        floats(label + " fitted", fitted.data(), n, kChannelStep);
    }
    return {c, background};
}

void calibrate(const Library& lib, const Spectrum& s, float scale, const std::string& label,
               const std::vector<int32_t>& z, const std::vector<float>& fractions) {
    const auto n = s.counts.size();
    const auto m = z.size();
    std::vector<float> background(n), fitted(n), uncertaintyIn(m, 0.01f), lineSums(m), rsd(m),
        coefficients(m), uncertainty(m);
    const auto count = static_cast<int32_t>(m);
    std::fflush(stdout);
    const int32_t c = lib.stdQuant(
        static_cast<int32_t>(n), s.counts.data(), 0, s.offsetEv, s.gainEv, scale, background.data(),
        &count, z.data(), nullptr, fractions.data(), uncertaintyIn.data(), lineSums.data(),
        rsd.data(), coefficients.data(), uncertainty.data(), fitted.data());
    std::fflush(stdout);
    code("stdQuant " + label, c);
    if (c == 0) {
        floats(label + " lineSums", lineSums.data(), m);
        floats(label + " coefficientRsd", rsd.data(), m);
        floats(label + " coefficients", coefficients.data(), m);
        floats(label + " coefficientUncertainty", uncertainty.data(), m);
        floats(label + " fitted", fitted.data(), n, kChannelStep);
    }
}

void quantify(const Library& lib, const Spectrum& s, float scale, const std::vector<float>& bg,
              const std::string& label, const std::vector<int32_t>& z,
              const std::vector<float>& oxygen) {
    const auto n = s.counts.size();
    const auto m = z.size();
    std::vector<float> fractions(m, 0.0f), total(m), lineSums(m), rsdCopy(m), amounts(m), rsd(m),
        fitted(n);
    const auto count = static_cast<int32_t>(m);
    const int32_t c =
        lib.unkQuant(static_cast<int32_t>(n), s.counts.data(), 0, s.offsetEv, s.gainEv, scale,
                     bg.data(), &count, z.data(), oxygen.data(), fractions.data(), total.data(),
                     lineSums.data(), rsdCopy.data(), amounts.data(), rsd.data(), fitted.data());
    code("unkQuant " + label, c);
    if (c == 0) {
        floats(label + " fractions", fractions.data(), m);
        floats(label + " totalUncertainty", total.data(), m);
        floats(label + " lineSums", lineSums.data(), m);
        floats(label + " amounts", amounts.data(), m);
        floats(label + " amountRsd", rsd.data(), m);
        floats(label + " fitted", fitted.data(), n, kChannelStep);
    }
}

void runScript(const Library& lib, const std::string& dir, const std::string& measuredDir) {
    const Spectrum standard = readSpectrum(dir, "steel-standard.csv");
    const Spectrum unknown = readSpectrum(dir, "steel-unknown.csv");
    const Spectrum brass = readSpectrum(dir, "brass.csv");
    const Spectrum soil = readSpectrum(dir, "soil.csv");
    const Spectrum iron = readSpectrum(measuredDir, "pure-fe.msa");

    int32_t version = 0;
    code("verQuant", lib.verQuant(&version));
    std::printf("n version %d\n", static_cast<int>(version));

    // The default conditions are in force before the first condQuant.
    identify(lib, standard, 0.02f, "default-conditions steel-standard");

    const float silverTube[16] = {47, 30, 70, 20, 0.125f, 0, 0, 45, 45, 0.01f, 5, 1, 1, 2, 4, 1000};
    float badVoltage[16];
    std::copy(std::begin(silverTube), std::end(silverTube), badVoltage);
    badVoltage[1] = -1.0f;
    code("condQuant silver", lib.condQuant(silverTube));
    code("condQuant bad-voltage", lib.condQuant(badVoltage));

    const IdResult standardId = identify(lib, standard, 0.02f, "steel-standard");
    const IdResult unknownId = identify(lib, unknown, 0.02f, "steel-unknown");
    identify(lib, brass, 0.012f, "brass");
    const IdResult soilId = identify(lib, soil, 0.06f, "soil");

    // Argument checks of specID.
    std::vector<float> zeros(standard.counts.size(), 0.0f), scratch(standard.counts.size() * 2);
    int32_t ignored = 0, zs[103];
    float amounts[103];
    const auto n = static_cast<int32_t>(standard.counts.size());
    const float* counts = standard.counts.data();
    float* out = scratch.data();
    code("specID channels-0", lib.specID(0, counts, 0, 0, 20, 0.02f, out, &ignored, out, out, out,
                                         &ignored, zs, amounts, out));
    code("specID gain-0", lib.specID(n, counts, 0, 0, 0, 0.02f, out, &ignored, out, out, out,
                                     &ignored, zs, amounts, out));
    code("specID scale-0", lib.specID(n, counts, 0, 0, 20, 0, out, &ignored, out, out, out,
                                      &ignored, zs, amounts, out));
    code("specID empty", lib.specID(n, zeros.data(), 0, 0, 20, 0.02f, out, &ignored, out, out, out,
                                    &ignored, zs, amounts, out));

    const std::vector<int32_t> steel{24, 25, 26, 28, 42, 29};
    calibrate(lib, standard, 0.02f, "steel", {24, 25, 26, 28, 42, 29, 14},
              {0.18f, 0.016f, 0.65f, 0.12f, 0.023f, 0.002f, 0.009f});
    quantify(lib, unknown, 0.02f, unknownId.background, "steel-unknown", steel,
             std::vector<float>(steel.size(), 0.0f));

    // Calibrations at the edges of the composition rules: a trace element at the
    // enhancement thresholds, an unidentified element listed twice, and
    // five-decimal fractions in the printed report.
    calibrate(lib, standard, 0.02f, "trace-cr-1", {24, 26, 8}, {0.0001f, 0.01f, 0.9899f});
    calibrate(lib, standard, 0.02f, "trace-cr-2", {24, 26, 8}, {0.0002f, 0.02f, 0.9798f});
    calibrate(lib, standard, 0.02f, "oxygen-twice", {24, 25, 26, 28, 8, 8},
              {0.18f, 0.016f, 0.65f, 0.12f, 0.05f, 0.10f});
    calibrate(lib, standard, 0.02f, "five-decimals", {24, 25, 26, 28, 42, 14},
              {0.10125f, 0.01235f, 0.63215f, 0.12345f, 0.02375f, 0.00905f});
    calibrate(lib, standard, 0.02f, "nothing-identified", {79}, {1.0f});

    // Argument checks of stdQuant.
    const int32_t one = 1, none = 0, gold = 79, badZ = 104;
    const float half = 0.5f, tooMuch = 1.5f, small = 0.01f;
    float f[8];
    code("stdQuant channels-0", lib.stdQuant(0, counts, 0, 0, 20, 0.02f, out, &one, &gold, nullptr,
                                             &half, &small, f, f, f, f, out));
    code("stdQuant count-0", lib.stdQuant(n, counts, 0, 0, 20, 0.02f, out, &none, &gold, nullptr,
                                          &half, &small, f, f, f, f, out));
    code("stdQuant bad-z", lib.stdQuant(n, counts, 0, 0, 20, 0.02f, out, &one, &badZ, nullptr,
                                        &half, &small, f, f, f, f, out));
    code("stdQuant bad-fraction", lib.stdQuant(n, counts, 0, 0, 20, 0.02f, out, &one, &gold,
                                               nullptr, &tooMuch, &small, f, f, f, f, out));

    // Registration of kept coefficients, and its checks in order.
    const int32_t keptZ[3] = {24, 26, 28};
    const float keptFractions[3] = {0.2f, 0.7f, 0.1f}, keptCoefficients[3] = {1.1f, 0.9f, 1.05f},
                keptUncertainty[3] = {0.02f, 0.01f, 0.03f}, negative[3] = {-1, -1, -1};
    code("loadStdQuant kept",
         lib.loadStdQuant(3, keptZ, keptFractions, keptCoefficients, keptUncertainty, 9));
    code("loadStdQuant version",
         lib.loadStdQuant(0, keptZ, keptFractions, keptCoefficients, keptUncertainty, -1));
    code("loadStdQuant count",
         lib.loadStdQuant(0, keptZ, keptFractions, keptCoefficients, keptUncertainty, 9));
    const int32_t tooHeavy[1] = {104};
    code("loadStdQuant z",
         lib.loadStdQuant(1, tooHeavy, keptFractions, keptCoefficients, keptUncertainty, 9));
    code("loadStdQuant fraction",
         lib.loadStdQuant(1, keptZ, negative, keptCoefficients, keptUncertainty, 9));
    code("loadStdQuant coefficient",
         lib.loadStdQuant(1, keptZ, keptFractions, negative, keptUncertainty, 9));
    code("loadStdQuant uncertainty",
         lib.loadStdQuant(1, keptZ, keptFractions, keptCoefficients, negative, 9));

    quantify(lib, unknown, 0.02f, unknownId.background, "steel-unknown-all-standards", steel,
             std::vector<float>(steel.size(), 0.0f));
    quantify(lib, soil, 0.06f, soilId.background, "soil-oxides", {14, 13, 20, 19, 22, 26},
             {2.0f, 1.5f, 1.0f, 0.5f, 2.0f, 1.5f});
    quantify(lib, standard, 0.02f, standardId.background, "steel-standard-no-gold", {26, 79},
             {0.0f, 0.0f});

    // Argument checks of unkQuant.
    const int32_t two = 2, iron2[2] = {26, 0};
    const float noOxygen[2] = {0, 0};
    float o[8];
    const float* bg = standardId.background.data();
    code("unkQuant channels-0", lib.unkQuant(0, counts, 0, 0, 20, 0.02f, bg, &one, iron2, noOxygen,
                                             o, o, o, o, o, o, out));
    code("unkQuant gain-0",
         lib.unkQuant(n, counts, 0, 0, 0, 0.02f, bg, &one, iron2, noOxygen, o, o, o, o, o, o, out));
    code("unkQuant scale-0",
         lib.unkQuant(n, counts, 0, 0, 20, 0, bg, &one, iron2, noOxygen, o, o, o, o, o, o, out));
    code("unkQuant empty", lib.unkQuant(n, zeros.data(), 0, 0, 20, 0.02f, bg, &one, iron2, noOxygen,
                                        o, o, o, o, o, o, out));
    code("unkQuant count-0", lib.unkQuant(n, counts, 0, 0, 20, 0.02f, bg, &none, iron2, noOxygen, o,
                                          o, o, o, o, o, out));
    code("unkQuant bad-z", lib.unkQuant(n, counts, 0, 0, 20, 0.02f, bg, &two, iron2, noOxygen, o, o,
                                        o, o, o, o, out));

    // A measured spectrum under a rhodium tube.
    const float rhodiumTube[16] = {45, 30,    70, 20, 0.125f, 0, 0, 45,
                                   45, 0.01f, 5,  1,  1,      2, 4, 1000};
    code("condQuant rhodium", lib.condQuant(rhodiumTube));
    const IdResult ironId = identify(lib, iron, 0.01f, "pure-fe");
    if (ironId.code == 0)
        quantify(lib, iron, 0.01f, ironId.background, "pure-fe", {26, 24}, {0.0f, 0.0f});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: legacy_record LIBRARY DATA_DIR MEASURED_DIR\n");
        return 2;
    }
    void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    try {
        const Library lib{symbol<VerQuantFn>(handle, "verQuant"),
                          symbol<CondQuantFn>(handle, "condQuant"),
                          symbol<SpecIdFn>(handle, "specID"),
                          symbol<UnkQuantFn>(handle, "unkQuant"),
                          symbol<LoadStdQuantFn>(handle, "loadStdQuant"),
                          symbol<StdQuantFn>(handle, "stdQuant")};
        runScript(lib, argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "legacy_record: %s\n", e.what());
        return 1;
    }
    std::fflush(stdout);
    return 0;
}
