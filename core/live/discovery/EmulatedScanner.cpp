#include "core/live/discovery/EmulatedScanner.h"

#include <chrono>
#include <new>
#include <utility>

#include <fmt/format.h>

namespace quarn::live::discovery {

namespace {

// The millisecond within the current second of the system clock, plus one: 1 to 1000.
long emulatorIdNumber() {
    auto const sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000) + 1;
}

}  // namespace

EmulatedScanner::EmulatedScanner() = default;

EmulatedScanner::~EmulatedScanner() = default;

std::error_code EmulatedScanner::scanImpl(OnCameraFound onCameraFound, OnDiscoveryError onDiscoveryError, OnCameraLost,
                                          OnDiscoveryFinished) {
    onCameraFound_ = std::move(onCameraFound);
    onDiscoveryError_ = std::move(onDiscoveryError);
    ++scans_;
    return {};
}

void EmulatedScanner::stop() {}

void EmulatedScanner::poll() {
    if (!onCameraFound_) {
        return;
    }
    // Each record is built just before it is reported: the generic camera is reported before
    // the Kestro record is made from it, so running out of memory on the second still leaves
    // the first one reported. Running out of memory, or a found callback that throws, leaves
    // the scanner armed: the callback is dropped only once both cameras are reported.
    auto const reportNoMemory = [this] {
        if (onDiscoveryError_) {
            onDiscoveryError_(CommunicationInterface::emulator, std::make_error_code(std::errc::not_enough_memory));
        }
    };
    // Called through a copy, and counted scans, so that a scan from inside the callback
    // neither destroys the callback while it runs nor is undone by the drop at the end.
    auto const scansBefore = scans_;
    OnCameraFound onCameraFound;
    DiscoveredCamera generic;
    try {
        onCameraFound = onCameraFound_;
        generic.identity.communicationInterface = CommunicationInterface::emulator;
        generic.identity.cameraType = CameraType::generic;
        generic.identity.deviceId = fmt::format("C++ EmulatorId:{}", emulatorIdNumber());
        generic.name = "Emulated camera (" + generic.identity.deviceId + ")";
        generic.state = 1;
    } catch (std::bad_alloc const&) {
        reportNoMemory();
        return;
    }
    onCameraFound(generic);

    DiscoveredCamera kestro;
    try {
        kestro = generic;
        kestro.identity.cameraType = CameraType::kestro;
        kestro.identity.deviceId = "EMULATED KESTRO";
        kestro.name = "Emulated Kestro";
    } catch (std::bad_alloc const&) {
        reportNoMemory();
        return;
    }
    onCameraFound(kestro);

    if (scans_ == scansBefore) {
        onCameraFound_ = nullptr;
    }
}

}  // namespace quarn::live::discovery
