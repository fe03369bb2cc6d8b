/*
 * Measures the pixels of one image area and publishes the results to resource nodes. A Walk counts
 * the raw values into the thread's frequency table, and its Finish has DoEvalFreqtab turn the
 * table into sums, median and isotherm coverage. FinalCalc then derives temperatures, average,
 * deviation and their states, and CommitResult reads them back through GetResult and writes them
 * to the handles in mpResult. The order matters: walk, Finish, FinalCalc, commit. The table is
 * shared by the walks of a thread, so each one has to leave it zeroed.
 */
#include "legacy/measure/CMArea.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <strings.h>

#include "legacy/measure/CMIsotherm.h"
#include "legacy/measure/CMeasureCorrection.h"
#include "legacy/measure/detail/NodeLookup.h"
#include "legacy/measure/detail/AreaTables.h"
#include "legacy/measure/detail/MeasureMath.h"
#include "legacy/platform/ErrList.h"
#include "legacy/measure/CResMFuncNodes.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CSystemImagePart.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CDistanceInfoData.h"
#include "legacy/systemimage/CMeasureConv.h"
#include "legacy/systemimage/CSystemImageContainer.h"

namespace {

constexpr double kPi = 3.141592653589793;
// Raw values per block of the evaluation: temperatures are converted at the block ends and
// interpolated in between.
constexpr std::uint32_t kBlock = 256;
// The count of one raw value at which a walk marks that value as saturated.
constexpr std::uint64_t kSaturation = 65535;

// A calc mask holds one bit per result kind. The mask has 16 bits, so a kind from 16 to 31 always
// gives false, and a kind of 32 or more must not be passed, because the shift would be undefined.
bool HasBit(std::uint16_t mask, unsigned int kind) {
    return (mask & (1u << kind)) != 0;
}

}  // namespace

// --- Life ---------------------------------------------------------------------------------

CMArea::CMArea() = default;

// The result handles stay open between commits, so the object has to close them at the end of its
// life.
CMArea::~CMArea() {
    CloseHandles();
    CMeasureCorrection::Drop(mpCorrection);
}

// The position of a name is its handle: mpResult[i] belongs to kResultNodeNames[i]. The order must
// match the Handle enumeration below entry by entry, or results would be published under a wrong
// name.
const char* const CMArea::kResultNodeNames[35] = {
    "maxValid",   "maxT",        "maxS",       "maxX",           "maxY",    "maxAggregate", "minValid",
    "minT",       "minS",        "minX",       "minY",           "minAggregate", "avgValid", "avgT",
    "avgS",       "sdevValid",   "sdevT",      "sdevS",          "medianValid", "medianT", "medianS",
    "rawValid",   "rawS",        "isoValid",   "isoCoverage",    "power",   "powerLoss",    "powerValid",
    "powerLossValid", "dimArea", "dimHeight",  "dimWidth",       "dimLength", "dimRadius", "dimValid"};

namespace {

// Index into both mpResult and kResultNodeNames. A new result needs an entry at the same position
// in both lists; kHandles stays last, as it is the count the loops run to.
enum Handle : int {
    kMaxValid, kMaxT, kMaxS, kMaxX, kMaxY, kMaxAggregate, kMinValid, kMinT, kMinS, kMinX, kMinY, kMinAggregate,
    kAvgValid, kAvgT, kAvgS, kSdevValid, kSdevT, kSdevS, kMedianValid, kMedianT, kMedianS, kRawValid, kRawS,
    kIsoValid, kIsoCoverage, kPower, kPowerLoss, kPowerValid, kPowerLossValid, kDimArea, kDimHeight, kDimWidth,
    kDimLength, kDimRadius, kDimValid, kHandles
};

// Exact, case-sensitive search. A result of -1 means that the name is not one of the shared
// results, and callers must check for it before indexing mpResult.
int HandleOf(const char* name) {
    for (int i = 0; i < kHandles; ++i) {
        if (std::strcmp(CMArea::kResultNodeNames[i], name) == 0) {
            return i;
        }
    }
    return -1;
}

// The length test comes first, since otherwise name + n - t would point before the start of a name
// shorter than the tail.
bool EndsWith(const char* name, const char* tail) {
    const std::size_t n = std::strlen(name);
    const std::size_t t = std::strlen(tail);
    return n >= t && std::strcmp(name + n - t, tail) == 0;
}

}  // namespace

// Fills area in the order first x, first y, last x, last y. Without defaults or without a
// container all four become 0.
void CMArea::ValidArea(const MeasureDefaults* defaults, int area[4]) const {
    const GEOMETRIC_INFO_T* g = defaults != nullptr && mpContainer != nullptr ? &defaults->geometry : nullptr;
    area[0] = g != nullptr ? g->firstValidX : 0;
    area[1] = g != nullptr ? g->firstValidY : 0;
    area[2] = g != nullptr ? g->lastValidX : 0;
    area[3] = g != nullptr ? g->lastValidY : 0;
}

// Callers that already hold the defaults pass them and save a read; with null they are read from
// the system image of this function's type.
void CMArea::ImageValidArea(const MeasureDefaults* defaults, int area[4]) const {
    if (defaults != nullptr) {
        ValidArea(defaults, area);
        return;
    }
    // The optional stays in a local variable because ValidArea gets a pointer into it.
    const std::optional<MeasureDefaults> read =
        mpContainer != nullptr ? MeasureDefaults::Read(&mpContainer->GetSystemImage(mSysimgType)) : std::nullopt;
    ValidArea(read ? &*read : nullptr, area);
}

void CMArea::CloseHandles() {
    // The loop variable is a reference, so the call receives the address of the array's own slot
    // and not that of a copy.
    for (VREX::CServerResource*& handle : mpResult) {
        VREX::CloseServerResource(&handle);
    }
}

// Copies the pointers alone; no handle is opened or closed here. Afterwards both objects hold the
// same pointers.
void CMArea::CopyHandles(const CMArea& other) {
    std::copy(std::begin(other.mpResult), std::end(other.mpResult), std::begin(mpResult));
}

// The base class passes its own resources first. If the other function is null or not an area, the
// cast gives null and the result handles stay as they are; the return is ERR_OK in either case.
unsigned int CMArea::PassResources(const CMeasureFunc* other) {
    CMeasureFunc::PassResources(other);
    if (const auto* area = dynamic_cast<const CMArea*>(other); area != nullptr) {
        for (int i = 0; i < kHandles; ++i) {
            PassHandle(mpResult[i], area->mpResult[i]);
        }
    }
    return ERR_OK;
}

