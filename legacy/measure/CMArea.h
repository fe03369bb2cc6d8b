#pragma once
// The base of every measurement function that covers more than one pixel (box, circle, and
// the line functions): the area statistics and their states (extremes with positions,
// average, standard deviation, median, isotherm coverage, power, dimensions), the evaluation
// of the frequency table that a subclass fills while it walks its shape, and FinalCalc, which
// turns a walk into temperatures under the function's local object parameters.
//
// A walk counts each admitted pixel of raw value v other than 0 once in a per-thread table of
// 32-bit counters (measure_detail::AreaTables), and tracks the extremes with the position of
// the first pixel in walk order that has them. The evaluation converts the raw values at the
// ends of blocks of 256 and interpolates the temperatures in between; the median is the upper
// median of the counted pixels. Calculations of different images may run on different
// threads at the same time; one function (and one converter) is used by one thread at a time.
//
// With a resource tree the shapes publish their results into up to 35 result nodes that the area
// keeps open (CommitResult, CommitInactive); SysimgTypeChanged binds them anew. The area also
// holds the measurement-correction library that a box may look up, and gives it back when it
// goes.

#include <cstdint>
#include <functional>

#include "legacy/measure/CMeasureFunc.h"
#include "legacy/platform/CText.h"
#include "legacy/platform/CVrexRect.h"

namespace VREX {
class CResourceValue;
}
class CMeasureCorrection;

class CMArea : public CMeasureFunc {
public:
    // The result kinds an area can compute: 2 to 13 and bit 15.
    static constexpr std::uint16_t mValidCalcMask = 0xBFFC;

    ~CMArea() override;

    // The names of the 35 result nodes, in handle order.
    static const char* const kResultNodeNames[35];

    // Temperatures of the last walk under the local object parameters.
    unsigned int FinalCalc(CMeasureConv* conv, CMarkerBaseList* functions) override;
    // Writes the results into the result nodes; each write tells the node's subscribers unless
    // quiet is true (the recalculation of an image passes false).
    unsigned int CommitResult(bool quiet) override;
    unsigned int CommitInactive() override;
    unsigned int PassResources(const CMeasureFunc* other) override;
    // Opens the result nodes below the function's node in the current image's tree.
    unsigned int SysimgTypeChanged() override;
    std::uint16_t GetValidCalcMask() const override { return mValidCalcMask; }
    MFR_RES_STATE_T GetResult(MFRidEnum kind, double& value, bool kelvin) const override;
    MFR_RES_STATE_T GetResult(MFRidEnum kind, CTemperature& value) const override;
    // Kind 3 (the maximum) or 5 (the minimum) with its calc-mask bit: the position, 1 when
    // that extreme has a state; 0 otherwise (x and y untouched).
    unsigned int GetMxMnPos(MFRidEnum kind, int& x, int& y) const override;
    // The function base's InitFunc, then every result reset: the reference kind becomes the
    // median; sums and pixel count stay. The last operation of the area's table of virtual
    // operations, after those of the function base.
    virtual unsigned int InitFunc(MFUNC_TYPE_T type, VREX::CServerResource** node, CSystemImageContainer* container,
                                  CSystemImage::SYSIMG_TYPE_T sysimgType, CMeasureData* owner, unsigned int id);

    // Evaluates the thread's frequency table from the minimum to the maximum raw value of the
    // last walk: pixel count, sums and sums of squares of the raw values and temperatures,
    // the coverage of an active isotherm 1 of the list and the median. Null outputs are
    // skipped. Returns 0.
    unsigned int DoEvalFreqtab(CMeasureConv* conv, long* count, double* sumS, double* sumT, double* sumS2,
                               double* sumT2, const CMarkerBaseList* functions);
    // The state of a result that depends on both extremes.
    MFR_RES_STATE_T DoCombineMinMaxResstates(MFR_RES_STATE_T minState, MFR_RES_STATE_T maxState);
    // The lens's horizontal field of view in degrees and the pixels it spans, by the
    // calibration info's orientation; nothing is written without data or for an unknown
    // orientation (logged).
    void GetFOVAndFOVPixels(const CBasicImageData* data, float& fov, int& fovPixels);

