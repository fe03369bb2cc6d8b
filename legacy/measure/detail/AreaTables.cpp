/*
 * Keeps per-thread working memory for walks over raw values: a counter table and a cache of
 * temperatures with their fourth powers. The arrays are allocated on first need. A walk binds the
 * cache to its converter before reading from it, and entries are then converted one by one as they
 * are asked for.
 */
#include "legacy/measure/detail/AreaTables.h"

#include <algorithm>
#include <cstring>

#include "legacy/systemimage/CMeasureConv.h"

namespace measure_detail {

AreaTables& AreaTables::ForThisThread() {
    thread_local AreaTables tables;
    return tables;
}

std::uint32_t* AreaTables::Freq() {
    if (mFreq == nullptr) {
        mFreq = std::make_unique<std::uint32_t[]>(kRawValues);  // zero-filled
    }
    return mFreq.get();
}

void PowerCache::Bind(const CMeasureConv& conv) {
    OBJECT_PAR_T objPar{};
    const bool hasObjPar = conv.GetObjPar(objPar);
    // A null mState means nothing was ever bound, so even matching default fields cannot pass for
    // a filled cache.
    const bool same = mState != nullptr && mSerial == conv.GetSerial() && mInitCount == conv.GetInitCount() &&
                      hasObjPar == mHasObjPar && std::memcmp(&objPar, &mObjPar, sizeof objPar) == 0;
    if (same) {
        return;
    }
    if (mState == nullptr) {
        mKelvin = std::make_unique<float[]>(kRawValues);
        mKelvin4 = std::make_unique<float[]>(kRawValues);
        mState = std::make_unique<std::uint8_t[]>(kRawValues);
    } else {
        // Clearing the states is enough: Get overwrites a stale temperature before reading it.
        std::fill(mState.get(), mState.get() + kRawValues, std::uint8_t{0});
    }
    mSerial = conv.GetSerial();
    mInitCount = conv.GetInitCount();
    mObjPar = objPar;
    mHasObjPar = hasObjPar;
}

// Bind must have run first, since it allocates the arrays indexed here.
void PowerCache::Get(const CMeasureConv& conv, std::uint16_t raw, float& kelvin, float& kelvin4, bool& clipped) {
    if (mState[raw] == 0) {
        int clip = CMeasureConv::CLIP_NONE;
        const float t = static_cast<float>(conv.ImgToDblTemp(raw, &clip));
        mKelvin[raw] = t;
        mKelvin4[raw] = static_cast<float>(static_cast<double>(t) * t * t * t);
        mState[raw] = clip == CMeasureConv::CLIP_INSIDE ? 1 : 2;
    }
    kelvin = mKelvin[raw];
    kelvin4 = mKelvin4[raw];
    clipped = mState[raw] != 1;
}

}  // namespace measure_detail