// Moves the result handles to this function's node in the image that mSysimgType now names.
// Without a node for that image's function part there is nothing to open, and the old handles are
// kept.
unsigned int CMArea::SysimgTypeChanged() {
    CSystemImagePart* part =
        mpContainer != nullptr ? mpContainer->GetSystemImagePart(mSysimgType, CSystemImage::SYSIMG_MEASURE_FUNCS) : nullptr;
    VREX::CServerResource* folder = part != nullptr ? part->GetPartNode() : nullptr;
    if (folder == nullptr) {
        return ERR_UNSUPPORTED;
    }
    const char* name = MFTypeToResName(static_cast<MFUNC_TYPE_T>(FuncType()));
    VREX::CServerResource* node = nullptr;
    if (const unsigned int status = measure_detail::OpenFunctionNode(folder, name != nullptr ? name : "", Id(), &node);
        status != ERR_OK) {
        return status;
    }
    // The old handles are closed only once the new node is open, so that a failure above leaves
    // the function with the handles it had.
    CloseHandles();
    for (int i = 0; i < kHandles; ++i) {
        mpResult[i] = OpenHandle(node, kResultNodeNames[i]);
    }
    // The node served only to find its children; the handles in mpResult were opened separately.
    node->Close();
    return ERR_OK;
}

// Works in two modes. With created null the nodes exist already and only handles to them are
// opened; otherwise the nodes are built below created. resultNames ends with a null pointer and
// decides which results the function offers, so handles of results not listed are not touched.
void CMArea::CreateAreaNodes(VREX::CServerResource* created, const CommonNodes& options,
                             const char* const* resultNames, const std::function<void()>& resultNodesDone,
                             const std::function<void(const char*)>& ownResult) {
    if (created == nullptr) {
        for (const char* const* name = resultNames; *name != nullptr; ++name) {
            if (const int handle = HandleOf(*name); handle >= 0) {
                mpResult[handle] = OpenHandle(GetResource(), *name);
            }
        }
        return;
    }
    AddCommonNodes(created, options);
    // An embedded function gets the common nodes only. It has no commands and no result nodes, so
    // its result handles are not set here.
    if (IsEmbedded()) {
        return;
    }
    AddCommandNodes(created, false);
    using V = VREX::CResourceValue;
    const auto type = static_cast<MFUNC_TYPE_T>(FuncType());
    const unsigned int attr = GetDefaultResultResAttr() | 0x400000;
    for (const char* const* name = resultNames; *name != nullptr; ++name) {
        const int handle = HandleOf(*name);
        // A name outside the shared table goes to the callback at its place in the list, which
        // keeps the node order of resultNames. An empty callback must not be called, as
        // std::function would throw.
        if (handle < 0) {
            if (ownResult) {
                ownResult(*name);
            }
            continue;
        }
        VREX::CServerResource* node = nullptr;
        // The name endings are tested before the single handles, so maxValid becomes a text node
        // although it belongs to the maximum.
        if (EndsWith(*name, "Valid")) {
            node = new CResMFuncUnicodeFilter(*name, type, Id(), mpContainer, mSysimgType, mpOwner, V(L"U"), attr);
        } else if (EndsWith(*name, "Aggregate")) {
            node = new VREX::CServerResource(VREX::CResourcePath(*name), V(""), 0x4113);
        } else if (handle == kMaxT || handle == kMinT || handle == kAvgT || handle == kMedianT) {
            node = new CResMFuncTempResult(*name, type, Id(), mpContainer, mSysimgType, mpOwner,
                                           V(0.0, V::VALUE_HINT_KELVIN), attr);
        } else if (handle == kMaxS || handle == kMinS || handle == kMaxX || handle == kMaxY || handle == kMinX ||
                   handle == kMinY || handle == kMedianS || handle == kRawS) {
            node = new CResMFuncIntFilter(*name, type, Id(), mpContainer, mSysimgType, mpOwner, V(0), attr);
        } else {
            // What remains are the plain numbers: avgS, both deviations, the coverage, the powers
            // and the dimensions. sdevT ends up here too and is not created as a temperature
            // result like avgT.
            node = new CResMFuncDoubleFilter(*name, type, Id(), mpContainer, mSysimgType, mpOwner, V(0.0), attr);
        }
        mpResult[handle] = AddHandleNode(created, node);
    }
    // Runs after the last result node and before the minimum rectangle nodes, so that nodes added
    // by the callback come between the two.
    if (resultNodesDone) {
        resultNodesDone();
    }
    AddMinRectNodes(created, options.minRectAttr);
}

// The status of the base initialisation is kept and returned at the end, so the fields below are
// reset even when the base reports a failure.
unsigned int CMArea::InitFunc(MFUNC_TYPE_T type, VREX::CServerResource** node, CSystemImageContainer* container,
                              CSystemImage::SYSIMG_TYPE_T sysimgType, CMeasureData* owner, unsigned int id) {
    const unsigned int status = CMeasureFunc::InitFunc(type, node, container, sysimgType, owner, id);
    mRawCount = 0;
    mTtabInitCount = 0;
    mReferenceType = MFR_MEDIAN;
    mValueRaw = 0;
    mValueT = 0.0;
    mValueState = MFR_STATE_UNDEF;
    mMaxRaw = mMinRaw = 0;
    mMaxT = mMinT = 0.0;
    mMaxPos = mMinPos = VREX::CVrexPoint();
    mAvgS = mSdevS = 0.0;
    mAvgT = mSdevT = mMedT = 0.0;
    mMedRaw = 0;
    mIsoCoverage = 0;
    mRawMedian = 0;
    mPower = mPowerLoss = 0.0;
    mPowerValid = mPowerLossValid = false;
    mDimArea = mDimHeight = mDimWidth = mDimLength = mDimRadius = 0.0;
    ResetResultStates();
    mCorrMaxRaw = mCorrMinRaw = 0;
    return status;
}

// Resets states and validity flags but leaves the numbers alone. GetResult judges by the states,
// so an old number is then reported as undefined.
void CMArea::ResetResultStates() {
    mMaxState = mMinState = mAvgState = mSdevState = mMedState = mIsoState = MFR_STATE_UNDEF;
    // A deviation is a difference of temperatures, not a point on the scale: 2 K of spread is 2
    // degrees Celsius of spread, not -271.15.
    mSdevT.SetIsDiff(true);
    mRawValid = false;
    mPowerValid = mPowerLossValid = false;
    mDimFlags = 0;
}

