// The CPU filters' own virtual operations in the order of their table slots. Every table starts
// with CPUFilter's getDeviceType (slot 0) and the destructor's two entries (slots 1 and 2); the
// common run's hooks (CPUFilter::RunSteps) take no slot in a filter's table, so nothing follows
// the filter's last operation. The parameter operations of a hand-written table live in
// ParameterTableFilter's table and are not counted here.

#include <gtest/gtest.h>

#include <cstddef>

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/correction/CPUDemixingFilter.h"
#include "core/filterchain/cpu/correction/CPULensCorrectionFilter.h"
#include "core/filterchain/cpu/correction/CPULensDistortionFilter.h"
#include "core/filterchain/cpu/correction/CPULfsrFilter.h"
#include "core/filterchain/cpu/denoise/CPU2DDenoiseFilter.h"
#include "core/filterchain/cpu/fusion/CPUPipFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUThermalFusionFilter.h"
#include "core/filterchain/cpu/geometry/CPUAffineTransformFilter.h"
#include "tests/support/VirtualSlot.h"

namespace quarn::filterChain {
namespace {

using quarn::test::slotCount;
using quarn::test::virtualSlot;

// Reads the slots of a filter's protected updates.
template <typename F>
struct Updates : F {
    static std::ptrdiff_t updateImplSlot() { return virtualSlot(&Updates::updateImpl); }
    static std::ptrdiff_t updateInlineImplSlot() { return virtualSlot(&Updates::updateInlineImpl); }
};

TEST(CPUFilterSlots, LensCorrectionTakesTheMapOperationsAfterItsUpdates) {
    using F = CPULensCorrectionFilter;
    EXPECT_EQ(virtualSlot(&F::getDeviceType), 0);
    EXPECT_EQ(virtualSlot(&F::release), 3);
    EXPECT_EQ(Updates<F>::updateImplSlot(), 4);
    EXPECT_EQ(Updates<F>::updateInlineImplSlot(), 5);
    EXPECT_EQ(virtualSlot(&F::setLcfMapImpl), 6);
    EXPECT_EQ(virtualSlot(&F::getLcfMap), 7);
    EXPECT_EQ(slotCount<F>(), 8);
}

// The update the fusion filters share comes after each filter's description and release.
TEST(CPUFilterSlots, LutFusionFiltersDescribeAndReleaseBeforeTheirUpdate) {
    EXPECT_EQ(virtualSlot(&CPUThermalFusionFilter::getDescription), 3);
    EXPECT_EQ(virtualSlot(&CPUThermalFusionFilter::release), 4);
    EXPECT_EQ(Updates<CPUThermalFusionFilter>::updateImplSlot(), 5);
    EXPECT_EQ(slotCount<CPUThermalFusionFilter>(), 6);
    EXPECT_EQ(virtualSlot(&CPUPipFusionFilter::getDescription), 3);
    EXPECT_EQ(virtualSlot(&CPUPipFusionFilter::release), 4);
    EXPECT_EQ(Updates<CPUPipFusionFilter>::updateImplSlot(), 5);
    EXPECT_EQ(slotCount<CPUPipFusionFilter>(), 6);
}

// Both filters of their own kind: description, release, reset and the two updates, and nothing
// after them.
TEST(CPUFilterSlots, LensDistortionAndTwoFrameDenoiseDescribeBeforeRelease) {
    EXPECT_EQ(virtualSlot(&CPULensDistortionFilter::getDescription), 3);
    EXPECT_EQ(virtualSlot(&CPULensDistortionFilter::release), 4);
    EXPECT_EQ(virtualSlot(&CPULensDistortionFilter::reset), 5);
    EXPECT_EQ(Updates<CPULensDistortionFilter>::updateImplSlot(), 6);
    EXPECT_EQ(Updates<CPULensDistortionFilter>::updateInlineImplSlot(), 7);
    EXPECT_EQ(slotCount<CPULensDistortionFilter>(), 8);
    EXPECT_EQ(virtualSlot(&CPU2DDenoiseFilter::getDescription), 3);
    EXPECT_EQ(virtualSlot(&CPU2DDenoiseFilter::release), 4);
    EXPECT_EQ(virtualSlot(&CPU2DDenoiseFilter::reset), 5);
    EXPECT_EQ(Updates<CPU2DDenoiseFilter>::updateImplSlot(), 6);
    EXPECT_EQ(Updates<CPU2DDenoiseFilter>::updateInlineImplSlot(), 7);
    EXPECT_EQ(slotCount<CPU2DDenoiseFilter>(), 8);
}

// Only the const pin lookups are the filter's own; the others reach them through Filter's.
TEST(CPUFilterSlots, AffineTransformListsItsPinsBeforeRelease) {
    using F = CPUAffineTransformFilter;
    EXPECT_EQ(virtualSlot(&F::getDescription), 3);
    EXPECT_EQ(virtualSlot(static_cast<Pin* (F::*)(int) const>(&F::getPin)), 4);
    EXPECT_EQ(virtualSlot(static_cast<Pin* (F::*)(char const*) const>(&F::getPin)), 5);
    EXPECT_EQ(virtualSlot(&F::getNumPins), 6);
    EXPECT_EQ(virtualSlot(&F::release), 7);
    EXPECT_EQ(Updates<F>::updateImplSlot(), 8);
    EXPECT_EQ(slotCount<F>(), 9);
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

}  // namespace
}  // namespace quarn::filterChain
