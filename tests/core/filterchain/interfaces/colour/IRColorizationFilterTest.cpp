/*
 * Drives the IR colorization filter through sequences of sent frames and tables, checking what it
 * asks of its device double, what reaches the sink and which error codes come back. An IR frame
 * and a table wait for each other; once both are there the filter computes or reuses its result,
 * sends it on, and needs a new frame and a new table for the next output. The double records its
 * work as strings such as "pixels 1" and "apply 10", where the number is the frame index of the
 * object used. Most tests describe their sequence as steps, which runSteps plays against a fresh
 * fixture.
 */
#include "core/filterchain/interfaces/colour/IRColorizationFilter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "tests/core/filterchain/interfaces/InterfaceDoubles.h"
#include "tests/support/FilterInterfaceDouble.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;
using test::ColorizationDouble;
using test::linesLoggedBy;
using test::TestColorLut;

// What a step of a case sends to the filter.
enum class Send { ir1, ir2, lut10, lut20, ir8bit, irEmpty, notATable, onForeignPin, markDirty };

struct ColorizationStep {
    Send what;
    int errcValue = 0;  // the filter error code answered; 0 for success
};

// The objects a case sends, and the filter with a sink on "output".
class ColorizationFixture {
public:
    // Distinct frame indices let the recorded calls tell the objects apart: "apply 20" can only
    // come from lut20. The empty frame gets none because it is expected to be refused. Connecting
    // here means that results sent on in a test end up in sink->received.
    ColorizationFixture() {
        ir1.setFrameId(toFrameIdNow(1));
        ir2.setFrameId(toFrameIdNow(2));
        ir8bit.setFrameId(toFrameIdNow(3));
        lut10.setFrameId(toFrameIdNow(10));
        lut20.setFrameId(toFrameIdNow(20));
        EXPECT_TRUE(filter->getOutputPin()->connect(*sink->input));
    }

    // Frames and tables go through the pins' receive, as from an upstream filter. Only the foreign
    // pin case calls update directly, since the sink's pin would otherwise never lead to this
    // filter.
    FilterResult send(Send what) {
        auto& irPin = *filter->getInputIrPin();
        auto& lutPin = *filter->getInputLutPin();
        switch (what) {
            case Send::ir1: return irPin.receive(ir1);
            case Send::ir2: return irPin.receive(ir2);
            case Send::ir8bit: return irPin.receive(ir8bit);
            case Send::irEmpty: return irPin.receive(irEmpty);
            case Send::lut10: return lutPin.receive(lut10);
            case Send::lut20: return lutPin.receive(lut20);
            // An IR buffer on the table pin is the wrong kind of object; the steps expect code 1
            // for it.
            case Send::notATable: return lutPin.receive(ir1);
            case Send::onForeignPin: return filter->update(ir1, *sink->input);
            case Send::markDirty: filter->setDirty(true); return {};
        }
        return {};
    }

    CPUBuffer ir1{2, 2, PixelType::u16c1};
    CPUBuffer ir2{2, 2, PixelType::u16c1};
    CPUBuffer ir8bit{2, 2, PixelType::u8c1};
    CPUBuffer irEmpty;
    TestColorLut lut10;
    TestColorLut lut20;
    // The sink is declared after the filter and is therefore released first, while the filter it
    // is connected to still exists.
    std::unique_ptr<ColorizationDouble, FilterRelease> filter{new ColorizationDouble(DeviceType::gpuCuda)};
    std::unique_ptr<test::CollectingSink, FilterRelease> sink{new test::CollectingSink()};
};

// Checks the code of each step in turn, so a failure in the middle of a sequence is reported with
// its step number and the rest still runs.
void runSteps(ColorizationFixture& fixture, std::vector<ColorizationStep> const& steps) {
    for (std::size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE("step " + std::to_string(k));
        FilterResult const result = fixture.send(steps[k].what);
        EXPECT_EQ(result.code.value(), steps[k].errcValue) << result.code.message();
        // Refusals by the filter must name it as their source. Code 7 is left out because the
        // device failures injected below carry a null filter and have to come back unchanged.
        if (steps[k].errcValue != 0 && steps[k].errcValue != 7) {
            EXPECT_EQ(result.filter, fixture.filter.get());
        }
    }
}

