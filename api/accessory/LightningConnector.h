#pragma once

// The connector of the phone-attached camera: the three channels of the accessory sessions
// (VREXTallowinCommunicationSessionManager) behind the core library's Connector interface. The
// connector factory makes one for CommunicationInterface::lightning.
//
// Threads: connect, disconnect and the sends wait until the main thread has done their work, so
// they must not be called from a thread the main thread waits for; startFrameStream queues its
// work and returns. The data callbacks and the disconnect callback run on the main thread, whose
// run loop serves the sessions: a caller that blocks the main thread receives nothing.
//
// Callbacks: what a callback throws is logged at error level and dropped (it never reaches the
// run loop). The disconnect callback is called with std::errc::no_such_device when the accessory
// is gone (no configuration session after the retries), once per connect, and never after
// disconnect.
//
// Lifetime: one connector at a time receives the channels' data, the last one connected.
// Disconnect it before destroying it (the destructor does so when it was left connected).

#include <functional>
#include <mutex>
#include <system_error>

#include "core/live/Connector.h"

namespace quarn::live {

class LightningConnector final : public Connector {
public:
    LightningConnector();
    ~LightningConnector() override;
    LightningConnector(LightningConnector const&) = delete;
    LightningConnector& operator=(LightningConnector const&) = delete;

    // Opens the channels with the attached camera (retrying for a while when there is none yet);
    // always succeeds. The identity is not read. A second connect only makes this connector the
    // receiver of the channels' data.
    std::error_code connect(Identity const& identity) override;
    void disconnect() override;
    void setOnDisconnected(std::function<void(std::error_code)> const& onDisconnected) override;
    void setOnFrameDataReceived(PacketCallback callback) override;
    void setOnFileIoReceived(PacketCallback callback) override;
    void setOnConfigurationReceived(PacketCallback callback) override;
    // Bytes sent while the channel is closed are dropped.
    void sendFileIo(span<unsigned char const> packet) override;
    void sendConfiguration(span<unsigned char const> packet) override;
    // Opens the frame channel (only while the configuration channel is open) or closes it.
    void startFrameStream(bool on) override;

    // For the session manager, on the main thread: one read of a channel, and the lost accessory.
    // Public because the manager, an Objective-C class, cannot be named a friend.
    void deliverFrameData(span<unsigned char const> bytes) noexcept;
    void deliverFileIo(span<unsigned char const> bytes) noexcept;
    void deliverConfiguration(span<unsigned char const> bytes) noexcept;
    void reportAccessoryLost() noexcept;

private:
    void deliver(PacketCallback const& callback, char const* channel, span<unsigned char const> bytes) noexcept;

    PacketCallback onFrameData_;      // guarded by mutex_
    PacketCallback onFileIo_;         // guarded by mutex_
    PacketCallback onConfiguration_;  // guarded by mutex_
    mutable std::mutex mutex_;
    std::function<void(std::error_code)> onDisconnected_;  // guarded by mutex_
    bool lossReportable_ = false;                          // guarded by mutex_: connected, loss not yet reported
};

}  // namespace quarn::live
