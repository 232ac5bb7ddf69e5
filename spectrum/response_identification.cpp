#include "spectrum/response_identification.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "atomic/abundance.h"
#include "atomic/line_group.h"
#include "atomic/scattering.h"
#include "base/failure.h"
#include "base/physical_constants.h"
#include "model/line_model.h"
#include "model/source_spectrum.h"
#include "numeric/dot.h"
#include "spectrum/amount_fit.h"
#include "spectrum/background.h"
#include "spectrum/candidate_lines.h"
#include "spectrum/channel_math.h"
#include "spectrum/peak_search.h"

namespace assay {

namespace {

constexpr double kDrawnFwhms = 2.5;  // beyond it a line adds < 1e-7 of its height
// Extra Gaussian widths (FWHM, eV) whose non-negative mix stands for the Doppler
// broadened Compton profile; light matrices broaden Rh K by several hundred eV
// (Cooper 1985, Rep. Prog. Phys. 48, 415).
constexpr double kComptonExtraFwhmEv[] = {0.0, 300.0, 600.0};
// A beam and a detector of finite aperture (capillary optics) see a spread of
// scattering angles around the nominal one; three angles span it.
constexpr double kComptonAngleSpreadDeg[] = {-20.0, 0.0, 20.0};
// Pile-up (Statham 2008, Microsc. Microanal. 14, 1): channels of the first fit
// above this share of its highest one enter the self-convolution.
constexpr float kPileUpChannelShare = 0.002f;
// Low-energy tails of the photopeaks as exponentials of these lengths in FWHMs,
// the hypermet tail of Phillips & Marlow (1976), Nucl. Instrum. Methods 137, 525.
// The last, of infinite length, is the flat shelf from each photopeak down to
// zero energy (the hypermet's step, same source).
constexpr double kTailFwhms[] = {0.5, 2.0, 8.0, INFINITY};
// Bounds of the detector's own terms, so that none can take an element's peak.
// Tails and shelf of silicon detectors hold a few per cent of a photopeak's
// counts (Van Gysel, Lemberge & Van Espen 2003, X-Ray Spectrom. 32, 139; the
// measured pure metals here fit 3 to 5 %): each tail at most this share of all
// photopeak counts.
constexpr double kTailShareMax = 0.08;
// Pile-up is a share R tau of the events (Statham 2008): with the live time the
// rate R is known and tau at most kLongestPairTimeS (pulse processors resolve
// pairs within about 0.1 to 1 us); without it, at most kPileUpShareMax. A pair
// closer than the processor resolves is one event, so tau is also at most the
// dead time per recorded event, (real - live) / counts, where the real time is
// known: R tau is then at most (real - live) / live.
constexpr double kLongestPairTimeS = 2e-6;
constexpr double kPileUpShareMax = 0.05;
// Escapes beyond the ideal crystal's (Reed & Ware) at most as many again.
constexpr double kEscapeExcessMax = 1.0;
// Share of a column's strongest channel at which a local maximum counts as a line.
constexpr double kVisibleLineShare = 0.05;
// A peak of the search matches a line within this many FWHMs, and is a
// photopeak when narrower than kWidestPeakFwhms detector FWHMs (Kα1-Kα2 and
// Lβ multiplets included).
constexpr double kPeakMatchFwhms = 0.4;
constexpr double kWidestPeakFwhms = 2.0;
// A peak this much wider than the element's own drawn line (its doublets and
// the detector's width) is a blend: the element owns a shoulder of it, which
// the search without the other terms must confirm (Co K-alpha on the broad
// silicon escape of Zn K-alpha, 1.6 times the detector's width).
constexpr double kBlendedPeakWidths = 1.3;
constexpr float kWidestRecordFwhms = 4.0f;
constexpr double kSharedLineShare = 0.3;
constexpr float kNegligibleShare = 1e-6f;
// Half-width of the window over a line, in FWHMs, for detection limits and line checks.
constexpr double kWindowFwhms = 0.6;
// A term's modelled peak answers for a measured one within this many FWHMs: as
// far as a calibration a few channels off moves a line.
constexpr double kModelPeakReachFwhms = 1.5;

enum class ColumnKind { element, instrument };

struct Column {
    ColumnKind kind = ColumnKind::element;
    int z = 0;
    InstrumentTermKind term = InstrumentTermKind::rayleigh;
    std::size_t lo = 0, hi = 0;  // non-zero extent within the fitted range
    double sum = 0.0;            // counts per unit amount before normalising to 1
    float mainEv = 0.0f;
    double escapeArea = 0.0;  // escape counts per unit amount
    double escapeTop = 0.0;
    float escapeEv = 0.0f;  // the strongest escape line
    // An element's amplitude is split by line part (linePartOf): its main column
    // holds the main part in full and every other part at 1/bound of the model;
    // each other part's own column (parent: the main column) adds to it.
    std::size_t parent = SIZE_MAX;
    int part = 0;
    double bound = 1.0;  // how far the part's ratio to the model may go
    // An element's searched peaks that lie at one of its lines, as bits of their
    // index modulo 128 (a shared bit may only mean a shared peak).
    std::array<std::uint64_t, 2> peaksAtLines{};
};

// A photopeak line drawn into a column, kept for the pile-up sums.
struct LineRef {
    std::size_t column = 0;
    double energyEv = 0.0, area = 0.0, fwhmEv = 0.0;
    bool escape = false;
};

// The parts an element's lines are fitted in: by vacancy, K, the L1, L2 and L3
// subshells and M with the shells beyond; and within each, the lines below and
// above the element's own lowest edge of that shell (L2 and L1 lines above the
// L3 edge). The models' ratios between families and between L subshells are
// their least certain numbers (L and M yields and Coster-Kronig probabilities:
// Krause 1979, J. Phys. Chem. Ref. Data 8, 307; on top, window and dead-layer
// transmission at a few keV), and a line above an own edge is absorbed by the
// pure element the model describes far more than in a lighter matrix (Hf
// L-gamma in zirconium), so each part moves apart from the main one within a bound.
constexpr int kLineParts = 10;
int linePartOf(const LineGroup& g, std::size_t line) {
    const int vacancy = g.edgeIndex <= 3 ? g.edgeIndex : 4;
    const int lowestEdge = vacancy == 0 ? 0 : (vacancy <= 3 ? 3 : 8);  // K, L3, M5
    const bool aboveOwnEdge = g.lineEnergies[line] > edgeEnergyEv(g.element.z, lowestEdge);
    return 2 * vacancy + (aboveOwnEdge ? 1 : 0);
}
int partFamily(int part) {
    const int vacancy = part / 2;
    return vacancy == 0 ? 0 : (vacancy <= 3 ? 1 : 2);
}
// Elements below this share of the significance they need may leave in the
// same round as the least likely one.
constexpr double kLeaveTogetherOdds = 1.0;

// A part at the bound from the model raises the chi-square by this much
// (two standard deviations of a Gaussian prior on the ratio).
constexpr double kPartPenaltyAtBound = 4.0;

bool isCandidate(const MeasurementConditions& c, float lineEv, int z) {
    static constexpr int kNeverSample[] = {10, 18, 36, 43, 54, 61};  // noble gases, Tc, Pm
    return z >= kLightestReported && z <= kHeaviestReported && !emittedBySource(c, z) &&
           std::find(std::begin(kNeverSample), std::end(kNeverSample), z) ==
               std::end(kNeverSample) &&
           c.window.transmission(lineEv, 1.0f) >= kLeastTransmission &&
           c.medium.secondaryTransmission(lineEv) >= kLeastTransmission;
}

// Adds a Gaussian line of `area` counts to the channels of `into` (channel i
// at firstEv + i gainEv); returns the channel range it touched.
std::pair<std::size_t, std::size_t> addGaussianTo(std::span<float> into, double firstEv,
                                                  double gainEv, double energyEv, double fwhmEv,
                                                  double area) {
    if (!(area > 0.0) || !(fwhmEv > 0.0)) return {0, 0};
    const double length = static_cast<double>(into.size());
    const double halfRange = kDrawnFwhms * fwhmEv;
    const double from = (energyEv - halfRange - firstEv) / gainEv;
    const double to = (energyEv + halfRange - firstEv) / gainEv + 1.0;
    if (to <= 0.0 || from >= length) return {0, 0};
    const std::size_t a = from > 0.0 ? static_cast<std::size_t>(from) : 0;
    const std::size_t b = std::min(static_cast<std::size_t>(to), into.size());
    const double h = kGaussExponent / (fwhmEv * fwhmEv);
    const double height = area * kGaussHeight / fwhmEv * gainEv;
    // exp(-h d^2) on an even grid by its ratio recurrence: two exponentials
    // per line instead of one per channel, exact to rounding over its ~60 steps.
    const double d0 = firstEv + static_cast<double>(a) * gainEv - energyEv;
    double value = height * std::exp(-h * d0 * d0);
    double ratio = std::exp(-h * gainEv * (2.0 * d0 + gainEv));
    const double ratioStep = std::exp(-2.0 * h * gainEv * gainEv);
    for (std::size_t i = a; i < b; ++i) {
        into[i] += static_cast<float>(value);
        value *= ratio;
        ratio *= ratioStep;
    }
    return {a, b};
}

class ColumnSet {
  public:
    ColumnSet(std::vector<float>& storage, std::size_t length, double firstEv, double gainEv)
        : storage_(storage), length_(length), firstEv_(firstEv), gainEv_(gainEv) {}

    std::size_t add(Column c) {
        columns_.push_back(c);
        storage_.resize(columns_.size() * length_);
        std::fill(storage_.end() - static_cast<std::ptrdiff_t>(length_), storage_.end(), 0.0f);
        columns_.back().lo = length_;
        columns_.back().hi = 0;
        return columns_.size() - 1;
    }
    float* data(std::size_t k) { return storage_.data() + k * length_; }
    const float* data(std::size_t k) const { return storage_.data() + k * length_; }
    Column& operator[](std::size_t k) { return columns_[k]; }
    const Column& operator[](std::size_t k) const { return columns_[k]; }
    std::size_t size() const { return columns_.size(); }
    std::size_t length() const { return length_; }
    double energyOf(std::size_t i) const { return firstEv_ + static_cast<double>(i) * gainEv_; }
    std::size_t indexOf(double energyEv) const {
        const double t = (energyEv - firstEv_) / gainEv_ + 0.5;
        if (!(t > 0.0)) return 0;
        return std::min(static_cast<std::size_t>(t), length_ - 1);
    }
    double gain() const { return gainEv_; }

