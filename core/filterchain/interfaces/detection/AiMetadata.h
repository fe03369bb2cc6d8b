#pragma once

// The result a neural-network filter delivers for a frame: nothing yet, a classification, or a
// list of detection boxes. A filter keeps one AiMetadata and delivers the same object every
// frame; the receiving filter reads it in place and must be done with it before the next frame.

#include <cstdint>
#include <string>
#include <vector>

#include "core/filterchain/Object.h"
#include "core/filterchain/interfaces/detection/AiDetectionBox.h"
#include "quarn/tools/Variant.h"

namespace quarn::filterChain {

struct AiClassification {
    std::string label;
    double confidence = 0.0;
    std::int32_t classId = 0;
};

using AiDetectionBoxes = std::vector<AiDetectionBox>;

class AiMetadata : public Object {
public:
    // Index 0 nothing (a new object), 1 a classification list, 2 a box list.
    using Results = quarn::variant<quarn::monostate, std::vector<AiClassification>, AiDetectionBoxes>;

    AiMetadata() = default;
    AiMetadata(AiMetadata const&) = default;
    AiMetadata(AiMetadata&&) = default;
    AiMetadata& operator=(AiMetadata const&) = default;
    AiMetadata& operator=(AiMetadata&&) = default;
    ~AiMetadata() override;

    Results results;
};

}  // namespace quarn::filterChain
