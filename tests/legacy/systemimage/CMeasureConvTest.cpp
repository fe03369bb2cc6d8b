/*
 * Checks the conversion between pixel counts, power, object signal and temperature from three
 * sides: recorded results of an independent script, formulas written out here, and edge cases. A
 * count goes to power, is clipped, becomes an object signal through K1 and K2, and then a
 * temperature; the reverse path ends in a count. The converter computes its constants from the
 * records at construction or in Init, so the tests call Init or SetObjPar after changing a record.
 * DefaultRecords supplies a valid starting set that single tests spoil or adjust.
 */
#include "legacy/systemimage/CMeasureConv.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/legacy/systemimage/ConversionOracleRecords.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

const std::string kOracleDir = std::string(CALVORA_SYSTEMIMAGE_TEST_DIR) + "/oracles/";

using sitest::Records;
using sitest::recordsOf;

// The tolerance is relative, so 300 K may be off by 3e-7 K. Two zeros pass because the comparison
// includes equality, while a NaN on either side fails, since no comparison with it holds.
void expectClose(double actual, double expected, const char* what) {
    const double scale = std::max(std::fabs(actual), std::fabs(expected));
    EXPECT_LE(std::fabs(actual - expected), 1e-9 * scale) << what << ": " << actual << " vs " << expected;
}

// A file that cannot be opened yields an empty string and no error, so the callers have to notice
// it themselves.
std::string readConvFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CMeasureConvOracle, CheckedInOutputIsWhatTheOracleComputes) {
    const std::string checkedIn = readConvFile(kOracleDir + "conversion_oracle.txt");
    ASSERT_FALSE(checkedIn.empty());
    // Runs the script again and compares the whole text, so a change to the script without a new
    // output file, or the reverse, fails here.
    EXPECT_EQ(sitest::runPython(readConvFile(kOracleDir + "conversion_oracle.py")), checkedIn);
}

TEST(CMeasureConvOracle, ChainMatchesTheIndependentOracle) {
    std::istringstream lines(readConvFile(kOracleDir + "conversion_oracle.txt"));
    std::string line;
    std::string config;
    std::unique_ptr<CMeasureConv> conv;
    int counts = 0;
    // The lines depend on their order: a config line builds the converter, and the const and count
    // lines after it are checked against that one until the next config line. The file must
    // therefore start with a config line.
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "config") {
            fields >> config;
            std::vector<double> values;
            for (std::string v; fields >> v;) {
                // Reading each field as text and converting it with strtod also takes forms such
                // as inf, nan and hexadecimal floats, which stream extraction into a double may
                // reject.
                values.push_back(std::strtod(v.c_str(), nullptr));
            }
            // The count is checked before recordsOf spreads the values over the four records.
            ASSERT_EQ(values.size(), 21u) << line;
            const Records r = recordsOf(values);
            // r ends with this block while conv serves the lines that follow, so the test relies
            // on the constructor keeping no pointers to the records.
            conv = std::make_unique<CMeasureConv>(&r.adjust, &r.object, &r.calib, &r.info);
        } else if (kind == "const") {
            SCOPED_TRACE(config);
            double k1, k2, tau, overflow, underflow;
            fields >> k1 >> k2 >> tau >> overflow >> underflow;
            expectClose(conv->GetK1(), k1, "K1");
            expectClose(conv->GetK2(), k2, "K2");
            expectClose(conv->GetAtmTao(), tau, "tau");
            expectClose(conv->GetPowOverflow(), overflow, "overflow");
            expectClose(conv->GetPowUnderflow(), underflow, "underflow");
        } else if (kind == "count") {
            long n;
            double power, clipped, temp, noclip;
            int state, tempState;
            unsigned powToImg, tempToImg;
            fields >> n >> power >> clipped >> state >> temp >> tempState >> noclip >> powToImg >> tempToImg;
            SCOPED_TRACE(config + " count " + std::to_string(n));
            expectClose(conv->ImgToPow(n), power, "ImgToPow");
            // -1 is not among the clip states, so it exposes a call that leaves the state
            // unwritten. It is set again before the next call for the same reason.
            int s = -1;
            // Each step is fed the oracle's own power or temperature and not the result of the
            // step before, so a failure points to the method at fault.
            expectClose(conv->ClipPow(power, &s), clipped, "ClipPow");
            EXPECT_EQ(s, state);
            s = -1;
            expectClose(conv->ImgToDblTemp(n, &s), temp, "ImgToDblTemp");
            EXPECT_EQ(s, tempState);
            expectClose(conv->ImgToDblTempNoClip(n), noclip, "ImgToDblTempNoClip");
            // Counts are whole numbers and must agree exactly. The relative tolerance is for the
            // floating-point results.
            EXPECT_EQ(conv->PowToImg(power), powToImg);
            EXPECT_EQ(conv->TempToImg(temp), tempToImg);
            ++counts;
        }
    }
    // A missing or truncated file would run through the loop with few or no checks and pass. This
    // makes that a failure.
    EXPECT_GT(counts, 300);
}

