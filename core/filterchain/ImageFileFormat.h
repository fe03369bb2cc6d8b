#pragma once

#include <cstdint>

namespace quarn::filterChain {

// The kinds of file a buffer is stored as.
enum class ImageFileFormat : std::int32_t {
    mat = 0,   // Level 4 MAT-file, ".mat"
    tiff = 1,  // TIFF image
    png = 2,   // PNG image
    mio = 3,   // mio matrix file, ".mio"
    jpeg = 4,  // JPEG image
};

}  // namespace quarn::filterChain
