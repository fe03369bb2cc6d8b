#pragma once

// Frames of the default (alpha) format for the tests and benchmarks of the filters between
// frames and buffers: FFF images built by the project's builder from known pixels and loaded
// into a format made by the format factory.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/fff/FffBuilder.h"
#include "core/fff/FffDefaults.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FrameId.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"

namespace quarn::filterChain::test {

// Infrared counts that differ from pixel to pixel and from seed to seed.
inline CPUBuffer alphaIrPixels(int width, int height, int seed) {
    CPUBuffer pixels(width, height, PixelType::u16c1);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint16_t*>(pixels.getData() + static_cast<std::ptrdiff_t>(y) * pixels.stride);
        for (int x = 0; x < width; ++x) row[x] = static_cast<std::uint16_t>(20000 + seed * 101 + y * width + x);
    }
    return pixels;
}

inline CPUBuffer alphaVisualPixels(int width, int height, int seed) {
    CPUBuffer pixels(width, height, PixelType::u8c3);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = pixels.getData() + static_cast<std::ptrdiff_t>(y) * pixels.stride;
        for (int x = 0; x < width * 3; ++x) row[x] = static_cast<std::uint8_t>(seed * 31 + y * 7 + x);
    }
    return pixels;
}

// An FFF image of those pixels with default basic data; withVisual adds visual pixels of the same
// size and a fusion record, without them the frame has no fusion data.
inline std::vector<std::uint8_t> alphaFff(int width, int height, int seed, bool withVisual = true) {
    BASIC_IMAGE_DATA_T const basic = fff::createDefaultBasicData(Size{width, height});
    FUSION_DATA_T const fusion = fff::createDefaultFusionData(basic);
    CPUBuffer const ir = alphaIrPixels(width, height, seed);
    CPUBuffer const visual = alphaVisualPixels(width, height, seed);
    return fff::createFff("bridges", &ir, withVisual ? &visual : nullptr, &basic, withVisual ? &fusion : nullptr, {});
}

// A default format holding the image with the given identity.
inline std::unique_ptr<formats::Format> alphaFormat(std::vector<std::uint8_t> const& image, FrameId frameId) {
    std::unique_ptr<formats::Format> format = formats::FormatFactory::instance().createDefault();
    if (std::error_code const error = format->loadFffFast(image, frameId)) {
        throw std::runtime_error("the test image was refused: " + error.message());
    }
    return format;
}

}  // namespace quarn::filterChain::test
