/*
 * Linear lookups over a box's feature list; both public getters share one search and return
 * copies, so a result outlives the box.
 */
#include "core/filterchain/interfaces/detection/AiDetectionBox.h"

namespace quarn::filterChain {

namespace {

// The pointer aims into box.features and dangles once that vector reallocates or the box is
// destroyed.
AiFeature const* findFeature(AiFeatureType type, AiDetectionBox const& box) {
    for (auto const& feature : box.features)
        if (feature.type == type) return &feature;
    return nullptr;
}

}  // namespace

quarn::optional<AiFeature> getFeature(AiFeatureType type, AiDetectionBox const& box) {
    if (auto const* feature = findFeature(type, box)) return *feature;
    return {};
}

quarn::optional<cv::Point> getFeaturePoint(AiFeatureType type, AiDetectionBox const& box) {
    auto const* feature = findFeature(type, box);
    if (feature == nullptr || feature->points.empty()) return {};
    return feature->points.front();
}

void logData(AiDetectionBox const&) {}

}  // namespace quarn::filterChain
