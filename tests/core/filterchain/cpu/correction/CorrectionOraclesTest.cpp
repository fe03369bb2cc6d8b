// The CPU correction filters beyond their u16c1 road: the lens correction's map expansion, its
// serial expandMap and its bilinear samples against lcf_oracle.py (beside this file), and the
// f32c1 paths that run only when no pixel conversion is available, through subclasses that
// hand every input back unconverted.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/correction/CPUDeadPixelMapFilter.h"
#include "core/filterchain/cpu/correction/CPUDeadPixelRemovalFilter.h"
#include "core/filterchain/cpu/correction/CPULensCorrectionFilter.h"
#include "core/filterchain/cpu/correction/CPUReplaceDeadPixelsFilter.h"
#include "tests/core/filterchain/TestFilters.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/PythonOracle.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

// A filter whose pixel conversion is unavailable: every input comes back as it is.
template <typename F>
class UnconvertedInput final : public F {
public:
    using F::convertBuffer;
    Buffer const* convertBuffer(Buffer& buffer, DeviceType, DeviceType, PixelType, PixelType) override {
        return &buffer;
    }
    Buffer const* convertBuffer(Buffer const& buffer, DeviceType, DeviceType, PixelType, PixelType) override {
        return &buffer;
    }
    void release() override { delete this; }
};

// The filter with its output pin on an inline recorder.
template <typename F>
struct UnconvertedRig {
    explicit UnconvertedRig(char const* outputPin = "output")
        : filter(new UnconvertedInput<F>()), sink(std::make_unique<test::RecordingFilter>("sink")) {
        sink->setInline(true);
        auto* out = dynamic_cast<OutputPin*>(filter->getPin(outputPin));
        EXPECT_NE(out, nullptr);
        if (out != nullptr) {
            EXPECT_TRUE(out->connect(*sink->input));
        }
    }
    FilterResult receive(Object const& object, char const* pin = "input") {
        return dynamic_cast<InputPin*>(filter->getPin(pin))->receive(object);
    }
    CPUBuffer* lastDelivered() const {
        return sink->receivedInline.empty() ? nullptr : dynamic_cast<CPUBuffer*>(sink->receivedInline.back());
    }
    std::unique_ptr<UnconvertedInput<F>, FilterRelease> filter;
    std::unique_ptr<test::RecordingFilter> sink;
};

// Seeded 16-bit numbers, the same on every run.
std::vector<std::uint16_t> lcfOracleNumbers(std::size_t count, std::uint32_t seed, std::uint32_t modulo) {
    std::vector<std::uint16_t> numbers(count);
    std::uint32_t state = seed;
    for (auto& n : numbers) {
        state = (state * 1103515245u + 12345u) & 0x7FFFFFFFu;
        n = static_cast<std::uint16_t>((state >> 8) % modulo);
    }
    return numbers;
}

std::vector<float> lcfMapValues(CPUBuffer const& map) {
    std::vector<float> values;
    for (int y = 0; y < map.height; ++y) {
        auto const* row = reinterpret_cast<float const*>(map.getData(0, y));
        values.insert(values.end(), row, row + map.width);
    }
    return values;
}

