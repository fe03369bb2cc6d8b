// The dead-pixel map filter's restart rule and the removal filter's inner pipeline: how it is
// built, fed, refused and taken down.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/PipelineFactory.h"
#include "core/filterchain/SplitFilter.h"
#include "tests/core/filterchain/interfaces/CorrectionDoubles.h"

namespace quarn::filterChain {
namespace {

using test::kCorrectionDevice;
using test::kIrPixelTypes;

using DeadPixelRemovalDouble = test::InterfaceDouble<DeadPixelRemovalFilter>;

// Builds the dead-pixel filters with test doubles as their stages, so that wiring, data flow and
// lifetime can be checked without image processing. Except for the map test, which uses its double
// directly, the tests register the doubles in shared factories and then construct a removal
// filter, whose constructor looks up the pieces for its device and connects them. An image
// entering the pipeline's input pin is split, runs through the map and replace stages and ends in
// the sink. The stages also report to a shared event list and live count, so a test clears the
// list or notes the count before the step it measures.
std::unique_ptr<DeadPixelRemovalDouble, FilterRelease> makeRemovalFilter() {
    test::registerDeadPixelDoubles();
    // The constructor itself builds the inner pipeline and throws when a piece is lacking, so the
    // doubles have to be registered before this point.
    return std::unique_ptr<DeadPixelRemovalDouble, FilterRelease>(
        new DeadPixelRemovalDouble(kCorrectionDevice, kIrPixelTypes));
}

// Each name is written twice, first with the value it already holds and then with that value plus
// one. Only the second write may raise the two flags, and reading the current value first keeps
// the test independent of the defaults.
TEST(DeadPixelMapFilter, EveryChangedParameterRestartsTheMap) {
    test::MapStageDouble filter;
    EXPECT_TRUE(filter.isFirstFrame());
    std::vector<std::string> const names{"highDamping",
                                         "mediumDamping",
                                         "lowDamping",
                                         "noDetectionDamping",
                                         "dpkSpatialLowThreshold",
                                         "dpkSpatialMediumThreshold",
                                         "dpkSpatialHighThreshold"};
    for (auto const& name : names) {
        SCOPED_TRACE(name);
        // The order of these two calls matters: a changed first-frame flag marks the filter dirty,
        // so the dirty flag is cleared last. The other way round, the filter would already be
        // dirty before the parameter is written.
        filter.setIsFirstFrame(false);
        filter.setDirty(false);
        int const value = filter.getParameter(name.c_str()).getAsInteger();
        filter.setParameter(Parameter(name, value));
        EXPECT_FALSE(filter.isFirstFrame()) << "the same value";
        EXPECT_FALSE(filter.isDirty()) << "the same value";
        filter.setParameter(Parameter(name, value + 1));
        EXPECT_TRUE(filter.isFirstFrame());
        EXPECT_TRUE(filter.isDirty());
    }
    // The last loop pass leaves the first-frame flag true, so setting it to false is a real
    // change, and with the dirty flag cleared beforehand nothing else can explain the result.
    filter.setDirty(false);
    filter.setIsFirstFrame(false);
    EXPECT_TRUE(filter.isDirty()) << "a changed first-frame flag marks the filter dirty";
}

TEST(DeadPixelRemovalFilter, InnerPipelineHoldsSplitMapReplaceAndInlineSinkConnectedInOrder) {
    auto filter = makeRemovalFilter();
    Pipeline* pipeline = filter->getInnerPipeline();
    ASSERT_NE(pipeline, nullptr);
    EXPECT_STREQ(pipeline->getName(), "pipeline");
    SplitFilter* split = filter->getSplitFilter();
    Filter* map = filter->getDeadPixelMapFilter();
    Filter* replace = filter->getReplaceDeadPixelsFilter();
    BufferSinkFilter* sink = filter->getSinkFilter();
    // The count is asserted first because the lookups below use fixed indexes 0 to 3.
    ASSERT_EQ(pipeline->getNumFilters(), 4);
    EXPECT_EQ(pipeline->getFilter(0), split);
    EXPECT_EQ(pipeline->getFilter(1), map);
    EXPECT_EQ(pipeline->getFilter(2), replace);
    EXPECT_EQ(pipeline->getFilter(3), sink);
    // The casts show that the stages came from the registered doubles, which the event and update
    // checks of the other tests rely on.
    EXPECT_NE(dynamic_cast<test::MapStageDouble*>(map), nullptr);
    EXPECT_NE(dynamic_cast<test::ReplaceStageDouble*>(replace), nullptr);
    EXPECT_STREQ(sink->getName(), "Sink filter");
    EXPECT_TRUE(sink->isInline());

    struct Link {
        Pin* from;
        Pin* to;
    };
    // The split feeds two branches: "output 1" passes through the map stage, while "output 2" goes
    // straight to the replace stage, where both meet again.
    Link const links[] = {{split->getPin("output 1"), map->getPin("input")},
                          {split->getPin("output 2"), replace->getPin("input IR")},
                          {map->getPin("output"), replace->getPin("input DeadPixelMap")},
                          {replace->getPin("output"), sink->getPin("input")}};
    for (auto const& link : links) {
        ASSERT_NE(link.from, nullptr);
        ASSERT_NE(link.to, nullptr);
        SCOPED_TRACE(std::string(link.from->getName()) + " -> " + link.to->getName());
        // Both ends are asked for their peer, so a link recorded on one side only is noticed.
        EXPECT_EQ(link.from->getConnected(), link.to);
        EXPECT_EQ(link.to->getConnected(), link.from);
    }
    ASSERT_NE(filter->getPipelineInputPin(), nullptr);
    EXPECT_STREQ(filter->getPipelineInputPin()->getName(), "input");
}

TEST(DeadPixelRemovalFilter, ImagePushedIntoThePipelineReachesBothReplaceInputsAndTheSink) {
    auto filter = makeRemovalFilter();
    auto* map = dynamic_cast<test::MapStageDouble*>(filter->getDeadPixelMapFilter());
    auto* replace = dynamic_cast<test::ReplaceStageDouble*>(filter->getReplaceDeadPixelsFilter());
    ASSERT_NE(map, nullptr);
    ASSERT_NE(replace, nullptr);

    CPUBuffer const image(4, 3, PixelType::u16c1);
    // One call drives the whole chain: when it returns, both stages have noted their updates and
    // the sink holds its buffer.
    FilterResult const result = filter->getPipelineInputPin()->receive(image);
    EXPECT_TRUE(isSuccess(result)) << result.code.message();
    EXPECT_EQ(map->updatedPins, std::vector<std::string>{"input"});
    // The map travels first ("output 1"), then the image ("output 2").
    EXPECT_EQ(replace->updatedPins, (std::vector<std::string>{"input DeadPixelMap", "input IR"}));
    // The addresses are compared, so the doubles must hand on the very buffer that was pushed in
    // and not a copy of it.
    EXPECT_EQ(filter->getSinkFilter()->getBuffer(), &image);
}

TEST(DeadPixelRemovalFilter, RefusesToBeBuiltWithoutAPieceAndReleasesWhatItBuilt) {
    // Nothing is registered for OpenCL at first; each row adds the piece the previous row missed.
    test::registerDeadPixelDoubles();
    // Stages are counted against this starting value and not against zero, so stages that are
    // alive for other reasons do not disturb the check.
    int const liveBefore = test::liveDeadPixelStages();
    struct Row {
        char const* missing;
        void (*addPiece)();
    };
    // The rows depend on their order. The first three fail at the pipeline, the map and the
    // replace stage in turn, and the fourth has every piece but fails while connecting them.
    Row const rows[] = {
        {"DeadPixelRemovalFilter: could not create the inner pipeline for DeviceType::gpuOpencl",
         [] { ASSERT_TRUE(PipelineFactory::instance().registerStatic("CLPipeline", &GenericPipeline::create)); }},
        {"DeadPixelRemovalFilter: could not create the dead pixel map filter for DeviceType::gpuOpencl",
         [] {
             // A stand-in without an output pin, so that the map cannot be connected.
             ASSERT_TRUE(FilterFactory::instance().registerStatic(
                 "CLDeadPixelMapFilter", []() -> Filter* { return new test::CollectingSink(); }));
         }},
        {"DeadPixelRemovalFilter: could not create the replace dead pixels filter for DeviceType::gpuOpencl",
         [] {
             ASSERT_TRUE(FilterFactory::instance().registerStatic(
                 "CLReplaceDeadPixelsFilter", []() -> Filter* { return new test::ReplaceStageDouble(); }));
         }},
        {"DeadPixelRemovalFilter: could not connect collecting sink \"output\" to ReplaceDeadPixelsFilter "
         "\"input DeadPixelMap\": no such pin",
         nullptr},
    };
    // Cleared once and not per row, so the final comparison covers all four attempts: a single
    // event means that only the last one got as far as creating a replace stage.
    test::deadPixelStageEvents().clear();
    for (auto const& row : rows) {
        SCOPED_TRACE(row.missing);
        try {
            DeadPixelRemovalDouble filter(DeviceType::gpuOpencl, kIrPixelTypes);
            ADD_FAILURE() << "built without a piece";
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), row.missing);
        }
        // A constructor that throws does not get its own destructor run, so whatever it had
        // created by then must be released by members that were already complete.
        EXPECT_EQ(test::liveDeadPixelStages(), liveBefore) << "a stage of the refused filter is still alive";
        if (row.addPiece != nullptr) row.addPiece();
    }
    // The replace stage of the last row was in the pipeline when the refusal came: the
    // pipeline went first.
    EXPECT_EQ(test::deadPixelStageEvents(), std::vector<std::string>{"replace destroyed"});
}

