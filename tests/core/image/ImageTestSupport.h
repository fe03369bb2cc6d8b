#pragma once
// Shared by the thermal image tests: images made with create(), counts written through the
// image's raw pixel access, and a reload of saved bytes the way a file is opened (the format
// opens the file, the image rebuilds its settings objects, the measurements read the file's).

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filterchain/CPUBufferView.h"
#include "core/formats/Format.h"
#include "core/formats/Frame.h"
#include "core/image/ImageParameters.h"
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

// A ramp of counts about 300 K to 370 K, with a hot pixel, under the adjustment of rampImage.
inline Counts rampCounts(int width, int height) {
    Counts counts(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) counts[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint16_t>(24000 + 11 * x + 7 * y);
    }
    counts[static_cast<std::size_t>(height / 2) * width + width / 2] = 26500;
    return counts;
}

// An image of the given size with ramp counts. The default calibration of an empty image maps
// the whole signal range to about 223 K to 263 K; the ramp images use the older library's
// adjustment (offset -23000, gain 1), under which room temperatures lie inside the range.
inline quarn::image::ThermalImage rampImage(int width, int height, bool visual = false) {
    quarn::image::ThermalImage image;
    image.create(quarn::Size{width, height},
                 visual ? quarn::optional<quarn::Size>(quarn::Size{width, height}) : quarn::optional<quarn::Size>());
    image.getThermalParameters()->setAdjustParameters({-23000, 1.0f});
    writeCounts(image, rampCounts(width, height), width, height);
    return image;
}

// The peak signal-to-noise ratio of two 8-bit images of one size in dB; 99 when equal.
inline double psnr(std::vector<std::uint8_t> const& a, std::vector<std::uint8_t> const& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    double const mse = sum / static_cast<double>(a.size());
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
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

namespace imagetest {

// A frame that shows a real frame's parts, less the ones switched off: for the reports of a
// frame that lacks a part, which the system image format's frames always have.
class FrameWithout final : public quarn::formats::Frame {
public:
    struct Missing {
        bool pixels = false;
        bool measurements = false;
        bool isotherms = false;
        bool palette = false;
        bool basic = false;
        bool fusion = false;
    };

    FrameWithout(quarn::formats::Frame& inner, Missing missing) : inner_(inner), missing_(missing) {}
    // Without the one part named.
    FrameWithout(quarn::formats::Frame& inner, bool Missing::*part) : inner_(inner) { missing_.*part = true; }

    quarn::formats::Measurement* getMeasurement() override { return missing_.measurements ? nullptr : inner_.getMeasurement(); }
    quarn::formats::Measurement const* getMeasurement() const override {
        return missing_.measurements ? nullptr : cinner().getMeasurement();
    }
    quarn::formats::Pixeldata* getPixeldata() override { return missing_.pixels ? nullptr : inner_.getPixeldata(); }
    quarn::formats::Pixeldata const* getPixeldata() const override { return missing_.pixels ? nullptr : cinner().getPixeldata(); }
    quarn::formats::Palettedata* getPalettedata() override { return missing_.palette ? nullptr : inner_.getPalettedata(); }
    quarn::formats::Palettedata const* getPalettedata() const override {
        return missing_.palette ? nullptr : cinner().getPalettedata();
    }
    quarn::formats::BasicData* getBasicData() override { return missing_.basic ? nullptr : inner_.getBasicData(); }
    quarn::formats::BasicData const* getBasicData() const override { return missing_.basic ? nullptr : cinner().getBasicData(); }
    std::vector<quarn::gaugebond::SensorPoll> getExtSensors() const override { return inner_.getExtSensors(); }
    quarn::formats::Fusiondata* getFusionData() override { return missing_.fusion ? nullptr : inner_.getFusionData(); }
    quarn::formats::Fusiondata const* getFusionData() const override {
        return missing_.fusion ? nullptr : cinner().getFusionData();
    }
    quarn::formats::Isotherms* getIsotherms() override { return missing_.isotherms ? nullptr : inner_.getIsotherms(); }
    quarn::formats::Isotherms const* getIsotherms() const override {
        return missing_.isotherms ? nullptr : cinner().getIsotherms();
    }
    std::error_code save(char const* path, quarn::image::FileFormat format) const override { return inner_.save(path, format); }
    std::error_code save(char const* path, quarn::filterChain::Buffer const& overlay,
                         quarn::image::FileFormat format) const override {
        return inner_.save(path, overlay, format);
    }
    std::error_code saveTo(std::ostream& stream, quarn::image::FileFormat format) const override {
        return inner_.saveTo(stream, format);
    }
    std::error_code saveTo(std::vector<char>& bytes, quarn::image::FileFormat format) const override {
        return inner_.saveTo(bytes, format);
    }

private:
    quarn::formats::Frame const& cinner() const { return inner_; }

    quarn::formats::Frame& inner_;
    Missing missing_;
};

}  // namespace imagetest
