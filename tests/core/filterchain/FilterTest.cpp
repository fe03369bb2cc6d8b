/*
 * Checks the common behaviour of filters through a small concrete subclass: its state flags, pin
 * lists, processing calls, context passing and parameters. Calls go in through the filter's own
 * interface, and the results are read back from counters, the dirty flag, pin numbers and captured
 * log lines. Each test builds its own filters, so no state passes from one to the next. A new
 * filter starts dirty, so tests of dirty marking have to clear the flag first or a later mark
 * would not show.
 */
#include "core/filterchain/Filter.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/filterchain/GLContext.h"
#include "tests/core/filterchain/LogCapture.h"
#include "tests/core/filterchain/TestFilters.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::linesLoggedBy;
using test::RecordingFilter;

// A filter without pins of its own, to which the tests add pins.
class BareFilter : public GenericFilter {
public:
    char const* getDescription() const override { return "bare"; }
    // Deleting itself suits only a filter made with new; the tests here keep theirs on the stack
    // and so must not call this.
    void release() override { delete this; }

    // Ordinary and in-place runs are counted apart, so a test can tell which of the two a call was
    // dispatched to.
    int updates = 0;
    int inlineUpdates = 0;
    std::shared_ptr<GLContext> glContext;
    std::shared_ptr<CLContext> clContext;

    // The accessors only store and return the pointers, so whatever propagateContexts passes on,
    // or leaves alone, can be read back unchanged.
    std::shared_ptr<GLContext> getGLContext() const override { return glContext; }
    void setGLContext(std::shared_ptr<GLContext> const& context) override { glContext = context; }
    std::shared_ptr<CLContext> getCLContext() const override { return clContext; }
    void setCLContext(std::shared_ptr<CLContext> const& context) override { clContext = context; }
    using Filter::propagateContexts;
    using Filter::setCLContext;
    using Filter::setGLContext;

    int level = 0;
    // Goes through updateParameter, which compares before it stores: from level 0, setting 0
    // leaves the filter clean, while setting 3 stores the value and marks it dirty.
    void setLevel(int value) { updateParameter(level, value); }
    int levelValue() const { return level; }

protected:
    // The empty result counts as success, so a failure seen in a test comes from the filter base
    // and not from this class.
    FilterResult updateImpl(Object const&, InputPin const&) override {
        ++updates;
        return {};
    }
    FilterResult updateInlineImpl(Object&, InputPin const&) override {
        ++inlineUpdates;
        return {};
    }
};

// Collects the names in range order as copied strings, so the result stays valid after the pins
// are gone.
std::vector<std::string> names(PinRange<InputPin> range) {
    std::vector<std::string> result;
    for (auto& pin : range) result.emplace_back(pin.getName());
    return result;
}

std::vector<std::string> names(PinRange<OutputPin> range) {
    std::vector<std::string> result;
    for (auto& pin : range) result.emplace_back(pin.getName());
    return result;
}

// A filter seen as const still hands out its pins writable, and its ranges are the plain ones.
static_assert(std::is_same_v<decltype(std::declval<Filter const&>().getPin(0)), Pin*>);
static_assert(std::is_same_v<decltype(std::declval<Filter const&>().getPin("input")), Pin*>);
static_assert(std::is_same_v<decltype(std::declval<Filter const&>().getInputPins()), PinRange<InputPin>>);
static_assert(std::is_same_v<decltype(std::declval<Filter const&>().getOutputPins()), PinRange<OutputPin>>);

TEST(Filter, NewFilterHasTheDefaultState) {
    BareFilter filter;
    EXPECT_TRUE(filter.isDirty());
    EXPECT_TRUE(filter.isActive());
    EXPECT_FALSE(filter.isInline());
    EXPECT_FALSE(filter.isAsync());
    EXPECT_EQ(filter.getType(), FilterType::undefined);
    EXPECT_EQ(filter.getMajorVersion(), 1);
    EXPECT_EQ(filter.getMinorVersion(), 0);
    EXPECT_EQ(filter.getNumPins(), 0);
    EXPECT_EQ(filter.getParameterCount(), 0);
    EXPECT_EQ(filter.getPipeline(), nullptr);
    EXPECT_STREQ(filter.getName(), "");
    EXPECT_EQ(filter.getDeviceType(), DeviceType::undefined);
    EXPECT_TRUE(filter.setup());
    EXPECT_TRUE(isSuccess(filter.waitForFinish()));

    // A real name is set first, so the empty one afterwards must come from the null call and not
    // from the default.
    filter.setName("named");
    filter.setName(nullptr);  // no text to copy: the name becomes empty
    EXPECT_STREQ(filter.getName(), "");
}

TEST(Filter, ActivityChangeMarksDirtyButTheSameValueDoesNot) {
    BareFilter filter;
    // Without this the filter would still be dirty from its creation, and the check after the
    // unchanged value would fail.
    filter.setDirty(false);
    filter.setActive(true);
    EXPECT_FALSE(filter.isDirty());
    filter.setActive(false);
    EXPECT_TRUE(filter.isDirty());
    EXPECT_FALSE(filter.isActive());
}