TEST(IRColorizationFilterUpdate, PairsFramesWithTablesAndSkipsUnchangedPairs) {
    using S = Send;
    struct Case {
        char const* name;
        std::vector<ColorizationStep> steps;
        std::vector<std::string> calls;
        int outputs;
    };
    // In "the same pair again" the second round records "pixels 1" and "result" but no "apply 10":
    // the unchanged pair is sent on without computing, hence two outputs. Marking the filter
    // dirty, or sending table 20 instead, brings the apply call back. In "refused frame after a
    // good one" the 8-bit frame also discards the waiting frame 1, so table 10 finds no partner
    // and nothing is output.
    Case const cases[] = {
        {"IR then table", {{S::ir1}, {S::lut10}}, {"pixels 1", "result", "apply 10"}, 1},
        {"table then IR", {{S::lut10}, {S::ir1}}, {"pixels 1", "result", "apply 10"}, 1},
        {"two tables then IR", {{S::lut10}, {S::lut20}, {S::ir1}}, {"pixels 1", "result", "apply 20"}, 1},
        {"two frames then a table",
         {{S::ir1}, {S::ir2}, {S::lut10}},
         {"pixels 1", "pixels 2", "result", "apply 10"},
         1},
        {"the same pair again", {{S::ir1}, {S::lut10}, {S::lut10}, {S::ir1}},
         {"pixels 1", "result", "apply 10", "pixels 1", "result"}, 2},
        {"the same pair while dirty", {{S::ir1}, {S::lut10}, {S::markDirty}, {S::ir1}, {S::lut10}},
         {"pixels 1", "result", "apply 10", "pixels 1", "result", "apply 10"}, 2},
        {"a new table for the same frame", {{S::ir1}, {S::lut10}, {S::ir1}, {S::lut20}},
         {"pixels 1", "result", "apply 10", "pixels 1", "result", "apply 20"}, 2},
        {"a table alone", {{S::lut10}, {S::lut10}}, {}, 0},
        {"8-bit frame, then a table", {{S::ir8bit, 2}, {S::lut10}}, {}, 0},
        {"empty frame", {{S::irEmpty, 2}}, {}, 0},
        {"refused frame after a good one", {{S::ir1}, {S::ir8bit, 2}, {S::lut10}}, {"pixels 1"}, 0},
        {"no table on the table input", {{S::notATable, 1}, {S::ir1}}, {"pixels 1"}, 0},
        {"pin of another filter", {{S::onForeignPin, 4}}, {}, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ColorizationFixture fixture;
        runSteps(fixture, c.steps);
        EXPECT_EQ(fixture.filter->calls, c.calls);
        // The sink must have received the filter's own result object c.outputs times; a count of 0
        // gives an empty list.
        EXPECT_EQ(fixture.sink->received, std::vector<Object const*>(c.outputs, &fixture.filter->result));
        if (c.outputs > 0) {
            EXPECT_FALSE(fixture.filter->isDirty());
        }
    }
}

TEST(IRColorizationFilterUpdate, OutputCarriesTheFramesIndexAndANewTimeStampOnlyWhenComputed) {
    ColorizationFixture fixture;
    runSteps(fixture, {{Send::ir2}, {Send::lut10}});
    FrameId const first = fixture.filter->result.getFrameId();
    // The index is that of ir2, not the 10 of the table.
    EXPECT_EQ(first.frameIndex, 2u);
    EXPECT_NE(first.timeStamp, FrameId::TimePoint{});
    EXPECT_EQ(fixture.filter->getSrcPreviousFrame(), fixture.ir2.getFrameId());
    EXPECT_EQ(fixture.filter->getSrcPreviousFrameLut(), fixture.lut10.getFrameId());

    // The unchanged pair is delivered a second time, yet the result keeps its whole frame id,
    // including the time stamp of the first computation.
    runSteps(fixture, {{Send::ir2}, {Send::lut10}});
    EXPECT_EQ(fixture.filter->result.getFrameId(), first);
    EXPECT_EQ(fixture.sink->received.size(), 2u);
}

TEST(IRColorizationFilterUpdate, InactiveFilterPassesFramesOnAndSwallowsTables) {
    ColorizationFixture fixture;
    fixture.filter->setActive(false);
    // The 8-bit frame, refused with code 2 while active, passes here because an inactive filter
    // does not validate it. The table is accepted without any output.
    runSteps(fixture, {{Send::lut10}, {Send::ir8bit}, {Send::ir1}});
    EXPECT_THAT(fixture.sink->received, ElementsAre(&fixture.ir8bit, &fixture.ir1));
    EXPECT_TRUE(fixture.filter->calls.empty());

    fixture.filter->setActive(true);
    runSteps(fixture, {{Send::ir1}});
    EXPECT_THAT(fixture.filter->calls, ElementsAre("pixels 1")) << "the table sent while inactive is not kept";
}

TEST(IRColorizationFilterUpdate, DeviceFailuresComeBackAsTheyAreAndLeaveNothingWaiting) {
    FilterResult const deviceFailure{make_error_code(errc::executionFailed), nullptr};
    {
        SCOPED_TRACE("setIrPixels fails");
        ColorizationFixture fixture;
        fixture.filter->pixelsResult = deviceFailure;
        // The device's failure is returned without a log line from the filter. The table that
        // follows finds no waiting frame, so no "result" call is recorded.
        std::vector<test::LogLine> lines = linesLoggedBy([&] { runSteps(fixture, {{Send::ir1, 7}, {Send::lut10}}); });
        EXPECT_TRUE(lines.empty());
        EXPECT_THAT(fixture.filter->calls, ElementsAre("pixels 1"));
        EXPECT_TRUE(fixture.sink->received.empty());
    }
    {
        SCOPED_TRACE("applyLUT fails");
        ColorizationFixture fixture;
        fixture.filter->applyResult = deviceFailure;
        // Set beforehand so that the check below can show that a failed computation does not clear
        // the dirty state.
        fixture.filter->setDirty(true);
        runSteps(fixture, {{Send::ir1}, {Send::lut10, 7}});
        EXPECT_TRUE(fixture.filter->isDirty());
        EXPECT_EQ(fixture.filter->getSrcPreviousFrame(), FrameId{});
        fixture.filter->applyResult = {};
        // The failure used up both halves of the pair. Resending only the table gives no output;
        // the frame must come again as well, which leads to the second "apply 10".
        runSteps(fixture, {{Send::lut10}});
        EXPECT_TRUE(fixture.sink->received.empty()) << "the failed pair is not kept";
        runSteps(fixture, {{Send::ir1}});
        EXPECT_THAT(fixture.filter->calls,
                    ElementsAre("pixels 1", "result", "apply 10", "pixels 1", "result", "apply 10"));
        EXPECT_EQ(fixture.sink->received.size(), 1u);
    }
    {
        SCOPED_TRACE("no result buffer");
        ColorizationFixture fixture;
        fixture.filter->hasResult = false;
        // Here the filter itself detects the failure, so unlike a device failure it is logged. The
        // calls stop at "result", before any table is applied.
        auto const lines = linesLoggedBy([&] { runSteps(fixture, {{Send::ir1}, {Send::lut10, 7}}); });
        EXPECT_THAT(lines, ElementsAre(test::error("Filter \"IRColorizationFilter\" failed: Filter execution failed")));
        EXPECT_THAT(fixture.filter->calls, ElementsAre("pixels 1", "result"));
        EXPECT_TRUE(fixture.sink->received.empty());
    }
}

TEST(IRColorizationFilterUpdate, RefusalsAreLoggedWithTheFiltersName) {
    ColorizationFixture fixture;
    // The three steps yield codes 2, 1 and 4, and exactly one log line each, in the order of the
    // steps.
    auto const lines = linesLoggedBy(
        [&] { runSteps(fixture, {{Send::irEmpty, 2}, {Send::notATable, 1}, {Send::onForeignPin, 4}}); });
    EXPECT_THAT(lines, ElementsAre(test::error("Filter \"IRColorizationFilter\" failed: Invalid input"),
                                   test::error("Filter \"IRColorizationFilter\" failed: Input buffer is nullptr"),
                                   test::error("Filter \"IRColorizationFilter\" failed: Invalid input pin")));
}

}  // namespace
}  // namespace quarn::filterChain
