#pragma once

// The camera engine that stands in for hardware: one live stream of synthetic radiometric FFF
// frames, and a remote control whose settings all live in process. Connecting always succeeds
// and examines neither the parameters nor the security; connected and disconnected differ only
// in isConnected. The identity is always reported as an emulator of the generic type.
//
// getImporter() gives the importer over the emulated file tree (EmulatedImporter.h).
// Destruction stops the stream first, so no frame and no callback of the stream runs during
// tear-down. The other services finish what they are doing: a running NUC or battery step
// still notifies its subscribers, and the importer's open operations report cancelled.

#include <memory>

#include "core/live/CameraEngine.h"
#include "quarn/tools/PropagateConst.h"

namespace quarn::live {

class EmulatedCamera : public CameraEngine {
public:
    explicit EmulatedCamera(Identity const& identity);
    // A failure of the tear-down (a stream, a service or an importer operation whose thread
    // cannot be stopped, or a camera destroyed on its own frame thread) is logged and then ends
    // the process: that thread would go on using what is destroyed.
    ~EmulatedCamera() override;

    EmulatedCamera(EmulatedCamera const&) = delete;
    EmulatedCamera& operator=(EmulatedCamera const&) = delete;

    // Marks the engine connected and publishes the camera information, the camera state ready
    // and the laser off through the remote control; always success.
    std::error_code connect(quarn::import::ConnectParameters const& parameters, SecurityChoice const& security) override;
    // Marks the engine disconnected; the stream and the remote-control values stay as they are.
    void disconnect() override;
    bool isConnected() const override;
    Identity const& getIdentity() const override;
    using CameraEngine::getImporter;
    live::import::Importer const* getImporter() const override;
    using CameraEngine::getRemoteControl;
    remote::RemoteControl const* getRemoteControl() const override;
    using CameraEngine::getStreams;
    std::vector<streaming::Stream const*> getStreams() const override;
    void setOnDisconnected(std::function<void(std::error_code)> const& onDisconnected) override;

private:
    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
};

}  // namespace quarn::live
