/*
 * Turns raw image counts into kelvin and back through a chain of small steps: count to power,
 * clipping, power to object signal by K1 and K2, object signal to temperature. Set-up copies the
 * records, derives K1 and K2 from them, then the power limits, and last the flag for the short
 * per-pixel path. Each stage reads what the one before it left, so that order is fixed. The
 * conversions are const and read this shared state without recomputing it, so a changed record
 * takes effect only through SetUp or SetObjPar.
 */
#include "legacy/systemimage/CMeasureConv.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Limits of the power scale.
constexpr double kPowerInfinite = 1e11;
// The computed top and bottom of the valid range are clamped to at least this, and Clip takes an
// overflow limit that is not above it to mean that there is no valid range.
constexpr double kPowerTiny = 1e-6;
// Planck: the exponential never comes closer to F than this factor, so a temperature stays finite.
constexpr double kPlanckFloor = 1.0002;
// exp of more than this overflows: the object signal is 0.
constexpr double kPlanckMaxExponent = 709.78;
// The temperature that stands for "hotter than anything" when the highest power is sought.
constexpr double kHottest = 1e9;
// Band of the powers at the warning and clip temperatures.
constexpr double kLimitMargin = 0.01;
// The lowest emissivity the converter works with.
constexpr float kEmissivityFloor = 0.001f;

// The last serial handed out; serials start at 1.
std::atomic<std::uint64_t> gLastSerial{0};

// Every power, signal and temperature passes through here or an isfinite test: an infinite or NaN
// value (a zero divisor, non-finite record fields) would reach conversions to integer counts,
// which are undefined for it, and give NaN temperatures. 0 stands for "no value".
double FiniteOrZero(double value) {
    return std::isfinite(value) ? value : 0.0;
}

// A count from a floating-point value already truncated: clamped to 1..65535, NaN gives 0.
std::uint16_t ClampCount(double value) {
    // NaN has to be caught first: it would fail both range tests below and reach the cast.
    if (std::isnan(value)) {
        return CMeasureConv::IPIX_UNDEF;
    }
    // A result of 0 or less becomes 1, because 0 is kept for "no value".
    if (value < 1.0) {
        return CMeasureConv::IPIX_UNDERFLOW;
    }
    if (value > 65535.0) {
        return CMeasureConv::IPIX_OVERFLOW;
    }
    return static_cast<std::uint16_t>(value);
}

// ln of m * 2^e for m in [0.5, 1): a short series in t = (m - sqrt(1/2)) / (m + sqrt(1/2)).
inline double LnOfMantissa(double m, int e) {
    const double t = (m - 0.7071067811865476) / (m + 0.7071067811865476);
    const double t2 = t * t;
    // The - 0.5 is log2 of sqrt(1/2), the point the series is centred on, and e adds the whole
    // powers of two. For x = 8, m is 0.5 and e is 4: t is -0.1716, the series gives -0.5, log2x is
    // 3 and the result 2.0794.
    const double log2x = t * (t2 * (t2 * 0.598978649 + 0.961470632) + 2.88539129) - 0.5 + e;
    return log2x * 0.6931471805599453;
}

// ln of a normal, positive, finite x: its exponent field replaced by that of 0.5 gives m.
inline double LnOfNormal(double x) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    // The field is biased by 1023, but 1022 is subtracted because m lies in [0.5, 1) and not in
    // [1, 2). For 8 the field is 1026, so e is 4. The sign bit is not masked off here, which is
    // why x must be positive.
    const int e = static_cast<int>(bits >> 52) - 1022;
    bits = (bits & ~(std::uint64_t{0x7FF} << 52)) | (std::uint64_t{1022} << 52);
    double m = 0.0;
    std::memcpy(&m, &bits, sizeof m);
    return LnOfMantissa(m, e);
}

