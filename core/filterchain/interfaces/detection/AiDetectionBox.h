#pragma once

// The records that detection filters attach to their results, with lookups over them.

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "quarn/tools/optional"

namespace quarn::filterChain {

enum class AiFeatureType : std::int32_t {
    glasses = 2,
    nose = 3,
    chin = 4,
    leftEyeInner = 5,
    leftEyeOuter = 6,
    rightEyeInner = 7,
    rightEyeOuter = 8,
    mouthLeftCorner = 9,
    mouthRightCorner = 10,
    mask = 11,
};

// A landmark (one point, value 0) or an attribute (a score in value, the point (-1, -1)).
struct AiFeature {
    std::string name;
    float value = 0.0f;
    AiFeatureType type{};
    std::vector<cv::Point> points;
};

struct AiDetectionBox {
    std::int32_t id = 0;
    std::string label;
    float confidence = 0.0f;
    double distance = 0.0;
    std::int32_t classId = 0;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    double yaw = 0.0;
    double pitch = 0.0;
    double roll = 0.0;
    std::vector<AiFeature> features;
};

// A copy of the box's first feature of that type; empty when there is none.
quarn::optional<AiFeature> getFeature(AiFeatureType type, AiDetectionBox const& box);

// The first point of the box's first feature of that type; empty when there is no such
// feature or it holds no points.
quarn::optional<cv::Point> getFeaturePoint(AiFeatureType type, AiDetectionBox const& box);

// Diagnostic hook called for every finished box; writes nothing.
void logData(AiDetectionBox const& box);

}  // namespace quarn::filterChain
