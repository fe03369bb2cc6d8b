/*
 * Tests the objects that filters pass along: the frame id in the Object base, byte buffers that
 * are owned or merely attached, a wrapper around a single value, and lookups in a detection box.
 * Ownership is checked by comparing buffer addresses, which shows whether bytes were moved, copied
 * or only referred to.
 */
#include "core/filterchain/interfaces/detection/AiDetectionBox.h"
#include "core/filterchain/BinaryDataObject.h"
#include "core/filterchain/Object.h"
#include "core/filterchain/WrappedObject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quarn::filterChain {
namespace {

TEST(Object, NewObjectsHaveZeroIdentityAndCompareEqual) {
    Object const a;
    Object const b;
    EXPECT_EQ(a.getFrameId(), FrameId{});
    EXPECT_EQ(a.getFrameId(), b.getFrameId());
}

TEST(Object, SetDirtyAdvancesIndexAndStampsNow) {
    Object object;
    object.setFrameId(toFrameIdNow(5));
    FrameId const before = object.getFrameId();
    object.setDirty();
    EXPECT_EQ(object.getFrameIndex(), 6u);
    EXPECT_GE(object.getFrameId().timeStamp, before.timeStamp);

    // The largest index wraps to 0, as it does in nextFrameId().
    object.setFrameIndex(UINT64_MAX);
    object.setDirty();
    EXPECT_EQ(object.getFrameIndex(), 0u);
}

TEST(Object, CopiesCarryTheFrameId) {
    Object original;
    original.setFrameId(toFrameIdNow(9));
    Object const copy = original;
    EXPECT_EQ(copy.getFrameId(), original.getFrameId());
    // Renews the time stamp only; the index stays at 9, unlike after setDirty().
    original.updateTimeStamp();
    EXPECT_EQ(original.getFrameIndex(), 9u);
}

TEST(BinaryDataObject, OwnsTheBytesItIsGiven) {
    std::vector<std::uint8_t> bytes(10, 7);
    // Taken before the move, since moving a vector hands over its buffer and keeps the address.
    auto const* address = bytes.data();
    BinaryDataObject object(std::move(bytes));
    EXPECT_EQ(object.getBytes().size(), 10u);
    EXPECT_EQ(object.getBytes().data(), address);
    EXPECT_EQ(object.getOwnedBytes().data(), address);
    EXPECT_EQ(object.getOwnedBytes().size(), 10u);
    EXPECT_EQ(object.getFrameIndex(), 0u);
    // Construction stamps the object with a time but leaves the index at 0, so it differs from a
    // default id.
    EXPECT_NE(object.getFrameId().timeStamp, FrameId::TimePoint{});

    BinaryDataObject const copy = object;
    ASSERT_EQ(copy.getBytes().size(), 10u);
    // A copy gets a buffer of its own, so its view must not point into the original.
    EXPECT_NE(copy.getBytes().data(), address);
    EXPECT_EQ(copy.getBytes()[9], 7);
}

TEST(BinaryDataObject, AttachedBytesAreNotCopiedAndCopiesOfThemHaveNone) {
    std::uint8_t outside[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The object only refers to the array, which has to outlive it; the empty owned bytes tell
    // this case from the owning one.
    BinaryDataObject attached = BinaryDataObject::attachTo(outside);
    EXPECT_EQ(attached.getBytes().data(), outside);
    EXPECT_EQ(attached.getBytes().size(), 10u);
    EXPECT_TRUE(attached.getOwnedBytes().empty());

    // Copying doesn't carry the reference over, so a copy can't outlast memory it doesn't own.
    // Moving does, and empties the source.
    BinaryDataObject const copy = attached;
    EXPECT_TRUE(copy.getBytes().empty());

    BinaryDataObject moved = std::move(attached);
    EXPECT_EQ(moved.getBytes().data(), outside);
    EXPECT_TRUE(attached.getBytes().empty());  // NOLINT: a moved-from object is left without bytes
}

TEST(BinaryDataObject, SelfAssignmentKeepsTheBytes) {
    BinaryDataObject object(std::vector<std::uint8_t>{1, 2, 3});
    BinaryDataObject& alias = object;
    object = alias;
    ASSERT_EQ(object.getBytes().size(), 3u);
    // After the assignment the view must still refer to the object's own storage.
    EXPECT_EQ(object.getBytes().data(), object.getOwnedBytes().data());
    EXPECT_EQ(object.getBytes()[2], 3);
}

TEST(WrappedObject, CarriesItsValueAndLeavesWhatItPointsToAlone) {
    std::vector<int> results{1, 2};
    {
        // The wrapped value is the pointer itself, so the push_back reaches the vector outside.
        WrappedObject<std::vector<int>*> wrapped(&results);
        wrapped.get()->push_back(3);
        Object const& asObject = wrapped;
        EXPECT_EQ(asObject.getFrameId(), FrameId{});
    }
    EXPECT_EQ(results.size(), 3u);  // still alive after the wrapper's end (ASan checks)
}

TEST(AiDetectionBox, FeatureLookupsFindTheFirstOfAType) {
    AiDetectionBox box;
    box.features.push_back({"mask", 0.9f, AiFeatureType::mask, {{-1, -1}}});
    box.features.push_back({"leftEyeOuter", 0.0f, AiFeatureType::leftEyeOuter, {{10, 20}}});
    box.features.push_back({"chin", 0.0f, AiFeatureType::chin, {}});
    box.features.push_back({"leftEyeOuter", 0.0f, AiFeatureType::leftEyeOuter, {{30, 40}}});

    EXPECT_FALSE(getFeaturePoint(AiFeatureType::nose, box).has_value());
    EXPECT_FALSE(getFeature(AiFeatureType::nose, box).has_value());
    // A stored point of (-1, -1) is returned as it is, not treated as absent.
    EXPECT_EQ(getFeaturePoint(AiFeatureType::mask, box).value(), cv::Point(-1, -1));
    // Two features share this type; the one added first wins, so (30, 40) is never returned.
    EXPECT_EQ(getFeaturePoint(AiFeatureType::leftEyeOuter, box).value(), cv::Point(10, 20));
    EXPECT_FALSE(getFeaturePoint(AiFeatureType::chin, box).has_value());  // a feature without points
    ASSERT_TRUE(getFeature(AiFeatureType::mask, box).has_value());
    EXPECT_FLOAT_EQ(getFeature(AiFeatureType::mask, box)->value, 0.9f);
    // Has no expectation of its own; it only has to run on a box that includes a feature without
    // points.
    logData(box);
}

}  // namespace
}  // namespace quarn::filterChain
