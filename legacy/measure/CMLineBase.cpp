#include "legacy/measure/CMLineBase.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "legacy/measure/CMeasureData.h"
#include "legacy/platform/ErrList.h"
#include "legacy/measure/CResMFuncNodes.h"
#include "legacy/measure/detail/MeasureMath.h"
#include "legacy/resourcetree/CServerResource.h"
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

std::uint64_t CMLineBase::SegmentWalk::StepOffset(const WalkSteps& s, std::uint64_t start, std::int64_t majorStep,
                                                 std::int64_t bothStep, std::uint64_t k) {
    // The error before step k is error + 2 minor k - 2 major b, b the steps of both axes so
    // far, and it stays in (2 minor - 2 major, 2 minor]: b is the one integer that keeps it
    // there, ceil((2 minor k - major) / (2 major)).
    const auto major = static_cast<std::uint64_t>(s.major);
    const std::uint64_t twiceMinor = static_cast<std::uint64_t>(s.errorMajor);
    const std::uint64_t both = major == 0 ? 0 : (twiceMinor * k + major - 1) / (2 * major);
    return start + k * static_cast<std::uint64_t>(majorStep) +
           both * (static_cast<std::uint64_t>(bothStep) - static_cast<std::uint64_t>(majorStep));
}

template <typename OffsetOf>
void CMLineBase::SegmentWalk::Flush(unsigned int n, OffsetOf offsetOf) {
    const std::uint16_t* const raw = mChunkRaw;
    const auto width = static_cast<std::uint64_t>(mWidth);
    const auto xOf = [width](std::uint64_t offset) { return static_cast<std::int32_t>(offset % width); };
    const auto yOf = [width](std::uint64_t offset) { return static_cast<std::int32_t>(offset / width); };
    // A taken pixel outside the valid area clears the in-image flag. A chunk holds pixels of
    // one segment, along which x and y are monotonic: its first and last pixel bound it.
    if (n != 0) {
        // minmax of values, not of temporaries: its pair of references would outlive them.
        const std::uint64_t ends[2] = {offsetOf(0), offsetOf(n - 1)};
        const std::int32_t xs[2] = {xOf(ends[0]), xOf(ends[1])};
        const std::int32_t ys[2] = {yOf(ends[0]), yOf(ends[1])};
        const auto [xLow, xHigh] = std::minmax(xs[0], xs[1]);
        const auto [yLow, yHigh] = std::minmax(ys[0], ys[1]);
        if (xLow < mValid.left || xHigh > mValid.right || yLow < mValid.top || yHigh > mValid.bottom) {
            mInImage = false;
        }
    }
    std::vector<std::uint16_t>& signal = mLine.mSignal;
    if (mIndex < signal.size()) {
        const std::size_t room = signal.size() - mIndex;
        std::copy(raw, raw + std::min<std::size_t>(n, room), signal.begin() + mIndex);
    }
    // The extremes of the chunk: raw 0 wraps to the top of the lower bound (value - 1) and
    // takes part in neither.
    const auto [lowM1, high] = measure_detail::RawExtremesOf(raw, n);
    // Only a strictly better value replaces an extreme: the first pixel in walk order keeps it.
    Extremes& e = mExtremes;
    if (lowM1 + 1u < e.min) {
        const auto low = static_cast<std::uint16_t>(lowM1 + 1u);
        const auto i = static_cast<std::uint32_t>(measure_detail::FirstIndexOf(raw, n, low));
        e.min = low;
        const std::uint64_t offset = offsetOf(i);
        e.minX = xOf(offset);
        e.minY = yOf(offset);
        mLine.mMinIndex = mIndex + i;
    }
    if (high > e.max) {
        const auto i = static_cast<std::uint32_t>(measure_detail::FirstIndexOf(raw, n, high));
        e.max = high;
        const std::uint64_t offset = offsetOf(i);
        e.maxX = xOf(offset);
        e.maxY = yOf(offset);
        mLine.mMaxIndex = mIndex + i;
    }
    mIndex += n;
}

