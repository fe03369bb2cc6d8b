// The CPU Gauss and separable filters, against cv::GaussianBlur and cv::sepFilter2D.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <limits>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/utility/CPUGaussFilter.h"
#include "core/filterchain/cpu/utility/CPUSeparableFilter.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using test::bufferOf;
using test::matOf;
using test::randomMat;
using test::sameMat;
using test::SinkRig;

// Runs each filter in a rig and compares the delivered image with the image library's result for
// the same parameters, borders reflected. Parameters go in through the setters before the run,
// which returns the output or null. Refused parameters and pixel types show as a null result with
// an error code, while an anchor outside the kernel surfaces as the library's exception. The log
// capture is shared by the tests, so it is emptied just before a run whose log lines are checked.
TEST(CPUGaussFilter, MatchesGaussianBlurAndRefusesSizesItCannotHold) {
    cv::Mat const source = randomMat(61, 83, CV_32FC1, 9);
    struct Case {
        // Zero derives the size from sigma; for float images the library takes round(8 × sigma +
        // 1), made odd. Sigma 20.75 gives 167 and 20.875 gives 168, raised to 169, so these rows
        // meet the sizes that others give directly.
        int size;
        // A sigmaY of 0 takes the value of sigmaX.
        float sigmaX, sigmaY;
    };
    // Kernels wider than the image reflect at its borders again and again.
    for (auto const& c : {Case{7, 1.5f, 0.0f}, Case{3, 0.8f, 2.0f}, Case{0, 1.2f, 0.0f}, Case{167, 1.5f, 0.0f},
                          Case{0, 20.75f, 3.0f}, Case{169, 1.5f, 0.0f}, Case{1001, 1.5f, 0.0f},
                          Case{0, 20.875f, 0.0f}}) {
        SinkRig<CPUGaussFilter> rig("GaussFilter");
        // A kernel of 167 taps reaches 83 pixels to either side, but one reflection along a side
        // of 83 pixels supplies only 82, so the border index has to be reflected repeatedly.
        rig.filter->setKernelSize(c.size);
        rig.filter->setSigmaX(c.sigmaX);
        rig.filter->setSigmaY(c.sigmaY);
        // The input is a temporary that ends with this statement, so the output read below must
        // not depend on it.
        CPUBuffer const* out = rig.run(bufferOf(source, 1));
        ASSERT_NE(out, nullptr);
        cv::Mat expected;
        cv::GaussianBlur(source, expected, cv::Size(c.size, c.size), c.sigmaX, c.sigmaY, cv::BORDER_REFLECT_101);
        EXPECT_TRUE(sameMat(matOf(*out), expected));
    }
    // On an image this small even 33 taps, reaching 16 pixels, reflect many times. Sigma 4 with
    // size 0 derives the same 8 × 4 + 1 = 33.
    cv::Mat const tiny = randomMat(3, 2, CV_32FC1, 4);
    for (auto const& c : {Case{33, 1.5f, 0.0f}, Case{0, 4.0f, 0.0f}, Case{41, 1.5f, 0.0f}}) {
        SinkRig<CPUGaussFilter> small("GaussFilter");
        small.filter->setKernelSize(c.size);
        // Only sigmaX is set, while the oracle gets a sigmaY of 0, so the filter's initial sigmaY
        // has to act as 0 too.
        small.filter->setSigmaX(c.sigmaX);
        CPUBuffer const* out = small.run(bufferOf(tiny, 1));
        ASSERT_NE(out, nullptr) << c.size;
        cv::Mat expected;
        cv::GaussianBlur(tiny, expected, cv::Size(c.size, c.size), c.sigmaX, c.sigmaY, cv::BORDER_REFLECT_101);
        EXPECT_TRUE(sameMat(matOf(*out), expected));
    }
    // A constant image stays constant, borders included.
    SinkRig<CPUGaussFilter> rig("GaussFilter");
    // No setter is called, so this also covers the initial parameters. The weights sum to 1, which
    // keeps 42 at 42 up to rounding.
    CPUBuffer const* flat = rig.run(bufferOf(cv::Mat(20, 30, CV_32FC1, cv::Scalar(42.0f)), 1));
    ASSERT_NE(flat, nullptr);
    EXPECT_LE(cv::norm(matOf(*flat) - 42.0f, cv::NORM_INF), 1e-4);

    // Sizes the image library refuses, and kernels whose table and running time would exhaust
    // the machine (2^31 - 1 taps: a 16 GB table), given or derived from the sigmas.
    struct Refused {
        // Size 0 asks for a derived size, but -3 does not: it is refused even with a usable sigma.
        // With size 0 and both sigmas 0 there is nothing to derive from.
        int size;
        float sigmaX;
        float sigmaY;
    };
    // Sigma 8192.5 derives 8 × 8192.5 + 1 = 65541 taps, more than the 65539 refused when given
    // directly. For 1e30 and infinity the derived size doesn't fit an int at all. The last row has
    // a harmless sigmaX, so the vertical size needs its own check.
    float const infinity = std::numeric_limits<float>::infinity();
    for (auto const& r : {Refused{4, 1.5f, 0.0f}, Refused{-3, 1.5f, 0.0f}, Refused{0, 0.0f, 0.0f},
                          Refused{65539, 1.5f, 0.0f}, Refused{std::numeric_limits<int>::max(), 1.5f, 0.0f},
                          Refused{0, 8192.5f, 0.0f}, Refused{0, 1e30f, 0.0f}, Refused{0, infinity, 0.0f},
                          Refused{0, 1.5f, 1e30f}}) {
        SCOPED_TRACE(::testing::Message() << r.size << " " << r.sigmaX << " " << r.sigmaY);
        SinkRig<CPUGaussFilter> refused("GaussFilter");
        refused.filter->setKernelSize(r.size);
        refused.filter->setSigmaX(r.sigmaX);
        refused.filter->setSigmaY(r.sigmaY);
        test::LogCapture::instance().take();
        EXPECT_EQ(refused.run(bufferOf(source, 1)), nullptr);
        EXPECT_EQ(refused.last.code, make_error_code(errc::invalidParameter));
        auto const lines = test::LogCapture::instance().take();
        // Must stop the test here, because back() on an empty list is undefined.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().message, "Filter \"GaussFilter\" failed: Invalid parameter");
    }
    // The rig that has just delivered the flat image now gets 16-bit input: its parameters are
    // good, so the code names the input instead.
    EXPECT_EQ(rig.run(bufferOf(cv::Mat(4, 4, CV_16UC1, cv::Scalar(1)), 2)), nullptr);
    EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
}

