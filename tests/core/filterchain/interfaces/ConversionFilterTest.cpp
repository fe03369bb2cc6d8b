/*
 * Pins down how ConversionFilter relates colour spaces, conversion types and pixel types, and how
 * it judges an input buffer. A table written out by hand is the reference: the forward lookup is
 * compared with it directly, and the reverse lookup with its inversion. The input-check tests then
 * run buffers with a chosen colour space through the static and the member form, comparing the
 * result and the captured log lines. The last test sets the conversion type by name and watches
 * which values a device override sees.
 */
#include "core/filterchain/ConversionFilter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "quarn/tools/ToOstreamString.h"
#include "tests/support/FilterInterfaceDouble.h"
#include "tests/support/LogCapture.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;
using test::linesLoggedBy;
using CS = ColorSpaceType;
using CT = ConversionType;

// The conversions between colour spaces, written out by name.
std::map<std::pair<CS, CS>, CT> const expectedConversions = {
    {{CS::ycbcrJfif, CS::bgra}, CT::ycbcrJfifToBgra}, {{CS::ycbcr601, CS::bgra}, CT::ycbcr601ToBgra},
    {{CS::rgb, CS::bgra}, CT::rgbToBgra},             {{CS::rgb, CS::rgba}, CT::rgbToRgba},
    {{CS::ycbcrJfif, CS::rgb}, CT::ycbcrJfifToRgb},   {{CS::ycbcr601, CS::rgb}, CT::ycbcr601ToRgb},
    {{CS::ycbcrJfif, CS::bgr}, CT::ycbcrJfifToBgr},   {{CS::ycbcr601, CS::bgr}, CT::ycbcr601ToBgr},
    {{CS::ycbcrJfif, CS::rgba}, CT::ycbcrJfifToRgba}, {{CS::ycbcr601, CS::rgba}, CT::ycbcr601ToRgba},
    {{CS::ycbcrJfif, CS::hsv}, CT::ycbcrJfifToHsv},   {{CS::hsv, CS::ycbcrJfif}, CT::hsvToYcbcrJfif},
    {{CS::bgra, CS::rgb}, CT::bgraToRgb},             {{CS::rgba, CS::rgb}, CT::rgbaToRgb},
    {{CS::rgba, CS::bgr}, CT::rgbaToBgr},             {{CS::bgra, CS::bgr}, CT::bgraToBgr},
    {{CS::bgr, CS::bgra}, CT::bgrToBgra},             {{CS::rgb, CS::ycbcrJfif}, CT::rgbToYcbcrJfif},
    {{CS::bgr, CS::ycbcrJfif}, CT::bgrToYcbcrJfif},   {{CS::rgba, CS::ycbcrJfif}, CT::rgbaToYcbcrJfif},
    {{CS::bgra, CS::ycbcrJfif}, CT::bgraToYcbcrJfif}, {{CS::rgb, CS::hsv}, CT::rgbToHsv},
    {{CS::bgr, CS::hsv}, CT::bgrToHsv},               {{CS::hsv, CS::rgb}, CT::hsvToRgb},
    {{CS::hsv, CS::bgr}, CT::hsvToBgr},
};

TEST(ConversionMap, EveryPairOfColourSpacesGivesItsConversionOrNone) {
    // A std::map keeps one entry per key, so a pair listed twice above would lower the count and
    // be caught here.
    ASSERT_EQ(expectedConversions.size(), 25u);
    EXPECT_EQ(conversionTable(), expectedConversions);
    // Nine values on each side give 81 ordered pairs. They include each space paired with itself,
    // which has no entry in the table and so must give no conversion.
    for (int source = 0; source <= 8; ++source) {
        for (int target = 0; target <= 8; ++target) {
            auto const key = std::pair{static_cast<CS>(source), static_cast<CS>(target)};
            SCOPED_TRACE(toOstreamString(key.first) + " -> " + toOstreamString(key.second));
            auto const found = expectedConversions.find(key);
            auto const conversion = ConversionFilter::toConversionType(key.first, key.second);
            // This has to be an ASSERT: if a conversion came back for a pair that is not in the
            // table, found would be the end iterator and reading found->second below would be
            // undefined behaviour.
            ASSERT_EQ(conversion.has_value(), found != expectedConversions.end());
            if (conversion) {
                EXPECT_EQ(*conversion, found->second);
            }
        }
    }
}

TEST(ConversionMap, ReverseLookupGivesThePairOrUndefinedOverEveryValue) {
    std::map<CT, std::pair<CS, CS>> pairOf;
    // The inversion works because no conversion type appears twice in the table; with a repeated
    // one, the last pair in key order would overwrite the earlier.
    for (auto const& [key, conversion] : expectedConversions) pairOf[conversion] = key;
    for (int value = -1; value <= 35; ++value) {
        auto const type = static_cast<CT>(value);
        SCOPED_TRACE(toOstreamString(type));
        auto const found = pairOf.find(type);
        // A value without an entry must give the pair of two undefined spaces rather than throw.
        auto const expected = found != pairOf.end() ? found->second : std::pair{CS::undefined, CS::undefined};
        EXPECT_EQ(ConversionFilter::fromConversionType(type), expected);
    }
}