    // What the last walk and evaluation found.
    std::int64_t GetPixelCount() const { return mPixelCount; }
    bool HasData() const { return mHasData; }
    std::uint16_t GetMinRaw() const { return static_cast<std::uint16_t>(mMinRaw); }
    std::uint16_t GetMaxRaw() const { return static_cast<std::uint16_t>(mMaxRaw); }
    std::uint16_t GetMedianRaw() const { return static_cast<std::uint16_t>(mMedRaw); }
    // The sum and the sum of squares of the counted raw values.
    void GetRawSums(double& sum, double& sumOfSquares) const {
        sum = mSumS;
        sumOfSquares = mSumS2;
    }

protected:
    CMArea();

    // After the shape's own nodes: the common definition nodes, and (not embedded) the
    // commands, the named result nodes (opened into the handles) in the order of resultNames,
    // the nodes resultNodesDone adds (a shape's nodes that follow its results),
    // "referenceTempDelta" and "minRect". A name that is no result of the area is handed to
    // ownResult at its place in the list (a shape's own result node). With created null and an
    // existing own node, only the area's handles are opened.
    void CreateAreaNodes(VREX::CServerResource* created, const CommonNodes& options, const char* const* resultNames,
                         const std::function<void()>& resultNodesDone = nullptr,
                         const std::function<void(const char*)>& ownResult = nullptr);
    // Copies the handles of another area (after PassResources).
    void CopyHandles(const CMArea& other);
    // The valid area of the infrared geometry copied in defaults (all 0 without defaults or
    // container): left, top, right, bottom.
    void ValidArea(const MeasureDefaults* defaults, int area[4]) const;
    // The same; without defaults from the basic data of the function's own image in its
    // container, read under the image's read lock (all 0 without a container).
    void ImageValidArea(const MeasureDefaults* defaults, int area[4]) const;
    void CloseHandles();

    // The first pixel in walk order with the lowest and with the highest raw value other than 0.
    struct Extremes {
        // Outside the raw range on both sides, so the first pixel other than 0 sets both with its
        // position. Starting at 65535 and 1 with strict tests, a region whose lowest value is
        // 65535 or whose highest is 1 would record no position for that extreme and publish a
        // stale one. The values found and Found() are the same either way.
        std::uint32_t min = 0x10000;
        std::uint32_t max = 0;
        int minX = 0;
        int minY = 0;
        int maxX = 0;
        int maxY = 0;

        void Offer(std::uint16_t raw, int x, int y) {
            if (raw != 0) {
                if (raw < min) {
                    min = raw;
                    minX = x;
                    minY = y;
                }
                if (raw > max) {
                    max = raw;
                    maxX = x;
                    maxY = y;
                }
            }
        }
        // Takes the extremes of pixels walked after these.
        void Merge(const Extremes& later);
        // Counts the pixels x0 .. x0 + n - 1 of row y, in order, into freq and offers them.
        void CountRow(std::uint32_t* freq, const std::uint16_t* pixels, int x0, int n, int y);
    };

    // One walk over the pixels of a shape. The subclass's PreCalc makes one, passes every
    // admitted pixel (Count, or CountRow for a run of one row without masks), and ends it
    // with Finish, which stores the extremes, evaluates the table and clears the span used.
    // A walk that gathers its pixels itself counts them into Table() and hands over their
    // extremes with Merge before Finish.
    class Walk {
    public:
        explicit Walk(CMArea& area);
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;
        ~Walk();

        void Count(std::uint16_t raw, int x, int y) {
            ++mFreq[raw];
            mExtremes.Offer(raw, x, y);
        }
        // The pixels x0 .. x0 + n - 1 of row y, in order.
        void CountRow(const std::uint16_t* pixels, int x0, int n, int y) {
            mExtremes.CountRow(mFreq, pixels, x0, n, y);
        }
        // The thread's frequency table (++Table()[raw] counts a pixel).
        std::uint32_t* Table() { return mFreq; }
        void Merge(const Extremes& later) { mExtremes.Merge(later); }
        // True when a pixel other than 0 was counted.
        bool Found() const { return mExtremes.max != 0; }
        int MinX() const { return mExtremes.minX; }
        int MinY() const { return mExtremes.minY; }
        int MaxX() const { return mExtremes.maxX; }
        int MaxY() const { return mExtremes.maxY; }
        // Stores the extremes (when one was found), optionally corrected, and evaluates.
        void Finish(CMeasureConv* conv, const CMarkerBaseList* functions);