// Checks the directions twice, against the library and on a ramp whose result can be worked out by
// hand, then how the kernel size limits the values read.
TEST(CPUSeparableFilter, MatchesSepFilter2DWithColKernelAlongRows) {
    cv::Mat const source = randomMat(40, 57, CV_32FC1, 4);
    std::vector<float> const along = {1.0f, 2.0f, 0.0f, -1.0f, 0.5f};  // asymmetric
    std::vector<float> const down = {0.1f, 0.2f, 0.4f, 0.2f, 0.1f};
    SinkRig<CPUSeparableFilter> rig("SeparableFilter");
    rig.filter->setColKernel({along.data(), along.size()});
    rig.filter->setRowKernel({down.data(), down.size()});
    // Only the horizontal anchor is set; the oracle's (1, -1) therefore also expects the initial
    // vertical anchor to be the centre.
    rig.filter->setAnchorX(1);
    CPUBuffer const* out = rig.run(bufferOf(source, 1));
    ASSERT_NE(out, nullptr);
    cv::Mat expected;
    // The library tells the kernels apart by argument position, not by shape: the first runs along
    // the rows, the second down the columns, although both are 1 x 5 here.
    cv::sepFilter2D(source, expected, -1, cv::Mat(1, 5, CV_32F, const_cast<float*>(along.data())),
                    cv::Mat(1, 5, CV_32F, const_cast<float*>(down.data())), cv::Point(1, -1), 0.0,
                    cv::BORDER_REFLECT_101);
    EXPECT_TRUE(sameMat(matOf(*out), expected));

    // The orientation: "colKernel" [1, 0, -1] along each row differentiates horizontally.
    cv::Mat ramp(5, 6, CV_32FC1);
    for (int y = 0; y < 5; ++y) {
        // Values rise by 10 per column and by 1 per row, so the size of a difference tells its
        // direction.
        for (int x = 0; x < 6; ++x) ramp.at<float>(y, x) = static_cast<float>(10 * x + y);
    }
    std::vector<float> const diff = {1.0f, 0.0f, -1.0f};
    std::vector<float> const identity = {0.0f, 1.0f, 0.0f};
    SinkRig<CPUSeparableFilter> oriented("SeparableFilter");
    oriented.filter->setColKernel({diff.data(), diff.size()});
    oriented.filter->setRowKernel({identity.data(), identity.size()});
    out = oriented.run(bufferOf(ramp, 1));
    ASSERT_NE(out, nullptr);
    // Row 2 holds 12 at column 1 and 32 at column 3, giving 12 − 32 = −20. Applied down the column
    // the same kernel would give 21 − 23 = −2.
    EXPECT_EQ(matOf(*out).at<float>(2, 2), -20.0f);  // correlation: left − right

    // [0, 1, 0] both ways is the identity.
    oriented.filter->setColKernel({identity.data(), identity.size()});
    // Only the column kernel was replaced; the row kernel is still the identity from the run
    // before.
    out = oriented.run(bufferOf(ramp, 2));
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(sameMat(matOf(*out), ramp));

    // "kernelSize" 1 after rowKernel [1]: colKernel [1, 0, -1] is read with length 1.
    float const one = 1.0f;
    oriented.filter->setColKernel({diff.data(), diff.size()});
    // The order matters: setting the row kernel second makes its length, 1, the kernel size. Of
    // [1, 0, -1] only the leading 1 is then used, which leaves the ramp unchanged.
    oriented.filter->setRowKernel({&one, 1});
    EXPECT_EQ(oriented.filter->getKernelSize(), 1);
    out = oriented.run(bufferOf(ramp, 3));
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(sameMat(matOf(*out), ramp));
}

