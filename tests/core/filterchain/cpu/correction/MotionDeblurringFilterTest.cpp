// The motion deblurring filter: first frames, repeated frames, reset, its parameter table with
// the ranges it refuses, the kernel file at "kernelPath", and a frame blurred by its own model.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/correction/CPUMotionDeblurringFilter.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"
#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/utilities/Mio.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/core/filterchain/cpu/correction/MotionDeblurringFilterAccess.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::filterChain {

namespace {

using test::bufferOf;
using test::matOf;

// Owns one filter through its connector, which creates it by name and feeds it frames. A test that
// needs a stream with no history makes a new rig, because the previous frame, the last output and
// the kernel bank stay in the filter between runs.
struct DeblurRig {
    explicit DeblurRig(float maxMotion = 2.0f) : connector("CPUMotionDeblurringFilter") {
        connector.setParameter(Parameter("maxMotion", maxMotion));
    }
    // The cast result is dereferenced without a check, so the name given to the connector must
    // stay the one that creates this class. The reference is valid only while the rig lives.
    CPUMotionDeblurringFilter& filter() { return *dynamic_cast<CPUMotionDeblurringFilter*>(connector.getFilter()); }
    // Null means that the filter refused the frame, which the tests check as a result of its own;
    // a kernel file that cannot be read shows as an exception instead. Tests that need the pixels
    // after a later run clone them first.
    CPUBuffer const* run(CPUBuffer const& frame) {
        return dynamic_cast<CPUBuffer const*>(connector.updateIntoInlined(frame));
    }
    FilterBufferSinkConnector connector;
};

// A smooth sine pattern plus a checkerboard of tiles 9 columns wide and 11 rows high, so there are
// both gradients and hard edges to track. The values stay between 500 and 1500, which lets the
// scene convert to 16 bits without clipping.
cv::Mat deblurScene(int rows, int cols, double shiftColumns = 0.0) {
    cv::Mat scene(rows, cols, CV_32F);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            // A positive shift moves the content to the right: with a shift of 1, column 10 shows
            // what column 9 shows without it.
            double const x = c - shiftColumns;
            scene.at<float>(r, c) = static_cast<float>(1000 + 300 * std::sin(0.5 * x) * std::cos(0.3 * r) +
                                                       200 * ((static_cast<int>(std::floor(x / 9)) + r / 11) % 2));
        }
    }
    return scene;
}

TEST(MotionDeblurringFilter, FirstFramesRepeatsAndReset) {
    for (int type : {CV_16U, CV_32F}) {
        SCOPED_TRACE(type);
        DeblurRig rig;
        auto& filter = rig.filter();
        EXPECT_STREQ(test::makeCpuFilter<CPUMotionDeblurringFilter>("MotionDeblurringFilter")->getName(),
                     "MotionDeblurringFilter");
        EXPECT_STREQ(filter.getDescription(), "A motion deblurring filter");
        cv::Mat first;
        deblurScene(40, 48).convertTo(first, type);
        // The second argument is the frame's id. The filter tells a repeated frame from a new one
        // by it, so every new frame in a stream needs its own number.
        CPUBuffer one = bufferOf(first, 1);
        CPUBuffer const* out = rig.run(one);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(test::sameMat(matOf(*out), first));
        // With no previous frame there is no motion to estimate, so the frame passes unchanged and
        // the bank is not made yet.
        EXPECT_FALSE(MotionDeblurringFilterAccess::hasKernelBank(filter));

        cv::Mat second;
        deblurScene(40, 48, 1.0).convertTo(second, type);
        CPUBuffer two = bufferOf(second, 2);
        out = rig.run(two);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->pixelType, one.pixelType);
        // The second frame is the first one that needs the kernels, so the bank appears here.
        EXPECT_TRUE(MotionDeblurringFilterAccess::hasKernelBank(filter));
        // Cloned because the comparisons below run the filter again and need these pixels as they
        // are now.
        cv::Mat deblurred = matOf(*out).clone();
        EXPECT_FALSE(test::sameMat(deblurred, second));

        // The same frame again: the output of the last run, not recomputed.
        filter.setParameter(Parameter("sigma", 1.0f));  // its own value: the bank stays, nothing dirty
        EXPECT_TRUE(MotionDeblurringFilterAccess::hasKernelBank(filter));
        out = rig.run(two);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(test::sameMat(matOf(*out), deblurred));

        // reset drops the previous frame only: the same id is still not processed, a new frame
        // passes unchanged, and the bank stays.
        filter.reset();
        out = rig.run(two);
        EXPECT_TRUE(test::sameMat(matOf(*out), deblurred));
        // The content of the first frame under a new id: after the reset it counts as a first
        // frame and must come out as it went in.
        CPUBuffer three = bufferOf(first, 3);
        out = rig.run(three);
        EXPECT_TRUE(test::sameMat(matOf(*out), first));
        EXPECT_TRUE(MotionDeblurringFilterAccess::hasKernelBank(filter));

        // Another value drops the bank and makes the same frame count again.
        filter.setParameter(Parameter("sigma", 2.0f));
        EXPECT_FALSE(MotionDeblurringFilterAccess::hasKernelBank(filter));
        EXPECT_TRUE(filter.isDirty());
        // Frame 3 is now the previous frame, so this one is deblurred again and needs a new bank
        // for the changed sigma.
        CPUBuffer four = bufferOf(second, 4);
        ASSERT_NE(rig.run(four), nullptr);
        EXPECT_TRUE(MotionDeblurringFilterAccess::hasKernelBank(filter));
        // Frame 4 goes in again under its old id. With the bank dropped by the new value, only
        // real processing can bring it back, which the last check looks for.
        filter.setParameter(Parameter("regAlphaRI", 0.01f));
        out = rig.run(four);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(MotionDeblurringFilterAccess::hasKernelBank(filter));
    }
}

