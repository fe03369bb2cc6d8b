#pragma once

namespace quarn::live::remote {

// A closed interval of values: its lower bound, then its upper bound. Remote controls use it
// for the measuring ranges a camera offers and for the temperature interval of its fusion.
template <typename T>
struct Range {
    T min;
    T max;
};

}  // namespace quarn::live::remote