// The kernel size must be at least 1, and both kernels must hold that many values. Each case
// breaks this in its own way and must end in the same error code and log line.
TEST(CPUSeparableFilter, RefusesKernelsTooShortForKernelSize) {
    std::vector<float> const three = {1.0f, 2.0f, 1.0f};
    std::vector<float> const five = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    struct Case {
        char const* name;
        // The first vector passed has three values and the second five. The lambdas capture
        // nothing, which is what lets them convert to this function pointer.
        void (*setup)(CPUSeparableFilter&, std::vector<float> const&, std::vector<float> const&);
    };
    Case const cases[] = {
        {"no kernel", [](CPUSeparableFilter&, auto const&, auto const&) {}},
        {"one kernel", [](CPUSeparableFilter& f, auto const& a, auto const&) { f.setColKernel({a.data(), a.size()}); }},
        {"longer than the other",
         [](CPUSeparableFilter& f, auto const& a, auto const& b) {
             f.setColKernel({a.data(), a.size()});
             // The later, longer kernel raises the size to 5, which leaves the column kernel two
             // values short.
             f.setRowKernel({b.data(), b.size()});
         }},
        {"size above both",
         [](CPUSeparableFilter& f, auto const& a, auto const&) {
             f.setColKernel({a.data(), a.size()});
             f.setRowKernel({a.data(), a.size()});
             // Set after the kernels, so that 4 replaces the size 3 that came from them.
             f.setKernelSize(4);
         }},
        {"size 0",
         [](CPUSeparableFilter& f, auto const& a, auto const&) {
             f.setColKernel({a.data(), a.size()});
             f.setRowKernel({a.data(), a.size()});
             f.setKernelSize(0);
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SinkRig<CPUSeparableFilter> rig("SeparableFilter");
        c.setup(*rig.filter, three, five);
        test::LogCapture::instance().take();
        EXPECT_EQ(rig.run(bufferOf(randomMat(8, 8, CV_32FC1, 1), 1)), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidParameter));
        auto const lines = test::LogCapture::instance().take();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().message, "Filter \"SeparableFilter\" failed: Invalid parameter");
    }
}

// The anchor goes to the image library as it stands: any negative anchor is the centre, and an
// anchor past the kernel is the library's own error, which leaves the run.
TEST(CPUSeparableFilter, PassesTheAnchorToTheImageLibrary) {
    cv::Mat const source = randomMat(9, 11, CV_32FC1, 3);
    std::vector<float> const kernel = {1.0f, 2.0f, 0.5f};
    // The last anchor, (0, 2), takes both ends of the range that a kernel of three values allows.
    for (cv::Point const anchor : {cv::Point(-2, -1), cv::Point(-5, -100), cv::Point(0, 2)}) {
        SCOPED_TRACE(::testing::Message() << anchor);
        SinkRig<CPUSeparableFilter> rig("SeparableFilter");
        rig.filter->setColKernel({kernel.data(), kernel.size()});
        rig.filter->setRowKernel({kernel.data(), kernel.size()});
        rig.filter->setAnchorX(anchor.x);
        rig.filter->setAnchorY(anchor.y);
        CPUBuffer const* out = rig.run(bufferOf(source, 1));
        ASSERT_NE(out, nullptr);
        cv::Mat const k(1, 3, CV_32FC1, const_cast<float*>(kernel.data()));
        cv::Mat expected;
        cv::sepFilter2D(source, expected, -1, k, k, anchor, 0.0, cv::BORDER_REFLECT_101);
        EXPECT_TRUE(sameMat(matOf(*out), expected));
    }
    SinkRig<CPUSeparableFilter> past("SeparableFilter");
    past.filter->setColKernel({kernel.data(), kernel.size()});
    past.filter->setRowKernel({kernel.data(), kernel.size()});
    // Three is the first position past the kernel's 0 to 2; the horizontal anchor keeps its
    // initial value, so the vertical one alone causes the error.
    past.filter->setAnchorY(3);
    EXPECT_THROW(past.run(bufferOf(source, 1)), cv::Exception);
    // The exception has to leave the run before anything is delivered.
    EXPECT_EQ(past.deliveries(), 0);
}

}  // namespace
}  // namespace quarn::filterChain
