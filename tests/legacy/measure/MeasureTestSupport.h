#pragma once
// Shared by the measurement tests: a standalone image of a chosen size whose measurement
// frame buffer is the whole infrared plane, with a pixel buffer of its own, seeded scenes
// and a plain recalculation loop.

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/measure/CMPolyLine.h"
#include "legacy/measure/CMarkerBase.h"
#include "legacy/measure/CMeasureData.h"
#include "legacy/measure/CMeasureFunc.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CMeasureConv.h"
#include "legacy/systemimage/CSystemImageContainer.h"

namespace mtest {

constexpr auto kMain = CSystemImage::SYSIMG_TYPE_MAIN;

// Degrees Celsius to kelvin as the converter counts them.
inline double kelvin(double celsius) {
    return celsius + CTemperature::kCelsiusOffset;
}

// Polyline 1 of the measurement data, made active, in a frame of 320 x 240 pixels (a
// standalone image has an empty frame, in which no point lies); null when there is none.
inline CMPolyLine* activePolylineInFrame(CMeasureData& data) {
    VREX::CVrexRect frame;
    frame.Set(0, 0, 319, 239);
    data.SetFramebufRect(frame);
    bool active = false;
    CMPolyLine* line = data.GetMPolyLine(1, active);
    if (line != nullptr) {
        line->SetActive(true);
    }
    return line;
}

class MeasuredImage {
public:
    MeasuredImage(int w, int h) : width(w), height(h) {
        EXPECT_EQ(container.InitStandalone(), ERR_OK);
        basic = container.GetBasicImageData(kMain);
        data = container.GetMeasureData(kMain);
        GEOMETRIC_INFO_T& g = *basic->GetGeometricInfo();
        g.pixelSize = 2;
        g.imageWidth = static_cast<std::uint16_t>(width);
        g.imageHeight = static_cast<std::uint16_t>(height);
        setValidArea(0, 0, width - 1, height - 1);
        basic->GetObjectParameters()->objectDistance = 10.0f;
        reinitConverter();
        VREX::CVrexRect frame;
        frame.Set(0, 0, width - 1, height - 1);
        data->SetFramebufRect(frame);
        pixels.assign(static_cast<std::size_t>(width) * height, 0);
    }

    void setValidArea(int left, int top, int right, int bottom) {
        GEOMETRIC_INFO_T& g = *basic->GetGeometricInfo();
        g.firstValidX = static_cast<std::uint16_t>(left);
        g.firstValidY = static_cast<std::uint16_t>(top);
        g.lastValidX = static_cast<std::uint16_t>(right);
        g.lastValidY = static_cast<std::uint16_t>(bottom);
    }

    // After writes to the object, calibration or adjust records.
    void reinitConverter() {
        basic->RecalcLatchMode(CBasicImageData::LATCH_MODE_RAW, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                               CSystemImagePart::LOCK_NOTIFY_NONE);
    }

    CMeasureConv* conv() { return basic->GetMeasureConv(); }
    CMarkerBaseList* functions() { return data->GetMFuncList(); }
    std::uint16_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    std::uint16_t countOf(double celsius) { return conv()->TempToImg(kelvin(celsius)); }
    double kelvinOf(std::uint16_t raw) { return conv()->ImgToDblTemp(raw, nullptr); }

    void run(CMeasureFunc& function) {
        function.PreCalc(basic, conv(), pixels.data(), functions());
        function.FinalCalc(conv(), functions());
    }

    // Fills the plane from a function of (x, y).
    template <typename F>
    void fill(F value) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                at(x, y) = value(x, y);
            }
        }
    }

    // A thermal scene: a 15 to 40 degC ramp with seeded noise of +-noise counts.
    void scene(unsigned int seed, int noise) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> jitter(-noise, noise);
        const std::uint16_t cold = countOf(15.0);
        const std::uint16_t warm = countOf(40.0);
        fill([&](int x, int y) {
            const double t = static_cast<double>(x + y) / (width + height);
            return static_cast<std::uint16_t>(cold + (warm - cold) * t + jitter(random));
        });
    }

    const int width;
    const int height;
    CSystemImageContainer container{nullptr};
    CBasicImageData* basic = nullptr;
    CMeasureData* data = nullptr;
    std::vector<std::uint16_t> pixels;
};

}  // namespace mtest
