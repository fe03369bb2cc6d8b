#pragma once

// Shared by the accessory camera's tests: identities, an engine of the emulated road, an
// engine over the simulated accessory host with an archive stored on it, and waiting helpers.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/import/ConnectParameters.h"
#include "core/live/Identity.h"
#include "core/live/kestro/KestroCamera.h"
#include "core/live/kestro/KestroRemote.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/SimulatedAccessoryHost.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/SimulationImplementation.h"
#include "tests/core/live/kestro/HostAccessoryConnector.h"
#include "tests/core/live/kestro/KestroArchives.h"

namespace quarn::kestrotest {

inline live::Identity kestroIdentity(live::CommunicationInterface interface) {
    live::Identity identity;
    identity.communicationInterface = interface;
    identity.cameraType = live::CameraType::kestro;
    identity.deviceId = "kestro-test";
    return identity;
}

inline quarn::import::ConnectParameters connectWithin(std::chrono::milliseconds timeout) {
    quarn::import::ConnectParameters parameters;
    parameters.timeout = timeout;
    return parameters;
}

// A hang guard only: the emulated camera connects in well under a second on an idle machine, but
// on a machine loaded by parallel sanitizer runs a connect has taken more than 15 seconds.
constexpr std::chrono::milliseconds kKestroConnectTimeout{60000};

inline live::remote::KestroRemote& kestroRemoteOf(live::KestroCamera& camera) {
    return dynamic_cast<live::remote::KestroRemote&>(*camera.getRemoteControl());
}

// An engine over the simulated accessory host, with an archive stored on the accessory.
struct HostedKestro {
    explicit HostedKestro(Bytes const& archive, HostConnectorMode mode = HostConnectorMode::normal) {
        if (!archive.empty()) {
            EXPECT_EQ(host.simulation().storeFile("CameraFiles.zip", archive), 0);
        }
        auto owned = std::make_unique<HostAccessoryConnector>(host, mode);
        connector = owned.get();
        camera = std::make_unique<live::KestroCamera>(kestroIdentity(live::CommunicationInterface::lightning),
                                                      std::move(owned));
    }

    TWPDeviceWrapper::SimulatedAccessoryHost host;
    HostAccessoryConnector* connector = nullptr;  // owned by the camera
    std::unique_ptr<live::KestroCamera> camera;
};

// The calibration text of an archive with both cases' spans.
inline std::string kestroCalibrationText(std::string const& tMin0, std::string const& tMax0) {
    return ".calib.ccase.0.TMin " + tMin0 + "\n.calib.ccase.0.TMax " + tMax0 + "\n";
}

inline Bytes kestroArchiveWith(std::string const& calibration) {
    return makeArchive({{"/CameraFiles/system/calib.rsc", calibration}});
}

}  // namespace quarn::kestrotest
