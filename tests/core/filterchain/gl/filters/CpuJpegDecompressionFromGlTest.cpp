// The CPU JPEG decompression filter fed its streams as GL buffers, asynchronous and without a
// local copy: each stream is brought to the host into the filter's own buffer, which the decode
// started by one update still reads when the next update brings the next stream over.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/utility/CPUJpegDecompressionFilter.h"
#include "core/filterchain/cpu/utility/JpegDecoding.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/SinkRig.h"
#include "tests/support/GlFilterTestSupport.h"
#include "tests/support/JpegScans.h"

namespace quarn::filterChain {
namespace {

using quarn::testing::jpegscans::encodeWithScans;
using quarn::testing::jpegscans::jpegScan;
using test::glBufferOf;
using CpuJpegDecompressionFromGl = test::GlFilterTest;

cv::Mat streamRow(std::vector<std::uint8_t> const& stream) {
    return cv::Mat(1, static_cast<int>(stream.size()), CV_8UC1, const_cast<std::uint8_t*>(stream.data())).clone();
}

TEST_F(CpuJpegDecompressionFromGl, TheNextStreamIsBroughtOverOnlyOnceTheLastDecodeIsDone) {
    // A flat 4096 x 4096 picture, arithmetic-coded: a few kilobytes that keep the decoder busy,
    // then a longer stream, so that bringing it over replaces the bytes the first decode reads.
    std::vector<unsigned char> const flat(std::size_t{4096} * 4096, 77);
    auto const slow = encodeWithScans(flat, 4096, 4096, 1, {jpegScan({0}, 0, 63, 0, 0)}, true);
    cv::Mat noise(64, 64, CV_8UC1);
    cv::randu(noise, 0, 256);
    auto const next = encodeWithScans(std::vector<unsigned char>(noise.datastart, noise.dataend), 64, 64, 1,
                                      {jpegScan({0}, 0, 63, 0, 0)}, false);
    ASSERT_LT(slow.size(), next.size());
    CPUBuffer expected;
    ASSERT_EQ(detail::decodeJpeg(slow.data(), slow.size(), detail::JpegDecodeSettings{}, expected),
              detail::JpegDecodeStatus::decoded);

    auto first = glBufferOf(streamRow(slow), context);
    auto second = glBufferOf(streamRow(next), context);
    first->setFrameIndex(1);
    second->setFrameIndex(2);
    test::SinkRig<CPUJpegDecompressionFilter> rig("JpegDecompressionFilter");
    rig.filter->setIsAsync(true);
    ASSERT_NE(rig.run(*first), nullptr);
    CPUBuffer const* out = rig.run(*second);
    ASSERT_TRUE(isSuccess(rig.last)) << rig.last.code.message();
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(test::sameMat(test::matOf(*out), test::matOf(expected)));
    EXPECT_TRUE(isSuccess(rig.filter->waitForFinish()));
}

}  // namespace
}  // namespace quarn::filterChain
