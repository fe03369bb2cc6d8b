#pragma once

// The simulated network camera of the remote-control tests: storage and palettes served on
// loopback (its disk by vsftpd) and measurement slots, connected through the network camera
// engine over plain TCP. A plain C++ wrapper, so that the fixture's C++ code, which catches
// exceptions, is compiled as C++ and never in a .mm.

#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/live/remote/RemoteControl.h"

namespace quarn::live::import {
class Importer;
}

namespace quarn::testing {
namespace network {
class ConnectedStorageCamera;
}

class NetworkCameraPeer final {
public:
    NetworkCameraPeer();
    ~NetworkCameraPeer();
    NetworkCameraPeer(NetworkCameraPeer const&) = delete;
    NetworkCameraPeer& operator=(NetworkCameraPeer const&) = delete;

    // What the engine's connect answered; the other members need a connect that worked.
    std::error_code connectResult() const;
    live::remote::RemoteControl& remoteControl();
    live::import::Importer* importer();

    // Connections made from now on check that the camera is alive at this interval (the
    // setting is restored when the peer goes).
    void checkConnectionsEvery(std::chrono::milliseconds interval);
    // Ends the camera's server and every connection to it, as when the camera is switched off.
    void stopServer();
    // Stores an image as the camera does when it saves one; answers the store's code.
    std::error_code storeImage();
    // The bytes of the camera's file at the path the camera names.
    std::vector<char> cameraFile(std::string const& cameraPath) const;
    // The number in a measurement slot's resource ("spot", 1, "x").
    int slotNumber(std::string const& kind, int slot, std::string const& leaf) const;

private:
    std::unique_ptr<network::ConnectedStorageCamera> camera_;
};

}  // namespace quarn::testing
