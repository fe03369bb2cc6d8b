#pragma once

// Resizing one CPU buffer into another with the image library, for the CPU filters that bring
// two images to one size (fusion, registration, guided filtering), and the mapping of the
// system's interpolation kinds to the image library's.

#include "core/imageprocessing/InterpolationType.h"
#include "quarn/tools/optional"

#include <cstdint>

namespace quarn::filterChain {

class CPUBuffer;

// The element type in which resize reads and writes both buffers.
enum class ColorFormat : std::int32_t {
    u16c1 = 0,  // unsigned 16-bit, one channel
    u8c1 = 1,   // unsigned 8-bit, one channel
    u8c3 = 2,   // unsigned 8-bit, three channels
    f32c1 = 3,  // 32-bit float, one channel
};

// How resize chooses the result's size.
enum class TargetSize : std::int32_t {
    scale = 0,        // by factors: the given scale for both axes, else the size ratios
    destination = 1,  // the destination's width and height
};

// The OpenCV interpolation flag of a kind: nearest, linear, cubic, Lanczos and area map to
// their OpenCV namesakes; every other value (box included) to linear.
int toCvInterpolationFlags(InterpolationType interpolation);

// Resizes source into destination, which the caller has created: to the destination's size,
// or by factors (the scale for both axes when given, else destination / source size per
// axis), in which case the destination must have the rounded scaled size. The matrices lie
// over both buffers with their strides. std::invalid_argument, with nothing written, for a
// format above 3 ("Invalid ColorFormat"), another target size ("Invalid TargetSize"), an
// empty buffer or one whose pixel type is not the format's ("Buffer does not match the
// ColorFormat"), and a scaled size other than the destination's ("Scaled size does not match
// the destination").
void resize(CPUBuffer const& source, CPUBuffer& destination, ColorFormat format, InterpolationType interpolation,
            TargetSize targetSize, quarn::optional<double> scale);

// Whether resizing source by the factors (the image library rounds the scaled sides) gives
// exactly the destination's size.
bool scaledSizeFits(CPUBuffer const& source, CPUBuffer const& destination, double fx, double fy);

// Resizes source into destination by one factor on both axes (resize with TargetSize::scale),
// which samples the source at steps of 1 / factor. Where the rounded scaled size is not the
// destination's (an odd side halved, for one), the result would not land in the destination:
// it is then resized to the destination's size, so that every pixel of it is written.
void resizeByFactor(CPUBuffer const& source, CPUBuffer& destination, ColorFormat format,
                    InterpolationType interpolation, double factor);

}  // namespace quarn::filterChain
