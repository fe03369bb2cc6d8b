#pragma once
// What the line (CMLine) and polyline (CMPolyLine) functions share: the walk of straight
// segments by Bresenham's rule, the raw profile of the walked pixels (the signal array) with
// the walk indices of the extremes, the temperature profile, and the final calculation with
// the value under a cursor that counts steps along the walk.
//
// A walk reads a pixel only inside the frame-buffer rectangle counted from 0 and only when
// that rectangle fits the infrared block. A point of the walk outside it is skipped and
// clears the in-image flag; so does a taken pixel outside the valid area of the image (the
// pixel is still taken). Points outside the grid (when the function uses the image's grid)
// are skipped and take no index. A walk of more than kMaxWalkSteps points is refused: nothing
// is taken and the results read "outside".
//
// In a published image a line function keeps, besides the area's result nodes, the nodes
// "valueValid", "valueT", "valueS" (the value at the cursor), "signalArray", "tempArray" and
// "tempValid" open: CommitResult writes them, CommitInactive writes "U" into "valueValid" and
// "tempValid".

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "legacy/measure/CMArea.h"

class CMLineBase : public CMArea {
public:
    // The most points one calculation walks (segments added up); 2^21.
    static constexpr std::uint64_t kMaxWalkSteps = std::uint64_t{1} << 21;
    // The class-independent part of the valid calc mask: the value at the cursor (bit 1) and
    // the temperature profile (bit 14) are always valid.
    static constexpr std::uint16_t kAlwaysValid = 0x4002;
    static constexpr unsigned int kProfileBit = 14;

    // The stepping rule of a Bresenham walk from (x1, y1) to (x2, y2), both ends included:
    // y-major when |dx| < |dy| (error 2|dx| - |dy|), x-major otherwise; the major axis steps
    // every time, the minor one as well when the error is above 0. Differences are taken in
    // 64 bits.
    struct WalkSteps {
        std::int64_t major;  // points less one
        std::int64_t majorX, majorY;  // a step of the major axis alone
        std::int64_t bothX, bothY;    // a step of both axes
        std::int64_t error;           // before the first step
        std::int64_t errorMajor;      // what a step of the major axis alone adds to the error
        std::int64_t errorBoth;       // what a step of both axes adds

        WalkSteps(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
            const std::int64_t dx = x2 - x1;
            const std::int64_t dy = y2 - y1;
            const std::int64_t sx = dx > 0 ? 1 : dx < 0 ? -1 : 0;
            const std::int64_t sy = dy > 0 ? 1 : dy < 0 ? -1 : 0;
            const std::int64_t ax = dx < 0 ? -dx : dx;
            const std::int64_t ay = dy < 0 ? -dy : dy;
            const bool yMajor = ax < ay;
            major = yMajor ? ay : ax;
            const std::int64_t minor = yMajor ? ax : ay;
            majorX = yMajor ? 0 : sx;
            majorY = yMajor ? sy : 0;
            bothX = sx;
            bothY = sy;
            error = 2 * minor - major;
            errorMajor = 2 * minor;
            errorBoth = 2 * minor - 2 * major;
        }
    };
    // Calls visit(x, y) for every point of the walk from (x1, y1) to (x2, y2) (WalkSteps), in
    // walk order. The caller bounds the step count (max(|dx|, |dy|) + 1).
    template <typename Visit>
    static void WalkSegment(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2, Visit&& visit) {
        const WalkSteps s(x1, y1, x2, y2);
        std::int64_t x = x1;
        std::int64_t y = y1;
        std::int64_t e = s.error;
        for (std::int64_t step = 0;; ++step) {
            visit(x, y);
            if (step == s.major) {
                break;
            }
            // Each choice is a select between two sums formed beforehand, which keeps the
            // error's chain from one step to the next short.
            const bool both = e > 0;
            x += both ? s.bothX : s.majorX;
            y += both ? s.bothY : s.majorY;
            e += both ? s.errorBoth : s.errorMajor;
        }
    }
    // max(|dx|, |dy|) + 1 in 64 bits.
    static std::uint64_t SegmentSteps(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
        const std::uint64_t ax = static_cast<std::uint64_t>(std::llabs(x2 - x1));
        const std::uint64_t ay = static_cast<std::uint64_t>(std::llabs(y2 - y1));
        return (ax > ay ? ax : ay) + 1;
    }

    // Value at the cursor, statistics, clipped extremes written back into the signal array,
    // and (calc-mask bit 14) the temperature profile. Without a walk that found a pixel other
    // than 0 every result is reset.
    unsigned int FinalCalc(CMeasureConv* conv, CMarkerBaseList* functions) override;

