// The frame of the CPU filters without an interface, through a test-only filter that
// doubles its u8c1 input: pins, pass-through while inactive, the skip rule, the refusals and
// the hand-written parameter table.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/colour/CPUBlackAndWhiteFilter.h"
#include "core/filterchain/cpu/correction/CPULensDistortionFilter.h"
#include "core/filterchain/cpu/crfn/CPUCRFNNormalizationFilter.h"
#include "core/filterchain/cpu/denoise/CPU2DDenoiseFilter.h"
#include "core/filterchain/cpu/fusion/CPUBlendingFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUPipFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUThermalFusionFilter.h"
#include "core/filterchain/cpu/geometry/CPUAffineTransformFilter.h"
#include "core/filterchain/cpu/registration/CPUVisualIRRegistrationFilter.h"
#include "core/filterchain/cpu/superresolution/CPUVisualAidedSuperresolutionFilter.h"
#include "core/filterchain/cpu/utility/CPUConvolutionFilter.h"
#include "core/filterchain/cpu/utility/CPUFakeSinkFilter.h"
#include "core/filterchain/cpu/utility/CPUFakeSourceFilter.h"
#include "core/filterchain/cpu/utility/CPUJpegDecompressionFilter.h"
#include "core/filterchain/cpu/utility/CPUNoiseFilter.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "tests/core/filterchain/cpu/CPUFilterFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OwnParameterOperations.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::filterChain {
namespace {

// The stand-alone CPU filters derive from CPUFilter alone: each answers the parameter operations
// from its own class's table, not through a helper base.
static_assert(quarn::test::answersItsParameterOperations<CPUFakeSourceFilter>());
// The checks run at compile time, so a listed filter that stops answering these operations itself
// breaks the build of this test instead of failing at run time.
static_assert(quarn::test::answersItsParameterOperations<CPUNoiseFilter>());
static_assert(quarn::test::answersItsParameterOperations<CPUJpegDecompressionFilter>());
static_assert(quarn::test::answersItsParameterOperations<CPUVisualIRRegistrationFilter>());
static_assert(quarn::test::answersItsParameterOperations<CPUThermalFusionFilter>());
static_assert(quarn::test::answersItsParameterOperations<CPUPipFusionFilter>());
static_assert(quarn::test::answersItsParameterOperations<CPULensDistortionFilter>());
static_assert(quarn::test::answersItsParameterOperations<CPUBlendingFusionFilter>());
static_assert(quarn::test::answersItsParameterOperations<CPUAffineTransformFilter>());
static_assert(quarn::test::answersItsParameterOperations<CPUConvolutionFilter>());
static_assert(quarn::test::answersItsParameterOperations<CPU2DDenoiseFilter>());
static_assert(quarn::test::answersItsParameterOperations<CPUVisualAidedSuperresolutionFilter>());
static_assert(quarn::test::answersItsParameterOperations<CPUCRFNNormalizationFilter>());

// A stand-alone filter as the CPU filters without an interface are built: CPUFilter alone, its
// own pins and name, and its class's parameter table (a reserved index among them).
class StandAloneDoubler : public CPUFilter, private CPUFilter::RunSteps {
public:
    // The output pin has to exist before the last statement, which ties the input to it. That tie
    // is what lets an inactive filter hand its input on without a call to compute().
    StandAloneDoubler() {
        InputPin* input = addInputPin("input", this, DeviceType::cpu, PixelType::u8c1, {});
        output_ = addOutputPin("output", this, DeviceType::cpu, PixelType::u8c1, {});
        setName("DoublerFilter");
        input->forwardOnInactiveFilterTo(output_);
    }

    char const* getDescription() const override { return "Doubles its input"; }
    // The filter deletes itself, so it must be created with new, and no pointer to it may be used
    // after this call.
    void release() override { delete this; }
    int getParameterCount() const override { return table().count(); }
    // The table is shared by all instances of the class and holds no filter of its own, so each
    // operation passes *this to say whose gain is read or written.
    void getParameter(int index, Parameter& parameter) const override { table().get(*this, index, parameter); }
    void getParameter(char const* name, Parameter& parameter) const override { table().get(*this, name, parameter); }
    void setParameter(Parameter const& parameter) override { table().set(*this, parameter); }
    using Filter::getParameter;

