#pragma once

// Row kernels of the colour conversions: one row of `count` interleaved pixels from src
// to dst. Each kind has a scalar form and vectorised forms (SSE2, SSSE3, AVX2) that give
// the same bytes; colourRow picks the best one for the calling thread.

#include <cstdint>

#include "core/imageprocessing/detail/CpuFeatures.h"

namespace quarn::imageProcessing::detail {

using ColourRow = void (*)(const std::uint8_t* src, std::uint8_t* dst, int count);

enum class ColourRowKind {
    yCbCrToRgb,        // formula A, 3 -> 3 bytes
    yCbCrToBgr,        // formula A, written blue, green, red
    yCbCrToRgba,       // formula A, fourth byte 255
    yCbCrToBgra,       // formula A, reversed, fourth byte 255
    rgbToYCbCr,        // formula B
    bgrToYCbCr,        // formula B on bytes read as blue, green, red
    jfifTo601,         // formula C
    rec601ToJfif,      // formula D
    dropFourth,        // 4 -> 3 bytes
    swapDropFourth,    // 4 -> 3 bytes, first and third exchanged
    appendAlpha15,     // 3 -> 4 bytes, fourth byte 15
    reverseAppend255,  // 3 -> 4 bytes reversed, fourth byte 255
    swapFirstThird,    // 4 -> 4 bytes, first and third exchanged
    rgbaToYCbCr,       // formula B on four-byte pixels, the fourth byte ignored
    bgraToYCbCr,       // formula B on four-byte pixels read as blue, green, red, alpha
    jfifInPlaceToRgb,  // the in-place JFIF formula, 3 -> 3 bytes; src may equal dst
    jfifInPlaceToBgr,  // the same, written blue, green, red
    studioToRgb,       // BT.601 studio range to RGB, 3 -> 3 bytes; src may equal dst
    studioToBgr,       // the same, written blue, green, red
    studioToRgba,      // 3 -> 4 bytes, fourth byte 255
    studioToBgra,      // 3 -> 4 bytes reversed, fourth byte 255
    bgrToYCbCrE,       // formula E on bytes read as blue, green, red
    bgraToYCbCrE,      // formula E on four-byte pixels read as blue, green, red, alpha
};

// The fastest kernel of the kind for instructionSet().
ColourRow colourRow(ColourRowKind kind) noexcept;

}  // namespace quarn::imageProcessing::detail
