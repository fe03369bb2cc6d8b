// The setters of the periphery interfaces that do more than store and mark the filter
// dirty, or that meet values at the edge of their type: the region checks of CLAHE, the
// histogram's bin count and width, NaN and negative zero, the face detector's millisecond
// timeout and track-identifier type, and the names the enhanced high-sensitivity mode is
// known by.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/interfaces/colour/ClaheFilter.h"
#include "core/filterchain/interfaces/detection/AiFaceDetectionFilter.h"
#include "core/filterchain/interfaces/geometry/CropFilter.h"
#include "core/filterchain/interfaces/temporal/GasDetectionFilter.h"
#include "core/filterchain/interfaces/temporal/HighSensitivityModeEnhancedFilter.h"
#include "core/filterchain/interfaces/utility/ArithmeticConstantFilter.h"
#include "core/filterchain/interfaces/utility/DisplayFilter.h"
#include "core/filterchain/interfaces/utility/GaussFilter.h"
#include "core/filterchain/interfaces/utility/HistogramFilter.h"
#include "core/filterchain/interfaces/utility/LfsrFilter.h"
#include "tests/support/FilterInterfaceDouble.h"
#include "tests/support/MemberLayout.h"

namespace quarn::filterChain {

// The fields of the CLAHE interface, in the order it declares them: the two fixed maxima
// first.
struct ClaheFilterLayout {
    // The list must follow the declaration order in ClaheFilter, since inDeclaredOrder judges the
    // places in the order given here. A field added to the interface belongs at its declared
    // position, not at the end. The struct stands outside the unnamed namespace, where a friend
    // declaration in the interface can name it.
    static std::vector<quarn::test::MemberPlace> fields(ClaheFilter const& f) {
        using quarn::test::memberPlace;
        return {memberPlace("maximum regions in x", f.maxRegionsX_),
                memberPlace("maximum regions in y", f.maxRegionsY_),
                memberPlace("regionX", f.regionX_),
                memberPlace("regionY", f.regionY_),
                memberPlace("numBins", f.numBins_),
                memberPlace("cliplimit", f.cliplimit_),
                memberPlace("input pin", f.input_),
                memberPlace("output pin", f.output_),
                memberPlace("src previous frame", f.srcPreviousFrame_)};
    }
    static int maximumX(ClaheFilter const& f) { return f.maxRegionsX_; }
    static int maximumY(ClaheFilter const& f) { return f.maxRegionsY_; }
};

namespace {

constexpr auto settersDevice = DeviceType::gpuCuda;
// The histogram doubles below do not use this set; they are built with an empty one.
EnumFlags<PixelType> const settersPixels{PixelType::u16c1, PixelType::f32c1};

// The text of the exception the call throws, or "" when it throws none.
std::string thrownOutOfRangeText(std::function<void()> const& call) {
    // Only std::out_of_range is caught. Any other exception leaves the helper and fails the test,
    // so a refusal of the wrong type cannot pass as "no exception".
    try {
        call();
    } catch (std::out_of_range const& error) {
        return error.what();
    }
    return {};
}

// Tries each bound and its outer neighbour: 1 and 17 are refused, 2 and 16 are accepted. The
// initial count of 8 is left out of the cases, because setting an equal value would not mark the
// filter dirty and would look like a refusal.
TEST(ClaheFilterRegions, CountsOutsideTwoToSixteenAreRefusedAndChangeNothing) {
    struct Case {
        char const* name;
        int value;
        char const* refusal;  // null: accepted
    };
    char const* const xText = "value of setRegionX is out of range, must be within: [2, 16]";
    char const* const yText = "value of setRegionY is out of range, must be within: [2, 16]";
    Case const cases[] = {
        {"regionX", 1, xText}, {"regionX", 17, xText}, {"regionX", -8, xText},
        {"regionX", 2, nullptr}, {"regionX", 16, nullptr},
        {"regionY", 1, yText}, {"regionY", 17, yText},
        {"regionY", 2, nullptr}, {"regionY", 16, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        // Each case gets a new filter, so a refused value can be recognised by the initial 8 still
        // being stored.
        test::InterfaceDouble<ClaheFilter> filter(settersDevice, settersPixels);
        // Cleared so that a set flag afterwards can only come from the setter under test.
        filter.setDirty(false);
        // Through the registry, so the refusal also reaches callers that set by name.
        std::string const thrown =
            thrownOutOfRangeText([&] { filter.setParameter(Parameter(c.name, c.value)); });
        int const stored = filter.getParameter(c.name).getAsInteger();
        if (c.refusal != nullptr) {
            EXPECT_EQ(thrown, c.refusal);
            EXPECT_EQ(stored, 8);
            EXPECT_FALSE(filter.isDirty());
        } else {
            EXPECT_EQ(thrown, "");
            EXPECT_EQ(stored, c.value);
            EXPECT_TRUE(filter.isDirty());
        }
    }
}

// Checks the position and the value of the two maxima. Both are 16, the upper bound named in the
// refusal texts, so a changed maximum also needs new texts and new cases above.
TEST(ClaheFilterRegions, TheFixedMaximaAreTheFirstFields) {
    test::InterfaceDouble<ClaheFilter> const filter(settersDevice, settersPixels);
    EXPECT_TRUE(quarn::test::inDeclaredOrder(ClaheFilterLayout::fields(filter)));
    EXPECT_EQ(ClaheFilterLayout::maximumX(filter), 16);
    EXPECT_EQ(ClaheFilterLayout::maximumY(filter), 16);
}

// Calls the member setters directly, without the lookup by name, to show that the range check sits
// in the setters themselves. A bin count of -5 is stored, so code that uses the count cannot rely
// on it being positive.
TEST(ClaheFilterRegions, TheMemberSettersRefuseTooAndNumBinsIsUnchecked) {
    test::InterfaceDouble<ClaheFilter> filter(settersDevice, settersPixels);
    EXPECT_THROW(filter.setRegionX(0), std::out_of_range);
    EXPECT_THROW(filter.setRegionY(99), std::out_of_range);
    filter.setNumBins(-5);
    EXPECT_EQ(filter.getNumBins(), -5);
}

TEST(HistogramFilterBins, TheWidthIs65535OverTheCountTruncated) {
    struct Case {
        int numBins;
        int binWidth;
    };
    // Each count is set on a filter that first went to 2048, so 4096 shows the way back.
    Case const cases[] = {{4096, 15}, {2048, 31}, {0, 0}, {65535, 1}, {65536, 0}, {1, 65535}, {-5, -13107}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.numBins);
        test::InterfaceDouble<HistogramFilter> filter(settersDevice, EnumFlags<PixelType>{});
        // A new filter already holds 4096, so setting that count straight away would change
        // nothing. The detour over 2048 makes it a real change, which yields 15 and not the
        // initial 16.
        filter.setNumBins(2048);
        filter.setDirty(false);
        filter.setParameter(Parameter("numBins", c.numBins));
        EXPECT_EQ(filter.getNumBins(), c.numBins);
        EXPECT_EQ(filter.getBinWidth(), c.binWidth);
        // The 2048 case repeats the count set just before, so it is the one case that must leave
        // the filter clean.
        EXPECT_EQ(filter.isDirty(), c.numBins != 2048);
    }
}

// The initial width of 16 is not what the formula gives for 4096, since 65535 / 4096 truncates to
// 15. Setting 4096 again must therefore return before the width is computed, or it would drop to
// 15.
TEST(HistogramFilterBins, AnEqualCountChangesNothing) {
    test::InterfaceDouble<HistogramFilter> filter(settersDevice, EnumFlags<PixelType>{});
    EXPECT_EQ(filter.getNumBins(), 4096);
    EXPECT_EQ(filter.getBinWidth(), 16);
    filter.setDirty(false);
    filter.setNumBins(4096);
    EXPECT_EQ(filter.getBinWidth(), 16);
    EXPECT_FALSE(filter.isDirty());
    filter.setBinWidth(3);
    // Clears whatever setBinWidth did to the flag, so that the last check sees the effect of
    // setNumBins alone.
    filter.setDirty(false);
    filter.setNumBins(4096);
    EXPECT_EQ(filter.getBinWidth(), 3) << "an equal count leaves a width set by hand";
    EXPECT_FALSE(filter.isDirty());
}

// A float parameter of one interface, made and set by name.
struct FloatSetting {
    char const* interfaceName;
    char const* parameter;
    std::function<FilterPtr()> make;
};

template <typename Interface>
std::function<FilterPtr()> settersMaker() {
    // Wrapping the double in a FilterPtr hides its interface type, so one table can hold makers
    // for different filters and the test reaches them by parameter name alone.
    return [] { return FilterPtr(new test::InterfaceDouble<Interface>(settersDevice, settersPixels)); };
}

// The expectations follow from comparing old and new value as floats. NaN is unequal even to
// itself, so setting it always counts as a change, while -0.0f equals 0.0f although its sign bit
// differs. A bitwise comparison would reverse both results.
TEST(FloatSetters, NaNAlwaysCountsAsAChangeAndNegativeZeroAsNone) {
    FloatSetting const settings[] = {
        {"GaussFilter", "sigmaX", settersMaker<GaussFilter>()},
        {"GasDetectionFilter", "psdThreshold", settersMaker<GasDetectionFilter>()},
        {"AiFaceDetectionFilter", "confidenceThreshold", settersMaker<AiFaceDetectionFilter>()},
        {"LfsrFilter", "fval", settersMaker<LfsrFilter>()},
        {"ArithmeticConstantFilter", "value", settersMaker<ArithmeticConstantFilter>()},
    };
    float const notANumber = std::numeric_limits<float>::quiet_NaN();
    for (auto const& setting : settings) {
        SCOPED_TRACE(std::string(setting.interfaceName) + " " + setting.parameter);
        FilterPtr const filter = setting.make();
        // Round 0 replaces the initial value with NaN; round 1 sets NaN over NaN, the case in
        // which an ordinary value would leave the filter clean.
        for (int round = 0; round < 2; ++round) {
            filter->setDirty(false);
            filter->setParameter(Parameter(setting.parameter, notANumber));
            EXPECT_TRUE(filter->isDirty()) << "NaN, round " << round;
        }
        // Replaces the NaN with zero first. Against a stored NaN, -0 would count as a change and
        // the last check would fail.
        filter->setParameter(Parameter(setting.parameter, 0.0f));
        filter->setDirty(false);
        filter->setParameter(Parameter(setting.parameter, -0.0f));
        EXPECT_FALSE(filter->isDirty()) << "-0 after 0";
    }
}

TEST(AiFaceDetectionTimeout, ReadAndWrittenByNameAsUnsigned32BitMilliseconds) {
    test::InterfaceDouble<AiFaceDetectionFilter> filter(settersDevice, settersPixels);
    EXPECT_EQ(filter.getTimerTimeout(), std::chrono::milliseconds(1000));

    filter.setParameter(Parameter("timerTimeout", 250u));
    EXPECT_EQ(filter.getTimerTimeout(), std::chrono::milliseconds(250));

    // The largest unsigned value widens without sign.
    filter.setParameter(Parameter("timerTimeout", 4294967295u));
    EXPECT_EQ(filter.getTimerTimeout(), std::chrono::milliseconds(4294967295LL));

    // 2^32 + 5 milliseconds does not fit the unsigned 32-bit parameter. Reading by name keeps the
    // low 32 bits, so 4294967301 comes back as 5, while getTimerTimeout returns the full duration.
    filter.setTimerTimeout(std::chrono::milliseconds((std::int64_t{1} << 32) + 5));
    Parameter const read = filter.getParameter("timerTimeout");
    EXPECT_EQ(read.getType(), Parameter::TYPE_UNSIGNED_INTEGER);
    EXPECT_EQ(read.getAsUnsignedInteger(), 5u);
    EXPECT_EQ(filter.getTimerTimeout().count(), (std::int64_t{1} << 32) + 5) << "the duration itself is whole";
}

// Covers zero, negative numbers and both ends of the 32-bit range, so the setter may neither
// reject nor clamp a number, whether or not an enumerator stands for it.
TEST(AiFaceDetectionTrackIdType, AnyIntegerIsStoredAsGiven) {
    for (std::int32_t const value : {1, 3, 0, -7, 42, std::numeric_limits<std::int32_t>::max(),
                                     std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(value);
        test::InterfaceDouble<AiFaceDetectionFilter> filter(settersDevice, settersPixels);
        // The number is wrapped as Parameter::Enum, so it travels as an enumeration value and not
        // as an int; the read below expects TYPE_ENUM as well.
        filter.setParameter(Parameter::fromVariant("computeTrackIdType", ParameterValue(static_cast<Parameter::Enum>(value))));
        EXPECT_EQ(static_cast<std::int32_t>(filter.getCalculateTrackIdType()), value);
        Parameter const read = filter.getParameter("computeTrackIdType");
        EXPECT_EQ(read.getType(), Parameter::TYPE_ENUM);
        EXPECT_EQ(read.getAsInteger(), value);
    }
}

TEST(HighSensitivityModeEnhancedNames, OnlyTheRegisteredSpellingsAreKnown) {
    test::InterfaceDouble<HighSensitivityModeEnhancedFilter> filter(settersDevice, settersPixels);
    // The member is called setUseGaussBlur but the parameter is "gaussianBlur". Setting through
    // one and reading through the other shows that both reach the same value.
    filter.setUseGaussBlur(true);
    filter.setOrignalImageFactor(0.5f);
    EXPECT_TRUE(filter.getParameter("gaussianBlur").getAsBoolean());
    EXPECT_EQ(filter.getParameter("orignalImageFactor").getAsFloat(), 0.5f);
    // The first name follows the setter, the second is the regular spelling, and the last two
    // differ from the registered names only in one capital letter. Lookup thus has to be exact and
    // case-sensitive.
    for (char const* name : {"useGaussBlur", "originalImageFactor", "edgeDetection", "lpDiffThreshold"}) {
        SCOPED_TRACE(name);
        // The exception is caught by hand because its text is compared too. ADD_FAILURE does not
        // end the test, so the remaining names are still tried.
        try {
            (void)filter.getParameter(name);
            ADD_FAILURE() << "found";
        } catch (std::invalid_argument const& error) {
            EXPECT_EQ(std::string(error.what()), std::string("Unsupported parameter name: ") + name);
        }
    }
}

// A display whose delay accessors are its own: it notes each delay set and reports one more
// than it keeps.
class DelayNotingDisplay : public test::InterfaceDouble<DisplayFilter> {
public:
    DelayNotingDisplay() : InterfaceDouble(DeviceType::cpu) {}
    using DisplayFilter::update;
    FilterResult update(Buffer const&) override { return {}; }
    bool poll() override { return true; }
    void resize(quarn::Size) override {}
    void setDelay(int delay) override {
        delaysSet.push_back(delay);
        // The value has to go on to the base class, which keeps it and marks the filter dirty;
        // without this call the test below would find neither.
        DisplayFilter::setDelay(delay);
    }
    // The added one makes this accessor visible: after a delay of 5, a read that bypassed it would
    // give 5 and not 6.
    int getDelay() const override { return DisplayFilter::getDelay() + 1; }

    std::vector<int> delaysSet;
};

// Access by name has to go through the virtual accessors and not straight to the stored field. The
// noted 5 shows this for writing and the returned 6 for reading.
TEST(DisplayFilterDelay, TheParameterReachesTheImplementationsAccessors) {
    DelayNotingDisplay display;
    display.setParameter(Parameter("delay", 5));
    EXPECT_EQ(display.delaysSet, std::vector<int>{5});
    EXPECT_EQ(display.getParameter("delay").getAsInteger(), 6);
    EXPECT_TRUE(display.isDirty());
}

// A crop device that stores the size it cut, as the CPU crop filter does.
class CuttingCropDouble : public test::InterfaceDouble<CropFilter> {
public:
    CuttingCropDouble() : InterfaceDouble(settersDevice, settersPixels) {}
    // Makes setCroppedSize callable from the test, in the role of a device that has just cut an
    // image.
    void cut(int width, int height) { setCroppedSize(width, height); }
};

// The requested 640 by -1 is replaced by the 600 by 480 that was cut, and the parameters then
// report the new size. The flag must stay clear, because storing a result is not a change of
// settings by the caller.
TEST(CropFilterSize, AnImplementationStoresTheSizeItCutWithoutMarkingTheFilterDirty) {
    CuttingCropDouble filter;
    filter.setWidth(640);
    filter.setHeight(-1);
    filter.setDirty(false);
    filter.cut(600, 480);
    EXPECT_EQ(filter.getParameter("width").getAsInteger(), 600);
    EXPECT_EQ(filter.getParameter("height").getAsInteger(), 480);
    EXPECT_FALSE(filter.isDirty());
}

}  // namespace
}  // namespace quarn::filterChain