// ln x by a fast approximation: x = m * 2^e with m in [0.5, 1), then the series above. False,
// and 0, for an x that is not positive and finite.
inline bool FastLn(double x, double& ln) {
    ln = 0.0;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if ((bits >> 63) != 0 || biased == 0x7FF || x == 0.0) {
        return false;  // negative, infinite, NaN or zero
    }
    if (biased == 0) {
        int e = 0;
        const double m = std::frexp(x, &e);  // a subnormal: its exponent field says nothing
        ln = LnOfMantissa(m, e);
    } else {
        ln = LnOfNormal(x);
    }
    return true;
}

// Value initialisation leaves the linearisation type and the offset at 0, so with gain 1 a power
// equals its count.
ADJUST_PAR_T DefaultAdjustPar() {
    ADJUST_PAR_T adjust{};
    adjust.normGain = 1.0f;
    adjust.ipixUnderflow = 1;
    adjust.ipixOverflow = 0xFFFE;
    return adjust;
}

}  // namespace

bool CMeasureConv::FastLog(double x, double& ln) {
    return FastLn(x, ln);
}

// --- Set-up -------------------------------------------------------------------------------

CMeasureConv::CMeasureConv(const ADJUST_PAR_T* adjust, const OBJECT_PAR_T* object, const TEMP_CALIB_T* calib,
                           const CALIB_INFO_T* calibInfo) {
    SetUp(adjust, object, calib, calibInfo);
    mInitCount = 1;
}

unsigned int CMeasureConv::Init(const ADJUST_PAR_T* adjust, const OBJECT_PAR_T* object, const TEMP_CALIB_T* calib,
                                const CALIB_INFO_T* calibInfo) {
    SetUp(adjust, object, calib, calibInfo);
    ++mInitCount;
    return 0;
}

// Shared by the constructor and Init. The derived values are zeroed first, so nothing computed
// from earlier records survives when the new ones leave them uncomputed.
void CMeasureConv::SetUp(const ADJUST_PAR_T* adjust, const OBJECT_PAR_T* object, const TEMP_CALIB_T* calib,
                         const CALIB_INFO_T* calibInfo) {
    // Relaxed order is enough: the serial only has to be unique, and no other data is published
    // through it.
    mSerial = gLastSerial.fetch_add(1, std::memory_order_relaxed) + 1;
    mK1 = 0.0;
    mK2 = 0.0;
    mAtmTao = 0.0;
    mPowClipHigh = mPowWarnHigh = mPowWarnLow = mPowClipLow = 0.0;
    mPowOverflow = mPowUnderflow = mPowWarnHighLimit = mPowWarnLowLimit = 0.0;
    mAdjustPar = adjust != nullptr ? *adjust : DefaultAdjustPar();
    mObjParValid = false;
    mObjPar = OBJECT_PAR_T{};
    if (object != nullptr) {
        TakeObjPar(*object);
    }
    mCalibParValid = calib != nullptr;
    mCalibPar = calib != nullptr ? *calib : TEMP_CALIB_T{};
    if (calibInfo != nullptr) {
        mCalibInfo = *calibInfo;
        mCalibInfoValid = true;
    }
    // Runs once all records are stored: the constants need ObjSig, which reads the calibration,
    // and the limits need the constants and the count scale. Without object parameters the limits
    // stay 0, and Clip then answers CLIP_NONE for every power.
    if (mObjParValid) {
        DoUpdateCalcConst();
        DoUpdateUflwOflw();
    }
    UpdateLinearPlanck();
}

// Stores the record only. The caller must recompute constants, limits and the short-path flag
// afterwards, or conversions would mix the new record with old constants.
void CMeasureConv::TakeObjPar(const OBJECT_PAR_T& object) {
    mObjPar = object;
    // K2 divides by the emissivity, so 0 must not get through. At the floor of 0.001 the ambient
    // signal already weighs 0.999 / 0.001 = 999 times.
    if (static_cast<double>(mObjPar.emissivity) < static_cast<double>(kEmissivityFloor)) {
        mObjPar.emissivity = kEmissivityFloor;
    }
    mObjParValid = true;
}

void CMeasureConv::SetObjPar(const OBJECT_PAR_T* object) {
    if (object != nullptr) {
        TakeObjPar(*object);
        DoUpdateCalcConst();
        DoUpdateUflwOflw();
    } else {
        mObjParValid = false;
        mObjPar = OBJECT_PAR_T{};
    }
    // Needed in both branches: K1 and K2 may have changed, and after a null record the short path
    // must be off because it does not test mObjParValid itself.
    UpdateLinearPlanck();
}