void CMLineBase::SegmentWalk::Segment(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
    if (mFrame.IsEmpty()) {
        mInImage = false;  // a segment has at least one point, and none can be read
        return;
    }
    // The loops only gather, with as little state as they can, so that the state stays in
    // registers. The frame starts at 0: one unsigned comparison checks both of its edges.
    const auto right = static_cast<std::uint64_t>(mFrame.right);
    const auto bottom = static_cast<std::uint64_t>(mFrame.bottom);
    const auto inFrame = [right, bottom](std::int64_t x, std::int64_t y) {
        return static_cast<std::uint64_t>(x) <= right && static_cast<std::uint64_t>(y) <= bottom;
    };
    const std::int64_t width = mWidth;
    const unsigned short* const pixels = mPixels;
    std::uint16_t* const raw = mChunkRaw;
    std::uint64_t* const offsets = mChunkOffset;
    // Each taken pixel is counted where it is read: the counts overlap the walk's loads.
    std::uint32_t* const freq = mWalk.Table();
    if (mGrid == nullptr && inFrame(x1, y1) && inFrame(x2, y2)) {
        // Both ends in the frame: so is every point between them, and every point is taken.
        // The walk steps through frame offsets.
        // The loop keeps no offsets: Flush asks for the few it needs by step index (StepOffset).
        const WalkSteps s(x1, y1, x2, y2);
        const std::int64_t majorStep = s.majorX + s.majorY * width;
        const std::int64_t bothStep = s.bothX + s.bothY * width;
        const auto start = static_cast<std::uint64_t>(y1 * width + x1);
        auto offset = start;
        std::int64_t e = s.error;
        const auto steps = static_cast<std::uint64_t>(s.major) + 1;
        for (std::uint64_t done = 0; done != steps;) {
            const auto n = static_cast<unsigned int>(std::min<std::uint64_t>(steps - done, kChunk));
            const std::uint64_t first = offset;
            std::uint64_t last = offset;
            for (unsigned int i = 0; i < n; ++i) {
                last = offset;
                const std::uint16_t value = pixels[offset];
                raw[i] = value;
                ++freq[value];
                const bool both = e > 0;
                offset += static_cast<std::uint64_t>(both ? bothStep : majorStep);
                e += both ? s.errorBoth : s.errorMajor;
            }
            Flush(n, [&s, start, majorStep, bothStep, done, n, first, last](unsigned int i) {
                return i == 0 ? first : i == n - 1 ? last : StepOffset(s, start, majorStep, bothStep, done + i);
            });
            done += n;
        }
        return;
    }
    const std::uint8_t* const grid = mGrid;
    const std::uint64_t gridSize = mGridSize;
    unsigned int n = 0;
    bool outside = false;
    WalkSegment(x1, y1, x2, y2, [&](std::int64_t x, std::int64_t y) {
        if (!inFrame(x, y)) {
            outside = true;  // never read
            return;
        }
        const std::uint64_t offset = static_cast<std::uint64_t>(y * width + x);
        if (grid != nullptr && (offset >= gridSize || grid[offset] == 0)) {
            return;
        }
        const std::uint16_t value = pixels[offset];
        raw[n] = value;
        ++freq[value];
        offsets[n] = offset;
        if (++n == kChunk) {
            Flush(n, [offsets](unsigned int i) { return offsets[i]; });
            n = 0;
        }
    });
    Flush(n, [offsets](unsigned int i) { return offsets[i]; });
    if (outside) {
        mInImage = false;
    }
}

