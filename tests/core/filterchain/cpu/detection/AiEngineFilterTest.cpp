// The CPU neural-network engine on models the tests write: box decoding, labels, suppression,
// the refusals of inputs and outputs it cannot use, and models that cannot be read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "core/filterchain/cpu/detection/CPUAiEngineFilter.h"
#include "tests/core/filterchain/cpu/AiFilterRig.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using EngineRig = test::AiFilterRig<CPUAiEngineFilter>;
using EngineRow = std::vector<float>;  // image, class id, confidence, left, top, right, bottom

// A model whose output is the rows as [1, 1, R, 7].
std::string engineRowsModel(std::vector<EngineRow> const& rows) {
    // The rows are flattened in order into one list, so row r starts at index 7 * r. Each row must
    // hold exactly seven values, or the list no longer fills the declared shape.
    std::vector<float> values;
    // The row count goes into the shape through a cast because braces reject narrowing from size_t
    // to int64_t.
    for (auto const& row : rows) values.insert(values.end(), row.begin(), row.end());
    return test::constantOutputsModel(
        {1, 3, 8, 8}, {{"detections", {1, 1, static_cast<std::int64_t>(rows.size()), 7}, values}});
}

// Writes the model and its class names under one stem. A test that loads several models into one
// rig passes different names, so that a later model does not share a file with an earlier one.
AiModelFile engineModelOf(EngineRig& rig, std::vector<EngineRow> const& rows, std::string const& classText,
                          std::string const& name = "engine") {
    AiModelFile model;
    model.modelPath = rig.writeFile(name + ".onnx", engineRowsModel(rows));
    model.classFile = rig.writeFile(name + ".txt", classText);
    model.metadataType = 3;
    // Matches the 8 by 8 input that engineRowsModel declares. Box coordinates do not depend on it:
    // they are fractions that the filter scales to the frame.
    model.inputSize = cv::Size(8, 8);
    return model;
}

// A model whose one output has the given shape and values, decoded as boxes.
AiModelFile outputShapedModel(EngineRig& rig, std::vector<std::int64_t> const& shape, std::vector<float> const& values) {
    // The number of values has to equal the product of the shape, for example 1 * 1 * 2 * 6 = 12.
    // No class file is set, since the tests using this helper expect the run to throw before any
    // label could be checked.
    AiModelFile model;
    model.modelPath = rig.writeFile("odd.onnx", test::constantOutputsModel({1, 3, 8, 8}, {{"out", shape, values}}));
    model.metadataType = 3;
    model.inputSize = cv::Size(8, 8);
    return model;
}

// Corners are in pixels of the frame given to the filter, not of the network input.
struct ExpectedBox {
    char const* label;
    int classId;
    int left, top, right, bottom;
};

