// The CPU lens distortion filter: the identity at k = 0, the fixed corner and radius, the mesh
// and its one-based sampling against lens_oracle.py, rounding of 16-bit results, mesh rebuilds
// and the refusals.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <sstream>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/correction/CPULensDistortionFilter.h"
#include "tests/core/filterchain/cpu/PythonOracle.h"
#include "tests/core/filterchain/cpu/SinkRig.h"

namespace quarn::filterChain {
namespace {

using LensDistortionRig = test::SinkRig<CPULensDistortionFilter>;

// The filter's f32c1 result for an image and k, from a fresh filter.
cv::Mat lensDistorted(cv::Mat const& image, float k) {
    // A new rig for each call means a new filter, so no mesh built for an earlier size or k can
    // reach the result.
    LensDistortionRig rig("LensDistortionFilter");
    rig.filter->setK(k);
    CPUBuffer input = test::bufferOf(image);
    CPUBuffer* out = rig.run(input);
    EXPECT_NE(out, nullptr);
    // The clone gives the caller pixels that do not depend on the rig, which is destroyed on
    // return.
    return out == nullptr ? cv::Mat() : test::matOf(*out).clone();
}

// The image whose pixel (r, c) holds the one-based column c (or row r): sampled bilinearly it
// gives back the sampling position itself.
cv::Mat lensRamp(int rows, int cols, bool alongRows) {
    cv::Mat ramp(rows, cols, CV_32FC1);
    for (int r = 0; r < rows; ++r) {
        // Pixel (14, 25) holds 26 in the column ramp and 15 in the row ramp. Bilinear weights
        // reproduce such a linear image: a sample at column 20.25 gives 0.75 * 20 + 0.25 * 21 =
        // 20.25.
        for (int c = 0; c < cols; ++c) ramp.at<float>(r, c) = static_cast<float>(alongRows ? r + 1 : c + 1);
    }
    return ramp;
}

TEST(CPULensDistortionFilter, ZeroCoefficientIsTheIdentityForEveryType) {
    for (int type : {CV_32FC1, CV_16UC1, CV_8UC1}) {
        SCOPED_TRACE(type);
        cv::Mat const image = test::randomMat(30, 40, type, 2);
        LensDistortionRig rig("LensDistortionFilter");
        rig.filter->setK(0.0f);
        CPUBuffer input = test::bufferOf(image);
        CPUBuffer* out = rig.run(input);
        ASSERT_NE(out, nullptr);
        // Integer images differ by whole numbers, so a bound of 1e-9 demands equality; float
        // images may keep a small interpolation error.
        EXPECT_LT(cv::norm(test::matOf(*out), image, cv::NORM_INF), type == CV_32FC1 ? 5e-3 : 1e-9);
    }
}

TEST(CPULensDistortionFilter, KeepsTheCornerForPositiveAndTheInnerRadiusForNegativeK) {
    cv::Mat const columns = lensRamp(30, 40, false);
    cv::Mat const rows = lensRamp(30, 40, true);
    cv::Mat const x = lensDistorted(columns, 0.3f);
    cv::Mat const y = lensDistorted(rows, 0.3f);
    EXPECT_NEAR(x.at<float>(0, 0), 1.0f, 1e-5);
    EXPECT_NEAR(y.at<float>(0, 0), 1.0f, 1e-5);
    // Index (14, 25) is one-based row 15, column 26, six columns right of the centre (20, 15). A
    // positive k must therefore sample a column less than six away from 20.
    EXPECT_LT(std::fabs(x.at<float>(14, 25) - 20.0f), 26.0f - 20.0f) << "inner pixels sample nearer the centre";

    // Pixel (row 15, column 35), one-based: 15 to the right of the centre (20, 15), the radius
    // min(40, 30) / 2.
    cv::Mat const xn = lensDistorted(columns, -0.2f);
    cv::Mat const yn = lensDistorted(rows, -0.2f);
    // Column 35 lies exactly on the fixed radius, 35 - 20 = 15 = min(40, 30) / 2, so the pixel
    // must sample itself. Its row is the centre row, which leaves y at 15.
    EXPECT_NEAR(xn.at<float>(14, 34), 35.0f, 1e-4);
    EXPECT_NEAR(yn.at<float>(14, 34), 15.0f, 1e-4);
}

TEST(CPULensDistortionFilter, MeshAndSamplingMatchThePythonRecomputation) {
    cv::Mat const image = test::randomMat(7, 9, CV_32FC1, 13);
    for (float k : {0.3f, -0.2f}) {
        SCOPED_TRACE(k);
        std::ostringstream request;
        // Nine significant digits are enough for a float to survive the trip through decimal text,
        // so the oracle starts from the same pixels as the filter.
        request.precision(9);
        // The width goes first, then the height: 9 columns and 7 rows, the reverse of the (rows,
        // cols) order of cv::Mat.
        request << 9 << " " << 7 << " " << k << "\n";
        for (int r = 0; r < 7; ++r) {
            for (int c = 0; c < 9; ++c) request << image.at<float>(r, c) << " ";
            request << "\n";
        }
        std::istringstream answer(test::runPythonOracle("lens_oracle.py", request.str()));
        std::vector<double> const xs = test::pythonOracleLine(answer, "X");
        std::vector<double> const ys = test::pythonOracleLine(answer, "Y");
        std::vector<double> const out = test::pythonOracleLine(answer, "out");
        // One value for each of the 7 * 9 pixels; the assertion stops the test before the loop
        // below could index past a shorter answer.
        ASSERT_EQ(out.size(), 63u);
        cv::Mat const result = lensDistorted(image, k);
        // The ramps turn the filter's output into its sampling coordinates, so the mesh is
        // compared without access to the filter's internals.
        cv::Mat const x = lensDistorted(lensRamp(7, 9, false), k);
        cv::Mat const y = lensDistorted(lensRamp(7, 9, true), k);
        for (int i = 0; i < 63; ++i) {
            // The oracle's values are row by row: i = 13 is row 13 / 9 = 1, column 13 % 9 = 4. The
            // pixels must agree to within a few float steps, while the coordinates, read back
            // through interpolation, get an absolute tolerance.
            EXPECT_FLOAT_EQ(result.at<float>(i / 9, i % 9), static_cast<float>(out[i])) << i;
            EXPECT_NEAR(x.at<float>(i / 9, i % 9), xs[i], 1e-4) << i;
            EXPECT_NEAR(y.at<float>(i / 9, i % 9), ys[i], 1e-4) << i;
        }
    }
}

TEST(CPULensDistortionFilter, SixteenBitResultsAreRoundedAndInPlaceRewritesTheInput) {
    cv::Mat const image = test::randomMat(30, 40, CV_16UC1, 6);
    cv::Mat floats;
    image.convertTo(floats, CV_32F);
    cv::Mat expected;
    // The expected image is the float result for the same pixel values, converted at the end:
    // convertTo rounds to the nearest integer and saturates. A filter that truncated would come
    // out one lower wherever the fraction is above one half.
    lensDistorted(floats, 0.25f).convertTo(expected, CV_16U);
    // Makes sure that this k really moves pixels; otherwise a filter that only copied its input
    // would pass the comparisons below.
    EXPECT_GT(cv::norm(expected, image, cv::NORM_INF), 0.0);

    LensDistortionRig rig("LensDistortionFilter");
    rig.filter->setK(0.25f);
    CPUBuffer input = test::bufferOf(image);
    CPUBuffer* out = rig.run(input);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->pixelType, PixelType::u16c1);
    EXPECT_TRUE(test::sameMat(test::matOf(*out), expected));