// Copies sums, results, states and counters, but not the handles in mpResult, which CopyHandles
// and PassResources deal with. A field added to the class must be added here as well, or the copy
// would mix its old value with the new ones.
void CMArea::CopyAreaContent(const CMArea& other) {
    CopyBaseContent(other);
    mPixelCount = other.mPixelCount;
    mSumS = other.mSumS;
    mSumT = other.mSumT;
    mSumS2 = other.mSumS2;
    mSumT2 = other.mSumT2;
    mHasData = other.mHasData;
    mValueRaw = other.mValueRaw;
    measure_detail::AssignWhole(mValueT, other.mValueT);
    mValueState = other.mValueState;
    mMaxRaw = other.mMaxRaw;
    measure_detail::AssignWhole(mMaxT, other.mMaxT);
    mMaxState = other.mMaxState;
    mMaxPos = other.mMaxPos;
    mMinRaw = other.mMinRaw;
    measure_detail::AssignWhole(mMinT, other.mMinT);
    mMinState = other.mMinState;
    mMinPos = other.mMinPos;
    mAvgS = other.mAvgS;
    measure_detail::AssignWhole(mAvgT, other.mAvgT);
    mAvgState = other.mAvgState;
    mSdevS = other.mSdevS;
    measure_detail::AssignWhole(mSdevT, other.mSdevT);
    mSdevState = other.mSdevState;
    mMedRaw = other.mMedRaw;
    measure_detail::AssignWhole(mMedT, other.mMedT);
    mMedState = other.mMedState;
    mIsoCoverage = other.mIsoCoverage;
    mIsoState = other.mIsoState;
    mRawMedian = other.mRawMedian;
    mRawValid = other.mRawValid;
    mPower = other.mPower;
    mPowerLoss = other.mPowerLoss;
    mPowerValid = other.mPowerValid;
    mPowerLossValid = other.mPowerLossValid;
    mDimArea = other.mDimArea;
    mDimHeight = other.mDimHeight;
    mDimWidth = other.mDimWidth;
    mDimLength = other.mDimLength;
    mDimRadius = other.mDimRadius;
    mDimFlags = other.mDimFlags;
    mCorrMaxRaw = other.mCorrMaxRaw;
    mCorrMinRaw = other.mCorrMinRaw;
    mSatRaw = other.mSatRaw;
    mSaturated = other.mSaturated;
    mRawCount = other.mRawCount;
    mTtabInitCount = other.mTtabInitCount;
}

// --- The walk -----------------------------------------------------------------------------

CMArea::Walk::Walk(CMArea& area)
    : mArea(area), mFreq(measure_detail::AreaTables::ForThisThread().Freq()) {
    // Cleared at the start, so that a walk which is abandoned or finds no pixel leaves FinalCalc
    // to set its results to undefined. The table taken above belongs to this thread: counting and
    // finishing must stay on it, and two walks must not overlap there.
    area.mHasData = false;
    area.mSaturated = false;
    // The raw median has its own counter and flag, which start afresh only when that result is
    // asked for.
    if (HasBit(area.mCalcMask, MFR_RAW_MEDIAN)) {
        area.mRawCount = 0;
        area.mRawValid = false;
    }
}

CMArea::Walk::~Walk() {
    if (!mFinished) {
        // Leave the table clean for the thread's next walk.
        if (Found()) {
            std::fill(mFreq + mExtremes.min, mFreq + mExtremes.max + 1, 0u);
        }
        // Raw 0 is counted like other values but never becomes an extreme, so the span cleared
        // above does not include it.
        mFreq[0] = 0;
    }
}

// Adds one row of n pixels to the table and widens the extremes; x0 and y are the image position
// of the first pixel. For the pixels 0, 7, 3, 0, 3 at x0 = 10 the lowest value less one is 2, so
// low is 3, first found at index 2, and minX becomes 12. The highest value 7 gives maxX 11.
void CMArea::Extremes::CountRow(std::uint32_t* freq, const std::uint16_t* pixels, int x0, int n, int y) {
    if (n <= 0) {
        return;
    }
    // The extremes of the row first: raw 0 counts as the highest value for the minimum
    // (0 - 1 wraps to 65535) and as the lowest for the maximum.
    const auto [lowM1, high] = measure_detail::RawExtremesOf(pixels, static_cast<std::size_t>(n));
    // The pixel value is the index, so freq needs an entry for each of the 65536 possible values.
    for (int i = 0; i < n; ++i) {
        ++freq[pixels[i]];
    }
    // A row made up of raw 0 has no extreme to offer; low would come out as 65536. Its pixels stay
    // in freq[0] until that entry is cleared.
    if (high == 0) {
        return;
    }
    const std::uint32_t low = static_cast<std::uint32_t>(lowM1) + 1u;
    // The strict comparison keeps the position found first when a later row has the same minimum;
    // the maximum below follows the same rule.
    if (low < min) {
        min = low;
        minX = x0 + static_cast<int>(measure_detail::FirstIndexOf(pixels, static_cast<std::size_t>(n), static_cast<std::uint16_t>(low)));
        minY = y;
    }
    if (high > max) {
        max = high;
        maxX = x0 + static_cast<int>(measure_detail::FirstIndexOf(pixels, static_cast<std::size_t>(n), high));
        maxY = y;
    }
}

// Joins the extremes of rows that come after this object's rows. On equal values this object's
// position wins, so merging in row order gives the same positions as one walk over all rows.
// Merging the other way round could report a later pixel.
void CMArea::Extremes::Merge(const Extremes& later) {
    if (later.min < min) {
        min = later.min;
        minX = later.minX;
        minY = later.minY;
    }
    if (later.max > max) {
        max = later.max;
        maxX = later.maxX;
        maxY = later.maxY;
    }
}

void CMArea::Walk::Finish(CMeasureConv* conv, const CMarkerBaseList* functions) {
    mFinished = true;
    mFreq[0] = 0;  // raw 0 takes part in no statistic
    // Nothing but raw 0 was counted, and that entry is already cleared, so the table is clean.
    // mHasData stays false.
    if (!Found()) {
        return;
    }
    // These two must be set before the evaluation, which takes its range of raw values from them.
    mArea.mMinRaw = static_cast<std::int32_t>(mExtremes.min);
    mArea.mMaxRaw = static_cast<std::int32_t>(mExtremes.max);
    mArea.mMinPos = VREX::CVrexPoint(mExtremes.minX, mExtremes.minY);
    mArea.mMaxPos = VREX::CVrexPoint(mExtremes.maxX, mExtremes.maxY);
    long count = 0;
    mArea.DoEvalFreqtab(conv, &count, &mArea.mSumS, &mArea.mSumT, &mArea.mSumS2, &mArea.mSumT2, functions);
    mArea.mPixelCount = count;
    mArea.mHasData = true;
    // No counter outside this span was touched, so clearing it is enough and spares a pass over
    // the whole table.
    std::fill(mFreq + mExtremes.min, mFreq + mExtremes.max + 1, 0u);
}

// --- Evaluation ---------------------------------------------------------------------------

