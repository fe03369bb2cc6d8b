// The CPU filters' own virtual operations in the order of their table slots. Every table starts
// with CPUFilter's getDeviceType (slot 0) and the destructor's two entries (slots 1 and 2); the
// common run's hooks (CPUFilter::RunSteps) take no slot in a filter's table, so nothing follows
// the filter's last operation. A filter with a parameter table of its own overrides the four
// parameter operations itself, so they take slots of its own table where it declares them.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/colour/CPUBlackAndWhiteFilter.h"
#include "core/filterchain/cpu/colour/CPUClaheFilter.h"
#include "core/filterchain/cpu/colour/CPUConversionFilter.h"
#include "core/filterchain/cpu/colour/CPUNormalizationFilter.h"
#include "core/filterchain/cpu/correction/CPUDemixingFilter.h"
#include "core/filterchain/cpu/correction/CPUImageStabilizationFilter.h"
#include "core/filterchain/cpu/correction/CPULensCorrectionFilter.h"
#include "core/filterchain/cpu/correction/CPULensDistortionFilter.h"
#include "core/filterchain/cpu/correction/CPULfsrFilter.h"
#include "core/filterchain/cpu/denoise/CPU2DDenoiseFilter.h"
#include "core/filterchain/cpu/denoise/CPUTemporalRowColumnNoiseSuppressionFilter.h"
#include "core/filterchain/cpu/denoise/CPUVBM4DDenoiseFilter.h"
#include "core/filterchain/cpu/fusion/CPUPipFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUThermalFusionFilter.h"
#include "core/filterchain/cpu/geometry/CPUAffineTransformFilter.h"
#include "core/filterchain/cpu/geometry/CPUCropFilter.h"
#include "core/filterchain/cpu/geometry/CPUResizeFilter.h"
#include "core/filterchain/cpu/geometry/CPURotateFilter.h"
#include "core/filterchain/cpu/geometry/CPUTransposeFilter.h"
#include "core/filterchain/cpu/superresolution/CPUIbpFilter.h"
#include "core/filterchain/cpu/superresolution/CPUVideoSuperresolutionFilter.h"
#include "core/filterchain/cpu/temporal/CPUGasDetectionDifferenceFilter.h"
#include "core/filterchain/cpu/temporal/CPUGasDetectionFilter.h"
#include "core/filterchain/cpu/temporal/CPUHighSensitivityModeEnhancedFilter.h"
#include "core/filterchain/cpu/temporal/CPUHighSensitivityModeFilter.h"
#include "core/filterchain/cpu/utility/CPUArithmeticConstantFilter.h"
#include "core/filterchain/cpu/utility/CPUBoxFilter.h"
#include "core/filterchain/cpu/utility/CPUConvolutionFilter.h"
#include "core/filterchain/cpu/utility/CPUCumulativeSumFilter.h"
#include "core/filterchain/cpu/utility/CPUEndianSwapFilter.h"
#include "core/filterchain/cpu/utility/CPUGaussFilter.h"
#include "core/filterchain/cpu/utility/CPUHistogramFilter.h"
#include "core/filterchain/cpu/utility/CPURowColSumFilter.h"
#include "core/filterchain/cpu/utility/CPUSeparableFilter.h"
#include "core/filterchain/cpu/utility/CPUThresholdFilter.h"
#include "tests/support/VirtualSlot.h"