void CMLineBase::SegmentWalk::Finish(CMeasureConv* conv, const CMarkerBaseList* functions) {
    std::vector<std::uint16_t>& signal = mLine.mSignal;
    if (static_cast<std::uint64_t>(mIndex) + 1 < signal.size()) {
        signal[mIndex] = 0;  // the end mark
    }
    mLine.mWalked = mIndex;
    mLine.SetInImage(mInImage);
    mWalk.Merge(mExtremes);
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
    if ((validMask & (1u << MFR_MAX)) != 0) {
        mPrioResult = MFR_MAX;
    } else if ((validMask & (1u << MFR_ISO)) != 0) {
        mPrioResult = MFR_ISO;
    }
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

// --- Resource nodes -----------------------------------------------------------------------

namespace {

const char* const kLineHandles[6] = {"valueValid", "valueT", "valueS", "signalArray", "tempArray", "tempValid"};

}  // namespace

CMLineBase::~CMLineBase() {
    for (VREX::CServerResource*& handle : mpLineResult) {
        VREX::CloseServerResource(&handle);
    }
}

unsigned int CMLineBase::PassResources(const CMeasureFunc* other) {
    CMArea::PassResources(other);
    if (const auto* line = dynamic_cast<const CMLineBase*>(other); line != nullptr) {
        for (int i = 0; i < 6; ++i) {
            PassHandle(mpLineResult[i], line->mpLineResult[i]);
        }
    }
    return ERR_OK;
}

unsigned int CMLineBase::CommitInactive() {
    PublishInactive(mpLineResult[0]);
    PublishInactive(mpLineResult[5]);
    return CMArea::CommitInactive();
}

unsigned int CMLineBase::SysimgTypeChanged() {
    if (const unsigned int status = ReopenHandles(mpLineResult, kLineHandles, 6); status != ERR_OK) {
        return status;
    }
    return CMArea::SysimgTypeChanged();
}

void CMLineBase::CopyLineHandles(const CMLineBase& other) {
    std::copy(std::begin(other.mpLineResult), std::end(other.mpLineResult), std::begin(mpLineResult));
}

void CMLineBase::CreateLineNodes(VREX::CServerResource* created) {
    // The result nodes in the order they are made: the value at the cursor, the area's
    // statistics, the profiles, then the dimension results.
    static const char* const kResults[] = {
        "valueValid", "valueT",      "valueS",      "maxValid",  "maxT",      "maxS",        "maxX",
        "maxY",       "maxAggregate", "minValid",   "minT",      "minS",      "minX",        "minY",
        "minAggregate", "avgValid",  "avgT",        "avgS",      "sdevValid", "sdevT",       "sdevS",
        "medianValid", "medianT",    "medianS",     "rawValid",  "rawS",      "isoValid",    "isoCoverage",
        "signalArray", "tempArray",  "tempValid",   "dimLength", "dimValid",  nullptr};
    static const char* kPrio[] = {"value", "max", "min", "avg", "iso", nullptr};
    static const char* kReference[] = {"maxT", "minT", "avgT", "medianT", nullptr};
    CommonNodes options;
    options.prioRes = kPrio;
    options.referenceTypes = kReference;
    options.usesGrid = true;
    if (created == nullptr) {
        CreateAreaNodes(created, options, kResults);
        for (int i = 0; i < 6; ++i) {
            mpLineResult[i] = OpenHandle(GetResource(), kLineHandles[i]);
        }
        return;
    }
    using V = VREX::CResourceValue;
    const auto type = static_cast<MFUNC_TYPE_T>(FuncType());
    const unsigned int attr = GetDefaultResultResAttr() | 0x400000;
    const auto addLineResult = [&](const char* name) {
        const auto* found = std::find_if(std::begin(kLineHandles), std::end(kLineHandles),
                                         [name](const char* handle) { return std::strcmp(handle, name) == 0; });
        const auto i = static_cast<int>(found - std::begin(kLineHandles));
        VREX::CServerResource* node = nullptr;
        switch (i) {
        case 0:
        case 5:
            node = new CResMFuncUnicodeFilter(name, type, Id(), mpContainer, mSysimgType, mpOwner, V(L"U"), attr);
            break;
        case 1:
            node = new CResMFuncTempResult(name, type, Id(), mpContainer, mSysimgType, mpOwner,
                                           V(0.0, V::VALUE_HINT_KELVIN), attr);
            break;
        case 2:
            node = new CResMFuncIntFilter(name, type, Id(), mpContainer, mSysimgType, mpOwner, V(0), attr);
            break;
        case 3:
        case 4: {
            static const char kNoValues[] = "no values";
            V initial(V::VALUE_TYPE_TRANSPARENT);
            initial.Set(kNoValues, sizeof kNoValues, V::COPY_TYPE_COPY, 0);
            node = new CFilteredRes(VREX::CResourcePath(name), initial, GetDefaultResultResAttr() | 0x41000);
            break;
        }
        default:
            return;  // not a line result
        }
        mpLineResult[i] = AddHandleNode(created, node);
    };
    CreateAreaNodes(created, options, kResults, nullptr, addLineResult);
}

unsigned int CMLineBase::CommitResult(bool notify) {
    // The area's results take the flag as "quiet"; the value at the cursor takes it as the
    // spot does ("valueS" and "valueT" tell their subscribers only with the flag, "valueValid"
    // always). The arrays and "tempValid" are plain writes, which their nodes leave out when
    // they hold the value already.
    CMArea::CommitResult(notify);
    using V = VREX::CResourceValue;
    if (mpLineResult[0] != nullptr && mpLineResult[1] != nullptr && mpLineResult[2] != nullptr) {
        Publish(mpLineResult[2], V(static_cast<int>(mValueRaw)), notify);
        CTemperature temperature(0.0);
        const MFR_RES_STATE_T state = GetResult(MFR_VALUE, temperature);
        Publish(mpLineResult[0], StatusValue(state), true);
        Publish(mpLineResult[1], V(temperature.Value(CTemperature::TEMP_UNIT_KELVIN)), notify);
    }
    if (mpLineResult[3] != nullptr && !mSignal.empty()) {
        V bytes(V::VALUE_TYPE_TRANSPARENT);
        bytes.Set(reinterpret_cast<const char*>(mSignal.data()), static_cast<unsigned int>(mSignal.size() * 2),
                  V::COPY_TYPE_COPY, 0);
        Publish(mpLineResult[3], bytes, true);
        Publish(mpLineResult[5], StatusValue(MFR_STATE_UNDEF), true);
    }
    if ((mCalcMask & (1u << 14)) != 0 && mpLineResult[4] != nullptr && !mTemp.empty()) {
        V bytes(V::VALUE_TYPE_TRANSPARENT);
        bytes.Set(reinterpret_cast<const char*>(mTemp.data()), static_cast<unsigned int>(mTemp.size() * 8),
                  V::COPY_TYPE_COPY, 0);
        Publish(mpLineResult[4], bytes, true);
        Publish(mpLineResult[5], StatusValue(MFR_STATE_VALID), true);
    }
    return ERR_OK;
}
