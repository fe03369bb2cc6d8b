#include "legacy/measure/CMLineBase.h"

#include <algorithm>
#include <new>

#include "legacy/measure/CMeasureData.h"
#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CMeasureConv.h"

// --- The walk -----------------------------------------------------------------------------

CMLineBase::SegmentWalk::SegmentWalk(CMLineBase& line, const CBasicImageData* data, const unsigned short* pixels)
    : mLine(line), mWalk(line), mPixels(pixels) {
    if (pixels != nullptr) {
        line.GetFrameArea(data, mFrame);
    }
    if (data != nullptr) {
        const GEOMETRIC_INFO_T& geometry = *data->GetGeometricInfo();
        mValid.Set(geometry.firstValidX, geometry.firstValidY, geometry.lastValidX, geometry.lastValidY);
    }
    mWidth = mFrame.IsEmpty() ? 0 : mFrame.Width();
    const CMeasureData* measureData = line.GetImageMeasureData();
    if (measureData != nullptr && measureData->GridValid() && line.UsesGrid()) {
        mGrid = measureData->GetGridMap();
        mGridSize = measureData->GetGridMapSize();
    }
    line.mMaxIndex = 0;
    line.mMinIndex = 0;
}

void CMLineBase::SegmentWalk::Take(std::int64_t x, std::int64_t y) {
    if (x < mFrame.left || x > mFrame.right || y < mFrame.top || y > mFrame.bottom) {
        mInImage = false;  // never read
        return;
    }
    const std::uint64_t offset = static_cast<std::uint64_t>(y * mWidth + x);
    if (mGrid != nullptr && (offset >= mGridSize || mGrid[offset] == 0)) {
        return;
    }
    if (x < mValid.left || x > mValid.right || y < mValid.top || y > mValid.bottom) {
        mInImage = false;
    }
    const std::uint16_t raw = mPixels[offset];
    mWalk.Count(raw, static_cast<int>(x), static_cast<int>(y));
    if (mIndex < mLine.mSignal.size()) {
        mLine.mSignal[mIndex] = raw;
    }
    if (raw != 0) {
        if (raw < mMin) {
            mMin = raw;
            mLine.mMinIndex = mIndex;
        }
        if (raw > mMax) {
            mMax = raw;
            mLine.mMaxIndex = mIndex;
        }
    }
    ++mIndex;
}

void CMLineBase::SegmentWalk::Segment(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
    WalkSegment(x1, y1, x2, y2, [this](std::int64_t x, std::int64_t y) { Take(x, y); });
}

void CMLineBase::SegmentWalk::Finish(CMeasureConv* conv, const CMarkerBaseList* functions) {
    std::vector<std::uint16_t>& signal = mLine.mSignal;
    if (static_cast<std::uint64_t>(mIndex) + 1 < signal.size()) {
        signal[mIndex] = 0;  // the end mark
    }
    mLine.mWalked = mIndex;
    mLine.SetInImage(mInImage);
    mWalk.Finish(conv, functions);
}

void CMLineBase::RefuseWalk() {
    Walk walk(*this);  // clears the evaluation
    mWalked = 0;
    mMaxIndex = mMinIndex = 0;
    SetInImage(false);
}

// --- Arrays and definitions ---------------------------------------------------------------

unsigned int CMLineBase::ResizeArrays(std::uint64_t n, bool keep) {
    try {
        if (keep) {
            mSignal.resize(n, 0);
            mTemp.resize(n, 0.0);
        } else {
            mSignal.assign(n, 0);
            mTemp.assign(n, 0.0);
        }
        return ERR_OK;
    } catch (const std::bad_alloc&) {
        mSignal.clear();
        mSignal.shrink_to_fit();
        mTemp.clear();
        mTemp.shrink_to_fit();
        return ERR_OUT_OF_MEMORY;
    }
}

void CMLineBase::ResetLineDefinition(std::uint16_t validMask) {
    mPrioResult = (validMask & (1u << MFR_MAX)) != 0 ? MFR_MAX : MFR_ISO;
    mCalcMask = validMask & ~(1u << MFR_RAW_MEDIAN);
    mValueState = MFR_STATE_UNDEF;
    ResetResultStates();
}

void CMLineBase::CopyLineContent(const CMLineBase& other) {
    CopyAreaContent(other);
    mWalked = other.mWalked;
    mMaxIndex = other.mMaxIndex;
    mMinIndex = other.mMinIndex;
}

bool CMLineBase::BeginLength(const CBasicImageData* data, double& scale, std::uint16_t& flags) {
    if ((mCalcMask & (1u << MFR_DIM_VALID)) == 0) {
        return false;
    }
    mDimLength = -1.0;
    mDimFlags = 0;
    return GetPixelSide(data, scale, flags);
}

// --- Final calculation --------------------------------------------------------------------

unsigned int CMLineBase::FinalCalc(CMeasureConv* conv, CMarkerBaseList* functions) {
    if (!mHasData) {
        mValueRaw = 0;
        mValueT = 0.0;
        mValueState = MFR_STATE_UNDEF;
        return CMArea::FinalCalc(conv, functions);  // resets the statistics, nothing else
    }
    {
        LocalObjectParameters local(*this, conv);
        const std::uint32_t cursor = GetCursor();
        // The cursor reads the taken pixels and the end mark behind them, never what an
        // earlier, longer walk left further on.
        if (cursor < mSignal.size() && cursor <= mWalked && conv != nullptr) {
            const std::uint16_t raw = mSignal[cursor];
            int clip = CMeasureConv::CLIP_NONE;
            mValueRaw = raw;
            mValueT = conv->ImgToDblTemp(raw, &clip);
            mValueState = ConvMCVvalState(clip);
        } else {
            mValueState = MFR_STATE_UNDEF;
        }
        // Extremes beyond the converter's limits are written back as the limit's raw value.
        const auto writeBack = [&](std::int32_t raw, std::uint32_t index) {
            if (conv == nullptr || index >= mSignal.size()) {
                return;
            }
            int clip = CMeasureConv::CLIP_NONE;
            const double clipped = conv->ClipPow(conv->ImgToPow(raw), &clip);
            if (ConvMCVvalState(clip) != MFR_STATE_VALID) {
                mSignal[index] = conv->PowToImg(clipped);
            }
        };
        writeBack(mMaxRaw, mMaxIndex);
        writeBack(mMinRaw, mMinIndex);
    }
    const unsigned int status = CMArea::FinalCalc(conv, functions);
    if ((mCalcMask & (1u << kProfileBit)) != 0 && conv != nullptr) {
        LocalObjectParameters local(*this, conv);
        const std::size_t n = std::min(mSignal.size(), mTemp.size());
        for (std::size_t i = 0; i < n; ++i) {
            mTemp[i] = conv->ImgToDblTempNoClip(mSignal[i]);
        }
    }
    return status;
}
