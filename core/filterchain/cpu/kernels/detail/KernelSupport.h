#pragma once

// What the row kernels share: typed row pointers of views and spans, the checks their
// constructors assert, and the float-to-integer steps that never convert a value outside
// the target's range (NaN gives 0).

#include <cmath>
#include <cstdint>

#include "core/filterchain/CPUBufferSpan.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/imageprocessing/detail/CpuFeatures.h"

// Functions with AVX2 code; they run only where avx2Chosen() said so.
#define QUARN_TARGET_AVX2 __attribute__((target("avx2")))

namespace quarn::filterChain::detail {

// The AVX2 paths may run: the processor has them and no instruction-set ceiling of the
// calling thread forbids them. Kernels ask on the constructing thread and keep the answer:
// the ceiling belongs to that thread, and OpenCV's workers, which run the rows, never see it.
inline bool avx2Chosen() noexcept {
    return imageProcessing::detail::instructionSet() == imageProcessing::detail::InstructionSet::avx2;
}

// Calls body with everything it calls inlined (flatten) into code for AVX2, so that the
// compiler vectorises its plain loops with AVX2 instructions.
template <typename Body>
QUARN_TARGET_AVX2 __attribute__((flatten)) void runWithAvx2(Body const& body) {
    body();
}

// Calls body, compiled for AVX2 where avx2Chosen() allows it, else for the baseline. The body's
// loops must give the same bits either way (no reassociation, as -ffp-contract=off keeps).
template <typename Body>
void runVectorised(Body const& body) {
    if (avx2Chosen()) {
        runWithAvx2(body);
    } else {
        body();
    }
}

template <typename T>
inline const T* rowOf(CPUBufferView const& view, int y) noexcept {
    return reinterpret_cast<const T*>(view.getData(0, y));
}

template <typename T>
inline T* rowOf(CPUBufferSpan const& span, int y) noexcept {
    return reinterpret_cast<T*>(span.getDataMutable(0, y));
}

// True when the buffer has at least width × height pixels of bytesPerPixel bytes each, or
// when the area asked for is empty.
inline bool holds(Buffer const& buffer, int width, int height, int bytesPerPixel) noexcept {
    if (width <= 0 || height <= 0) {
        return true;
    }
    return buffer.width >= width && buffer.height >= height && buffer.getBytesPerPixel() == bytesPerPixel &&
           buffer.stride >= width * bytesPerPixel;
}

// True when the buffer has pixels of bytesPerPixel bytes, or no pixels at all.
inline bool pixelBytesAre(Buffer const& buffer, int bytesPerPixel) noexcept {
    return buffer.width <= 0 || buffer.height <= 0 ||
           (buffer.getBytesPerPixel() == bytesPerPixel && buffer.stride >= buffer.width * bytesPerPixel);
}

// 16 pixels of three bytes in three 16-byte blocks: which bytes are the third of a pixel
// (every third, from byte 2), and, per block, the pixel whose third byte lies at each byte
// (0x80: none), as pshufb masks that spread one byte per pixel onto those places.
alignas(16) inline constexpr std::uint8_t kThirdBytes[3][16] = {
    {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0},
    {0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0},
    {0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF}};
alignas(16) inline constexpr std::uint8_t kSpreadToThirdBytes[3][16] = {
    {0x80, 0x80, 0, 0x80, 0x80, 1, 0x80, 0x80, 2, 0x80, 0x80, 3, 0x80, 0x80, 4, 0x80},
    {0x80, 5, 0x80, 0x80, 6, 0x80, 0x80, 7, 0x80, 0x80, 8, 0x80, 0x80, 9, 0x80, 0x80},
    {10, 0x80, 0x80, 11, 0x80, 0x80, 12, 0x80, 0x80, 13, 0x80, 0x80, 14, 0x80, 0x80, 15}};
// The inverse, per block: which byte of the block holds pixel i's third byte (0x80: another
// block), to gather the 16 third bytes into one vector.
alignas(16) inline constexpr std::uint8_t kGatherThirdBytes[3][16] = {
    {2, 5, 8, 11, 14, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
    {0x80, 0x80, 0x80, 0x80, 0x80, 1, 4, 7, 10, 13, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
    {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0, 3, 6, 9, 12, 15}};

// Just below one half: truncating v + kAlmostHalf rounds a non-negative v below 2^23 to
// the nearest integer with halves away from zero (exhaustively checked; plain v + 0.5
// fails where that sum rounds up, as for 0.49999997).
inline constexpr float kAlmostHalf = 0.49999997f;

// Rounds to the nearest integer, halves away from zero, for |v| < 2^23.
inline float roundHalfAway(float v) noexcept {
    const float half = v < 0.0f ? -kAlmostHalf : kAlmostHalf;
    return static_cast<float>(static_cast<std::int32_t>(v + half));
}

// v clamped to lo … hi (a range that holds 0); NaN gives 0. Free of branches.
inline float clampOrZero(float v, float lo, float hi) noexcept {
    v = v == v ? v : 0.0f;
    v = v > lo ? v : lo;
    return v < hi ? v : hi;
}

// sat(round(v)): clamped to 0 … 255 in float first (NaN gives 0), then rounded halves
// away from zero. Equal to rounding first and saturating after for every finite v.
inline std::uint8_t roundToByte(float v) noexcept {
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(clampOrZero(v, 0.0f, 255.0f) + kAlmostHalf));
}

// trunc(v) as 16 bits: clamped to 0 … 65535 in float first (NaN gives 0).
inline std::uint16_t truncateToUint16(float v) noexcept {
    return static_cast<std::uint16_t>(clampOrZero(v, 0.0f, 65535.0f));
}

}  // namespace quarn::filterChain::detail
