#pragma once

// The remote control of a network camera over one connection to its resource-tree server.
//
// connect() opens the connection (TLS with the client certificate on the settings' TLS port,
// or plain TCP on the TCP port; see NetworkCameraSettings), authenticates, and starts the
// request thread, which runs every read and write as a job in call order and calls back
// there. A failed authentication closes the connection again. Subscriptions are served by one
// UDP port and one notification thread per connection and renewed on the engine's timed work
// queue while it runs; the first subscription of a connection throws std::system_error when
// the socket pair that wakes its notification thread cannot be made or that thread cannot be
// started, and leaves no subscription record behind (a socket it bound stays open, unread,
// until the next first subscription binds another port or the connection goes). Existence checks, authentication and the heartbeat run
// on the caller's thread; every request on the wire is serialised by the client's own lock.
//
// Without a connection the primitives throw std::logic_error "Not connected". A call still
// queued at a disconnect or reconnect is answered once, after the request thread has ended, on
// the thread that drops the connection: onError with live::errc::notConnected (which a waiting
// future then holds). An exception of a write's success or error callback reaches its error
// callback (an error callback that throws there again is logged); any other exception of a
// caller's callback is logged and dropped; the request and notification threads go on. A
// request thread that cannot be started throws std::system_error "thread constructor failed"
// from connect().
//
// connect(), disconnect() and destruction must not run concurrently with each other, nor from
// a callback of this object. The destructor drops the connection and then waits for every call
// that runs on a thread of its own (calls()) before the members go.

#include <chrono>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <system_error>
#include <vector>

#include "core/import/ConnectParameters.h"
#include "core/import/Request.h"
#include "core/import/security/Certificate.h"
#include "core/live/Identity.h"
#include "core/live/restree/ResTreeRemoteControlBase.h"
#include "quarn/tools/PropagateConst.h"
#include "quarn/tools/WorkQueue.h"
#include "quarn/tools/optional"

namespace quarn::live {

class CameraEngine;

// The engine's timed work queue (heartbeat, subscription renewal).
using TimedJob = std::function<void()>;
using TimedWorkQueue =
    WorkQueue<TimedItem<TimedJob>,
              std::priority_queue<TimedItem<TimedJob>, std::vector<TimedItem<TimedJob>>, CompareTimePriority<TimedJob>>,
              TimedJob, ReadyInTime>;

}  // namespace quarn::live

namespace quarn::live::remote {

class QuillmoorResourceTree : public ResTreeRemoteControlBase {
public:
    QuillmoorResourceTree(CameraEngine& camera, TimedWorkQueue& timedQueue,
                          std::function<quarn::import::Request(std::string)> requestMaker);
    ~QuillmoorResourceTree() override;

    // Drops the current connection, then connects to the identity's address. A connect error
    // ("VREX internal") is logged and returned; an authentication error is returned and leaves
    // no connection. A certificate whose fingerprint differs from the one pinned for the
    // address gives std::errc::permission_denied.
    std::error_code connect(Identity const& identity, quarn::import::ConnectParameters const& parameters,
                            quarn::optional<quarn::import::security::Certificate> const& certificate);
    void disconnect();
    std::error_code authenticate(std::string const& user, std::string const& password);
    bool isConnected() const;
    // A read of the tree's root on the caller's thread; true when it succeeds.
    bool heartbeat();

    CameraEngine& getCamera() override;
    quarn::import::Request makeRequest(std::string path) const override;
    void set(std::string const& path, ResourceValue const& value, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override;
    void get(std::string const& path, std::function<void(ResourceValue)> const& onValue,
             std::function<void(std::error_code)> const& onError) const override;
    Result<bool> hasResource(std::string const& path) const override;
    Result<unsigned> addSubscription(std::string const& path,
                                     std::function<void(ResourceValue)> const& onValue) override;
    void removeSubscription(std::string const& path, unsigned id) override;

private:
    // Tests reach notificationPort and droppedNotifications through
    // QuillmoorResourceTreeTestAccess (tests/core/live/network/QuillmoorResourceTreeTestAccess.h);
    // the product does not use them.
    friend struct QuillmoorResourceTreeTestAccess;

    // The local UDP port of the subscriptions, while they have one.
    quarn::optional<unsigned short> notificationPort() const;
    // Notifications dropped by this connection (wrong sender, unknown id, malformed).
    unsigned droppedNotifications() const;

    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
};

}  // namespace quarn::live::remote
