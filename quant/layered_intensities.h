#pragma once
// Line intensities of a stack of flat, uniform layers (a coating on its
// substrate, a film on a foil): primary and Coster-Kronig cascade excitation in
// each layer under the layers above it, and secondary fluorescence within a
// layer and from layer to layer, every line of every element above an edge
// exciting it.
//
// Secondary fluorescence between layers follows the isotropic-emission depth
// integrals of de Boer, X-Ray Spectrom. 19 (1990) 145 (also Mantler, Anal. Chim.
// Acta 188 (1986) 25): with u the cosine of the emission angle, a photon of
// line k emitted at mass depth z reaches depth z' with probability density
// exp(-sum of mu_k * path / u) du / (2 u); the depth integrals are done in
// closed form for every u and the u integral by Gauss-Legendre quadrature in
// s = -ln u. In a layer that reaches infinitely deep, the u integral is done
// in closed form too, which gives the thick sample's formula.

#include <cstddef>
#include <span>
#include <vector>

#include "atomic/line_group.h"
#include "model/line_model.h"
#include "quant/composition_intensities.h"

namespace assay {

struct SampleLayer {
    std::vector<double> fractions;  // mass fraction of each model element, as given
    double massThicknessGCm2 = 0.0;  // g/cm2; infinite only for the last layer (a substrate)
};

class LayeredIntensities {
  public:
    // Takes the model's constant parts; `model` must outlive the calls to compute.
    explicit LayeredIntensities(const LineModel& model);

    // Fills `groups` (one per model edge with lines, weighed by detection, as
    // CompositionIntensities does for a thick sample) with the stack's line
    // intensities summed over its layers; with `onlyLayer` set, those emitted in
    // that layer alone. False, with `groups` cleared, for a stack the model cannot
    // compute: no layer, fractions of the wrong length, a thickness not above 0,
    // or an infinite layer that is not the last.
    bool compute(std::span<const SampleLayer> stack, std::vector<LineGroup>& groups,
                 std::ptrdiff_t onlyLayer = -1);

  private:
    // A group's lines bunched where no edge of the model lies between them and
    // they are within 1.5 % in energy (K-L2 and K-L3, say): the secondary sums
    // run per exciting and per excited bunch, with its members' mean attenuation.
    struct Bunch {
        std::size_t group = 0;
        std::vector<std::size_t> lines;  // flat line indices
        std::vector<double> weights;     // line fraction of each member
        double fraction = 0.0;           // sum of the weights
        float energyEv = 0.0f;           // the highest member's
    };
    void prepare(std::span<const SampleLayer> stack);
    void addPrimary(std::span<const SampleLayer> stack, std::size_t layer,
                    std::vector<LineGroup>& groups);
    void addSecondary(std::span<const SampleLayer> stack, const Bunch& bunch, std::size_t source,
                      std::ptrdiff_t onlyLayer, std::vector<LineGroup>& groups);
    double bunchMu(const Bunch& bunch, std::size_t layer) const;
    double bunchTau(const Bunch& bunch, std::size_t enhanced) const;
    double secondaryIntegral(std::span<const SampleLayer> stack, std::size_t source,
                             std::size_t target, const std::vector<double>& muK, double b);

    const LineModel& model_;
    GroupTables tables_;
    std::vector<Bunch> bunches_;
    std::vector<std::size_t> bunchStart_;  // group g's bunches: [bunchStart_[g], bunchStart_[g + 1])
    // Per layer: attenuation on the grid over sin1 (A), the beam's transmission
    // through the layers above, and every flat line's attenuation and its
    // transmission out through the layers above.
    std::vector<std::vector<double>> a_, beamIn_, lineMu_, lineOut_;
    std::vector<std::vector<double>> decay_;  // per layer and grid point: exp(-A m)
    // Per grid point of the source layer: tau I times the beam's transmission.
    std::vector<double> weighted_;
    // Per quadrature node: the source layer's depth sums toward deeper and
    // shallower layers, and the exciting bunch's attenuation per layer.
    std::vector<double> down_, up_, muK_;
    std::size_t bunchGroup_ = 0;  // the group of the bunch whose sums these are
    bool downReady_ = false, upReady_ = false, sameReady_ = false;
    // Within a finite source layer, per grid point and node: slab(A + c) and 1 / (c - A).
    std::vector<double> slabAc_, inverseCA_;
    std::vector<double> angleDecay_;  // per node: exp(-c m) in the source layer
    // Mass depth over sin1 (the beam) and sin2 (each line) above the layer prepare() is at.
    std::vector<double> depthIn_, depthOut_;
};

}  // namespace assay