bool CMeasureConv::GetObjPar(OBJECT_PAR_T& object) const {
    if (!mObjParValid) {
        return false;
    }
    object = mObjPar;
    return true;
}

// --- Count and power ----------------------------------------------------------------------

double CMeasureConv::ImgToPow(long count) const {
    return PowerOfCount(count);
}

inline double CMeasureConv::PowerOfCount(long count) const {
    if (count == 0) {
        return 0.0;
    }
    const long n = std::clamp<long>(count, 1, 65535);
    const ADJUST_PAR_T& a = mAdjustPar;
    double power = 0.0;
    switch (a.typeOfLcorr) {
    case 0:
        power = static_cast<double>(a.normGain) * static_cast<double>(n + static_cast<long>(a.normOffset));
        break;
    case 1: {
        // Type 1 is a curve, power = gain * k / (1 - L * k) + offset, with k counted from Obas.
        // With gain 1, offset 0, L = 0.00001 and k = 10000, the divisor is 0.9 and the power about
        // 11111.
        const long k = n - static_cast<long>(a.Obas);
        const float product = a.L * static_cast<float>(k);
        const double d = 1.0 - static_cast<double>(product);
        // For a positive L the curve has a pole at L * k = 1, and past it the sign would flip.
        // Counts at or near the pole and beyond are therefore given the infinite power.
        if (a.L > 0.0f && d < 0.0001) {
            return kPowerInfinite;
        }
        power = static_cast<double>(a.normGain) * static_cast<double>(k) / d + static_cast<double>(a.normOffset);
        break;
    }
    case 2: {
        if (!mCalibInfoValid) {
            return 0.0;
        }
        const float sum = a.ATSintegrationTime + a.ATSintegrationTimeOffset;
        const float c = sum * mCalibInfo.lensTransm;
        // The power is divided by integration time times lens transmission, so a product near 0 or
        // negative counts as infinite power.
        if (static_cast<double>(c) < 0.0001) {
            return kPowerInfinite;
        }
        const float dl = a.ATSoffsetDL + static_cast<float>(n);
        power = static_cast<double>(dl) / static_cast<double>(c);
        break;
    }
    default:
        return 0.0;
    }
    return FiniteOrZero(power);
}

std::uint16_t CMeasureConv::PowToImg(double power) const {
    if (power == 0.0 || std::isnan(power)) {
        return IPIX_UNDEF;
    }
    const ADJUST_PAR_T& a = mAdjustPar;
    const double offset = static_cast<double>(a.normOffset);
    double count = 0.0;
    switch (a.typeOfLcorr) {
    case 0:
        if (static_cast<double>(a.normGain) < 1e-12) {
            return IPIX_UNDERFLOW;
        }
        // Adding 0.5 before truncation rounds positive values to the nearest count. With gain 2
        // and offset 10, count 100 has power 220, and 220 / 2 - 10 + 0.5 = 100.5 goes back to 100.
        count = std::trunc(power / static_cast<double>(a.normGain) - offset + 0.5);
        break;
    case 1: {
        // The type 1 curve solved for k: k = (power - offset) / g. For the power 11111 of gain 1
        // and L = 0.00001, g is 1.1111 and k about 10000. Truncation comes before Obas is added,
        // so it acts on k alone.
        const double g = (power - offset) * static_cast<double>(a.L) + static_cast<double>(a.normGain);
        if (g < 1e-12) {
            return IPIX_UNDERFLOW;
        }
        count = std::trunc((power - offset) / g) + static_cast<double>(a.Obas);
        break;
    }
    case 2: {
        if (!mCalibInfoValid) {
            return IPIX_UNDEF;
        }
        const float sum = a.ATSintegrationTime + a.ATSintegrationTimeOffset;
        count = std::trunc(power * static_cast<double>(sum) * static_cast<double>(mCalibInfo.lensTransm) -
                           static_cast<double>(a.ATSoffsetDL));
        break;
    }
    default:
        return IPIX_UNDEF;
    }
    return ClampCount(count);
}

