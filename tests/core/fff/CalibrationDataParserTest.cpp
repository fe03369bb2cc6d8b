/*
 * Checks how calibration text becomes typed rows, and how those rows fill the camera structures.
 * The first tests parse lines, look rows up by key and merge one parser into another. The later
 * ones build a parser, choose resource names by gain mode and hand both to the fillers. Where a
 * filler may skip a row, the target field is preset to a recognisable value, so that "left alone"
 * can be told from "set to zero". Many expectations are exact float comparisons, because the
 * rounding step is part of what is checked.
 */
#include "core/fff/CalibrationDataParser.h"

#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/fff/CalibrationFillers.h"
#include "tests/core/fff/FffTestSupport.h"

namespace {

using namespace quarn::fff;
using quarn::monostate;

// Puts the type in front of the value, so that int32 5 and double 5 differ when compared as text
// and failures print readably. The case numbers follow the order of the alternatives in
// CalibValue, and the empty one falls to "none". std::to_string writes six decimals, so doubles
// that differ only beyond the sixth look equal here.
std::string describe(CalibValue const& value) {
    switch (value.index()) {
    case 1: return "double " + std::to_string(quarn::get<double>(value));
    case 2: return "text [" + quarn::get<std::string>(value) + "]";
    case 3: return quarn::get<bool>(value) ? "bool true" : "bool false";
    case 4: return "int32 " + std::to_string(quarn::get<int>(value));
    default: return "none";
    }
}

// A row whose type is known but whose value can't be read keeps its key and has no value;
// 99999999999, for instance, doesn't fit an int32. With an unknown type such as float the whole
// line, less its carriage return, becomes the key. For bool only the exact word true gives true,
// another word gives false, and a missing word gives no value. Text runs from the first quote to
// the last, so inner quotes survive, while a lone quote gives no value.
TEST(CalibrationDataParser, ParsesRowsByTypeAndKeepsMalformedOnesWithoutValue) {
    struct Case {
        char const* line;
        char const* key;
        CalibValue value;
    };
    const Case cases[] = {
        {"a.b double 1.5\r", "a.b", 1.5},
        {"a.b double -2e3", "a.b", -2000.0},
        {"a.b double abc", "a.b", monostate{}},
        {"a.b double", "a.b", monostate{}},
        {"a.b int32 -42\r", "a.b", -42},
        {"a.b int32 x", "a.b", monostate{}},
        {"a.b int32 99999999999", "a.b", monostate{}},
        {"a.b bool true", "a.b", true},
        {"a.b bool TRUE", "a.b", false},
        {"a.b bool yes\r", "a.b", false},
        {"a.b bool", "a.b", monostate{}},
        {"a.b text \"two words\"\r", "a.b", std::string("two words")},
        {"a.b text \"two words\"", "a.b", std::string("two words")},  // a bare LF loses nothing
        {"a.b  text  \"x\"  \r", "a.b", std::string("x")},
        {"a.b text \"\"", "a.b", std::string()},
        {"a.b text \"say \"hi\"\"", "a.b", std::string("say \"hi\"")},
        {"a.b text two words", "a.b", monostate{}},
        {"a.b text \"", "a.b", monostate{}},
        {"a.b text", "a.b", monostate{}},
        {"a.b float 1.0\r", "a.b float 1.0", monostate{}},
        {"a.b", "a.b", monostate{}},
        {"", "", monostate{}},
        {"\r", "", monostate{}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.line);
        const CalibRow row = CalibrationDataParser::parseRow(c.line);
        EXPECT_EQ(row.key, c.key);
        // Going through describe compares the type as well as the value.
        EXPECT_EQ(describe(row.value), describe(c.value));
    }
}

// The text holds seven lines and gives six rows: the empty line stays as a row with an empty key,
// and only "# CRC32 ..." is dropped. "#CRC32 kept" has no space after the hash and is therefore an
// ordinary key. The last line ends without a newline and still counts.
TEST(CalibrationDataParser, KeepsLinesInOrderWithDuplicatesAndSkipsTheChecksumLine) {
    const std::string text =
        ".a double 1\r\n\r\n# CRC32 0123ABCD\r\n.b int32 2\r\n.a double 3\r\n#CRC32 kept\r\n.c text \"x\"";
    const CalibrationDataParser parser(text);
    const std::vector<std::string> keys{".a", "", ".b", ".a", "#CRC32 kept", ".c"};
    // Stops the test on a wrong count, since the loop below indexes rows() by the expected keys.
    ASSERT_EQ(parser.rows().size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(parser.rows()[i].key, keys[i]);
    EXPECT_EQ(describe(*parser.getRowValue(".a")), "double 1.000000") << "the first of duplicate keys";
    EXPECT_FALSE(parser.getRow(".missing"));
    // Keys are matched case-sensitively.
    EXPECT_FALSE(parser.getRow(".A"));

    // The byte constructor must give the same rows as the string one. The span's length excludes
    // the string's terminating zero.
    const CalibrationDataParser fromBytes(quarn::span<std::uint8_t const>(
        reinterpret_cast<std::uint8_t const*>(text.data()), text.size()));
    ASSERT_EQ(fromBytes.rows().size(), keys.size());
    EXPECT_EQ(describe(fromBytes.rows()[5].value), "text [x]");
}

// A merged row replaces value and type of the first row with its key: ".a double 1" becomes int32
// 7, while the second ".a" keeps 3. Replaced rows keep their place, and the unknown key ".c" goes
// to the end.
TEST(CalibrationDataParser, InsertFromOverridesFirstRowsAndAppendsNewKeys) {
    CalibrationDataParser base(".a double 1\n.b double 2\n.a double 3\n");
    const CalibrationDataParser later(".a int32 7\n.c bool true\n.b double 5\n");
    base.insertFrom(later);
    std::vector<std::string> got;
    for (CalibRow const& row : base.rows()) got.push_back(row.key + " " + describe(row.value));
    EXPECT_EQ(got, (std::vector<std::string>{".a int32 7", ".b double 5.000000", ".a double 3.000000",
                                             ".c bool true"}));
    // Merged into itself, the later ".a" reaches the first row of its key; nothing is added.
    base.insertFrom(base);
    got.clear();
    for (CalibRow const& row : base.rows()) got.push_back(row.key + " " + describe(row.value));
    EXPECT_EQ(got, (std::vector<std::string>{".a double 3.000000", ".b double 5.000000", ".a double 3.000000",
                                             ".c bool true"}));
}

// Runs the generator, which supplies both the resource file and the values expected from it, then
// fills one BASIC_IMAGE_DATA_T per gain mode. Since both modes read the same file, a name
// belonging to the wrong set would show up as the other mode's value.
TEST(CalibrationFillers, GainModeSetsFillTheirOwnRows) {
    quarn::testing::ScratchDirectory scratch;
    // Has to run before calib.rsc is read below. Each printed line is a word that is ignored, then
    // mode, field and value.
    std::istringstream lines(ffftest::runGenerator({"calib", scratch.path()}));
    std::map<std::string, std::map<std::string, double>> expected;
    std::string word, modeName, field;
    double value = 0;
    while (lines >> word >> modeName >> field >> value) expected[modeName][field] = value;
    ASSERT_EQ(expected.size(), 2u);

    const CalibrationDataParser parser(ffftest::readBytes(scratch / "calib.rsc"));
    for (auto const& [name, mode] : {std::pair{"high", GainMode::high}, std::pair{"low", GainMode::low}}) {
        SCOPED_TRACE(name);
        const CalibResourceNames names = CalibResourceNames::forGainMode(mode);
        BASIC_IMAGE_DATA_T basic{};
        // Takes the temperature limits from the names themselves, so it needs no parser.
        setDefaultCalibClipping(basic.CalibParameters, names);
        parseCalibInfo(basic.CalibParameters, parser, names);
        parseAdjustParams(basic.AdjustParameters, parser, names);
        parseDistrData(basic.DistrData, parser, names);
        std::map<std::string, double> const& want = expected[name];
        TEMP_CALIB_T const& c = basic.CalibParameters;
        // Float members widen to double without loss, so the map comparison is exact and also
        // fails on a field that only one side has.
        const std::map<std::string, double> got{
            {"R", c.R},         {"B", c.B},           {"F", c.F},
            {"TMax", c.TMax},   {"TMin", c.TMin},     {"TMaxClip", c.TMaxClip},
            {"TMinClip", c.TMinClip}, {"TMaxWarn", c.TMaxWarn}, {"TMinWarn", c.TMinWarn},
            {"TRed", c.TRed},   {"TBlue", c.TBlue},   {"presPrec", c.presPrec},
            {"normOffset", basic.AdjustParameters.normOffset}, {"normGain", basic.AdjustParameters.normGain}};
        EXPECT_EQ(got, want);
        // Offset and gain are held in two structures, which must agree.
        EXPECT_EQ(basic.DistrData.curGlobalOffset, basic.AdjustParameters.normOffset);
        EXPECT_EQ(basic.DistrData.curGlobalGain, basic.AdjustParameters.normGain);
    }
    EXPECT_EQ(std::string(CalibResourceNames::forGainMode(GainMode::low).J1),
              ".calib.extRBF.ds400C_weRB_apNOA_fiNOF_le.J1");
    EXPECT_EQ(std::string(CalibResourceNames::forGainMode(GainMode::low).precision), ".calib.ccase.1.precision");
    // 0 is neither gain mode; the failure line is reached only if nothing is thrown.
    try {
        CalibResourceNames::forGainMode(static_cast<GainMode>(0));
        ADD_FAILURE() << "no exception";
    } catch (std::invalid_argument const& error) {
        EXPECT_STREQ(error.what(), "Invalid gain mode");
    }
}

// The offset is J0 negated, cut toward zero and clamped to 32 bits: 2999.7 gives -2999, and 1e12
// gives the smallest int32. The gain is 1 / J1 in single precision: 80 gives 0.0125. The gain is
// left alone when J1 is or rounds to zero, when it exceeds the float range, or when its inverse
// does: 1e-40 would give 1e40, above the float limit of about 3.4e38. Infinite, NaN or non-double
// rows leave their field as it was.
TEST(CalibrationFillers, OffsetsAndGainsTruncateSaturateAndSkipWhatCannotBeStored) {
    const CalibResourceNames names = CalibResourceNames::forGainMode(GainMode::high);
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        char const* name;
        CalibValue j0;
        CalibValue j1;
        std::int32_t offset;
        float gain;
    };
    const Case cases[] = {
        {"2999.7", 2999.7, 80.0, -2999, 0.0125f},
        {"negative", -2999.7, -80.0, 2999, -0.0125f},
        // Divided in single precision: 1 / 79.371 in double, then rounded, is 0.01259906031f.
        {"single precision", 0.0, 79.371, 0, 0.012599059380590916f},
        {"saturating", 1e12, 1.0, std::numeric_limits<std::int32_t>::min(), 1.0f},
        {"saturating upwards", -1e12, 1.0, std::numeric_limits<std::int32_t>::max(), 1.0f},
        {"J1 zero", 1.0, 0.0, -1, 0.5f},
        {"J1 zero in single precision", 1.0, 1e-50, -1, 0.5f},
        {"J1 beyond single precision", 1.0, 1e300, -1, 0.5f},
        {"J1 whose inverse is beyond single precision", 1.0, 1e-40, -1, 0.5f},
        {"not finite", inf, std::nan(""), 17, 0.5f},
        {"other types", 5, std::string("80"), 17, 0.5f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationDataParser parser;
        parser.setRow(names.J0, c.j0);
        parser.setRow(names.J1, c.j1);
        ADJUST_PAR_T adjust{};
        // 17 and 0.5 are results that no case computes, so finding them afterwards means the
        // filler skipped the field.
        adjust.normOffset = 17;
        adjust.normGain = 0.5f;
        parseAdjustParams(adjust, parser, names);
        EXPECT_EQ(adjust.normOffset, c.offset);
        EXPECT_EQ(adjust.normGain, c.gain);
    }
}

// 196609 is 3 * 65536 + 1, so its low 16 bits give 1. 1e39 is a valid double but above the largest
// float, so B keeps its preset value.
TEST(CalibrationFillers, PrecisionTakesTheLow16BitsAndOtherTypesAreIgnored) {
    const CalibResourceNames names = CalibResourceNames::forGainMode(GainMode::high);
    CalibrationDataParser parser(std::string(names.precision) + " int32 196609\n" + names.R + " int32 5\n" +
                                 names.B + " double 1e39\n" + names.F + " double 2.5\n");
    TEMP_CALIB_T calibration{};
    calibration.R = 1.0f;
    calibration.B = 2.0f;
    parseCalibInfo(calibration, parser, names);
    EXPECT_EQ(calibration.presPrec, 1);
    EXPECT_EQ(calibration.R, 1.0f) << "an int32 row is not a double";
    EXPECT_EQ(calibration.B, 2.0f) << "beyond single precision";
    EXPECT_EQ(calibration.F, 2.5f);
    // Replaces the existing row. 0x8000 is 32768, which read as a signed 16-bit number is -32768.
    parser.setRow(names.precision, 0x8000);
    parseCalibInfo(calibration, parser, names);
    EXPECT_EQ(calibration.presPrec, -32768);
}

// The second member of a limit selects the unit: 0 adds 273.15, 1 converts from Fahrenheit first,
// so 212 becomes 100 and then 373.15, and other numbers leave the value as Kelvin.
TEST(CalibrationFillers, DefaultClippingConvertsEachUnitToKelvin) {
    struct Case {
        char const* name;
        CalibLimit low;
        CalibLimit high;
        float kelvinLow;
        float kelvinHigh;
    };
    const Case cases[] = {
        {"Celsius", {-20.0, 0, 1}, {120.0, 0, 1}, 253.15f, 393.15f},
        {"Fahrenheit", {32.0, 1, 1}, {212.0, 1, 1}, 273.15f, 373.15f},
        {"Kelvin", {250.0, 2, 1}, {400.0, 2, 1}, 250.0f, 400.0f},
        {"any other unit as Kelvin", {10.0, 7, 1}, {20.0, -1, 1}, 10.0f, 20.0f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CalibResourceNames names = CalibResourceNames::forGainMode(GainMode::high);
        // names is this test's own copy, so changing its limits doesn't affect other tests.
        names.lowLimit = c.low;
        names.highLimit = c.high;
        TEMP_CALIB_T calibration{};
        setDefaultCalibClipping(calibration, names);
        // The high limit goes into four fields, TRed among them, and the low one into the four
        // matching fields with TBlue.
        for (float value : {calibration.TMax, calibration.TMaxClip, calibration.TMaxWarn, calibration.TRed}) {
            EXPECT_EQ(value, c.kelvinHigh);
        }
        for (float value : {calibration.TMin, calibration.TMinClip, calibration.TMinWarn, calibration.TBlue}) {
            EXPECT_EQ(value, c.kelvinLow);
        }
    }
}

// A field is looked up under the "le" prefix first and under "leExFOL2" only if that gives no
// double. Without either row the offsets are 0 and the distance is 1, so the division in
// calculatePanning has a usable divisor.
TEST(CalibrationFillers, FusionRowsFallBackToTheSecondPrefix) {
    const CalibrationDataParser empty;
    const FusionCalibration none = parseFusionCalibration(empty);
    EXPECT_EQ((std::vector<double>{none.C0X, none.C0Y, none.C1X, none.C1Y, none.fixFusionDistance}),
              (std::vector<double>{0, 0, 0, 0, 1.0}));
    // Unlike parseFusionCalibration, which returns defaults, parseFusionData writes into an
    // existing structure and keeps what it finds no row for.
    FUSION_DATA_T untouched{};
    untouched.rotateDeg = 3.0f;
    untouched.zoomFactor = 4.0f;
    parseFusionData(untouched, empty);
    EXPECT_EQ(untouched.rotateDeg, 3.0f);
    EXPECT_EQ(untouched.zoomFactor, 4.0f);

    const CalibrationDataParser parser(
        ".calib.visual.fusion.leExFOL2.C0X double 120\n"
        ".calib.visual.fusion.le.C1X int32 9\n"           // not a double: the fallback is read
        ".calib.visual.fusion.leExFOL2.C1X double -3.5\n"
        ".calib.visual.fusion.le.C0Y double 40\n"
        ".calib.visual.fusion.leExFOL2.C0Y double 99\n"   // the first prefix wins
        ".calib.visual.fusion.le.fixFusionDistance double 2\n"
        ".calib.visual.fusion.leExFOL2.rotAngle double 1.25\n"
        ".calib.visual.fusion.le.magnQuote double 0.75\n");
    const FusionCalibration calibration = parseFusionCalibration(parser);
    EXPECT_EQ(calibration.C0X, 120.0);
    EXPECT_EQ(calibration.C1X, -3.5);
    EXPECT_EQ(calibration.C0Y, 40.0);
    EXPECT_EQ(calibration.C1Y, 0.0);
    EXPECT_EQ(calibration.fixFusionDistance, 2.0);
    FUSION_DATA_T fusion{};
    parseFusionData(fusion, parser);
    EXPECT_EQ(fusion.rotateDeg, 1.25f);
    EXPECT_EQ(fusion.zoomFactor, 0.75f);
    // Uses the calibration parsed above and writes only the pan values checked here: x is 56.5 cut
    // to 56, y is 0 + 40 / 2 = 20.
    calculatePanning(fusion, calibration);
    EXPECT_EQ(fusion.xpanVal, 56) << "-3.5 + 120 / 2 truncated";
    EXPECT_EQ(fusion.ypanVal, 20);
}

TEST(CalibrationFillers, PanningTruncatesSaturatesAndSkipsDivisionByZero) {
    struct Case {
        char const* name;
        FusionCalibration calibration;
        std::int16_t x;
        std::int16_t y;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"toward zero", {-21.4, 21.4, 0.0, 0.0, 2.0}, -10, 10},
        {"saturating", {1e9, -1e9, 0.0, 0.0, 1.0}, 32767, -32768},
        {"distance zero", {1.0, 1.0, 1.0, 1.0, 0.0}, 7, 8},
        {"not finite", {nan, 1.0, 0.0, nan, 1.0}, 7, 8},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        FUSION_DATA_T fusion{};
        // Different presets for x and y, so that a mix-up of the two would be noticed.
        fusion.xpanVal = 7;
        fusion.ypanVal = 8;
        calculatePanning(fusion, c.calibration);
        EXPECT_EQ(fusion.xpanVal, c.x);
        EXPECT_EQ(fusion.ypanVal, c.y);
    }
}

// The emissivity row is text, not a double, so the preset 0.95 has to survive even though the text
// reads as a number.
TEST(CalibrationFillers, ObjectParametersAddZeroCelsiusInDoublePrecision) {
    const std::string prefix = ".calib.extRBF.ds120C_weRB_apNOA_fiNOF_le.";
    const CalibrationDataParser parser(prefix + "TBg double 20\n" + prefix + "TWin double 20.05\n" + prefix +
                                       "tauWin double 0.9\n" + prefix + "emissivity text \"0.5\"\n");
    OBJECT_PAR_T object{};
    object.emissivity = 0.95f;
    parseObjectParameters(object, parser);
    EXPECT_EQ(object.ambTemp, static_cast<float>(20.0 + 273.15));
    EXPECT_EQ(object.extOptTemp, static_cast<float>(20.05 + 273.15));
    EXPECT_NE(object.extOptTemp, 20.05f + 273.15f) << "the sum is taken before the rounding";
    EXPECT_EQ(object.extOptTransm, 0.9f);
    EXPECT_EQ(object.emissivity, 0.95f);

    CALIB_INFO_T info{};
    info.lensHFoVOrientation = 3;
    // The parser has no row for the orientation, and still the preset 3 must become 0: this call
    // resets the field.
    parseCalibParameters(info, parser);
    EXPECT_EQ(info.lensHFoVOrientation, 0);
}

}  // namespace
