/*
 * Matches each frame's detections greedily to the objects already known and returns which
 * detection got which id. The maps objects and disappeared share their keys: registering and
 * deregistering change both together. An update first matches or counts misses, then registers
 * what is left over, then removes the objects that were missed too often, and builds its answer
 * last. Matching compares exact squared integers; the distance limit is tested on the rooted
 * float.
 */
#include "core/filterchain/analysis/CentroidTracker.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

namespace quarn::filterChain {

namespace {

// (a.x − b.x)² + (a.y − b.y)² in unsigned 64 bits: each square fits (differences stay below
// 2^32); a sum beyond 2^64 − 1, far outside any matching distance, saturates.
std::uint64_t squaredCentroidDistance(quarn::Point const& a, quarn::Point const& b) {
    auto magnitude = [](std::int64_t d) { return static_cast<std::uint64_t>(d < 0 ? -d : d); };
    const std::uint64_t dx = magnitude(static_cast<std::int64_t>(a.x) - b.x);
    const std::uint64_t dy = magnitude(static_cast<std::int64_t>(a.y) - b.y);
    const std::uint64_t x2 = dx * dx;
    const std::uint64_t y2 = dy * dy;
    // Comparing with the maximum less y2 detects the overflow before the addition could wrap
    // around.
    return x2 > std::numeric_limits<std::uint64_t>::max() - y2 ? std::numeric_limits<std::uint64_t>::max() : x2 + y2;
}

}  // namespace

std::map<int, int> CentroidTracker::update(quarn::span<CentroidInput const> detections) {
    std::set<int> seen;
    std::vector<int> forget;
    if (detections.data() == nullptr || detections.size() == 0) {
        for (auto& [id, count] : disappeared) {
            // The test precedes the increment, so it agrees with the count > maxDisappeared test
            // below. With a limit of 10, ten empty frames raise the count to 10 and the eleventh
            // forgets the object.
            if (count >= maxDisappeared) forget.push_back(id);
            ++count;
        }
    } else if (objects.empty()) {
        for (CentroidInput const& detection : detections) {
            // The id has to be noted before registerCentroid advances nextObjectId.
            seen.insert(nextObjectId);
            registerCentroid(detection);
        }
    } else {
        std::vector<CentroidInput> remaining(detections.begin(), detections.end());
        // The oldest object chooses first; a detection it takes is gone for the others.
        for (auto& [id, object] : objects) {
            std::size_t best = remaining.size();
            std::uint64_t bestDistance = 0;
            for (std::size_t i = 0; i < remaining.size(); ++i) {
                const std::uint64_t distance = squaredCentroidDistance(object.centroid, remaining[i].centroid);
                // best equal to the size means nothing is chosen yet. The strict comparison keeps
                // the earlier detection on a tie.
                if (best == remaining.size() || distance < bestDistance) {
                    best = i;
                    bestDistance = distance;
                }
            }
            // The limit itself does not match: from (0, 0) to (18, 24) the squares give 324 + 576
            // = 900, a distance of 30, which fails a limit of 30.
            if (best < remaining.size() &&
                calculateEuclidianDistance(object.centroid, remaining[best].centroid) < maxEuclidianDistance) {
                object = remaining[best];
                disappeared[id] = 0;
                seen.insert(id);
                remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best));
                continue;
            }
            int& count = disappeared[id];
            ++count;
            if (count > maxDisappeared) forget.push_back(id);
        }
        // Registering waits until the loop over objects has ended; a new object added during it
        // could be visited and counted as missed.
        for (CentroidInput const& detection : remaining) {
            seen.insert(nextObjectId);
            registerCentroid(detection);
        }
    }
    // Ids are collected first because erasing the current entry would invalidate the iterator of
    // the loops above.
    for (int id : forget) deregisterCentroid(id);

    std::map<int, int> answer;
    for (auto const& [id, object] : objects) {
        // An object missed in this frame still holds the index of an older detection, so it is
        // left out of the answer.
        if (seen.count(id) != 0) answer[object.index] = id;
    }
    return answer;
}

void CentroidTracker::registerCentroid(CentroidInput const& detection) {
    objects[nextObjectId] = detection;
    disappeared[nextObjectId] = 0;
    ++nextObjectId;
}

void CentroidTracker::deregisterCentroid(int id) {
    objects.erase(id);
    disappeared.erase(id);
}

float CentroidTracker::calculateEuclidianDistance(quarn::Point const& a, quarn::Point const& b) {
    return static_cast<float>(std::sqrt(static_cast<double>(squaredCentroidDistance(a, b))));
}

void CentroidTracker::reset() {
    objects.clear();
    disappeared.clear();
    nextObjectId = 0;
}

}  // namespace quarn::filterChain
