#pragma once

// The identity of the emulated generic camera that the live benchmarks stream from.

#include "core/live/Identity.h"

namespace calvora::bench {

inline quarn::live::Identity emulatorBenchIdentity() {
    quarn::live::Identity identity;
    identity.communicationInterface = quarn::live::CommunicationInterface::emulator;
    identity.cameraType = quarn::live::CameraType::generic;
    identity.deviceId = "C++ EmulatorId:1";
    return identity;
}

}  // namespace calvora::bench
