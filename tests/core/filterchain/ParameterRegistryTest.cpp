/*
 * Tests reading and writing settings through named parameters. Settings registers getter and
 * setter pairs in its constructor; the registry finds an entry by index or exact name, wraps the
 * getter's value in a Parameter, and on writing converts the Parameter to the setter's type.
 * Errors are checked by exception type and mostly by exact message through failure(). The last
 * tests cover ParametersObject, a sorted collection of parameters with unique names.
 */
#include "core/filterchain/ParameterRegistry.h"
#include "core/filterchain/ParametersObject.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarn::filterChain {
namespace {

// The numeric values matter, because parameters carry an enum setting as an integer: 2 selects
// png.
enum class ExportType { mat = 0, tiff = 1, png = 2, mio = 3, jpeg = 4 };

// A settings holder registered the way filters register theirs; it counts real changes.
class Settings {
public:
    // Registration order sets the index, so exportType is parameter 0 and the seven entries give
    // the valid range [0, 7). The entries call back into this very object.
    Settings() {
        registry.registerParameter("exportType", this, &Settings::getExportType, &Settings::setExportType);
        registry.registerParameter("enabled", this, &Settings::isEnabled, &Settings::setEnabled);
        registry.registerParameter("count", this, &Settings::getCount, &Settings::setCount);
        registry.registerParameter("path", this, &Settings::getPath, &Settings::setPath);
        registry.registerParameter("weights", this, &Settings::getWeights, &Settings::setWeights);
        registry.registerParameter("gain", this, &Settings::getGain, &Settings::setGain);
        registry.registerParameter("level", this, &Settings::getLevel, &Settings::setLevel);
    }

    ExportType getExportType() const { return exportType_; }
    void setExportType(ExportType value) { change(exportType_, value); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool value) { change(enabled_, value); }
    int getCount() const { return count_; }
    void setCount(int value) { change(count_, value); }
    std::string getPath() const { return path_; }
    void setPath(std::string value) { change(path_, std::move(value)); }
    // Returns a view into weights_, which a later change of the weights can invalidate.
    quarn::span<float const> getWeights() const { return weights_; }
    void setWeights(quarn::span<float const> value) {
        // Copied first, so a span that views weights_ itself stays readable until the comparison
        // is done; change() also needs both arguments to have the same type.
        std::vector<float> copy(value.begin(), value.end());
        change(weights_, std::move(copy));
    }
    float getGain() const { return gain_; }
    void setGain(float value) { change(gain_, value); }
    unsigned char getLevel() const { return level_; }
    void setLevel(unsigned char value) { change(level_, value); }

    ParameterRegistry registry;
    int changes = 0;

private:
    template <typename T>
    void change(T& member, T value) {
        // Equal values return before the counter, so changes counts real changes and not setter
        // calls.
        if (member == value) return;
        member = std::move(value);
        ++changes;
    }

