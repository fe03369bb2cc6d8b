#pragma once

#include <cstdint>
#include <vector>

namespace quarn::image {

// A recorded voice comment of an image: the format code of the sound (0 to 3, passed through)
// and the sound's bytes.
struct VoiceAnnotation {
    std::int32_t format = 0;
    std::vector<std::uint8_t> sound;
};

}  // namespace quarn::image
