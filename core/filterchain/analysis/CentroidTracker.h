#pragma once

// Stable integer ids for objects that a detector finds anew in every frame. Each update takes
// the centre points of one frame's detections; every tracked object (oldest first) takes the
// nearest remaining detection closer than maxEuclidianDistance, unmatched detections become new
// objects, and an object unmatched in more than maxDisappeared updates in a row is forgotten.
// Ids grow by one with every registration and are not reused until reset().
//
// A member object of a filter; one thread at a time.

#include <map>

#include "quarn/tools/Point.h"
#include "quarn/tools/Span.h"

namespace quarn::filterChain {

// One detection: the caller's tag and its centre in pixels.
struct CentroidInput {
    int index = 0;
    quarn::Point centroid;
};

class CentroidTracker {
public:
    CentroidTracker() = default;

    // One frame's step: a map from each matched or registered detection's index to its id (a
    // later id overwrites an earlier one with the same index).
    std::map<int, int> update(quarn::span<CentroidInput const> detections);

    // Stores the detection under the next id with no misses, then advances the id.
    void registerCentroid(CentroidInput const& detection);
    // Forgets the object (absent ids are ignored).
    void deregisterCentroid(int id);

    // √((a.x − b.x)² + (a.y − b.y)²), the squares summed in unsigned 64 bits.
    static float calculateEuclidianDistance(quarn::Point const& a, quarn::Point const& b);

    void setMaxDisappeared(int limit) { maxDisappeared = limit; }
    int getMaxDisappeared() const { return maxDisappeared; }
    void setMaxEuclidianDistance(float distance) { maxEuclidianDistance = distance; }
    float getMaxEuclidianDistance() const { return maxEuclidianDistance; }

    // Forgets every object and restarts the ids at 0; the limits stay.
    void reset();

private:
    int nextObjectId = 0;
    int maxDisappeared = 10;
    float maxEuclidianDistance = 30.0f;
    std::map<int, CentroidInput> objects;
    std::map<int, int> disappeared;
};

}  // namespace quarn::filterChain
