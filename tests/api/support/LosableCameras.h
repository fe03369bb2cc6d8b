#pragma once

// Emulated cameras whose connection loss a test reports when it chooses, for the public objects
// that make their own core camera from an identity. While an instance lives, identities of
// CommunicationInterface::firewire get such an engine. loseConnections() calls each live engine's
// disconnection callback on the calling thread, through a copy of it as the emulator's own
// stream does, so that nothing a callback leaves behind may point into the callback object.
// A plain C++ wrapper: the emulator's code, which catches exceptions, stays out of the .mm.

#include <memory>

namespace quarn::testing {

class LosableCameras final {
public:
    LosableCameras();
    ~LosableCameras();
    LosableCameras(LosableCameras const&) = delete;
    LosableCameras& operator=(LosableCameras const&) = delete;

    // Reports a lost connection of every engine made and not yet destroyed; answers how many.
    int loseConnections();

    // What the engines and the registration share (defined in the source).
    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quarn::testing
