#pragma once

// The scanner of the built-in emulator. After scan, the next poll reports its two cameras
// on the caller's thread, before it returns: first the generic emulated camera (device
// identifier "C++ EmulatorId:" and a number from 1 to 1000), then the emulated Kestro camera
// ("EMULATED KESTRO"); both of connection type emulator, without IP settings. A further poll
// reports nothing until the next scan. Not safe for use by several threads at once.

#include "core/live/discovery/CameraScanner.h"

namespace quarn::live::discovery {

class EmulatedScanner : public CameraScanner {
public:
    EmulatedScanner();
    ~EmulatedScanner() override;

    void stop() override;
    void poll() override;

protected:
    // Keeps the found and error callbacks (replacing earlier ones); the other two are dropped.
    std::error_code scanImpl(OnCameraFound onCameraFound, OnDiscoveryError onDiscoveryError, OnCameraLost onCameraLost,
                             OnDiscoveryFinished onDiscoveryFinished) override;

private:
    OnCameraFound onCameraFound_;
    OnDiscoveryError onDiscoveryError_;
    unsigned long scans_ = 0;  // scans made so far
};

}  // namespace quarn::live::discovery