    private:
        CMArea& mArea;
        std::uint32_t* mFreq;
        Extremes mExtremes;
        bool mFinished = false;
    };

    // Copies every result and setting of another area, but not its list link.
    void CopyAreaContent(const CMArea& other);
    // Resets the results to "not computed" (states 0, deviation a difference, flags clear).
    void ResetResultStates();
    // The distance D and the pixel side g = 2 tan(fov / 2) D / pixels of a dimension
    // calculation, with the flags it earns (1 computed, 3 computed and trusted); false when
    // the image has no active scalar distance source, D is not positive or the field of view
    // is unknown.
    bool GetPixelSide(const CBasicImageData* data, double& side, std::uint16_t& flags);

    // Walk results.
    std::int64_t mPixelCount = 0;
    double mSumS = 0.0;
    double mSumT = 0.0;
    double mSumS2 = 0.0;
    double mSumT2 = 0.0;
    bool mHasData = false;
    // Results.
    std::int32_t mValueRaw = 0;
    CTemperature mValueT{CTemperature::TEMP_UNIT_KELVIN, false};
    MFR_RES_STATE_T mValueState = MFR_STATE_UNDEF;
    std::int32_t mMaxRaw = 0;
    CTemperature mMaxT{CTemperature::TEMP_UNIT_KELVIN, false};
    MFR_RES_STATE_T mMaxState = MFR_STATE_UNDEF;
    VREX::CVrexPoint mMaxPos;
    std::int32_t mMinRaw = 0;
    CTemperature mMinT{CTemperature::TEMP_UNIT_KELVIN, false};
    MFR_RES_STATE_T mMinState = MFR_STATE_UNDEF;
    VREX::CVrexPoint mMinPos;
    double mAvgS = 0.0;
    CTemperature mAvgT{CTemperature::TEMP_UNIT_KELVIN, false};
    MFR_RES_STATE_T mAvgState = MFR_STATE_UNDEF;
    double mSdevS = 0.0;
    CTemperature mSdevT{CTemperature::TEMP_UNIT_KELVIN, true};
    MFR_RES_STATE_T mSdevState = MFR_STATE_UNDEF;
    std::int32_t mMedRaw = 0;
    CTemperature mMedT{CTemperature::TEMP_UNIT_KELVIN, false};
    MFR_RES_STATE_T mMedState = MFR_STATE_UNDEF;
    std::uint16_t mIsoCoverage = 0;
    MFR_RES_STATE_T mIsoState = MFR_STATE_UNDEF;
    std::uint16_t mRawMedian = 0;
    bool mRawValid = false;
    double mPower = 0.0;
    double mPowerLoss = 0.0;
    bool mPowerValid = false;
    bool mPowerLossValid = false;
    double mDimArea = -1.0;
    double mDimHeight = -1.0;
    double mDimWidth = -1.0;
    double mDimLength = -1.0;
    double mDimRadius = -1.0;
    std::uint16_t mDimFlags = 0;
    std::int32_t mCorrMaxRaw = 0;
    std::int32_t mCorrMinRaw = 0;
    // The highest raw value that 65,535 or more pixels of the last walk had, and whether one did
    // (the counters are 32 bits wide: every pixel is counted once all the same).
    std::uint16_t mSatRaw = 0;
    bool mSaturated = false;
    // Samples collected for the raw median; no area walk collects any.
    std::int32_t mRawCount = 0;
    // The converter init count for which the thread's power cache was last bound by this
    // function's walk.
    std::int32_t mTtabInitCount = 0;
    // The 35 result nodes in the order of kResultNodeNames, kept open; null where there is none.
    VREX::CServerResource* mpResult[35] = {};
    // The measurement-correction library, held open; only a box looks one up.
    CMeasureCorrection* mpCorrection = nullptr;

private:
    friend struct CMAreaLayout;

    // The raw sums are formed exactly before they become doubles.
    __extension__ typedef unsigned __int128 Uint128;
};

// JSON aggregates of a result: with a position, a temperature (written in the value's own
// ASCII form) and a status text, without a position, and the status text alone.
CText BuildJson(int x, int y, VREX::CResourceValue temperature, const char* valid);
CText BuildJson(VREX::CResourceValue temperature, const char* valid);
CText BuildJson(const char* valid);