TEST(MotionDeblurringFilter, TheOutputPinDeclaresU16ButFramesKeepTheInputsType) {
    // The output pin declares u16c1 only; a frame still leaves in the input's pixel type, so an
    // f32c1 input gives f32c1.
    DeblurRig rig;
    // The cast gives null both for a missing pin and for a pin that is no output, so the assertion
    // below covers both.
    auto const* output = dynamic_cast<OutputPin const*>(rig.filter().getPin("output"));
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->getPixelTypes(), EnumFlags<PixelType>(PixelType::u16c1));
    // A single frame checks the pixel type on the pass-through path; the type of a deblurred frame
    // is checked in the test of repeats and reset.
    CPUBuffer frame = bufferOf(deblurScene(20, 24), 1);
    CPUBuffer const* out = rig.run(frame);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->pixelType, PixelType::f32c1);
}

// An update that fails on an unreadable kernel file leaves the stream as it was: the last frame
// pushed again gets the last output, also when the failed frame had another pixel type.
TEST(MotionDeblurringFilter, AFailedUpdateLeavesTheLastOutputAsItWas) {
    ::quarn::testing::ScratchDirectory directory;
    DeblurRig rig;
    // The file is never created in the fresh scratch folder, so loading it has to fail.
    rig.connector.setParameter(
        Parameter(std::string("kernelPath"), Parameter::ParameterValue(std::string(directory / "missing.mio"))));
    cv::Mat first;
    deblurScene(32, 32).convertTo(first, CV_16U);
    // The first frame has 16-bit pixels and the second has floats, so an output buffer already
    // switched to the type of the failed frame would show in the checks below.
    CPUBuffer one = bufferOf(first, 1), two = bufferOf(deblurScene(32, 32, 1.0), 2);
    // Passes in spite of the unreadable file, because a first frame needs no kernels.
    ASSERT_NE(rig.run(one), nullptr);
    EXPECT_THROW(rig.run(two), std::ios_base::failure);
    // Frame 1 must still count as the last one processed. Had the failed run recorded id 2, this
    // would be a new frame and would be deblurred instead of repeated.
    CPUBuffer const* out = rig.run(one);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->pixelType, PixelType::u16c1);
    EXPECT_TRUE(test::sameMat(matOf(*out), first));
}