    // The pin is looked up by the name given in the constructor. If the two strings differ, the
    // tests lose their way into the filter.
    InputPin* getInputPin() const { return dynamic_cast<InputPin*>(getPin("input")); }
    OutputPin* getOutputPin() const { return output_; }
    float getGain() const { return gain_; }
    // Going through updateParameter() rather than a plain assignment is what makes a new gain
    // trigger another computation, while an equal one leaves the filter clean.
    void setGain(float gain) { updateParameter(gain_, gain); }
    // Counts the calls of compute(), so that a test can tell a skipped run from one that computed
    // the same pixels again.
    int computations = 0;

protected:
    // The filter passes itself twice over, as the filter and as its own run steps. RunSteps is a
    // private base, so this conversion works only inside the class.
    FilterResult updateImpl(Object const& object, InputPin const&) override { return run(object, *this); }

private:
    // Built once, on the first call. The order of the entries sets the indices: gain is 0 and the
    // reserved entry is 1, which makes the count 2 although only one parameter can be read.
    static ParameterTable<StandAloneDoubler> const& table() {
        using T = ParameterTable<StandAloneDoubler>;
        static T const entries{T::entry<&StandAloneDoubler::getGain, &StandAloneDoubler::setGain>("gain"),
                               T::reserved()};
        return entries;
    }

    // Taken from the pin, so the pixel type is stated once, in the constructor, and the two cannot
    // drift apart.
    EnumFlags<PixelType> acceptedPixelTypes() const override { return getInputPin()->getPixelTypes(); }
    // The frame id is private to each filter instance, and the shared run reaches it through this
    // getter and the setter below. It has to outlive a single run for a repeated frame to be
    // recognised.
    FrameId previousFrame() const override { return previous_; }
    void setPreviousFrame(FrameId frame) override { previous_ = frame; }
    // The counter goes up before anything can fail, so it counts attempts and not only finished
    // outputs.
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output) override {
        ++computations;
        // The output takes its size and pixel type from the input. This must succeed before the
        // loop, which writes into the output's memory.
        FilterResult const created = createOutput(output, input.width, input.height, input.pixelType);
        if (!isSuccess(created)) return created;
        for (int y = 0; y < input.height; ++y) {
            for (int x = 0; x < input.width; ++x) {
                // Each buffer is indexed with its own stride, since the rows of input and output
                // may be padded differently. The product is cut to a whole number and has to fit
                // into 0 to 255: 21 becomes 42 at gain 2 and 63 at gain 3.
                output.getData()[y * output.stride + x] = static_cast<std::uint8_t>(
                    static_cast<float>(input.getData()[y * input.stride + x]) * gain_);
            }
        }
        return {};
    }
    // The same member buffer serves every run, so its address stays the same and the tests can
    // compare delivered pointers.
    CPUBuffer& outputBuffer() override { return outputBuffer_; }
    OutputPin& outputPin() override { return *output_; }

    OutputPin* output_ = nullptr;
    float gain_ = 2.0f;
    FrameId previous_{};
    CPUBuffer outputBuffer_;
};

// A doubler connected to a sink. The filter member owns the object and doubler is only a typed
// view of it. Members are destroyed in reverse order, so the sink goes before the filter it is
// connected to.
struct StandAloneChain {
    StandAloneChain() : filter(static_cast<CPUFilter*>(new StandAloneDoubler())),
                        sink(test::makeCpuFilter<CPUFakeSinkFilter>("FakeSinkFilter")) {
        doubler = dynamic_cast<StandAloneDoubler*>(filter.get());
        // A constructor cannot use the ASSERT macros, because they return from the function, so a
        // failed connection is recorded and construction carries on.
        EXPECT_TRUE(doubler->getOutputPin()->connect(*sink->getInputPin()));
        sink->setInline(true);
    }
    // Gives null if the sink holds no inline data or data that is not a CPUBuffer. The caller gets
    // a view and must not delete it.
    CPUBuffer const* delivered() const { return dynamic_cast<CPUBuffer const*>(sink->getInlineData()); }

