// The threshold interface's own table of five parameters: the mode and four values of any
// alternative, read by index and by name, refused outside the table.

#include "core/filterchain/interfaces/utility/ThresholdFilter.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "tests/support/FilterInterfaceDouble.h"

namespace quarn::filterChain {
namespace {

using ThresholdDouble = test::InterfaceDouble<ThresholdFilter>;

// The type and text of the exception the call throws, or "none".
std::string thresholdRefusal(std::function<void()> const& call) {
    // Neither of the two exception types derives from the other, so the order of the handlers does
    // not matter. An exception of another type passes through and fails the calling test.
    try {
        call();
    } catch (std::out_of_range const& error) {
        return std::string("out_of_range: ") + error.what();
    } catch (std::invalid_argument const& error) {
        return std::string("invalid_argument: ") + error.what();
    }
    return "none";
}

TEST(ThresholdFilterTable, FiveParametersAndRefusalsOutsideThemLeaveTheFilterAsItWas) {
    ThresholdDouble filter(DeviceType::gpuCuda, PixelType::u16c1);
    EXPECT_EQ(filter.getParameterCount(), 5);
    // Gives the filter a recognisable value and a cleared flag, so that a refused call that
    // changed either would show in the checks at the end.
    filter.setMaxValue(7);
    filter.setDirty(false);

    std::string const indexText = "out_of_range: Parameter index is out of range, must be within: [0, 5)";
    Parameter read;
    // 5 and -1 are the nearest indexes on each side of the valid range 0 to 4.
    EXPECT_EQ(thresholdRefusal([&] { filter.getParameter(5, read); }), indexText);
    EXPECT_EQ(thresholdRefusal([&] { filter.getParameter(-1, read); }), indexText);
    // The cast selects the overload that takes a name; a null name is refused with the text for an
    // empty one.
    EXPECT_EQ(thresholdRefusal([&] { filter.getParameter(static_cast<char const*>(nullptr), read); }),
              "invalid_argument: Parameter name is empty");
    // Names must match in full, and "threshold" is just the common beginning of three of them.
    EXPECT_EQ(thresholdRefusal([&] { filter.getParameter("threshold", read); }),
              "invalid_argument: Unsupported parameter name: threshold");
    // Names are case-sensitive: "MaxValue" is refused although "maxValue" exists.
    EXPECT_EQ(thresholdRefusal([&] { filter.setParameter(Parameter("MaxValue", 3)); }),
              "invalid_argument: Unsupported parameter name: MaxValue");

    EXPECT_EQ(filter.getThresholdMode(), ThresholdMode::off);
    EXPECT_TRUE(filter.getMaxValue() == ParameterValue(7));
    EXPECT_FALSE(filter.isDirty());
}

TEST(ThresholdFilterTable, ValuesKeepTheirAlternativeAndIndexFourIsMinValue) {
    ThresholdDouble filter(DeviceType::gpuCuda, PixelType::u16c1);
    // The getters return references, which lets the loop take the addresses of the stored values
    // and check all four alike.
    for (auto const* value : {&filter.getThresholdMaxValue(), &filter.getMaxValue(), &filter.getThresholdMinValue(),
                              &filter.getMinValue()}) {
        EXPECT_TRUE(quarn::holds_alternative<quarn::monostate>(*value)) << "empty after construction";
    }

    // 40000 does not fit a signed 16-bit integer, so a detour through short would alter the value,
    // and one through int would show in the type.
    filter.setParameter(Parameter("maxValue", static_cast<unsigned short>(40000)));
    Parameter const maxValue = filter.getParameter("maxValue");
    EXPECT_STREQ(maxValue.getName(), "maxValue");
    EXPECT_EQ(maxValue.getType(), Parameter::TYPE_UNSIGNED_SHORT);
    EXPECT_EQ(maxValue.getAsUnsignedShort(), 40000);
    EXPECT_TRUE(filter.getMaxValue() == ParameterValue(static_cast<unsigned short>(40000)));

    // A double goes in through the typed setter and comes out by index and by name, which ties
    // index 4 to "minValue".
    filter.setMinValue(-2.5);
    Parameter const byIndex = filter.getParameter(4);
    Parameter const byName = filter.getParameter("minValue");
    EXPECT_STREQ(byIndex.getName(), "minValue");
    EXPECT_TRUE(byIndex.getAsVariant() == ParameterValue(-2.5));
    EXPECT_TRUE(byName.getAsVariant() == byIndex.getAsVariant());

    // The order is part of the interface, since callers may address a parameter by its index
    // alone.
    char const* const names[] = {"thresholdMode", "thresholdMaxValue", "maxValue", "thresholdMinValue", "minValue"};
    for (int index = 0; index < 5; ++index) EXPECT_STREQ(filter.getParameter(index).getName(), names[index]);
}

TEST(ThresholdFilterTable, OnlyAChangedModeMarksTheFilterDirty) {
    ThresholdDouble filter(DeviceType::gpuCuda, PixelType::u16c1);
    filter.setDirty(false);
    // The four values take an int, a float, a string and an int, and none raises the flag, so code
    // that watches isDirty() does not learn of a changed value.
    filter.setThresholdMaxValue(100);
    filter.setMaxValue(1.0f);
    filter.setThresholdMinValue(std::string("text is stored as it is"));
    filter.setMinValue(0);
    EXPECT_FALSE(filter.isDirty()) << "values";

    // The mode is still off, which 0 selects again. This has to run before the change to 3, while
    // the flag is still clear.
    filter.setParameter(Parameter("thresholdMode", 0));
    EXPECT_FALSE(filter.isDirty()) << "the same mode";
    // An integer of any alternative selects the mode.
    filter.setParameter(Parameter("thresholdMode", 3));
    EXPECT_EQ(filter.getThresholdMode(), ThresholdMode::greaterEqualMax);
    EXPECT_TRUE(filter.isDirty());
    // The mode was set from a plain integer but is read back as an enum parameter, which still
    // converts to the integer 3.
    Parameter const mode = filter.getParameter(0);
    EXPECT_EQ(mode.getType(), Parameter::TYPE_ENUM);
    EXPECT_EQ(mode.getAsInteger(), 3);
}

}  // namespace
}  // namespace quarn::filterChain
