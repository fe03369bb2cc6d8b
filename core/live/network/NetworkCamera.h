#pragma once

// The engine of a camera reached over the network. It owns the camera's resource-tree
// connection, which is also its remote control; a worker thread with a timed work queue that
// keeps the connection alive with a heartbeat (and renews its subscriptions); the importer of
// the camera's stored files; and the rule that turns a camera file path into an FTP or SFTP
// transfer request (see CameraFileRequest.h). A network camera has no live stream.
//
// connect() needs an identity with IP settings (std::logic_error "Value missing" otherwise,
// before anything is opened). It connects over TLS with the client certificate of a
// SecurityInfo, or over plain TCP; SSH keys given with a SecurityInfo are kept for later SFTP
// requests, also across connects with the default security. A connect that fails at any step
// leaves the engine disconnected: no worker, no importer, no connection. A thread that cannot be
// started throws std::system_error "thread constructor failed" from connect().
//
// A failed heartbeat stops the worker and calls the disconnect callback once, on the worker
// thread, with std::errc::timed_out. The connection stays installed (isConnected() stays true)
// until the next connect(), disconnect() or the destructor releases it and its threads. The
// callback must not disconnect or destroy the engine itself.
//
// connect(), disconnect(), setOnDisconnected() and destruction run on one caller's thread at a
// time; the destructor stops a running worker itself.

#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "core/live/CameraEngine.h"
#include "core/live/Identity.h"
#include "quarn/tools/PropagateConst.h"

namespace quarn::live {

class NetworkCamera final : public CameraEngine {
public:
    // Opens nothing and starts no thread.
    explicit NetworkCamera(Identity const& identity);
    ~NetworkCamera() override;
    NetworkCamera(NetworkCamera const&) = delete;
    NetworkCamera& operator=(NetworkCamera const&) = delete;

    std::error_code connect(quarn::import::ConnectParameters const& parameters,
                            SecurityChoice const& security) override;
    // Stops the worker, drops the importer and closes the connection; harmless when nothing is
    // connected.
    void disconnect() override;
    bool isConnected() const override;
    Identity const& getIdentity() const override;
    using CameraEngine::getImporter;
    // The importer made at the last connect, or null.
    live::import::Importer const* getImporter() const override;
    using CameraEngine::getRemoteControl;
    // Present from construction on, connected or not.
    remote::RemoteControl const* getRemoteControl() const override;
    using CameraEngine::getStreams;
    // Always empty.
    std::vector<streaming::Stream const*> getStreams() const override;
    void setOnDisconnected(std::function<void(std::error_code)> const& onDisconnected) override;

private:
    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
};

}  // namespace quarn::live