unsigned int CMArea::DoEvalFreqtab(CMeasureConv* conv, long* count, double* sumS, double* sumT, double* sumS2,
                                   double* sumT2, const CMarkerBaseList* functions) {
    // The evaluation reads the calling thread's table, so it must run on the thread that did the
    // counting, with mMinRaw and mMaxRaw set and in that order. It changes mMedRaw, mIsoState,
    // mIsoCoverage and the saturation fields directly; the sums go to the pointers, each of which
    // may be null.
    const std::uint32_t* freq = measure_detail::AreaTables::ForThisThread().Freq();
    // Coverage of isotherm 1: raw values v with lo - 1 <= v < hi.
    std::int64_t lo = 0;
    std::int64_t hi = 65535;
    bool isotherm = false;
    if (functions != nullptr) {
        bool active = false;
        const CMarkerBase* marker = functions->GetMarker(MFUNC_ISOTHERM, 1, active, nullptr);
        // An inactive isotherm takes no part: its type is only checked when it is active.
        const auto* iso = active ? dynamic_cast<const CMIsotherm*>(marker) : nullptr;
        if (iso != nullptr) {
            isotherm = true;
            // A limit is taken when the isotherm computes it (its calc mask has the kind).
            int signal = 0;
            const MFIsoType type = iso->GetType();
            if (type == MF_ISO_BELOW || type == MF_ISO_INTERVAL) {
                // signal starts with the present limit, so a call that does not write it leaves
                // the limit unchanged.
                signal = static_cast<int>(hi);
                iso->GetResultSignal(MFR_MAX, signal);
                hi = signal;
            }
            // The single limit of this type is read as MFR_MAX as well, but here it is the lower
            // bound.
            if (type == MF_ISO_ABOVE) {
                signal = static_cast<int>(lo);
                iso->GetResultSignal(MFR_MAX, signal);
                lo = signal;
            }
            if (type == MF_ISO_INTERVAL) {
                signal = static_cast<int>(lo);
                iso->GetResultSignal(MFR_MIN, signal);
                lo = signal;
            }
        }
    }
    // A named object that lives until the method returns, so it is in place during the conversions
    // by kelvinOf.
    LocalObjectParameters local(*this, conv);
    // Without a converter each temperature is 0. The clip result is dropped here, because
    // FinalCalc derives the states from the extremes and the median.
    const auto kelvinOf = [conv](std::uint32_t raw) {
        int clip = CMeasureConv::CLIP_NONE;
        return conv != nullptr ? conv->ImgToDblTemp(static_cast<long>(raw), &clip) : 0.0;
    };

    const std::uint32_t first = static_cast<std::uint32_t>(mMinRaw);
    const std::uint32_t last = static_cast<std::uint32_t>(mMaxRaw);
    // The raw sums are kept as integers and turned into doubles once at the end, so no rounding
    // builds up from block to block. The deviation later subtracts two large, close numbers and
    // would suffer from it.
    std::uint64_t n = 0;
    std::uint64_t exactS = 0;
    Uint128 exactS2 = 0;
    double sumKelvin = 0.0;
    double sumKelvin2 = 0.0;
    bool previousFull = false;
    double previousT1 = 0.0;
    // The pixel count of every block, for the median below.
    std::uint64_t blockCount[measure_detail::kRawValues / kBlock];
    // Blocks start at the lowest raw value found, not at multiples of 256. With first 1000 and
    // last 1299 they are 1000 to 1255 and 1256 to 1299, the second with len 44.
    for (std::uint32_t s0 = first; s0 <= last; s0 += kBlock) {
        const std::uint32_t len = std::min(kBlock, last + 1 - s0);
        // The block's count c, first moment m1 = sum of j f[j] and second moment m2 = sum of
        // j^2 f[j], by running sums from the top without a multiplication: with S_k the count
        // of the offsets k and above, m1 is the sum of S_k and m2 twice the sum of k S_k less
        // m1 (k from 1), and the sum of k S_k is the sum of the running sums of S.
        const std::uint32_t* const f = freq + s0;
        std::uint64_t suffix = 0;  // S_j
        std::uint64_t m1 = 0;      // S_j + ... + S_(len-1)
        std::uint64_t kS = 0;      // the running sum of m1
        // Four offsets at a time: with p1 .. p4 the running sums of their counts from the
        // top, the three sums advance by p4, 4 S + (p1 + p2 + p3 + p4) and 4 m1 + 10 S +
        // (4 p1 + 3 p2 + 2 p3 + p4), which shortens the chain from one step to the next.
        std::uint32_t j = len - 1;
        // Stops while j is at least 4, so f[j - 3] is never below offset 1. Offset 0 adds nothing
        // to either moment and enters only the count c.
        for (; j >= 4; j -= 4) {
            const std::uint64_t p1 = f[j];
            const std::uint64_t p2 = p1 + f[j - 1];
            const std::uint64_t p3 = p2 + f[j - 2];
            const std::uint64_t p4 = p3 + f[j - 3];
            kS += 4 * m1 + 10 * suffix + (4 * p1 + 3 * p2 + 2 * p3 + p4);
            m1 += 4 * suffix + (p1 + p2 + p3 + p4);
            suffix += p4;
        }
        // The one to three offsets left over, one at a time. For the counts 5, 1, 0, 2 the steps
        // give suffix 2, 2, 3, then m1 2, 4, 7 and kS 2, 6, 13. So c is 8, m1 is 7 = 1 + 2 * 3,
        // and m2 is 26 - 7 = 19 = 1 + 2 * 9.
        for (; j > 0; --j) {
            suffix += f[j];
            m1 += suffix;
            kS += m1;
        }
        const std::uint64_t c = suffix + f[0];
        const std::uint64_t m2 = 2 * kS - m1;
        // Written for empty blocks too. The array is not initialised, and the median search relies
        // on an entry for each block from first to last.
        blockCount[(s0 - first) / kBlock] = c;
        // No single counter can reach the limit unless its block's total does, so the search
        // through the block is rarely run. Blocks come in rising order, so a later find replaces
        // an earlier one.
        if (c >= kSaturation) {
            // A raw value that 65,535 pixels or more had; the highest one is kept.
            for (std::uint32_t k = len; k-- > 0;) {
                if (f[k] >= kSaturation) {
                    mSatRaw = static_cast<std::uint16_t>(s0 + k);
                    mSaturated = true;
                    break;
                }
            }
        }
        // Nothing was converted for an empty block, so the next block has no end temperature to
        // take over and must convert its own start.
        if (c == 0) {
            previousFull = false;
            continue;
        }
        // Each pixel's temperature on the straight line from T0 at s0 to T1 at the next
        // block's start; each block boundary is converted once.
        const double t0 = previousFull ? previousT1 : kelvinOf(s0);
        const double t1 = kelvinOf(s0 + len);
        const double dt = t1 - t0;
        const double dc = static_cast<double>(c);
        const double d1 = static_cast<double>(m1);
        const double d2 = static_cast<double>(m2);
        // The sum of t0 + dt * j / len over the pixels, written with the count and the moments.
        // With t0 300, t1 302.56 and len 256, two pixels at offset 100 have m1 200 and add 600 +
        // 2.56 * 200 / 256 = 602. The next line is the same for the squares, multiplied out.
        sumKelvin += dc * t0 + dt * d1 / len;
        sumKelvin2 += dc * t0 * t0 + dt * dt * d2 / (static_cast<double>(len) * len) + 2.0 * t0 * dt * d1 / len;
        n += c;
        // A pixel's raw value is s0 + j, so its sums follow from c, m1 and m2 in the same way. The
        // casts make the products of the squares run in 128 bits.
        exactS += c * s0 + m1;
        exactS2 += static_cast<Uint128>(c) * s0 * s0 + m2 + static_cast<Uint128>(2) * s0 * m1;
        previousFull = true;
        previousT1 = t1;
    }
    // Coverage: the pixels of raw values lo - 1 .. hi - 1, summed over that span or, when the
    // span holds most of the range (as it does without an isotherm), as n less the rest.
    const auto sum = [freq](std::int64_t from, std::int64_t to) {
        std::uint64_t total = 0;
        for (std::int64_t v = from; v <= to; ++v) {
            total += freq[v];
        }
        return total;
    };
    // Clamping to the range found also keeps lo - 1 from becoming the index -1. With limits 1000
    // and 1200 the values 999 to 1199 count, as far as the area has them.
    const std::int64_t coverFrom = std::max<std::int64_t>(lo - 1, first);
    const std::int64_t coverTo = std::min<std::int64_t>(hi - 1, last);
    std::uint64_t covered = 0;
    // The span is empty when the isotherm lies wholly outside the area's values; the coverage is
    // then 0.
    if (coverFrom <= coverTo) {
        // Adds up whichever part is shorter. A span that ends at first - 1 or starts at last + 1
        // runs from high to low, so sum returns 0 for it.
        covered = 2 * (coverTo - coverFrom) < static_cast<std::int64_t>(last - first)
                      ? sum(coverFrom, coverTo)
                      : n - sum(first, coverFrom - 1) - sum(coverTo + 1, last);
    }

    if (count != nullptr) {
        *count = static_cast<long>(n);
    }
    if (sumS != nullptr) {
        *sumS = static_cast<double>(exactS);
    }
    if (sumS2 != nullptr) {
        *sumS2 = static_cast<double>(exactS2);
    }
    if (sumT != nullptr) {
        *sumT = sumKelvin;
    }
    if (sumT2 != nullptr) {
        *sumT2 = sumKelvin2;
    }
    // A raw value that 65,535 pixels or more had marks the coverage as above.
    mIsoState = !isotherm ? MFR_STATE_UNDEF : mSaturated ? MFR_STATE_ABOVE : MFR_STATE_VALID;
    // Whole percent, rounded down: 2 of 3 pixels give 66.
    mIsoCoverage = n != 0 ? static_cast<std::uint16_t>(covered * 100 / n) : 0;
    if (n != 0) {
        // The upper median: the first raw value at which the running count exceeds n / 2,
        // found block by block and then inside its block.
        const std::uint64_t half = n / 2;
        std::uint64_t running = 0;
        std::uint32_t v = first;
        // Needs no end test, since the counts of all blocks add up to n, which is above half. For
        // two pixels of raw 10 and two of raw 11, half is 2; the count reaches only 2 at raw 10
        // and exceeds it at 11, so the median is 11.
        for (std::size_t b = 0; running + blockCount[b] <= half; ++b) {
            running += blockCount[b];
            v += kBlock;
        }
        // Inside the block, groups of eight counters first, then the value in the group.
        constexpr std::uint32_t kGroup = 8;
        // The bound keeps a group from reading past last. The group holding the median is not
        // added to running, so the search below can start at its first value.
        for (; v + kGroup <= last + 1; v += kGroup) {
            std::uint64_t group = 0;
            for (std::uint32_t k = 0; k < kGroup; ++k) {
                group += freq[v + k];
            }
            if (running + group > half) {
                break;
            }
            running += group;
        }
        for (; v <= last; ++v) {
            running += freq[v];
            if (running > half) {
                mMedRaw = static_cast<std::int32_t>(v);
                break;
            }
        }
    }
    return ERR_OK;
}