TEST(DeadPixelRemovalFilter, ReleasesThePipelineBeforeTheReplaceAndMapFilters) {
    auto filter = makeRemovalFilter();
    // Cleared after construction, so the list holds only what the release below causes.
    test::deadPixelStageEvents().clear();
    filter.reset();
    EXPECT_EQ(test::deadPixelStageEvents(), (std::vector<std::string>{"replace destroyed", "map destroyed"}));
}

TEST(DeadPixelRemovalFilter, InnerFiltersFollowTheLowestDeviceFlag) {
    test::registerDeadPixelDoubles();
    // gpuCuda is the lowest flag once cpu is left out: the doubles are found.
    DeadPixelRemovalDouble filter(EnumFlags<DeviceType>(DeviceType::gpuCuda), kIrPixelTypes);
    EXPECT_NE(dynamic_cast<test::MapStageDouble*>(filter.getDeadPixelMapFilter()), nullptr);
    // With gpuOpencl below gpuCuda in the set, the OpenCL pieces are asked for, and the
    // doubles are none of them.
    EnumFlags<DeviceType> const openClAndCuda{DeviceType::gpuOpencl, DeviceType::gpuCuda};
    EXPECT_THROW((void)DeadPixelRemovalDouble(openClAndCuda, kIrPixelTypes), std::runtime_error);
}

}  // namespace
}  // namespace quarn::filterChain