// An 8-point grid of 5 rows with seeded displacements on an odd 50 × 37 frame: the filter's
// expansion, expandMap and both bilinear samplers against the python recomputation, exactly.
TEST(CPULensCorrectionOracle, ExpansionAndSamplingFollowThePythonOracle) {
    constexpr int kWidth = 50;
    constexpr int kHeight = 37;
    constexpr int kLcfWidth = 16;  // 8 grid points
    constexpr int kLcfHeight = 5;
    constexpr std::uint8_t kBits = 12;
    // Displacements of at most ±2 (at 12 bits): both signs, bit 15 set for the negative ones.
    std::vector<std::uint16_t> lcf = lcfOracleNumbers(kLcfWidth * kLcfHeight, 49, 16384);
    for (auto& e : lcf) e = static_cast<std::uint16_t>(e - 8192);

    cv::Mat scene(kHeight, kWidth, CV_16UC1);
    std::vector<std::uint16_t> const sceneValues = lcfOracleNumbers(kWidth * kHeight, 7, 60000);
    std::copy(sceneValues.begin(), sceneValues.end(), scene.begin<std::uint16_t>());
    UnconvertedRig<CPULensCorrectionFilter> rig;
    rig.filter->setLcfMap(lcf.data(), kLcfWidth, kLcfHeight, kBits);
    ASSERT_TRUE(isSuccess(rig.receive(test::bufferOf(scene, 1))));
    CPUBuffer const image = test::bufferOf(scene, 2);
    std::array<CPUBuffer, 2> serial;
    for (int component = 0; component < 2; ++component) {
        rig.filter->expandMap(&image, dynamic_cast<CPUBuffer const*>(rig.filter->getLcfMap()), kBits, component,
                              &serial[static_cast<std::size_t>(component)]);
    }

    // A 9 × 6 plane and sample points inside it, on the grid and between.
    constexpr int kPlaneWidth = 9;
    constexpr int kPlaneHeight = 6;
    std::vector<std::uint16_t> const plane16 = lcfOracleNumbers(kPlaneWidth * kPlaneHeight, 3, 65536);
    std::vector<float> plane32;
    for (std::uint16_t v : plane16) plane32.push_back(static_cast<float>(v) * 0.37f);
    std::vector<std::pair<float, float>> const points{{0.0f, 0.0f},   {7.0f, 4.0f},     {3.25f, 1.5f},
                                                      {0.999f, 4.99f}, {6.5f, 0.125f}, {2.0f, 3.75f}};

    std::ostringstream request;
    request << kWidth << ' ' << kHeight << ' ' << kLcfWidth << ' ' << kLcfHeight << ' ' << int{kBits} << '\n';
    for (std::uint16_t e : lcf) request << e << ' ';
    request << '\n' << kPlaneWidth << ' ' << kPlaneHeight << ' ' << points.size() << '\n';
    for (std::uint16_t v : plane16) request << v << ' ';
    request.precision(9);
    for (auto [x, y] : points) request << x << ' ' << y << ' ';
    request << '\n';
    std::istringstream lines(test::runPythonOracle("lcf_oracle.py", request.str()));

    auto expectMap = [](std::vector<float> const& ours, std::vector<double> const& theirs) {
        ASSERT_EQ(ours.size(), theirs.size());
        int mismatches = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            if (ours[i] != static_cast<float>(theirs[i]) && ++mismatches <= 5) {
                ADD_FAILURE() << "pixel (" << i % kWidth << ", " << i / kWidth << "): " << ours[i] << " vs " << theirs[i];
            }
        }
    };
    for (int component = 0; component < 2; ++component) {
        SCOPED_TRACE(::testing::Message() << "the filter's expansion, component " << component);
        expectMap(lcfMapValues(rig.filter->getExpandedMap(component)),
                  test::pythonOracleLine(lines, "kernel" + std::to_string(component)));
    }
    for (int component = 0; component < 2; ++component) {
        SCOPED_TRACE(::testing::Message() << "expandMap, component " << component);
        expectMap(lcfMapValues(serial[static_cast<std::size_t>(component)]),
                  test::pythonOracleLine(lines, "serial" + std::to_string(component)));
    }
    std::vector<double> const samples16 = test::pythonOracleLine(lines, "bilinear16");
    std::vector<double> const samples32 = test::pythonOracleLine(lines, "bilinear32");
    ASSERT_EQ(samples16.size(), points.size());
    ASSERT_EQ(samples32.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        auto [x, y] = points[i];
        SCOPED_TRACE(::testing::Message() << "sample at (" << x << ", " << y << ")");
        EXPECT_EQ(CPULensCorrectionFilter::bilinearInterpolation(plane16.data(), kPlaneWidth * 2, x, y), samples16[i]);
        EXPECT_EQ(CPULensCorrectionFilter::bilinearInterpolation(plane32.data(), kPlaneWidth * 4, x, y),
                  static_cast<float>(samples32[i]));
    }
}