// --- Object signal and temperature --------------------------------------------------------

double CMeasureConv::ObjSig(double kelvin) const {
    // Written as a negated comparison so that a NaN temperature is turned away together with 0 and
    // negative ones.
    if (!(kelvin > 0.0) || !mCalibParValid) {
        return 0.0;
    }
    const TEMP_CALIB_T& c = mCalibPar;
    double signal = 0.0;
    switch (c.typeOfConversion) {
    case 0: {
        // Planck's law, signal = R / (exp(B / T) - F). With B = 1500, F = 1, R = 14741 and T =
        // 300, x is 5, its exponential 148.41 and the signal 100.
        const double x = static_cast<double>(c.B) / kelvin;
        if (x >= kPlanckMaxExponent) {
            return 0.0;
        }
        const double f = static_cast<double>(c.F);
        const double floor = f <= 1.0 ? kPlanckFloor : kPlanckFloor * f;
        double e = std::exp(x);
        // Keeps the divisor positive for very hot objects. With F = 1 it is at least 0.0002, so
        // the signal levels off at 5000 * R.
        if (e < floor) {
            e = floor;
        }
        signal = static_cast<double>(c.R) / (e - f);
        break;
    }
    case 2: {
        const double sp0 = static_cast<double>(c.hypercalSP0);
        const double sp2 = static_cast<double>(c.hypercalSP2);
        const double inner =
            std::exp(1.0 / static_cast<double>(c.hypercalk1) * (1.0 / kelvin - static_cast<double>(c.hypercalk2)));
        if (sp2 == 0.0) {
            signal = inner - sp0;  // the quadratic degenerates to a line
        } else {
            // The positive-slope root of sp2 * s² + s + sp0 = inner, the same quadratic that
            // TempOfObjSig evaluates forwards. A negative value under the root gives NaN, which
            // FiniteOrZero turns into 0.
            signal = (std::sqrt(1.0 - 4.0 * sp2 * (sp0 - inner)) - 1.0) / (2.0 * sp2);
        }
        break;
    }
    default:
        return 0.0;
    }
    return FiniteOrZero(signal);
}

// The two ways of having no temperature differ for callers. True with 0 kelvin means a signal that
// is not positive or a record not set, and the clip state is kept; false means the arithmetic had
// no finite answer, and ImgToDblTempGeneral then resets the state to CLIP_NONE.
inline bool CMeasureConv::TempOfObjSig(double signal, double& kelvin) const {
    kelvin = 0.0;
    if (!mObjParValid || !mCalibParValid || !(signal > 0.0)) {
        return true;
    }
    const TEMP_CALIB_T& c = mCalibPar;
    double ln = 0.0;
    double t = 0.0;
    switch (c.typeOfConversion) {
    case 0: {
        const double f = static_cast<double>(c.F);
        const double floor = f <= 1.0 ? kPlanckFloor : kPlanckFloor * f;
        // ObjSig solved for the temperature, T = B / ln(R / signal + F). With B = 1500, F = 1, R =
        // 14741 and signal 100, x is 148.41, its logarithm 5 and the result 300 K. The floor must
        // match the one in ObjSig, or hot temperatures would not convert back consistently.
        double x = static_cast<double>(c.R) / signal + f;
        if (x < floor) {
            x = floor;
        }
        if (!FastLn(x, ln)) {
            return false;
        }
        t = static_cast<double>(c.B) / ln;
        break;
    }
    case 2:
        if (!FastLn(static_cast<double>(c.hypercalSP2) * signal * signal + signal + static_cast<double>(c.hypercalSP0),
                     ln)) {
            return false;
        }
        t = 1.0 / (ln * static_cast<double>(c.hypercalk1) + static_cast<double>(c.hypercalk2));
        break;
    default:
        return true;
    }
    // A logarithm or divisor of 0 can still make the quotient infinite.
    if (!std::isfinite(t)) {
        return false;
    }
    kelvin = t;
    return true;
}

