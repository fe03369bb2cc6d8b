#pragma once

// The emulated camera of the remote-control tests, connected, with the settings that only the
// emulator lets a test change (the camera hands them out read-only). A plain C++ wrapper, so
// that the emulator's code, which catches exceptions, is compiled as C++ and never in a .mm.
// Each setter sets the emulator's property on the calling thread, which is where the
// property notifies its subscriber.

#include <memory>

#include "core/live/Identity.h"
#include "core/live/remote/RemoteControl.h"

namespace quarn::live {
class EmulatedCamera;
}

namespace quarn::testing {

class EmulatedCameraPeer final {
public:
    EmulatedCameraPeer();
    ~EmulatedCameraPeer();
    EmulatedCameraPeer(EmulatedCameraPeer const&) = delete;
    EmulatedCameraPeer& operator=(EmulatedCameraPeer const&) = delete;

    live::remote::RemoteControl& remoteControl();

    void setCameraInformation(live::CameraInformation const& information);
    void setCameraState(live::remote::CameraState state);
    void setChargingState(int state);
    void setPercentage(int percent);
    void setNucState(int state);
    void setLastStoredImage(live::remote::Storage::StoredFile const& files);

private:
    std::unique_ptr<live::EmulatedCamera> camera_;
};

}  // namespace quarn::testing