// Joins the states of the two extremes into one for the average. A valid state gives way to the
// other one, and so does an uncertain one, so minimum below and maximum valid give below.
MFR_RES_STATE_T CMArea::DoCombineMinMaxResstates(MFR_RES_STATE_T minState, MFR_RES_STATE_T maxState) {
    if (minState == MFR_STATE_VALID) {
        return maxState;
    }
    if (minState == maxState) {
        return minState;
    }
    if (maxState == MFR_STATE_VALID) {
        return minState;
    }
    if (minState == MFR_STATE_UNCERTAIN) {
        return maxState;
    }
    if (maxState == MFR_STATE_UNCERTAIN) {
        return minState;
    }
    // Clipped at both ends, the average may be off in either direction, so it is uncertain. Other
    // pairs that reach this point, such as minimum above with maximum below, give undefined.
    if (maxState == MFR_STATE_ABOVE && minState == MFR_STATE_BELOW) {
        return MFR_STATE_UNCERTAIN;
    }
    return MFR_STATE_UNDEF;
}

// Turns the sums of the last walk into results. It must follow Finish, as mHasData decides whether
// there are sums to use.
unsigned int CMArea::FinalCalc(CMeasureConv* conv, CMarkerBaseList* functions) {
    // The extremes' positions are not reset here; GetMxMnPos returns 0 for them because the states
    // are undefined. The base calculation is not run in this case.
    if (!mHasData) {
        mMaxRaw = mMinRaw = mMedRaw = 0;
        mMaxT = mMinT = mAvgT = mMedT = mSdevT = 0.0;
        mAvgS = mSdevS = 0.0;
        mMaxState = mMinState = mAvgState = mSdevState = mMedState = mIsoState = MFR_STATE_UNDEF;
        mRawMedian = 0;
        mRawValid = false;
        mPower = mPowerLoss = 0.0;
        mPowerValid = mPowerLossValid = false;
        return ERR_OK;
    }
    {
        // The enclosing braces end this object's life before the base calculation is called with
        // the same converter.
        LocalObjectParameters local(*this, conv);
        const auto convert = [conv](std::int32_t raw, CTemperature& kelvin, MFR_RES_STATE_T& state) {
            int clip = CMeasureConv::CLIP_NONE;
            kelvin = conv != nullptr ? conv->ImgToDblTemp(raw, &clip) : 0.0;
            state = ConvMCVvalState(clip);
        };
        // A corrected extreme replaces the counted one for temperature and state, while mMaxRaw
        // itself is kept for the raw result. 0 can stand for no correction because raw 0 is never
        // an extreme.
        convert(mCorrMaxRaw != 0 ? mCorrMaxRaw : mMaxRaw, mMaxT, mMaxState);
        convert(mCorrMinRaw != 0 ? mCorrMinRaw : mMinRaw, mMinT, mMinState);
        const double n = static_cast<double>(mPixelCount);
        if (mPixelCount > 0) {
            // The average temperature is the mean of the pixel temperatures, not the conversion of
            // mAvgS; the two differ where the conversion is not linear.
            mAvgS = mSumS / n;
            mAvgT = mSumT / n;
            // Uses the states set by the two conversions above, so they have to come first.
            mAvgState = DoCombineMinMaxResstates(mMinState, mMaxState);
            convert(mMedRaw, mMedT, mMedState);
        }
        if (mPixelCount > 1) {
            // The sample deviation (divisor n - 1); a radicand not above 0 gives 0.
            const double rawRadicand = (mSumS2 - mSumS * (mSumS / n)) / (n - 1.0);
            // Raw values 2 and 4 have the sums 6 and 20, so the radicand is (20 - 6 * 3) / 1 = 2
            // and the deviation about 1.41. For equal pixels rounding can push the radicand
            // slightly below 0, where the root would not be a number.
            mSdevS = rawRadicand > 0.0 ? std::sqrt(rawRadicand) : 0.0;
            const double tempRadicand = (mSumT2 - mSumT * (mSumT / n)) / (n - 1.0);
            mSdevT = tempRadicand > 0.0 ? std::sqrt(tempRadicand) : 0.0;
            // If pixels are cut off at the lower end, the true spread is wider than the computed
            // one, so below turns into above for the deviation. Other states carry over.
            mSdevState = mAvgState == MFR_STATE_BELOW ? MFR_STATE_ABOVE : mAvgState;
        } else {
            mSdevS = 0.0;
            mSdevT = 0.0;
            mSdevState = MFR_STATE_UNDEF;
        }
    }
    return CMeasureFunc::FinalCalc(conv, functions);
}

