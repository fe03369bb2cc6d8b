#pragma once
// The connections a resource server's listener has handed to tasks of their own, shared by the
// listener and those tasks (each holds it by shared pointer, so it outlives whichever goes
// last). It bounds how many connections are served at once, lets the listener shut every
// connection down, and tells it when the last connection task is gone.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace VREX {
namespace detail {

class ServerConnections {
public:
    explicit ServerConnections(std::uint32_t capacity) : mCapacity(capacity) {}
    ServerConnections(const ServerConnections&) = delete;
    ServerConnections& operator=(const ServerConnections&) = delete;

    // Takes a slot for a new connection and records its socket; false (nothing taken) at
    // capacity or once closing began.
    bool Admit(int socket);
    // Forgets the socket before its owner closes it; the slot stays taken.
    void Forget(int socket);
    // Gives the slot back: the connection's task is gone.
    void Release();
    // Refuses new connections and shuts every recorded socket down in both directions, which
    // wakes their tasks.
    void CloseAll();
    // Waits until every slot is given back; false after the time-out.
    bool WaitIdle(std::chrono::milliseconds timeout);
    std::uint32_t Count() const;

private:
    mutable std::mutex mMutex;
    std::condition_variable mIdle;
    std::uint32_t mCapacity;
    std::uint32_t mTaken = 0;   // guarded by mMutex
    std::set<int> mSockets;     // guarded by mMutex
    bool mClosing = false;      // guarded by mMutex
};

}  // namespace detail
}  // namespace VREX