// Compares the filter, which takes row-major frames, with the core function run directly on
// column-major arrays. The results must be equal, not just close, so whatever the filter does
// around the core may not change the arithmetic.
TEST(MotionDeblurringFilter, EveryHeightGivesTheCoresResult) {
    CPUMotionDeblurringFilter generator;
    detail::EmxReal32 const bank = detail::newEmxReal32(4);
    // These values must equal the filter's defaults, since the rig below sets only maxMotion; with
    // others the two sides would use different kernels.
    generator.GenerateMotionDeconvolutionKernels(2, 1.0f, 0.004f, 0.5f, bank.get());
    // 40 divides by 8, 42 only by 2, and 43 is odd, so heights with and without a remainder are
    // covered; the width of 37 is odd in each round.
    for (int rows : {40, 42, 43}) {
        SCOPED_TRACE(rows);
        int const cols = 37;
        cv::Mat const previous = deblurScene(rows, cols), current = deblurScene(rows, cols, 1.0);
        DeblurRig rig;
        CPUBuffer first = bufferOf(previous, 1), second = bufferOf(current, 2);
        ASSERT_NE(rig.run(first), nullptr);
        CPUBuffer const* out = rig.run(second);
        ASSERT_NE(out, nullptr);
        // The core on column-major copies: the transposes of the row-major matrices.
        cv::Mat previousColumns = previous.t(), currentColumns = current.t();
        // The extents are those of the frame, not of the transposed matrix: pixel (r, c) lies at r
        // + rows * c, which is where the transpose stores it.
        int const sizes[2] = {rows, cols};
        // The wrappers point at the pixels of the transposed matrices without copying them, so
        // those matrices must outlive the arrays; they are declared first for that.
        detail::EmxReal32 const currentArray(emxCreateWrapperND_real32_T(currentColumns.ptr<float>(), 2, sizes));
        detail::EmxReal32 const previousArray(emxCreateWrapperND_real32_T(previousColumns.ptr<float>(), 2, sizes));
        detail::EmxReal32 const expected = detail::newEmxReal32();
        // The current frame comes first and the previous one second, the reverse of the order in
        // which the filter receives them.
        CPUMotionDeblurringFilter::VideoMotionDeblurring(currentArray.get(), previousArray.get(), bank.get(), 2.0f,
                                                         expected.get());
        ASSERT_EQ(expected->sizes[0], rows);
        ASSERT_EQ(expected->sizes[1], cols);
        // The column-major result is viewed as a matrix of cols by rows and then transposed back,
        // which undoes the layout change made for the inputs.
        EXPECT_TRUE(test::sameMat(matOf(*out), cv::Mat(cols, rows, CV_32F, expected->elements).t()));
    }
}

TEST(MotionDeblurringFilter, SmallFramesAndOtherTypesAreRefused) {
    DeblurRig rig;
    // cv::Size takes the width first, so these are 14 columns by 40 rows and 40 columns by 14
    // rows: one short side is enough for a refusal.
    for (auto size : {cv::Size(14, 40), cv::Size(40, 14)}) {
        CPUBuffer frame = bufferOf(cv::Mat(size, CV_32F, cv::Scalar(1.0f)));
        EXPECT_EQ(rig.run(frame), nullptr) << size;
    }
    CPUBuffer bytes = bufferOf(cv::Mat(20, 20, CV_8U, cv::Scalar(1)));
    EXPECT_EQ(rig.run(bytes), nullptr);
    // A pin widened to u8c1 still refuses it: the kernels read and write 16-bit or float pixels.
    auto* input = dynamic_cast<InputPin*>(rig.filter().getPin("input"));
    ASSERT_NE(input, nullptr);
    input->setPixelTypes(EnumFlags<PixelType>(PixelType::u8c1, PixelType::u16c1, PixelType::f32c1));
    // Two frames with different ids, because a first frame that was wrongly kept would let the
    // second one reach the deblurring step.
    for (int repeat = 0; repeat < 2; ++repeat) {
        CPUBuffer const widened = bufferOf(cv::Mat(20, 20, CV_8U, cv::Scalar(repeat + 1)), repeat + 1);
        EXPECT_EQ(rig.run(widened), nullptr) << repeat;
    }
    // 15 is the smallest side accepted, one more than the sizes refused above.
    CPUBuffer smallest = bufferOf(cv::Mat(15, 15, CV_32F, cv::Scalar(1.0f)));
    EXPECT_NE(rig.run(smallest), nullptr);
}

