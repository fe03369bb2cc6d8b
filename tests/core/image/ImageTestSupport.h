#pragma once
// Shared by the thermal image tests: images made with create(), counts written through the
// image's raw pixel access, and a reload of saved bytes the way a file is opened (the format
// opens the file, the image rebuilds its settings objects, the measurements read the file's).

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filterchain/CPUBufferView.h"
#include "core/formats/Format.h"
#include "core/image/ImageProcessing.h"
#include "core/image/ThermalImage.h"
#include "core/image/measurements/Measurements.h"
#include "tests/support/ScratchDirectory.h"

namespace imagetest {

using Counts = std::vector<std::uint16_t>;

inline void writeCounts(quarn::image::ThermalImage& image, Counts const& counts, int width, int height) {
    quarn::filterChain::CPUBufferView const view(reinterpret_cast<std::uint8_t const*>(counts.data()), width * 2,
                                                 width, height, quarn::filterChain::PixelType::u16c1);
    image.getImageProcessing()->setIrPixelData(view);
}

// A ramp of counts in the calibrated range of the default calibration, with a hot pixel.
inline Counts rampCounts(int width, int height) {
    Counts counts(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) counts[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint16_t>(24000 + 11 * x + 7 * y);
    }
    counts[static_cast<std::size_t>(height / 2) * width + width / 2] = 26500;
    return counts;
}

// An image of the given size with ramp counts.
inline quarn::image::ThermalImage rampImage(int width, int height, bool visual = false) {
    quarn::image::ThermalImage image;
    image.create(quarn::Size{width, height},
                 visual ? quarn::optional<quarn::Size>(quarn::Size{width, height}) : quarn::optional<quarn::Size>());
    writeCounts(image, rampCounts(width, height), width, height);
    return image;
}

inline std::vector<char> saved(quarn::image::ThermalImage const& image, quarn::image::FileFormat format) {
    std::vector<char> bytes;
    image.saveToVector(bytes, format);
    return bytes;
}

// Opens bytes as a file into the image: the format's open, initialize, then the file's
// measurements.
inline void openInto(quarn::image::ThermalImage& image, std::vector<char> const& bytes, std::string const& path) {
    {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_FALSE(image.getFormat().open(path.c_str()));
    image.initialize();
    ASSERT_NE(image.getMeasurements(), nullptr);
    image.getMeasurements()->loadFromImage();
}

}  // namespace imagetest