    // A Gaussian line of `area` counts.
    void addGaussian(std::size_t k, double energyEv, double fwhmEv, double area) {
        const auto [a, b] =
            addGaussianTo(std::span(data(k), length_), firstEv_, gainEv_, energyEv, fwhmEv, area);
        if (a >= b) return;
        Column& c = columns_[k];
        c.lo = std::min(c.lo, a);
        c.hi = std::max(c.hi, b);
    }

    // Scales column k to unit sum; drops it (returns false) when it has no counts.
    bool normalise(std::size_t k) {
        Column& c = columns_[k];
        float* col = data(k);
        double s = 0.0;
        for (std::size_t i = c.lo; i < c.hi; ++i) s += col[i];
        c.sum = s;
        if (!(s > 0.0)) {
            columns_.pop_back();
            storage_.resize(columns_.size() * length_);
            return false;
        }
        std::size_t top = c.lo;
        for (std::size_t i = c.lo; i < c.hi; ++i) {
            col[i] = static_cast<float>(col[i] / s);
            if (col[i] > col[top]) top = i;
        }
        if (c.mainEv == 0.0f) c.mainEv = static_cast<float>(energyOf(top));
        // Channels below a millionth of the peak change no fit: the extent ends there.
        const float least = kNegligibleShare * col[top];
        while (c.lo < top && col[c.lo] < least) col[c.lo++] = 0.0f;
        while (c.hi > top + 1 && col[c.hi - 1] < least) col[--c.hi] = 0.0f;
        return true;
    }

    void markExtent(std::size_t k, std::size_t lo, std::size_t hi) {
        columns_[k].lo = std::min(columns_[k].lo, lo);
        columns_[k].hi = std::max(columns_[k].hi, hi);
    }

  private:
    std::vector<float>& storage_;
    std::vector<Column> columns_;
    std::size_t length_;
    double firstEv_, gainEv_;
};

// Appends the lines of `group` as the detector records them (see
// detectedLineGroups), photopeaks shifted by energyShiftFactor and every line
// widened by extraFwhmEv in quadrature.
void appendDetectedLines(const LineGroup& group, const XrayDetector& detector,
                         std::vector<LineGroup>& detected, std::vector<int>& sources,
                         std::vector<DetectedLine>& out, double energyShiftFactor = 1.0,
                         double extraFwhmEv = 0.0) {
    detectedLineGroups(group, detector, detected, &sources);
    for (std::size_t g = 0; g < detected.size(); ++g) {
        const LineGroup& d = detected[g];
        const bool escape = g > 0;
        for (std::size_t l = 0; l < static_cast<std::size_t>(d.lineCount); ++l) {
            const double energy = d.lineEnergies[l] * (escape ? 1.0 : energyShiftFactor);
            const double fwhm = detector.fwhmAt(static_cast<float>(std::max(energy, 1.0)));
            out.push_back({energy, std::hypot(fwhm, extraFwhmEv),
                           static_cast<double>(d.lineFractions[l]) * d.lineIntensities[l],
                           escape ? static_cast<std::size_t>(sources[l]) : l, escape});
        }
    }
}

// Draws `lines` into column k, line i at share(i) of its area, keeping the
// column's escape statistics and, with `refs`, each drawn line.
template <class Share>
void drawLines(ColumnSet& set, std::size_t k, std::span<const DetectedLine> lines, Share&& share,
               std::vector<LineRef>* refs) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const DetectedLine& line = lines[i];
        const double area = line.area * share(i);
        if (!(area > 0.0)) continue;
        // The Gaussian's own width for the escape statistics and pile-up sums.
        set.addGaussian(k, line.energyEv, line.fwhmEv, area);
        if (line.escape) {
            Column& c = set[k];
            c.escapeArea += area;
            if (area > c.escapeTop) {
                c.escapeTop = area;
                c.escapeEv = static_cast<float>(line.energyEv);
            }
        }
        if (refs != nullptr) refs->push_back({k, line.energyEv, area, line.fwhmEv, line.escape});
    }
}

// What drawing reuses from line to line.
struct DrawScratch {
    std::vector<LineGroup> detected;
    std::vector<int> sources;
    std::vector<DetectedLine> lines;
};

// Draws every line of `group` as the detector records it (photopeaks and, when
// the detector has them, silicon escapes) with the group's intensities.
void drawDetected(ColumnSet& set, std::size_t k, const LineGroup& group,
                  const XrayDetector& detector, DrawScratch& scratch, std::vector<LineRef>* refs,
                  double energyShiftFactor = 1.0, double extraFwhmEv = 0.0) {
    scratch.lines.clear();
    appendDetectedLines(group, detector, scratch.detected, scratch.sources, scratch.lines,
                        energyShiftFactor, extraFwhmEv);
    drawLines(
        set, k, scratch.lines, [](std::size_t) { return 1.0; }, refs);
}

// Each column's channels fall into 64 blocks of this many channels, whose
// non-zero ones a bit mask marks.
std::size_t maskBlock(std::size_t length) { return std::max<std::size_t>(1, (length + 63) / 64); }

// Calls f(i) for the channels of lo..hi inside the blocks of `mask`, in order.
template <class F>
void forMaskedChannels(std::uint64_t mask, std::size_t block, std::size_t lo, std::size_t hi,
                       F&& f) {
    for (; mask != 0; mask &= mask - 1) {
        const auto j = static_cast<std::size_t>(std::countr_zero(mask));
        const std::size_t to = std::min(hi, (j + 1) * block);
        for (std::size_t i = std::max(lo, j * block); i < to; ++i) f(i);
    }
}

// The normal equations of the weighted fit. With `kept` > 0, gram and rhs
// already hold those of the first `kept` columns, and only the rows of the
// columns added since are computed. A pair of columns (K lines of one
// element, L lines of another) is summed only in the blocks where both have counts.
void buildGram(const ColumnSet& set, std::span<const float> y, std::span<const float> weight,
               std::vector<double>& gram, std::vector<double>& rhs,
               std::vector<std::uint64_t>& masks, std::vector<double>& scratch,
               std::size_t kept = 0) {
    const std::size_t m = set.size();
    const std::size_t length = set.length();
    const std::size_t block = maskBlock(length);
    if (kept > 0 && gram.size() == kept * kept && rhs.size() == kept && masks.size() >= kept) {
        gram.resize(m * m, 0.0);
        for (std::size_t a = kept; a-- > 0;) {
            for (std::size_t b = kept; b-- > 0;) gram[a * m + b] = gram[a * kept + b];
        }
        rhs.resize(m, 0.0);
    } else {
        kept = 0;
        gram.assign(m * m, 0.0);
        rhs.assign(m, 0.0);
    }
    masks.resize(m);
    for (std::size_t a = kept; a < m; ++a) {
        const float* ca = set.data(a);
        std::uint64_t mask = 0;
        for (std::size_t i = set[a].lo; i < set[a].hi; ++i)
            if (ca[i] != 0.0f) mask |= std::uint64_t{1} << (i / block);
        masks[a] = mask;
    }
    // Sum of f(i) over the channels of lo..hi inside the blocks of `mask`.
    const auto overBlocks = [&](std::uint64_t mask, std::size_t lo, std::size_t hi, auto&& f) {
        double sum = 0.0;
        forMaskedChannels(mask, block, lo, hi, [&](std::size_t i) { sum += f(i); });
        return sum;
    };
    std::vector<double>& weighted = scratch;  // column a times the weights
    weighted.assign(length, 0.0);
    for (std::size_t a = kept; a < m; ++a) {
        const float* ca = set.data(a);
        rhs[a] = overBlocks(masks[a], set[a].lo, set[a].hi, [&](std::size_t i) {
            return static_cast<double>(ca[i]) * weight[i] * y[i];
        });
        for (std::size_t i = set[a].lo; i < set[a].hi; ++i)
            weighted[i] = static_cast<double>(ca[i]) * weight[i];
        for (std::size_t b = 0; b <= a; ++b) {
            const float* cb = set.data(b);
            double g = 0.0;
            const std::size_t lo = std::max(set[a].lo, set[b].lo);
            const std::size_t hi = std::min(set[a].hi, set[b].hi);
            for (std::uint64_t mask = masks[a] & masks[b]; mask != 0; mask &= mask - 1) {
                const auto j = static_cast<std::size_t>(std::countr_zero(mask));
                const std::size_t from = std::max(lo, j * block);
                const std::size_t to = std::min(hi, (j + 1) * block);
                if (from < to) g += dot(&weighted[from], &cb[from], to - from);
            }
            gram[a * m + b] = g;
            gram[b * m + a] = g;
        }
        for (std::size_t i = set[a].lo; i < set[a].hi; ++i) weighted[i] = 0.0;
    }
}

// The significance element z must reach to be present. Presence is a choice
// between models, made on posterior odds: prior odds times the likelihood
// ratio, exp(chi-square rise / 2) by Wilks' theorem. An element's prior
// abundance is the larger of its crust mass fraction and its deliberate
// addition to a common alloy (atomic/abundance.h), so that tin, molybdenum and
// tungsten count as common in metals. An element at least kCommonMassFraction
// has the prior odds of the reference, for which minSignificance holds; a
// rarer one needs 2 ln(common / its abundance) more chi-square rise (Eu,
// 2 mg/kg: 7.0 sigma; Pt, 0.005 mg/kg: 7.8 sigma). Elements the user expects
// count as common.
constexpr double kCommonMassFraction = 1e-3;
constexpr double kLeastMassFraction = 1e-10;  // the rarest prior, for elements without a value
bool listed(const std::vector<int>& list, int z) {
    return std::find(list.begin(), list.end(), z) != list.end();
}

double requiredSignificance(const ResponseTestSettings& s, int z) {
    if (!s.usePrior || listed(s.expect, z)) return s.minSignificance;
    const double w = std::max({crustMassFraction(z), alloyMassFraction(z), kLeastMassFraction});
    const double penalty = 2.0 * std::log(std::max(kCommonMassFraction / w, 1.0));
    return std::sqrt(s.minSignificance * s.minSignificance + penalty);
}

double partBound(const ResponseTestSettings& s, int part, int mainPart) {
    const bool sameRegime = partFamily(part) == partFamily(mainPart) && part % 2 == mainPart % 2;
    return sameRegime ? s.subshellRatioBound : s.familyRatioBound;
}

