#pragma once

// The pre-processing steps of the gas classifier over a volume of frames, oldest first. Each
// step makes new matrices, so frames shared with the caller's window are never written.
//   "resize": bicubic, to the input size;
//   "hist_eq": one 65,536-bin histogram over the 16-bit values of all frames (the value 65535
//     falls outside its range), its running sum times 65535 / (frames x pixels) in single
//     precision as the table every value is looked up in;
//   "normalize_zero_to_one": each frame to floats, scaled to [0, 1] by its own minimum and
//     maximum (a flat frame becomes zeros);
//   "hsm": positions 1 ... N become frame[k + 1] - frame[k] in the frames' type (16-bit
//     differences saturate at 0); position 0 keeps its frame.
// Unknown names are ignored; a step may appear more than once.

#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace quarn::filterChain::detail {

// The steps cannot run on the volume, or their result does not fit the tensor.
class GasVolumeUnfit : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Applies the named steps in order; GasVolumeUnfit for "hist_eq" on frames that are not 16-bit.
void applyGasSteps(std::vector<cv::Mat>& volume, std::vector<std::string> const& steps, cv::Size inputSize);

}  // namespace quarn::filterChain::detail