double CMeasureConv::PowToObjSig(double power) const {
    return mObjParValid ? FiniteOrZero(mK1 * power - mK2) : 0.0;
}

double CMeasureConv::ObjSigToPow(double signal) const {
    if (!mObjParValid) {
        return 0.0;
    }
    if (mK1 <= 0.0) {
        return kPowerInfinite;
    }
    return FiniteOrZero((signal + mK2) / mK1);
}

double CMeasureConv::ObjSigToDblTemp(double signal) const {
    double kelvin = 0.0;
    return mObjParValid && TempOfObjSig(signal, kelvin) ? kelvin : 0.0;
}

CTemperature CMeasureConv::ObjSigToTemp(double signal) const {
    return CTemperature(ObjSigToDblTemp(signal));
}

double CMeasureConv::TempToObjSig(const CTemperature& temperature) const {
    return mObjParValid ? ObjSig(temperature.Value(CTemperature::TEMP_UNIT_KELVIN)) : 0.0;
}

// --- Whole conversions --------------------------------------------------------------------

double CMeasureConv::ClipPow(double power, int* clipState) const {
    int state = CLIP_NONE;
    const double clipped = Clip(power, state);
    if (clipState != nullptr) {
        *clipState = state;
    }
    return clipped;
}

// With underflow limit 10, warning limits 20 and 80 and overflow limit 100, a power of 50 is
// inside, 90 stays 90 with a warning, 120 becomes 100 with CLIP_OVERFLOW and 5 becomes 10 with
// CLIP_UNDERFLOW. A power of exactly 100 is only a warning.
inline double CMeasureConv::Clip(double power, int& clipState) const {
    int state = CLIP_INSIDE;
    double clipped = power;
    if (!(mPowOverflow > kPowerTiny) || std::isnan(power)) {
        clipped = 0.0;  // no valid range, or no value
        state = CLIP_NONE;
    } else if (power <= mPowWarnLowLimit || power >= mPowWarnHighLimit) {
        if (power > mPowOverflow) {
            clipped = mPowOverflow;
            state = CLIP_OVERFLOW;
        } else if (power < mPowUnderflow) {
            clipped = mPowUnderflow;
            state = CLIP_UNDERFLOW;
        } else {
            state = CLIP_WARNING;
        }
    }
    clipState = state;
    return clipped;
}

void CMeasureConv::UpdateLinearPlanck() {
    const auto finite = [](double v) { return std::isfinite(v); };
    // K1, K2 and the record fields are tested here once, so that the per-pixel path can leave
    // those tests out. It must be called again after any of them changes.
    mLinearPlanck = mObjParValid && mCalibParValid && mCalibPar.typeOfConversion == 0 &&
                    mAdjustPar.typeOfLcorr == 0 && finite(mK1) && finite(mK2) && finite(mAdjustPar.normGain) &&
                    finite(mCalibPar.R) && finite(mCalibPar.B) && finite(mCalibPar.F);
    mPlanck = LinearPlanck{};
    if (mLinearPlanck) {
        mPlanck.gain = static_cast<double>(mAdjustPar.normGain);
        mPlanck.offset = static_cast<long>(mAdjustPar.normOffset);
        mPlanck.r = static_cast<double>(mCalibPar.R);
        mPlanck.b = static_cast<double>(mCalibPar.B);
        mPlanck.f = static_cast<double>(mCalibPar.F);
        mPlanck.floor = mPlanck.f <= 1.0 ? kPlanckFloor : kPlanckFloor * mPlanck.f;
    }
}