// Planck's law with an exact exponential.
double planck(const TEMP_CALIB_T& c, double kelvin) {
    // With R = 184300, B = 1436.5 and F = 1, a temperature of 300 K gives exp(4.788) of about
    // 120.1 and so a signal of about 1547.
    return c.R / (std::exp(c.B / kelvin) - c.F);
}

TEST(CMeasureConvPhysics, PowerIsTheSumOfObjectReflectionAtmosphereAndOptics) {
    TEMP_CALIB_T calib{};
    calib.R = 184300.0f;
    calib.B = 1436.5f;
    calib.F = 1.0f;
    calib.alpha1 = 0.006569f;
    calib.alpha2 = 0.01262f;
    calib.beta1 = -0.002276f;
    calib.beta2 = -0.006677f;
    calib.X = 1.9f;
    calib.TMaxClip = 2500.0f;
    calib.TMaxWarn = 2400.0f;
    OBJECT_PAR_T object{};
    object.emissivity = 0.85f;
    object.objectDistance = 10.0f;
    object.ambTemp = 295.0f;
    object.atmTemp = 288.0f;
    object.extOptTemp = 301.0f;
    object.extOptTransm = 0.9f;
    object.relHum = 0.6f;
    // Without an adjust record the count scale falls back to its default, which does not matter
    // here because this test stays between temperature, signal and power.
    CMeasureConv conv(nullptr, &object, &calib, nullptr);
    const double e = object.emissivity;
    const double tau = conv.GetAtmTao();
    const double o = object.extOptTransm;
    // The bounds keep the test to an ordinary transmission, where both the object and the
    // atmosphere contribute to the sum.
    ASSERT_GT(tau, 0.4);
    ASSERT_LT(tau, 1.0);
    double worstLn = 0.0;
    for (double celsius = -40.0; celsius <= 2000.0; celsius += 7.0) {
        SCOPED_TRACE(celsius);
        const double kelvin = celsius + CTemperature::kCelsiusOffset;
        // The four weights add up to 1. With e = 0.85, o = 0.9 and a tau of 0.95 they would be
        // 0.72675, 0.12825, 0.045 and 0.1, so a scene of one uniform temperature gives just the
        // Planck signal of that temperature.
        const double expected = tau * e * o * planck(calib, kelvin) + tau * o * (1 - e) * planck(calib, object.ambTemp) +
                                o * (1 - tau) * planck(calib, object.atmTemp) + (1 - o) * planck(calib, object.extOptTemp);
        const double power = conv.ObjSigToPow(conv.TempToObjSig(CTemperature(kelvin)));
        EXPECT_LE(std::fabs(power - expected), 1e-12 * expected);
        // The way back is looser because it uses FastLog. An error d in the logarithm shifts the
        // temperature by about T * T / B * d: near 2270 K that is 3588 * 2.1e-8, or about 7.5e-5
        // K.
        EXPECT_NEAR(conv.ObjSigToDblTemp(planck(calib, kelvin)), kelvin, 1e-4);
        // This is the argument whose logarithm the inverse of Planck's law takes. It equals exp(B
        // / T), so the loop also measures FastLog on the values that matter for temperatures.
        const double x = calib.R / planck(calib, kelvin) + calib.F;
        double ln = 0.0;
        ASSERT_TRUE(CMeasureConv::FastLog(x, ln));
        worstLn = std::max(worstLn, std::fabs(ln - std::log(x)));
    }
    EXPECT_LT(worstLn, 2.1e-8);
}

