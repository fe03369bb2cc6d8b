/*
 * Tests a connector that feeds a buffer into a filter and hands back the buffer the filter
 * delivers, or null when nothing is delivered. The four runs differ in whether the buffer goes in
 * as constant or in place and whether an ordinary or an in-place delivery counts as the answer.
 * The one-argument forms look up the filter's "input" pin, while the two-argument forms take the
 * pin from the caller. A connector built from a raw pointer borrows the filter, and one built from
 * a FilterPtr owns it.
 */
#include "core/filterchain/filters/FilterBufferSinkConnector.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <typeinfo>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FilterFactory.h"
#include "tests/core/filterchain/TestFilters.h"

namespace quarn::filterChain {
namespace {

using test::RecordingFilter;

// A filter with an "input" pin only, which answers success.
class InputOnlyFilter : public GenericFilter {
public:
    InputOnlyFilter() { input = addInputPin("input", this, {}, {}, {}); }
    char const* getDescription() const override { return "A filter without outputs"; }
    void release() override { delete this; }
    InputPin* input;

protected:
    FilterResult updateImpl(Object const&, InputPin const&) override { return {}; }
};

TEST(FilterBufferSinkConnector, ReturnsTheBufferTheFilterDelivers) {
    RecordingFilter filter;
    filter.forward = true;
    FilterBufferSinkConnector connector(&filter);
    EXPECT_EQ(connector.getFilter(), &filter);
    CPUBuffer buffer(4, 3, PixelType::u8c1);
    EXPECT_EQ(connector.update(buffer), &buffer);
    EXPECT_EQ(connector.updateIntoInlined(buffer), nullptr);  // an ordinary delivery
    filter.setInline(true);  // the in-place runs reach its in-place processing
    buffer.setDirty();
    EXPECT_EQ(connector.updateInlineIntoInlined(buffer), &buffer);
    EXPECT_EQ(filter.receivedInline.size(), 1u);
    buffer.setDirty();
    EXPECT_EQ(connector.updateInline(buffer, *filter.input), &buffer);
}

TEST(FilterBufferSinkConnector, AFailingFilterGivesNullFromEveryRun) {
    RecordingFilter filter;
    // The result carries an error code and names the filter. The connector passes on neither: its
    // callers see just a null pointer.
    filter.result = {make_error_code(errc::invalidInput), &filter};
    FilterBufferSinkConnector connector(&filter);
    CPUBuffer buffer(2, 2, PixelType::u8c1);
    EXPECT_EQ(connector.update(buffer), nullptr);
    EXPECT_EQ(connector.updateInline(buffer), nullptr);
    EXPECT_EQ(connector.updateIntoInlined(buffer), nullptr);
    EXPECT_EQ(connector.updateInlineIntoInlined(buffer), nullptr);
}

TEST(FilterBufferSinkConnector, MissingPins) {
    // No "input": the one-argument forms throw, the two-argument forms run.
    RecordingFilter outputOnly;
    // The recorder's own pins are removed and a new "output" is put in their place. The output
    // member must then point to the new pin, because the old one is gone when the filter forwards.
    outputOnly.forward = true;
    outputOnly.removePins();
    OutputPin* output = outputOnly.addOutputPin("output", &outputOnly, {}, {}, {});
    InputPin elsewhere("other", &outputOnly, {}, {}, {});
    outputOnly.output = output;
    FilterBufferSinkConnector connector(&outputOnly);
    CPUBuffer buffer(2, 2, PixelType::u8c1);
    EXPECT_THROW(connector.update(buffer), std::bad_cast);
    EXPECT_THROW(connector.updateInlineIntoInlined(buffer), std::bad_cast);
    EXPECT_EQ(connector.update(buffer, elsewhere), &buffer);

    // No "output": nothing reaches the sink.
    InputOnlyFilter inputOnly;
    FilterBufferSinkConnector silent(&inputOnly);
    // The filter itself answers success, so the null below means that nothing was delivered. A
    // null result therefore does not prove that the filter failed.
    EXPECT_FALSE(silent.connectFilters());
    EXPECT_EQ(silent.update(buffer), nullptr);
}

TEST(FilterBufferSinkConnector, OwnsFiltersItCreatesOrIsGiven) {
    bool destroyed = false;
    {
        auto* filter = new RecordingFilter();
        filter->destroyed = &destroyed;
        FilterBufferSinkConnector connector{FilterPtr(filter)};
    }
    EXPECT_TRUE(destroyed);
    destroyed = false;
    {
        RecordingFilter filter;
        // The inner block ends the connector while the filter is still alive, so the flag shows
        // whether the connector destroyed a filter it was merely lent.
        filter.destroyed = &destroyed;
        { FilterBufferSinkConnector connector(&filter); }
        EXPECT_FALSE(destroyed);
    }

    FilterBufferSinkConnector byName("SkipFilter");
    ASSERT_NE(byName.getFilter(), nullptr);
    EXPECT_STREQ(byName.getFilter()->getName(), "Filter");
    EXPECT_EQ(byName.getParameterCount(), byName.getFilter()->getParameterCount());

    // The message must repeat the name as the caller gave it, with or without the CPU prefix.
    for (char const* name : {"NoSuchFilter", "CPUNoSuchFilter"}) {
        SCOPED_TRACE(name);
        try {
            FilterBufferSinkConnector unknown(name);
            ADD_FAILURE() << "an unknown filter type was accepted";
        } catch (std::invalid_argument const& error) {
            EXPECT_EQ(std::string(error.what()), std::string("Unknown filter type: ") + name);
        }
    }
    // The cast selects the raw-pointer constructor, since a bare nullptr could convert to other
    // parameter types too.
    EXPECT_THROW(FilterBufferSinkConnector(static_cast<Filter*>(nullptr)), std::invalid_argument);
}

TEST(FilterBufferSinkConnector, ForwardsSettingsToTheFilter) {
    RecordingFilter filter;
    // The accessors capture level by reference, so a value set through the connector shows up in
    // this local variable.
    int level = 3;
    filter.getParameterRegistry().registerParameter<int>(
        "level", std::function<int()>([&] { return level; }), std::function<void(int)>([&](int v) { level = v; }));
    FilterBufferSinkConnector connector(&filter);
    connector.setParameter(Parameter("level", 9));
    EXPECT_EQ(level, 9);
    EXPECT_EQ(connector.getParameter("level").getAsInteger(), 9);
    EXPECT_EQ(connector.getParameterCount(), 1);
    connector.setActive(false);
    EXPECT_FALSE(filter.isActive());
    connector.setInline(true);
    EXPECT_TRUE(connector.isInline());
}

}  // namespace
}  // namespace quarn::filterChain