// The share of a line at energyEv that the path, the window in front of the
// sample and the detector pass, as the model has them.
double transmitted(const MeasurementConditions& c, float energyEv) {
    if (!(energyEv > 0.0f)) return 1.0;
    return static_cast<double>(c.medium.secondaryTransmission(energyEv)) *
           c.window.transmission(energyEv, 1.0f) * c.detector.efficiency(energyEv);
}

// The blank's peaks (settings.blank) on the channels of a spectrum with this
// calibration, in `out`: linear in energy between the blank's channels, counts
// per channel rescaled to this spectrum's channel width.
void blankPeaksOn(const ResponseTestSettings& s, double offsetEv, double gainEv,
                  std::vector<float>& out) {
    const std::vector<float>& blank = s.blank;
    const auto last = static_cast<double>(blank.size()) - 1.0;
    const double perChannel = gainEv / s.blankGainEv;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t =
            (offsetEv + static_cast<double>(i) * gainEv - s.blankOffsetEv) / s.blankGainEv;
        out[i] = 0.0f;
        if (!(t >= 0.0) || !(t < last)) continue;
        const auto j = static_cast<std::size_t>(t);
        const double f = t - static_cast<double>(j);
        out[i] = static_cast<float>(perChannel * ((1.0 - f) * blank[j] + f * blank[j + 1]));
    }
}

// A Gaussian prior on each part's ratio to the model, added to the normal
// equations: with a the element's amount (main column) and a_p the part's
// (a / bound + its own column), the penalty lambda (a_p - a)^2 reaches
// kPartPenaltyAtBound where a_p = bound a. The scale of a comes from the
// main part in the free fit x, at least the amount a 3-sigma main line would have.
void addPartPenalties(const ColumnSet& set, std::size_t elementColumns,
                      const std::vector<std::vector<std::size_t>>& partsOf,
                      std::span<const float> bgr, std::span<const double> x, std::size_t m,
                      std::vector<double>& gram) {
    for (std::size_t k = 0; k < elementColumns; ++k) {
        if (partsOf[k].empty()) continue;
        const double sk = set[k].sum;
        // The main part's own amount: a part that took another element's peak
        // in the free fit must not loosen its own hold.
        double amount = x[k] / sk;
        const float* c = set.data(k);
        double peak = 0.0, beneath = 0.0;
        std::size_t top = set[k].lo;
        for (std::size_t i = set[k].lo; i < set[k].hi; ++i)
            if (c[i] > c[top]) top = i;
        const std::size_t half = 2;
        for (std::size_t i = top > half ? top - half : 0; i <= top + half && i < set.length();
             ++i) {
            peak += c[i];
            beneath += bgr[i];
        }
        if (peak > 0.0)
            amount = std::max(amount, 3.0 * std::sqrt(std::max(beneath, 1.0)) / (peak * sk));
        if (!(amount > 0.0)) continue;
        for (std::size_t p : partsOf[k]) {
            const double b = set[p].bound;
            const double lambda = kPartPenaltyAtBound / ((b - 1.0) * (b - 1.0) * amount * amount);
            const double sp = set[p].sum, share = 1.0 - 1.0 / b;
            gram[p * m + p] += lambda / (sp * sp);
            gram[k * m + k] += lambda * share * share / (sk * sk);
            gram[p * m + k] -= lambda * share / (sp * sk);
            gram[k * m + p] -= lambda * share / (sp * sk);
        }
    }
}

// Stage 1: the spectrum as identification fits it.
struct PreparedSpectrum {
    std::vector<float> spectrum;    // counts, at least 0, without the blank's peaks
    std::vector<float> measured;    // the counts with them when a blank was given, else empty
    std::vector<float> blankLines;  // the blank's peaks on these channels, or empty
    double total = 0.0;             // counts before the blank's were taken out
    int w = 0;                      // the peak search's width in channels
    std::vector<float> background, net;
    std::vector<PeakRecord> peaks;           // as the classic chain finds them
    std::vector<PeakRecord> candidatePeaks;  // and those a search at low energies adds
    // The fitted range: channels f0 to f0 + length, the first at firstEv.
    std::size_t f0 = 0, length = 0;
    double firstEv = 0.0;
    std::vector<float> y, bgr, weight;  // net counts, background and weights in the range
};

// Checks the spectrum and its calibration, takes the blank's peaks out, finds
// peaks and background as the classic chain does, and the fitted range: from
// the lowest analysed energy to the tube voltage. Throws Failure
// (invalidArgument, naming the setting) for a spectrum it cannot take.
void prepareSpectrum(const MeasurementConditions& conditions, std::span<const float> counts,
                     float offsetEv, float gainEv, float intensityScale,
                     const ResponseTestSettings& settings, PreparedSpectrum& p) {
    const float fwhmRef = conditions.detector.fwhmRef;
    const auto tubeKv = static_cast<float>(static_cast<double>(analysedTopEv(conditions)) * 0.001);
    const auto channelCount = static_cast<std::int32_t>(counts.size());
    const auto refuse = [](const std::string& why, const char* setting) {
        throw Failure(ErrorKind::invalidArgument, why, setting);
    };
    if (channelCount < 1) refuse("the spectrum has no channels", "counts");
    if (!(gainEv > 0.0f) || std::isinf(gainEv))
        refuse("the energy gain must be above 0", "gain_ev");
    if (!(intensityScale > 0.0f) || std::isinf(intensityScale))
        refuse("the intensity scale must be above 0", "intensity_scale");
    if (!std::isfinite(offsetEv)) refuse("the energy offset must be finite", "offset_ev");

    const std::size_t n = counts.size();
    p.spectrum.resize(n);
    p.total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        p.spectrum[i] = std::max(finiteCountOrZero(counts[i]), 0.0f);
        p.total += p.spectrum[i];
    }
    if (!(p.total > 0.0)) refuse("the counts sum to 0 or less", "counts");
    // The blank's peaks leave the counts before anything is searched; the
    // variance stays that of the measured counts.
    p.measured.clear();
    p.blankLines.clear();
    if (!settings.blank.empty()) {
        p.measured = p.spectrum;
        p.blankLines.resize(n);
        blankPeaksOn(settings, offsetEv, gainEv, p.blankLines);
        for (std::size_t i = 0; i < n; ++i)
            p.spectrum[i] = std::max(p.spectrum[i] - p.blankLines[i], 0.0f);
    }
    const std::vector<float>& variance = p.measured.empty() ? p.spectrum : p.measured;

    p.w = peakSearchWidth(fwhmRef, gainEv);
    std::vector<int> peakChannels;
    findPeakChannels(p.spectrum, p.w, kPeakSignificance, peakChannels);
    const int last = channelCount - 1;
    const auto firstCounted =
        std::find_if(p.spectrum.begin(), p.spectrum.end(), [](float v) { return v > 0.0f; });
    const int start = std::min(static_cast<int>(firstCounted - p.spectrum.begin()) + 2, last);
    const int end =
        channelAtEnergy(static_cast<double>(tubeKv) * 1000.0, offsetEv, gainEv, 1, last);
    p.background.assign(n, 0.0f);
    estimateBackground(p.spectrum, p.background, start, end, p.w, kBackgroundPasses);
    p.net.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        p.net[i] = p.spectrum[i] > p.background[i] ? p.spectrum[i] - p.background[i] : 0.0f;
    fitPeaks(p.net, gainEv, offsetEv, peakChannels, p.w, p.peaks);

    const int first =
        std::max(start, channelAtEnergy(conditions.minEnergyEv, offsetEv, gainEv, 0, last) + 1);
    const int stop = std::max(first + 1, end + 1);
    p.f0 = static_cast<std::size_t>(std::min(first, last));
    p.length = static_cast<std::size_t>(std::min(stop, channelCount)) - p.f0;
    p.firstEv = offsetEv + static_cast<double>(p.f0) * gainEv;
    p.y.resize(p.length);
    p.bgr.resize(p.length);
    p.weight.resize(p.length);
    for (std::size_t i = 0; i < p.length; ++i) {
        p.y[i] = p.spectrum[p.f0 + i] - p.background[p.f0 + i];
        p.bgr[i] = p.background[p.f0 + i];
        // Poisson variance of the counts, at least one count.
        p.weight[i] = 1.0f / std::max(variance[p.f0 + i], 1.0f);
    }
}

// Stage 2: the candidates, elements with a line near a peak inside the range,
// and the user's word over the search: excluded elements are never fitted,
// expected ones always are where their lines are in range. Below a few keV the
// detector's peaks are much narrower than at Mn K-alpha, and a search of that
// width misses a weak line beside a strong one (Al K-alpha below Si K-alpha):
// those energies are searched once more at their width (p.candidatePeaks).
std::vector<int> candidateElements(const MeasurementConditions& conditions,
                                   const CandidateCache& candidates,
                                   const ResponseTestSettings& settings, float offsetEv,
                                   float gainEv, PreparedSpectrum& p) {
    p.candidatePeaks = p.peaks;
    const float lowEv = std::max(conditions.minEnergyEv, 1000.0f);
    const int narrowW = peakSearchWidth(conditions.detector.fwhmAt(lowEv), gainEv);
    if (narrowW < p.w) {
        std::vector<int> narrowChannels;
        findPeakChannels(p.spectrum, narrowW, kPeakSignificance, narrowChannels);
        const double narrowLimit = 0.8 * static_cast<double>(conditions.detector.fwhmRef);
        std::erase_if(narrowChannels, [&](int c) {
            const double e = offsetEv + static_cast<double>(c) * gainEv;
            return !(conditions.detector.fwhmAt(static_cast<float>(std::max(e, 1.0))) <
                     narrowLimit);
        });
        // Only peaks the first search did not report.
        std::erase_if(narrowChannels, [&](int c) {
            const double e = offsetEv + static_cast<double>(c) * gainEv;
            const double f = conditions.detector.fwhmAt(static_cast<float>(std::max(e, 1.0)));
            return std::any_of(p.peaks.begin(), p.peaks.end(),
                               [&](const PeakRecord& q) { return std::fabs(q.energy - e) < f; });
        });
        std::vector<PeakRecord> narrowPeaks;
        fitPeaks(p.net, gainEv, offsetEv, narrowChannels, narrowW, narrowPeaks);
        p.candidatePeaks.insert(p.candidatePeaks.end(), narrowPeaks.begin(), narrowPeaks.end());
    }
    std::vector<int> found;
    for (const PeakRecord& peak : p.candidatePeaks) {
        if (!(peak.energy >= conditions.minEnergyEv) || !(peak.intensity > 0.0f)) continue;
        for (std::size_t j = 0; j < candidates.candidateEnergies.size(); ++j) {
            const float lineEv = candidates.candidateEnergies[j];
            const int z = candidates.candidateZ[j];
            if (std::fabs(lineEv - peak.energy) < kMatchWindowEv &&
                isCandidate(conditions, lineEv, z) && !listed(found, z))
                found.push_back(z);
        }
    }
    std::erase_if(found, [&](int z) { return listed(settings.exclude, z); });
    for (int z : settings.expect)
        if (z >= 1 && z <= kHeaviestReported && !listed(found, z) && !listed(settings.exclude, z))
            found.push_back(z);
    std::sort(found.begin(), found.end());
    return found;
}