// Without a pixel conversion an f32c1 frame is resampled by the float kernel: the output stays
// f32c1 and unrounded, equal to bilinear samples at the displaced points.
TEST(CPULensCorrectionOracle, FloatFramesStayFloatAndUnrounded) {
    cv::Mat scene(24, 32, CV_32FC1);
    for (int y = 0; y < scene.rows; ++y) {
        for (int x = 0; x < scene.cols; ++x) scene.at<float>(y, x) = 100.25f + 3.5f * static_cast<float>(x) + 0.75f * static_cast<float>(y * y);
    }
    // Every grid point half a pixel right and a quarter down (at 10 bits, scaled by 32 / 240).
    std::vector<std::uint16_t> lcf(3 * 4 * 2);
    for (std::size_t i = 0; i < lcf.size(); i += 2) {
        lcf[i] = static_cast<std::uint16_t>(3840);      // 3.75 × 32 / 240 = 0.5
        lcf[i + 1] = static_cast<std::uint16_t>(1920);  // 0.25
    }
    UnconvertedRig<CPULensCorrectionFilter> rig;
    rig.filter->setLcfMap(lcf.data(), 8, 3, 10);
    ASSERT_TRUE(isSuccess(rig.receive(test::bufferOf(scene, 1))));
    CPUBuffer const* out = rig.lastDelivered();
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->pixelType, PixelType::f32c1);
    bool fractional = false;
    for (int y = 0; y + 1 < scene.rows; ++y) {
        for (int x = 0; x + 1 < scene.cols; ++x) {
            float const expected = CPULensCorrectionFilter::bilinearInterpolation(
                reinterpret_cast<float const*>(scene.data), static_cast<int>(scene.step), static_cast<float>(x) + 0.5f,
                static_cast<float>(y) + 0.25f);
            float const ours = reinterpret_cast<float const*>(out->getData(0, y))[x];
            ASSERT_FLOAT_EQ(ours, expected) << x << ", " << y;
            fractional = fractional || ours != std::trunc(ours);
        }
    }
    EXPECT_TRUE(fractional) << "the float kernel keeps the fractions";
}

// The dead-pixel filters work on u16c1 only: without a pixel conversion an f32c1 frame is
// refused with errc 2 and a log line, and nothing is delivered.
bool deadPixelFloatRefusalLogged() {
    for (auto const& line : test::LogCapture::instance().take()) {
        if (line.level == "error" && line.message.find("Invalid input") != std::string::npos) return true;
    }
    return false;
}

TEST(CPUDeadPixelFloatInput, IsRefusedWithoutAPixelConversion) {
    CPUBuffer const floats = test::bufferOf(cv::Mat(12, 16, CV_32FC1, cv::Scalar(1000.0f)), 1);
    CPUBuffer const marks = test::bufferOf(cv::Mat(12, 16, CV_8UC1, cv::Scalar(0)), 1);
    {
        SCOPED_TRACE("the map");
        UnconvertedRig<CPUDeadPixelMapFilter> rig;
        test::LogCapture::instance().take();
        EXPECT_EQ(rig.receive(floats).code, make_error_code(errc::invalidInput));
        EXPECT_EQ(rig.lastDelivered(), nullptr);
        EXPECT_TRUE(deadPixelFloatRefusalLogged());
    }
    {
        SCOPED_TRACE("the replacement");
        UnconvertedRig<CPUReplaceDeadPixelsFilter> rig;
        test::LogCapture::instance().take();
        EXPECT_TRUE(isSuccess(rig.receive(marks, "input DeadPixelMap")));
        EXPECT_EQ(rig.receive(floats, "input IR").code, make_error_code(errc::invalidInput));
        EXPECT_EQ(rig.lastDelivered(), nullptr);
        EXPECT_TRUE(deadPixelFloatRefusalLogged());
    }
    {
        SCOPED_TRACE("the removal");
        UnconvertedRig<CPUDeadPixelRemovalFilter> rig;
        test::LogCapture::instance().take();
        EXPECT_EQ(rig.receive(floats).code, make_error_code(errc::invalidInput));
        EXPECT_EQ(rig.lastDelivered(), nullptr);
        EXPECT_TRUE(deadPixelFloatRefusalLogged());
    }
}

}  // namespace
}  // namespace quarn::filterChain
