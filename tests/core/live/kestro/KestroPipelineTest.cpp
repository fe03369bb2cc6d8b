/*
 * Drives KestroPipeline directly, with no camera or stream around it, through its two chains:
 * getImage takes raw infrared samples and getDC takes JPEG bytes. Each chain needs setupPipeline
 * with a model and a device first; until then it returns null and logs a refusal. Tests then look
 * filters up by name to see which exist, which are linked into a pipeline and how they are set.
 * The filter makers near the top replace or narrow the process's factory, so that a test can take
 * away single filters or a whole device. The last test checks the visual chain's pixels against a
 * separate decode.
 */
#include <cstdint>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filterchain/Buffer.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/interfaces/correction/LensCorrectionFilter.h"
#include "core/filterchain/interfaces/denoise/VBM4DDenoiseFilter.h"
#include "core/filterchain/interfaces/superresolution/TrilateralFilter.h"
#include "core/live/kestro/CalibDataFiles.h"
#include "core/live/kestro/CameraFilesZip.h"
#include "core/live/kestro/KestroPipeline.h"
#include "tests/core/live/kestro/KestroArchives.h"
#include "tests/support/JpegAlone.h"
#include "tests/support/LogCapture.h"

namespace quarn::kestrotest {
namespace {

namespace fc = quarn::filterChain;
using fc::DeviceType;
using live::KestroPipeline;
using live::KestroType;

// The process's filter factory without the filters named (any device), or without any filter
// of one device.
KestroPipeline::FilterMaker makerWithout(std::set<std::string> interfaces, DeviceType lackingDevice = DeviceType::undefined) {
    // An empty pointer is how a maker reports that it cannot make a filter. Both arguments are
    // captured by value, because the maker is called after this function has returned. With
    // lackingDevice left undefined only the names count, and with an empty set only the device
    // does.
    return [interfaces, lackingDevice](DeviceType device, char const* name) -> fc::FilterPtr {
        if (interfaces.count(name) != 0 || (lackingDevice != DeviceType::undefined && device == lackingDevice)) return {};
        return fc::FilterFactory::instance().create(device, name, nullptr);
    };
}

// Every filter for every device: what a complete OpenGL ES installation would offer.
fc::FilterPtr anyDeviceFilter(DeviceType, char const* name) {
    // The requested device is ignored and a CPU filter handed out, so the choice of a device can
    // be tested on a machine that has no GPU filters at all.
    return fc::FilterFactory::instance().create(DeviceType::cpu, name, nullptr);
}

TEST(KestroPipeline, AModelChangeOnTheSameDeviceKeepsTheFiltersAndTheirSettings) {
    KestroPipeline pipeline;
    pipeline.setupPipeline(KestroType::seriesC, DeviceType::cpu);
    // Kept as the identity to compare after the second set-up: the same address afterwards means
    // that the filter was neither replaced nor dropped.
    fc::Filter* const denoise = pipeline.findFilter("VBM4DDenoiseFilter");
    ASSERT_NE(denoise, nullptr);
    pipeline.setupPipeline(KestroType::seriesA, DeviceType::cpu);
    EXPECT_EQ(pipeline.findFilter("VBM4DDenoiseFilter"), denoise);
    EXPECT_EQ(pipeline.getCurrentDeviceType(), DeviceType::cpu);
    // The cast yields null both for a missing filter and for one of another type, so the single
    // assertion below covers both.
    auto* trilateral = dynamic_cast<fc::TrilateralFilter*>(pipeline.findFilter("TrilateralFilter"));
    ASSERT_NE(trilateral, nullptr);
    EXPECT_EQ(trilateral->getNumIterations(), 1);
    EXPECT_TRUE(trilateral->getUseIterative());
    auto* vbm4d = dynamic_cast<fc::VBM4DDenoiseFilter*>(denoise);
    // These settings are read after the change from seriesC to seriesA, so they hold for a filter
    // that was kept, not only for one just made.
    EXPECT_EQ(vbm4d->getMaxFrames(), 8);
    EXPECT_EQ(vbm4d->getStepSize(), 4);
}

TEST(KestroPipeline, AnotherModelGetsTheSharedFiltersButNoChain) {
    KestroPipeline pipeline;
    // The known model comes first so that its filters exist; the unknown model then has something
    // to detach.
    pipeline.setupPipeline(KestroType::seriesC, DeviceType::cpu);
    pipeline.setupPipeline(KestroType::unknown, DeviceType::cpu);
    fc::Filter* const denoise = pipeline.findFilter("VBM4DDenoiseFilter");
    fc::Filter* const lens = pipeline.findFilter("LensCorrectionFilter");
    ASSERT_NE(denoise, nullptr);
    ASSERT_NE(lens, nullptr);
    EXPECT_NE(denoise->getPipeline(), nullptr);
    // Both shared filters must hang in one and the same pipeline object; two separate non-null
    // pipelines would fail here.
    EXPECT_EQ(lens->getPipeline(), denoise->getPipeline());
    for (char const* modelFilter : {"VideoSuperresolutionFilter", "IbpFilter", "ResizeFilter", "TrilateralFilter"}) {
        SCOPED_TRACE(modelFilter);
        ASSERT_NE(pipeline.findFilter(modelFilter), nullptr);
        // A detached filter can still be found by name but belongs to no pipeline, so a non-null
        // findFilter alone does not show that a filter takes part in a chain.
        EXPECT_EQ(pipeline.findFilter(modelFilter)->getPipeline(), nullptr);
    }

    // Neither the reconnected pipeline (its earlier entry pin is gone) nor a fresh one runs.
    KestroPipeline fresh;
    // 120 rows of 160 samples at two bytes each, 38400 bytes. The content does not matter, since
    // both calls are to be refused.
    std::vector<std::uint16_t> const pixels(120 * 160, 1000);
    auto const* const raw = reinterpret_cast<std::uint8_t const*>(pixels.data());
    auto lines = quarn::filterChain::test::linesLoggedBy([&] {
        EXPECT_EQ(pipeline.getImage(raw, 240, 120, 160), nullptr);
        // Set up inside the capture, so a line logged by the set-up itself would raise the count
        // above the two refusals expected.
        fresh.setupPipeline(KestroType::unknown, DeviceType::cpu);
        EXPECT_EQ(fresh.getImage(raw, 240, 120, 160), nullptr);
    });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "Kestro IR pipeline was not correctly initialized");
    EXPECT_EQ(lines[1].message, "Kestro IR pipeline was not correctly initialized");
    ASSERT_NE(fresh.findFilter("VBM4DDenoiseFilter"), nullptr);
    EXPECT_NE(fresh.findFilter("VBM4DDenoiseFilter")->getPipeline(), nullptr);
}

TEST(KestroPipeline, RefusesToRunBeforeItIsSetUp) {
    KestroPipeline pipeline;
    std::vector<std::uint8_t> const bytes(64, 0);
    auto lines = quarn::filterChain::test::linesLoggedBy([&] {
        EXPECT_EQ(pipeline.getImage(bytes.data(), 8, 4, 8), nullptr);
        EXPECT_EQ(pipeline.getDC(bytes.data(), 64, 64, 1), nullptr);
    });
    // An assertion rather than an expectation, because the next lines index the list. The order of
    // the lines is the order of the calls: infrared first, then visual.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "Kestro IR pipeline was not correctly initialized");
    EXPECT_EQ(lines[1].message, "Kestro DC pipeline was not correctly initialized");
}

TEST(KestroPipeline, ALensCorrectionMapSwitchesTheCorrectionOn) {
    std::vector<char> const archive(live::CameraFiles_zip, live::CameraFiles_zip + live::CameraFiles_zip_len);
    // The result owns the map that the first case only views through a span, so it has to outlive
    // the loop.
    auto const files = live::extractCalibDataFiles(span<char const>(archive.data(), archive.size()));
    ASSERT_TRUE(files);
    KestroPipeline pipeline;
    pipeline.setupPipeline(KestroType::seriesC, DeviceType::cpu);
    auto* lens = pipeline.findFilter("LensCorrectionFilter");
    ASSERT_NE(lens, nullptr);
    std::vector<std::uint8_t> const invalid(100, 7);
    struct Case {
        char const* label;
        span<std::uint8_t const> map;
        bool active;
    };
    // The order matters: the valid map switches the filter on, so the empty one has to switch it
    // off again rather than find it off already. The last case shows that a hundred meaningless
    // bytes do not switch it back on.
    Case const cases[] = {{"valid", span<std::uint8_t const>(files->lcfMap), true},
                          {"empty", {}, false},
                          {"no detector map", span<std::uint8_t const>(invalid), false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        pipeline.loadLcf(c.map);
        EXPECT_EQ(lens->isActive(), c.active);
    }
}

TEST(KestroPipeline, PrefersADeviceOnlyWhenEveryFilterOfBothChainsExistsForIt) {
    // With every filter on offer OpenGL wins; with the same flags and OpenGL taken away, the next
    // choice below is OpenCL.
    EXPECT_EQ(KestroPipeline::choosePreferredDeviceType(&anyDeviceFilter, true, true, true), DeviceType::gpuOpengl);
    auto const withoutOpenGl = [](DeviceType device, char const* name) {
        return device == DeviceType::gpuOpengl ? fc::FilterPtr() : anyDeviceFilter(device, name);
    };
    EXPECT_EQ(KestroPipeline::choosePreferredDeviceType(withoutOpenGl, true, true, true), DeviceType::gpuOpencl);
    // This maker asks the real factory, unlike the two above. With the second flag false and no
    // OpenGL filters, the CPU is left.
    EXPECT_EQ(KestroPipeline::choosePreferredDeviceType(makerWithout({}, DeviceType::gpuOpengl), true, false, true),
              DeviceType::cpu);
    auto const missing = KestroPipeline::missingFilters(makerWithout({"RotateFilter"}), DeviceType::cpu, true);
    // Comparing the whole list also shows that the factory makes each other required filter for
    // the CPU, and that a missing one is listed once, as its name and the device in brackets.
    EXPECT_EQ(missing, std::vector<std::string>{"RotateFilter (cpu)"});
}

// A filter the factory cannot make fails the set-up (and so the start that makes it) with the
// pipeline's own refusal, in either chain, and leaves no device chosen.
TEST(KestroPipeline, AFilterThatCannotBeMadeFailsTheSetUp) {
    for (char const* absent : {"IbpFilter", "RotateFilter"}) {
        SCOPED_TRACE(absent);
        KestroPipeline pipeline(makerWithout({absent}));
        // Only this exception type is caught; another one would leave the test body and be
        // reported by the test framework as a failure.
        try {
            pipeline.setupPipeline(KestroType::seriesC, DeviceType::cpu);
            ADD_FAILURE() << "the set-up went through";
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), "Filter is nullptr");
        }
        // So that the next start sets up, and fails, again.
        EXPECT_EQ(pipeline.getCurrentDeviceType(), DeviceType::undefined);
    }
}

