// The trilateral interface's method views and iteration check, and the video super-resolution
// interface's ring.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/interfaces/superresolution/TrilateralFilter.h"
#include "tests/core/filterchain/interfaces/CorrectionDoubles.h"

namespace quarn::filterChain {
namespace {

using TrilateralDouble = test::InterfaceDouble<TrilateralFilter>;
using UpsamplingMode = TrilateralFilter::TrilateralMode;

// Both flags are views of one stored mode, so they can never be true together. Writing true
// selects the mode of that flag, and writing false does nothing, even when that mode is the
// current one.
TEST(TrilateralFilter, MethodViewsSelectTheirMethodAndIgnoreFalse) {
    TrilateralDouble filter(DeviceType::gpuCuda, EnumFlags<PixelType>(PixelType::u16c1));
    struct Step {
        char const* name;
        bool value;
        UpsamplingMode mode;  // the method afterwards
        bool changes;         // marks the filter dirty and resets it once
    };
    // The steps share one filter and each starts from the mode the previous one left, so their
    // order matters. The first also shows that a new filter is trilateral, and the last goes from
    // iterative straight to bilinear.
    Step const steps[] = {
        {"useBilinear", false, UpsamplingMode::trilateral, false},
        {"useBilinear", true, UpsamplingMode::bilinear, true},
        {"useBilinear", true, UpsamplingMode::bilinear, false},
        {"useBilinear", false, UpsamplingMode::bilinear, false},
        {"useIterative", true, UpsamplingMode::iterative, true},
        {"useIterative", false, UpsamplingMode::iterative, false},
        {"useBilinear", true, UpsamplingMode::bilinear, true},
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(std::string(step.name) + (step.value ? " true" : " false"));
        filter.setDirty(false);
        // The counter keeps growing over the steps, so only its difference tells what this step
        // did.
        int const resetsBefore = filter.resetCount();
        filter.setParameter(Parameter(step.name, step.value));
        EXPECT_EQ(filter.getTrilateralMode(), step.mode);
        EXPECT_EQ(filter.getUseBilinear(), step.mode == UpsamplingMode::bilinear);
        EXPECT_EQ(filter.getUseIterative(), step.mode == UpsamplingMode::iterative);
        EXPECT_EQ(filter.isDirty(), step.changes);
        EXPECT_EQ(filter.resetCount() - resetsBefore, step.changes ? 1 : 0);
    }
    // Since false is ignored, neither flag can lead back to trilateral. The mode parameter itself
    // has to be set.
    filter.setParameter(Parameter::fromEnum("trilateralMode", UpsamplingMode::trilateral));
    EXPECT_FALSE(filter.getUseBilinear());
    EXPECT_FALSE(filter.getUseIterative());
}

// The check comes before the value is stored: after a refusal the count is still the initial 2 and
// the filter is not dirty. One is the smallest value accepted.
TEST(TrilateralFilter, NeedsAtLeastOneIteration) {
    TrilateralDouble filter(DeviceType::gpuCuda, EnumFlags<PixelType>(PixelType::u16c1));
    for (int iterations : {0, -2}) {
        SCOPED_TRACE(iterations);
        filter.setDirty(false);
        // A try block is used because the message text is checked as well as the exception type.
        try {
            filter.setParameter(Parameter("numIterations", iterations));
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& error) {
            EXPECT_STREQ(error.what(), "Iterations must be greater than 0");
        }
        EXPECT_EQ(filter.getNumIterations(), 2);
        EXPECT_FALSE(filter.isDirty());
    }
    filter.setNumIterations(1);
    EXPECT_EQ(filter.getNumIterations(), 1);
    EXPECT_TRUE(filter.isDirty());
}

// Both ends of each range belong to it, so for latency 7 is accepted and 8 is refused. A new
// filter for every row keeps an accepted value from affecting the next.
TEST(VideoSuperresolutionFilter, RefusesARingOrLatencyOutOfRange) {
    struct Row {
        char const* name;
        int value;
        char const* message;  // null: accepted
    };
    Row const rows[] = {{"maxFrames", 0, "Value is out of range, must be within 1 - 4"},
                        {"maxFrames", 5, "Value is out of range, must be within 1 - 4"},
                        {"maxFrames", 1, nullptr},
                        {"maxFrames", 4, nullptr},
                        {"latency", -1, "Value is out of range, must be within 0 - 7"},
                        {"latency", 8, "Value is out of range, must be within 0 - 7"},
                        {"latency", 7, nullptr}};
    for (auto const& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.value));
        test::SuperresolutionDouble filter;
        // Read before the write, so the row can show that a refused value leaves the old one in
        // place without naming the default.
        int const before = filter.getParameter(row.name).getAsInteger();
        if (row.message == nullptr) {
            filter.setParameter(Parameter(row.name, row.value));
            EXPECT_EQ(filter.getParameter(row.name).getAsInteger(), row.value);
            continue;
        }
        filter.setDirty(false);
        try {
            filter.setParameter(Parameter(row.name, row.value));
            ADD_FAILURE() << "no exception";
        } catch (std::out_of_range const& error) {
            EXPECT_STREQ(error.what(), row.message);
        }
        EXPECT_EQ(filter.getParameter(row.name).getAsInteger(), before);
        EXPECT_FALSE(filter.isDirty());
        EXPECT_EQ(filter.resetCount(), 0);
    }
}

// Each swap moves the write position on by one and wraps at the ring size, four at first, so the
// fourth call returns to 0.
TEST(VideoSuperresolutionFilter, SwapCyclesTheRingAndAChangeRestartsIt) {
    test::SuperresolutionDouble filter;
    std::vector<int> positions;
    for (int call = 0; call < 4; ++call) {
        filter.swap();
        positions.push_back(filter.writeIndex);
    }
    EXPECT_EQ(positions, (std::vector<int>{1, 2, 3, 0}));

    // Set while the position is 0, so two swaps on the smaller ring lead to 2.
    filter.setMaxFrames(3);
    filter.swap();
    filter.swap();
    EXPECT_EQ(filter.writeIndex, 2);
    // Set by hand, together with a position other than 0, so that the restart caused by extraSharp
    // has something visible to undo.
    filter.initialized = true;
    filter.setParameter(Parameter("extraSharp", true));
    EXPECT_EQ(filter.writeIndex, 0);
    EXPECT_FALSE(filter.initialized);
    filter.swap();
    filter.swap();
    filter.swap();
    // The positions run 1, 2, 0, so the restart kept the size of three. A ring of four would stand
    // at 3 here.
    EXPECT_EQ(filter.writeIndex, 0) << "a ring of three";
}

}  // namespace
}  // namespace quarn::filterChain