TEST(CMeasureConvPhysics, FastLogStaysWithinItsBoundAndRefusesWhatHasNoLogarithm) {
    double worst = 0.0;
    // Multiplying by 1.37 spreads about 4400 points evenly over the exponents and lets the
    // mantissa vary from one point to the next.
    for (double x = 1e-300; x < 1e300; x *= 1.37) {
        double ln = 0.0;
        ASSERT_TRUE(CMeasureConv::FastLog(x, ln));
        worst = std::max(worst, std::fabs(ln - std::log(x)));
    }
    EXPECT_LT(worst, 2.1e-8);
    double ln = 0.0;
    // Three times the smallest subnormal is a positive number without the usual leading mantissa
    // bit, so it needs treatment of its own. It still has a logarithm, about -743.3, and must be
    // accepted.
    EXPECT_TRUE(CMeasureConv::FastLog(std::numeric_limits<double>::denorm_min() * 3, ln));
    EXPECT_NEAR(ln, std::log(std::numeric_limits<double>::denorm_min() * 3), 1e-7);
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        EXPECT_FALSE(CMeasureConv::FastLog(bad, ln));
        // ln still holds about -743.3 when the first bad value is tried, so the zero shows that a
        // refusal writes the result as well.
        EXPECT_EQ(ln, 0.0);
    }
}

// The image defaults of the basic-data record.
struct DefaultRecords {
    // The members are zeroed by their initialisers before this body runs. Whatever is not set
    // here, such as the type of linearisation, the type of conversion and the estimated
    // transmission, is therefore 0.
    DefaultRecords() {
        adjust.normOffset = -23000;
        adjust.normGain = 1.0f;
        adjust.ipixUnderflow = 4;
        adjust.ipixOverflow = 65535;
        object.emissivity = 0.95f;
        object.objectDistance = 1.0f;
        // Surroundings, atmosphere and optics share 20 degrees Celsius, and the optics transmit
        // everything, so the corrections start from a simple case.
        object.ambTemp = object.atmTemp = object.extOptTemp = 293.15f;
        object.extOptTransm = 1.0f;
        object.relHum = 0.5f;
        calib.R = 184300.0f;
        calib.B = 1436.5f;
        calib.F = 1.0f;
        calib.alpha1 = 0.006569f;
        calib.alpha2 = 0.01262f;
        calib.beta1 = -0.002276f;
        calib.beta2 = -0.006677f;
        calib.X = 1.9f;
        // The warning limits lie inside the clip limits: clipping at -50 and 180 degrees Celsius,
        // warnings at -45 and 150. The clip states depend on this nesting.
        calib.TMaxClip = 453.15f;
        calib.TMinClip = 223.15f;
        calib.TMaxWarn = 423.15f;
        calib.TMinWarn = 228.15f;
    }
    ADJUST_PAR_T adjust{};
    OBJECT_PAR_T object{};
    TEMP_CALIB_T calib{};
};