TEST(CPUAiEngineFilter, DecodesRowsAboveTheThresholdIntoLabelledBoxes) {
    struct Case {
        char const* name;
        std::vector<EngineRow> rows;
        bool suppress;
        std::vector<ExpectedBox> expected;
    };
    // On the 640 by 480 frame below, this becomes left 0.1 * 640 = 64, top 0.2 * 480 = 96, right
    // 0.3 * 640 = 192 and bottom 0.4 * 480 = 192. Its score of 0.96 lies just above the 0.95 that
    // the first case expects to be dropped.
    EngineRow const tenToThirty{0, 1, 0.96f, 0.1f, 0.2f, 0.3f, 0.4f};
    // Class ids are truncated, so 1.7 becomes 1 and reads "cat"; with two names in the file, 0, -1
    // and 3 have no label but keep their id and box. With suppression the result comes in order of
    // score: 0.98 first, then 0.97, while the 0.96 row is lost to the identical 0.97 box although
    // its class differs. In the last case NaN turns into 0, and the huge coordinates end at the
    // limits of int instead of overflowing.
    Case const cases[] = {
        {"confidence equal to the threshold is dropped",
         {{0, 1, 0.95f, 0.1f, 0.1f, 0.2f, 0.2f}, tenToThirty},
         false,
         {{"cat", 1, 64, 96, 192, 192}}},
        {"labels count from 1 and beyond the file are undefined",
         {{0, 0, 0.99f, 0, 0, 0.1f, 0.1f},
          {0, -1, 0.99f, 0, 0, 0.1f, 0.1f},
          {0, 2, 0.99f, 0, 0, 0.1f, 0.1f},
          {0, 3, 0.99f, 0, 0, 0.1f, 0.1f},
          {0, 1.7f, 0.99f, 0, 0, 0.1f, 0.1f}},
         false,
         {{"undefined", 0, 0, 0, 64, 48},
          {"undefined", -1, 0, 0, 64, 48},
          {"dog", 2, 0, 0, 64, 48},
          {"undefined", 3, 0, 0, 64, 48},
          {"cat", 1, 0, 0, 64, 48}}},
        {"without suppression overlapping boxes of two classes stay",
         {tenToThirty, {0, 2, 0.97f, 0.1f, 0.2f, 0.3f, 0.4f}},
         false,
         {{"cat", 1, 64, 96, 192, 192}, {"dog", 2, 64, 96, 192, 192}}},
        {"suppression ignores the class and keeps the higher score",
         {tenToThirty, {0, 2, 0.97f, 0.1f, 0.2f, 0.3f, 0.4f}, {0, 1, 0.98f, 0.6f, 0.6f, 0.7f, 0.7f}},
         true,
         {{"cat", 1, 384, 288, 448, 336}, {"dog", 2, 64, 96, 192, 192}}},
        {"NaN and huge values saturate, a NaN score is dropped",
         {{0, std::nanf(""), 0.99f, std::nanf(""), -1e30f, 1e30f, std::nanf("")},
          {0, 1, std::nanf(""), 0, 0, 0.1f, 0.1f}},
         true,
         {{"undefined", 0, 0, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 0}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps models, suppression settings and delivered results from
        // leaking into the next one.
        EngineRig rig("AiEngineFilter");
        rig.filter->setModel(engineModelOf(rig, c.rows, "cat\ndog"));
        rig.filter->setEnableNonMaximumSuppression(c.suppress);
        // Width and height differ from each other and from the network's 8 by 8, so swapped axes
        // or scaling to the wrong size would show up in the expected pixels.
        AiMetadata const* out = rig.run(test::colourFrameOf(640, 480, ColorSpaceType::rgb));
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(isSuccess(rig.last));
        auto const& boxes = test::boxesOf(*out);
        // Fatal on purpose: the loop indexes both lists by the same i, so a difference in length
        // must end the test first.
        ASSERT_EQ(boxes.size(), c.expected.size());
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(boxes[i].label, c.expected[i].label);
            EXPECT_EQ(boxes[i].classId, c.expected[i].classId);
            EXPECT_EQ(boxes[i].left, c.expected[i].left);
            EXPECT_EQ(boxes[i].top, c.expected[i].top);
            EXPECT_EQ(boxes[i].right, c.expected[i].right);
            EXPECT_EQ(boxes[i].bottom, c.expected[i].bottom);
            // A row carries no tracking id, distance or features, so these fields must hold the
            // same fixed values for each box.
            EXPECT_EQ(boxes[i].id, 0);
            EXPECT_EQ(boxes[i].distance, 1.0);
            EXPECT_TRUE(boxes[i].features.empty());
        }
    }
}

TEST(CPUAiEngineFilter, EveryFrameIsComputedAndAnotherModelReplacesBoxesAndLabels) {
    EngineRig rig("AiEngineFilter");
    rig.filter->setModel(engineModelOf(rig, {{0, 2, 0.99f, 0, 0, 0.5f, 0.5f}}, "cat\ndog", "first"));
    // One buffer serves all three runs, so a result cached by frame would show the previous
    // model's boxes.
    CPUBuffer const frame = test::colourFrameOf(64, 48, ColorSpaceType::bgr);
    AiMetadata const* first = rig.run(frame);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(test::boxesOf(*first).size(), 1u);
    EXPECT_EQ(test::boxesOf(*first)[0].label, "dog");
    // The result takes over the index of the frame it was computed from.
    EXPECT_EQ(first->getFrameIndex(), frame.getFrameIndex());

    // The same buffer again, now under a model with one class name: computed again.
    rig.filter->setModel(engineModelOf(rig, {{0, 2, 0.99f, 0, 0, 0.5f, 0.5f}, {0, 1, 0.99f, 0, 0, 0.5f, 0.5f}},
                                       "bird", "second"));
    AiMetadata const* second = rig.run(frame);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(test::boxesOf(*second).size(), 2u);
    // Class 2 was "dog" under the first model. The new file has a single name, so "undefined"
    // proves that the old names were discarded and not merely overwritten from the front.
    EXPECT_EQ(test::boxesOf(*second)[0].label, "undefined");
    EXPECT_EQ(test::boxesOf(*second)[1].label, "bird");

    // Nothing above the threshold: an empty list, not the previous boxes.
    rig.filter->setModel(engineModelOf(rig, {{0, 1, 0.5f, 0, 0, 0.5f, 0.5f}}, "bird", "third"));
    AiMetadata const* third = rig.run(frame);
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(test::boxesOf(*third).empty());
    // The empty result counts as a delivery too: three runs, three items at the sink.
    EXPECT_EQ(rig.sink->received.size(), 3u);
}

TEST(CPUAiEngineFilter, ClassNameLinesAreKeptUntrimmed) {
    struct Case {
        char const* text;
        std::vector<std::string> labels;  // of class ids 1, 2, 3
    };
    // Lines are split at the newline alone, so a carriage return stays part of the name. An empty
    // line still takes up a class id: in "a\n\nb\n" the id 2 has an empty label and "b" stays at
    // 3. An empty file has no names, which makes each id undefined.
    Case const cases[] = {
        {"a\r\n\r\nb", {"a\r", "\r", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"", {"undefined", "undefined", "undefined"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EngineRig rig("AiEngineFilter");
        rig.filter->setModel(engineModelOf(
            rig, {{0, 1, 0.99f, 0, 0, 0.5f, 0.5f}, {0, 2, 0.99f, 0, 0, 0.5f, 0.5f}, {0, 3, 0.99f, 0, 0, 0.5f, 0.5f}},
            c.text));
        AiMetadata const* out = rig.run(test::colourFrameOf(16, 16, ColorSpaceType::rgb));
        ASSERT_NE(out, nullptr);
        auto const& boxes = test::boxesOf(*out);
        ASSERT_EQ(boxes.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(boxes[i].label, c.labels[i]) << i;
    }
}

TEST(CPUAiEngineFilter, RefusesFramesItCannotUseWithoutDelivering) {
    EngineRig rig("AiEngineFilter");
    // Before any model.
    auto const lines = test::linesLoggedBy([&] { EXPECT_EQ(rig.run(test::colourFrameOf(16, 16, ColorSpaceType::rgb)), nullptr); });
    // A missing model gives executionFailed, whereas an unusable frame further down gives
    // invalidInput.
    EXPECT_EQ(rig.last.code, make_error_code(errc::executionFailed));
    EXPECT_NE(std::find(lines.begin(), lines.end(), test::error("No model is loaded")), lines.end());
    // Uses a rig of its own so that the helper's changes to the pin do not reach the filter tested
    // below.
    EngineRig widened("AiEngineFilter");
    test::expectOnlyU8c3OnAWidenedPin(widened);

    // From here on a model is loaded, so a refusal can only come from the frame.
    rig.filter->setModel(engineModelOf(rig, {{0, 1, 0.99f, 0, 0, 0.5f, 0.5f}}, "cat"));
    struct Case {
        char const* name;
        CPUBuffer frame;
    };
    Case const cases[] = {
        {"ycbcr601", test::colourFrameOf(16, 16, ColorSpaceType::ycbcr601)},
        {"gray", test::colourFrameOf(16, 16, ColorSpaceType::gray)},
        {"u8c4", test::bufferOf(cv::Mat(16, 16, CV_8UC4, cv::Scalar::all(1)), 1, ColorSpaceType::rgba)},
        {"empty", CPUBuffer()},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rig.run(c.frame), nullptr);
        EXPECT_EQ(rig.last.code, make_error_code(errc::invalidInput));
    }
    // An inactive filter still computes.
    rig.filter->setActive(false);
    // Also shows that the four refusals left the filter usable.
    EXPECT_NE(rig.run(test::colourFrameOf(16, 16, ColorSpaceType::rgb)), nullptr);
}

// A failing network step logs its line, leaves the filter clean and its exception leaves the
// filter; nothing is delivered.
TEST(CPUAiEngineFilter, AFailedNetworkStepIsLoggedAndItsExceptionLeaves) {
    // Each case breaks one thing. The two-value mean comes with a valid output of one row, so
    // preprocessing is what fails. The others have a three-value mean and get as far as parsing:
    // 14 values would make two full rows of seven, but the shape lacks a dimension, and 12 values
    // make two rows of six.
    struct Case {
        char const* name;
        std::vector<std::int64_t> shape;
        std::vector<float> values;
        std::vector<float> mean;
        char const* stepLine;
    };
    Case const cases[] = {
        {"a mean of two values", {1, 1, 1, 7}, {0, 1, 0.99f, 0, 0, 0.5f, 0.5f}, {0.0f, 0.0f},
         "Failed when doing preprocessing. Error: "},
        {"three dimensions", {1, 2, 7}, std::vector<float>(14, 0.99f), {0.0f, 0.0f, 0.0f},
         "Failed when parsing metadata. Error: "},
        {"rows of six", {1, 1, 2, 6}, std::vector<float>(12, 0.99f), {0.0f, 0.0f, 0.0f},
         "Failed when parsing metadata. Error: "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig("AiEngineFilter");
        AiModelFile model = outputShapedModel(rig, c.shape, c.values);
        model.mean = c.mean;
        rig.filter->setModel(model);
        // Set beforehand so that the later isDirty check proves the failing run cleared the flag.
        rig.filter->setDirty(true);
        auto const lines = test::linesLoggedBy([&] {
            // The exception is caught inside the lambda, so the capture ends normally and the
            // lines can still be examined.
            EXPECT_ANY_THROW(rig.run(test::colourFrameOf(16, 16, ColorSpaceType::rgb)));
        });
        EXPECT_TRUE(rig.sink->received.empty());
        EXPECT_FALSE(rig.filter->isDirty());
        // rfind with position 0 tests for a prefix. The rest of the message varies with the
        // exception, so it is not compared.
        EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                               [&](test::LogLine const& line) { return line.message.rfind(c.stepLine, 0) == 0; }),
                  lines.end());
    }
}

// Every failure of the decoding is reported with its row first: a suppression that OpenCV
// refuses (a negative or NaN threshold) after the rows, a tensor without rows of seven before
// the first row. Then the step's own line, and the exception leaves the filter as it was
// thrown (OpenCV's own for the suppression).
TEST(CPUAiEngineFilter, ADecodingFailureIsReportedWithItsRowFirst) {
    // The number in rowLine is how many rows were done when decoding failed: 2 when suppression
    // fails after both rows, 0 when the shape is refused before the first. The expected type is
    // held by pointer because std::type_info cannot be copied.
    struct Case {
        char const* name;
        std::vector<std::int64_t> shape;
        std::vector<float> values;
        float suppressionThreshold;
        char const* rowLine;
        std::type_info const* thrown;
    };
    // Both scores exceed the threshold, so suppression has boxes to work on when it meets the bad
    // setting.
    std::vector<float> const twoRows{0, 1, 0.96f, 0.1f, 0.2f, 0.3f, 0.4f, 0, 2, 0.97f, 0.5f, 0.5f, 0.6f, 0.6f};
    Case const cases[] = {
        {"a negative suppression threshold", {1, 1, 2, 7}, twoRows, -0.5f,
         "Failed to when converting boxes. Box:2 failed", &typeid(cv::Exception)},
        {"a NaN suppression threshold", {1, 1, 2, 7}, twoRows, std::numeric_limits<float>::quiet_NaN(),
         "Failed to when converting boxes. Box:2 failed", &typeid(cv::Exception)},
        {"rows of six", {1, 1, 2, 6}, std::vector<float>(12, 0.99f), 0.5f,
         "Failed to when converting boxes. Box:0 failed", &typeid(std::runtime_error)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig("AiEngineFilter");
        rig.filter->setModel(outputShapedModel(rig, c.shape, c.values));
        // Needed for the first two cases, as the suppression threshold has no effect while
        // suppression is off. The rows-of-six case uses a valid 0.5, leaving the shape as its
        // single fault.
        rig.filter->setEnableNonMaximumSuppression(true);
        rig.filter->setNonMaximumSuppressionThreshold(c.suppressionThreshold);
        std::vector<test::LogLine> lines;
        // Carries the exception out of the lambda. If it escaped instead, the assignment to lines
        // would not happen and the log could not be checked.
        std::exception_ptr thrown;
        lines = test::linesLoggedBy([&] {
            try {
                rig.run(test::colourFrameOf(16, 16, ColorSpaceType::rgb));
            } catch (...) {
                thrown = std::current_exception();
            }
        });
        // Rethrowing a null exception_ptr is undefined behaviour, so the test stops here if
        // nothing was thrown.
        ASSERT_TRUE(thrown);
        try {
            std::rethrow_exception(thrown);
        } catch (std::exception const& error) {
            // Caught by reference, so typeid yields the dynamic type. The match is exact: a class
            // derived from the expected one, or a wrapper around it, fails.
            EXPECT_TRUE(typeid(error) == *c.thrown) << typeid(error).name();
        } catch (...) {
            ADD_FAILURE() << "not a std::exception";
        }
        auto const rowLine = std::find(lines.begin(), lines.end(), test::error(c.rowLine));
        ASSERT_NE(rowLine, lines.end());
        auto const stepLine = std::find_if(lines.begin(), lines.end(), [](test::LogLine const& line) {
            return line.message.rfind("Failed when parsing metadata. Error: ", 0) == 0;
        });
        ASSERT_NE(stepLine, lines.end());
        // Both iterators point into the same vector, so their distances from its start give the
        // order of logging.
        EXPECT_LT(rowLine - lines.begin(), stepLine - lines.begin());
    }
}

TEST(CPUAiEngineFilter, AModelThatCannotBeReadThrowsAndTheOldOneKeepsWorking) {
    EngineRig rig("AiEngineFilter");
    AiModelFile const good = engineModelOf(rig, {{0, 1, 0.99f, 0, 0, 0.5f, 0.5f}}, "cat");
    rig.filter->setModel(good);
    std::string const bytes = engineRowsModel({{0, 1, 0.99f, 0, 0, 0.5f, 0.5f}});
    std::string noise(512, '\0');
    // The fixed seed gives the same bytes on each run, and the upper bound of uniform is
    // exclusive, so values run from 0 to 255.
    cv::RNG rng(11);
    for (char& c : noise) c = static_cast<char>(rng.uniform(0, 256));
    struct Case {
        char const* name;
        std::string bytes;
    };
    Case const cases[] = {
        {"truncated", bytes.substr(0, bytes.size() / 2)},
        {"random", noise},
        {"empty", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        AiModelFile broken = good;
        broken.modelPath = rig.writeFile(std::string(c.name) + ".onnx", c.bytes);
        // A readable class file with another name: if setModel took over the labels before the
        // network failed to load, the box below would read "dog" instead of "cat".
        broken.classFile = rig.writeFile("other.txt", "dog");
        EXPECT_ANY_THROW(rig.filter->setModel(broken));
        // Run after each failed load, so the old network and its labels must survive every one of
        // them.
        AiMetadata const* out = rig.run(test::colourFrameOf(16, 16, ColorSpaceType::rgb));
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(test::boxesOf(*out).size(), 1u);
        EXPECT_EQ(test::boxesOf(*out)[0].label, "cat");
    }
    AiModelFile missing = good;
    // The path is never written to, which covers a file that does not exist as opposed to one with
    // bad content.
    missing.modelPath = rig.scratch.file("missing.onnx");
    EXPECT_ANY_THROW(rig.filter->setModel(missing));
}

TEST(CPUAiEngineFilter, PerformanceIsZeroUntilANetworkAndAnInputSizeAreKnown) {
    EngineRig rig("AiEngineFilter");
    AiPerformance none = rig.filter->getPerformance();
    EXPECT_EQ(none.gflops, 0.0);
    EXPECT_EQ(none.weightsMemory, 0u);

    // Without an input size in the record the shape is unknown, whatever frames have run.
    AiModelFile model = engineModelOf(rig, {{0, 1, 0.99f, 0, 0, 0.5f, 0.5f}}, "cat");
    // A default cv::Size is 0 by 0, which stands for an unknown input size here.
    model.inputSize = cv::Size();
    rig.filter->setModel(model);
    EXPECT_EQ(rig.filter->getPerformance().blobsMemory, 0u);
    // The frame has exactly the size the network expects, yet the figures must stay zero: they
    // follow the model record, not the frames.
    ASSERT_NE(rig.run(test::colourFrameOf(8, 8, ColorSpaceType::rgb)), nullptr);
    EXPECT_EQ(rig.filter->getPerformance().blobsMemory, 0u);
    EXPECT_EQ(rig.filter->getPerformance().weightsMemory, 0u);

    model.inputSize = cv::Size(8, 8);
    // Same files as before, so the input size alone accounts for the figures becoming positive.
    rig.filter->setModel(model);
    AiPerformance const known = rig.filter->getPerformance();
    EXPECT_GT(known.weightsMemory, 0u);
    EXPECT_GT(known.blobsMemory, 0u);

    // Marked dirty first, since the check after clear_render_state would otherwise pass on a
    // filter that was already clean.
    rig.filter->setDirty(true);
    rig.filter->clear_render_state();
    EXPECT_FALSE(rig.filter->isDirty());
}

}  // namespace
}  // namespace quarn::filterChain
