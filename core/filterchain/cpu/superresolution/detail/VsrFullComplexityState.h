#pragma once

// The history of the video super-resolution filter's full-complexity path, one per filter:
// eight frames of column-major stacks (frame 1 the newest), the running signal range, the
// call count since the last restart and the stored match lists of the second stage.

#include <array>
#include <cstdint>
#include <vector>

namespace quarn::filterChain::detail {

class VsrFullComplexityState {
public:
    static constexpr int kFrames = 8;
    static constexpr int kGroup = 16;
    static constexpr int kGridStep = 5;

    // Sizes every stack for H × W frames, zeroed; the rest of the history restarts.
    void restart(int width, int height);
    // Frames 1 … 7 of every stack move to 2 … 8, as do the motion pairs.
    void age();

    bool matches(int width, int height) const { return stateValid && width == lowWidth && height == lowHeight; }

    std::int64_t highFrame() const { return static_cast<std::int64_t>(highRows) * highColumns; }
    std::int64_t lowFrame() const { return static_cast<std::int64_t>(lowWidth) * lowHeight; }
    // The block grid of the second stage: (ceil(3H / 5) + 1) · (ceil(3W / 5) + 1) places.
    std::int64_t gridPlaces() const;
    // The match list of grid place `block` of the frame of age `age`.
    int* matchList(std::int64_t block, int age);

    bool stateValid = false;  // the stacks exist for the current size
    int lowWidth = 0;
    int lowHeight = 0;
    int highRows = 0;
    int highColumns = 0;
    std::vector<float> lowResStack;
    std::vector<float> blurStack;
    std::vector<float> blurSumStack;
    std::vector<float> sampleStack;
    std::vector<float> estimateStack;
    float stackedFrames = 0.0f;
    double frameNumber = 1.0;
    float persistentMax = 0.0f;
    float persistentMin = 0.0f;
    std::array<std::array<float, 2>, kFrames> motionHistory{};
    // The grid phase (row, column) each frame was matched with, by age.
    std::array<std::array<int, 2>, kFrames> phases{};
    std::vector<std::int32_t> matchStore;
};

}  // namespace quarn::filterChain::detail
