#pragma once

// The GL filters' reference: what a CPU twin, run through a SinkRig, delivered, as a matrix.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "core/filterchain/CPUBuffer.h"

namespace quarn::filterChain::test {

// The buffer a CPU twin delivered, read back; an empty matrix (and a failure) when it delivered
// nothing.
inline cv::Mat cpuTwinOutput(CPUBuffer const* out) {
    EXPECT_NE(out, nullptr);
    cv::Mat result;
    if (out != nullptr) {
        EXPECT_TRUE(out->download(result));
    }
    return result;
}

}  // namespace quarn::filterChain::test
