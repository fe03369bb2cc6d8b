#pragma once

// The prior-box text of the face detector: one prior per line, numbers separated by white
// space and read as 32-bit floats up to the first token that is not a number; the first four
// (centre x, centre y, width, height) are kept. A text ending in a line break has no empty
// line after it.

#include <array>
#include <string_view>
#include <vector>

namespace quarn::filterChain::detail {

using PriorBox = std::array<float, 4>;

// The priors of the text; std::invalid_argument naming the line (counted from 1) when a line
// holds fewer than four numbers.
std::vector<PriorBox> parsePriorBoxes(std::string_view text);

}  // namespace quarn::filterChain::detail