// Stages 3 to 5: the columns of the candidates and of the instrument, the fit
// with trial removals, and the verdicts. Members are what the stages hand on.
class ResponseFit {
  public:
    ResponseFit(const MeasurementConditions& c, const ResponseTestSettings& s, ResponseWorkspace& w,
                PreparedSpectrum& prepared, float offset, float gain)
        : conditions(c),
          settings(s),
          work(w),
          p(prepared),
          offsetEv(offset),
          gainEv(gain),
          length(prepared.length),
          set(w.columns, prepared.length, prepared.firstEv, gain) {}

    void drawElements(const std::vector<int>& found, LineModelCache& lineModels,
                      float intensityScale);
    void drawInstrument();
    void firstFit();
    void holdBoundedTerms();
    void eliminate();
    void report(IdentificationRun& result);

  private:
    // Per element: its parts' modelled counts per unit amount and bounds, for the family ratios.
    struct PartModel {
        std::array<double, kLineParts> counts{}, bound{};
        int main = 0;
    };
    // A part of an element's lines that gets a column of its own.
    struct PartDraw {
        std::size_t main;
        int part;
        double bound;
    };
    // A term whose counts may not pass `most`.
    struct Bound {
        std::size_t column;
        double most;
    };

    bool dropIfEmpty(std::size_t k);
    bool nearAPeak(float lineEv, std::array<std::uint64_t, 2>& peaksSeen) const;
    void drawElement(int z, const std::vector<LineGroup>& groups, float intensityScale,
                     std::vector<PartDraw>& otherParts);
    const std::vector<DetectedLine>& detectedLinesOf(int z, const std::vector<LineGroup>& groups);
    void drawTailsAndPileUp();
    void drawEscapeExcess();
    void mergePeaks(const std::vector<PeakRecord>& records, std::vector<PeakRecord>& into) const;
    void searchUnblended(std::size_t e, double lineEv);
    bool peakIn(const std::vector<PeakRecord>& list, double lineEv) const;
    bool ownPeakIn(const std::vector<PeakRecord>& list, std::size_t k, double lineEv) const;
    double drawnFwhmEv(std::size_t k, double lineEv) const;
    double mostAllowed(std::size_t k) const;
    void setUse(std::size_t k, unsigned char on);
    std::pair<std::size_t, std::size_t> elementWindow(double energyEv) const;
    double own(std::size_t k, std::size_t i) const;
    std::size_t ownerAt(std::size_t k, std::size_t i) const;
    void drawModel();
    double trialRise(std::size_t k);
    void judge(std::size_t k, double scale);
    void leaveTogether(std::size_t worst, std::vector<std::size_t>& doubtful);
    PeakRecord modelPeakNear(std::size_t i);
    std::array<float, 3> familyRatios(std::size_t k) const;
    void reportInstrument(IdentificationRun& result, std::vector<int>& termOfColumn) const;
    void reportPeaks(IdentificationRun& result, const std::vector<int>& termOfColumn);

    const MeasurementConditions& conditions;
    const ResponseTestSettings& settings;
    ResponseWorkspace& work;
    PreparedSpectrum& p;
    const float offsetEv, gainEv;
    const std::size_t length;
    ColumnSet set;
    DrawScratch draw;
    std::vector<LineRef> lineRefs;
    std::vector<PartModel> partModels;
    // Each element column's detected lines, elementLines[from, to).
    std::vector<DetectedLine> elementLines;
    std::vector<std::pair<std::size_t, std::size_t>> linesOfColumn;
    std::size_t elementColumns = 0, firstInstrument = 0, firstFitColumns = 0, m = 0;
    std::vector<std::vector<std::size_t>> partsOf;  // per element: its other parts' columns
    std::vector<Bound> bounds;
    double yWy = 0.0;
    std::vector<PeakRecord> merged;
    std::vector<float> cleaned;
    std::vector<int> cleanedChannels;
    std::vector<PeakRecord> cleanedRecords, unblended;
    // A bounded term the fit takes beyond its bound is held there: its counts
    // leave the data (rhs and y'Wy) and join a fixed part of the model.
    std::vector<float> heldModel;
    std::vector<double> held;
    std::vector<ElementVerdict> verdicts;
    std::vector<float> model;
    double chi = 0.0;
    int used = 0;
    std::vector<float> window;
    std::vector<PeakRecord> fittedModel;
};

// A column with no counts in the range is dropped, and the lines drawn into it
// with it: the next column takes its index.
bool ResponseFit::dropIfEmpty(std::size_t k) {
    if (set.normalise(k)) return true;
    std::erase_if(lineRefs, [k](const LineRef& r) { return r.column == k; });
    return false;
}

// Whether a searched peak lies at lineEv; marks those that do in peaksSeen.
bool ResponseFit::nearAPeak(float lineEv, std::array<std::uint64_t, 2>& peaksSeen) const {
    bool near = false;
    for (std::size_t q = 0; q < p.candidatePeaks.size(); ++q) {
        const PeakRecord& peak = p.candidatePeaks[q];
        if (!(peak.intensity > 0.0f && std::fabs(peak.energy - lineEv) < kMatchWindowEv)) continue;
        near = true;
        peaksSeen[(q / 64) % 2] |= std::uint64_t{1} << (q % 64);
    }
    return near;
}

// Each element's main column, then the columns of its other parts.
void ResponseFit::drawElements(const std::vector<int>& found, LineModelCache& lineModels,
                               float intensityScale) {
    // The cache's groups at unit intensity scale, not copied: the scale joins
    // each line's area as it is drawn. Per element, so that a new candidate
    // list (every new spectrum brings one) builds only elements not met yet.
    std::vector<PartDraw> otherParts;
    for (int z : found)
        drawElement(z, lineModels.elementGroups(z, conditions.minEnergyEv, conditions),
                    intensityScale, otherParts);
    elementColumns = set.size();
    partsOf.assign(elementColumns, {});
    for (const PartDraw& d : otherParts) {
        const int z = set[d.main].z;
        const std::size_t j = set.add({ColumnKind::element, z});
        Column& c = set[j];
        c.parent = d.main;
        c.part = d.part;
        c.bound = d.bound;
        c.mainEv = set[d.main].mainEv;
        const auto [from, to] = linesOfColumn[d.main];
        const std::span<const DetectedLine> lines(elementLines.data() + from, to - from);
        drawLines(
            set, j, lines, [&](std::size_t i) { return lines[i].part == d.part ? 1.0 : 0.0; },
            &lineRefs);
        if (dropIfEmpty(j)) partsOf[d.main].push_back(j);
    }
    firstInstrument = set.size();
}

// Element z's main column: its main part in full, the others at their floor.
void ResponseFit::drawElement(int z, const std::vector<LineGroup>& groups, float intensityScale,
                              std::vector<PartDraw>& otherParts) {
    double best = 0.0;
    float mainEv = 0.0f;
    int mainPart = 0;
    std::array<double, kLineParts> drawn{}, strongest{};
    std::array<float, kLineParts> strongestEv{};
    std::array<bool, kLineParts> seen{};  // a searched peak lies at one of its lines
    std::array<std::uint64_t, 2> peaksSeen{};
    for (const LineGroup& g : groups) {
        if (g.element.z != z) continue;
        for (int l = 0; l < g.lineCount; ++l) {
            const auto u = static_cast<std::size_t>(l);
            const double a = static_cast<double>(g.lineFractions[u]) * g.lineIntensities[u];
            if (!(g.lineEnergies[u] >= p.firstEv && g.lineEnergies[u] <= set.energyOf(length - 1)))
                continue;
            const int part = linePartOf(g, u);
            const auto q = static_cast<std::size_t>(part);
            drawn[q] += a;
            // Every line asks: the peaks it marks decide which elements may leave together.
            seen[q] = nearAPeak(g.lineEnergies[u], peaksSeen) || seen[q];
            if (a > strongest[q]) {
                strongest[q] = a;
                strongestEv[q] = g.lineEnergies[u];
            }
            if (a > best) {
                best = a;
                mainEv = g.lineEnergies[u];
                mainPart = part;
            }
        }
    }
    const std::size_t k = set.add({ColumnKind::element, z});
    set[k].mainEv = mainEv;
    // A bound as wide as the model's doubt: where the path, window and
    // detector pass little of a line, how little is itself uncertain.
    const double mainPassed = transmitted(conditions, mainEv);
    std::array<double, kLineParts> partBounds{};
    for (int part = 0; part < kLineParts; ++part) {
        const auto q = static_cast<std::size_t>(part);
        const double passed = std::min(transmitted(conditions, strongestEv[q]), mainPassed);
        partBounds[q] = std::min(partBound(settings, part, mainPart) / std::max(passed, 1e-6), 1e6);
    }
    // Its lines as detected: the main column and its parts' columns draw them.
    const std::size_t from = elementLines.size();
    for (DetectedLine line : detectedLinesOf(z, groups)) {
        line.area *= intensityScale;
        elementLines.push_back(line);
    }
    const std::span<const DetectedLine> lines(elementLines.data() + from,
                                              elementLines.size() - from);
    drawLines(
        set, k, lines,
        [&](std::size_t i) {
            const int part = lines[i].part;
            return part == mainPart ? 1.0 : 1.0 / partBounds[static_cast<std::size_t>(part)];
        },
        &lineRefs);
    if (!dropIfEmpty(k)) {
        elementLines.resize(from);
        return;
    }
    linesOfColumn.push_back({from, elementLines.size()});
    set[k].peaksAtLines = peaksSeen;
    PartModel& pm = partModels.emplace_back();
    pm.counts = drawn;
    pm.main = mainPart;
    for (int part = 0; part < kLineParts; ++part) {
        const auto q = static_cast<std::size_t>(part);
        pm.bound[q] = part == mainPart ? 1.0 : partBounds[q];
        // A part with no peak at its lines stays at its floor in the main
        // column: a column of its own could only add counts where none are seen.
        if (part != mainPart && drawn[q] > 0.0 && seen[q])
            otherParts.push_back({k, part, partBounds[q]});
    }
}

