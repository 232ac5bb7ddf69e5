#pragma once
// Line models of the element lists an analyser meets, kept while its conditions
// stay: building one evaluates every cross section on the excitation grid, and
// the same lists return spectrum after spectrum.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "atomic/line_group.h"
#include "instrument/measurement_conditions.h"
#include "model/line_model.h"

namespace assay {

// The excitation grid's largest step (fraction of the energy) for the models of
// single elements, whose grid has no other elements' edges to fill it.
inline constexpr float kElementGridStepFraction = 0.02f;

class LineModelCache {
  public:
    explicit LineModelCache(std::size_t capacity = 8) : capacity_(capacity) {}

    // The model of elementZ under `conditions` (as buildLineModel makes it), and
    // its pure-element groups in `groups`. The cache must be cleared when the
    // owner's conditions change; the tube voltage, the detector resolution and
    // the lowest energy are checked as well.
    const LineModel& model(const std::vector<int>& elementZ, float minEdgeEnergyEv,
                           const MeasurementConditions& conditions, std::vector<LineGroup>& groups);

    // The same groups by reference, without copying them: valid until the next
    // call of model() or groups().
    const std::vector<LineGroup>& groups(const std::vector<int>& elementZ, float minEdgeEnergyEv,
                                         const MeasurementConditions& conditions);

    // Element z's pure-element groups, its model built for it alone (on its own
    // excitation grid): what identification draws an element from, kept per
    // element, so a new list of candidates rebuilds only elements not met yet.
    const std::vector<LineGroup>& elementGroups(int z, float minEdgeEnergyEv,
                                                const MeasurementConditions& conditions);

    void clear() {
        entries_.clear();
        elements_.clear();
    }
    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        std::vector<int> elementZ;
        float minEdgeEnergyEv = 0.0f;
        float maxEnergyEv = 0.0f;
        float fwhmRef = 0.0f;
        std::uint64_t lastUse = 0;
        LineModel model;
        std::vector<LineGroup> groups;
    };
    Entry& entryFor(const std::vector<int>& elementZ, float minEdgeEnergyEv,
                    const MeasurementConditions& conditions);

    std::vector<Entry> entries_;
    // Per element: a few hundred bytes of groups each, at most one per element,
    // so kept without eviction; the model's working state is not kept.
    struct ElementEntry {
        int z = 0;
        float minEdgeEnergyEv = 0.0f;
        float maxEnergyEv = 0.0f;
        float fwhmRef = 0.0f;
        std::vector<LineGroup> groups;
    };
    std::vector<ElementEntry> elements_;
    std::size_t capacity_;
    std::uint64_t clock_ = 0;
};

}  // namespace assay