// Publishes the results that have nodes. States and temperatures come from GetResult, so the calc
// mask, the reference delta and the overrides apply to the nodes as they do to other readers. A
// result whose handles are incomplete is skipped.
unsigned int CMArea::CommitResult(bool quiet) {
    using V = VREX::CResourceValue;
    // Every write tells the node's subscribers unless the commit is quiet; the result nodes
    // themselves leave out a write of the value they hold.
    const bool notify = !quiet;
    auto put = [&](int handle, const V& value) { Publish(mpResult[handle], value, notify); };
    auto status = [](MFR_RES_STATE_T state) -> const V& { return StatusValue(state); };
    // The extremes: value, raw value, temperature, position and aggregate.
    auto extreme = [&](MFRidEnum kind, MFRidEnum posKind, int valid, int t, int s, int x, int y, int aggregate,
                       std::int32_t raw) {
        CTemperature temperature(0.0);
        MFR_RES_STATE_T state = MFR_STATE_UNDEF;
        // The three nodes are written together or not at all. Without them the state stays
        // undefined, and an aggregate written below then holds only the status.
        const bool values = mpResult[valid] != nullptr && mpResult[s] != nullptr && mpResult[t] != nullptr;
        if (values) {
            state = GetResult(kind, temperature);
            put(valid, status(state));
            put(s, V(static_cast<int>(raw)));
            put(t, V(temperature.Value(CTemperature::TEMP_UNIT_KELVIN)));
        }
        const V kelvin(temperature.Value(CTemperature::TEMP_UNIT_KELVIN));
        const char* text = GetStatusChar(state);
        int px = 0;
        int py = 0;
        if (mpResult[x] != nullptr && mpResult[y] != nullptr && GetMxMnPos(posKind, px, py) != 0) {
            put(x, V(px));
            put(y, V(py));
            // Numbers go into the text only in the valid state; another state, a delta to the
            // reference among them, gives the status alone. The text behind AsChar belongs to a
            // temporary that lives until the end of this statement, so the value has to be built
            // within it.
            put(aggregate, V((state == MFR_STATE_VALID ? BuildJson(px, py, kelvin, text) : BuildJson(text)).AsChar()));
        } else if (values && mpResult[aggregate] != nullptr) {
            put(aggregate, V((state == MFR_STATE_VALID ? BuildJson(kelvin, text) : BuildJson(text)).AsChar()));
        }
    };
    extreme(MFR_MAX, MFR_MAXPOS, kMaxValid, kMaxT, kMaxS, kMaxX, kMaxY, kMaxAggregate, mMaxRaw);
    extreme(MFR_MIN, MFR_MINPOS, kMinValid, kMinT, kMinS, kMinX, kMinY, kMinAggregate, mMinRaw);
    // The raw value is passed in, because the GetResult used here delivers the temperature only.
    // It is written whatever the state is.
    auto group = [&](MFRidEnum kind, int valid, int s, int t, const V& raw) {
        if (mpResult[valid] == nullptr || mpResult[s] == nullptr || mpResult[t] == nullptr) {
            return;
        }
        CTemperature temperature(0.0);
        const MFR_RES_STATE_T state = GetResult(kind, temperature);
        put(valid, status(state));
        put(s, raw);
        put(t, V(temperature.Value(CTemperature::TEMP_UNIT_KELVIN)));
    };
    group(MFR_AVG, kAvgValid, kAvgS, kAvgT, V(mAvgS));
    group(MFR_SDEV, kSdevValid, kSdevS, kSdevT, V(mSdevS));
    group(MFR_MEDIAN, kMedianValid, kMedianS, kMedianT, V(static_cast<int>(mMedRaw)));
    // The coverage is written whatever its state: no isotherm, no coverage.
    auto single = [&](MFRidEnum kind, int valid, int value, bool integer, bool always = false) {
        // These results have no temperature, so they are asked for with kelvin false. Unless
        // always is set, an undefined result updates only the status and the value node keeps its
        // last number.
        if (mpResult[valid] == nullptr || mpResult[value] == nullptr) {
            return;
        }
        double d = 0;
        const MFR_RES_STATE_T state = GetResult(kind, d, false);
        put(valid, status(state));
        if (always || state != MFR_STATE_UNDEF) {
            put(value, integer ? V(static_cast<int>(d)) : V(d));
        }
    };
    single(MFR_RAW_MEDIAN, kRawValid, kRawS, true);
    single(MFR_ISO, kIsoValid, kIsoCoverage, false, true);
    single(MFR_POWER, kPowerValid, kPower, false);
    single(MFR_POWER_LOSS, kPowerLossValid, kPowerLoss, false);
    if (mpResult[kDimValid] != nullptr) {
        double d = 0;
        put(kDimValid, status(GetResult(MFR_DIM_VALID, d, false)));
        const std::pair<MFRidEnum, int> dims[] = {{MFR_AREA, kDimArea},     {MFR_WIDTH, kDimWidth},
                                                  {MFR_HEIGHT, kDimHeight}, {MFR_LENGTH, kDimLength},
                                                  {MFR_RADIUS, kDimRadius}};
        for (const auto& [kind, handle] : dims) {
            // The call also fills d, so it has to come before the write, and the null test before
            // it avoids asking for a dimension without a node.
            if (mpResult[handle] != nullptr && GetResult(kind, d, false) != MFR_STATE_UNDEF) {
                put(handle, V(d));
            }
        }
    }
    return ERR_OK;
}

