// The factories of formats and maps, the result codes of both categories and the temperature
// units between the two libraries.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "core/formats/FormatError.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Map.h"
#include "core/formats/MapFactory.h"
#include "core/formats/alpha/AlphaErrorCategory.h"
#include "core/formats/alpha/Format_Alpha.h"
#include "core/formats/alpha/TemperatureUnits.h"
#include "tests/core/filterchain/TestFilters.h"

namespace quarn::formats {
namespace {


// A format kind that names itself for the template registration.
class NamedFormat : public filterChain::test::FakeFormat {
public:
    // The template form of registerStatic takes no name argument, so the kind carries its own. The
    // text must match what the test later passes to create().
    static constexpr char const formatName[] = "NamedFormat";
};

// The factory is a process-wide singleton, so each registration made here outlives the test. That
// is why the real alpha creator is saved before it is replaced and put back at the end.
TEST(FormatFactory, TheAlphaFormatIsTheDefaultAndLaterRegistrationsReplaceCreators) {
    FormatFactory& factory = FormatFactory::instance();
    EXPECT_NE(dynamic_cast<alpha::Format_Alpha*>(factory.createDefault().get()), nullptr);
    EXPECT_NE(dynamic_cast<alpha::Format_Alpha*>(factory.create("Format_Alpha").get()), nullptr);
    int madeFirst = 0;
    // Counting the calls shows which creator ran, since two std::function objects cannot be
    // compared. The lambda refers to a local of this test, so it must not stay registered: the
    // second registration under "Fake" takes its place.
    FormatFactory::Creator const first = [&madeFirst] {
        ++madeFirst;
        return std::make_unique<filterChain::test::FakeFormat>();
    };
    // registerStatic returns the creator that was registered before. For a new name that is an
    // empty function, which converts to false.
    EXPECT_FALSE(factory.registerStatic("Fake", first));
    EXPECT_NE(factory.create("Fake"), nullptr);
    EXPECT_EQ(madeFirst, 1);

    // A second creator under the name hands back the first and becomes the one used.
    FormatFactory::Creator const previous =
        factory.registerStatic("Fake", [] { return std::make_unique<NamedFormat>(); });
    // Fatal on purpose: calling an empty std::function in the next statement would throw.
    ASSERT_TRUE(previous);
    previous();
    // The count going from 1 to 2 proves that the creator handed back is the first one and that it
    // still works after being replaced.
    EXPECT_EQ(madeFirst, 2);
    EXPECT_NE(dynamic_cast<NamedFormat*>(factory.create("Fake").get()), nullptr);

    EXPECT_FALSE(factory.registerStatic<NamedFormat>());
    EXPECT_NE(dynamic_cast<NamedFormat*>(factory.create("NamedFormat").get()), nullptr);
    EXPECT_NE(dynamic_cast<alpha::Format_Alpha*>(factory.createDefault().get()), nullptr);  // still the first
    // An unknown name yields null, not an exception.
    EXPECT_EQ(factory.create("Unknown"), nullptr);

    // An empty name is refused at registration, but an empty creator is accepted and fails when
    // create() calls it.
    EXPECT_THROW(factory.registerStatic("", first), std::invalid_argument);
    factory.registerStatic("Empty", FormatFactory::Creator());
    EXPECT_THROW(factory.create("Empty"), std::bad_function_call);
    factory.registerStatic("Nothing", [] { return std::unique_ptr<Format>(); });
    // create() passes on a null result as it is, so a caller cannot tell it from an unknown name.
    // createDefault() below throws instead.
    EXPECT_EQ(factory.create("Nothing"), nullptr);

    // The default kind's creator is called as create calls it: an empty one throws, one that
    // makes nothing is refused.
    FormatFactory::Creator const alphaCreator = factory.registerStatic("Format_Alpha", FormatFactory::Creator());
    EXPECT_THROW(factory.createDefault(), std::bad_function_call);
    factory.registerStatic("Format_Alpha", [] { return std::unique_ptr<Format>(); });
    // The catch block is needed to check the text as well as the type, as std::logic_error is also
    // the base of other standard exceptions such as std::invalid_argument.
    try {
        (void)factory.createDefault();
        ADD_FAILURE() << "no exception";
    } catch (std::logic_error const& error) {
        EXPECT_STREQ(error.what(), "Could not create Format");
    }
    // Without this, later users of the shared factory would get a default kind whose creator makes
    // nothing.
    factory.registerStatic("Format_Alpha", alphaCreator);
    EXPECT_NE(dynamic_cast<alpha::Format_Alpha*>(factory.createDefault().get()), nullptr);
}

// The smallest concrete map: its own type lets the dynamic_cast below tell which creator ran, and
// its methods return fixed dummy values.
class CountingMap : public Map {
public:
    int getWidth() const override { return 1; }
    int getHeight() const override { return 1; }
    int getFractionBits() const override { return 0; }
    std::uint16_t* getPixelData() override { return nullptr; }
    float* getFloatData() override { return nullptr; }
    bool load(char const*, std::size_t) override { return false; }
};

Map* createCountingMap() { return new CountingMap(); }
// Returns null so that the test notices a replaced creator: if the second registration won, the
// cast to CountingMap would fail.
Map* createOtherMap() { return nullptr; }

// The rule is the reverse of FormatFactory's: a duplicate name is refused with false and the first
// creator stays in use.
TEST(MapFactory, KeepsTheFirstCreatorOfAName) {
    MapFactory& factory = MapFactory::instance();
    EXPECT_EQ(&factory, &MapFactory::Instance());
    EXPECT_TRUE(factory.registerStatic("Counting", &createCountingMap));
    EXPECT_FALSE(factory.registerStatic("Counting", &createOtherMap));
    // create() returns a raw pointer that the creator made with new, so the caller has to take
    // ownership.
    std::unique_ptr<Map> const made(factory.create("Counting"));
    EXPECT_NE(dynamic_cast<CountingMap*>(made.get()), nullptr);
    EXPECT_EQ(factory.create("Unknown"), nullptr);
    // A null name is reported by false, where the format factory throws for an empty one.
    EXPECT_FALSE(factory.registerStatic(nullptr, &createCountingMap));
}

TEST(ErrorCodes, MessagesAndGenericEquivalencesOfBothCategories) {
    struct Case {
        std::error_code code;
        // Listed apart from the code because large internal codes change on the way into the
        // signed value. Those up to 0x7FFFFFFF stay as they are; higher ones become 0x7FFFFFFF
        // minus the code, modulo 2^32. So 0xAB010004 gives 0xD4FEFFFB, which is -721485829 as an
        // int.
        int value;
        char const* message;
        // In rows with equivalent false, this is a condition the code must not match.
        std::errc condition;  // equivalent
        bool equivalent;
    };
    auto const internal = [](std::uint32_t code) { return alpha::make_error_code(code); };
    // Sharing a family's text does not bring its equivalence: 0x64070000 and 0x64070ABC both read
    // "bad data", yet neither equals invalid_argument as 0x64070001 does. Unlisted values still
    // get a fallback message.
    Case const cases[] = {
        {make_error_code(errc::noFrames), 1, "The file does not have any frames", std::errc::not_supported, false},
        {make_error_code(errc::invalidFileFormat), 2, "Invalid file format", std::errc::not_supported, true},
        {make_error_code(errc::invalidPixelFormat), 3, "Invalid pixel format", std::errc::not_supported, true},
        {make_error_code(errc::invalidPixelData), 4, "Invalid pixel data", std::errc::not_supported, false},
        {make_error_code(static_cast<errc>(9)), 9, "unknown format error", std::errc::invalid_argument, false},
        {internal(0x64010000u), 0x64010000, "i/o error", std::errc::io_error, true},
        {internal(0x64040000u), 0x64040000, "out of memory", std::errc::not_enough_memory, true},
        {internal(0x64040001u), 0x64040001, "no disk space", std::errc::no_space_on_device, true},
        {internal(0x64070001u), 1678180353, "bad parameter", std::errc::invalid_argument, true},
        {internal(0x64070002u), 0x64070002, "bad pointer", std::errc::bad_address, true},
        {internal(0x64070003u), 0x64070003, "out of range", std::errc::result_out_of_range, true},
        {internal(0x64080000u), 0x64080000, "timeout", std::errc::timed_out, true},
        {internal(0x640C0000u), 0x640C0000, "permission denied", std::errc::permission_denied, true},
        {internal(0x640D0001u), 0x640D0001, "file not found", std::errc::no_such_file_or_directory, true},
        {internal(0x640F0000u), 0x640F0000, "interrupted", std::errc::interrupted, true},
        {internal(0xAB010004u), -721485829, "Camera does not support this feature.",
         std::errc::operation_not_supported, true},
        {internal(0x64070000u), 0x64070000, "bad data", std::errc::invalid_argument, false},
        {internal(0x64070ABCu), 0x64070ABC, "bad data", std::errc::invalid_argument, false},  // the family's text
        {internal(0x12345678u), 0x12345678, "Unknown remote error.", std::errc::io_error, false},
        {internal(0xF0000001u), static_cast<int>(0x7FFFFFFFu - 0xF0000001u), "Unknown remote error.",
         std::errc::io_error, false},
    };
    for (Case const& c : cases) {
        // All rows fail on the same source lines, so the trace names the category and value of the
        // row at hand.
        SCOPED_TRACE(std::string(c.code.category().name()) + " " + std::to_string(c.value));
        EXPECT_EQ(c.code.value(), c.value);
        EXPECT_EQ(c.code.message(), c.message);
        // Comparing with a std::errc asks the categories for equivalence, so the numbers on both
        // sides need not be equal.
        EXPECT_EQ(c.code == c.condition, c.equivalent);
    }
    EXPECT_STREQ(make_error_code(errc::noFrames).category().name(), "VREX format");
    EXPECT_STREQ(internal(0x64070001u).category().name(), "VREX internal");
    EXPECT_EQ(std::error_code(make_error_code(errc::invalidFileFormat)).value(), 2);
    EXPECT_NE(make_error_code(errc::invalidFileFormat), std::errc::not_a_directory);
    // The literal 45 of another platform is not what "not supported" means here.
    EXPECT_NE(make_error_code(errc::invalidFileFormat), std::error_condition(45, std::generic_category()));

    std::error_code const none = internal(0);
    // Code 0 means success and gives the same state as a default-constructed std::error_code:
    // value 0 in the system category. The conversion to bool looks at the value alone, hence the
    // separate category check.
    EXPECT_FALSE(none);
    EXPECT_EQ(none.category(), std::system_category());
}

TEST(TemperatureUnits, TranslateBothWaysAndRefuseOthers) {
    using image::TemperatureUnit;
    EXPECT_EQ(alpha::quarnToCbaTemperature(TemperatureUnit::kelvin), CTemperature::TEMP_UNIT_KELVIN);
    EXPECT_EQ(alpha::quarnToCbaTemperature(TemperatureUnit::celsius), CTemperature::TEMP_UNIT_CELSIUS);
    EXPECT_EQ(alpha::quarnToCbaTemperature(TemperatureUnit::fahrenheit), CTemperature::TEMP_UNIT_FAHRENHEIT);
    EXPECT_EQ(alpha::cbaToQuarnTemperature(CTemperature::TEMP_UNIT_KELVIN), TemperatureUnit::kelvin);
    EXPECT_EQ(alpha::cbaToQuarnTemperature(CTemperature::TEMP_UNIT_CELSIUS), TemperatureUnit::celsius);
    EXPECT_EQ(alpha::cbaToQuarnTemperature(CTemperature::TEMP_UNIT_FAHRENHEIT), TemperatureUnit::fahrenheit);
    struct Refusal {
        // std::function gives lambdas of different types, calling either direction, one common
        // type for the table.
        std::function<void()> call;
        char const* text;
    };
    // TEMP_UNIT_OWN is a named unit of the library without a counterpart here, so it has its own
    // text, "Unsupported". Numbers outside the enumerators, such as 0 and 5, are "Invalid".
    Refusal const refusals[] = {
        {[] { alpha::quarnToCbaTemperature(static_cast<TemperatureUnit>(-1)); }, "Invalid temperature unit"},
        {[] { alpha::quarnToCbaTemperature(static_cast<TemperatureUnit>(3)); }, "Invalid temperature unit"},
        {[] { alpha::cbaToQuarnTemperature(CTemperature::TEMP_UNIT_OWN); }, "Unsupported temperature unit"},
        {[] { alpha::cbaToQuarnTemperature(static_cast<CTemperature::TEMP_UNIT_T>(0)); }, "Invalid temperature unit"},
        {[] { alpha::cbaToQuarnTemperature(static_cast<CTemperature::TEMP_UNIT_T>(5)); }, "Invalid temperature unit"},
    };
    for (Refusal const& refusal : refusals) {
        SCOPED_TRACE(refusal.text);
        try {
            refusal.call();
            // Reached when the call returns normally. The failure is not fatal, so the remaining
            // rows still run.
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& error) {
            EXPECT_STREQ(error.what(), refusal.text);
        }
    }
}

}  // namespace
}  // namespace quarn::formats
