#include "model/line_model_cache.h"

#include <algorithm>

namespace assay {

const LineModel& LineModelCache::model(const std::vector<int>& elementZ, float minEdgeEnergyEv,
                                       const MeasurementConditions& conditions,
                                       std::vector<LineGroup>& groups) {
    Entry& e = entryFor(elementZ, minEdgeEnergyEv, conditions);
    groups = e.groups;
    return e.model;
}

const std::vector<LineGroup>& LineModelCache::groups(const std::vector<int>& elementZ,
                                                     float minEdgeEnergyEv,
                                                     const MeasurementConditions& conditions) {
    return entryFor(elementZ, minEdgeEnergyEv, conditions).groups;
}

LineModelCache::Entry& LineModelCache::entryFor(const std::vector<int>& elementZ,
                                                float minEdgeEnergyEv,
                                                const MeasurementConditions& conditions) {
    ++clock_;
    for (Entry& e : entries_) {
        if (e.elementZ == elementZ && e.minEdgeEnergyEv == minEdgeEnergyEv &&
            e.maxEnergyEv == conditions.tube.maxEnergyEv &&
            e.fwhmRef == conditions.detector.fwhmRef) {
            e.lastUse = clock_;
            return e;
        }
    }
    Entry* slot = nullptr;
    if (entries_.size() < std::max<std::size_t>(capacity_, 1)) {
        slot = &entries_.emplace_back();
    } else {
        slot = &*std::min_element(
            entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
    }
    Entry fresh;
    buildLineModel(elementZ, minEdgeEnergyEv, conditions, fresh.groups, fresh.model);
    fresh.elementZ = elementZ;
    fresh.minEdgeEnergyEv = minEdgeEnergyEv;
    fresh.maxEnergyEv = conditions.tube.maxEnergyEv;
    fresh.fwhmRef = conditions.detector.fwhmRef;
    fresh.lastUse = clock_;
    *slot = std::move(fresh);
    return *slot;
}

}  // namespace assay