    ExportType exportType_ = ExportType::mat;
    bool enabled_ = false;
    int count_ = 0;
    std::string path_ = "out";
    std::vector<float> weights_{1.0f, 2.0f, 3.0f};
    float gain_ = 1.0f;
    unsigned char level_ = 0;
};

// Returns the message of the expected exception type, so one comparison checks type and text
// together. Another exception type passes through and fails the test; a call that doesn't throw
// yields "no exception".
template <typename Exception>
std::string failure(std::function<void()> const& call) {
    try {
        call();
    } catch (Exception const& e) {
        return e.what();
    }
    return "no exception";
}

TEST(ParameterRegistry, ReadsByIndexAndByNameAsTheStoredType) {
    Settings settings;
    auto const& registry = settings.registry;
    EXPECT_EQ(registry.getCount(), 7);
    Parameter const first = registry.getParameter(0);
    EXPECT_STREQ(first.getName(), "exportType");
    EXPECT_EQ(first.getType(), Parameter::TYPE_ENUM);
    struct Case {
        char const* name;
        Parameter::PARAMETER_TYPE type;
    };
    Case const cases[] = {{"enabled", Parameter::TYPE_BOOLEAN}, {"count", Parameter::TYPE_INTEGER},
                          {"path", Parameter::TYPE_STRING},     {"weights", Parameter::TYPE_BLOB},
                          {"gain", Parameter::TYPE_FLOAT},      {"level", Parameter::TYPE_UNSIGNED_CHAR}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Parameter const p = registry.getParameter(c.name);
        EXPECT_STREQ(p.getName(), c.name);
        EXPECT_EQ(p.getType(), c.type);
    }
    // The size of a blob is in bytes: three floats of four bytes each.
    EXPECT_EQ(registry.getParameter("weights").getSize(), 12);
}

TEST(ParameterRegistry, RefusesBadIndicesAndNames) {
    Settings settings;
    auto const& registry = settings.registry;
    char const outOfRange[] = "Parameter index is out of range, must be within: [0, 7)";
    EXPECT_EQ(failure<std::out_of_range>([&] { registry.getParameter(7); }), outOfRange);
    EXPECT_EQ(failure<std::out_of_range>([&] { registry.getParameter(-1); }), outOfRange);
    // Names are matched with case, so "ExportType" doesn't find "exportType".
    EXPECT_EQ(failure<std::invalid_argument>([&] { registry.getParameter("ExportType"); }),
              "Unsupported parameter name: ExportType");
    // The cast makes the null a C string pointer, which selects the lookup by name.
    EXPECT_EQ(failure<std::invalid_argument>([&] { registry.getParameter(static_cast<char const*>(nullptr)); }),
              "Parameter name is empty");
    EXPECT_EQ(failure<std::invalid_argument>([&] { registry.getParameter(""); }), "Unsupported parameter name: ");
    EXPECT_EQ(failure<std::invalid_argument>([&] { settings.registry.setParameter(Parameter("Count", 1)); }),
              "Unsupported parameter name: Count");
    // A null name is refused on registration with the same message as on lookup.
    EXPECT_EQ(failure<std::invalid_argument>([&] {
                  settings.registry.registerParameter(nullptr, ParameterRegistry::RegisteredParameter{});
              }),
              "Parameter name is empty");
}

TEST(ParameterRegistry, SettersConvertFromAnyNumericAlternative) {
    Settings settings;
    auto& registry = settings.registry;
    // Fractions are cut toward zero, not rounded: 2.9 becomes 2 and -1.7 becomes -1.
    registry.setParameter(Parameter("count", 2.9f));
    EXPECT_EQ(settings.getCount(), 2);
    registry.setParameter(Parameter("count", -1.7));
    EXPECT_EQ(settings.getCount(), -1);
    registry.setParameter(Parameter("count", "12"));
    EXPECT_EQ(settings.getCount(), 0);  // text is never parsed
    registry.setParameter(Parameter("exportType", 2));
    EXPECT_EQ(settings.getExportType(), ExportType::png);
    // A boolean asks whether the value is non-zero, so 0.5 is true although it would be cut to 0
    // as an integer.
    registry.setParameter(Parameter("enabled", 0.5));
    EXPECT_TRUE(settings.isEnabled());
    // The value is reduced modulo 256 rather than clamped: 300 - 256 = 44.
    registry.setParameter(Parameter("level", 300));
    EXPECT_EQ(settings.getLevel(), 44);
    registry.setParameter(Parameter("path", "images/"));
    EXPECT_EQ(settings.getPath(), "images/");
    // A text setting takes the parameter's C string: it ends at the first zero byte.
    registry.setParameter(Parameter("path", std::string("abc\0def", 7)));
    EXPECT_EQ(settings.getPath(), "abc");
}

// Numeric settings read text as 0, but a text setting has no such fallback for a number. It throws
// before the setter changes anything, and the message names the parameter.
TEST(ParameterRegistry, ATextSettingRefusesAParameterWithoutText) {
    Settings settings;
    int const changesBefore = settings.changes;
    try {
        settings.registry.setParameter(Parameter("path", 5));
        ADD_FAILURE() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_NE(std::string(e.what()).find("path"), std::string::npos) << e.what();
    }
    EXPECT_EQ(settings.getPath(), "out");
    EXPECT_EQ(settings.changes, changesBefore);
}

TEST(ParameterRegistry, FloatArraysTravelAsBlobs) {
    Settings settings;
    Parameter const weights = settings.registry.getParameter("weights");
    auto const floats = weights.getAsSpan<float>();
    ASSERT_EQ(floats.size(), 3u);
    EXPECT_EQ(floats[2], 3.0f);

    float const replacement[] = {4.0f, 5.0f};
    // The size is given in bytes, so the two floats are passed as 8. The new array may be shorter
    // than the one it replaces.
    settings.registry.setParameter(Parameter::fromBlob("weights", replacement, sizeof replacement));
    EXPECT_EQ(settings.getWeights().size(), 2u);
    EXPECT_EQ(settings.getWeights()[1], 5.0f);

    // Ten bytes hold two floats and a remainder of two bytes, so the blob is refused and the
    // weights set before remain.
    unsigned char const ten[10] = {};
    EXPECT_THROW(settings.registry.setParameter(Parameter::fromBlob("weights", quarn::span<unsigned char const>(ten))),
                 std::invalid_argument);
    EXPECT_EQ(settings.getWeights().size(), 2u);
}

TEST(ParameterRegistry, SettingTheCurrentValueChangesNothing) {
    Settings settings;
    settings.registry.setParameter(Parameter("gain", 1.0f));
    // Reading a parameter and writing it straight back must count as no change.
    settings.registry.setParameter(settings.registry.getParameter("path"));
    EXPECT_EQ(settings.changes, 0);
    settings.registry.setParameter(Parameter("gain", 2.0f));
    EXPECT_EQ(settings.changes, 1);
}

// Both entries stay registered and keep their index. Only the name lookup, for reading and writing
// alike, goes to the later one; the earlier is still reachable as parameter 0.
TEST(ParameterRegistry, ANameRegisteredTwiceReachesTheLaterEntry) {
    ParameterRegistry registry;
    int first = 1;
    int second = 2;
    registry.registerParameter<int>("value", [&] { return first; }, [&](int v) { first = v; });
    registry.registerParameter<int>("value", [&] { return second; }, [&](int v) { second = v; });
    EXPECT_EQ(registry.getCount(), 2);
    EXPECT_EQ(registry.getParameter("value").getAsInteger(), 2);
    EXPECT_EQ(registry.getParameter(0).getAsInteger(), 1);
    registry.setParameter(Parameter("value", 20));
    EXPECT_EQ(second, 20);
    EXPECT_EQ(first, 1);
}

// An entry without functions is recognised and refused with invalid_argument. Registering empty
// std::function objects gets past that check, so the failure appears only when one is called, as
// bad_function_call.
TEST(ParameterRegistry, EntriesWithoutFunctions) {
    ParameterRegistry registry;
    registry.registerParameter("raw", ParameterRegistry::RegisteredParameter{});
    registry.registerParameter<int>("hollow", std::function<int()>(), std::function<void(int)>());
    EXPECT_EQ(failure<std::invalid_argument>([&] { registry.getParameter(0); }), "Unsupported parameter: 0");
    // On reading, the message gives the index even when the name was asked for; on writing it
    // gives the name.
    EXPECT_EQ(failure<std::invalid_argument>([&] { registry.getParameter("raw"); }), "Unsupported parameter: 0");
    EXPECT_EQ(failure<std::invalid_argument>([&] { registry.setParameter(Parameter("raw", 1)); }),
              "Unsupported parameter: raw");
    EXPECT_THROW(registry.getParameter("hollow"), std::bad_function_call);
    EXPECT_THROW(registry.setParameter(Parameter("hollow", 1)), std::bad_function_call);
}

// The parameters come out ordered by name, whatever order they were passed in. find() needs the
// exact case and answers null for a missing or null name instead of throwing.
TEST(ParametersObject, SortsByNameAndFindsExactNames) {
    ParametersObject const object(
        {Parameter("scaleMinSignal", 1), Parameter("scaleMaxSignal", 2), Parameter("scaleColorSlots", 3)});
    std::vector<std::string> names;
    for (auto const& p : object.getParameters()) names.emplace_back(p.getName());
    EXPECT_EQ(names, (std::vector<std::string>{"scaleColorSlots", "scaleMaxSignal", "scaleMinSignal"}));
    ASSERT_NE(object.find("scaleMaxSignal"), nullptr);
    EXPECT_EQ(object.find("scaleMaxSignal")->getAsInteger(), 2);
    EXPECT_EQ(object.find("scalemaxsignal"), nullptr);
    EXPECT_EQ(object.find(nullptr), nullptr);
    EXPECT_NE(object.getFrameId().timeStamp, FrameId::TimePoint{});

    // The order is by character code, where "B" (66) comes before "a" (97) and "b" (98).
    ParametersObject const byBytes({Parameter("b", 1), Parameter("B", 2), Parameter("a", 3)});
    EXPECT_STREQ(byBytes.getParameters()[0].getName(), "B");  // upper case sorts first
}

// The repeated names needn't be neighbours: the two x entries are separated by y, and the
// constructor still throws.
TEST(ParametersObject, RefusesDuplicateNames) {
    EXPECT_EQ(failure<std::invalid_argument>([] {
                  ParametersObject const object({Parameter("x", 1), Parameter("y", 2), Parameter("x", 3)});
              }),
              "Duplicate parameters found: x");
}

}  // namespace
}  // namespace quarn::filterChain
