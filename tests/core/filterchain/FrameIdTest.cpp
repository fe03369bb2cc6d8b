/*
 * Pins down how frame ids compare and how new ones are derived: equality covers both time stamp
 * and index, and the index wraps instead of overflowing.
 */
#include "core/filterchain/FrameId.h"

#include <limits>

#include <gtest/gtest.h>

namespace quarn::filterChain {
namespace {

TEST(FrameId, DefaultIdsCompareEqual) {
    EXPECT_EQ(FrameId{}, FrameId{});
    EXPECT_FALSE(FrameId{} != FrameId{});
}

TEST(FrameId, BothFieldsTakePartInComparison) {
    const FrameId id = toFrameIdNow(4);
    FrameId otherIndex = id;
    otherIndex.frameIndex = 5;
    FrameId otherTime = id;
    // One nanosecond is enough to make two ids with the same index differ.
    otherTime.timeStamp += std::chrono::nanoseconds(1);
    EXPECT_NE(id, otherIndex);
    EXPECT_NE(id, otherTime);
    EXPECT_EQ(id, FrameId(id));
}

TEST(FrameId, NextIdAdvancesIndexAndTime) {
    const FrameId id = toFrameIdNow(7);
    const FrameId next = nextFrameId(id);
    EXPECT_EQ(next.frameIndex, 8u);
    // Not strictly greater, because two clock readings in a row may be equal.
    EXPECT_GE(next.timeStamp, id.timeStamp);
}

TEST(FrameId, NextIdWrapsAtTheLargestIndex) {
    const FrameId last{FrameId::TimePoint{}, std::numeric_limits<std::uint64_t>::max()};
    EXPECT_EQ(nextFrameId(last).frameIndex, 0u);
}

TEST(FrameId, UpdatedTimeStampKeepsIndex) {
    const FrameId id{FrameId::TimePoint{}, 3};
    const FrameId updated = updatedTimeStamp(id);
    EXPECT_EQ(updated.frameIndex, 3u);
    // Strictly greater can be asked for here, since the start value is the clock's epoch.
    EXPECT_GT(updated.timeStamp, id.timeStamp);
    EXPECT_NE(updated, id);
}

}  // namespace
}  // namespace quarn::filterChain