TEST(MotionDeblurringFilter, ParameterTableAndRanges) {
    DeblurRig rig;
    auto& filter = rig.filter();
    EXPECT_EQ(filter.getParameterCount(), 5);
    // The order is part of the check: each name is expected at its own index. The first four
    // entries pair with the defaults below, and kernelPath is the only text.
    char const* const names[] = {"maxMotion", "sigma", "regAlphaRI", "sigmaPSF", "kernelPath"};
    float const defaults[] = {2.0f, 1.0f, 0.004f, 0.5f};
    for (int i = 0; i < 5; ++i) {
        Parameter p;
        filter.getParameter(i, p);
        EXPECT_STREQ(p.getName(), names[i]);
        if (i < 4) {
            EXPECT_EQ(p.getType(), Parameter::TYPE_FLOAT);
            EXPECT_EQ(p.getAsFloat(), defaults[i]);
        } else {
            EXPECT_EQ(p.getType(), Parameter::TYPE_STRING);
            EXPECT_STREQ(p.getAsString(), "");
        }
        Parameter byName;
        filter.getParameter(names[i], byName);
        EXPECT_EQ(byName.getType(), p.getType());
    }
    Parameter p;
    // One past the last index and one below the first.
    for (int index : {5, -1}) {
        EXPECT_EQ(::quarn::testing::thrownMessage<std::out_of_range>([&] { filter.getParameter(index, p); }),
                  "Parameter index is out of range, must be within: [0, 5)");
    }
    // The cast makes the argument a null name, which must give an exception and not be read as
    // text.
    EXPECT_EQ(::quarn::testing::thrownMessage<std::invalid_argument>(
                  [&] { filter.getParameter(static_cast<char const*>(nullptr), p); }),
              "Parameter name is empty");
    EXPECT_EQ(::quarn::testing::thrownMessage<std::invalid_argument>([&] { filter.getParameter("speed", p); }),
              "Unsupported parameter name: speed");
    EXPECT_EQ(
        ::quarn::testing::thrownMessage<std::invalid_argument>([&] { filter.setParameter(Parameter("speed", 1.0f)); }),
        "Unsupported parameter name: speed");

    struct Refused {
        char const* name;
        float value;
    };
    float const inf = std::numeric_limits<float>::infinity();
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // maxMotion takes whole numbers from 1 to 127, so both neighbours of that range and a fraction
    // are refused. The other three must be finite and above zero. NaN is listed because each
    // ordinary comparison with it is false, so a range check can easily let it through.
    Refused const refused[] = {{"maxMotion", 0.0f}, {"maxMotion", 128.0f}, {"maxMotion", 2.5f}, {"maxMotion", nan},
                               {"sigma", 0.0f},     {"sigma", -1.0f},      {"sigma", inf},      {"regAlphaRI", 0.0f},
                               {"regAlphaRI", nan}, {"sigmaPSF", 0.0f},    {"sigmaPSF", -inf}};
    // Cleared first, so that a refused value that still marks the filter as changed is noticed in
    // the loop.
    filter.setDirty(false);
    for (auto const& r : refused) {
        SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.value));
        std::string const message = ::quarn::testing::thrownMessage<std::invalid_argument>(
            [&] { filter.setParameter(Parameter(r.name, r.value)); });
        EXPECT_NE(message.find(r.name), std::string::npos) << message;
        EXPECT_FALSE(filter.isDirty());
    }
    // A kernel path that is no text is refused as well, instead of being read as a null text.
    EXPECT_EQ(::quarn::testing::thrownMessage<std::invalid_argument>(
                  [&] { filter.setParameter(Parameter("kernelPath", 1.0f)); }),
              "kernelPath must be a text");
    EXPECT_FALSE(filter.isDirty());
    // Refused values must not have been stored: the path is still empty and maxMotion still has
    // its default.
    filter.getParameter("kernelPath", p);
    EXPECT_STREQ(p.getAsString(), "");
    filter.getParameter("maxMotion", p);
    EXPECT_EQ(p.getAsFloat(), 2.0f);
    // Both ends of the allowed range are accepted.
    filter.setParameter(Parameter("maxMotion", 127.0f));
    filter.setParameter(Parameter("maxMotion", 1.0f));
    EXPECT_TRUE(filter.isDirty());
}