// Element z's lines as the detector records them at unit intensity scale,
// made once while the conditions stay.
const std::vector<DetectedLine>& ResponseFit::detectedLinesOf(
    int z, const std::vector<LineGroup>& groups) {
    DetectedLineCache& cache = work.detectedLines;
    if (cache.maxEnergyEv != conditions.tube.maxEnergyEv ||
        cache.fwhmRef != conditions.detector.fwhmRef ||
        cache.minEnergyEv != conditions.minEnergyEv) {
        cache.byZ.assign(static_cast<std::size_t>(kMaxAtomicNumber) + 1, {});
        cache.maxEnergyEv = conditions.tube.maxEnergyEv;
        cache.fwhmRef = conditions.detector.fwhmRef;
        cache.minEnergyEv = conditions.minEnergyEv;
    }
    std::vector<DetectedLine>& lines = cache.byZ[static_cast<std::size_t>(z)];
    if (!lines.empty()) return lines;
    for (const LineGroup& g : groups) {
        if (g.element.z != z || g.lineCount < 1) continue;
        const std::size_t groupFrom = lines.size();
        appendDetectedLines(g, conditions.detector, draw.detected, draw.sources, lines);
        for (std::size_t i = groupFrom; i < lines.size(); ++i)
            lines[i].part = linePartOf(g, lines[i].source);
    }
    return lines;
}

// The instrument's own terms: the source's lines scattered (Rayleigh, Compton)
// and the path gas's lines.
void ResponseFit::drawInstrument() {
    const std::vector<LineGroup> source = sourceLines(conditions);
    if (!source.empty()) {
        // The terms name the element that emits the lines; a beam has none (0).
        const int z = conditions.source.kind == SourceKind::secondaryTarget
                          ? conditions.source.target.z
                          : conditions.source.kind == SourceKind::tube ? conditions.tube.anode.z : 0;
        // Scattering angle of the reflection geometry, angles taken from the surface.
        const double theta = std::numbers::pi / 180.0 *
                             (180.0 - conditions.incidenceAngleDeg - conditions.exitAngleDeg);
        for (int shell = 0; shell < 2; ++shell) {
            const std::size_t k = set.add({ColumnKind::instrument, z, InstrumentTermKind::rayleigh});
            for (const LineGroup& g : source)
                if ((g.edgeIndex == 0) == (shell == 0) && g.lineCount > 0)
                    drawDetected(set, k, g, conditions.detector, draw, &lineRefs);
            dropIfEmpty(k);
        }
        for (double spread : kComptonAngleSpreadDeg) {
            for (double extra : kComptonExtraFwhmEv) {
                const std::size_t k =
                    set.add({ColumnKind::instrument, z, InstrumentTermKind::compton});
                const double angle = theta + std::numbers::pi / 180.0 * spread;
                for (const LineGroup& g : source) {
                    if (g.edgeIndex != 0 || g.lineCount < 1) continue;
                    const double e = g.lineEnergies[0];
                    const double factor = comptonEnergy(e, angle) / e;
                    drawDetected(set, k, g, conditions.detector, draw, nullptr, factor, extra);
                }
                set.normalise(k);
            }
        }
    }
    if (conditions.medium.density > 0.0f) {
        for (const Element& gas : conditions.medium.elements) {
            if (gas.z < kLightestReported) continue;
            const LineGroup g{XrayEdge(gas, 0)};
            if (g.lineCount < 1 || g.lineEnergies[0] < conditions.minEnergyEv) continue;
            const std::size_t k =
                set.add({ColumnKind::instrument, gas.z, InstrumentTermKind::pathGas});
            drawDetected(set, k, g, conditions.detector, draw, nullptr);
            set.normalise(k);
        }
    }
}

// The first fit, free; then the parts held near the model by a penalty scaled
// to the amount it gave each element. Its photopeaks give the tails, the
// pile-up and the escape beyond the model, each within its bound.
void ResponseFit::firstFit() {
    yWy = 0.0;
    for (std::size_t i = 0; i < length; ++i)
        yWy += static_cast<double>(p.y[i]) * p.y[i] * p.weight[i];
    buildGram(set, p.y, p.weight, work.gram, work.rhs, work.masks, work.weighted);
    firstFitColumns = set.size();
    solveNonNegative(work.gram, work.rhs, {}, work.x, work.solver);
    addPartPenalties(set, elementColumns, partsOf, p.bgr, work.x, firstFitColumns, work.gram);
    work.xStart = work.x;
    solveNonNegative(work.gram, work.rhs, {}, work.x, work.solver, work.xStart);
    drawTailsAndPileUp();
    drawEscapeExcess();
    m = set.size();
    buildGram(set, p.y, p.weight, work.gram, work.rhs, work.masks, work.weighted, firstFitColumns);
    mergePeaks(p.peaks, merged);
}

void ResponseFit::drawTailsAndPileUp() {
    std::vector<float> photopeaks(length, 0.0f);
    double photopeakCounts = 0.0;
    for (std::size_t k = 0; k < set.size(); ++k) {
        if (!(work.x[k] > 0.0)) continue;
        const float* c = set.data(k);
        for (std::size_t i = set[k].lo; i < set[k].hi; ++i)
            photopeaks[i] += static_cast<float>(work.x[k] * c[i]);
        photopeakCounts += work.x[k];
    }
    for (double tailFwhms : kTailFwhms) {
        const std::size_t k = set.add({ColumnKind::instrument, 0, InstrumentTermKind::tail});
        const double lengthCh =
            tailFwhms * conditions.detector.fwhmAt(5895.0f) / static_cast<double>(gainEv);
        const double r = std::isinf(lengthCh) ? 1.0 : std::exp(-1.0 / std::max(lengthCh, 1.0));
        float* c = set.data(k);
        double acc = 0.0;
        for (std::size_t i = length; i-- > 1;) {
            acc = r * acc + photopeaks[i];
            c[i - 1] = static_cast<float>(acc);
        }
        set.markExtent(k, 0, length);
        if (set.normalise(k)) bounds.push_back({k, kTailShareMax * photopeakCounts});
    }
    // Pile-up: two photons within the pulse-pair resolution record the sum of
    // their energies, so the sum spectrum is the detected spectrum convolved
    // with itself (Statham 2008). The strong channels against all suffice;
    // the convolution of two Gaussians carries the widths in quadrature.
    // The detected spectrum includes the continuum: a strong line summed with
    // it lays a copy of the continuum, shifted by the line's energy, under
    // the sum peaks (twice: either photon may come first).
    const std::size_t k = set.add({ColumnKind::instrument, 0, InstrumentTermKind::pileUp});
    float strongest = 0.0f;
    for (float v : photopeaks) strongest = std::max(strongest, v);
    const double shift = p.firstEv / static_cast<double>(gainEv);
    if (strongest > 0.0f && shift > -0.5) {
        const auto s0 = static_cast<std::size_t>(std::lround(shift));
        std::vector<float> partner(length);  // what a strong channel's photon pairs with
        for (std::size_t j = 0; j < length; ++j) partner[j] = photopeaks[j] + 2.0f * p.bgr[j];
        for (std::size_t i = 0; i + s0 < length; ++i) {
            if (!(photopeaks[i] >= kPileUpChannelShare * strongest)) continue;
            // Distinct arrays, so that the compiler may vectorise the sum.
            float* __restrict out = set.data(k) + i + s0;
            const float* __restrict in = partner.data();
            const float w = photopeaks[i];
            for (std::size_t j = 0, n = length - i - s0; j < n; ++j) out[j] += w * in[j];
        }
        set.markExtent(k, std::min(2 * s0, length), length);
    }
    double share = kPileUpShareMax;
    if (settings.liveTimeS > 0.0) {
        share = std::min(share, p.total / settings.liveTimeS * kLongestPairTimeS);
        // Equal times are a writer's that knew no dead time, not a bound.
        if (settings.realTimeS > settings.liveTimeS)
            share = std::min(share, (settings.realTimeS - settings.liveTimeS) / settings.liveTimeS);
    }
    if (set.normalise(k)) bounds.push_back({k, share * p.total});
}

// The escape fraction of the Reed & Ware model is for an ideal crystal front;
// one free factor adds what a real detector escapes beyond it.
void ResponseFit::drawEscapeExcess() {
    const std::size_t k = set.add({ColumnKind::instrument, 0, InstrumentTermKind::escape});
    double escaped = 0.0;
    for (const LineRef& ref : lineRefs) {
        const double scale =
            work.x[ref.column] > 0.0 ? work.x[ref.column] / set[ref.column].sum : 0.0;
        if (ref.escape && scale > 0.0) {
            set.addGaussian(k, ref.energyEv, ref.fwhmEv, scale * ref.area);
            escaped += scale * ref.area;
        }
    }
    if (set.normalise(k)) bounds.push_back({k, kEscapeExcessMax * escaped});
}

// One record per resolved peak: the search may report a peak twice.
void ResponseFit::mergePeaks(const std::vector<PeakRecord>& records,
                             std::vector<PeakRecord>& into) const {
    into.clear();
    for (const PeakRecord& peak : records) {
        const float f = conditions.detector.fwhmAt(std::max(peak.energy, 1.0f));
        // Fits that failed (no intensity, or far wider than the detector) are no peaks.
        if (!(peak.intensity > 0.0f) || !(peak.fwhm < kWidestRecordFwhms * f)) continue;
        if (!into.empty() && std::fabs(peak.energy - into.back().energy) < 0.5f * f) {
            if (peak.intensity > into.back().intensity) into.back() = peak;
            continue;
        }
        into.push_back(peak);
    }
}

