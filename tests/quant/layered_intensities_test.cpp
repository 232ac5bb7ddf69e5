#include "quant/layered_intensities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "model/model_fixture.h"
#include "quant/composition_intensities.h"

namespace assay {
namespace {

constexpr double kInfinite = std::numeric_limits<double>::infinity();

// Fe 70, Cr 20, Ni 10: iron's K lines excite chromium, nickel's excite both.
struct Steel {
    LineModel model;
    std::vector<LineGroup> pure;
    std::vector<double> fractions{0.7, 0.2, 0.1};
    Steel() {
        const MeasurementConditions c = testing::probeConditions();
        buildLineModel({26, 24, 28}, c.minEnergyEv, c, pure, model);
    }
    std::vector<LineGroup> bulk() const {
        std::vector<LineGroup> groups;
        CompositionIntensities(model, Enhancement::everyLine)
            .compute({0.7f, 0.2f, 0.1f}, groups);
        return groups;
    }
    std::vector<LineGroup> layered(const std::vector<SampleLayer>& stack, std::ptrdiff_t only = -1) const {
        std::vector<LineGroup> groups;
        LayeredIntensities(model).compute(stack, groups, only);
        return groups;
    }
};

void expectSameLines(const std::vector<LineGroup>& found, const std::vector<LineGroup>& expected,
                     double tolerance) {
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t g = 0; g < found.size(); ++g) {
        for (int k = 0; k < found[g].lineCount; ++k) {
            const auto uk = static_cast<std::size_t>(k);
            if (!(expected[g].lineIntensities[uk] > 0.0f)) continue;
            EXPECT_NEAR(found[g].lineIntensities[uk] / expected[g].lineIntensities[uk], 1.0,
                        tolerance)
                << "Z " << found[g].element.z << " edge " << found[g].edgeIndex << " line " << k
                << " at " << found[g].lineEnergies[uk] << " eV, fraction " << found[g].lineFractions[uk];
        }
    }
}

// Stacks that are one thick sample of steel: one infinite layer, one layer too
// thick for any line to cross, and the steel cut into layers at any depth. They
// must give the thick sample's intensities, secondary fluorescence included.
TEST(LayeredIntensities, StacksOfOneMaterialGiveTheThickSample) {
    const Steel s;
    const std::vector<LineGroup> bulk = s.bulk();
    const std::vector<std::vector<SampleLayer>> stacks{
        {{s.fractions, kInfinite}},
        {{s.fractions, 50.0}},
        {{s.fractions, 0.0008}, {s.fractions, kInfinite}},
        {{s.fractions, 0.0002}, {s.fractions, 0.003}, {s.fractions, kInfinite}},
        {{s.fractions, 1e-6}, {s.fractions, 2e-5}, {s.fractions, kInfinite}},
    };
    for (const std::vector<SampleLayer>& stack : stacks) {
        SCOPED_TRACE(stack.size());
        expectSameLines(s.layered(stack), bulk, 0.003);
    }
}

// What each layer emits adds up to the stack's lines.
TEST(LayeredIntensities, LayersEmissionsSumToTheStack) {
    const Steel s;
    const std::vector<SampleLayer> stack{{{0.0, 1.0, 0.0}, 0.0004},
                                         {{0.0, 0.0, 1.0}, 0.002},
                                         {{1.0, 0.0, 0.0}, kInfinite}};
    std::vector<LineGroup> sum = s.layered(stack, 0);
    for (std::ptrdiff_t l = 1; l < 3; ++l) {
        const std::vector<LineGroup> one = s.layered(stack, l);
        for (std::size_t g = 0; g < sum.size(); ++g)
            for (int k = 0; k < sum[g].lineCount; ++k)
                sum[g].lineIntensities[static_cast<std::size_t>(k)] +=
                    one[g].lineIntensities[static_cast<std::size_t>(k)];
    }
    expectSameLines(sum, s.layered(stack), 1e-5);
}

// A film thin for every line gives intensity in proportion to its areal density,
// and a film grows toward the thick sample's intensity, never past it.
TEST(LayeredIntensities, ThinFilmLimitAndSaturation) {
    const Steel s;
    const auto feKa = [&](double m) {
        return s.layered({{s.fractions, m}})[0].lineIntensities[2];
    };
    EXPECT_NEAR(feKa(2e-8) / feKa(1e-8), 2.0, 1e-5);
    const double thick = s.bulk()[0].lineIntensities[2];
    double last = 0.0;
    for (double m : {1e-4, 1e-3, 1e-2, 1e-1}) {
        const double i = feKa(m);
        EXPECT_GT(i, last);
        EXPECT_LT(i, thick * 1.001);
        last = i;
    }
    EXPECT_NEAR(last / thick, 1.0, 0.004);
}

TEST(LayeredIntensities, RefusesStacksItCannotCompute) {
    const Steel s;
    std::vector<LineGroup> groups(1);
    LayeredIntensities model(s.model);
    const std::vector<std::vector<SampleLayer>> bad{
        {},
        {{{1.0, 0.0}, kInfinite}},
        {{s.fractions, 0.0}},
        {{s.fractions, -1.0}},
        {{s.fractions, kInfinite}, {s.fractions, 0.001}},
        {{s.fractions, std::nan("")}},
    };
    for (const std::vector<SampleLayer>& stack : bad) {
        EXPECT_FALSE(model.compute(stack, groups));
        EXPECT_TRUE(groups.empty());
    }
}

}  // namespace
}  // namespace assay