    // The raw values of the last walk in walk order: the taken pixels, a 0 behind them when
    // there is room for it before the last entry, and what earlier walks left after that.
    const std::vector<std::uint16_t>& GetSignalArray() const { return mSignal; }
    // Kelvin of every signal entry, without clipping (calc-mask bit 14).
    const std::vector<double>& GetTempArray() const { return mTemp; }
    std::uint32_t GetSignalCount() const { return static_cast<std::uint32_t>(mSignal.size()); }
    // Pixels taken by the last walk.
    std::uint32_t GetWalkedCount() const { return mWalked; }
    std::uint32_t GetMaxIndex() const { return mMaxIndex; }
    std::uint32_t GetMinIndex() const { return mMinIndex; }
    // The cursor: a step index along the walk.
    virtual std::uint32_t GetCursor() const = 0;

    // The area's results (the flag taken as "quiet"), then the value at the cursor ("valueS"
    // and "valueT" tell their subscribers only with the flag, "valueValid" always), the signal
    // array and (calc-mask bit 14) the temperature array into their nodes.
    unsigned int CommitResult(bool notify) override;
    // "U" into "valueValid" and "tempValid" without calling their subscribers, then the
    // area's inactive state.
    unsigned int CommitInactive() override;
    // The line's result handles and then the area's below the function's node in the image
    // of the current type; the status of finding that node.
    unsigned int SysimgTypeChanged() override;
    unsigned int PassResources(const CMeasureFunc* other) override;
    ~CMLineBase() override;

protected:
    CMLineBase() = default;

    // After the shape's own nodes: the common, command and result nodes of a line function
    // (created null: the handles of an existing node).
    void CreateLineNodes(VREX::CServerResource* created);
    // Copies the line's own handles of another line (after PassResources).
    void CopyLineHandles(const CMLineBase& other);

    // "valueValid", "valueT", "valueS", "signalArray", "tempArray", "tempValid".
    VREX::CServerResource* mpLineResult[6] = {};

    // One calculation's walk over one or more segments.
    class SegmentWalk {
    public:
        SegmentWalk(CMLineBase& line, const CBasicImageData* data, const unsigned short* pixels);
        SegmentWalk(const SegmentWalk&) = delete;
        SegmentWalk& operator=(const SegmentWalk&) = delete;
        void Segment(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2);
        // Writes the end mark and evaluates.
        void Finish(CMeasureConv* conv, const CMarkerBaseList* functions);

    private:
        // Taken pixels are counted in the frequency table as they are read, gathered in chunks
        // (raw value and offset in the frame) and passed on chunk by chunk, which keeps the
        // walk's own loop short. A chunk never spans two segments.
        static constexpr unsigned int kChunk = 256;
        // Passes on the first n gathered pixels: the in-image flag, the profile and the
        // extremes. offsetOf(i) gives the frame offset of gathered pixel i.
        template <typename OffsetOf>
        void Flush(unsigned int n, OffsetOf offsetOf);
        // The frame offset of step k of a walk inside the frame that starts at offset start.
        static std::uint64_t StepOffset(const WalkSteps& s, std::uint64_t start, std::int64_t majorStep,
                                        std::int64_t bothStep, std::uint64_t k);

        CMLineBase& mLine;
        Walk mWalk;
        const unsigned short* mPixels;
        VREX::CVrexRect mFrame;
        VREX::CVrexRect mValid;
        std::int64_t mWidth = 0;
        const std::uint8_t* mGrid = nullptr;
        std::uint64_t mGridSize = 0;
        std::uint32_t mIndex = 0;
        // The extremes of the pixels passed on so far, handed to mWalk by Finish; their walk
        // indices are kept in the line's mMinIndex and mMaxIndex.
        Extremes mExtremes;
        bool mInImage = true;
        std::uint16_t mChunkRaw[kChunk];
        std::uint64_t mChunkOffset[kChunk];
    };

    // Starts a calculation that walks nothing: the results read "outside".
    void RefuseWalk();
    // Resizes the arrays to n entries: keep the first entries (keep) or start from zeros.
    // 0x64040000 with both arrays empty when the memory cannot be had.
    unsigned int ResizeArrays(std::uint64_t n, bool keep);
    // SetDefault's resets shared by both classes: priority, calc mask without bit 9, states.
    void ResetLineDefinition(std::uint16_t validMask);
    // Copies the walk indices (not the arrays, which each function keeps for itself).
    void CopyLineContent(const CMLineBase& other);
    // With calc-mask bit 13: resets the length to -1 with flags 0 and gives the length of one
    // pixel on the object with the flags it earns (GetPixelSide); false without bit 13 or
    // when the scale cannot be had.
    bool BeginLength(const CBasicImageData* data, double& scale, std::uint16_t& flags);

    std::vector<std::uint16_t> mSignal;
    std::vector<double> mTemp;
    std::uint32_t mWalked = 0;
    std::uint32_t mMaxIndex = 0;
    std::uint32_t mMinIndex = 0;
};