// The search once more, for element column e, on the spectrum without the
// other elements' fitted lines and the escape and pile-up peaks, all of them
// of a shape the physics fixes: a line they blend with (Al K-alpha below a
// stronger Si K-alpha, Sr K-alpha on Fe K-beta's sum peak) shows there as a
// peak of its own. Tails and scatter stay: their shapes are empirical, and
// their misfit must not pass for a line. Searched over a window of the
// spectrum around the line only: the search's filter and the peak fit reach a
// few widths. The peaks found land in `unblended`.
void ResponseFit::searchUnblended(std::size_t e, double lineEv) {
    const std::size_t f0 = p.f0;
    // At the line's own width: the search's is that at Mn K-alpha.
    const int lineW = std::min(
        p.w, peakSearchWidth(conditions.detector.fwhmAt(static_cast<float>(std::max(lineEv, 1.0))),
                             gainEv));
    const auto reach = static_cast<std::size_t>(8 * p.w + 16);
    const std::size_t centre = f0 + set.indexOf(lineEv);
    const std::size_t from = centre > reach ? centre - reach : 0;
    const std::size_t to = std::min(centre + reach, p.spectrum.size());
    cleaned.assign(p.spectrum.begin() + static_cast<std::ptrdiff_t>(from),
                   p.spectrum.begin() + static_cast<std::ptrdiff_t>(to));
    for (std::size_t k = 0; k < set.size(); ++k) {
        if (k == e || set[k].parent == e || !work.use[k]) continue;
        const bool fixedShape = set[k].kind == ColumnKind::element ||
                                set[k].term == InstrumentTermKind::pileUp ||
                                set[k].term == InstrumentTermKind::escape;
        if (!fixedShape) continue;
        // The escape beyond the model at its largest allowed: a line on an
        // escape peak must stand above any escape the detector may give.
        const double amount = mostAllowed(k);
        if (!(amount > 0.0)) continue;
        const float* c = set.data(k);
        const std::size_t lo = std::max(set[k].lo + f0, from);
        const std::size_t hi = std::min(set[k].hi + f0, to);
        for (std::size_t i = lo; i < hi; ++i)
            cleaned[i - from] -= static_cast<float>(amount * c[i - f0]);
    }
    for (float& v : cleaned) v = std::max(v, 0.0f);
    findPeakChannels(cleaned, lineW, kPeakSignificance, cleanedChannels);
    for (std::size_t i = from; i < to; ++i)
        cleaned[i - from] = std::max(cleaned[i - from] - p.background[i], 0.0f);
    const auto windowOffsetEv = static_cast<float>(offsetEv + static_cast<double>(from) * gainEv);
    fitPeaks(cleaned, gainEv, windowOffsetEv, cleanedChannels, lineW, cleanedRecords);
    mergePeaks(cleanedRecords, unblended);
}

// Whether a peak of about the detector's width sits at lineEv: an element's
// line is a photopeak, not a shoulder or a plateau.
bool ResponseFit::peakIn(const std::vector<PeakRecord>& list, double lineEv) const {
    const double f = conditions.detector.fwhmAt(static_cast<float>(std::max(lineEv, 1.0)));
    return std::any_of(list.begin(), list.end(), [&](const PeakRecord& peak) {
        return std::fabs(peak.energy - lineEv) < kPeakMatchFwhms * f &&
               peak.fwhm < kWidestPeakFwhms * f && peak.intensity > 0.0f;
    });
}

// The FWHM of column k's drawn response at its maximum near lineEv, from the
// half-maximum crossings; 0 when it has no maximum there.
double ResponseFit::drawnFwhmEv(std::size_t k, double lineEv) const {
    const float* c = set.data(k);
    const double f = conditions.detector.fwhmAt(static_cast<float>(std::max(lineEv, 1.0)));
    const std::size_t i = set.indexOf(lineEv);
    const auto reach = static_cast<std::size_t>(f / set.gain()) + 1;
    const std::size_t lo = i > reach ? i - reach : 0, hi = std::min(i + reach, length - 1);
    std::size_t top = lo;
    for (std::size_t j = lo; j <= hi; ++j)
        if (c[j] > c[top]) top = j;
    const double half = 0.5 * c[top];
    if (!(half > 0.0)) return 0.0;
    std::size_t a = top, b = top;
    while (a > 0 && c[a] > half) --a;
    while (b + 1 < length && c[b] > half) ++b;
    // Linear between the channels on either side of each crossing.
    const auto cross = [&](std::size_t below, std::size_t above) {
        const double span = static_cast<double>(c[above]) - c[below];
        return span > 0.0 ? (half - c[below]) / span : 0.5;
    };
    const double left = static_cast<double>(a) + cross(a, a + 1);
    const double right = static_cast<double>(b) - cross(b, b - 1);
    return (right - left) * set.gain();
}

// A searched peak at lineEv that column k's own line can be: on another
// element's escape peak, not a blend far wider than what k draws there.
bool ResponseFit::ownPeakIn(const std::vector<PeakRecord>& list, std::size_t k,
                            double lineEv) const {
    const double f = conditions.detector.fwhmAt(static_cast<float>(std::max(lineEv, 1.0)));
    // Only on another element's escape peak, whose measured shape the model
    // draws least well: elsewhere real peaks run wider than the model (heavy
    // K lines, blends) and the search without the others decides.
    bool onEscape = false;
    for (std::size_t j = 0; j < elementColumns && !onEscape; ++j)
        onEscape = j != k && work.use[j] && work.x[j] > 0.0 && set[j].escapeArea > 0.0 &&
                   std::fabs(set[j].escapeEv - lineEv) < 0.5 * f;
    if (!onEscape) return peakIn(list, lineEv);
    const double own = std::max(drawnFwhmEv(k, lineEv), f);
    return std::any_of(list.begin(), list.end(), [&](const PeakRecord& peak) {
        return std::fabs(peak.energy - lineEv) < kPeakMatchFwhms * f &&
               peak.fwhm < kWidestPeakFwhms * f && peak.intensity > 0.0f &&
               peak.fwhm <= kBlendedPeakWidths * own;
    });
}

// The escape beyond the detector model may be as large as its bound; every
// other column is as fitted.
double ResponseFit::mostAllowed(std::size_t k) const {
    double amount = work.x[k];
    if (set[k].kind == ColumnKind::instrument && set[k].term == InstrumentTermKind::escape)
        for (const Bound& b : bounds)
            if (b.column == k) amount = std::max(amount, b.most);
    return amount;
}

// A bounded term the fit takes beyond its bound is held there, pass after pass.
void ResponseFit::holdBoundedTerms() {
    work.use.assign(m, 1);
    heldModel.assign(length, 0.0f);
    held.assign(m, 0.0);
    for (int pass = 0; pass < 4; ++pass) {
        work.xStart = work.x;
        work.xStart.resize(m, 0.0);
        solveNonNegative(work.gram, work.rhs, work.use, work.x, work.solver, work.xStart);
        bool any = false;
        for (const Bound& b : bounds) {
            const std::size_t k = b.column;
            if (!work.use[k] || !(work.x[k] > b.most)) continue;
            any = true;
            yWy += b.most * (b.most * work.gram[k * m + k] - 2.0 * work.rhs[k]);
            for (std::size_t j = 0; j < m; ++j) work.rhs[j] -= b.most * work.gram[j * m + k];
            work.use[k] = 0;
            held[k] = b.most;
            const float* c = set.data(k);
            for (std::size_t i = set[k].lo; i < set[k].hi; ++i)
                heldModel[i] += static_cast<float>(b.most * c[i]);
        }
        if (!any) break;
    }
}

// An element takes part in the fit, or leaves it, with all its parts.
void ResponseFit::setUse(std::size_t k, unsigned char on) {
    work.use[k] = on;
    for (std::size_t q : partsOf[k]) work.use[q] = on;
}

std::pair<std::size_t, std::size_t> ResponseFit::elementWindow(double energyEv) const {
    const double f = conditions.detector.fwhmAt(static_cast<float>(std::max(energyEv, 1.0)));
    const std::size_t a = set.indexOf(energyEv - kWindowFwhms * f);
    const std::size_t b = std::min(set.indexOf(energyEv + kWindowFwhms * f) + 1, length);
    return {a, b};
}

// What element k draws at channel i, its other parts included.
double ResponseFit::own(std::size_t k, std::size_t i) const {
    double drawnHere = work.x[k] * set.data(k)[i];
    for (std::size_t q : partsOf[k]) drawnHere += work.x[q] * set.data(q)[i];
    return drawnHere;
}

// Who draws the most counts at channel i: k itself unless another term draws
// more than 1/kSharedLineShare of k's own there (a line shares its peak, as
// Mn K-alpha beside Cr K-beta).
std::size_t ResponseFit::ownerAt(std::size_t k, std::size_t i) const {
    std::size_t owner = k;
    double most = own(k, i) / kSharedLineShare;
    for (std::size_t j = 0; j < m; ++j) {
        if (j == k || set[j].parent == k || !work.use[j] || !(work.x[j] > 0.0)) continue;
        const double share = work.x[j] * set.data(j)[i];
        if (share > most) {
            most = share;
            owner = j;
        }
    }
    return owner;
}

// The fitted model over the range: held terms and every term in use.
void ResponseFit::drawModel() {
    std::copy(heldModel.begin(), heldModel.end(), model.begin());
    for (std::size_t k = 0; k < m; ++k) {
        if (!work.use[k] || !(work.x[k] > 0.0)) continue;
        const float* c = set.data(k);
        const double xk = work.x[k];
        forMaskedChannels(work.masks[k], maskBlock(length), set[k].lo, set[k].hi,
                          [&](std::size_t i) { model[i] += static_cast<float>(xk * c[i]); });
    }
}

// The chi-square rise without element k and its parts; the fit without them
// lands in work.xTrial.
double ResponseFit::trialRise(std::size_t k) {
    setUse(k, 0);
    std::array<std::size_t, kMaxRemovals> dropped{k};
    std::size_t droppedCount = 1;
    for (std::size_t q : partsOf[k])
        if (work.x[q] > 0.0 && droppedCount < kMaxRemovals) dropped[droppedCount++] = q;
    std::optional<double> rise =
        removalRise(work.gram, work.rhs, work.use, work.x, std::span(dropped.data(), droppedCount),
                    work.probe, work.xTrial);
    if (!rise) {
        solveNonNegative(work.gram, work.rhs, work.use, work.xTrial, work.solver, work.x);
        rise = chiSquareOf(work.gram, work.rhs, yWy, work.xTrial) - chi;
    }
    setUse(k, 1);
    return *rise;
}