TEST(KestroPipeline, TheVisualChainDecodesTheJpegAndTurnsItUpright) {
    int const width = 64;
    int const height = 48;
    std::vector<unsigned char> rgb(static_cast<size_t>(width * height * 3));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* pixel = &rgb[static_cast<size_t>(y * width + x) * 3];
            // No channel wraps: red ends at 3 * 63 = 189, green at 4 * 47 = 188, and blue falls
            // from 200 to 200 - 126 - 47 = 27. The gradients differ along x and y, so a mirrored
            // image or a turn the wrong way gives mismatches.
            pixel[0] = static_cast<unsigned char>(3 * x);
            pixel[1] = static_cast<unsigned char>(4 * y);
            pixel[2] = static_cast<unsigned char>(200 - 2 * x - y);
        }
    }
    quarn::testing::jpegalone::EncodeJob job{rgb.data(), width, height, 3, JCS_RGB, 95, nullptr, 0, nullptr, 0};
    ASSERT_TRUE(quarn::testing::jpegalone::encodeRaw(&job));
    // The encoder's buffer has to be released with free by the caller, hence the copy first.
    std::vector<std::uint8_t> const jpeg(job.out, job.out + job.size);
    std::free(job.out);

    // libjpeg-turbo's own decode is the oracle. The pipeline keeps the image in YCbCr, as FFF
    // images carry it, and decodes with the floating-point DCT, which differs from the oracle's
    // integer DCT by a step or two.
    quarn::testing::jpegalone::DecodeJob decode{jpeg.data(), jpeg.size(), 1, JCS_YCbCr, nullptr, 0, 0, 0};
    ASSERT_TRUE(quarn::testing::jpegalone::decodeRaw(&decode));
    // YCbCr without subsampling takes three bytes per pixel like RGB, so the decoded size equals
    // that of rgb: 64 * 48 * 3 = 9216 bytes.
    std::vector<std::uint8_t> const ycc(decode.out, decode.out + rgb.size());
    std::free(decode.out);

    KestroPipeline pipeline;
    pipeline.setupPipeline(KestroType::seriesC, DeviceType::cpu);
    // The decoder runs asynchronously over a ring of three buffers: the third run delivers the
    // first decode.
    fc::Buffer const* visual = nullptr;
    for (int run = 0; run < 3; ++run) {
        // Every run gets the same JPEG, so the result does not depend on which of the runs a
        // delivered image came from.
        visual = pipeline.getDC(jpeg.data(), static_cast<int>(jpeg.size()), static_cast<int>(jpeg.size()), 1);
    }
    ASSERT_NE(visual, nullptr);
    // The sides are swapped, 48 wide and 64 high. The loops below derive offsets into ycc from
    // these sizes, so a wrong size has to end the test here.
    ASSERT_EQ(visual->width, height);
    ASSERT_EQ(visual->height, width);
    // A quarter turn clockwise: output row r, column c is source row height - 1 - c, column r.
    int mismatches = 0;
    for (int r = 0; r < visual->height; ++r) {
        // The row pointer is fetched anew for each row, so the comparison assumes nothing about
        // padding between rows.
        auto const* row = static_cast<std::uint8_t const*>(visual->getData(0, r));
        for (int c = 0; c < visual->width; ++c) {
            // For r = 0, c = 0 this is source row 47, column 0, offset 47 * 64 * 3 = 9024: the
            // bottom left corner lands at the top left. For r = 0, c = 47 it is offset 0, so the
            // source's top left lands at the top right.
            size_t const source = (static_cast<size_t>(height - 1 - c) * width + r) * 3;
            for (int k = 0; k < 3; ++k) {
                // Mismatches are counted instead of expected one by one, so a wrong turn gives one
                // number and not thousands of messages.
                if (std::abs(row[c * 3 + k] - ycc[source + k]) > 2) ++mismatches;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace quarn::kestrotest
