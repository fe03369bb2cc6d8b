/*
 * Counts connection slots and records sockets under one mutex. A connection passes through Admit,
 * Forget and then Release. To stop, CloseAll comes before WaitIdle, since until then Admit still
 * takes new connections.
 */
#include "legacy/resourcetree/detail/ServerConnections.h"

#include <sys/socket.h>

namespace VREX {
namespace detail {

bool ServerConnections::Admit(int socket) {
    std::scoped_lock lock(mMutex);
    if (mClosing || mTaken >= mCapacity) {
        return false;
    }
    ++mTaken;
    mSockets.insert(socket);
    return true;
}

void ServerConnections::Forget(int socket) {
    std::scoped_lock lock(mMutex);
    mSockets.erase(socket);
}

void ServerConnections::Release() {
    {
        std::scoped_lock lock(mMutex);
        // Without this check a surplus call would wrap the unsigned count to 4294967295, and Admit
        // would refuse everything.
        if (mTaken > 0) {
            --mTaken;
        }
    }
    mIdle.notify_all();
}

void ServerConnections::CloseAll() {
    std::scoped_lock lock(mMutex);
    mClosing = true;
    // A socket is forgotten before it is closed, so every descriptor here is still ours.
    for (const int socket : mSockets) {
        ::shutdown(socket, SHUT_RDWR);
    }
}

bool ServerConnections::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mMutex);
    // The count is tested under the lock before each wait, so a Release that came earlier is not
    // missed.
    return mIdle.wait_for(lock, timeout, [this] { return mTaken == 0; });
}

std::uint32_t ServerConnections::Count() const {
    std::scoped_lock lock(mMutex);
    return mTaken;
}

}  // namespace detail
}  // namespace VREX
