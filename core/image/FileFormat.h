#pragma once

#include <cstdint>

namespace quarn::image {

// The file format an image is saved in.
enum class FileFormat : std::int32_t {
    jpeg = 0,  // radiometric JPEG
    fff = 1,
};

}  // namespace quarn::image
