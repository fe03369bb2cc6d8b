// The fields that the area, spot, difference and isotherm functions add to the function base, in
// the order each declares them: each list starts right behind the base's fields and has nothing
// else between its members.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMDiff.h"
#include "legacy/measure/CMIsotherm.h"
#include "legacy/measure/CMSpot.h"
#include "tests/legacy/measure/MeasureTestSupport.h"
#include "tests/support/MemberLayout.h"

using quarn::test::MemberPlace;
using quarn::test::memberPlace;

// The fields in the order in which CMArea declares them. The test depends on this order and on
// there being no gaps: a field added to the class needs an entry at the same place here, and a
// field moved there has to move here too.
struct CMAreaLayout {
    static std::vector<MemberPlace> members(const CMArea& a) {
        // The first entry matters twice: it opens the list and is the one measured against the end
        // of the base. The text of each entry is what a failure message shows.
        return {memberPlace("mPixelCount", a.mPixelCount),
                memberPlace("mSumS", a.mSumS),
                memberPlace("mSumT", a.mSumT),
                memberPlace("mSumS2", a.mSumS2),
                memberPlace("mSumT2", a.mSumT2),
                memberPlace("mHasData", a.mHasData),
                memberPlace("mValueRaw", a.mValueRaw),
                memberPlace("mValueT", a.mValueT),
                memberPlace("mValueState", a.mValueState),
                memberPlace("mMaxRaw", a.mMaxRaw),
                memberPlace("mMaxT", a.mMaxT),
                memberPlace("mMaxState", a.mMaxState),
                memberPlace("mMaxPos", a.mMaxPos),
                memberPlace("mMinRaw", a.mMinRaw),
                memberPlace("mMinT", a.mMinT),
                memberPlace("mMinState", a.mMinState),
                memberPlace("mMinPos", a.mMinPos),
                memberPlace("mAvgS", a.mAvgS),
                memberPlace("mAvgT", a.mAvgT),
                memberPlace("mAvgState", a.mAvgState),
                memberPlace("mSdevS", a.mSdevS),
                memberPlace("mSdevT", a.mSdevT),
                memberPlace("mSdevState", a.mSdevState),
                memberPlace("mMedRaw", a.mMedRaw),
                memberPlace("mMedT", a.mMedT),
                memberPlace("mMedState", a.mMedState),
                memberPlace("mIsoCoverage", a.mIsoCoverage),
                memberPlace("mIsoState", a.mIsoState),
                memberPlace("mRawMedian", a.mRawMedian),
                memberPlace("mRawValid", a.mRawValid),
                memberPlace("mPower", a.mPower),
                memberPlace("mPowerLoss", a.mPowerLoss),
                memberPlace("mPowerValid", a.mPowerValid),
                memberPlace("mPowerLossValid", a.mPowerLossValid),
                memberPlace("mDimArea", a.mDimArea),
                memberPlace("mDimHeight", a.mDimHeight),
                memberPlace("mDimWidth", a.mDimWidth),
                memberPlace("mDimLength", a.mDimLength),
                memberPlace("mDimRadius", a.mDimRadius),
                memberPlace("mDimFlags", a.mDimFlags),
                memberPlace("mCorrMaxRaw", a.mCorrMaxRaw),
                memberPlace("mCorrMinRaw", a.mCorrMinRaw),
                memberPlace("mSatRaw", a.mSatRaw),
                memberPlace("mSaturated", a.mSaturated),
                memberPlace("mRawCount", a.mRawCount),
                memberPlace("mTtabInitCount", a.mTtabInitCount),
                memberPlace("result nodes", a.mpResult),
                memberPlace("mpCorrection", a.mpCorrection)};
    }
};

// Follows the declaration order of CMSpot. The labels are free text and may differ from the field
// names; the address and alignment of the field are what is checked.
struct CMSpotLayout {
    static std::vector<MemberPlace> members(const CMSpot& s) {
        return {memberPlace("x", s.mX),
                memberPlace("y", s.mY),
                memberPlace("defaultX", s.mDefaultX),
                memberPlace("defaultY", s.mDefaultY),
                memberPlace("rawValue", s.mRawValue),
                memberPlace("value", s.mValue),
                memberPlace("state", s.mState),
                memberPlace("rawResult", s.mRawResult),
                memberPlace("rawResultValid", s.mRawResultValid),
                memberPlace("sample", s.mSample),
                memberPlace("result handles", s.mpHandles),
                memberPlace("correction library", s.mpCorrection)};
    }
};

