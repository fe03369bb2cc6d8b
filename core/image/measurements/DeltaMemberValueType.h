#pragma once

#include <cstdint>

namespace quarn::image::measurements {

// Which result of a member a temperature difference uses.
enum class DeltaMemberValueType : std::int32_t {
    min = 0,
    max = 1,
    avg = 2,
    value = 3,  // the value of a spot or a reference
};

}  // namespace quarn::image::measurements
