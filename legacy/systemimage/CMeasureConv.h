#pragma once
// The radiometric converter of an image: raw 16-bit counts to temperatures and back, in four
// stages that callers may enter anywhere:
//
//   raw count <-> power (linearised detector signal) <-> object signal <-> temperature (K)
//
// Count and power are tied by the adjust record (and, for linearisation type 2, by the
// calibration info); power and object signal by the constants K1 and K2, which remove the
// effects of emissivity, atmosphere and external optics (object parameters); object signal and
// temperature by the calibration (Planck's law with R, B and F, or a hyper-calibration).
//
// The converter holds copies of its records, never pointers. Nothing is reported: a missing
// record gives 0, and so does every conversion that has no finite answer (0 stands for "no
// value" throughout; valid counts are 1 to 65535). A clip state tells where a power lies:
// 1 inside the unflagged band, 2 above the overflow limit (clipped to it), 3 below the
// underflow limit (clipped to it), 4 valid but beyond the warning temperatures, 0 no value.
//
// The converter has no lock. A caller that swaps in its own object parameters for a while
// (SetObjPar, which leaves GetInitCount unchanged) keeps other users out meanwhile.

#include <cstdint>

#include "legacy/systemimage/BasicImageDataRecord.h"
#include "legacy/systemimage/CTemperature.h"

class CMeasureConv {
public:
    // Counts with a meaning of their own.
    static constexpr std::uint16_t IPIX_OVERFLOW = 65535;
    static constexpr std::uint16_t IPIX_UNDERFLOW = 1;
    static constexpr std::uint16_t IPIX_UNDEF = 0;

    // Clip states.
    enum CLIP_STATE_T : int {
        CLIP_NONE = 0,      // no value
        CLIP_INSIDE = 1,
        CLIP_OVERFLOW = 2,
        CLIP_UNDERFLOW = 3,
        CLIP_WARNING = 4,
    };

    // Each record may be null: adjust defaults (gain 1, valid counts 1 to 65534, linear),
    // no object parameters, no calibration, no calibration info. The init count becomes 1.
    CMeasureConv(const ADJUST_PAR_T* adjust, const OBJECT_PAR_T* object, const TEMP_CALIB_T* calib,
                 const CALIB_INFO_T* calibInfo);

    // The same set-up on an existing converter; a null calibration info keeps the earlier one.
    // Adds 1 to the init count. Returns 0.
    unsigned int Init(const ADJUST_PAR_T* adjust, const OBJECT_PAR_T* object, const TEMP_CALIB_T* calib,
                      const CALIB_INFO_T* calibInfo);

    // With a record: takes it (emissivity raised to at least 0.001) and recomputes the
    // constants and limits. With null: forgets the object parameters; constants and limits
    // stay. The init count does not change.
    void SetObjPar(const OBJECT_PAR_T* object);
    // False (object untouched) when no object parameters are set.
    bool GetObjPar(OBJECT_PAR_T& object) const;
    // The converter's own copy of the calibration.
    const TEMP_CALIB_T* CalibPar() const { return &mCalibPar; }
    int GetInitCount() const { return mInitCount; }
    // A number that no other converter set-up in the process has had: taken anew by the
    // constructor and by every Init. Together with the init count it tells a cache of
    // conversions whether it still belongs to this converter.
    std::uint64_t GetSerial() const { return mSerial; }

    // Count 0 gives 0; other counts are clamped to 1..65535.
    double ImgToPow(long count) const;
    // Power 0 (or no answer) gives count 0; results are clamped to 1..65535.
    std::uint16_t PowToImg(double power) const;
    // K1 x power - K2; 0 without object parameters.
    double PowToObjSig(double power) const;
    // (signal + K2) / K1; 0 without object parameters; 1e11 when K1 <= 0.
    double ObjSigToPow(double signal) const;
    // Kelvin; 0 without object parameters or calibration, or for a signal <= 0.
    double ObjSigToDblTemp(double signal) const;
    CTemperature ObjSigToTemp(double signal) const;
    // The object signal of a temperature (its kelvin value); 0 without object parameters.
    double TempToObjSig(const CTemperature& temperature) const;
    // Kelvin of a count, through the clipped power; the state pointer may be null.
    double ImgToDblTemp(long count, int* clipState) const;
    double ImgToDblTempNoClip(long count) const;
    // The power clipped to the valid range, with its state; the state pointer may be null.
    double ClipPow(double power, int* clipState) const;
    // Count of a temperature in kelvin; 0 without object parameters.
    std::uint16_t TempToImg(double kelvin) const;

    // The constants and limits in use (for callers that cache and for inspection).
    double GetK1() const { return mK1; }
    double GetK2() const { return mK2; }
    double GetAtmTao() const { return mAtmTao; }
    double GetPowOverflow() const { return mPowOverflow; }
    double GetPowUnderflow() const { return mPowUnderflow; }

    // ln of a positive finite x by the converter's fast approximation (error below 2.1e-8);
    // false, and 0, for any other x.
    static bool FastLog(double x, double& ln);

private:
    void SetUp(const ADJUST_PAR_T* adjust, const OBJECT_PAR_T* object, const TEMP_CALIB_T* calib,
               const CALIB_INFO_T* calibInfo);
    void TakeObjPar(const OBJECT_PAR_T& object);
    // The object signal of a temperature, whether or not object parameters are set.
    double ObjSig(double kelvin) const;
    // The per-pixel steps, inline in the converter's own source so that whole-image loops
    // run without calls: count to power, clipping, object signal to temperature (false when
    // it has no finite value).
    inline double PowerOfCount(long count) const;
    inline double Clip(double power, int& clipState) const;
    inline bool TempOfObjSig(double signal, double& kelvin) const;
    // ImgToDblTemp for any records.
    double ImgToDblTempGeneral(long count, int* clipState) const;
    double DoCalcAtmTao() const;
    void UpdateLinearPlanck();
    void DoUpdateCalcConst();
    void DoUpdateUflwOflw();

    double mAtmTao = 0.0;
    double mK1 = 0.0;
    double mK2 = 0.0;
    ADJUST_PAR_T mAdjustPar{};
    bool mObjParValid = false;
    OBJECT_PAR_T mObjPar{};
    bool mCalibParValid = false;
    TEMP_CALIB_T mCalibPar{};
    bool mCalibInfoValid = false;
    CALIB_INFO_T mCalibInfo{};
    double mPowClipHigh = 0.0;
    double mPowWarnHigh = 0.0;
    double mPowWarnLow = 0.0;
    double mPowClipLow = 0.0;
    double mPowOverflow = 0.0;
    double mPowUnderflow = 0.0;
    double mPowWarnHighLimit = 0.0;
    double mPowWarnLowLimit = 0.0;
    std::int32_t mInitCount = 0;
    std::uint64_t mSerial = 0;
    // Set when the records make every per-pixel step finite with a linear count scale and
    // Planck's law: ImgToDblTemp then takes a path without the general checks, with the
    // constants below taken to double precision once.
    bool mLinearPlanck = false;
    struct LinearPlanck {
        double gain = 0.0;
        long offset = 0;
        double r = 0.0;
        double b = 0.0;
        double f = 0.0;
        double floor = 0.0;  // the least argument of the logarithm, above 1
    };
    LinearPlanck mPlanck{};
};
