// The virtual operations of the affine transform, resize, rotate, box, convolution and custom
// GL filters in the order of their table slots. Each table starts with GLFilter's: the
// destructor's two entries, the context, compileShaders(), the device, setOpenGLParameters,
// init and the rest of the GL operations; the Filter operations a filter overrides follow them
// in the order the filter declares them. The hooks of the common single-input run live in a
// steps object made for each run, so nothing follows a filter's last operation.

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>
#include <vector>

#include "core/filterchain/Parameter.h"
#include "core/filterchain/gl/filters/GLAffineTransformFilter.h"
#include "core/filterchain/gl/filters/GLBoxFilter.h"
#include "core/filterchain/gl/filters/GLConvolutionFilter.h"
#include "core/filterchain/gl/filters/GLCustomFilter.h"
#include "core/filterchain/gl/filters/GLResizeFilter.h"
#include "core/filterchain/gl/filters/GLRotateFilter.h"
#include "tests/support/VirtualSlot.h"

namespace quarn::filterChain {
namespace {

using quarn::test::slotCount;
using quarn::test::virtualSlot;

// Reads the slot of a filter's protected update.
template <typename F>
struct Update : F {
    static std::ptrdiff_t slot() { return virtualSlot(&Update::updateImpl); }
};

struct SlotCase {
    char const* operation;
    std::ptrdiff_t slot;
    std::ptrdiff_t expected;
};

void expectSlots(char const* filter, std::vector<SlotCase> const& cases) {
    for (SlotCase const& c : cases) {
        EXPECT_EQ(c.slot, c.expected) << filter << "::" << c.operation;
    }
}

// The slots GLFilter gives the GL operations every one of these filters overrides.
template <typename F>
std::vector<SlotCase> glOperations() {
    return {{"compileShaders()", virtualSlot(static_cast<bool (F::*)()>(&F::compileShaders)), 5},
            {"setOpenGLParameters", virtualSlot(&F::setOpenGLParameters), 7},
            {"init", virtualSlot(&F::init), 8}};
}

template <typename F>
std::vector<SlotCase> parameterOperations(std::ptrdiff_t first) {
    return {{"getParameterCount", virtualSlot(&F::getParameterCount), first},
            {"getParameter(int)", virtualSlot(static_cast<void (F::*)(int, Parameter&) const>(&F::getParameter)),
             first + 1},
            {"getParameter(name)",
             virtualSlot(static_cast<void (F::*)(char const*, Parameter&) const>(&F::getParameter)), first + 2},
            {"setParameter", virtualSlot(&F::setParameter), first + 3}};
}

template <typename F>
void append(std::vector<SlotCase>& to, std::vector<SlotCase> const& cases) {
    to.insert(to.end(), cases.begin(), cases.end());
}

constexpr std::ptrdiff_t calculateTextureCoordinatesSlot = 12;
// The first slot after GLFilter's own operations.
constexpr std::ptrdiff_t firstFilterSlot = 25;

TEST(GLGeometryVirtualSlots, GeometryFiltersEndWithTheirUpdate) {
    {
        using F = GLAffineTransformFilter;
        std::vector<SlotCase> cases = glOperations<F>();
        cases.push_back({"calculateTextureCoordinates", virtualSlot(&F::calculateTextureCoordinates),
                         calculateTextureCoordinatesSlot});
        cases.push_back({"getDescription", virtualSlot(&F::getDescription), firstFilterSlot});
        cases.push_back({"release", virtualSlot(&F::release), firstFilterSlot + 1});
        append<F>(cases, parameterOperations<F>(firstFilterSlot + 2));
        cases.push_back({"updateImpl", Update<F>::slot(), firstFilterSlot + 6});
        cases.push_back({"(table size)", slotCount<F>(), firstFilterSlot + 7});
        expectSlots("GLAffineTransformFilter", cases);
    }
    {
        using F = GLResizeFilter;
        std::vector<SlotCase> cases = glOperations<F>();
        cases.push_back({"release", virtualSlot(&F::release), firstFilterSlot});
        cases.push_back({"updateImpl", Update<F>::slot(), firstFilterSlot + 1});
        cases.push_back({"(table size)", slotCount<F>(), firstFilterSlot + 2});
        expectSlots("GLResizeFilter", cases);
    }
    {
        using F = GLRotateFilter;
        std::vector<SlotCase> cases = glOperations<F>();
        cases.push_back({"calculateTextureCoordinates", virtualSlot(&F::calculateTextureCoordinates),
                         calculateTextureCoordinatesSlot});
        cases.push_back({"release", virtualSlot(&F::release), firstFilterSlot});
        cases.push_back({"updateImpl", Update<F>::slot(), firstFilterSlot + 1});
        cases.push_back({"(table size)", slotCount<F>(), firstFilterSlot + 2});
        expectSlots("GLRotateFilter", cases);
    }
}

TEST(GLGeometryVirtualSlots, BoxConvolutionAndCustomFiltersEndWithTheirUpdate) {
    {
        using F = GLBoxFilter;
        std::vector<SlotCase> cases = glOperations<F>();
        cases.push_back({"release", virtualSlot(&F::release), firstFilterSlot});
        cases.push_back({"updateImpl", Update<F>::slot(), firstFilterSlot + 1});
        cases.push_back({"(table size)", slotCount<F>(), firstFilterSlot + 2});
        expectSlots("GLBoxFilter", cases);
        // Both passes are drawn by the box's own run: the pass itself stays GLFilter's.
        static_assert(std::is_same_v<decltype(&F::preProcessing),
                                     void (GLFilter::*)(GLBuffer const*, GLBuffer const*, GLBuffer const*)>,
                      "GLBoxFilter overrides preProcessing");
    }
    {
        using F = GLConvolutionFilter;
        std::vector<SlotCase> cases = glOperations<F>();
        cases.push_back({"getDescription", virtualSlot(&F::getDescription), firstFilterSlot});
        cases.push_back({"release", virtualSlot(&F::release), firstFilterSlot + 1});
        append<F>(cases, parameterOperations<F>(firstFilterSlot + 2));
        cases.push_back({"updateImpl", Update<F>::slot(), firstFilterSlot + 6});
        cases.push_back({"(table size)", slotCount<F>(), firstFilterSlot + 7});
        expectSlots("GLConvolutionFilter", cases);
    }
    {
        // The filter operations, the update among them, then the shader setters.
        using F = GLCustomFilter;
        std::vector<SlotCase> cases = glOperations<F>();
        cases.push_back({"getDescription", virtualSlot(&F::getDescription), firstFilterSlot});
        cases.push_back({"release", virtualSlot(&F::release), firstFilterSlot + 1});
        append<F>(cases, parameterOperations<F>(firstFilterSlot + 2));
        cases.push_back({"updateImpl", Update<F>::slot(), firstFilterSlot + 6});
        cases.push_back({"setVertexShader", virtualSlot(&F::setVertexShader), firstFilterSlot + 7});
        cases.push_back({"setFragmentShader", virtualSlot(&F::setFragmentShader), firstFilterSlot + 8});
        cases.push_back({"(table size)", slotCount<F>(), firstFilterSlot + 9});
        expectSlots("GLCustomFilter", cases);
    }
}

}  // namespace
}  // namespace quarn::filterChain
