// The survey-flight normalization filter's shell: its parameter table, and the parsing of the
// lens and flight calibration texts as outside data.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/crfn/CPUCRFNNormalizationFilter.h"
#include "core/filterchain/cpu/crfn/CRFNCalibrationText.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"

namespace quarn::filterChain {
namespace {

using CrfnFilterPtr = std::unique_ptr<CPUCRFNNormalizationFilter, FilterRelease>;

// Creates the class directly instead of through the factory, because the tests need calls such as
// setDirty and isDirty on the concrete type. The returned pointer gives the filter up through
// FilterRelease, not through a plain delete.
CrfnFilterPtr makeCrfnFilter() {
    return CrfnFilterPtr(new CPUCRFNNormalizationFilter());
}

Parameter crfnText(char const* name, std::string const& text) { return Parameter(name, text); }

// A lens text whose headers stand where the searches find them all.
std::string const crfnFullLensText =
    "# Lens calibration of camera 4711\n"
    "#Focal Length (mm) assuming a sensor width of 6.40x5.12mm\n"
    "#Image size 640x512 pixel\n"
    "FOCAL 13.5\n"
    "#\n#\n#\n#\n#\n#\n#\n"
    "#Principal Point Offset xpoff ypoff in pixel \n"
    "XPOFF 1.25\n"
    "YPOFF -2.5\n"
    "#Symmetrical Lens Distortion Odd-order Poly Coeffs:K0,K1,K2,K3\n"
    "SYM_DIST 0.001 -0.0002 3e-05 -4e-06\n"
    "#Decentering Lens Coeffs p1,p2,p3\n"
    "DEC_DIST 1e-05 2e-05 3e-05\n";

// Flattens the struct in a fixed order that the expected vectors rely on: 0 to 4 are sensor size,
// focal length and image size, 5 and 6 the principal point, 7 to 13 the distortion terms. A change
// of order here must be followed in the slices at positions 5 and 7 below.
std::vector<double> crfnLensValues(uas_crfn::struct0_T const& lens) {
    return {lens.sensorSize[0], lens.sensorSize[1], lens.focal, lens.imageSize[0], lens.imageSize[1],
            lens.xpoff, lens.ypoff, lens.K0, lens.K1, lens.K2, lens.K3, lens.P1, lens.P2, lens.P3};
}

// Expected values go through float first because the comparison is exact: 0.001f widened to double
// is not the double 0.001.
std::vector<double> crfnWidened(std::vector<float> const& values) { return {values.begin(), values.end()}; }

// After the insert the newline found at position at has moved to at + 1, so the search resumes at
// at + 2; one less would find the same newline for ever. In "a\nb" the newline moves from 1 to 2
// and the next search starts at 3.
std::string crfnWithCrLf(std::string text) {
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
    return text;
}

// The factory key carries the prefix "CPU", while the name the filter reports does not.
TEST(CRFNNormalizationFilter, IsCreatedByNameWithDefaultsAndPins) {
    FilterPtr byName(FilterFactory::instance().create("CPUCRFNNormalizationFilter", nullptr));
    ASSERT_NE(byName, nullptr);
    EXPECT_STREQ(byName->getName(), "CRFNNormalizationFilter");
    EXPECT_STREQ(byName->getDescription(), "A filter that performs CRFN normalization of input images");
    EXPECT_NE(byName->getPin("input"), nullptr);
    EXPECT_NE(byName->getPin("output"), nullptr);
    ASSERT_EQ(byName->getParameterCount(), 8);

    Parameter p;
    byName->getParameter(2, p);
    EXPECT_EQ(p.getAsInteger(), 6);
    byName->getParameter(3, p);
    EXPECT_FALSE(p.getAsBoolean());
    byName->getParameter(4, p);
    EXPECT_TRUE(p.getAsBoolean());
    byName->getParameter("minOverlap", p);
    // The float literal matters: 0.6 as a double differs from the stored float and would fail the
    // exact comparison.
    EXPECT_EQ(p.getAsFloat(), 0.6f);
    byName->getParameter(6, p);
    EXPECT_EQ(p.getAsFloat(), 0.6f);
    byName->getParameter("initialFlightHeight", p);
    EXPECT_EQ(p.getAsFloat(), 0.0f);
}

TEST(CRFNNormalizationFilter, RefusesBadIndicesNamesAndTexts) {
    auto filter = makeCrfnFilter();
    Parameter p;
    // The nearest values on either side of the valid range 0 to 7.
    for (int index : {-1, 8}) {
        SCOPED_TRACE(index);
        // The message is checked as well as the type, hence try and catch; without the ADD_FAILURE
        // a call that does not throw would pass unnoticed.
        try {
            filter->getParameter(index, p);
            ADD_FAILURE() << "no exception";
        } catch (std::out_of_range const& e) {
            EXPECT_STREQ(e.what(), "Parameter index is out of range, must be within: [0, 8)");
        }
    }
    EXPECT_THROW(filter->getParameter(static_cast<char const*>(nullptr), p), std::invalid_argument);
    EXPECT_THROW(filter->getParameter("focal", p), std::invalid_argument);
    EXPECT_THROW(filter->setParameter(Parameter("focal", 1.0f)), std::invalid_argument);

    // An empty calibration text leaves the answer untouched, by index and by name.
    Parameter const untouched("marker", 42);
    // Each index gets a fresh copy of the marker, so an answer written for one cannot affect the
    // check of the next.
    for (int index : {0, 1}) {
        Parameter answer = untouched;
        filter->getParameter(index, answer);
        EXPECT_STREQ(answer.getName(), "marker");
    }
    Parameter answer = untouched;
    filter->getParameter("internalCalibrationParam", answer);
    EXPECT_EQ(answer.getAsInteger(), 42);

    struct Case {
        char const* name;
        char const* message;
    };
    Case const cases[] = {
        {"internalCalibrationParam",
         "Failed to set the lensDistortionParams, input is null or param size differs from CRFNLensDistortionParams"},
        {"externalCalibrationParam",
         "Failed to set the registrationParams, input is null or param size isn't an even multiple of "
         "CRFNRegistrationParams"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Both forms of "nothing" must be refused with the same message: a null blob of size 0 and
        // a string parameter without characters.
        for (Parameter const& empty : {Parameter::fromBlob(c.name, nullptr, 0), Parameter(c.name, std::string())}) {
            try {
                filter->setParameter(empty);
                ADD_FAILURE() << "no exception";
            } catch (std::invalid_argument const& e) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
    }
}

// The dirty flag is cleared before each step, so a true value afterwards can only come from the
// set that follows.
TEST(CRFNNormalizationFilter, ChangedValuesMarkDirtyAndTextsReadBack) {
    auto filter = makeCrfnFilter();
    filter->setDirty(false);
    // 6 is already the default, so this set changes nothing and must leave the flag clear.
    filter->setParameter(Parameter("noFramesToCollect", 6));
    EXPECT_FALSE(filter->isDirty());
    filter->setParameter(Parameter("undistort", true));
    EXPECT_TRUE(filter->isDirty());
    // NaN is unequal even to itself, so the second round, which sets NaN over NaN, still has to
    // count as a change.
    for (int round = 0; round < 2; ++round) {
        filter->setDirty(false);
        filter->setParameter(Parameter("minOverlap", std::numeric_limits<float>::quiet_NaN()));
        EXPECT_TRUE(filter->isDirty()) << round;
    }

    // One header and three records, the last without a newline. Setting this text also replaces
    // the frame count, which goes from 6 to 3.
    std::string const flight =
        "name x y z omega phi kappa\n"
        "IR_0001.jpg 100.5 200.25 120 0.5 -0.25 90\n"
        "IR_0002.jpg 101.5 200.25 121 0.5 -0.25 90\n"
        "IR_0003.jpg 102.5 200.25 122 0.5 -0.25 90";
    filter->setDirty(false);
    filter->setParameter(crfnText("externalCalibrationParam", flight));
    EXPECT_TRUE(filter->isDirty());
    Parameter p;
    filter->getParameter("noFramesToCollect", p);
    EXPECT_EQ(p.getAsInteger(), 3);
    filter->getParameter(1, p);
    EXPECT_STREQ(p.getAsString(), flight.c_str());
    // The count taken from the flight text is not binding: a later explicit set replaces the 3
    // with 5.
    filter->setParameter(Parameter("noFramesToCollect", 5));
    filter->getParameter(2, p);
    EXPECT_EQ(p.getAsInteger(), 5);

    filter->setParameter(crfnText("internalCalibrationParam", crfnFullLensText));
    filter->getParameter("internalCalibrationParam", p);
    EXPECT_STREQ(p.getAsString(), crfnFullLensText.c_str());
}

TEST(CRFNCalibrationText, LensTextsSetWhatTheirSearchesFind) {
    std::vector<double> const all = crfnWidened({6.40f, 5.12f, 13.5f, 640.0f, 512.0f, 1.25f, -2.5f, 0.001f, -0.0002f,
                                                 3e-05f, -4e-06f, 1e-05f, 2e-05f, 3e-05f});
    std::string const headLines =
        "# Lens\n#Focal Length (mm) assuming a sensor width of 6.40x5.12mm\n#Image size 640x512 pixel\nFOCAL 13.5\n";
    std::string const early = headLines +
                              "#Principal Point Offset xpoff ypoff in pixel \nXPOFF 1.25\nYPOFF -2.5\n"
                              "#Symmetrical Lens Distortion Odd-order Poly Coeffs:K0,K1,K2,K3\n"
                              "SYM_DIST 0.001 -0.0002 3e-05 -4e-06\n";
    // Only the fourth coefficient is dropped; the header above the line and the decentering lines
    // below it stay as in the full text.
    std::string threeNumbers = crfnFullLensText;
    threeNumbers.replace(threeNumbers.find("SYM_DIST"), std::strlen("SYM_DIST 0.001 -0.0002 3e-05 -4e-06"),
                         "SYM_DIST 0.001 -0.0002 3e-05");
    std::vector<double> headAndPrincipal = all;
    // Positions 7 to 13 are K0 to K3 and P1 to P3, so this leaves the head values and the
    // principal point.
    std::fill(headAndPrincipal.begin() + 7, headAndPrincipal.end(), 0.0);
    std::vector<double> headOnly(14, 0.0);
    std::copy(all.begin(), all.begin() + 5, headOnly.begin());

    struct Case {
        char const* what;
        std::string text;
        std::vector<double> expected;
    };
    Case const cases[] = {
        {"every header where the searches find it", crfnFullLensText, all},
        // The carriage return stays on each line: the value lines still scan, no header matches.
        {"CR LF line ends set no header-led value", crfnWithCrLf(crfnFullLensText), headOnly},
        {"a principal point on line 5 hides the distortion header", early, headAndPrincipal},
        // The failed line does not end the search, which then passes the decentering lines too.
        {"a SYM_DIST line with three numbers sets nothing", threeNumbers, headAndPrincipal},
        {"the first four lines only, without a final newline", headLines.substr(0, headLines.size() - 1), headOnly},
        {"an empty text", "", std::vector<double>(14, 0.0)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Zeroed for each case, so a field that the text does not set compares as 0.
        uas_crfn::struct0_T lens{};
        parseLensCalibration(c.text, lens);
        EXPECT_EQ(crfnLensValues(lens), c.expected);
    }

    // Fields that a text does not give keep their values.
    uas_crfn::struct0_T lens{};
    // A nonzero start value tells a field left alone from one reset to 0, which the zeroed structs
    // above cannot show.
    lens.K2 = 7.0;
    parseLensCalibration(headLines, lens);
    EXPECT_EQ(lens.K2, 7.0);
    EXPECT_EQ(lens.focal, 13.5);
}

TEST(CRFNCalibrationText, FlightTextsGiveOneRecordPerDataLine) {
    std::string const longName(1500, 'n');
    // Three of the six lines yield no record: the header, the blank line and B, which has three
    // numbers instead of six. The other three cover a carriage return at the end, an overlong
    // name, and leading blanks with a tab and no final newline.
    std::string const text = "# header line\n\nA 1 2 3 4 5 6\r\nB 1 2 3\n" + longName +
                             " -1.5 2.5e2 3 4 5 6.25\n  C\t7 8 9 10 11 12";
    std::vector<RegistrationParameters> records;
    // Only the parse runs inside the capture. The single line expected below therefore also shows
    // that the skipped lines, B among them, are passed over without a warning.
    auto const logged = test::linesLoggedBy([&] { records = parseRegistrationRecords(text); });
    ASSERT_EQ(records.size(), 3u);
    EXPECT_STREQ(records[0].imageName, "A");
    EXPECT_EQ(records[0].kappa, 6.0f);
    EXPECT_EQ(std::string(records[1].imageName), longName.substr(0, 1023));
    EXPECT_EQ(records[1].x, -1.5f);
    EXPECT_EQ(records[1].y, 250.0f);
    EXPECT_EQ(records[1].kappa, 6.25f);
    EXPECT_STREQ(records[2].imageName, "C");
    EXPECT_EQ(records[2].z, 9.0f);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, "warning");
    EXPECT_NE(logged[0].message.find("1500 characters cut to 1023"), std::string::npos) << logged[0].message;
}

TEST(CRFNCalibrationText, ByteValuesAreReadUpToTheirNulAndNeverBeyond) {
    // Exactly the bytes of the text, without a NUL: ASan sees any read past the end.
    std::string const line = "IMG 1 2 3 4 5 6";
    // A std::string keeps a NUL behind its characters, which would hide a read one byte too far;
    // this heap block ends with the last character.
    auto bytes = std::make_unique<char[]>(line.size());
    std::memcpy(bytes.get(), line.data(), line.size());
    EXPECT_EQ(calibrationTextOf(bytes.get(), static_cast<int>(line.size())), line);
    // sizeof counts the second record and the closing NUL too, so the result must stop at the
    // first NUL and not at the given size.
    char const withNul[] = "IMG 1 2 3 4 5 6\0IMG2 1 2 3 4 5 6";
    EXPECT_EQ(calibrationTextOf(withNul, sizeof withNul), line);
    EXPECT_TRUE(calibrationTextOf(nullptr, 5).empty());

    auto filter = makeCrfnFilter();
    Parameter blob;
    // The same unterminated bytes now go through the filter as a blob; the one record in them must
    // set the frame count to 1.
    blob.setParameter("externalCalibrationParam", Parameter::TYPE_BLOB, static_cast<int>(line.size()), bytes.get());
    filter->setParameter(blob);
    Parameter p;
    filter->getParameter("noFramesToCollect", p);
    EXPECT_EQ(p.getAsInteger(), 1);
}

// A comma-decimal locale: the installed one, or one compiled from the system's sources into a
// scratch folder (LOCPATH) when the machine has none.
locale_t crfnGermanLocale(quarn::testing::ScratchDirectory const& scratch, quarn::testing::ScopedEnvironment& env) {
    // The scratch folder and the environment belong to the caller, so both outlast this call and
    // the use of the locale. A null result means that neither way gave a locale.
    locale_t german = ::newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
    if (german != static_cast<locale_t>(nullptr)) return german;
    std::string const command = "localedef -i de_DE -f UTF-8 " + scratch.file("de_DE.UTF-8") + " > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return german;
    // Must come before the second newlocale, which looks for the compiled locale under this path.
    env.set("LOCPATH", scratch.path().c_str());
    return ::newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
}

TEST(CRFNCalibrationText, NumbersReadAsInTheCLocale) {
    quarn::testing::ScratchDirectory const scratch;
    quarn::testing::ScopedEnvironment environment;
    locale_t const german = crfnGermanLocale(scratch, environment);
    if (german == static_cast<locale_t>(nullptr)) GTEST_SKIP() << "no de_DE.UTF-8 locale can be had here";
    // uselocale affects this thread only. The old locale is put back before the new one is freed,
    // as a locale in use must not be freed, and before the checks.
    locale_t const previous = ::uselocale(german);
    float commaRead = 0.0f;
    // A control for the test itself: with a decimal comma this reads 25.5, while the C locale
    // would stop at the comma and give 25. Without it the parser checks could pass under a locale
    // that changes nothing.
    std::sscanf("25,5", "%f", &commaRead);
    uas_crfn::struct0_T lens{};
    parseLensCalibration("#\n#\n#\nFOCAL 25.5\n", lens);
    std::vector<RegistrationParameters> const records = parseRegistrationRecords("A 1.5 2 3 4 5 6\n");
    ::uselocale(previous);
    ::freelocale(german);
    EXPECT_EQ(commaRead, 25.5f) << "the locale reads a comma as the decimal mark";
    EXPECT_EQ(lens.focal, 25.5);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].x, 1.5f);
}

}  // namespace
}  // namespace quarn::filterChain