double CMeasureConv::ImgToDblTemp(long count, int* clipState) const {
    if (mLinearPlanck) {
        // The steps of ImgToDblTempGeneral, with the records' constants in double precision
        // already; kept apart from it so that this path needs no stack frame.
        const LinearPlanck& p = mPlanck;
        const double power =
            count == 0 ? 0.0 : p.gain * static_cast<double>(std::clamp<long>(count, 1, 65535) + p.offset);
        int state = CLIP_NONE;
        const double signal = mK1 * Clip(power, state) - mK2;
        double kelvin = 0.0;
        // A signal of 0 or less gives 0 kelvin but keeps the clip state, as in the general path.
        if (signal > 0.0) {
            // x is at least the floor (above 1) and not NaN: it is normal unless a signal near 0
            // made it infinite, which has no temperature.
            const double x = std::max(p.r / signal + p.f, p.floor);
            if (x <= std::numeric_limits<double>::max()) {
                kelvin = p.b / LnOfNormal(x);
            } else {
                state = CLIP_NONE;
            }
        }
        if (clipState != nullptr) {
            *clipState = state;
        }
        return kelvin;
    }
    return ImgToDblTempGeneral(count, clipState);
}

double CMeasureConv::ImgToDblTempGeneral(long count, int* clipState) const {
    int state = CLIP_NONE;
    const double power = Clip(PowerOfCount(count), state);
    double kelvin = 0.0;
    if (mObjParValid) {
        const double signal = mK1 * power - mK2;
        if (!std::isfinite(signal) || !TempOfObjSig(signal, kelvin)) {
            kelvin = 0.0;
            state = CLIP_NONE;
        }
    }
    if (clipState != nullptr) {
        *clipState = state;
    }
    return kelvin;
}

// Skips Clip, so counts outside the valid range are converted by the same formulas instead of
// being held at a limit.
double CMeasureConv::ImgToDblTempNoClip(long count) const {
    if (!mObjParValid) {
        return 0.0;
    }
    const double signal = mK1 * PowerOfCount(count) - mK2;
    double kelvin = 0.0;
    return std::isfinite(signal) && TempOfObjSig(signal, kelvin) ? kelvin : 0.0;
}

std::uint16_t CMeasureConv::TempToImg(double kelvin) const {
    if (!mObjParValid || std::isnan(kelvin)) {
        return IPIX_UNDEF;
    }
    const double signal = ObjSig(kelvin);
    // A temperature of 0 or below has signal 0 and so gets the count of the power K2 / K1. Without
    // a calibration K2 is 0 as well, so the power is 0 and the count "no value".
    const double power = mK1 > 0.0 ? (signal + mK2) / mK1 : kPowerInfinite;
    return PowToImg(power);
}

// --- Constants and limits -----------------------------------------------------------------

double CMeasureConv::DoCalcAtmTao() const {
    if (!mObjParValid || !mCalibParValid) {
        return 0.0;
    }
    const OBJECT_PAR_T& o = mObjPar;
    const TEMP_CALIB_T& c = mCalibPar;
    const double celsius =
        std::clamp(static_cast<double>(o.atmTemp) - CTemperature::kCelsiusOffset, -30.0, 90.0);
    // The powers of c are formed first (c² = c·c, c³ = c²·c), then weighted and summed in order.
    const double square = celsius * celsius;
    const double cube = square * celsius;
    const double water = static_cast<double>(o.relHum) *
                         std::exp(1.5587 + 0.06939 * celsius - 0.00027816 * square + 0.00000068455 * cube);
    // The root is capped so that hot, humid air cannot push the attenuation beyond the model's
    // range. At 20 degrees the exponential is about 17.13; with relHum 0.5 the product is 8.56 and
    // h is 2.93.
    const double h = std::min(std::sqrt(water), 6.2365);
    const double a1 = static_cast<double>(c.alpha1) + static_cast<double>(c.beta1) * h;
    const double a2 = static_cast<double>(c.alpha2) + static_cast<double>(c.beta2) * h;
    const double s = static_cast<double>(std::sqrt(o.objectDistance));
    const double x = static_cast<double>(c.X);
    // Two exponential decays over the root of the distance, weighted by X and 1 - X. At distance 0
    // both are 1 and the transmission is 1.
    const double tau = x * std::exp(-s * a1) + (1.0 - x) * std::exp(-s * a2);
    if (tau < 0.4) {
        return 0.4;
    }
    if (tau > 1.0) {
        // Above 1 the formula is tried again with 1000 as the root of the distance. If it still
        // exceeds 1 there, the coefficients do not describe a decay and the lower bound 0.4 is
        // used; otherwise the result is capped at 1.
        return x * std::exp(-1000.0 * a1) + (1.0 - x) * std::exp(-1000.0 * a2) > 1.0 ? 0.4 : 1.0;
    }
    // A transmission that would rise with distance is not physical.
    if (x * a1 * std::exp(-s * a1) + (1.0 - x) * a2 * std::exp(-s * a2) < 0.0 && o.objectDistance > 0.0f) {
        return 0.4;
    }
    return tau;
}