namespace quarn::filterChain {
namespace {

using quarn::test::slotCount;
using quarn::test::virtualSlot;

// Reads the slots of a filter's protected updates.
// The slots of the four parameter operations, from `first` on.
template <typename F>
void expectParameterOperationsFrom(std::ptrdiff_t first) {
    EXPECT_EQ(virtualSlot(&F::getParameterCount), first);
    EXPECT_EQ(virtualSlot(static_cast<void (F::*)(int, Parameter&) const>(&F::getParameter)), first + 1);
    EXPECT_EQ(virtualSlot(static_cast<void (F::*)(char const*, Parameter&) const>(&F::getParameter)), first + 2);
    EXPECT_EQ(virtualSlot(&F::setParameter), first + 3);
}

template <typename F>
struct Updates : F {
    // The pipeline's update (a filter may have a private worker of the same name).
    static std::ptrdiff_t updateImplSlot() {
        return virtualSlot(static_cast<FilterResult (Updates::*)(Object const&, InputPin const&)>(&Updates::updateImpl));
    }
    static std::ptrdiff_t updateInlineImplSlot() { return virtualSlot(&Updates::updateInlineImpl); }
    static std::ptrdiff_t setLcfMapImplSlot() { return virtualSlot(&Updates::setLcfMapImpl); }
};

TEST(CPUFilterSlots, LensCorrectionTakesTheMapOperationsAfterItsUpdates) {
    using F = CPULensCorrectionFilter;
    EXPECT_EQ(virtualSlot(&F::getDeviceType), 0);
    EXPECT_EQ(virtualSlot(&F::release), 3);
    EXPECT_EQ(Updates<F>::updateImplSlot(), 4);
    EXPECT_EQ(Updates<F>::updateInlineImplSlot(), 5);
    EXPECT_EQ(Updates<F>::setLcfMapImplSlot(), 6);
    EXPECT_EQ(virtualSlot(&F::getLcfMap), 7);
    EXPECT_EQ(slotCount<F>(), 8);
}

// The update the fusion filters share comes after each filter's description, release and
// parameter operations.
TEST(CPUFilterSlots, LutFusionFiltersDescribeReleaseAndTakeParametersBeforeTheirUpdate) {
    EXPECT_EQ(virtualSlot(&CPUThermalFusionFilter::getDescription), 3);
    EXPECT_EQ(virtualSlot(&CPUThermalFusionFilter::release), 4);
    expectParameterOperationsFrom<CPUThermalFusionFilter>(5);
    EXPECT_EQ(Updates<CPUThermalFusionFilter>::updateImplSlot(), 9);
    EXPECT_EQ(slotCount<CPUThermalFusionFilter>(), 10);
    EXPECT_EQ(virtualSlot(&CPUPipFusionFilter::getDescription), 3);
    EXPECT_EQ(virtualSlot(&CPUPipFusionFilter::release), 4);
    expectParameterOperationsFrom<CPUPipFusionFilter>(5);
    EXPECT_EQ(Updates<CPUPipFusionFilter>::updateImplSlot(), 9);
    EXPECT_EQ(slotCount<CPUPipFusionFilter>(), 10);
}

// Both filters of their own kind: description, release, the parameter operations, reset and the
// two updates, and nothing after them.
TEST(CPUFilterSlots, LensDistortionAndTwoFrameDenoiseDescribeBeforeRelease) {
    EXPECT_EQ(virtualSlot(&CPULensDistortionFilter::getDescription), 3);
    EXPECT_EQ(virtualSlot(&CPULensDistortionFilter::release), 4);
    expectParameterOperationsFrom<CPULensDistortionFilter>(5);
    EXPECT_EQ(virtualSlot(&CPULensDistortionFilter::reset), 9);
    EXPECT_EQ(Updates<CPULensDistortionFilter>::updateImplSlot(), 10);
    EXPECT_EQ(Updates<CPULensDistortionFilter>::updateInlineImplSlot(), 11);
    EXPECT_EQ(slotCount<CPULensDistortionFilter>(), 12);
    EXPECT_EQ(virtualSlot(&CPU2DDenoiseFilter::getDescription), 3);
    EXPECT_EQ(virtualSlot(&CPU2DDenoiseFilter::release), 4);
    expectParameterOperationsFrom<CPU2DDenoiseFilter>(5);
    EXPECT_EQ(virtualSlot(&CPU2DDenoiseFilter::reset), 9);
    EXPECT_EQ(Updates<CPU2DDenoiseFilter>::updateImplSlot(), 10);
    EXPECT_EQ(Updates<CPU2DDenoiseFilter>::updateInlineImplSlot(), 11);
    EXPECT_EQ(slotCount<CPU2DDenoiseFilter>(), 12);
}

// Only the const pin lookups are the filter's own; the others reach them through Filter's.
TEST(CPUFilterSlots, AffineTransformListsItsPinsBeforeRelease) {
    using F = CPUAffineTransformFilter;
    EXPECT_EQ(virtualSlot(&F::getDescription), 3);
    EXPECT_EQ(virtualSlot(static_cast<Pin* (F::*)(int) const>(&F::getPin)), 4);
    EXPECT_EQ(virtualSlot(static_cast<Pin* (F::*)(char const*) const>(&F::getPin)), 5);
    EXPECT_EQ(virtualSlot(&F::getNumPins), 6);
    EXPECT_EQ(virtualSlot(&F::release), 7);
    expectParameterOperationsFrom<F>(8);
    EXPECT_EQ(Updates<F>::updateImplSlot(), 12);
    EXPECT_EQ(slotCount<F>(), 13);
}

// The description of both comes from their interface, and nothing follows their updates.
TEST(CPUFilterSlots, DemixingAndLfsrEndWithTheirUpdates) {
    EXPECT_EQ(virtualSlot(&CPUDemixingFilter::release), 3);
    EXPECT_EQ(Updates<CPUDemixingFilter>::updateImplSlot(), 4);
    EXPECT_EQ(slotCount<CPUDemixingFilter>(), 5);
    EXPECT_EQ(virtualSlot(&CPULfsrFilter::release), 3);
    EXPECT_EQ(virtualSlot(&CPULfsrFilter::reset), 4);
    EXPECT_EQ(Updates<CPULfsrFilter>::updateImplSlot(), 5);
    EXPECT_EQ(Updates<CPULfsrFilter>::updateInlineImplSlot(), 6);
    EXPECT_EQ(slotCount<CPULfsrFilter>(), 7);
}

// The operations a filter of the common kind supplies, in this order: its description (stand-alone
// filters only), release, reset (where it has one of its own), the update and the in-place update
// (where it has an in-place form).
enum OwnOperations : unsigned { withDescription = 1U, withReset = 2U, withInlineUpdate = 4U };

struct OwnSlots {
    std::string filter;
    std::vector<std::ptrdiff_t> operations;  // the slots of the listed operations, in their order
    std::ptrdiff_t count;                    // slotCount of the filter
};

template <typename F, unsigned operations>
OwnSlots ownSlots(char const* filter) {
    std::vector<std::ptrdiff_t> slots;
    if constexpr ((operations & withDescription) != 0) slots.push_back(virtualSlot(&F::getDescription));
    slots.push_back(virtualSlot(&F::release));
    if constexpr ((operations & withReset) != 0) slots.push_back(virtualSlot(&F::reset));
    slots.push_back(Updates<F>::updateImplSlot());
    if constexpr ((operations & withInlineUpdate) != 0) slots.push_back(Updates<F>::updateInlineImplSlot());
    return {filter, slots, slotCount<F>()};
}

// The iterative back-projection filter sets its kernels between reset and the updates.
OwnSlots ibpSlots() {
    using F = CPUIbpFilter;
    return {"CPUIbpFilter",
            {virtualSlot(&F::release), virtualSlot(&F::reset), virtualSlot(&F::setPsfKernel),
             Updates<F>::updateImplSlot(), Updates<F>::updateInlineImplSlot()},
            slotCount<F>()};
}

// Each filter's listed operations take the slots from 3 on, one after the other, and nothing
// follows them: the hooks of the common run live in a steps object of their own.
TEST(CPUFilterSlots, FiltersOfTheCommonRunEndWithTheirListedOperations) {
    OwnSlots const filters[] = {
        ownSlots<CPUBlackAndWhiteFilter, withDescription | withInlineUpdate>("CPUBlackAndWhiteFilter"),
        ownSlots<CPUClaheFilter, withInlineUpdate>("CPUClaheFilter"),
        ownSlots<CPUConversionFilter, withInlineUpdate>("CPUConversionFilter"),
        ownSlots<CPUNormalizationFilter, withDescription>("CPUNormalizationFilter"),
        ownSlots<CPUImageStabilizationFilter, withReset | withInlineUpdate>("CPUImageStabilizationFilter"),
        ownSlots<CPUTemporalRowColumnNoiseSuppressionFilter, withInlineUpdate>(
            "CPUTemporalRowColumnNoiseSuppressionFilter"),
        ownSlots<CPUVBM4DDenoiseFilter, withReset | withInlineUpdate>("CPUVBM4DDenoiseFilter"),
        ownSlots<CPUCropFilter, 0U>("CPUCropFilter"),
        ownSlots<CPUResizeFilter, withInlineUpdate>("CPUResizeFilter"),
        ownSlots<CPURotateFilter, 0U>("CPURotateFilter"),
        ownSlots<CPUTransposeFilter, withDescription>("CPUTransposeFilter"),
        ibpSlots(),
        ownSlots<CPUVideoSuperresolutionFilter, withReset>("CPUVideoSuperresolutionFilter"),
    };
    for (OwnSlots const& own : filters) {
        SCOPED_TRACE(own.filter);
        std::vector<std::ptrdiff_t> expected;
        for (std::ptrdiff_t slot = 3; slot < 3 + static_cast<std::ptrdiff_t>(own.operations.size()); ++slot) {
            expected.push_back(slot);
        }
        EXPECT_EQ(own.operations, expected);
        EXPECT_EQ(own.count, 3 + static_cast<std::ptrdiff_t>(own.operations.size()));
    }
}

// The operations a filter with an interface adds to the table: release, reset where the filter
// overrides it, the update and, for a filter that works in place, the in-place update.
struct InterfaceFilterShape {
    bool ownReset;
    bool inPlace;
};

template <typename F>
void expectInterfaceFilterSlots(InterfaceFilterShape shape) {
    std::ptrdiff_t next = 3;
    EXPECT_EQ(virtualSlot(&F::release), next++);
    if (shape.ownReset) {
        EXPECT_EQ(virtualSlot(&F::reset), next++);
    }
    EXPECT_EQ(Updates<F>::updateImplSlot(), next++);
    if (shape.inPlace) {
        EXPECT_EQ(Updates<F>::updateInlineImplSlot(), next++);
    }
    EXPECT_EQ(slotCount<F>(), next);
}

// The description comes from the interface; the run's hooks add nothing after the updates.
TEST(CPUFilterSlots, InterfaceFiltersEndWithTheirUpdates) {
    struct Row {
        char const* filter;
        void (*expectSlots)(InterfaceFilterShape);
        InterfaceFilterShape shape;
    };
    Row const rows[] = {
        {"CPUGasDetectionDifferenceFilter", &expectInterfaceFilterSlots<CPUGasDetectionDifferenceFilter>,
         {true, false}},
        {"CPUGasDetectionFilter", &expectInterfaceFilterSlots<CPUGasDetectionFilter>, {true, false}},
        {"CPUHighSensitivityModeEnhancedFilter", &expectInterfaceFilterSlots<CPUHighSensitivityModeEnhancedFilter>,
         {true, false}},
        {"CPUHighSensitivityModeFilter", &expectInterfaceFilterSlots<CPUHighSensitivityModeFilter>, {true, false}},
        {"CPUArithmeticConstantFilter", &expectInterfaceFilterSlots<CPUArithmeticConstantFilter>, {false, true}},
        {"CPUBoxFilter", &expectInterfaceFilterSlots<CPUBoxFilter>, {false, false}},
        {"CPUCumulativeSumFilter", &expectInterfaceFilterSlots<CPUCumulativeSumFilter>, {false, false}},
        {"CPUGaussFilter", &expectInterfaceFilterSlots<CPUGaussFilter>, {false, false}},
        {"CPUHistogramFilter", &expectInterfaceFilterSlots<CPUHistogramFilter>, {true, false}},
        {"CPURowColSumFilter", &expectInterfaceFilterSlots<CPURowColSumFilter>, {false, false}},
        {"CPUSeparableFilter", &expectInterfaceFilterSlots<CPUSeparableFilter>, {false, false}},
        {"CPUThresholdFilter", &expectInterfaceFilterSlots<CPUThresholdFilter>, {false, true}},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.filter);
        row.expectSlots(row.shape);
    }
}

// Filters of their own kind describe themselves before release; the convolution filter's
// parameter table follows release.
TEST(CPUFilterSlots, EndianSwapAndConvolutionEndWithTheirUpdates) {
    EXPECT_EQ(virtualSlot(&CPUEndianSwapFilter::getDescription), 3);
    EXPECT_EQ(virtualSlot(&CPUEndianSwapFilter::release), 4);
    EXPECT_EQ(Updates<CPUEndianSwapFilter>::updateImplSlot(), 5);
    EXPECT_EQ(Updates<CPUEndianSwapFilter>::updateInlineImplSlot(), 6);
    EXPECT_EQ(slotCount<CPUEndianSwapFilter>(), 7);
    EXPECT_EQ(virtualSlot(&CPUConvolutionFilter::getDescription), 3);
    EXPECT_EQ(virtualSlot(&CPUConvolutionFilter::release), 4);
    expectParameterOperationsFrom<CPUConvolutionFilter>(5);
    EXPECT_EQ(Updates<CPUConvolutionFilter>::updateImplSlot(), 9);
    EXPECT_EQ(Updates<CPUConvolutionFilter>::updateInlineImplSlot(), 10);
    EXPECT_EQ(slotCount<CPUConvolutionFilter>(), 11);
}

}  // namespace
}  // namespace quarn::filterChain
