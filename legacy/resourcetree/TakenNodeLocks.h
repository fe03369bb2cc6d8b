#pragma once
// Notes the node locks that the calling thread takes while an object of this class lives on it.
//
// A thread that holds a lock outside the tree (a system image's) and must look nodes up under
// it learns from it which node locks it has already taken under that lock: taking one of those
// again adds no order between the two locks that was not there before, where any other node's
// lock might be held by a thread that waits for the outer lock. The noted locks stay alive with
// the object, so a lock noted here is never mistaken for a later one at the same address.
//
// Objects nest on a thread (innermost last made); a lock taken is noted in each of them.

#include <memory>
#include <unordered_map>

namespace VREX {

class CMutex;
class CServerResource;

class TakenNodeLocks {
public:
    TakenNodeLocks();
    ~TakenNodeLocks();
    TakenNodeLocks(const TakenNodeLocks&) = delete;
    TakenNodeLocks& operator=(const TakenNodeLocks&) = delete;

    // Whether the thread has taken the lock that guards node now since this object was made.
    bool Took(const CServerResource& node) const;

    // Called by the tree with every node lock the thread has just taken.
    static void Note(const std::shared_ptr<CMutex>& mutex);

private:
    std::unordered_map<const CMutex*, std::shared_ptr<CMutex>> mTaken;
    TakenNodeLocks* mOuter;
};

}  // namespace VREX
