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

    void clear() { entries_.clear(); }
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
    std::size_t capacity_;
    std::uint64_t clock_ = 0;
};

}  // namespace assay