// Marks the results of a switched-off function as undefined. Only the status nodes are written;
// the value nodes keep their last numbers, so a reader must look at the status first.
unsigned int CMArea::CommitInactive() {
    for (int handle : {kMaxValid, kMinValid, kAvgValid, kSdevValid, kMedianValid, kRawValid, kIsoValid, kPowerValid,
                       kPowerLossValid, kDimValid}) {
        VREX::CServerResource* node = mpResult[handle];
        if (node == nullptr) {
            continue;
        }
        // Every step as the node's owner, whoever switched the function off (see PublishInactive).
        const VREX::CResource::USER_IDENT_T owner{node->OwnerUID(), 0};
        // The subscription attribute is off during the write and set again right after it; the
        // three steps must stay in this order, or the node would be left without the attribute.
        node->SetAttr(VREX::CResource::RES_ATTR_SUBSCR, VREX::CResource::RES_NOT_RECURSIVE,
                      VREX::CResource::RES_OP_CLEAR, &owner);
        node->SetAsOwner(VREX::CResourceValue(GetStatusWChar(MFR_STATE_UNDEF)), VREX::CResource::RES_WAIT_NONE, 0);
        node->SetAttr(VREX::CResource::RES_ATTR_SUBSCR, VREX::CResource::RES_NOT_RECURSIVE,
                      VREX::CResource::RES_OP_SET, &owner);
    }
    return ERR_OK;
}

// --- Results ------------------------------------------------------------------------------

MFR_RES_STATE_T CMArea::GetResult(MFRidEnum kind, double& value, bool kelvin) const {
    // First the kind selects its field and state, then the calc mask decides whether value is
    // filled, and last come the checks for the whole function. value is left untouched for a kind
    // that is not computed, so callers must look at the state.
    MFR_RES_STATE_T state = MFR_STATE_UNDEF;
    const CTemperature* temperature = nullptr;
    double raw = 0.0;
    bool dimension = false;
    switch (kind) {
    case MFR_VALUE:  // the line functions' value at their cursor; no other area has the kind
        temperature = &mValueT;
        raw = mValueRaw;
        state = mValueState;
        break;
    case MFR_MAX:
        temperature = &mMaxT;
        raw = mMaxRaw;
        state = mMaxState;
        break;
    case MFR_MIN:
        temperature = &mMinT;
        raw = mMinRaw;
        state = mMinState;
        break;
    case MFR_AVG:
        temperature = &mAvgT;
        raw = mAvgS;
        state = mAvgState;
        break;
    case MFR_MEDIAN:
        temperature = &mMedT;
        raw = mMedRaw;
        state = mMedState;
        break;
    default:
        break;
    }
    if (temperature != nullptr) {
        if (!HasBit(mCalcMask, kind)) {
            state = MFR_STATE_UNDEF;
        } else if (kelvin) {
            value = temperature->Value(CTemperature::TEMP_UNIT_KELVIN);
            double delta = 0.0;
            // The reference delta is a temperature, so it is added only to kelvin values; raw
            // values are returned unchanged with their own state.
            if (GetReferenceDeltaToAdd(delta)) {
                value += delta;
                state = MFR_STATE_DELTA;
            }
        } else {
            value = raw;
        }
    } else if (kind == MFR_SDEV && HasBit(mCalcMask, MFR_SDEV)) {
        // No reference delta here: shifting all pixels by the same amount does not change their
        // spread.
        value = kelvin ? mSdevT.Value(CTemperature::TEMP_UNIT_KELVIN) : mSdevS;
        state = mSdevState;
    } else if (kind == MFR_RAW_MEDIAN && HasBit(mCalcMask, MFR_RAW_MEDIAN) && !kelvin && mRawValid) {
        // The raw median has no temperature, so asking for kelvin leaves it undefined; the powers
        // and dimensions below behave the same way.
        value = mRawMedian;
        state = MFR_STATE_VALID;
    } else if (kind == MFR_ISO && HasBit(mCalcMask, MFR_ISO)) {
        value = mIsoCoverage;
        state = mIsoState;
    } else if ((kind == MFR_POWER || kind == MFR_POWER_LOSS) && HasBit(mCalcMask, kind) && !kelvin &&
               (kind == MFR_POWER ? mPowerValid : mPowerLossValid)) {
        value = kind == MFR_POWER ? mPower : mPowerLoss;
        state = MFR_STATE_VALID;
    } else if ((kind == MFR_DIM_VALID || (kind >= MFR_AREA && kind <= MFR_RADIUS)) &&
               HasBit(mCalcMask, MFR_DIM_VALID) && !kelvin) {
        dimension = true;
        // Bit 0 says that dimensions exist, bit 1 that they are exact. Flags 0 give undefined, 1
        // approximate and 3 valid; bit 1 without bit 0 counts as undefined.
        state = (mDimFlags & 1) == 0 ? MFR_STATE_UNDEF : (mDimFlags & 2) != 0 ? MFR_STATE_VALID : MFR_STATE_APPROX;
        switch (kind) {
        case MFR_AREA:
            value = mDimArea;
            break;
        case MFR_HEIGHT:
            value = mDimHeight;
            break;
        case MFR_WIDTH:
            value = mDimWidth;
            break;
        case MFR_LENGTH:
            value = mDimLength;
            break;
        case MFR_RADIUS:
            value = mDimRadius;
            break;
        default:
            value = 0.0;
            break;
        }
    }
    // Comes after the selection, so outside replaces whatever state was found, even that of a kind
    // that is not computed.
    if (!IsInImage()) {
        state = MFR_STATE_OUTSIDE;
    }
    // Dimensions describe the geometry of the area, and their state is returned without the
    // override applied to the measured results.
    return dimension ? state : ApplyResultOverride(state);
}

MFR_RES_STATE_T CMArea::GetResult(MFRidEnum kind, CTemperature& value) const {
    MFR_RES_STATE_T state = MFR_STATE_UNDEF;
    const CTemperature* temperature = nullptr;
    switch (kind) {
    case MFR_VALUE:
        temperature = &mValueT;
        state = mValueState;
        break;
    case MFR_MAX:
        temperature = &mMaxT;
        state = mMaxState;
        break;
    case MFR_MIN:
        temperature = &mMinT;
        state = mMinState;
        break;
    case MFR_AVG:
        temperature = &mAvgT;
        state = mAvgState;
        break;
    case MFR_MEDIAN:
        temperature = &mMedT;
        state = mMedState;
        break;
    case MFR_SDEV:
        temperature = &mSdevT;
        state = mSdevState;
        break;
    default:
        break;
    }
    // Covers kinds without a temperature as well as those switched off in the calc mask; value is
    // not written for either.
    if (temperature == nullptr || !HasBit(mCalcMask, kind)) {
        state = MFR_STATE_UNDEF;
    } else {
        value = *temperature;
        double delta = 0.0;
        // With a maximum of 310 K and a delta of -300 the value becomes 10 and the state delta.
        // The deviation is left out, as a shift does not change it.
        if (kind != MFR_SDEV && GetReferenceDeltaToAdd(delta)) {
            value = static_cast<double>(*temperature) + delta;
            state = MFR_STATE_DELTA;
        }
    }
    if (!IsInImage()) {
        state = MFR_STATE_OUTSIDE;
    }
    return ApplyResultOverride(state);
}