TEST(MotionDeblurringFilter, KernelFilesAreCheckedAndWrittenAfresh) {
    ::quarn::testing::ScratchDirectory directory;
    std::string const path = directory / "bank.mio";
    cv::Mat const a = deblurScene(32, 32), b = deblurScene(32, 32, 1.0);
    auto const withPath = [](DeblurRig& rig, std::string const& kernelPath) {
        rig.connector.setParameter(Parameter(std::string("kernelPath"), Parameter::ParameterValue(kernelPath)));
    };
    // Uses a new rig for each call, so every result depends on a bank that was loaded or generated
    // in that call. The output is cloned because the rig is destroyed on return.
    auto const deblur = [&](std::string const& kernelPath) {
        DeblurRig rig;
        withPath(rig, kernelPath);
        CPUBuffer first = bufferOf(a, 1), second = bufferOf(b, 2);
        EXPECT_NE(rig.run(first), nullptr);
        CPUBuffer const* out = rig.run(second);
        EXPECT_NE(out, nullptr);
        return out != nullptr ? matOf(*out).clone() : cv::Mat();
    };
    // Reads only the header. For a maxMotion of 2 the bank is 3 x 3 x 5 x 5, which is 225 floats
    // or 900 bytes. A leftover file with the .partial ending would mean that a write was not
    // finished.
    auto const expectWrittenBank = [&] {
        std::size_t bytes = 0;
        filesystem::mio::ElementType type{};
        int d[4] = {};
        filesystem::mio::loadHeader(path, bytes, type, d[0], d[1], d[2], d[3]);
        EXPECT_EQ(type, filesystem::mio::ElementType::float32);
        EXPECT_EQ(std::vector<int>(d, d + 4), (std::vector<int>{3, 3, 5, 5}));
        EXPECT_EQ(bytes, 225u * 4);
        EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
    };
    // The reference for the rest of the test: a bank made in memory, with no file involved.
    cv::Mat const generated = deblur("");

    // A file that cannot be read fails the update and leaves the stream as it was; the next
    // frame tries again and loads the file once it is there.
    {
        DeblurRig rig;
        withPath(rig, path);
        CPUBuffer first = bufferOf(a, 1), second = bufferOf(b, 2);
        ASSERT_NE(rig.run(first), nullptr);
        EXPECT_THROW(rig.run(second), std::ios_base::failure);
        EXPECT_FALSE(MotionDeblurringFilterAccess::hasKernelBank(rig.filter()));
        EXPECT_FALSE(std::filesystem::exists(path));
        // The same id fails again. Were the failed frame recorded as processed, this run would
        // quietly return the last output.
        EXPECT_THROW(rig.run(second), std::ios_base::failure);
        // This filter only produces the file: with its kernelPath set, generating the kernels also
        // writes them there. The arguments must match the defaults of the rig, or the loaded bank
        // would give another output than the generated one.
        CPUMotionDeblurringFilter writer;
        writer.setParameter(Parameter("kernelPath", path));
        detail::EmxReal32 const bank = detail::newEmxReal32(4);
        writer.GenerateMotionDeconvolutionKernels(2, 1.0f, 0.004f, 0.5f, bank.get());
        expectWrittenBank();
        // The frame that failed twice now goes through, without a reset or a new id.
        CPUBuffer const* out = rig.run(second);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(test::sameMat(matOf(*out), generated));
    }
    EXPECT_TRUE(test::sameMat(deblur(path), generated));  // loaded: the same output

    // A file cut short fails the update and stays as it is.
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string const content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the filter opens it. The eight bytes cut off are the size of two floats.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size() - 8));
    {
        DeblurRig rig;
        withPath(rig, path);
        CPUBuffer first = bufferOf(a, 1), second = bufferOf(b, 2);
        ASSERT_NE(rig.run(first), nullptr);
        EXPECT_THROW(rig.run(second), std::ios_base::failure);
        // An unchanged size shows that the damaged file was not replaced, unlike the readable
        // files of the wrong shape below.
        EXPECT_EQ(std::filesystem::file_size(path), content.size() - 8);
    }

    // A file that does not hold a bank of this shape is replaced by a generated one.
    std::vector<double> const wide(225, 7.0);
    std::vector<float> const narrow(225, 7.0f);
    int round = 0;
    for (auto const& spoil : std::vector<std::function<void()>>{
             [&] { filesystem::mio::save(path, wide.data(), filesystem::mio::ElementType::float64, 3, 3, 5, 5); },
             [&] { filesystem::mio::save(path, narrow.data(), filesystem::mio::ElementType::float32, 5, 5, 3, 3); },
             [&] { filesystem::mio::save(path, narrow.data(), filesystem::mio::ElementType::float32, 1, 9, 5, 5); }}) {
        SCOPED_TRACE(round++);
        spoil();
        // A bank full of sevens that was accepted by mistake would not give the generated output.
        EXPECT_TRUE(test::sameMat(deblur(path), generated));
        expectWrittenBank();
    }

    // No path: nothing is written anywhere, also not in the working folder.
    ::quarn::testing::ScratchDirectory workingFolder;
    auto const before = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is changed only around this one call
    // and put back before the check. A file written under a relative name would land in the empty
    // folder.
    std::filesystem::current_path(workingFolder.path());
    (void)deblur("");
    std::filesystem::current_path(before);
    EXPECT_TRUE(std::filesystem::is_empty(workingFolder.path()));
}