    CPUBuffer inPlace = test::bufferOf(image, 2);
    rig.filter->setInline(true);
    // The returned pointer must be the input buffer itself. Output pixels sample other positions
    // of the input, so a pass that read pixels it had already overwritten would not match the
    // result of the separate output.
    EXPECT_EQ(rig.runInPlace(inPlace), &inPlace);
    EXPECT_TRUE(test::sameMat(test::matOf(inPlace), expected));
}

TEST(CPULensDistortionFilter, ASizeChangeRebuildsTheMeshAndANewKWaitsForReset) {
    LensDistortionRig rig("LensDistortionFilter");
    rig.filter->setK(0.2f);
    cv::Mat const small = test::randomMat(30, 40, CV_32FC1, 7);
    cv::Mat const large = test::randomMat(50, 60, CV_32FC1, 8);
    CPUBuffer first = test::bufferOf(small, 1);
    // This run builds the mesh for 30 x 40 and k = 0.2, which the larger frame must not reuse.
    ASSERT_NE(rig.run(first), nullptr);

    CPUBuffer second = test::bufferOf(large, 2);
    CPUBuffer* out = rig.run(second);
    ASSERT_NE(out, nullptr);
    // The reference comes from a fresh filter that has only seen the 50 x 60 size.
    EXPECT_TRUE(test::sameMat(test::matOf(*out), lensDistorted(large, 0.2f))) << "a larger frame";

    // A new k marks the filter dirty: the same frame is processed again, through the old mesh.
    rig.filter->setK(-0.1f);
    out = rig.run(second);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(test::sameMat(test::matOf(*out), lensDistorted(large, 0.2f))) << "a new k before reset";

    // After reset the frame with the same id must be processed once more, now through a mesh built
    // from k = -0.1.
    rig.filter->reset();
    out = rig.run(second);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(test::sameMat(test::matOf(*out), lensDistorted(large, -0.1f))) << "after reset";
}

TEST(CPULensDistortionFilter, RefusesWhatItCannotSample) {
    struct Case {
        char const* name;
        cv::Mat image;
    };
    // Bilinear sampling interpolates between two rows and two columns, which a single row or
    // column cannot supply; the third image is large enough but has three channels.
    Case const cases[] = {
        {"one row", cv::Mat(1, 10, CV_32FC1, cv::Scalar(1))},
        {"one column", cv::Mat(10, 1, CV_16UC1, cv::Scalar(1))},
        {"u8c3", cv::Mat(10, 10, CV_8UC3, cv::Scalar(1, 2, 3))},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        LensDistortionRig rig("LensDistortionFilter");
        CPUBuffer input = test::bufferOf(c.image);
        EXPECT_EQ(rig.run(input), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
    }
    LensDistortionRig rig("LensDistortionFilter");
    EXPECT_STREQ(rig.filter->getDescription(), "A filter that applies a lens correction map on the IR data");
    EXPECT_EQ(rig.filter->getParameterCount(), 1);
    // The default k is 1, not the identity value 0, so an undistorted result has to be asked for
    // with setK(0).
    EXPECT_FLOAT_EQ(rig.filter->getParameter("k").getAsFloat(), 1.0f);
}

}  // namespace
}  // namespace quarn::filterChain