    FilterPtr filter;
    StandAloneDoubler* doubler = nullptr;
    std::unique_ptr<CPUFakeSinkFilter, FilterRelease> sink;
};

// The three blocks share one chain and build on each other: the second needs the output delivered
// by the first, and the last leaves the filter inactive.
TEST(CPUStandAloneFilter, RunsTheFrameForOneInputAndOneOutput) {
    StandAloneChain chain;
    EXPECT_STREQ(chain.doubler->getName(), "DoublerFilter");
    EXPECT_EQ(chain.doubler->getDeviceType(), DeviceType::cpu);
    CPUBuffer input(4, 2, PixelType::u8c1, Buffer::Flag::zeroFill);
    input.getData()[0] = 21;
    {
        SCOPED_TRACE("the same buffer twice computes once and delivers the same output");
        ASSERT_TRUE(isSuccess(chain.doubler->getInputPin()->receive(input)));
        CPUBuffer const* first = chain.delivered();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->getData()[0], 42);
        ASSERT_TRUE(isSuccess(chain.doubler->getInputPin()->receive(input)));
        // Equal addresses alone would not prove a skip, since the output buffer is reused; the
        // counter staying at 1 does.
        EXPECT_EQ(chain.delivered(), first);
        EXPECT_EQ(chain.doubler->computations, 1);
        // The input is unchanged here, so the new gain alone must cause the second computation,
        // giving 21 * 3 = 63.
        chain.doubler->setParameter(Parameter("gain", 3.0f));
        ASSERT_TRUE(isSuccess(chain.doubler->getInputPin()->receive(input)));
        EXPECT_EQ(chain.doubler->computations, 2);
        EXPECT_EQ(chain.delivered()->getData()[0], 63);
        chain.doubler->setParameter(Parameter("gain", 3.0f));
        EXPECT_FALSE(chain.doubler->isDirty()) << "an equal value leaves the filter clean";
    }
    {
        SCOPED_TRACE("a zero-size input: errc 2, logged, nothing delivered");
        // A width of 0 is enough to make the input invalid, even though the height is 2.
        CPUBuffer empty(0, 2, PixelType::u8c1);
        // Remembered so that the check at the end of the block can show that the sink still holds
        // its earlier delivery after the failure.
        CPUBuffer const* before = chain.delivered();
        FilterResult result;
        auto const lines = test::linesLoggedBy([&] { result = chain.doubler->getInputPin()->receive(empty); });
        EXPECT_EQ(result.code, make_error_code(errc::invalidInput));
        EXPECT_EQ(lines, std::vector<test::LogLine>{test::error("Filter \"DoublerFilter\" failed: Invalid input")});
        EXPECT_EQ(chain.delivered(), before);
    }
    {
        SCOPED_TRACE("inactive: the pin passes the input on; a direct run gives errc 6");
        chain.doubler->setActive(false);
        ASSERT_TRUE(isSuccess(chain.doubler->getInputPin()->receive(input)));
        // Comparing addresses shows that the sink received the input object itself, not a copy
        // with equal pixels.
        EXPECT_EQ(chain.sink->getData(), &input);
        FilterResult result;
        // Calling update() directly goes around the pin and its pass-through, so the run itself
        // has to refuse.
        auto const lines =
            test::linesLoggedBy([&] { result = chain.doubler->update(input, *chain.doubler->getInputPin()); });
        EXPECT_EQ(result.code, make_error_code(errc::filterInactive));
        EXPECT_EQ(lines,
                  std::vector<test::LogLine>{test::error("Filter \"DoublerFilter\" failed: Filter is inactive")});
    }
}