TEST(ConversionMap, PixelTypeOfEachColourSpaceAndRefusalOfOthers) {
    // Indexed by the numeric value of the colour space, so the order here must follow the
    // enumeration: values 4 and 6 expect the four-channel type, value 8 the single-channel one.
    PixelType const expected[] = {PixelType::undefined, PixelType::u8c3, PixelType::u8c3,
                                  PixelType::u8c3,      PixelType::u8c4, PixelType::u8c3,
                                  PixelType::u8c4,      PixelType::u8c3, PixelType::u8c1};
    for (int value = 0; value <= 8; ++value) {
        SCOPED_TRACE(value);
        EXPECT_EQ(ConversionFilter::getPixelType(static_cast<CS>(value)), expected[value]);
    }
    // These lie just outside the range 0 to 8 tested above. The message must carry the number
    // itself, for example "Invalid ColorSpaceType (9)".
    for (int value : {9, -1}) {
        SCOPED_TRACE(value);
        try {
            ConversionFilter::getPixelType(static_cast<CS>(value));
            // Reached only if the call returns normally; without it a missing exception would go
            // unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid ColorSpaceType (" + std::to_string(value) + ")");
        }
    }
}

TEST(ConversionInputCheck, RefusesOnlyAKnownColourSpaceOtherThanTheSourceWithExactLogLines) {
    // One row of the check: lines holds the whole expected log in order, and an empty list means
    // that nothing may be logged. A known but wrong colour space is refused with two lines, an
    // undefined one with only the general line.
    struct Case {
        char const* name;
        CS bufferSpace;
        CT type;
        bool accepted;
        std::vector<test::LogLine> lines;
    };
    Case const cases[] = {
        {"source colour space", CS::rgb, CT::rgbToBgra, true, {}},
        {"another colour space",
         CS::rgb,
         CT::bgraToRgb,
         false,
         {test::error("Invalid input buffer color space, expected ColorSpaceType::bgra but got: ColorSpaceType::rgb "
                      "(convertion type == ConversionType::bgraToRgb)"),
          test::error("Filter <null> failed: Invalid input")}},
        {"undefined colour space", CS::undefined, CT::bgraToRgb, false,
         {test::error("Filter <null> failed: Invalid input")}},
        {"numeric conversion", CS::undefined, CT::floatToUshort, true, {}},
        {"numeric conversion of a colour image", CS::bgra, CT::ushortToFloat, true, {}},
        {"undefined conversion", CS::hsv, CT::undefined, true, {}},
        {"value outside the enumeration", CS::rgb, static_cast<CT>(99), true, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The pixel type stays u8c3 even for the numeric conversions, so the outcome can depend
        // only on the colour space and the conversion type.
        CPUBuffer buffer(2, 2, PixelType::u8c3);
        buffer.colorSpace = c.bufferSpace;
        FilterResult result;
        // linesLoggedBy returns the log, so the filter's own result has to leave the lambda
        // through the captured variable.
        auto const lines = linesLoggedBy([&] { result = ConversionFilter::checkInputType(buffer, c.type); });
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(isSuccess(result), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(result.code, make_error_code(errc::invalidInput));
        }
        // The static form is given no filter, so the origin must be null for accepted and refused
        // buffers alike.
        EXPECT_EQ(result.filter, nullptr);
    }
}

using ConversionDouble = test::InterfaceDouble<ConversionFilter>;

TEST(ConversionInputCheck, FilterFormNamesTheFilterAsOrigin) {
    ConversionDouble filter(DeviceType::cpu, PixelType::u8c3);
    filter.setConversionType(CT::bgrToHsv);
    CPUBuffer buffer(2, 2, PixelType::u8c3);
    buffer.colorSpace = CS::bgr;
    EXPECT_TRUE(isSuccess(filter.checkInputType(buffer)));

    // hsv is the target of bgrToHsv, not its source, so the same buffer that passed as bgr must
    // now be refused.
    buffer.colorSpace = CS::hsv;
    FilterResult result;
    auto const lines = linesLoggedBy([&] { result = filter.checkInputType(buffer); });
    EXPECT_EQ(result.code, make_error_code(errc::invalidInput));
    // The result carries the filter's address, while the expected log text still reads "<null>",
    // as in the static form.
    EXPECT_EQ(result.filter, &filter);
    EXPECT_THAT(lines,
                ElementsAre(test::error("Invalid input buffer color space, expected ColorSpaceType::bgr but got: "
                                        "ColorSpaceType::hsv (convertion type == ConversionType::bgrToHsv)"),
                            test::error("Filter <null> failed: Invalid input")));
}

// A device that, as the OpenGL ES one does, notes each new type before storing it.
class NotingConversionDouble : public ConversionDouble {
public:
    using ConversionDouble::ConversionDouble;
    void setConversionType(ConversionType type) override {
        // The comparison must come before the base setter runs; afterwards the stored type would
        // equal the new one and nothing would be noted.
        if (type != getConversionType()) noted.push_back(type);
        ConversionFilter::setConversionType(type);
    }
    std::vector<ConversionType> noted;
};

TEST(ConversionFilterParameter, SetByNameReachesTheDevicesOverride) {
    NotingConversionDouble filter(DeviceType::cpu, PixelType::u8c3);
    // Cleared once, ahead of both sets, so the final isDirty also shows that repeating the value
    // does not clear the flag.
    filter.setDirty(false);
    filter.setParameter(Parameter::fromEnum("conversionType", CT::hsvToRgb));
    filter.setParameter(Parameter::fromEnum("conversionType", CT::hsvToRgb));
    // Two sets but one entry: the second finds hsvToRgb already stored, which proves that the
    // first one reached the base class.
    EXPECT_THAT(filter.noted, ElementsAre(CT::hsvToRgb));
    EXPECT_EQ(filter.getConversionType(), CT::hsvToRgb);
    EXPECT_TRUE(filter.isDirty());
}

}  // namespace
}  // namespace quarn::filterChain
