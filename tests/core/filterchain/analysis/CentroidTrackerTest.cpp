/*
 * Checks how detections in successive frames are given stable object ids. Each step hands one
 * frame of points to a tracker and gets back a map from the detection's own index to the object
 * id, so expected answers read as index, then id. A tracker carries its objects and its next free
 * id from frame to frame, so the order of the steps within a test matters; the table cases each
 * start with a new tracker.
 */
#include "core/filterchain/analysis/CentroidTracker.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace quarn::filterChain {
namespace {

using Answer = std::map<int, int>;

Answer step(CentroidTracker& tracker, std::vector<CentroidInput> const& detections) {
    return tracker.update(quarn::span<CentroidInput const>(detections.data(), detections.size()));
}

CentroidInput at(int index, int x, int y) { return CentroidInput{index, quarn::Point{x, y}}; }

TEST(CentroidTracker, ObjectsMovingFivePixelsKeepTheirIdsAndAJumpGetsANewOne) {
    CentroidTracker tracker;
    EXPECT_EQ(step(tracker, {at(0, 100, 100), at(1, 300, 200), at(2, 50, 400)}), (Answer{{0, 0}, {1, 1}, {2, 2}}));
    for (int frame = 1; frame <= 20; ++frame) {
        // The offset runs from 5 to 100, so object 0 ends at (200, 100), object 1 at (300, 100)
        // and object 2 at (150, 400).
        const int d = 5 * frame;
        // Reported in another order each frame: the ids follow the positions.
        EXPECT_EQ(step(tracker, {at(7, 50 + d, 400), at(8, 100 + d, 100), at(9, 300, 200 - d)}),
                  (Answer{{7, 2}, {8, 0}, {9, 1}}))
            << "frame " << frame;
    }
    // Object 0 jumps by 31 pixels: it no longer matches and the detection is a new object.
    EXPECT_EQ(step(tracker, {at(0, 200 + 31, 100)}), (Answer{{0, 3}}));
}

TEST(CentroidTracker, EdgeCases) {
    struct Case {
        const char* name;
        std::vector<std::vector<CentroidInput>> frames;
        Answer lastAnswer;
    };
    // The default limit of 30 pixels is exclusive: (30, 0) lies at exactly 30, while (18, 23) lies
    // at √(324 + 529) ≈ 29.2. In the last case the coordinate differences reach 4000000000, which
    // a 32-bit int cannot hold.
    const Case cases[] = {
        {"exactly the distance limit away: a new object", {{at(0, 0, 0)}, {at(0, 30, 0)}}, {{0, 1}}},
        {"just inside the limit: matched", {{at(0, 0, 0)}, {at(0, 18, 23)}}, {{0, 0}}},
        {"equal distances: the earlier detection", {{at(0, 10, 10)}, {at(1, 15, 10), at(2, 5, 10)}},
         {{1, 0}, {2, 1}}},
        {"two objects want one detection: the older wins, the other takes its next nearest",
         {{at(0, 0, 0), at(1, 10, 0)}, {at(5, 4, 0), at(6, 30, 0)}},
         {{5, 0}, {6, 1}}},
        {"the younger object's only candidate is taken: it goes unmatched",
         {{at(0, 0, 0), at(1, 10, 0)}, {at(5, 4, 0)}},
         {{5, 0}}},
        {"more detections than objects: new ids in input order",
         {{at(0, 0, 0)}, {at(3, 500, 0), at(4, 1, 0), at(5, 900, 0)}},
         {{3, 1}, {4, 0}, {5, 2}}},
        {"one index twice: the larger id", {{at(0, 0, 0)}, {at(9, 2, 0), at(9, 400, 0)}}, {{9, 1}}},
        {"no detections: nothing reported", {{at(0, 0, 0)}, {}}, {}},
        {"coordinates far apart: no overflow",
         {{at(0, -2000000000, -2000000000)}, {at(0, 2000000000, 2000000000), at(1, -2000000000, -1999999990)}},
         {{0, 1}, {1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CentroidTracker tracker;
        Answer answer;
        // The earlier frames just build up the tracker's state; the answer to the last one is what
        // gets compared.
        for (auto const& frame : c.frames) answer = step(tracker, frame);
        EXPECT_EQ(answer, c.lastAnswer);
    }
}

TEST(CentroidTracker, ForgetsAfterTheLimitAndRestartsIdsOnlyOnReset) {
    CentroidTracker tracker;
    step(tracker, {at(0, 0, 0), at(1, 100, 100)});
    for (int i = 0; i < 10; ++i) step(tracker, {});
    // Ten misses in a row are survived: object 0 is found again (object 1 misses an eleventh
    // time and is forgotten).
    EXPECT_EQ(step(tracker, {at(4, 0, 0)}), (Answer{{4, 0}}));
    // Eleven misses forget object 0: a detection at its place is a new object with the next id.
    for (int i = 0; i < 11; ++i) step(tracker, {});
    // Ids 0 and 1 were handed out in the first frame and are not reused, so the next is 2.
    EXPECT_EQ(step(tracker, {at(4, 0, 0)}), (Answer{{4, 2}}));

    tracker.setMaxDisappeared(1);
    tracker.setMaxEuclidianDistance(5.5f);
    // Drops the objects and restarts the ids at 0, but keeps the two limits set just before.
    tracker.reset();
    EXPECT_EQ(tracker.getMaxDisappeared(), 1);
    EXPECT_EQ(tracker.getMaxEuclidianDistance(), 5.5f);
    EXPECT_EQ(step(tracker, {at(0, 9, 9)}), (Answer{{0, 0}}));

    tracker.deregisterCentroid(42);  // absent: ignored
    tracker.deregisterCentroid(0);
    EXPECT_EQ(step(tracker, {at(0, 9, 9)}), (Answer{{0, 1}}));
    EXPECT_EQ(CentroidTracker::calculateEuclidianDistance({0, 0}, {3, 4}), 5.0f);
}

}  // namespace
}  // namespace quarn::filterChain
