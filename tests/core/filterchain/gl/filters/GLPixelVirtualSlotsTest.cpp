// The virtual operations the single-input pixel filters add to GLFilter's table, in their slot
// order. The hooks of the common run (GLFilter::SingleInputSteps) live in a steps object made
// for each run, so they take no slot in a filter's table: nothing follows the filter's last
// operation.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core/filterchain/Parameter.h"
#include "core/filterchain/gl/filters/GLArithmeticConstantFilter.h"
#include "core/filterchain/gl/filters/GLBlackAndWhiteFilter.h"
#include "core/filterchain/gl/filters/GLConversionFilter.h"
#include "core/filterchain/gl/filters/GLDCTFilter.h"
#include "core/filterchain/gl/filters/GLDeadPixelMapFilter.h"
#include "core/filterchain/gl/filters/GLEndianSwapFilter.h"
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

struct OwnSlots {
    std::string filter;
    std::vector<std::ptrdiff_t> operations;  // the slots of the filter's own operations, in their order
    std::ptrdiff_t count;                    // slotCount of the filter
};

template <typename F>
std::vector<std::ptrdiff_t> parameterSlots() {
    return {virtualSlot(&F::getParameterCount),
            virtualSlot(static_cast<void (F::*)(int, Parameter&) const>(&F::getParameter)),
            virtualSlot(static_cast<void (F::*)(char const*, Parameter&) const>(&F::getParameter)),
            virtualSlot(&F::setParameter)};
}

OwnSlots arithmeticConstantSlots() {
    using F = GLArithmeticConstantFilter;
    return {"GLArithmeticConstantFilter", {virtualSlot(&F::release), Updates<F>::updateImplSlot()}, slotCount<F>()};
}

OwnSlots blackAndWhiteSlots() {
    using F = GLBlackAndWhiteFilter;
    return {"GLBlackAndWhiteFilter",
            {virtualSlot(&F::getDescription), virtualSlot(&F::release), Updates<F>::updateImplSlot()},
            slotCount<F>()};
}

OwnSlots endianSwapSlots() {
    using F = GLEndianSwapFilter;
    return {"GLEndianSwapFilter",
            {virtualSlot(&F::getDescription), virtualSlot(&F::release), Updates<F>::updateImplSlot()},
            slotCount<F>()};
}

// The conversion filter's setter overrides the interface's; an inline run takes updateImpl.
OwnSlots conversionSlots() {
    using F = GLConversionFilter;
    return {"GLConversionFilter",
            {virtualSlot(&F::release), virtualSlot(&F::setConversionType), Updates<F>::updateImplSlot()},
            slotCount<F>()};
}

// Both keep a parameter table of their own; the map filter also restarts its map on reset().
OwnSlots dctSlots() {
    using F = GLDCTFilter;
    std::vector<std::ptrdiff_t> slots{virtualSlot(&F::getDescription), virtualSlot(&F::release)};
    for (std::ptrdiff_t slot : parameterSlots<F>()) slots.push_back(slot);
    slots.push_back(Updates<F>::updateImplSlot());
    return {"GLDCTFilter", slots, slotCount<F>()};
}

OwnSlots deadPixelMapSlots() {
    using F = GLDeadPixelMapFilter;
    std::vector<std::ptrdiff_t> slots{virtualSlot(&F::getDescription), virtualSlot(&F::release)};
    for (std::ptrdiff_t slot : parameterSlots<F>()) slots.push_back(slot);
    slots.push_back(virtualSlot(&F::reset));
    slots.push_back(Updates<F>::updateImplSlot());
    return {"GLDeadPixelMapFilter", slots, slotCount<F>()};
}

// Each filter's own operations take the slots right after GLFilter's, one after the other, and
// the last of them is the last slot of the filter's table.
TEST(GLPixelFilterSlots, FiltersOfTheCommonRunEndWithTheirOwnOperations) {
    std::ptrdiff_t const first = slotCount<GLFilter>();
    OwnSlots const filters[] = {
        arithmeticConstantSlots(), blackAndWhiteSlots(), conversionSlots(),
        dctSlots(),                deadPixelMapSlots(),  endianSwapSlots(),
    };
    for (OwnSlots const& own : filters) {
        SCOPED_TRACE(own.filter);
        std::vector<std::ptrdiff_t> expected;
        for (std::size_t index = 0; index < own.operations.size(); ++index) {
            expected.push_back(first + static_cast<std::ptrdiff_t>(index));
        }
        EXPECT_EQ(own.operations, expected);
        EXPECT_EQ(own.count, own.operations.back() + 1);
    }
}

}  // namespace
}  // namespace quarn::filterChain