void CMeasureConv::DoUpdateCalcConst() {
    if (!mObjParValid) {
        return;
    }
    const OBJECT_PAR_T& o = mObjPar;
    // A positive estimate in the record takes precedence over the computed transmission. Without a
    // calibration the computed one is 0, which gives K1 = 1 and leaves out the atmosphere and
    // optics terms below.
    mAtmTao = o.estAtmTransm > 0.0f ? static_cast<double>(o.estAtmTransm) : DoCalcAtmTao();
    const double e = static_cast<double>(o.emissivity);
    const double tau = mAtmTao;
    const double optics = static_cast<double>(o.extOptTransm);
    const double p = tau * e * optics;
    mK1 = p > 0.0 ? 1.0 / p : 1.0;
    // K2 collects the foreign radiation, scaled as the object's own signal: reflected ambient,
    // then atmosphere, then optics. With emissivity 0.8, transmission 0.5 and optics 1, K1 is 1 /
    // 0.4 = 2.5, the ambient signal weighs 0.25 and the atmosphere 1.25.
    mK2 = ObjSig(static_cast<double>(o.ambTemp)) * (1.0 - e) / e;
    if (tau > 0.0) {
        mK2 += ObjSig(static_cast<double>(o.atmTemp)) * (1.0 - tau) / (tau * e);
        if (optics > 0.0 && optics < 1.0) {
            mK2 += ObjSig(static_cast<double>(o.extOptTemp)) * (1.0 - optics) / (tau * e * optics);
        }
    }
    if (mCalibParValid) {
        const TEMP_CALIB_T& c = mCalibPar;
        // The inverse of signal = K1 * power - K2, so both constants must be final before it is
        // used.
        const auto powerAt = [this](float kelvin) { return (ObjSig(static_cast<double>(kelvin)) + mK2) / mK1; };
        mPowClipHigh = powerAt(c.TMaxClip) + kLimitMargin;
        mPowWarnHigh = powerAt(c.TMaxWarn) + kLimitMargin;
        mPowWarnLow = powerAt(c.TMinWarn) - kLimitMargin;
        mPowClipLow = powerAt(c.TMinClip) - kLimitMargin;
    } else {
        // Without a calibration there are no temperature limits, and the count limits of the
        // adjust record alone narrow the range.
        mPowClipHigh = mPowWarnHigh = kPowerInfinite;
        mPowWarnLow = mPowClipLow = kPowerTiny;
    }
}

// Must follow DoUpdateCalcConst, whose clip and warning powers it combines with the count limits.
void CMeasureConv::DoUpdateUflwOflw() {
    const double top = std::clamp(std::min((ObjSig(kHottest) + mK2) / mK1, mPowClipHigh), kPowerTiny, kPowerInfinite);
    // K2 / K1 is the power at which the object signal is 0; below it no temperature exists.
    const double bottom = std::clamp(std::max(mK2 / mK1, mPowClipLow), kPowerTiny, kPowerInfinite);
    const double over = ImgToPow(mAdjustPar.ipixOverflow);
    const double under = ImgToPow(mAdjustPar.ipixUnderflow);
    // The stricter of the temperature limit and the count limit wins at each end.
    mPowOverflow = std::min(top, over);
    mPowUnderflow = std::max(bottom, under);
    // The warning limits are drawn inside the valid range, because Clip looks for overflow and
    // underflow only after a power has crossed one of them.
    mPowWarnHighLimit = std::min(mPowWarnHigh, mPowOverflow);
    mPowWarnLowLimit = std::max(mPowWarnLow, mPowUnderflow);
}
