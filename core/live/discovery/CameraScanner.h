#pragma once

// Discovery of the cameras of one connection type. A scanner is armed by scan with the
// caller's callbacks; how and on which thread it reports depends on the scanner (the
// emulator's scanner reports inside poll, on the caller's thread). Scanners are made by the
// scanner factory and belong to whoever asked for them; destroying one drops its callbacks.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <system_error>

#include "core/live/Identity.h"

namespace quarn::live::discovery {

// What a scanner reports of a camera it found.
struct DiscoveredCamera {
    Identity identity;
    std::string name;                               // for people
    std::int32_t state = 0;                         // 1 for every camera a scanner reports
    std::map<std::string, std::string> properties;  // empty for every camera a scanner reports
};

class CameraScanner {
public:
    using OnCameraFound = std::function<void(DiscoveredCamera const&)>;
    using OnDiscoveryError = std::function<void(CommunicationInterface, std::error_code)>;
    using OnCameraLost = std::function<void(Identity const&)>;
    using OnDiscoveryFinished = std::function<void(CommunicationInterface)>;

    virtual ~CameraScanner();

    // Arms the scanner. An empty found or error callback throws std::invalid_argument
    // ("onCameraFound must be provided", then "onDiscoveryError must be provided") before the
    // scanner keeps anything. The other two may be empty.
    std::error_code scan(OnCameraFound onCameraFound, OnDiscoveryError onDiscoveryError, OnCameraLost onCameraLost,
                         OnDiscoveryFinished onDiscoveryFinished);

    virtual void stop() = 0;
    virtual void poll() = 0;

protected:
    CameraScanner() = default;
    CameraScanner(CameraScanner const&) = default;
    CameraScanner& operator=(CameraScanner const&) = default;

    virtual std::error_code scanImpl(OnCameraFound onCameraFound, OnDiscoveryError onDiscoveryError,
                                     OnCameraLost onCameraLost, OnDiscoveryFinished onDiscoveryFinished) = 0;
};

}  // namespace quarn::live::discovery