// The two terms of the array are entered one by one, which makes mTerms[0] the field that is held
// against the end of the base.
struct CMDiffLayout {
    static std::vector<MemberPlace> members(const CMDiff& d) {
        return {memberPlace("term 0", d.mTerms[0]), memberPlace("term 1", d.mTerms[1]),
                memberPlace("value", d.mValue),     memberPlace("state", d.mState),
                memberPlace("valueValid", d.mpValid), memberPlace("valueT", d.mpValueT)};
    }
};

// The results of the upper and lower limit come first, then the limits themselves. Swapping two
// fields of equal size in the class changes no sizes, but it does change the addresses, so the
// list notices it.
struct CMIsothermLayout {
    static std::vector<MemberPlace> members(const CMIsotherm& i) {
        return {memberPlace("highResultSignal", i.mHighResultSignal),
                memberPlace("highResultT", i.mHighResultT),
                memberPlace("highState", i.mHighState),
                memberPlace("lowResultSignal", i.mLowResultSignal),
                memberPlace("lowResultT", i.mLowResultT),
                memberPlace("lowState", i.mLowState),
                memberPlace("highSignal", i.mHighSignal),
                memberPlace("lowSignal", i.mLowSignal),
                memberPlace("highT", i.mHighT),
                memberPlace("lowT", i.mLowT),
                memberPlace("isoType", i.mIsoType),
                memberPlace("isoAttr", i.mIsoAttr),
                memberPlace("isoColor", i.mIsoColor),
                memberPlace("changedMode", i.mChangedMode),
                memberPlace("initHighT", i.mInitHighT),
                memberPlace("initLowT", i.mInitLowT),
                memberPlace("ycbcr", i.mYCbCr),
                memberPlace("convInitCount", i.mConvInitCount),
                memberPlace("resource handles", i.mpHandles)};
    }
};

namespace {

// Where the first field a class adds lies: within the base's size rounded up to that field's
// alignment, so that nothing of the class's own stands before it.
template <typename Base, typename Derived>
::testing::AssertionResult FirstBehind(const Derived& object, const MemberPlace& first) {
    // The distance from the start of the complete object to the field, in bytes. Both addresses
    // must come from the same object, so the places have to be taken from the object passed here.
    const std::size_t offset = first.address - reinterpret_cast<std::uintptr_t>(&object);
    // Rounds the base's size up to the next multiple of the field's alignment; the integer
    // division drops the remainder. A base of 100 bytes and an alignment of 8 give (100 + 7) / 8 *
    // 8 = 104. With a size of 104 the result stays 104.
    const std::size_t limit = (sizeof(Base) + first.alignment - 1) / first.alignment * first.alignment;
    // A smaller offset is accepted, since a compiler may place a derived class's first field in
    // the unused bytes at the end of its base. In the example above an offset of 104 passes, while
    // 112 means that something of 8 bytes stands in between.
    if (offset > limit) {
        return ::testing::AssertionFailure() << first.name << " lies at " << offset << ", beyond the base's "
                                             << limit;
    }
    return ::testing::AssertionSuccess();
}

// Base has to be named by the caller, as it cannot be deduced from the arguments; Derived is
// deduced. The list must not be empty, because its first element is read without a check.
template <typename Base, typename Derived>
::testing::AssertionResult LaidOut(const Derived& object, const std::vector<MemberPlace>& members) {
    const ::testing::AssertionResult first = FirstBehind<Base>(object, members.front());
    // The start is judged first. If it is wrong, that message is returned and the order is not
    // looked at; otherwise the result is that of the order check.
    return first ? quarn::test::inDeclaredOrder(members) : first;
}

TEST(MeasureFunctionLayout, EachClassAddsItsFieldsInTheirOrderBehindItsBase) {
    // A box stands in for CMArea, whose fields it inherits, and converts to the reference that
    // CMAreaLayout takes. The null pointers suffice because nothing is measured: the test looks at
    // where the fields lie, not at what they hold.
    const CMBox box(nullptr, nullptr, mtest::kMain, nullptr, 1, 0, 0, 4, 4, nullptr);
    // The base named here is CMeasureFunc, not CMArea, because the list holds the fields that
    // CMArea itself adds to the function base.
    EXPECT_TRUE(LaidOut<CMeasureFunc>(box, CMAreaLayout::members(box)));
    const CMSpot spot;
    EXPECT_TRUE(LaidOut<CMeasureFunc>(spot, CMSpotLayout::members(spot)));
    const CMDiff diff;
    EXPECT_TRUE(LaidOut<CMeasureFunc>(diff, CMDiffLayout::members(diff)));
    const CMIsotherm isotherm;
    EXPECT_TRUE(LaidOut<CMeasureFunc>(isotherm, CMIsothermLayout::members(isotherm)));
}

}  // namespace