// Element k's verdict in the present fit (k in use, with counts): its
// significance, detection limit, and the first test it fails, if any.
void ResponseFit::judge(std::size_t k, double scale) {
    ElementVerdict& v = verdicts[k];
    const double xk = work.x[k];
    const double rise = trialRise(k);
    const float* c = set.data(k);
    const auto [a, b] = elementWindow(set[k].mainEv);
    // The covariance is scaled by the reduced chi-square, the global one or,
    // where larger, the one over the element's main line: misfit of a strong
    // neighbour's shape must not pass for a weak element.
    double localChi = 0.0;
    {
        const double f = conditions.detector.fwhmAt(std::max(set[k].mainEv, 1.0f));
        const std::size_t la = set.indexOf(set[k].mainEv - f);
        const std::size_t lb = std::min(set.indexOf(set[k].mainEv + f) + 1, length);
        for (std::size_t i = la; i < lb; ++i) {
            const double r = p.y[i] - model[i];
            localChi += r * r * p.weight[i];
        }
        localChi /= static_cast<double>(std::max<std::size_t>(lb - la, 1));
    }
    v.significance = static_cast<float>(std::sqrt(std::max(rise, 0.0) / std::max(scale, localChi)));

    double beneath = 0.0, perUnit = 0.0;
    for (std::size_t i = a; i < b; ++i) {
        perUnit += c[i];
        beneath += p.bgr[i] + model[i] - own(k, i);
    }
    const double limitX =
        perUnit > 0.0 ? settings.detectionSigmas * std::sqrt(std::max(beneath, 1.0)) / perUnit
                      : INFINITY;
    v.detectionLimit = static_cast<float>(limitX / set[k].sum);

    // Its visible lines: local maxima of its response.
    DoubtReason reason = DoubtReason::none;
    float doubtEv = 0.0f;
    bool ownsALine = false, ownsAShoulder = false;
    std::size_t dominant = m;
    for (std::size_t line = work.lineMaximaStart[k];
         line < work.lineMaximaStart[k + 1] && reason == DoubtReason::none; ++line) {
        const std::size_t i = work.lineMaxima[line];
        const double lineEv = set.energyOf(i);
        const auto [la, lb] = elementWindow(lineEv);
        double predicted = 0.0, observed = 0.0, under = 0.0;
        for (std::size_t j = la; j < lb; ++j) {
            const double others = model[j] - own(k, j);
            predicted += xk * c[j];
            observed += p.y[j] - others;
            under += p.bgr[j] + others;
        }
        const double lod = settings.detectionSigmas * std::sqrt(std::max(under, 1.0));
        if (predicted < lod) continue;
        const std::size_t owner = ownerAt(k, i);
        // The main line must be the element's own resolved peak; its other
        // lines cannot stand in for it.
        const bool mainLine =
            std::fabs(lineEv - set[k].mainEv) <
            kPeakMatchFwhms * conditions.detector.fwhmAt(std::max(set[k].mainEv, 1.0f));
        if (owner == k) {
            if (mainLine && ownPeakIn(merged, k, lineEv))
                ownsALine = true;
            else if (mainLine)
                ownsAShoulder = true;
        } else if (dominant == m || std::fabs(lineEv - set[k].mainEv) < 1.0) {
            dominant = owner;
        }
        // Visible: twice its detection limit and not buried under a stronger line.
        const bool visible = predicted >= 2.0 * lod && predicted >= 0.5 * under;
        if (visible && observed < settings.leastObservedShare * predicted &&
            predicted - observed >
                settings.detectionSigmas * std::sqrt((under + predicted) * scale)) {
            reason = DoubtReason::missingLine;
            doubtEv = static_cast<float>(lineEv);
        }
    }
    if (reason == DoubtReason::none && v.significance < v.requiredSignificance) {
        reason = DoubtReason::notSignificant;
        // A peak at its main line that another element draws: the
        // competing explanation that won, for the reason's text.
        const std::size_t owner = ownerAt(k, set.indexOf(set[k].mainEv));
        if (owner != k && set[owner].kind == ColumnKind::element && peakIn(merged, set[k].mainEv)) {
            v.explainedByZ = set[owner].z;
            doubtEv = set[k].mainEv;
        }
    }
    if (reason == DoubtReason::none && xk < limitX) reason = DoubtReason::belowDetectionLimit;
    // Last, as it costs a search: a shoulder may be a line that a neighbour of
    // fixed shape hides. A "no" stands for the rounds after.
    if (reason == DoubtReason::none && !ownsALine && ownsAShoulder && !work.noUnblendedPeak[k]) {
        searchUnblended(k, set[k].mainEv);
        ownsALine = ownPeakIn(unblended, k, set[k].mainEv);
        work.noUnblendedPeak[k] = !ownsALine;
    }
    if (reason == DoubtReason::none && !ownsALine && ownsAShoulder) {
        reason = DoubtReason::noResolvedPeak;
        doubtEv = set[k].mainEv;
    }
    if (reason == DoubtReason::none && !ownsALine) {
        reason = DoubtReason::explainedByOtherLine;
        doubtEv = set[k].mainEv;
        if (dominant < m) {
            if (set[dominant].kind == ColumnKind::element)
                v.explainedByZ = set[dominant].z;
            else
                v.explainedByTerm = static_cast<int>(dominant);
        }
    }
    v.reason = reason;
    v.lineEv = doubtEv;
}

// Others far from significance leave with the least likely one where removing
// them now is what one removal per round would do: no doubtful element less
// likely than they (so to leave before them) shares a peak with them, whose
// removal could have raised them. `doubtful` lists every doubtful element.
void ResponseFit::leaveTogether(std::size_t worst, std::vector<std::size_t>& doubtful) {
    const auto oddsOf = [&](std::size_t k) {
        return verdicts[k].significance / verdicts[k].requiredSignificance;
    };
    std::sort(doubtful.begin(), doubtful.end(),
              [&](std::size_t a, std::size_t b) { return oddsOf(a) < oddsOf(b); });
    std::array<std::uint64_t, 2> before{};  // peaks of the less likely ones
    for (std::size_t k : doubtful) {
        const auto& peaks = set[k].peaksAtLines;
        const bool free = !(peaks[0] & before[0]) && !(peaks[1] & before[1]);
        before[0] |= peaks[0];
        before[1] |= peaks[1];
        if (k == worst || !free || !(oddsOf(k) < kLeaveTogetherOdds)) continue;
        setUse(k, 0);
    }
}

// Backward elimination: the least likely doubtful element leaves, with its
// reason, round after round, until every one left passes all tests.
void ResponseFit::eliminate() {
    work.noUnblendedPeak.assign(elementColumns, 0);
    verdicts.assign(elementColumns, {});
    model.assign(length, 0.0f);
    for (std::size_t k = 0; k < elementColumns; ++k) {
        verdicts[k].z = set[k].z;
        verdicts[k].mainLineEv = set[k].mainEv;
        verdicts[k].requiredSignificance =
            static_cast<float>(requiredSignificance(settings, set[k].z));
    }
    // The element columns' visible lines, found once: the columns stay as drawn.
    work.lineMaxima.clear();
    work.lineMaximaStart.assign(1, 0);
    for (std::size_t k = 0; k < elementColumns; ++k) {
        const float* c = set.data(k);
        float top = 0.0f;
        for (std::size_t i = set[k].lo; i < set[k].hi; ++i) top = std::max(top, c[i]);
        for (std::size_t i = std::max<std::size_t>(set[k].lo, 1); i + 1 < set[k].hi; ++i)
            if (c[i] >= c[i - 1] && c[i] > c[i + 1] && c[i] >= kVisibleLineShare * top)
                work.lineMaxima.push_back(i);
        work.lineMaximaStart.push_back(work.lineMaxima.size());
    }
    bool haveNext = false;  // work.xNext holds this round's optimum already
    std::vector<std::size_t> doubtful;
    for (std::size_t round = 0; round <= elementColumns; ++round) {
        if (haveNext) {
            work.x.swap(work.xNext);
        } else {
            work.xStart = work.x;
            work.xStart.resize(m, 0.0);
            solveNonNegative(work.gram, work.rhs, work.use, work.x, work.solver, work.xStart);
        }
        haveNext = false;
        chi = chiSquareOf(work.gram, work.rhs, yWy, work.x);
        prepareRemovals(work.gram, work.x, work.probe);
        used = static_cast<int>(std::count(work.use.begin(), work.use.end(), 1));
        const double scale = std::max(1.0, chi / std::max(1.0, static_cast<double>(length) - used));
        drawModel();
        // Elements the fit gives nothing on their main part leave together; the
        // solution stays the same unless one of their other parts had counts.
        bool solutionMoved = false;
        for (std::size_t k = 0; k < elementColumns; ++k) {
            if (!work.use[k] || work.x[k] > 0.0) continue;
            for (std::size_t q : partsOf[k]) solutionMoved = solutionMoved || work.x[q] > 0.0;
            setUse(k, 0);
            verdicts[k].amount = 0.0f;
            verdicts[k].significance = 0.0f;
            verdicts[k].reason = DoubtReason::notSignificant;
        }
        if (solutionMoved) continue;
        std::size_t worst = m;
        double worstOdds = 0.0;
        doubtful.clear();
        for (std::size_t k = 0; k < elementColumns; ++k) {
            if (!work.use[k]) continue;
            ElementVerdict& v = verdicts[k];
            v.amount = static_cast<float>(work.x[k] / set[k].sum);
            v.explainedByZ = 0;
            v.explainedByTerm = -1;
            if (!(work.x[k] > 0.0)) {
                v.significance = 0.0f;
                v.reason = DoubtReason::notSignificant;
                if (worst == m || worstOdds > 0.0) {
                    worst = k;
                    worstOdds = 0.0;
                    haveNext = false;  // without it the fit stays as it is
                }
                continue;
            }
            judge(k, scale);
            if (v.reason == DoubtReason::none) continue;
            doubtful.push_back(k);
            // The least likely leaves first: of two that explain one peak, the
            // rarer one (significance over what its prior asks).
            const double odds = v.significance / v.requiredSignificance;
            if (worst == m || odds < worstOdds) {
                worst = k;
                worstOdds = odds;
                // The fit without it is the next round's.
                work.xNext.swap(work.xTrial);
                haveNext = true;
            }
        }
        if (worst == m) break;
        setUse(worst, 0);
        const std::size_t before =
            static_cast<std::size_t>(std::count(work.use.begin(), work.use.end(), 1));
        leaveTogether(worst, doubtful);
        // The fit without them all is not at hand.
        if (static_cast<std::size_t>(std::count(work.use.begin(), work.use.end(), 1)) != before)
            haveNext = false;
    }
    // Held terms report what they were held at.
    for (std::size_t k = 0; k < m; ++k) {
        if (!(held[k] > 0.0)) continue;
        work.x[k] = held[k];
        work.use[k] = 1;
    }
}