TEST(CMeasureConv, WithoutRecordsEverythingIsZero) {
    CMeasureConv conv(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(conv.GetInitCount(), 1);
    OBJECT_PAR_T object{};
    // The odd value 7 is a marker: when GetObjPar returns false, it must leave the caller's record
    // untouched.
    object.relHum = 7.0f;
    EXPECT_FALSE(conv.GetObjPar(object));
    EXPECT_EQ(object.relHum, 7.0f);
    for (long n : {0L, 1L, 30000L, 65535L}) {
        int state = -1;
        EXPECT_EQ(conv.ImgToDblTemp(n, &state), 0.0);
        EXPECT_EQ(state, 0);  // no valid range: the state is still written
        EXPECT_EQ(conv.ObjSigToDblTemp(static_cast<double>(n)), 0.0);
    }
    for (double t : {1.0, 300.0, 5000.0}) {
        EXPECT_EQ(conv.TempToImg(t), 0);
    }
    // The default adjust record: power = count, valid counts 1 to 65534.
    EXPECT_EQ(conv.ImgToPow(1234), 1234.0);
    EXPECT_EQ(conv.PowToImg(1234.4), 1234);
}

TEST(CMeasureConv, CountsAndLinearisationEdges) {
    DefaultRecords r;
    CMeasureConv conv(&r.adjust, &r.object, &r.calib, nullptr);
    // Count 0 stands for no value and gives power 0. Other counts outside the range are moved to
    // the nearest end, so -5 acts like 1 and 70000 like 65535.
    EXPECT_EQ(conv.ImgToPow(0), 0.0);
    EXPECT_EQ(conv.ImgToPow(-5), conv.ImgToPow(1));
    EXPECT_EQ(conv.ImgToPow(70000), conv.ImgToPow(65535));
    EXPECT_EQ(conv.PowToImg(0.0), 0);
    EXPECT_EQ(conv.PowToImg(std::nan("")), 0);
    EXPECT_EQ(conv.PowToImg(1e300), 65535);   // clamped before it is truncated
    // A power far below the range ends at 1 and not at 0, which keeps count 0 for the case without
    // a value, as for NaN above.
    EXPECT_EQ(conv.PowToImg(-1e300), 1);
    EXPECT_EQ(conv.PowToImg(std::numeric_limits<double>::infinity()), 65535);

    r.adjust.normGain = 1e-13f;
    conv.Init(&r.adjust, &r.object, &r.calib, nullptr);
    EXPECT_EQ(conv.PowToImg(10.0), 1);
    // An unknown linearisation type gives 0 in both directions, unlike the tiny gain before it,
    // which still leads to the lowest valid count.
    r.adjust.typeOfLcorr = 7;
    conv.Init(&r.adjust, &r.object, &r.calib, nullptr);
    EXPECT_EQ(conv.PowToImg(10.0), 0);
    EXPECT_EQ(conv.ImgToPow(100), 0.0);

    // Type 1 with 1 - L * (n - Obas) below 0.0001: the power is "infinite".
    r.adjust = ADJUST_PAR_T{};
    r.adjust.typeOfLcorr = 1;
    r.adjust.normGain = 1.0f;
    r.adjust.L = 1e-3f;
    r.adjust.Obas = 0;
    conv.Init(&r.adjust, &r.object, &r.calib, nullptr);
    // Here L * (n - Obas) is about 1, so the divisor is practically 0 and the power becomes the
    // fixed value 1e11.
    EXPECT_EQ(conv.ImgToPow(1000), 1e11);
    EXPECT_NEAR(conv.ImgToPow(500), 500.0 / (1.0 - 0.5), 1e-9);
    // A negative L that makes the divisor 0 gives no value rather than an infinite power.
    r.adjust.L = -1e-3f;
    // With n = 1000, n - Obas is -1000, and the negative L turns the product into about +1, so the
    // divisor is again about 0. The result differs from the case of a positive L above, which
    // gives 1e11.
    r.adjust.Obas = 2000;
    conv.Init(&r.adjust, &r.object, &r.calib, nullptr);
    EXPECT_EQ(conv.ImgToPow(1000), 0.0);

    // Type 2 needs the calibration info.
    r.adjust = ADJUST_PAR_T{};
    r.adjust.typeOfLcorr = 2;
    r.adjust.ATSintegrationTime = 1.0f;
    CMeasureConv noInfo(&r.adjust, &r.object, &r.calib, nullptr);
    EXPECT_EQ(noInfo.ImgToPow(100), 0.0);
    EXPECT_EQ(noInfo.PowToImg(100.0), 0);
}

TEST(CMeasureConv, EmissivityFloorInitCountAndEstimatedTransmission) {
    DefaultRecords r;
    r.object.emissivity = 0.0f;
    CMeasureConv conv(&r.adjust, &r.object, &r.calib, nullptr);
    OBJECT_PAR_T out{};
    ASSERT_TRUE(conv.GetObjPar(out));
    // The floor already applies to the stored parameters, so GetObjPar returns 0.001 and not the 0
    // that was passed in.
    EXPECT_EQ(out.emissivity, 0.001f);
    EXPECT_EQ(conv.GetInitCount(), 1);

    r.object.emissivity = 0.95f;
    r.object.estAtmTransm = 0.7f;
    // SetObjPar takes new object parameters and recomputes the transmission without raising the
    // init count. Only the full Init further down makes it 2.
    conv.SetObjPar(&r.object);
    EXPECT_EQ(conv.GetInitCount(), 1);
    // A positive estimate replaces the computed transmission. The cast matters for the exact
    // comparison, because 0.7f widened to double is not the double 0.7.
    EXPECT_EQ(conv.GetAtmTao(), static_cast<double>(0.7f));
    r.object.estAtmTransm = 0.0f;
    r.object.objectDistance = 0.0f;
    conv.Init(&r.adjust, &r.object, &r.calib, nullptr);
    EXPECT_EQ(conv.GetInitCount(), 2);
    // With the estimate back at 0 the formula applies. At distance 0 both of its exponentials are
    // 1, and their weights X and 1 - X add up to 1.
    EXPECT_EQ(conv.GetAtmTao(), 1.0);

    // Forgetting the object parameters keeps the constants.
    const double k1 = conv.GetK1();
    conv.SetObjPar(nullptr);
    EXPECT_FALSE(conv.GetObjPar(out));
    EXPECT_EQ(conv.GetK1(), k1);
    // The constants survive, but without object parameters no temperature is given.
    EXPECT_EQ(conv.ImgToDblTemp(30000, nullptr), 0.0);
}

TEST(CMeasureConv, AtmosphereTemperatureIsClampedForTheHumidityTerm) {
    DefaultRecords r;
    r.object.objectDistance = 100.0f;
    // The lambda changes r and builds a new converter each time, so no result can carry over from
    // one temperature to the next.
    const auto tauAt = [&](double celsius) {
        r.object.atmTemp = static_cast<float>(celsius + 273.15);
        return CMeasureConv(&r.adjust, &r.object, &r.calib, nullptr).GetAtmTao();
    };
    EXPECT_EQ(tauAt(120.0), tauAt(90.0));
    EXPECT_EQ(tauAt(-50.0), tauAt(-30.0));
    // Without this check the two equalities above would also hold if the transmission ignored the
    // temperature altogether.
    EXPECT_NE(tauAt(20.0), tauAt(90.0));
}

// The humidity term weighs the powers of the atmosphere temperature c, each formed first
// (c·c and c·c·c), and sums the terms left to right; the transmission follows to the last bit.
TEST(CMeasureConv, TheHumidityTermWeighsThePowersOfTheAtmosphereTemperature) {
    DefaultRecords r;
    r.object.objectDistance = 100.0f;
    const TEMP_CALIB_T& c = r.calib;
    // Whole hundredths from -30.00 to 90.00 keep rounding errors from adding up, and the range
    // stays within the clamping limits.
    for (int centi = -3000; centi <= 9000; centi += 7) {
        r.object.atmTemp = static_cast<float>(centi / 100.0 + 273.15);
        // The temperature is taken back from the stored float, as the converter sees it. Using
        // centi / 100.0 would miss its rounding and break the exact comparison.
        const double t = static_cast<double>(r.object.atmTemp) - CTemperature::kCelsiusOffset;
        const double square = t * t;
        const double cube = square * t;
        const double water = static_cast<double>(r.object.relHum) *
                             std::exp(1.5587 + 0.06939 * t - 0.00027816 * square + 0.00000068455 * cube);
        // At 20 degrees and half humidity, water is about 8.56 and h about 2.93. Near 90 degrees
        // the root would pass 6.2365, so the sweep covers both sides of the limit.
        const double h = std::min(std::sqrt(water), 6.2365);
        const double a1 = static_cast<double>(c.alpha1) + static_cast<double>(c.beta1) * h;
        const double a2 = static_cast<double>(c.alpha2) + static_cast<double>(c.beta2) * h;
        const double s = static_cast<double>(std::sqrt(r.object.objectDistance));
        const double x = static_cast<double>(c.X);
        const double tau = x * std::exp(-s * a1) + (1.0 - x) * std::exp(-s * a2);
        ASSERT_GT(tau, 0.4) << centi;  // the sweep stays where the transmission is the formula's
        ASSERT_LT(tau, 1.0) << centi;
        // This sum is the negative slope of tau over s. Requiring it not to be negative keeps the
        // sweep where the transmission does not grow with distance.
        ASSERT_GE(x * a1 * std::exp(-s * a1) + (1.0 - x) * a2 * std::exp(-s * a2), 0.0) << centi;
        // EXPECT_EQ allows no tolerance, so a change in the order of the operations, here or in
        // the converter, can make this fail in the last bit.
        EXPECT_EQ(CMeasureConv(&r.adjust, &r.object, &r.calib, nullptr).GetAtmTao(), tau) << centi / 100.0 << " C";
    }
}

TEST(CMeasureConv, ClipStatesAndPlanckEdges) {
    DefaultRecords r;
    CMeasureConv conv(&r.adjust, &r.object, &r.calib, nullptr);
    int state = -1;
    const double overflowTemp = conv.ImgToDblTemp(65535, &state);
    // State 2 marks overflow, with the temperature held at TMaxClip. State 3 below marks
    // underflow, 4 the warning range and 1 a normal reading.
    EXPECT_EQ(state, 2);
    EXPECT_NEAR(overflowTemp, 453.15, 0.01);
    conv.ImgToDblTemp(5, &state);
    EXPECT_EQ(state, 3);
    // Between TMaxWarn and the overflow: state 4 with the true temperature.
    const std::uint16_t warm = conv.TempToImg(440.0);
    // TempToImg gives a whole count, so the way back can miss the temperature by up to a count's
    // worth. The tolerance of 0.05 K allows for that.
    EXPECT_NEAR(conv.ImgToDblTemp(warm, &state), 440.0, 0.05);
    EXPECT_EQ(state, 4);
    const std::uint16_t room = conv.TempToImg(300.0);
    EXPECT_NEAR(conv.ImgToDblTemp(room, &state), 300.0, 0.05);
    EXPECT_EQ(state, 1);

    // A very cold temperature has no object signal: the count of the power K2 / K1.
    EXPECT_EQ(conv.TempToObjSig(CTemperature(1.0)), 0.0);
    EXPECT_EQ(conv.TempToImg(1.0), conv.PowToImg(conv.GetK2() / conv.GetK1()));
    // With F = 1 a huge signal gives B / ln(1.0002), not an infinite temperature.
    double ln = 0.0;
    ASSERT_TRUE(CMeasureConv::FastLog(1.0002, ln));
    EXPECT_DOUBLE_EQ(conv.ObjSigToDblTemp(1e12), 1436.5 / ln);
    // FastLog may be off by 2.1e-8, which against ln(1.0002), about 2e-4, is a relative error near
    // 1e-4. The tolerance of 2e-4 leaves room for it.
    EXPECT_NEAR(conv.ObjSigToDblTemp(1e12), 1436.5 / std::log(1.0002), 1436.5 / std::log(1.0002) * 2e-4);
    EXPECT_EQ(conv.ObjSigToDblTemp(-1.0), 0.0);
}

// ImgToDblTemp takes a shortcut for linear counts with Planck's law; every count must give the
// same bits and clip state as the chain of public steps, which takes the general path.
TEST(CMeasureConv, WholeCountConversionMatchesTheStepwiseChainBitForBit) {
    struct Case {
        const char* name;
        void (*change)(DefaultRecords&);
    };
    const Case cases[] = {
        {"image defaults", [](DefaultRecords&) {}},
        {"F below 1, gain and offset", [](DefaultRecords& r) {
             r.calib.F = 0.5f;
             r.adjust.normGain = 0.37f;
             r.adjust.normOffset = -9000;
         }},
        {"F above 1, low emissivity", [](DefaultRecords& r) {
             r.calib.F = 1.3f;
             r.object.emissivity = 0.2f;
         }},
        {"hot counts clipped where Planck's law reaches its floor", [](DefaultRecords& r) {
             r.adjust.normGain = 1e6f;
             r.calib.TMaxClip = r.calib.TMaxWarn = 1e9f;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DefaultRecords r;
        c.change(r);
        const CMeasureConv conv(&r.adjust, &r.object, &r.calib, nullptr);
        int mismatches = 0;
        // The loop runs two counts past either end so that the clamping of the shortcut is
        // compared too. It stops after five mismatches to keep a broken shortcut from flooding the
        // report.
        for (long n = -2; n <= 65537 && mismatches < 5; ++n) {
            int expectedState = -1;
            // This is the general path in single steps: count to power, clipping, then K1 * power
            // - K2 as the signal. The state comes from ClipPow, which ImgToDblTemp has to match.
            const double signal = conv.GetK1() * conv.ClipPow(conv.ImgToPow(n), &expectedState) - conv.GetK2();
            const double expected = conv.ObjSigToDblTemp(signal);
            int state = -1;
            const double kelvin = conv.ImgToDblTemp(n, &state);
            if (kelvin != expected || state != expectedState) {
                ++mismatches;
                ADD_FAILURE() << "count " << n << ": " << kelvin << " (state " << state << ") vs " << expected
                              << " (state " << expectedState << ")";
            }
        }
    }
}

TEST(CMeasureConv, NoConversionGivesNaNOrInfinity) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        void (*spoil)(DefaultRecords&);
    };
    const Case cases[] = {
        {"emissivity NaN", [](DefaultRecords& r) { r.object.emissivity = std::nanf(""); }},
        {"distance negative", [](DefaultRecords& r) { r.object.objectDistance = -4.0f; }},
        {"R infinite", [](DefaultRecords& r) { r.calib.R = std::numeric_limits<float>::infinity(); }},
        {"B NaN", [](DefaultRecords& r) { r.calib.B = std::nanf(""); }},
        {"gain NaN", [](DefaultRecords& r) { r.adjust.normGain = std::nanf(""); }},
        {"hypercal of a negative argument",
         [](DefaultRecords& r) {
             r.calib.typeOfConversion = 2;
             r.calib.hypercalSP0 = -1e9f;
             r.calib.hypercalSP2 = 1e-5f;
             r.calib.hypercalk1 = -0.0007f;
             r.calib.hypercalk2 = 0.0085f;
         }},
        {"hypercal k1 zero",
         [](DefaultRecords& r) {
             r.calib.typeOfConversion = 2;
             // hypercalk1 is left at the 0 from DefaultRecords. The solution used in the last test
             // divides by it, so this case would produce an infinity if nothing caught it.
             r.calib.hypercalSP2 = 1e-5f;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DefaultRecords r;
        c.spoil(r);
        CMeasureConv conv(&r.adjust, &r.object, &r.calib, nullptr);
        for (long n : {0L, 1L, 23000L, 24500L, 30000L, 65535L}) {
            int state = -1;
            const double t = conv.ImgToDblTemp(n, &state);
            EXPECT_TRUE(std::isfinite(t)) << n;
            // A temperature of 0 must be recognisable as no reading, so it may come only with
            // state 0 or with underflow, state 3.
            if (t == 0.0) {
                EXPECT_TRUE(state == 0 || state == 3) << n;
            }
            EXPECT_TRUE(std::isfinite(conv.ImgToDblTempNoClip(n))) << n;
            EXPECT_TRUE(std::isfinite(conv.ImgToPow(n))) << n;
        }
        for (double x : {nan, inf, -inf, 0.0, 1500.0, 1e300}) {
            EXPECT_TRUE(std::isfinite(conv.PowToObjSig(x)));
            EXPECT_TRUE(std::isfinite(conv.ObjSigToPow(x)));
            EXPECT_TRUE(std::isfinite(conv.ObjSigToDblTemp(x)));
            EXPECT_TRUE(std::isfinite(conv.TempToObjSig(CTemperature(x))));
            int state = -1;
            EXPECT_TRUE(std::isfinite(conv.ClipPow(x, &state)));
            EXPECT_NE(state, -1);
            // The result is a whole number and has no NaN to look for, so this call just has to
            // cope with the extreme inputs.
            conv.TempToImg(x);
        }
        EXPECT_EQ(conv.TempToImg(nan), 0);
        int state = -1;
        EXPECT_EQ(conv.ClipPow(nan, &state), 0.0);
        EXPECT_EQ(state, 0);
    }
}

TEST(CMeasureConv, HyperCalibrationWithoutQuadraticTermUsesTheLinearSolution) {
    DefaultRecords r;
    r.calib.typeOfConversion = 2;
    r.calib.hypercalSP0 = 10.0f;
    r.calib.hypercalSP2 = 0.0f;
    r.calib.hypercalk1 = -0.0007f;
    r.calib.hypercalk2 = 0.0085f;
    CMeasureConv conv(&r.adjust, &r.object, &r.calib, nullptr);
    const double kelvin = 310.0;
    // Solves 1 / T = k2 + k1 * ln(S + SP0) for S. At 310 K the exponent is (0.0032258 - 0.0085) /
    // -0.0007, about 7.535, which gives about 1872 and, less SP0 = 10, a signal of about 1862.
    const double expected = std::exp(1.0 / r.calib.hypercalk1 * (1.0 / kelvin - r.calib.hypercalk2)) - r.calib.hypercalSP0;
    EXPECT_NEAR(conv.TempToObjSig(CTemperature(kelvin)), expected, 1e-9 * expected);
    EXPECT_NEAR(conv.ObjSigToDblTemp(expected), kelvin, 1e-4);
}

}  // namespace
