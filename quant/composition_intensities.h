#pragma once
// Line intensities of a sample of known composition under the current line
// model: primary, secondary (enhancement) and cascade excitation in the
// attenuating matrix of the whole sample.

#include <vector>

#include "atomic/line_group.h"
#include "atomic/xray_xsect_table.h"
#include "model/line_model.h"

namespace assay {

// Mass attenuation (cm2/g) of the composition at energyEv; fractions are
// normalised by their sum.
float sampleAttenuation(const std::vector<XrayXsectTable>& tables,
                        const std::vector<float>& composition, float energyEv);

// One group per edge of the model that has lines, with the intensity of every
// line for the composition (one fraction per model element, not normalised).
// A composition of the wrong length prints "Bad Element list   " and gives no
// groups.
void computeLineIntensities(const LineModel& model, const std::vector<float>& composition,
                            std::vector<LineGroup>& groups);

}  // namespace assay

namespace assay {

// computeLineIntensities for repeated compositions of one model, as quantification
// iterates them: the same kernels with the sums reordered. The reciprocal
// attenuation 1 / (sin1/sin2 mu_line + mu(E)) is formed once per line and grid
// point and shared by the primary, secondary and cascade sums; the excitation
// weights tau(E) I(E) once per model; sums run in four partial sums. Results
// agree with computeLineIntensities to rounding, not bit for bit, so the classic
// exports keep that one. Buffers are kept between calls: after the first
// composition nothing is allocated.
// Which pairs of lines and edges secondary fluorescence counts.
enum class Enhancement {
    // The classic exports': none for an enhanced element below 1e-4, or below
    // 1/100 of the exciting one (computeLineIntensities).
    classicThresholds,
    // Every line of every element above the enhanced edge: Fe K-M3 excites Mn
    // K in a steel of 0.6 % Mn, about a sixth of Mn's signal.
    everyLine,
};

// What the intensities of every composition (or stack) of a model need of its
// groups and no composition changes: the groups with all intensities 0, and
// per group the grid points at or above its edge, its first flat line index,
// tau(E) I(E) over those points, omega (r - 1) / r, and the Coster-Kronig
// cascade factor to every later group ([source * groups + target]).
struct GroupTables {
    explicit GroupTables(const LineModel& model);
    std::vector<LineGroup> emptyGroups;
    std::vector<std::size_t> gridCount;
    std::vector<std::size_t> lineStart;
    std::vector<std::vector<double>> weight;
    std::vector<double> groupFactor;
    std::vector<double> cascadeFactor;
    std::size_t lineCount = 0;  // flat lines over all groups
};

class CompositionIntensities {
  public:
    // Takes the model's constant parts; `model` must outlive the calls to compute.
    explicit CompositionIntensities(const LineModel& model,
                                    Enhancement enhancement = Enhancement::classicThresholds);

    // As computeLineIntensities; a composition of the wrong length gives no groups.
    void compute(const std::vector<float>& composition, std::vector<LineGroup>& groups);

  private:
    double secondarySum(std::size_t own, std::size_t j, std::size_t count, const double* w,
                        double muK);
    void passOnSecondaryVacancies(std::vector<LineGroup>& groups, std::size_t j, std::size_t l,
                                  std::size_t count, const double* w, double muK,
                                  double perVacancy);
    const LineModel& model_;
    Enhancement enhancement_;
    GroupTables tables_;
    std::vector<std::size_t> reciprocalStart_;  // start of each line's reciprocals
    std::vector<double> mu_;                    // matrix attenuation on the grid
    std::vector<double> lineMu_;                // matrix attenuation per flat line
    std::vector<double> reciprocal_;
    std::vector<double> loggedWeight_;  // logTerm(in) tau I of one exciting line
    // Per flat line: tau I of an exciting group times the line's reciprocals,
    // and which group it was formed for (shared by that group's lines).
    std::vector<double> plainDot_;
    std::vector<std::size_t> plainFor_;
};

}  // namespace assay