TEST(Filter, UpdateParameterMarksDirtyOnlyOnAChange) {
    BareFilter filter;
    filter.setDirty(false);
    filter.setLevel(0);
    EXPECT_FALSE(filter.isDirty());
    filter.setLevel(3);
    EXPECT_TRUE(filter.isDirty());
    EXPECT_EQ(filter.level, 3);
}

TEST(Filter, PinNamesAreUniquePerDirectionWithALoggedRefusal) {
    BareFilter filter;
    ASSERT_NE(filter.addInputPin("input", &filter, {}, {}, {}), nullptr);
    InputPin* second = nullptr;
    // ElementsAre demands exactly this one line, so a refusal that logs twice or not at all fails
    // the test too.
    EXPECT_THAT(linesLoggedBy([&] { second = filter.addInputPin("input", &filter, {}, {}, {}); }),
                ElementsAre(test::error("There's already a pin with this name: input")));
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(filter.getNumPins(), 1);

    // An output may share an input's name; the name then finds the input.
    OutputPin* output = filter.addOutputPin("input", &filter, {}, {}, {});
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(filter.getPin("input"), filter.getPin(0));
    EXPECT_EQ(filter.getPin(1), output);
}

TEST(Filter, AddingPinsRefusesNullArguments) {
    BareFilter filter;
    // Typed null pointers pick the overload that takes an existing pin.
    InputPin* const nullInput = nullptr;
    OutputPin* const nullOutput = nullptr;
    struct Case {
        char const* label;
        std::function<void()> call;
        char const* message;
    };
    // The "output name" row passes a null name together with a null pin and expects the message
    // about the name, which fixes the order of the checks: name first, then pin.
    Case const cases[] = {
        {"input name", [&] { filter.addInputPin(nullptr, &filter, {}, {}, {}); }, "Pin name is nullptr"},
        {"input owner", [&] { filter.addInputPin("a", nullptr, {}, {}, {}); }, "Filter is nullptr"},
        {"input pin", [&] { filter.addInputPin("a", nullInput); }, "Pin is nullptr"},
        {"output name", [&] { filter.addOutputPin(nullptr, nullOutput); }, "Pin name is nullptr"},
        {"output owner", [&] { filter.addOutputPin("a", nullptr, {}, {}, {}); }, "Filter is nullptr"},
        {"output pin", [&] { filter.addOutputPin("a", nullOutput); }, "Pin is nullptr"},
        {"pin made alone", [&] { InputPin const pin(nullptr, &filter, StreamType{}); }, "Pin name is nullptr"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            c.call();
            // Reached only if the call returned normally; the failure is recorded and the loop
            // goes on with the next row.
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // A refused call must leave nothing half added behind.
    EXPECT_EQ(filter.getNumPins(), 0);
}

TEST(Filter, PinsAreNumberedInputsFirstAndRangesSkipTheOtherDirection) {
    BareFilter filter;
    filter.addInputPin("input 1", &filter, {}, {}, {});
    filter.addInputPin("input 2", &filter, {}, {}, {});
    filter.addOutputPin("output", &filter, {}, {}, {});
    EXPECT_STREQ(filter.getPin(0)->getName(), "input 1");
    // The two inputs take the numbers 0 and 1, so the first output is number 2, and numbers 3 and
    // -1 give null instead of throwing.
    EXPECT_STREQ(filter.getPin(2)->getName(), "output");
    EXPECT_EQ(filter.getPin(3), nullptr);
    EXPECT_EQ(filter.getPin(-1), nullptr);
    EXPECT_EQ(filter.getPin("nothing"), nullptr);
    EXPECT_THAT(names(filter.getInputPins()), ElementsAre("input 1", "input 2"));
    EXPECT_THAT(names(filter.getOutputPins()), ElementsAre("output"));

    BareFilter empty;
    EXPECT_EQ(empty.getInputPins().begin(), empty.getInputPins().end());

    // A numbering with a hole ends the ranges there: no null pin is ever dereferenced.
    struct HoleAtOne : BareFilter {
        using Filter::getPin;
        // Number 1, where the second input sits, reads as missing, while 0 and 2 still answer with
        // their pins.
        Pin* getPin(int index) const override { return index == 1 ? nullptr : Filter::getPin(index); }
    } holed;
    holed.addInputPin("input 1", &holed, {}, {}, {});
    holed.addInputPin("input 2", &holed, {}, {}, {});
    holed.addOutputPin("output", &holed, {}, {}, {});
    EXPECT_THAT(names(holed.getInputPins()), ElementsAre("input 1"));
    // The output sits at number 2, behind the hole, so the search for the first output stops
    // before reaching it.
    EXPECT_THAT(names(holed.getOutputPins()), IsEmpty());
}

TEST(Filter, RemovePinsDestroysOwnedPinsAndKeepsPinsAddedByPointer) {
    BareFilter filter;
    BareFilter other;
    // The test keeps ownership and the filter gets just the pointer. Bare braces cannot be passed
    // through make_unique, so the empty flag sets are spelled out.
    auto borrowed = std::make_unique<InputPin>("borrowed", &filter, EnumFlags<DeviceType>{}, EnumFlags<PixelType>{},
                                               EnumFlags<DataType>{});
    OutputPin* owned = filter.addOutputPin("output", &filter, {}, {}, {});
    filter.addInputPin("borrowed", borrowed.get());
    // A partner of the owned pin must not keep pointing at it.
    InputPin* partner = other.addInputPin("input", &other, {}, {}, {});
    ASSERT_TRUE(owned->connect(*partner));

    filter.removePins();
    EXPECT_EQ(filter.getNumPins(), 0);
    // The partner belongs to another filter and outlives the removed output, so destroying one end
    // has to clear the link at the other.
    EXPECT_EQ(partner->getConnected(), nullptr);
    // Reading the name shows the pin is still alive; had removePins deleted it, the unique_ptr
    // would later delete it a second time.
    EXPECT_STREQ(borrowed->getName(), "borrowed");
}

TEST(Filter, UpdateInlineDispatchesByTheInlineFlag) {
    BareFilter filter;
    InputPin* pin = filter.addInputPin("input", &filter, {}, {}, {});
    Object object;
    EXPECT_TRUE(isSuccess(filter.updateInline(object, *pin)));
    EXPECT_EQ(filter.updates, 1);
    filter.setInline(true);
    EXPECT_TRUE(isSuccess(filter.updateInline(object, *pin)));
    EXPECT_EQ(filter.inlineUpdates, 1);
    // A plain update runs the ordinary processing even with the inline flag set, so its counter
    // goes from 1 to 2.
    EXPECT_TRUE(isSuccess(filter.update(object, *pin)));
    EXPECT_EQ(filter.updates, 2);

    // The base in-place processing runs the ordinary one.
    RecordingFilter recorder;
    recorder.setInline(true);
    EXPECT_TRUE(isSuccess(recorder.updateInline(object, *recorder.input)));
    EXPECT_THAT(recorder.receivedInline, ElementsAre(&object));
}

TEST(Filter, BaseUpdateFromSourceFailsWithErrc21AndTwoLogLines) {
    BareFilter filter;
    // The name appears in both expected lines, in brackets in the first and in quotes in the
    // second.
    filter.setName("blur");
    FilterResult result;
    auto const lines = linesLoggedBy([&] { result = filter.updateFromSource(); });
    EXPECT_EQ(result.code, make_error_code(errc::notSourceFilter));
    EXPECT_EQ(result.filter, &filter);
    // The expected text contains the full signature, so a change of namespace, class or return
    // type changes this line as well.
    EXPECT_THAT(lines, ElementsAre(test::error("[virtual quarn::filterChain::FilterResult "
                                               "quarn::filterChain::Filter::updateFromSource()]: This (blur) is not "
                                               "a source filter"),
                                   test::error("Filter \"blur\" failed: This filter is not a source filter")));
}

TEST(Filter, PropagateContextsPassesOnlyNonEmptyContexts) {
    BareFilter source;
    BareFilter target;
    auto const cl = std::make_shared<CLContext>();
    target.setCLContext(cl);
    // The source holds no contexts here; an empty one must not wipe out the CL context that the
    // target already has.
    BareFilter::propagateContexts(source, target);
    EXPECT_EQ(target.getCLContext(), cl);
    EXPECT_EQ(target.getGLContext(), nullptr);

    auto const otherCl = std::make_shared<CLContext>();
    source.setCLContext(otherCl);
    BareFilter::propagateContexts(source, target);
    // A context that the source does hold replaces the target's own.
    EXPECT_EQ(target.getCLContext(), otherCl);
}

TEST(Filter, ParametersGoThroughTheRegistry) {
    BareFilter filter;
    // The registry reaches the value through this getter and setter, so setting the parameter by
    // name runs setLevel and marks the filter dirty like a direct call.
    filter.getParameterRegistry().registerParameter("level", &filter, &BareFilter::levelValue, &BareFilter::setLevel);
    filter.setDirty(false);
    filter.setParameter(Parameter("level", 7));
    EXPECT_EQ(filter.level, 7);
    EXPECT_TRUE(filter.isDirty());
    EXPECT_EQ(filter.getParameter("level").getAsInteger(), 7);
    EXPECT_STREQ(filter.getParameter(0).getName(), "level");
    // With one parameter registered, 0 is the last valid number. A bad number and an unknown name
    // are told apart by the exception type.
    EXPECT_THROW(filter.getParameter(1), std::out_of_range);
    EXPECT_THROW(filter.setParameter(Parameter("other", 1)), std::invalid_argument);
}

}  // namespace
}  // namespace quarn::filterChain
