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

const std::vector<LineGroup>& LineModelCache::elementGroups(
    int z, float minEdgeEnergyEv, const MeasurementConditions& conditions) {
    for (const ElementEntry& e : elements_) {
        if (e.z == z && e.minEdgeEnergyEv == minEdgeEnergyEv &&
            e.maxEnergyEv == conditions.tube.maxEnergyEv &&
            e.fwhmRef == conditions.detector.fwhmRef)
            return e.groups;
    }
    // Conditions changed under the owner's feet: what was kept no longer holds.
    std::erase_if(elements_, [&](const ElementEntry& e) {
        return e.minEdgeEnergyEv != minEdgeEnergyEv ||
               e.maxEnergyEv != conditions.tube.maxEnergyEv ||
               e.fwhmRef != conditions.detector.fwhmRef;
    });
    ElementEntry fresh;
    LineModel model;
    // Alone on the grid, an element's sum over the excitation had only the
    // tube's points and its own edges: Hf L in zirconium moved by 3 % against
    // the grid a list with Zr's edges gives (enough for a false Ir). At most
    // 2 % of the energy between points it moves by under 0.1 %.
    MeasurementConditions dense = conditions;
    dense.gridStepFraction = kElementGridStepFraction;
    buildLineModel({z}, minEdgeEnergyEv, dense, fresh.groups, model);
    fresh.z = z;
    fresh.minEdgeEnergyEv = minEdgeEnergyEv;
    fresh.maxEnergyEv = conditions.tube.maxEnergyEv;
    fresh.fwhmRef = conditions.detector.fwhmRef;
    return elements_.emplace_back(std::move(fresh)).groups;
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
