#pragma once

// The object that talks to one camera of one kind (emulated, phone-attached or network).
// The camera object drives every engine through this interface without knowing its kind.
//
// Engines are created unconnected by the camera factory. An engine owns its streams, its
// remote control and its importer; the stream and remote-control pointers it hands out stay
// valid while it lives. An importer may belong to one connection (the network engine makes a
// new one per connection and drops it on disconnect): ask for it again after a reconnect. The
// disconnect callback runs on whatever thread the engine notices the loss on.
//
// Implementations override the const getters; the modifiable ones forward to them (a class
// that overrides only the const form adds `using CameraEngine::getStreams;` and the like, so
// that both stay visible).

#include <functional>
#include <system_error>
#include <vector>

#include "core/import/ConnectParameters.h"
#include "core/import/security/SSHCredentials.h"
#include "core/live/Identity.h"
#include "quarn/tools/Variant.h"

namespace quarn::live {

namespace import {
class Importer;
}
namespace remote {
class RemoteControl;
}
namespace streaming {
class Stream;
}

// The credentials a connection uses: the engine's own default, or the caller's.
using SecurityChoice = variant<quarn::import::security::DefaultSecurity, quarn::import::security::SecurityInfo>;

class CameraEngine {
public:
    virtual ~CameraEngine();

    // Zero on success.
    virtual std::error_code connect(quarn::import::ConnectParameters const& parameters,
                                    SecurityChoice const& security) = 0;
    virtual void disconnect() = 0;
    virtual bool isConnected() const = 0;
    // The engine's own copy of the identity it was created with (an engine may adjust it).
    virtual Identity const& getIdentity() const = 0;

    virtual live::import::Importer* getImporter();
    virtual live::import::Importer const* getImporter() const = 0;
    virtual remote::RemoteControl* getRemoteControl();
    virtual remote::RemoteControl const* getRemoteControl() const = 0;
    // The same streams as the const form, in the same order.
    virtual std::vector<streaming::Stream*> getStreams();
    virtual std::vector<streaming::Stream const*> getStreams() const = 0;

    virtual void setOnDisconnected(std::function<void(std::error_code)> const& onDisconnected) = 0;

protected:
    CameraEngine() = default;
    CameraEngine(CameraEngine const&) = default;
    CameraEngine& operator=(CameraEngine const&) = default;
};

}  // namespace quarn::live