// Returns 1 when the position can be used and 0 otherwise. The position has its own bit in the
// calc mask, but its validity follows the state of the extreme, so x and y may be written although
// the return is 0.
unsigned int CMArea::GetMxMnPos(MFRidEnum kind, int& x, int& y) const {
    if (kind == MFR_MAXPOS && HasBit(mCalcMask, MFR_MAXPOS)) {
        x = mMaxPos.x;
        y = mMaxPos.y;
        return mMaxState != MFR_STATE_UNDEF ? 1 : 0;
    }
    if (kind == MFR_MINPOS && HasBit(mCalcMask, MFR_MINPOS)) {
        x = mMinPos.x;
        y = mMinPos.y;
        return mMinState != MFR_STATE_UNDEF ? 1 : 0;
    }
    return 0;
}

// --- Geometry of the lens -----------------------------------------------------------------

void CMArea::GetFOVAndFOVPixels(const CBasicImageData* data, float& fov, int& fovPixels) {
    // On null data, and on an unknown orientation further down, both outputs are left untouched,
    // so callers must give them start values that they can recognise.
    if (data == nullptr) {
        return;
    }
    const GEOMETRIC_INFO_T& geometry = *data->GetGeometricInfo();
    const CALIB_INFO_T& info = *data->GetCalibInfo();
    const int smaller = std::min(geometry.imageWidth, geometry.imageHeight);
    const int larger = std::max(geometry.imageWidth, geometry.imageHeight);
    // Decides which image side the lens angle belongs to. For 640 x 480 pixels, 2 gives 480 and 1
    // gives 640; with 0 the beginning of the camera name decides.
    switch (info.lensHFoVOrientation) {
    case 2:
        fovPixels = smaller;
        break;
    case 1:
        fovPixels = larger;
        break;
    case 0: {
        // One byte longer than the field and zeroed, so the copy is terminated even if the name
        // fills the field completely.
        char name[sizeof info.cameraName + 1] = {};
        std::copy(info.cameraName, info.cameraName + sizeof info.cameraName, name);
        fovPixels = strncasecmp(name, "Kestro", 6) == 0 ? smaller : larger;
        break;
    }
    default:
        VREX::SysLogExt::PrintF(2, "%s: Unknown HFoVOrientation: %d",
                                "void CMArea::GetFOVAndFOVPixels(CBasicImageData *, float &, int &)",
                                static_cast<int>(info.lensHFoVOrientation));
        return;
    }
    fov = info.lensHFoV;
}

// Computes the side of the square that one pixel covers at the object, in the unit of the
// distance. On false, side and flags are unchanged.
bool CMArea::GetPixelSide(const CBasicImageData* data, double& side, std::uint16_t& flags) {
    if (data == nullptr || mpContainer == nullptr) {
        return false;
    }
    // A distance set for this function takes precedence over the one in the image's object
    // parameters.
    const double distance = (mLocalParMask & kLocalDistance) != 0 ? mLocalDistance
                                                                    : data->GetObjectParameters()->objectDistance;
    const CDistanceInfoData* info = mpContainer->GetDistanceInfoData(mSysimgType);
    bool found = false;
    const auto* scalar =
        info != nullptr ? dynamic_cast<const CDISourceScalar*>(info->GetDISource(DI_SOURCE_SCALAR, 1, found)) : nullptr;
    // Written as a negation so that a distance that is not a number is refused as well.
    if (scalar == nullptr || !found || !(distance > 0.0)) {
        return false;
    }
    // A negative start value cannot equal the distance, which is above 0 here, so the comparison
    // below fails if no source distance is delivered.
    float sourceDistance = -1.0f;
    short x = 0;
    short y = 0;
    scalar->GetDistance(sourceDistance, x, y);
    unsigned short valid = 0;
    scalar->GetValid(valid);
    float fov = 0.0f;
    int fovPixels = 0;
    GetFOVAndFOVPixels(data, fov, fovPixels);
    // Catches the cases in which GetFOVAndFOVPixels left the start values in place, and prevents a
    // division by 0.
    if (!(fov > 0.0f) || fovPixels < 1) {
        return false;
    }
    // Half the angle in radians gives half the scene width. An angle of 90 degrees at distance 1
    // over 640 pixels gives 2 * 1 * 1 / 640 = 0.003125.
    side = 2.0 * std::tan(fov / 2.0 * kPi / 180.0) * distance / fovPixels;
    // The flags follow the meaning that GetResult gives to mDimFlags: 1 is approximate, 3 is
    // valid. The result is approximate only if the source reports valid as 0 and the distance used
    // is exactly the source's; a different distance counts as valid.
    flags = valid == 0 && distance == static_cast<double>(sourceDistance) ? 1 : 3;
    return true;
}

// --- JSON ---------------------------------------------------------------------------------

namespace {

// Declared on its own because the format attribute, which lets the compiler check the arguments,
// is not accepted at this place on a definition.
CText Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats twice: the first pass only measures the length, the second writes into a string of that
// size, so no text is cut off.
CText Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    // The first pass uses up its argument list, so the second needs a copy made beforehand.
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    // A negative length reports a formatting error and gives an empty string.
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    // The size is one more than the text because vsnprintf counts the final zero, which lands on
    // the string's own terminator.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return CText(text.c_str());
}

}  // namespace

// T is written without quotes, as a JSON number, while the status is quoted, as in {"x":12, "y":5,
// "T":300.5, "valid":"..."}. A null status becomes an empty text, since %s must not be given null.
CText BuildJson(int x, int y, VREX::CResourceValue temperature, const char* valid) {
    return Format("{\"x\":%d, \"y\":%d, \"T\":%s, \"valid\":\"%s\"}", x, y,
                  temperature.GetAsAscii(true).AsChar(), valid != nullptr ? valid : "");
}

CText BuildJson(VREX::CResourceValue temperature, const char* valid) {
    return Format("{\"T\":%s, \"valid\":\"%s\"}", temperature.GetAsAscii(true).AsChar(),
                  valid != nullptr ? valid : "");
}

// The form for a result without usable numbers: x, y and T are left out rather than written as 0,
// so a reader cannot take them for measured values.
CText BuildJson(const char* valid) {
    return Format("{\"valid\":\"%s\"}", valid != nullptr ? valid : "");
}