TEST(MotionDeblurringFilter, AFrameOfAnotherPixelTypeIsDeblurredAgainstThePrevious) {
    cv::Mat previous;
    deblurScene(32, 36).convertTo(previous, CV_16U);
    cv::Mat const current = deblurScene(32, 36, 1.0);
    cv::Mat previousFloat;
    // Made from the rounded 16-bit frame and not from the scene itself, so that both streams start
    // from the same pixel values and differ only in type.
    previous.convertTo(previousFloat, CV_32F);
    DeblurRig floats;
    CPUBuffer floatFirst = bufferOf(previousFloat, 1), floatSecond = bufferOf(current, 2);
    ASSERT_NE(floats.run(floatFirst), nullptr);
    CPUBuffer const* expected = floats.run(floatSecond);
    ASSERT_NE(expected, nullptr);
    cv::Mat const deblurred = matOf(*expected).clone();
    // Makes sure the reference was really deblurred; otherwise two streams that pass frames
    // through would also agree.
    ASSERT_FALSE(test::sameMat(deblurred, current));

    DeblurRig mixed;
    CPUBuffer first = bufferOf(previous, 1), second = bufferOf(current, 2);
    ASSERT_NE(mixed.run(first), nullptr);
    CPUBuffer const* out = mixed.run(second);
    ASSERT_NE(out, nullptr);
    // The output follows the type of the current frame, not that of the previous one.
    EXPECT_EQ(out->pixelType, PixelType::f32c1);
    EXPECT_TRUE(test::sameMat(matOf(*out), deblurred));
}

TEST(MotionDeblurringFilter, FrameBlurredByItsOwnModelComesOutSharper) {
    // The largest motion the bank covers. It must be at least the 3 columns used below.
    int const M = 5;
    int const rows = 64, cols = 80;
    cv::Mat const sharp = deblurScene(rows, cols, 0.0);
    // From this frame to the next the content moves 3 columns to the right, which is the motion
    // the blur is built from.
    cv::Mat const previous = deblurScene(rows, cols, -3.0);  // the scene 3 columns further left
    // The model's PSF for a motion of 3 columns, as a filtering kernel.
    CPUMotionDeblurringFilter model;
    detail::EmxReal const psfArray = detail::newEmxReal();
    // The spread of 0.5 equals the filter's default sigmaPSF, so the blur matches the kernels that
    // the rig below works with. The array must be filled before the next call, which turns it into
    // the PSF in place.
    MotionDeblurringFilterAccess::motionGaussian(M, 0.5, psfArray.get());
    double const motion[2] = {0.0, 3.0};
    model.MakeMotionPSF(psfArray.get(), 4 * M, motion);
    // Taken after the call, so the pointer stays right even if the array was given new storage
    // there.
    double const* const psf = psfArray->elements;
    // The PSF reaches 4 * M to each side of its centre: for M = 5 that is 20, so 41 x 41 values.
    int const o = 8 * M + 1;
    cv::Mat kernel(o, o, CV_64F);
    // Copies from column-major to row-major order: the value at row 20, column 21 comes from
    // element 20 + 41 * 21 = 881.
    for (int c = 0; c < o; ++c)
        for (int r = 0; r < o; ++r) kernel.at<double>(r, c) = psf[r + static_cast<std::size_t>(o) * c];
    cv::Mat blurred;
    cv::filter2D(sharp, blurred, CV_32F, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);

    DeblurRig rig(static_cast<float>(M));
    CPUBuffer first = bufferOf(previous, 1), second = bufferOf(blurred, 2);
    ASSERT_NE(rig.run(first), nullptr);
    CPUBuffer const* out = rig.run(second);
    ASSERT_NE(out, nullptr);
    // Leaves out 2 * M = 10 pixels on each side, where the replicated border affects the blur. Of
    // the 80 x 64 frame, 60 x 44 pixels remain.
    cv::Rect const inner(2 * M, 2 * M, cols - 4 * M, rows - 4 * M);
    // The peak of 2000 replaces OpenCV's default of 255, which suits 8-bit images. It enters both
    // figures alike, so it does not affect which one is larger.
    double const psnrBlurred = cv::PSNR(blurred(inner), sharp(inner), 2000.0);
    double const psnrDeblurred = cv::PSNR(matOf(*out)(inner), sharp(inner), 2000.0);
    std::cout << "[ deblur ] PSNR blurred " << psnrBlurred << " dB, deblurred " << psnrDeblurred << " dB (gain "
              << psnrDeblurred - psnrBlurred << " dB)\n";
    // Asks only for some gain; the line printed above shows how large it is.
    EXPECT_GT(psnrDeblurred, psnrBlurred);
}

}  // namespace
}  // namespace quarn::filterChain