// Steps that name no computation fail the run (errc 7) with the filter as origin, logged under
// its name, rather than deliver an output never computed.
class UncomputedFilter : public CPUFilter {
public:
    UncomputedFilter() {
        addInputPin("input", this, DeviceType::cpu, PixelType::u8c1, {});
        output_ = addOutputPin("output", this, DeviceType::cpu, PixelType::u8c1, {});
        setName("UncomputedFilter");
    }
    char const* getDescription() const override { return "Names no computation"; }
    void release() override { delete this; }
    InputPin* getInputPin() const { return dynamic_cast<InputPin*>(getPin("input")); }

protected:
    FilterResult updateImpl(Object const& object, InputPin const&) override {
        // The steps object is a temporary that lives until run() returns, whereas the frame id and
        // the buffer it is given are members and last between runs. Only the accepted pixel type
        // is named, and no computation follows.
        return run(object, CPURunSteps(*this, previous_, outputBuffer_, *output_).reads(PixelType::u8c1));
    }

private:
    OutputPin* output_ = nullptr;
    FrameId previous_{};
    CPUBuffer outputBuffer_;
};

TEST(CPUStandAloneFilter, StepsWithoutAComputationFailWithTheFilterAsOrigin) {
    FilterPtr owner(static_cast<CPUFilter*>(new UncomputedFilter()));
    auto* filter = dynamic_cast<UncomputedFilter*>(owner.get());
    // Size and pixel type are valid, so the missing computation is the only reason left for the
    // run to fail.
    CPUBuffer input(4, 2, PixelType::u8c1);
    FilterResult result;
    auto const lines = test::linesLoggedBy([&] { result = filter->getInputPin()->receive(input); });
    EXPECT_EQ(result.code, make_error_code(errc::executionFailed));
    EXPECT_EQ(result.filter, filter);
    // The expected text is built from the error code's own message, so rewording that message does
    // not break this test.
    EXPECT_EQ(lines, std::vector<test::LogLine>{test::error(std::string("Filter \"UncomputedFilter\" failed: ") +
                                                            make_error_code(errc::executionFailed).message())});
    // A failed run must not mark the filter clean, as no output was produced for this input.
    EXPECT_TRUE(filter->isDirty());
}

TEST(CPUStandAloneFilter, ParameterTableRefusesWithItsFixedTexts) {
    StandAloneChain chain;
    // Calls go through the base class, as they would from code that does not know the concrete
    // filter.
    Filter& filter = *chain.filter;
    Parameter parameter;
    EXPECT_EQ(filter.getParameterCount(), 2);
    // The upper bound is exclusive: with two entries, 2 is the first index past the end, and -1
    // checks the other side.
    EXPECT_EQ(quarn::testing::thrownMessage<std::out_of_range>([&] { filter.getParameter(2, parameter); }),
              "Parameter index is out of range, must be within: [0, 2)");
    EXPECT_EQ(quarn::testing::thrownMessage<std::out_of_range>([&] { filter.getParameter(-1, parameter); }),
              "Parameter index is out of range, must be within: [0, 2)");
    // Index 1 lies within the range but is reserved, so the exception type is the same and only
    // the text differs.
    EXPECT_EQ(quarn::testing::thrownMessage<std::out_of_range>([&] { filter.getParameter(1, parameter); }),
              "Unsupported parameter index 1");
    // The cast selects the overload that takes a name. A null name is reported as an empty one,
    // with invalid_argument instead of the out_of_range used for indices.
    EXPECT_EQ(quarn::testing::thrownMessage<std::invalid_argument>(
                  [&] { filter.getParameter(static_cast<char const*>(nullptr), parameter); }),
              "Parameter name is empty");
    EXPECT_EQ(quarn::testing::thrownMessage<std::invalid_argument>([&] { filter.setParameter(Parameter("bias", 1.0f)); }),
              "Unsupported parameter name: bias");
    // The refused calls above must leave the gain at its initial 2, and index 0 must still be
    // readable.
    filter.getParameter(0, parameter);
    EXPECT_STREQ(parameter.getName(), "gain");
    EXPECT_EQ(parameter.getAsFloat(), 2.0f);
}

TEST(CPUStandAloneFilter, LogsItsOwnMessagesInTheSignatureForm) {
    // A message logged with a function signature carries it in square brackets, unlike the
    // failures above, which start with the filter's name.
    auto const lines =
        test::linesLoggedBy([] { detail::logError("void quarn::filterChain::X::run()", "went wrong"); });
    EXPECT_EQ(lines, std::vector<test::LogLine>{test::error("[void quarn::filterChain::X::run()]: went wrong")});
}

}  // namespace
}  // namespace quarn::filterChain