// Where the fitted model's peak nearest to channel i lies: climbs to the local
// maximum within kModelPeakReachFwhms and fits it as the search fits the
// measured peaks, so that neighbouring terms (Compton beside Rayleigh, a
// K-beta beside another element's K-alpha) pull both alike. An all-zero
// record when the climb leaves that reach.
PeakRecord ResponseFit::modelPeakNear(std::size_t i) {
    const float* col = model.data();
    const double f = conditions.detector.fwhmAt(static_cast<float>(set.energyOf(i)));
    const auto reach = static_cast<std::size_t>(kModelPeakReachFwhms * f / set.gain()) + 1;
    const std::size_t lo = i > reach ? i - reach : 0, hi = std::min(i + reach, length - 1);
    std::size_t top = i;
    while (top > lo && col[top - 1] > col[top]) --top;
    while (top < hi && col[top + 1] > col[top]) ++top;
    if (!(col[top] > 0.0f) || (top == lo && lo > 0) || (top == hi && hi + 1 < length))
        return PeakRecord{};
    const auto half = static_cast<std::size_t>(p.w);
    const std::size_t a = top > half ? top - half : 0, b = std::min(top + half + 1, length);
    window.assign(col + a, col + b);
    fitPeaks(window, gainEv, static_cast<float>(set.energyOf(a)), {static_cast<int>(top - a)}, p.w,
             fittedModel);
    return fittedModel.front();
}

// Each family's fitted counts over what the model gives at the element's
// amount: the main part at 1, the others at their floor plus their own column.
std::array<float, 3> ResponseFit::familyRatios(std::size_t k) const {
    std::array<float, 3> ratio{};
    const double amount = work.x[k] / set[k].sum;
    if (!(amount > 0.0)) return ratio;
    const PartModel& pm = partModels[k];
    std::array<double, 3> fitted{}, modelled{};
    for (int part = 0; part < kLineParts; ++part) {
        const auto q = static_cast<std::size_t>(part);
        const auto f = static_cast<std::size_t>(partFamily(part));
        double partAmount = part == pm.main ? amount : amount / pm.bound[q];
        for (std::size_t j : partsOf[k])
            if (set[j].part == part) partAmount += work.x[j] / set[j].sum;
        fitted[f] += pm.counts[q] * partAmount;
        modelled[f] += pm.counts[q] * amount;
    }
    for (std::size_t f = 0; f < 3; ++f)
        if (modelled[f] > 0.0) ratio[f] = static_cast<float>(fitted[f] / modelled[f]);
    return ratio;
}

// Instrument terms, one per kind and element (columns map to their term), the
// blank's peaks and the escapes the detector model draws.
void ResponseFit::reportInstrument(IdentificationRun& result,
                                   std::vector<int>& termOfColumn) const {
    termOfColumn.assign(m, -1);
    result.instrument.clear();
    for (std::size_t k = firstInstrument; k < m; ++k) {
        if (!(work.x[k] > 0.0) || set[k].kind != ColumnKind::instrument) continue;
        const Column& c = set[k];
        int index = -1;
        for (std::size_t t = 0; t < result.instrument.size(); ++t) {
            const InstrumentTerm& term = result.instrument[t];
            const bool sameShell = c.term != InstrumentTermKind::rayleigh ||
                                   std::fabs(term.energyEv - c.mainEv) < 5000.0f;
            if (term.kind == c.term && term.z == c.z && sameShell) index = static_cast<int>(t);
        }
        if (index < 0) {
            index = static_cast<int>(result.instrument.size());
            result.instrument.push_back({c.term, c.z, c.mainEv, 0.0f});
        }
        InstrumentTerm& term = result.instrument[static_cast<std::size_t>(index)];
        if (static_cast<float>(work.x[k]) > term.counts) term.energyEv = c.mainEv;
        term.counts += static_cast<float>(work.x[k]);
        termOfColumn[k] = index;
    }
    if (!p.blankLines.empty()) {
        InstrumentTerm blank{InstrumentTermKind::blank, 0, 0.0f, 0.0f};
        float top = 0.0f;
        for (std::size_t i = 0; i < length; ++i) {
            const float v = p.blankLines[p.f0 + i];
            blank.counts += v;
            if (v > top) {
                top = v;
                blank.energyEv = static_cast<float>(set.energyOf(i));
            }
        }
        if (blank.counts > 0.0f) result.instrument.push_back(blank);
    }
    for (std::size_t k = 0; k < m; ++k) {
        const Column& c = set[k];
        if (!(work.x[k] > 0.0) || !(c.escapeArea > 0.0) ||
            !(c.kind == ColumnKind::element ||
              (c.kind == ColumnKind::instrument && c.term == InstrumentTermKind::rayleigh)))
            continue;
        // An escape below the fitted range is not seen and not reported.
        if (c.escapeEv < p.firstEv) continue;
        const double escaped = work.x[k] * c.escapeArea / c.sum;
        const auto [a, b] = elementWindow(c.escapeEv);
        double under = 0.0;
        for (std::size_t i = a; i < b; ++i) under += p.bgr[i];
        if (!(escaped >= settings.detectionSigmas * std::sqrt(std::max(under, 1.0)))) continue;
        // An element's parts escape as one term.
        const auto same =
            c.kind != ColumnKind::element
                ? result.instrument.end()
                : std::find_if(result.instrument.begin(), result.instrument.end(),
                               [&](const InstrumentTerm& t) {
                                   return t.kind == InstrumentTermKind::escape && t.z == c.z;
                               });
        if (same == result.instrument.end()) {
            result.instrument.push_back(
                {InstrumentTermKind::escape, c.z, c.escapeEv, static_cast<float>(escaped)});
        } else {
            if (escaped > same->counts) same->energyEv = c.escapeEv;
            same->counts += static_cast<float>(escaped);
        }
    }
}

// Each resolved peak's owner (the element or instrument term drawing the most
// there) and the fitted model's peak nearest to it.
void ResponseFit::reportPeaks(IdentificationRun& result, const std::vector<int>& termOfColumn) {
    result.peakElementZ.assign(merged.size(), 0);
    result.peakTerm.assign(merged.size(), -1);
    result.peakModel.assign(merged.size(), PeakRecord{});
    for (std::size_t q = 0; q < merged.size(); ++q) {
        const double e = merged[q].energy;
        if (e < p.firstEv || e > set.energyOf(length - 1)) continue;
        const std::size_t i = set.indexOf(e);
        std::size_t owner = m;
        double most = 0.0;
        for (std::size_t k = 0; k < m; ++k) {
            if (!work.use[k] || !(work.x[k] > 0.0)) continue;
            const double share = work.x[k] * set.data(k)[i];
            if (share > most) {
                most = share;
                owner = k;
            }
        }
        if (owner == m) continue;
        const Column& c = set[owner];
        const double f = conditions.detector.fwhmAt(static_cast<float>(e));
        result.peakModel[q] = modelPeakNear(i);
        if (c.escapeArea > 0.0 && std::fabs(e - c.escapeEv) < 0.5 * f &&
            std::fabs(e - c.mainEv) > f) {
            for (std::size_t t = 0; t < result.instrument.size(); ++t) {
                if (result.instrument[t].kind == InstrumentTermKind::escape &&
                    result.instrument[t].z == c.z)
                    result.peakTerm[q] = static_cast<int>(t);
            }
            continue;
        }
        if (c.kind == ColumnKind::element)
            result.peakElementZ[q] = c.z;
        else
            result.peakTerm[q] = termOfColumn[owner];
    }
}

// The verdicts, present elements first, the instrument terms, the peaks' owners
// and the fitted spectrum.
void ResponseFit::report(IdentificationRun& result) {
    std::vector<int> termOfColumn;
    reportInstrument(result, termOfColumn);
    reportPeaks(result, termOfColumn);
    result.elements.clear();
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t k = 0; k < elementColumns; ++k) {
            const bool present = work.use[k] && work.x[k] > 0.0;
            if (present != (pass == 0)) continue;
            ElementVerdict v = verdicts[k];
            v.present = present;
            if (present) {
                v.reason = DoubtReason::none;
                v.lineEv = 0.0f;
            } else if (v.explainedByTerm >= 0) {
                v.explainedByTerm = termOfColumn[static_cast<std::size_t>(v.explainedByTerm)];
            }
            // Possible ones list only those that drew counts in some fit.
            if (!present && !(v.amount > 0.0f) && v.reason == DoubtReason::notSignificant) continue;
            v.familyRatio = familyRatios(k);
            result.elements.push_back(v);
        }
    }
    result.background = std::move(p.background);
    result.fittedSpectrum = result.background;
    for (std::size_t i = 0; i < length; ++i) result.fittedSpectrum[p.f0 + i] += model[i];
    if (!p.blankLines.empty())
        for (std::size_t i = 0; i < length; ++i)
            result.fittedSpectrum[p.f0 + i] += p.blankLines[p.f0 + i];
    result.peaks = std::move(merged);
    result.chiSquare = chi;
    result.degreesOfFreedom = std::max(1, static_cast<int>(length) - used);
}

}  // namespace

std::vector<float> blankNetPeaks(std::span<const float> blank, float fwhmRefEv, double gainEv) {
    const std::size_t n = blank.size();
    std::vector<float> net(n), background(n, 0.0f);
    if (n == 0) return net;
    for (std::size_t i = 0; i < n; ++i) net[i] = std::max(finiteCountOrZero(blank[i]), 0.0f);
    const int w = peakSearchWidth(fwhmRefEv, gainEv);
    const int last = static_cast<int>(n) - 1;
    const auto firstCounted =
        std::find_if(net.begin(), net.end(), [](float v) { return v > 0.0f; });
    const int start = std::min(static_cast<int>(firstCounted - net.begin()) + 2, last);
    estimateBackground(net, background, start, last, w, kBackgroundPasses);
    for (std::size_t i = 0; i < n; ++i) net[i] = std::max(net[i] - background[i], 0.0f);
    return net;
}

void identifyWithResponse(const MeasurementConditions& conditions, CandidateCache& candidates,
                          LineModelCache& lineModels, std::span<const float> counts,
                          float energyOffsetEv, float energyGainEv, float intensityScale,
                          ResponseWorkspace& work, IdentificationRun& result,
                          const ResponseTestSettings& settings) {
    refreshCandidates(conditions, candidates);
    PreparedSpectrum prepared;
    prepareSpectrum(conditions, counts, energyOffsetEv, energyGainEv, intensityScale, settings,
                    prepared);
    const std::vector<int> found =
        candidateElements(conditions, candidates, settings, energyOffsetEv, energyGainEv, prepared);
    ResponseFit fit(conditions, settings, work, prepared, energyOffsetEv, energyGainEv);
    fit.drawElements(found, lineModels, intensityScale);
    fit.drawInstrument();
    fit.firstFit();
    fit.holdBoundedTerms();
    fit.eliminate();
    fit.report(result);
}

}  // namespace assay
